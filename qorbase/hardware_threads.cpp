/*
 * Reports the platform's thread count unless one shared atomic holds a fixed one; -1 there means
 * none, so negative settings are stored as 0.
 */
#include "qorbase/hardware_threads.hpp"

#include <atomic>
#include <thread>

namespace qor {

namespace {
constexpr int use_platform = -1;
std::atomic<int> fixed_count{use_platform};
} // namespace

int hardware_threads()
{
    const int f = fixed_count.load();
    if (f != use_platform) return f;
    return static_cast<int>(std::thread::hardware_concurrency());
}

void set_hardware_threads(int n) { fixed_count.store(n < 0 ? 0 : n); }
void clear_hardware_threads() { fixed_count.store(use_platform); }

} // namespace qor
