#include "qorcuda/qorcu_util.hpp"

#include <chrono>

namespace qorcuda {
namespace util {

double time_msec()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double, std::milli>(now).count();
}

} // namespace util
} // namespace qorcuda
