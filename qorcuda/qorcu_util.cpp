#include "qorcuda/qorcu_util.hpp"

#include <chrono>

namespace qorcuda {
namespace util {

namespace {
// Readings count from the program's start, so that they stay small enough to
// keep sub-millisecond resolution when a caller narrows them to float.
const std::chrono::steady_clock::time_point program_start = std::chrono::steady_clock::now();
} // namespace

double time_msec()
{
    const auto since = std::chrono::steady_clock::now() - program_start;
    return std::chrono::duration<double, std::milli>(since).count();
}

} // namespace util
} // namespace qorcuda
