#pragma once

namespace qorcuda {
namespace util {

// Monotonic wall-clock time in milliseconds since the program started; take
// differences of two readings.
double time_msec();

} // namespace util
} // namespace qorcuda
