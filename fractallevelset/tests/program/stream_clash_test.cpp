// The mesh and the picture on the standard streams: two outputs on the
// standard output are refused before any work, an output on the standard
// error too; a picture on the standard output goes there, under -q as well,
// and nothing else does. A new file's directory is compared by what it is, so
// a bind mount or a linked directory is no second name.

#include "testsupport/program.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace {

using namespace program_test;

const char* const clash_deck = "Nx = 6\nNy = 6\nNz = 6\nmaxiter = 8\nworkers = 2\npreview_size = 16\n";

// The standard output's bytes as a pipe and as a redirected file, the
// standard error's lines and the exit status of one run.
struct streamed {
    int status;
    std::string out;
    std::string err;
};

class StreamClash : public Program {
protected:
    // Runs "$P args" with its standard output into a pipe (pipe = true) or
    // straight into a file.
    streamed streams(const std::string& args, bool pipe) const
    {
        const std::string tail =
            pipe ? " 2> err.txt | cat > out.bin; echo ${PIPESTATUS[0]}" : " > out.bin 2> err.txt; echo $?";
        EXPECT_EQ(script("\"$P\" " + args + tail), 0);
        streamed s{std::atoi(out_.c_str()), contents("out.bin"), contents("err.txt")};
        std::remove((dir_ + "/out.bin").c_str());
        std::remove((dir_ + "/err.txt").c_str());
        return s;
    }
};

TEST_F(StreamClash, TwoOutputsOnTheStandardOutputOrOneOnTheStandardErrorAreRefused)
{
    struct clash {
        const char* args;
        const char* line;
    };
    const clash cases[] = {
        {"-s preview=- d.deck -", "the output - and the preview - are both the standard output"},
        {"-s format=ply -s preview=- d.deck -", "the output - and the preview - are both the standard output"},
        {"-s preview=/dev/stdout d.deck -", "the output - and the preview /dev/stdout are both the standard output"},
        {"-s preview=- d.deck /dev/stdout", "the output /dev/stdout and the preview - are both the standard output"},
        {"-s preview=/dev/fd/1 d.deck /dev/stdout",
         "the output /dev/stdout and the preview /dev/fd/1 are both the standard output"},
        {"-s preview=/dev/stderr d.deck o.stl", "the preview /dev/stderr is the standard error"},
        {"-s preview=/dev/stderr d.deck -", "the preview /dev/stderr is the standard error"},
        {"-s operatingmode=2 -s preview=/dev/stderr d.deck", "the preview /dev/stderr is the standard error"},
        {"d.deck /dev/stderr", "the output /dev/stderr is the standard error"},
        // One named pipe for both: refused before either is opened.
        {"-s preview=fifo d.deck fifo", "the preview fifo is the output fifo itself"},
    };
    write("d.deck", clash_deck);
    write("o.stl", "the old mesh\n");
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0644), 0);
    for (const clash& c : cases) {
        SCOPED_TRACE(c.args);
        for (bool pipe : {true, false}) {
            for (const char* quiet : {"", "-q "}) {
                SCOPED_TRACE(std::string(pipe ? "pipe " : "file ") + quiet);
                const streamed s = streams(quiet + std::string(c.args), pipe);
                EXPECT_EQ(s.status, 2);
                EXPECT_TRUE(s.out == "" || (quiet[0] == '\0' && s.out == banner))
                    << "nothing but the banner on the standard output: " << s.out;
                std::vector<std::string> lines = lines_of(s.err);
                // The banner, unless quiet, goes where the other lines go.
                if (quiet[0] == '\0' && !lines.empty() && lines[0] + "\n" == banner) lines.erase(lines.begin());
                ASSERT_EQ(lines.size(), 1u) << s.err;
                EXPECT_EQ(lines[0].rfind(std::string("error: ") + c.line, 0), 0u) << lines[0];
                EXPECT_EQ(contents("o.stl"), "the old mesh\n");
                EXPECT_EQ(files(), (std::vector<std::string>{"d.deck", "fifo", "o.stl"}));
            }
        }
    }
    // /dev/null takes any number of outputs.
    const streamed s = streams("-q -s preview=/dev/null d.deck /dev/null", true);
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.out + s.err, "");
}

TEST_F(StreamClash, APictureOnTheStandardOutputIsAllThatGoesThere)
{
    write("d.deck", clash_deck);
    ASSERT_EQ(run("-q -s preview=p.png d.deck m.stl").status, 0) << stderr_;
    const std::string picture = contents("p.png"), mesh = contents("m.stl");
    ASSERT_EQ(picture.substr(0, 8), "\x89PNG\r\n\x1a\n");
    struct run_case {
        const char* args;
        const std::string* out;   // what the standard output holds
        const char* file;         // the file written beside it, or null
        const std::string* holds; // and what it holds
    };
    const run_case cases[] = {
        {"-s preview=- d.deck o.stl", &picture, "o.stl", &mesh},
        {"-s preview=/dev/stdout d.deck o.stl", &picture, "o.stl", &mesh},
        {"-s operatingmode=2 -s preview=- d.deck", &picture, nullptr, nullptr},
        {"-s operatingmode=2 -s preview=/dev/stdout d.deck", &picture, nullptr, nullptr},
        {"-s preview=q.png d.deck -", &mesh, "q.png", &picture},
        {"-s preview=q.png d.deck /dev/stdout", &mesh, "q.png", &picture},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.args);
        for (bool pipe : {true, false}) {
            for (const char* quiet : {"", "-q "}) {
                SCOPED_TRACE(std::string(pipe ? "pipe " : "file ") + quiet);
                const streamed s = streams(quiet + std::string(c.args), pipe);
                EXPECT_EQ(s.status, 0) << s.err;
                EXPECT_TRUE(s.out == *c.out) << "sizes " << s.out.size() << " and " << c.out->size();
                if (quiet[0] != '\0') {
                    EXPECT_EQ(s.err, "");
                } else {
                    EXPECT_EQ(s.err.rfind(banner, 0), 0u) << "every line on the standard error:\n" << s.err;
                }
                if (c.file != nullptr) {
                    EXPECT_TRUE(contents(c.file) == *c.holds) << c.file;
                    std::remove((dir_ + "/" + c.file).c_str());
                }
            }
        }
    }
}

TEST_F(StreamClash, ALinkedOrBoundDirectoryIsNoNameOfItsOwn)
{
    write("d.deck", clash_deck);
    ASSERT_EQ(mkdir((dir_ + "/real").c_str(), 0755), 0);
    ASSERT_EQ(symlink("real", (dir_ + "/alias").c_str()), 0);
    std::vector<std::string> aliases{"alias", "./real/../alias", "real/."};
    ASSERT_EQ(mkdir((dir_ + "/bound").c_str(), 0755), 0);
    const bool bound = mount((dir_ + "/real").c_str(), (dir_ + "/bound").c_str(), nullptr, MS_BIND, nullptr) == 0;
    const int mount_error = errno;
    if (bound) aliases.push_back("bound");
    for (const std::string& a : aliases) {
        SCOPED_TRACE(a);
        for (const char* quiet : {"", "-q "}) {
            const run_result r = run(quiet + std::string("-s preview=") + a + "/z.png d.deck real/z.png");
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(stderr_, "error: the preview " + a +
                                   "/z.png is the output real/z.png itself; every output needs a name of its own\n");
            EXPECT_FALSE(exists("real/z.png"));
        }
    }
    // Another name in the same directory is a file of its own.
    EXPECT_EQ(run("-q -s preview=alias/y.png d.deck real/z.stl").status, 0) << stderr_;
    EXPECT_TRUE(exists("real/y.png") && exists("real/z.stl"));
    if (bound) {
        EXPECT_EQ(umount((dir_ + "/bound").c_str()), 0);
    } else {
        GTEST_SKIP() << "cannot bind a directory here (" << std::strerror(mount_error)
                     << "); the linked directories were checked";
    }
}

} // namespace
