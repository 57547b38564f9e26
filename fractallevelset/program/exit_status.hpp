#pragma once
// Exit statuses of a run.

namespace qorcuda {
namespace fractallevelset {

constexpr int run_ok = 0;           // done (or help/version shown)
constexpr int run_failed = 1;       // the mesh could not be built or the file not written
constexpr int run_bad_settings = 2; // refused before any work: unreadable deck, bad setting, bad arguments

} // namespace fractallevelset
} // namespace qorcuda
