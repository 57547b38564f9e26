/*
 * Wraps std::thread so that a failed start is a return value and the new thread inherits the
 * starter's message capture.
 */
#include "qorbase/run_thread.hpp"

#include "qorbase/messages.hpp"

#include <utility>

namespace qor {

bool run_thread::start(std::function<void()> work)
{
    // Assigning to a std::thread that is still joinable would terminate the program.
    if (thread_.joinable() || !work) return false;
    // Read here because the capture belongs to the calling thread.
    const message_capture capture = thread_message_capture();
    try {
        thread_ = std::thread(
            [capture](std::function<void()> const& w) {
                set_thread_message_capture(capture);
                w();
            },
            std::move(work));
    } catch (...) {
        return false;
    }
    return true;
}

void run_thread::join()
{
    if (thread_.joinable()) thread_.join();
}

} // namespace qor
