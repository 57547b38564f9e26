// The progress line on a terminal: the program's standard error on a
// pseudo-terminal, as a user at a shell sees it.

#include "testsupport/program.hpp"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace program_test;
using names = std::vector<std::string>;

// The program with its standard error (and input) on a pseudo-terminal and
// its standard output in out.txt, in dir.
class terminal_run {
public:
    terminal_run(const std::string& dir, const std::vector<std::string>& args)
    {
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(97);
            const int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || dup2(out, 1) < 0) _exit(98);
            std::vector<char*> argv{const_cast<char*>(QORCU_PROGRAM)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(QORCU_PROGRAM, argv.data());
            _exit(99);
        }
    }
    ~terminal_run()
    {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Reads what the terminal shows until it holds text (true) or the
    // program closes it (false).
    bool read_until(const std::string& text)
    {
        while (shown_.find(text) == std::string::npos)
            if (!read_some()) return false;
        return true;
    }
    // Reads until the program closes the terminal, then waits for it; returns
    // its wait status.
    int finish()
    {
        while (read_some()) {}
        waitpid(pid_, &status_, 0);
        return status_;
    }
    const std::string& shown() const { return shown_; }

private:
    bool read_some()
    {
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return false; // EIO once the last writer is gone
        shown_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    pid_t pid_ = -1;
    int master_ = -1;
    int status_ = -1;
    std::string shown_;
};

TEST_F(Program, ProgressLineOnATerminalCountsTheSlabsAndClearsItself)
{
    write("p.deck", "Nx = 16\nNy = 16\nNz = 16\nslab_layers = 2\nworkers = 2\n");
    terminal_run t(dir_, {"p.deck", "p.stl"});
    ASSERT_TRUE(t.started());
    const int status = t.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << t.shown();
    const std::string& s = t.shown();
    // The first slab and the last are always drawn, each over the line before.
    EXPECT_NE(s.find("\r\033[Kmeshing: 1/8 slabs, 12%, "), std::string::npos) << s;
    const std::size_t last = s.find("\r\033[Kmeshing: 8/8 slabs, 100%, ");
    ASSERT_NE(last, std::string::npos) << s;
    EXPECT_NE(s.find(" MB written, ", last), std::string::npos) << s;
    // Cleared before the program's own lines: the screen ends on an empty line.
    EXPECT_EQ(s.substr(s.size() - 4), "\r\033[K") << s;
    EXPECT_EQ(s.find('\n'), std::string::npos) << "nothing else on the terminal: " << s;
    EXPECT_NE(contents("out.txt").find("wrote p.stl: "), std::string::npos);
    EXPECT_GT(check_stl(contents("p.stl")), 0);
}

TEST_F(Program, QuietShowsNoProgressLine)
{
    write("p.deck", "Nx = 16\nNy = 16\nNz = 16\nslab_layers = 2\nworkers = 2\n");
    terminal_run t(dir_, {"-q", "p.deck", "p.stl"});
    ASSERT_TRUE(t.started());
    const int status = t.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(t.shown(), "");
}

TEST_F(Program, InterruptEndsTheProgressLineAndSaysSo)
{
    // Far more slabs than are done by the time the first line shows.
    write("long.deck", "Nx = 200\nNy = 200\nNz = 400\nslab_layers = 1\nworkers = 1\n");
    terminal_run t(dir_, {"long.deck", "long.stl"});
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.read_until(" slabs, ")) << t.shown();
    ASSERT_EQ(kill(t.pid(), SIGINT), 0);
    const int status = t.finish();
    ASSERT_TRUE(WIFEXITED(status)) << t.shown();
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    const std::string& s = t.shown();
    // The line ends where it stood (the terminal shows a newline as CR LF).
    const std::size_t end = s.rfind("\r\ninterrupted\r\n");
    ASSERT_NE(end, std::string::npos) << s;
    EXPECT_EQ(end + 15, s.size()) << "the last words: " << s;
    EXPECT_NE(s.rfind(" slabs, ", end), std::string::npos);
    EXPECT_EQ(files(), (names{"long.deck", "out.txt"})) << "no mesh file, no temporary";
}

} // namespace
