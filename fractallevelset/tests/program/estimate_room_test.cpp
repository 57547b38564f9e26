// The refusal before work, with the machine's room given rather than measured:
// an output or a memory need beyond the room by more than the estimate's
// margin is one error line, within it a warning, an unknown room no check.

#include "fractallevelset/program/estimate.hpp"
#include "qorbase/messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace qorcuda::fractallevelset;

struct captured {
    std::vector<std::string> lines;
    static void add(void* ctx, qor::message_kind, const char* text)
    {
        static_cast<captured*>(ctx)->lines.push_back(text);
    }
};

constexpr double mib = 1024.0 * 1024.0;

// Checks the room for the run: its return rc and its one line, which starts
// with line ("" for no line at all).
void expect_room_check(run_settings const& s, const char* output, run_estimate const& e, estimate_room room, int rc,
                       const char* line)
{
    captured got;
    const qor::message_capture before = qor::set_thread_message_capture({&captured::add, &got});
    EXPECT_EQ(check_estimate_room(s, output, e, room), rc);
    qor::set_thread_message_capture(before);
    if (line[0] == '\0') {
        EXPECT_TRUE(got.lines.empty()) << got.lines.front();
        return;
    }
    ASSERT_EQ(got.lines.size(), 1u);
    EXPECT_EQ(got.lines[0].rfind(line, 0), 0u) << got.lines[0];
}

TEST(EstimateRoom, RefusesOnlyBeyondTheMargin)
{
    struct row {
        const char* name;
        int mode;           // operatingmode
        const char* output; // its extension chooses the format
        estimate_room room;
        int rc;
        const char* line; // the start of the one line, or "" for none
    };
    // The run needs 100 MiB of memory and writes 10 MiB (PLY: 12 MiB with its
    // faces' scratch file).
    const row rows[] = {
        {"plenty", 1, "o.stl", {1000 * mib, -1, 1000 * mib}, 1, ""},
        {"disk beyond the margin",
         1,
         "o.stl",
         {7.9 * mib, -1, 1000 * mib},
         -1,
         "error: cannot write o.stl (stl): it needs about 10.0 MiB"},
        {"disk within the margin",
         1,
         "o.stl",
         {9 * mib, -1, 1000 * mib},
         1,
         "warning: o.stl (stl) needs about 10.0 MiB and its file system has 9.0 MiB free"},
        {"ply counts its scratch",
         1,
         "o.ply",
         {9.5 * mib, -1, 1000 * mib},
         -1,
         "error: cannot write o.ply (ply): it needs about 12.0 MiB"},
        {"unknown free space", 1, "o.stl", {-1, -1, 1000 * mib}, 1, ""},
        {"a stream is not checked", 1, "-", {-1, -1, 1000 * mib}, 1, ""},
        {"memory beyond the margin",
         1,
         "o.stl",
         {1000 * mib, -1, 70 * mib},
         -1,
         "error: Nx, Ny, Nz = 64, 64, 64 by the lattice pipeline needs about 100.0 MiB of memory"},
        {"memory within the margin", 1, "o.stl", {1000 * mib, -1, 90 * mib}, 1, ""},
        {"area only writes nothing", 2, "o.stl", {1 * mib, -1, 1000 * mib}, 1, ""},
        {"area only still needs memory", 2, "o.stl", {1 * mib, -1, 10 * mib}, -1, "error: Nx, Ny, Nz"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        run_settings s;
        s.pars.Nx = s.pars.Ny = s.pars.Nz = 64;
        s.pars.operatingmode = r.mode;
        run_estimate e;
        e.memory = 100 * mib;
        e.welded = 2 * mib / 13; // the PLY's faces: 2 MiB
        for (double& b : e.bytes) b = 10 * mib;
        expect_room_check(s, r.output, e, r.room, r.rc, r.line);
    }
}

// The spool's room is where a welded format to a stream is made; the free
// space line names that directory.
TEST(EstimateRoom, SpoolIsNamedInTheRefusal)
{
    run_settings s;
    s.pars.operatingmode = 1;
    s.format = format_choice(mesh_format::ply);
    run_estimate e;
    for (double& b : e.bytes) b = 10 * mib;
    captured got;
    const qor::message_capture before = qor::set_thread_message_capture({&captured::add, &got});
    EXPECT_EQ(check_estimate_room(s, "-", e, estimate_room{-1, 1 * mib, -1}), -1);
    qor::set_thread_message_capture(before);
    ASSERT_EQ(got.lines.size(), 1u);
    EXPECT_NE(got.lines[0].find("and the spool directory "), std::string::npos) << got.lines[0];
    EXPECT_NE(got.lines[0].find(" has 1.0 MiB free"), std::string::npos) << got.lines[0];
}

// The component filter's scratch file is counted where it lives: in the
// spool directory on its own, or with the file when the spool directory is on
// the output's file system; to a stream, in the spool directory.
TEST(EstimateRoom, ComponentScratchIsCountedWhereItLives)
{
    struct row {
        const char* name;
        const char* output;
        estimate_room room;
        int rc;
        const char* line;
    };
    // The file takes 10 MiB, the scratch file 8 MiB.
    const row rows[] = {
        {"room for both", "o.stl", {100 * mib, 100 * mib, 1000 * mib, false}, 1, ""},
        {"the spool directory too small",
         "o.stl",
         {100 * mib, 5 * mib, 1000 * mib, false},
         -1,
         "error: the components' scratch file needs about 8.0 MiB"},
        {"the spool directory nearly too small",
         "o.stl",
         {100 * mib, 7 * mib, 1000 * mib, false},
         1,
         "warning: the components' scratch file needs about 8.0 MiB and the spool directory "},
        {"on the output's file system: both count",
         "o.stl",
         {14 * mib, -1, 1000 * mib, true},
         -1,
         "error: cannot write o.stl (stl): it needs about 18.0 MiB"},
        {"ASCII STL to a stream: the scratch file alone",
         "-",
         {-1, 5 * mib, 1000 * mib, false},
         -1,
         "error: cannot write - (stl): it needs about 8.0 MiB"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        run_settings s;
        s.pars.Nx = s.pars.Ny = s.pars.Nz = 64;
        s.pars.operatingmode = 1;
        s.components = component_choice::outer;
        run_estimate e;
        e.memory = 100 * mib;
        e.filter_spool = 8 * mib;
        for (double& b : e.bytes) b = 10 * mib;
        expect_room_check(s, r.output, e, r.room, r.rc, r.line);
    }
}

// The simplifier's scratch file lives in the spool directory too: alone, or
// with the component filter's.
TEST(EstimateRoom, SimplifierScratchIsCountedWithTheComponents)
{
    struct row {
        double filter_spool, simplify_spool;
        const char* line;
    };
    const row rows[] = {
        {0, 8 * mib, "error: the simplifier's scratch file needs about 8.0 MiB"},
        {8 * mib, 8 * mib, "error: the components' and the simplifier's scratch files need about 16.0 MiB"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        run_settings s;
        s.pars.Nx = s.pars.Ny = s.pars.Nz = 64;
        s.pars.operatingmode = 1;
        s.simplify = 1000;
        s.format = format_choice(mesh_format::ply);
        run_estimate e;
        e.memory = 100 * mib;
        e.filter_spool = r.filter_spool;
        e.simplify_spool = r.simplify_spool;
        for (double& b : e.bytes) b = 10 * mib;
        captured got;
        const qor::message_capture before = qor::set_thread_message_capture({&captured::add, &got});
        EXPECT_EQ(check_estimate_room(s, "o.ply", e, estimate_room{100 * mib, 5 * mib, 1000 * mib, false}), -1);
        qor::set_thread_message_capture(before);
        ASSERT_EQ(got.lines.size(), 1u);
        EXPECT_EQ(got.lines[0].rfind(r.line, 0), 0u) << got.lines[0];
    }
}

} // namespace
