// The one report line of a failed launch.

#include "qorcuda/qorcu_device.hpp"
#include "qorbase/messages.hpp"

#include <cstdio>

namespace qorcuda {

int qorcu_report_launch_error(const char* name, int err)
{
    if (err != device::success) qor::error_line("%s error: %s", name, device::error_string(err));
    return err;
}

} // namespace qorcuda
