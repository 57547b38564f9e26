#pragma once
// Running the built program in a temporary directory, as a user would, and
// reading what it left.

#include "testsupport/files.hpp"
#include "testsupport/lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace program_test {

struct run_result {
    int status;
    std::string out;
};

using qorcu_test::lines_of;
using qorcu_test::read_all;

class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/qorcu_program_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // Runs the program with args (a shell word list) in the temporary
    // directory; prefix runs before it in the same shell (limits, traps).
    run_result run(const std::string& args, const std::string& prefix = "") const
    {
        const std::string cmd =
            "cd '" + dir_ + "' && " + prefix + " '" + QORCU_PROGRAM + "' " + args + " > stdout.txt 2> stderr.txt";
        const int rc = std::system(("/bin/bash -c \"" + cmd + "\"").c_str());
        run_result r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_all(dir_ + "/stdout.txt")};
        std::remove((dir_ + "/stdout.txt").c_str());
        stderr_ = read_all(dir_ + "/stderr.txt");
        std::remove((dir_ + "/stderr.txt").c_str());
        return r;
    }

    // Runs a bash script in the temporary directory with $P the program; its
    // standard output and error are left in out_ and stderr_. Returns the
    // script's exit status.
    int script(const std::string& body) const
    {
        const std::string file = dir_ + ".sh";
        std::ofstream(file) << "cd '" << dir_ << "' || exit 99\nP='" << QORCU_PROGRAM << "'\n" << body << "\n";
        const int rc = std::system(("/bin/bash '" + file + "' > '" + file + ".out' 2> '" + file + ".err'").c_str());
        out_ = read_all(file + ".out");
        stderr_ = read_all(file + ".err");
        std::remove(file.c_str());
        std::remove((file + ".out").c_str());
        std::remove((file + ".err").c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }

    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    }
    std::string contents(const std::string& name) const { return read_all(dir_ + "/" + name); }
    bool exists(const std::string& name) const { return access((dir_ + "/" + name).c_str(), F_OK) == 0; }

    // Files in the directory other than the decks the test wrote.
    std::vector<std::string> outputs() const
    {
        std::vector<std::string> names = files();
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](std::string const& n) { return n.find(".deck") != std::string::npos; }),
                    names.end());
        return names;
    }

    // Every name in the directory, sorted.
    std::vector<std::string> files() const { return qorcu_test::entries(dir_); }

    std::string dir_;
    mutable std::string out_;
    mutable std::string stderr_;
};

inline const std::string banner = "QOR Cuda Fractal Levelset Tests.\n";

inline std::string example(const char* name) { return std::string("'") + QORCU_EXAMPLES + "/" + name + "'"; }
// The example file itself, for reading.
inline std::string example_file(const char* name) { return std::string(QORCU_EXAMPLES) + "/" + name; }

// A valid ASCII STL: framing lines, seven lines per facet; returns the facet count.
inline long check_stl(const std::string& text)
{
    const std::vector<std::string> lines = lines_of(text);
    EXPECT_GE(lines.size(), 2u);
    if (lines.size() < 2) return -1;
    EXPECT_EQ(lines.front(), "solid levelset");
    EXPECT_EQ(lines.back(), "endsolid levelset");
    EXPECT_EQ((lines.size() - 2) % 7, 0u);
    const long facets = static_cast<long>(lines.size() - 2) / 7;
    for (long f = 0; f < facets; f += 997) {
        const std::size_t b = 1 + 7 * f;
        EXPECT_EQ(lines[b].rfind("facet normal ", 0), 0u);
        EXPECT_EQ(lines[b + 1], "\touter loop");
        for (int v = 2; v <= 4; ++v) EXPECT_EQ(lines[b + v].rfind("\t\tvertex ", 0), 0u);
        EXPECT_EQ(lines[b + 5], "\tendloop");
        EXPECT_EQ(lines[b + 6], "endfacet");
    }
    return facets;
}

// The number after prefix on the line that starts with it.
inline double number_after(const std::string& out, const std::string& prefix)
{
    for (const std::string& line : lines_of(out))
        if (line.rfind(prefix, 0) == 0) return std::atof(line.c_str() + prefix.size());
    ADD_FAILURE() << "no line starting with '" << prefix << "' in:\n" << out;
    return std::nan("");
}

} // namespace program_test
