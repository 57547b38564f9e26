#include "qorcuda/qorcu_cputhreading.hpp"

#include <atomic>
#include <thread>

namespace qorcuda {
namespace util {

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

int qorcpu_cputhreading_threadplan(int n)
{
    const int h = hardware_threads();
    if (n <= 1024) return 1;
    int t = n >> 10;
    if (t >= h - 1) t = h - 2;
    if (t < 1) t = 1;
    if (t > 8) t = 8;
    return t;
}

} // namespace util
} // namespace qorcuda
