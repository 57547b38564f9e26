// The one report line of a failed launch.

#include "qorcuda/qorcu_device.hpp"

#include <cstdio>

namespace qorcuda {

int qorcu_report_launch_error(const char* name, int err)
{
    if (err != device::success) std::printf("%s error: %s\n", name, device::error_string(err));
    return err;
}

} // namespace qorcuda
