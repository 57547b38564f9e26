// Which format a run writes: the deck key format, else the output's extension.
#include "fractallevelset/formats/format_table.hpp"
#include "testsupport/stderr_capture.hpp"

#include <gtest/gtest.h>

namespace {

namespace fls = qorcuda::fractallevelset;
using fls::mesh_format;

TEST(OutputFormat, DeckValueOrExtension)
{
    struct row {
        const char* deck;
        const char* path;
        mesh_format expect;
    };
    const row rows[] = {
        {nullptr, "out.stl", mesh_format::stl},     {"", "out.ply", mesh_format::ply},
        {nullptr, "OUT.PLY", mesh_format::ply},     {nullptr, "out", mesh_format::stl},
        {nullptr, "dir.ply/out", mesh_format::stl}, {nullptr, "-", mesh_format::stl},
        {"stl", "out.ply", mesh_format::stl},       {"binary-stl", "out.stl", mesh_format::binary_stl},
        {"ply", "out.stl", mesh_format::ply},       {"ascii-ply", "out.ply", mesh_format::ascii_ply},
    };
    for (row const& r : rows) {
        mesh_format f = mesh_format::ascii_ply;
        ASSERT_EQ(fls::choose_mesh_format(r.deck, r.path, &f), 1) << r.path;
        EXPECT_EQ(f, r.expect) << (r.deck ? r.deck : "(none)") << " " << r.path;
    }
}

TEST(OutputFormat, NamesRoundTrip)
{
    for (mesh_format f : {mesh_format::stl, mesh_format::binary_stl, mesh_format::ply, mesh_format::ascii_ply}) {
        mesh_format g;
        ASSERT_EQ(fls::mesh_format_from_name(fls::mesh_format_name(f), &g), 1);
        EXPECT_EQ(g, f);
        EXPECT_NE(fls::mesh_format_needs_triangles(f), fls::mesh_format_needs_welded(f));
    }
    EXPECT_TRUE(fls::mesh_format_indexed(mesh_format::ply));
    EXPECT_FALSE(fls::mesh_format_indexed(mesh_format::binary_stl));
}

TEST(OutputFormat, UnknownNameIsOneLine)
{
    for (const char* bad : {"STL", "obj", "binary_stl", "ply "}) {
        qorcu_test::stderr_capture cap;
        mesh_format f = mesh_format::ply;
        EXPECT_EQ(fls::choose_mesh_format(bad, "out.stl", &f), -1);
        EXPECT_EQ(cap.text(), std::string("error: unknown format ") + bad + " (stl, binary-stl, ply, ascii-ply)\n");
        EXPECT_EQ(f, mesh_format::ply) << "unchanged";
    }
}

} // namespace
