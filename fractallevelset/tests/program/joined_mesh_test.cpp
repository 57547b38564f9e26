// The program's meshes as clients open them: the corners of the triangles of
// each format joined by position, then the checks of a closed, consistently
// oriented 2-manifold, with boundary edges only where the surface meets the box.

#include "testsupport/joined_mesh.hpp"
#include "testsupport/output.hpp"
#include "testsupport/program.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace program_test;
using qorcu_test::join_by_position;
using qorcu_test::joined_report;
using qorcu_test::read_mesh_file;
using qorcu_test::soup;

const char* const all_formats[] = {"stl", "binary-stl", "ply", "ascii-ply"};

// A unit sphere on 9^3 cubes of 0.25 whose six cube centres on the axes lie
// on the surface: their samples are exactly zero.
const std::string zero_sample_sphere = "xyz_min = (-1.125, -1.125, -1.125)\nxyz_max = (1.125, 1.125, 1.125)\n"
                                       "Nx = 9\nNy = 9\nNz = 9\nmaxiter = 0\nthreshold = 1\nworkers = 3\n";

// The printed area, or -1.
double printed_area(const std::string& out)
{
    const std::size_t at = out.find("area=");
    return at == std::string::npos ? -1.0 : std::strtod(out.c_str() + at + 5, nullptr);
}

// A deck and the box it meshes.
struct deck_case {
    const char* name;
    std::string deck;
    float lo[3], hi[3];
    int n[3];
    bool cut; // the box cuts the surface
};

std::string box_text(deck_case const& c)
{
    char b[256];
    std::snprintf(b, sizeof b,
                  "xyz_min = (%.9g, %.9g, %.9g)\nxyz_max = (%.9g, %.9g, %.9g)\nNx = %d\nNy = %d\nNz = %d\n", c.lo[0],
                  c.lo[1], c.lo[2], c.hi[0], c.hi[1], c.hi[2], c.n[0], c.n[1], c.n[2]);
    return b;
}

// The sphere, the bulb, a steep field and a box that cuts the bulb.
std::vector<deck_case> welded_cases()
{
    return {
        {"sphere", "maxiter = 0\nthreshold = 1\n", {-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, {24, 24, 24}, false},
        {"bulb", "", {-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, {32, 32, 32}, false},
        {"steep", "maxiter = 200\nbailout = 1e4\n", {-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, {28, 28, 28}, false},
        {"cut", "", {-1.2f, -1.2f, -1.2f}, {0.3f, 1.2f, 0.5f}, {23, 29, 19}, true},
    };
}

class JoinedMesh : public Program {
protected:
    joined_report mesh_of(deck_case const& c, const std::string& args, const std::string& file)
    {
        write("case.deck", box_text(c) + c.deck);
        const run_result r = run(args + " case.deck " + file);
        EXPECT_EQ(r.status, 0) << args << "\n" << r.out << stderr_;
        out_ = r.out;
        soup s;
        EXPECT_TRUE(read_mesh_file(dir_ + "/" + file, s)) << file;
        float hi[3];
        for (int a = 0; a < 3; ++a) hi[a] = qorcu_test::grid_far_face(c.lo[a], c.hi[a], c.n[a]);
        return join_by_position(s, c.lo, hi);
    }

    // The file's triangles, 9 floats each, sorted (the direct walk writes
    // them in its threads' order, the lattice pipeline in cube order).
    std::vector<std::array<float, 9>> sorted_triangles(const std::string& file) const
    {
        soup s;
        EXPECT_TRUE(read_mesh_file(dir_ + "/" + file, s)) << file;
        std::vector<std::array<float, 9>> t(s.n());
        for (long i = 0; i < s.n(); ++i) std::copy(s.xyz.begin() + 9 * i, s.xyz.begin() + 9 * i + 9, t[i].begin());
        std::sort(t.begin(), t.end());
        return t;
    }

    // Runs args and joins the output file's corners by position.
    joined_report mesh_of(const std::string& args, const std::string& file, float lo, float hi,
                          std::string* out = nullptr)
    {
        const run_result r = run(args + " " + file);
        EXPECT_EQ(r.status, 0) << args << "\n" << r.out << stderr_;
        if (out != nullptr) *out = r.out;
        soup s;
        EXPECT_TRUE(read_mesh_file(dir_ + "/" + file, s)) << file;
        const float l[3] = {lo, lo, lo}, h[3] = {hi, hi, hi};
        return join_by_position(s, l, h);
    }
};

// A zero sample is outside in both pipelines and every format: the sphere is
// closed, its printed area is the area of the triangles in the file, and the
// direct walk writes the lattice pipeline's bytes.
TEST_F(JoinedMesh, ZeroSampleSphereIsClosedInEveryFormat)
{
    write("z.deck", zero_sample_sphere);
    for (const char* format : all_formats) {
        SCOPED_TRACE(format);
        std::string out;
        const joined_report m = mesh_of(std::string("-s format=") + format + " z.deck", "z.out", -1.125f, 1.125f, &out);
        EXPECT_EQ(m.boundary, 0);
        EXPECT_EQ(m.nonmanifold, 0);
        EXPECT_EQ(m.repeated, 0);
        EXPECT_EQ(m.euler, 2);
        EXPECT_NEAR(m.area, 12.4936, 5e-4);
        EXPECT_NEAR(printed_area(out), m.area, 5e-4) << out;
        // The unwelded file keeps the triangles with two corners on a zero
        // sample (8 around each); the welded ones hold none.
        EXPECT_EQ(m.degenerate, std::string(format) == "stl" ? 48 : 0);
    }
    ASSERT_EQ(run("z.deck lattice.stl").status, 0) << stderr_;
    ASSERT_EQ(run("-s pipeline=direct z.deck direct.stl").status, 0) << stderr_;
    EXPECT_TRUE(sorted_triangles("direct.stl") == sorted_triangles("lattice.stl"));
}

// Joined by position, the welded formats are the indexed mesh: as many
// positions as vertices, no non-manifold or repeated edge, no degenerate or
// flat face, boundary edges only on the box faces; the same bytes for another
// worker count and slab height. (Text PLY holds the same mesh as binary PLY.)
TEST_F(JoinedMesh, WeldedFormatsJoinedByPositionAreTheIndexedMesh)
{
    for (const deck_case& c : welded_cases()) {
        for (const char* format : {"ply", "binary-stl"}) {
            SCOPED_TRACE(std::string(c.name) + " " + format);
            const joined_report m = mesh_of(c, std::string("-s workers=3 -s format=") + format, "a.out");
            ASSERT_GT(m.faces, 100);
            EXPECT_EQ(m.degenerate, 0);
            EXPECT_EQ(m.zero_area, 0);
            EXPECT_EQ(m.nonmanifold, 0);
            EXPECT_EQ(m.repeated, 0);
            EXPECT_EQ(m.boundary_off_box, 0);
            EXPECT_EQ(m.boundary > 0, c.cut);
            const std::string counts =
                std::to_string(m.faces) + " triangles written, " +
                (std::string(format) == "binary-stl" ? std::string() : std::to_string(m.vertices) + " vertices, ") +
                "0 dropped";
            EXPECT_NE(out_.find(counts), std::string::npos) << out_;
            if (std::string(format) != "ply") continue;
            ASSERT_EQ(run("-s workers=1 -s slab_layers=3 -s format=ply case.deck b.out").status, 0) << stderr_;
            EXPECT_TRUE(contents("a.out") == contents("b.out"));
        }
    }
}

// admesh finds nothing to repair in the closed meshes' binary STL: no facet reversed,
// no backwards edge, no edge or normal fixed, nothing added or removed.
TEST_F(JoinedMesh, AdmeshRepairsNothingInTheClosedMeshes)
{
    if (!output_test::have_admesh()) GTEST_SKIP() << "admesh is not installed";
    for (const deck_case& c : welded_cases()) {
        if (c.cut) continue; // admesh closes what the box leaves open
        SCOPED_TRACE(c.name);
        mesh_of(c, "-s format=binary-stl", "b.stl");
        const std::string report = output_test::run_command("cd '" + dir_ + "' && admesh b.stl 2>&1");
        for (const char* label : {"Degenerate facets", "Edges fixed", "Facets removed", "Facets added",
                                  "Facets reversed", "Backwards edges", "Normals fixed"})
            EXPECT_EQ(output_test::admesh_figure(report, label), 0) << label << "\n" << report;
        EXPECT_EQ(output_test::admesh_figure(report, "Total disconnected facets"), 0) << report;
    }
}

// Where the box leaves too few float steps between samples to keep welded
// vertices apart, a welded run says so once; elsewhere it says nothing.
TEST_F(JoinedMesh, CrowdedBoxWarnsOnce)
{
    const deck_case crowded{
        "crowded", "maxiter = 0\nthreshold = 1000.5\n", {1000.0f, -1.0f, -1.0f}, {1001.0f, 1.0f, 1.0f}, {1024, 2, 2},
        false};
    write("c.deck", box_text(crowded) + crowded.deck);
    ASSERT_EQ(run("c.deck c.ply").status, 0) << stderr_;
    EXPECT_EQ(stderr_, "warning: the box lies too far from the origin for its grid: 8.0 float steps between "
                       "neighbouring samples, fewer than 64; welded vertices may share positions\n");
    ASSERT_EQ(run("c.deck c.stl").status, 0) << stderr_;
    EXPECT_EQ(stderr_, "");
    write("b.deck", box_text(welded_cases()[1]));
    ASSERT_EQ(run("b.deck b.ply").status, 0) << stderr_;
    EXPECT_EQ(stderr_, "");
}

} // namespace
