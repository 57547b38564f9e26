#include "qorbase/hardware_threads.hpp"

#include "qorbase/cpu_quota.hpp"

#include <atomic>
#include <sched.h>
#include <thread>

namespace qor {

namespace {
constexpr int use_platform = -1;
std::atomic<int> fixed_count{use_platform};

// CPUs of the affinity mask, 0 when it cannot be read (a mask wider than the
// largest tried).
int affinity_cpus()
{
    for (int width = 1024; width <= 1 << 18; width *= 4) {
        cpu_set_t* set = CPU_ALLOC(width);
        if (set == nullptr) return 0;
        const std::size_t bytes = CPU_ALLOC_SIZE(width);
        CPU_ZERO_S(bytes, set);
        const bool got = sched_getaffinity(0, bytes, set) == 0;
        const int n = got ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (got) return n;
    }
    return 0;
}
} // namespace

int usable_cpus()
{
    int n = affinity_cpus();
    if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
    // The control groups are read once: their quota is the machine's setting
    // for the process, the affinity mask the process's own and may change.
    static const int quota = cgroup_cpu_limit();
    if (quota > 0 && (n <= 0 || quota < n)) n = quota;
    return n < 1 ? 1 : n;
}

int hardware_threads()
{
    const int f = fixed_count.load();
    if (f != use_platform) return f;
    return usable_cpus();
}

void set_hardware_threads(int n) { fixed_count.store(n < 0 ? 0 : n); }
void clear_hardware_threads() { fixed_count.store(use_platform); }

} // namespace qor
