/*
 * Checks which lines reach the standard error and which a capture takes, by pointing descriptor 2
 * at a temporary file while a callable runs. The quiet and muted flags outlive a test, so the
 * tests that set one clear it before their assertions.
 */
#include "qorbase/messages.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// What the code under test writes to the standard error.
template <typename F>
std::string captured_stderr(F&& f)
{
    // Sends text buffered earlier to the real standard error, not into the file.
    std::fflush(stderr);
    std::FILE* file = std::tmpfile();
    const int saved = dup(2);
    if (file == nullptr || saved < 0 || dup2(fileno(file), 2) < 0) std::abort();
    f();
    // Must precede the restoring of descriptor 2, or text still buffered would miss the file.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    // The duplicated descriptor shares the file's offset, which stands after the written text.
    std::rewind(file);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) out.append(buf, n);
    std::fclose(file);
    return out;
}

struct lines {
    std::vector<std::pair<qor::message_kind, std::string>> got;
    static void add(void* ctx, qor::message_kind k, const char* text)
    {
        // Copies the text, since vmessage passes a pointer into its own stack buffer.
        static_cast<lines*>(ctx)->got.emplace_back(k, text);
    }
};

TEST(messages, every_kind_goes_to_stderr_as_one_line)
{
    qor::set_messages_quiet(false);
    const std::string err = captured_stderr([] {
        qor::error_line("error: %s", "one");
        qor::warning_line("warning: two\n");
        qor::info_line("three %d", 3);
    });
    EXPECT_EQ(err, "error: one\nwarning: two\nthree 3\n");
}

TEST(messages, quiet_drops_info_lines_only)
{
    qor::set_messages_quiet(true);
    const std::string err = captured_stderr([] {
        qor::error_line("error: kept");
        qor::warning_line("warning: kept");
        qor::info_line("dropped");
    });
    qor::set_messages_quiet(false);
    EXPECT_EQ(err, "error: kept\nwarning: kept\n");
}

TEST(messages, muted_prints_nothing)
{
    qor::set_messages_muted(true);
    const std::string err = captured_stderr([] { qor::error_line("error: none"); });
    qor::set_messages_muted(false);
    EXPECT_EQ(err, "");
}

TEST(messages, a_capture_takes_its_threads_lines_only)
{
    lines mine;
    const qor::message_capture before = qor::set_thread_message_capture({&lines::add, &mine});
    std::string other;
    const std::string err = captured_stderr([&] {
        qor::error_line("error: captured");
        // A new thread starts with a null capture of its own, so this line is printed.
        std::thread t([] { qor::error_line("error: another thread"); });
        t.join();
    });
    // Put back before the assertions, as a failed ASSERT_EQ returns at once and would leave a
    // pointer to the dead local.
    qor::set_thread_message_capture(before);
    ASSERT_EQ(mine.got.size(), 1u);
    EXPECT_EQ(mine.got[0].first, qor::message_kind::error);
    EXPECT_EQ(mine.got[0].second, "error: captured");
    EXPECT_EQ(err, "error: another thread\n");
}

} // namespace
