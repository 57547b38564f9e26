/*
 * Takes the smaller of the kernel's MemAvailable figure and the room left under the address-space
 * limit, and stays at -1 when neither can be had.
 */
#include "qorbase/host_memory.hpp"

#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

namespace qor {

double available_host_memory()
{
    double available = -1.0;
    if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            long kib = 0;
            if (std::sscanf(line, "MemAvailable: %ld kB", &kib) == 1) {
                available = static_cast<double>(kib) * 1024.0;
                break;
            }
        }
        std::fclose(f);
    }
    struct rlimit rl;
    if (::getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
        double used = 0.0;
        if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
            long pages = 0;
            // The first field of statm is the process's total virtual size in pages, which is what
            // RLIMIT_AS bounds.
            if (std::fscanf(f, "%ld", &pages) == 1) used = static_cast<double>(pages) * ::sysconf(_SC_PAGESIZE);
            std::fclose(f);
        }
        const double room = static_cast<double>(rl.rlim_cur) - used;
        // Clamped to 0 because a negative result would read as unknown.
        if (available < 0 || room < available) available = room > 0 ? room : 0.0;
    }
    return available;
}

} // namespace qor
