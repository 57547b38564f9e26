// Vertex normals and colours end to end: unit normals within 90 degrees of
// every face around their vertex, colours by the escape iteration, the same
// bytes however the run is cut, read back by VTK, and refused where a format
// has no vertex records.

#include "testsupport/output.hpp"
#include "testsupport/program.hpp"

#include <cmath>
#include <set>
#include <sstream>

namespace {

using namespace program_test;
using output_test::have_python_module;
using output_test::indexed_mesh;
using output_test::read_ply;
using output_test::run_command;

const std::string bulb = "Nx = 13\nNy = 11\nNz = 9\nmaxiter = 6\n";
const std::string attributes = "normals = 1\ncolour = iterations\n";

// How the normals of m sit against its faces: the largest departure from
// unit length, the (vertex, face) pairs whose normals are 90 degrees or more
// apart, and the pairs checked (faces of zero area have no normal).
struct normal_report {
    double length_error = 0.0;
    long apart = 0;
    long pairs = 0;
};

normal_report check_normals(indexed_mesh const& m)
{
    normal_report r;
    for (long v = 0; v < m.nv(); ++v) {
        const float* n = &m.normals[3 * v];
        const double l = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
        r.length_error = std::max(r.length_error, std::fabs(l - 1.0));
    }
    for (long f = 0; f < m.nf(); ++f) {
        const float* p[3];
        for (int c = 0; c < 3; ++c) p[c] = &m.xyz[3 * m.faces[3 * f + c]];
        double u[3], w[3];
        for (int k = 0; k < 3; ++k) {
            u[k] = double(p[1][k]) - p[0][k];
            w[k] = double(p[2][k]) - p[0][k];
        }
        const double fn[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        if (fn[0] == 0.0 && fn[1] == 0.0 && fn[2] == 0.0) continue;
        for (int c = 0; c < 3; ++c) {
            const float* n = &m.normals[3 * m.faces[3 * f + c]];
            r.pairs += 1;
            if (!(fn[0] * n[0] + fn[1] * n[1] + fn[2] * n[2] > 0.0)) r.apart += 1;
        }
    }
    return r;
}

// Normals of unit length within 90 degrees of every face around the vertex,
// on a bulb of fine detail, with caps (vertices on the box carry cap faces),
// with the polar axis turned up and scaled, in both PLY forms.
TEST_F(Program, NormalsLieWithinNinetyDegreesOfEveryFaceAroundTheirVertex)
{
    const std::string detailed = "Nx = 40\nNy = 36\nNz = 32\nmaxiter = 64\n";
    for (const char* extra : {"", "cap = 1\n", "up = z\nsize = 80\n",
                              "format = ascii-ply\nxyz_min = (-1.1, -0.3, "
                              "-1.1)\n"}) {
        SCOPED_TRACE(extra);
        write("n.deck", detailed + "normals = 1\n" + extra);
        const run_result r = run("n.deck n.ply");
        ASSERT_EQ(r.status, 0) << stderr_;
        indexed_mesh m;
        ASSERT_TRUE(read_ply(dir_ + "/n.ply", m));
        ASSERT_EQ(m.normals.size(), m.xyz.size());
        EXPECT_TRUE(m.colours.empty());
        const normal_report n = check_normals(m);
        EXPECT_GT(n.pairs, 30000);
        EXPECT_LT(n.length_error, 1e-6);
        EXPECT_EQ(n.apart, 0) << "of " << n.pairs;
    }
}

// On the sphere (maxiter 0) the normal is the radial direction: every one
// within 90 degrees of it, nearly all within 5 (where the sphere passes
// through a sample point the faces around it are slivers of any direction).
TEST_F(Program, SphereNormalsPointOutward)
{
    write("s.deck", "Nx = 24\nNy = 24\nNz = 24\nmaxiter = 0\nthreshold = 1\nnormals = 1\n");
    ASSERT_EQ(run("s.deck s.ply").status, 0) << stderr_;
    indexed_mesh m;
    ASSERT_TRUE(read_ply(dir_ + "/s.ply", m));
    ASSERT_GT(m.nv(), 1000);
    long inward = 0, off = 0;
    for (long v = 0; v < m.nv(); ++v) {
        const float* p = &m.xyz[3 * v];
        const float* n = &m.normals[3 * v];
        const double r = std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]);
        const double c = (double(p[0]) * n[0] + double(p[1]) * n[1] + double(p[2]) * n[2]) / r;
        inward += c > 0.0 ? 0 : 1;
        off += c > std::cos(5.0 * M_PI / 180.0) ? 0 : 1;
    }
    EXPECT_EQ(inward, 0);
    EXPECT_LT(off, m.nv() / 100) << "of " << m.nv();
}

// Normals and colours are the same bytes whether layers are cut into tiles of
// rows or not, whatever the slab height and worker count, with caps, with
// components dropped and placed; without the keys the file is as before.
TEST_F(Program, NormalsAndColoursAreTheSameBytesForAnyTilesSlabsAndWorkers)
{
    for (const char* extra : {"", "cap = 1\n", "components = outer\nmin_component = 30\n", "up = z\nsize = 50\n",
                              "format = ascii-ply\ncolour_palette = rainbow\n"}) {
        SCOPED_TRACE(extra);
        write("whole.deck", bulb + attributes + extra);
        ASSERT_EQ(run("whole.deck w.ply").status, 0) << stderr_;
        const std::string expected = contents("w.ply");
        indexed_mesh m;
        ASSERT_TRUE(read_ply(dir_ + "/w.ply", m));
        ASSERT_GT(m.nv(), 100);
        ASSERT_EQ(m.colours.size(), m.xyz.size());
        for (const char* cut : {"tile_rows = 1\nworkers = 3\n", "tile_rows = 4\nworkers = 1\n",
                                "slab_layers = 1\nworkers = 2\n", "tile_rows = 7\nslab_layers = 2\nworkers = 2\n"}) {
            SCOPED_TRACE(cut);
            write("cut.deck", bulb + attributes + extra + cut);
            ASSERT_EQ(run("cut.deck c.ply").status, 0) << stderr_;
            EXPECT_TRUE(contents("c.ply") == expected) << "the file differs";
        }
    }
    write("plain.deck", bulb);
    write("off.deck", bulb + "normals = 0\ncolour = none\ncolour_palette = ice\n");
    ASSERT_EQ(run("plain.deck p.ply").status, 0);
    ASSERT_EQ(run("off.deck o.ply").status, 0);
    EXPECT_TRUE(contents("p.ply") == contents("o.ply"));
    EXPECT_EQ(contents("p.ply").find("property float nx"), std::string::npos);
}

// VTK's PLY reader gives the normals and colours the file holds, vertex for vertex.
TEST_F(Program, VtkReadsTheNormalsAndColours)
{
    if (!have_python_module("vtk")) GTEST_SKIP() << "VTK for /usr/bin/python3 is not installed";
    write("b.deck", bulb + attributes);
    ASSERT_EQ(run("b.deck b.ply").status, 0) << stderr_;
    indexed_mesh m;
    ASSERT_TRUE(read_ply(dir_ + "/b.ply", m));
    write("check.py", "import sys, vtk\n"
                      "r = vtk.vtkPLYReader(); r.SetFileName(sys.argv[1]); r.Update(); m = r.GetOutput()\n"
                      "n = m.GetPointData().GetNormals(); c = m.GetPointData().GetScalars()\n"
                      "print(m.GetNumberOfPoints(), m.GetNumberOfPolys(), n.GetNumberOfComponents(),\n"
                      "      c.GetNumberOfComponents(), c.GetDataTypeAsString())\n"
                      "for i in range(m.GetNumberOfPoints()):\n"
                      "    print(' '.join(repr(x) for x in n.GetTuple3(i)), ' '.join(str(int(x)) for x in "
                      "c.GetTuple3(i)))\n");
    const std::string out = run_command("cd '" + dir_ + "' && /usr/bin/python3 check.py b.ply 2>/dev/null");
    std::string expected = std::to_string(m.nv()) + " " + std::to_string(m.nf()) + " 3 3 unsigned char\n";
    for (long v = 0; v < m.nv(); ++v) {
        char line[160];
        std::snprintf(line, sizeof line, "%.17g %.17g %.17g %d %d %d\n", double(m.normals[3 * v]),
                      double(m.normals[3 * v + 1]), double(m.normals[3 * v + 2]), m.colours[3 * v],
                      m.colours[3 * v + 1], m.colours[3 * v + 2]);
        expected += line;
    }
    // Python's repr is the shortest text of the double; compare numbers, not texts.
    std::istringstream got(out), want(expected);
    std::string g, w;
    std::getline(got, g);
    std::getline(want, w);
    EXPECT_EQ(g, w);
    long rows = 0, differ = 0;
    for (; std::getline(want, w); ++rows) {
        if (!std::getline(got, g)) break;
        std::istringstream gs(g), ws(w);
        for (int k = 0; k < 6; ++k) {
            double a = 0, b = 1;
            gs >> a;
            ws >> b;
            if (a != b) ++differ;
        }
    }
    EXPECT_EQ(rows, m.nv());
    EXPECT_EQ(differ, 0);
}

// Colours follow the palette over the range: a range below every escape
// gives the palette's last colour everywhere, one above every escape its
// first; the default range spreads the colours.
TEST_F(Program, ColoursFollowThePaletteOverTheRange)
{
    struct range_case {
        const char* settings;
        const unsigned char rgb[3]; // every vertex's colour, or 0, 0, 0: several colours
    };
    const range_case cases[] = {
        {"colour_low = -20\ncolour_high = -10\ncolour_palette = grey\n", {240, 240, 240}},
        {"colour_low = 1000\ncolour_high = 2000\ncolour_palette = grey\n", {30, 30, 30}},
        {"colour_low = 1000\ncolour_high = 2000\ncolour_palette = ice\n", {10, 20, 60}},
        {"", {0, 0, 0}},
    };
    for (range_case const& c : cases) {
        SCOPED_TRACE(c.settings);
        write("r.deck", "Nx = 24\nNy = 24\nNz = 24\nmaxiter = 64\ncolour = iterations\n" + std::string(c.settings));
        ASSERT_EQ(run("r.deck r.ply").status, 0) << stderr_;
        indexed_mesh m;
        ASSERT_TRUE(read_ply(dir_ + "/r.ply", m));
        ASSERT_TRUE(m.normals.empty());
        ASSERT_EQ(m.colours.size(), m.xyz.size());
        std::set<int> seen;
        for (long v = 0; v < m.nv(); ++v)
            seen.insert(m.colours[3 * v] << 16 | m.colours[3 * v + 1] << 8 | m.colours[3 * v + 2]);
        if (c.rgb[0] == 0) {
            EXPECT_GT(seen.size(), 50u);
        } else {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(*seen.begin(), c.rgb[0] << 16 | c.rgb[1] << 8 | c.rgb[2]);
        }
    }
}

// A format without vertex records, an empty range and the direct walk are
// refused before any work.
TEST_F(Program, AttributesAreRefusedWhereTheyCannotBeWritten)
{
    write("a.deck", "Nx = 4\nNy = 4\nNz = 4\n");
    struct refusal {
        const char* args;
        const char* message;
    };
    const refusal cases[] = {
        {"-s normals=1 a.deck out.stl", "error: normals = 1 puts normals on the vertices of the indexed formats"},
        {"-s colour=iterations -s format=binary-stl a.deck out.stl",
         "error: colour puts colours on the vertices of the indexed formats"},
        {"-s colour=iterations -s colour_low=5 -s colour_high=5 a.deck out.ply",
         "error: colour_high = 5 is not above colour_low (5)"},
        {"-s normals=1 -s pipeline=direct a.deck out.stl", "error: normals = 1 needs pipeline = lattice"},
        {"-s colour=iterations -s pipeline=direct a.deck out.stl",
         "error: colour = iterations needs pipeline = lattice"},
        {"-s normals=1 a.deck out.3mf", "error: normals = 1 puts normals on the vertices of the indexed formats"},
        {"-s colour=iterations a.deck out.obj", "error: colour puts colours on the vertices of the indexed formats"},
        {"-s colour=red a.deck out.ply", "error: colour = red is not one of the choices"},
        {"-s colour_palette=plaid a.deck out.ply", "error: colour_palette = plaid is not one of the choices"},
    };
    for (refusal const& c : cases) {
        SCOPED_TRACE(c.args);
        const run_result r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(stderr_.rfind(c.message, 0), 0u) << stderr_;
        EXPECT_EQ(files(), std::vector<std::string>{"a.deck"});
    }
}

} // namespace
