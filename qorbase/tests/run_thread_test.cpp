/*
 * Checks that a run_thread hands its starter's message capture to the new thread, refuses a second
 * start, and joins when destroyed.
 */
#include "qorbase/run_thread.hpp"

#include "qorbase/messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void keep_line(void* ctx, qor::message_kind, const char* text)
{
    static_cast<std::vector<std::string>*>(ctx)->push_back(text);
}

TEST(RunThread, ReportsThroughTheStartingThreadsCapture)
{
    std::vector<std::string> lines;
    const qor::message_capture before = qor::set_thread_message_capture({&keep_line, &lines});
    qor::run_thread t;
    ASSERT_TRUE(t.start([] { qor::error_line("error: from the run's thread"); }));
    // The join makes it sound to read lines here without a lock.
    t.join();
    // Restored while lines still exists, since the capture points at it.
    qor::set_thread_message_capture(before);
    EXPECT_EQ(lines, std::vector<std::string>{"error: from the run's thread"});
    EXPECT_FALSE(t.started());
}

TEST(RunThread, OneThreadAtATimeAndJoinedWhenItGoes)
{
    int ran = 0;
    {
        qor::run_thread t;
        ASSERT_TRUE(t.start([&ran] { ++ran; }));
        // Refused even if the first work has already finished: the thread counts as started until
        // joined.
        EXPECT_FALSE(t.start([&ran] { ran += 10; }));
        EXPECT_FALSE(qor::run_thread().start(nullptr));
    }
    EXPECT_EQ(ran, 1);
}

} // namespace
