// The program's meshes as clients open them: the corners of the triangles of
// each format joined by position, then the checks of a closed, consistently
// oriented 2-manifold, with boundary edges only where the surface meets the box.

#include "testsupport/box_deck.hpp"
#include "testsupport/joined_mesh.hpp"
#include "testsupport/output.hpp"
#include "testsupport/program.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    // Faces of the file with their three corners on one box face.
    long faces_on_box(deck_case const& c, const std::string& file) const
    {
        soup s;
        EXPECT_TRUE(read_mesh_file(dir_ + "/" + file, s)) << file;
        float hi[3];
        for (int a = 0; a < 3; ++a) hi[a] = qorcu_test::grid_far_face(c.lo[a], c.hi[a], c.n[a]);
        long n = 0;
        for (long t = 0; t < s.n(); ++t) {
            const float* q = s.xyz.data() + 9 * t;
            bool on = false;
            for (int a = 0; a < 3 && !on; ++a)
                for (float face : {c.lo[a], hi[a]}) on = on || (q[a] == face && q[3 + a] == face && q[6 + a] == face);
            n += on ? 1 : 0;
        }
        return n;
    }

    joined_report mesh_of(deck_case const& c, const std::string& args, const std::string& file)
    {
        write("case.deck", qorcu_test::box_deck(c.lo, c.hi, c.n) + c.deck);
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
        EXPECT_EQ(output_test::admesh_repairs(report), std::vector<std::string>{}) << report;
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
    write("c.deck", qorcu_test::box_deck(crowded.lo, crowded.hi, crowded.n) + crowded.deck);
    ASSERT_EQ(run("c.deck c.ply").status, 0) << stderr_;
    EXPECT_EQ(stderr_, "warning: the box lies too far from the origin for its grid: 8.0 float steps between "
                       "neighbouring samples, fewer than 64; welded vertices may share positions\n");
    ASSERT_EQ(run("c.deck c.stl").status, 0) << stderr_;
    EXPECT_EQ(stderr_, "");
    const deck_case bulb = welded_cases()[1];
    write("b.deck", qorcu_test::box_deck(bulb.lo, bulb.hi, bulb.n));
    ASSERT_EQ(run("b.deck b.ply").status, 0) << stderr_;
    EXPECT_EQ(stderr_, "");
}

// The components line of a run's output, or zeros.
struct tally_line {
    long n = 0, kept = 0, dropped = 0, triangles = 0;
    bool found = false;
};

tally_line components_line(const std::string& out)
{
    tally_line t;
    const std::size_t at = out.find("components: ");
    if (at != std::string::npos)
        t.found = std::sscanf(out.c_str() + at, "components: %ld (kept %ld, dropped %ld with %ld triangles)", &t.n,
                              &t.kept, &t.dropped, &t.triangles) == 4;
    return t;
}

// components and min_component keep what they say, in every format: largest
// one closed component (the largest of the whole mesh), outer no cavity,
// min_component no part under it; the printed line tallies what went; the
// bytes do not depend on the slab height or the worker count.
TEST_F(JoinedMesh, ComponentsKeepWhatIsAsked)
{
    for (const deck_case& c : {welded_cases()[1], welded_cases()[3]}) {
        SCOPED_TRACE(c.name);
        const joined_report all = mesh_of(c, "-s format=ply", "all.ply");
        const tally_line all_line = components_line(out_);
        ASSERT_TRUE(all_line.found) << out_;
        EXPECT_EQ(all_line.n, all.components);
        EXPECT_EQ(all_line.kept, all.components);
        EXPECT_EQ(all_line.dropped, 0);
        ASSERT_GT(all.components, 2);
        ASSERT_GT(all.cavities, 0);
        const long min_k = 40;
        for (const char* format : {"ply", "binary-stl", "stl"}) {
            for (const char* args : {"-s components=largest", "-s components=outer", "-s min_component=40",
                                     "-s components=outer -s min_component=40"}) {
                // The other formats hold the same faces: one case of each.
                if (std::string(format) != "ply" && std::strstr(args, "outer -s min") == nullptr) continue;
                SCOPED_TRACE(std::string(format) + " " + args);
                const std::string file = std::string("k.") + (std::string(format) == "ply" ? "ply" : "stl");
                const joined_report m = mesh_of(c, std::string("-s format=") + format + " " + args, file);
                const tally_line t = components_line(out_);
                ASSERT_TRUE(t.found) << out_;
                EXPECT_EQ(t.n, all.components);
                EXPECT_EQ(t.kept + t.dropped, t.n);
                EXPECT_EQ(m.faces, all.faces - t.triangles);
                EXPECT_NE(out_.find(std::to_string(m.faces) + " triangles written"), std::string::npos) << out_;
                if (std::string(format) == "stl") continue; // six printed digits: not joined exactly
                EXPECT_EQ(m.components, t.kept);
                EXPECT_EQ(m.nonmanifold + m.repeated + m.degenerate + m.boundary_off_box, 0);
                if (std::strstr(args, "largest") != nullptr) {
                    EXPECT_EQ(m.components, 1);
                    EXPECT_EQ(m.faces, all.largest_component);
                    EXPECT_EQ(m.boundary > 0, c.cut);
                }
                if (std::strstr(args, "outer") != nullptr) {
                    EXPECT_EQ(m.cavities, 0);
                    EXPECT_GE(m.components, all.components - all.cavities - (std::strstr(args, "min") ? t.n : 0));
                }
                if (std::strstr(args, "min_component") != nullptr) {
                    EXPECT_GE(m.smallest_component, min_k);
                }
            }
        }
        // A second pass of the same bytes for another slab height and worker count.
        ASSERT_EQ(run("-s workers=3 -s components=outer -s min_component=5 case.deck a.ply").status, 0) << stderr_;
        ASSERT_EQ(run("-s workers=1 -s slab_layers=2 -s components=outer -s min_component=5 case.deck b.ply").status, 0)
            << stderr_;
        EXPECT_TRUE(contents("a.ply") == contents("b.ply"));
    }
}

// cap = 1 closes the bulb the box cuts: no boundary edge is left, the caps
// lie on the box faces (every face added has its corners on one), admesh
// repairs nothing; a surface inside the box is as it was, bytes and all.
TEST_F(JoinedMesh, CapClosesTheSurfaceOnTheBoxFaces)
{
    const deck_case cut = welded_cases()[3];
    for (const char* format : {"ply", "binary-stl", "stl"}) {
        SCOPED_TRACE(format);
        const std::string capped = std::string("capped.") + format;
        const joined_report open = mesh_of(cut, std::string("-s format=") + format, "open.out");
        const joined_report m = mesh_of(cut, std::string("-s cap=1 -s format=") + format, capped);
        EXPECT_GT(m.faces, open.faces);
        EXPECT_GT(m.volume, 0.0);
        if (std::string(format) == "stl") continue; // six printed digits: not joined exactly
        EXPECT_GT(open.boundary, 0);
        EXPECT_EQ(m.boundary, 0);
        EXPECT_EQ(m.nonmanifold + m.repeated + m.degenerate + m.zero_area, 0);
        EXPECT_EQ(m.cavities, open.cavities); // the caps close what was open, outward
        EXPECT_EQ(m.faces - open.faces, faces_on_box(cut, capped) - faces_on_box(cut, "open.out"));
    }
    if (output_test::have_admesh()) {
        const std::string report = output_test::run_command("cd '" + dir_ + "' && admesh capped.binary-stl 2>&1");
        EXPECT_EQ(output_test::admesh_repairs(report), std::vector<std::string>{}) << report;
    }
    const deck_case sphere = welded_cases()[0];
    mesh_of(sphere, "-s format=ply", "a.ply");
    mesh_of(sphere, "-s cap=1 -s format=ply", "b.ply");
    EXPECT_TRUE(contents("a.ply") == contents("b.ply"));
    write("d.deck", "pipeline = direct\nNx = 4\nNy = 4\nNz = 4\n");
    EXPECT_EQ(run("-s cap=1 d.deck out.stl").status, 2);
    EXPECT_NE(stderr_.find("cap = 1 needs pipeline = lattice"), std::string::npos) << stderr_;
}

// A box inside the bulb on every side: the surface meets all six box faces.
// With caps each face gets its own, the mesh is closed in whole slabs, in
// slabs of one and two layers and in tiles of rows (ones that do not divide
// the layer too), and the bytes are the same in each.
TEST_F(JoinedMesh, CapsCloseEveryFaceOfTheBoxInTilesAndSlabs)
{
    const deck_case inner{"inner", "", {-0.75f, -0.7f, -0.72f}, {0.7f, 0.75f, 0.71f}, {17, 15, 13}, true};
    const char* const cuts[] = {"",
                                "-s slab_layers=1 -s workers=2",
                                "-s slab_layers=2 -s workers=3",
                                "-s tile_rows=1 -s workers=3",
                                "-s tile_rows=4 -s workers=1",
                                "-s tile_rows=7 -s slab_layers=2 -s workers=2"};
    std::string whole;
    for (const char* cut : cuts) {
        SCOPED_TRACE(cut);
        const joined_report m = mesh_of(inner, std::string("-s cap=1 -s format=ply ") + cut, "c.ply");
        EXPECT_GT(m.faces, 1000);
        EXPECT_EQ(m.boundary, 0);
        EXPECT_EQ(m.nonmanifold + m.repeated + m.degenerate + m.zero_area, 0);
        EXPECT_GT(m.volume, 0.0);
        if (whole.empty()) {
            whole = contents("c.ply");
            // Faces with their three corners on each of the six box faces.
            soup s;
            ASSERT_TRUE(read_mesh_file(dir_ + "/c.ply", s));
            for (int a = 0; a < 3; ++a)
                for (int side = 0; side < 2; ++side) {
                    const float face =
                        side == 0 ? inner.lo[a] : qorcu_test::grid_far_face(inner.lo[a], inner.hi[a], inner.n[a]);
                    long n = 0;
                    for (long t = 0; t < s.n(); ++t) {
                        const float* q = s.xyz.data() + 9 * t;
                        n += q[a] == face && q[3 + a] == face && q[6 + a] == face ? 1 : 0;
                    }
                    EXPECT_GT(n, 10) << "axis " << a << (side == 0 ? " low" : " high");
                }
        } else {
            EXPECT_TRUE(contents("c.ply") == whole) << "the file differs";
        }
    }
}

TEST_F(JoinedMesh, ComponentsNeedTheLatticePipeline)
{
    write("d.deck", "pipeline = direct\nNx = 4\nNy = 4\nNz = 4\n");
    for (const char* args : {"-s components=largest d.deck out.stl", "-s min_component=3 d.deck out.stl"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(run(args).status, 2);
        EXPECT_EQ(std::count(stderr_.begin(), stderr_.end(), '\n'), 1) << stderr_;
        EXPECT_NE(stderr_.find("needs pipeline = lattice"), std::string::npos) << stderr_;
        EXPECT_FALSE(exists("out.stl"));
    }
    EXPECT_EQ(run("-s components=biggest d.deck out.stl").status, 2);
    EXPECT_NE(stderr_.find("components"), std::string::npos) << stderr_;
}

} // namespace
