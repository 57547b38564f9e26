// simplify end to end: the welded mesh of each deck simplified to a target,
// opened as clients open it (corners joined by position), against the full
// mesh of the same run: closed and manifold where it was, the same pieces,
// every full vertex within the bound of the simplified surface and every kept
// vertex on the full one, the count near the target, and the same bytes for
// any worker count, slab height and tile rows.

#include "testsupport/box_deck.hpp"
#include "testsupport/joined_mesh.hpp"
#include "testsupport/output.hpp"
#include "testsupport/program.hpp"
#include "testsupport/surface_distance.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace program_test;
using output_test::admesh_figure;
using output_test::admesh_repairs;
using output_test::have_admesh;
using output_test::run_command;
using qorcu_test::join_by_position;
using qorcu_test::joined_report;
using qorcu_test::read_mesh_file;
using qorcu_test::soup;

struct simplify_case {
    const char* name;
    std::string deck;
    float lo[3], hi[3];
    int n[3];
    const char* format;
    double share; // of the full mesh's triangles, the target
    bool closed;  // the full mesh has no open edge
};

const simplify_case cases[] = {
    {"sphere",
     "maxiter = 0\nthreshold = 1\n",
     {-1.2f, -1.2f, -1.2f},
     {1.2f, 1.2f, 1.2f},
     {40, 40, 40},
     "ply",
     0.1,
     true},
    {"bulb", "", {-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, {64, 64, 64}, "binary-stl", 0.15, false},
    // Wider than a window's columns: windows of columns and rows, shifted both ways in the second pass.
    {"bulb_in_blocks", "", {-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, {72, 72, 64}, "binary-stl", 0.15, false},
    {"capped_cut", "cap = 1\n", {-1.2f, -1.2f, -1.2f}, {0.3f, 1.2f, 0.5f}, {46, 58, 38}, "ascii-ply", 0.25, true},
    {"open_cut", "", {-1.2f, -1.2f, -1.2f}, {0.3f, 1.2f, 0.5f}, {46, 58, 38}, "ply", 0.25, false},
    {"julia",
     "juliac = 1\njuliacvec = (0.2, -0.4, 0.1)\nmaxiter = 12\npower = 2\n",
     {-1.5f, -1.5f, -1.5f},
     {1.5f, 1.5f, 1.5f},
     {48, 48, 48},
     "ply",
     0.2,
     false},
};

class Simplify : public Program, public ::testing::WithParamInterface<simplify_case> {
protected:
    soup read(const std::string& file)
    {
        soup s;
        EXPECT_TRUE(read_mesh_file(dir_ + "/" + file, s)) << file;
        return s;
    }
};

// The distinct corners of a soup.
std::vector<float> corners(soup const& s)
{
    std::vector<std::array<float, 3>> v;
    for (long i = 0; i < 3 * s.n(); ++i) v.push_back({s.xyz[3 * i], s.xyz[3 * i + 1], s.xyz[3 * i + 2]});
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    std::vector<float> out;
    for (auto const& p : v) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_P(Simplify, KeepsTheRulesAndComesNearTheTarget)
{
    const simplify_case c = GetParam();
    const std::string ext = std::string(c.format).find("stl") != std::string::npos ? ".stl" : ".ply";
    write("case.deck", qorcu_test::box_deck(c.lo, c.hi, c.n) + c.deck + "format = " + c.format + "\nworkers = 2\n");
    run_result r = run("case.deck full" + ext);
    ASSERT_EQ(r.status, 0) << r.out << stderr_;
    const soup full = read("full" + ext);
    float hi[3];
    for (int a = 0; a < 3; ++a) hi[a] = qorcu_test::grid_far_face(c.lo[a], c.hi[a], c.n[a]);
    const joined_report jf = join_by_position(full, c.lo, hi);
    const long target = static_cast<long>(c.share * static_cast<double>(full.n()));
    r = run("-s simplify=" + std::to_string(target) + " case.deck small" + ext);
    ASSERT_EQ(r.status, 0) << r.out << stderr_;
    const soup small = read("small" + ext);
    const joined_report js = join_by_position(small, c.lo, hi);
    // The printed line names both counts and the distance.
    char line[96];
    std::snprintf(line, sizeof line, "simplify: %ld triangles to %ld, largest distance ", full.n(), small.n());
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_LE(std::fabs(static_cast<double>(small.n() - target)), 0.1 * static_cast<double>(target))
        << small.n() << " for " << target;
    EXPECT_EQ(js.nonmanifold, 0);
    EXPECT_EQ(js.repeated, 0);
    EXPECT_EQ(js.degenerate, 0);
    EXPECT_EQ(js.zero_area, 0);
    EXPECT_EQ(js.boundary_off_box, 0);
    if (c.closed) {
        EXPECT_EQ(js.boundary, 0);
    }
    EXPECT_EQ(js.components, jf.components);
    EXPECT_EQ(js.cavities, jf.cavities);
    EXPECT_EQ(js.euler, jf.euler);
    // Both ways: the kept vertices are full ones; every full vertex lies
    // within one cube size of the simplified surface.
    double cube = 0;
    for (int a = 0; a < 3; ++a) cube = std::max(cube, (static_cast<double>(c.hi[a]) - c.lo[a]) / c.n[a]);
    EXPECT_EQ(qorcu_test::farthest_from_surface(corners(small), full.xyz, cube), 0.0);
    EXPECT_LE(qorcu_test::farthest_from_surface(corners(full), small.xyz, cube), cube * (1 + 1e-5));
}

INSTANTIATE_TEST_SUITE_P(decks, Simplify, ::testing::ValuesIn(cases),
                         [](::testing::TestParamInfo<simplify_case> const& i) { return std::string(i.param.name); });

// The windows are of cubes, whatever the slabs: the same bytes for any
// worker count, slab height and tile rows, with components chosen, caps,
// normals and colours, on a grid wide enough for two windows a band.
TEST_F(Program, SimplifiedBytesDoNotDependOnSlabsTilesOrWorkers)
{
    write("b.deck", "Nx = 72\nNy = 36\nNz = 64\ncomponents = outer\ncap = 1\nxyz_max = (1.2, 0.7, 1.2)\n"
                    "simplify = 9000\nformat = ply\nnormals = 1\ncolour = iterations\n");
    const char* const shapes[] = {"-s workers=1", "-s workers=3 -s slab_layers=5", "-s slab_layers=1 -s tile_rows=7",
                                  "-s workers=2 -s slab_layers=13"};
    std::string first;
    for (const char* shape : shapes) {
        const run_result r = run(std::string(shape) + " b.deck b.ply");
        ASSERT_EQ(r.status, 0) << shape << "\n" << r.out << stderr_;
        const std::string bytes = read_all(dir_ + "/b.ply");
        if (first.empty())
            first = bytes;
        else
            EXPECT_TRUE(bytes == first) << shape;
    }
    // The kept vertices keep their normals and colours.
    const std::string header = first.substr(0, first.find("end_header"));
    EXPECT_NE(header.find("property float nx"), std::string::npos) << header;
    EXPECT_NE(header.find("property uchar red"), std::string::npos) << header;
}

// A capped cut whose cap corners lie on first-pass band borders, named by
// faces three shifted bands apart: the indexed mesh holds each position once
// and is closed by index, as the unsimplified one is.
TEST_F(Program, SimplifiedCappedCutIsClosedByIndex)
{
    const float lo[3] = {-1.0f, -0.3f, -1.1f}, hi[3] = {0.7f, 1.2f, 0.4f};
    const int n[3] = {48, 48, 48};
    write("b.deck", qorcu_test::box_deck(lo, hi, n) + "cap = 1\nformat = ply\n");
    for (const char* target : {"", "10000", "20000"}) {
        const std::string settings = target[0] != '\0' ? std::string("-s simplify=") + target + " " : "";
        const run_result r = run(settings + "b.deck b.ply");
        ASSERT_EQ(r.status, 0) << target << "\n" << r.out << stderr_;
        output_test::indexed_mesh m;
        ASSERT_TRUE(output_test::read_ply(dir_ + "/b.ply", m)) << target;
        std::vector<std::array<float, 3>> at;
        for (long v = 0; v < m.nv(); ++v) at.push_back({m.xyz[3 * v], m.xyz[3 * v + 1], m.xyz[3 * v + 2]});
        std::sort(at.begin(), at.end());
        EXPECT_TRUE(std::adjacent_find(at.begin(), at.end()) == at.end()) << target << ": two ids at one position";
        const output_test::edge_report e = output_test::check_edges(m);
        EXPECT_EQ(e.open, 0) << target;
        EXPECT_EQ(e.repeated, 0) << target;
    }
}

TEST_F(Program, SimplifiedLargestComponentIsOnePieceAdmeshLeavesAlone)
{
    if (!have_admesh()) GTEST_SKIP() << "admesh is not installed";
    write("b.deck", "Nx = 48\nNy = 48\nNz = 48\ncomponents = largest\nsimplify = 20000\nformat = binary-stl\n");
    const run_result r = run("b.deck b.stl");
    ASSERT_EQ(r.status, 0) << r.out << stderr_;
    const std::string report = run_command("cd '" + dir_ + "' && admesh b.stl 2>&1");
    EXPECT_EQ(admesh_figure(report, "Number of parts"), 1) << report;
    EXPECT_EQ(admesh_repairs(report), std::vector<std::string>{}) << report;
}

// ASCII STL is the triangles as meshed; the direct walk makes no welded mesh.
TEST_F(Program, SimplifyIsRefusedWhereThereIsNoWeldedMesh)
{
    write("b.deck", "Nx = 8\nNy = 8\nNz = 8\nsimplify = 100\n");
    run_result r = run("b.deck b.stl");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(stderr_.find("error: simplify = 100 needs a welded format"), std::string::npos) << stderr_;
    EXPECT_NE(access((dir_ + "/b.stl").c_str(), F_OK), 0);
    r = run("-s pipeline=direct b.deck b.stl");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(stderr_.find("error: simplify = 100 needs pipeline = lattice"), std::string::npos) << stderr_;
}

} // namespace

namespace {

// OBJ reads the same slab records: the same simplified mesh as the PLY.
TEST_F(Program, SimplifiedObjHoldsThePlysMesh)
{
    write("b.deck", "Nx = 30\nNy = 30\nNz = 30\nsimplify = 6000\n");
    run_result r = run("b.deck b.ply");
    ASSERT_EQ(r.status, 0) << r.out << stderr_;
    auto simplify_line = [](std::string const& out) {
        const std::size_t at = out.find("simplify: ");
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    };
    const std::string ply_line = simplify_line(r.out);
    r = run("b.deck b.obj");
    ASSERT_EQ(r.status, 0) << r.out << stderr_;
    EXPECT_EQ(simplify_line(r.out), ply_line);
    soup s;
    ASSERT_TRUE(read_mesh_file(dir_ + "/b.ply", s));
    const std::string obj = read_all(dir_ + "/b.obj");
    long faces = 0;
    for (std::size_t at = 0; (at = obj.find("\nf ", at)) != std::string::npos; ++at) ++faces;
    EXPECT_EQ(faces, s.n());
}

} // namespace
