// The program's output formats end to end, opened with the clients users open
// them with: the welded sphere closed in PLY, binary STL that admesh finds
// nothing to fix in, and the same facets from both pipelines.

#include "testsupport/output.hpp"
#include "testsupport/program.hpp"

#include <algorithm>
#include <set>

namespace {

using namespace program_test;
using output_test::admesh_figure;
using output_test::admesh_repairs;
using output_test::check_edges;
using output_test::edge_report;
using output_test::have_admesh;
using output_test::have_python_module;
using output_test::indexed_mesh;
using output_test::read_ply;
using output_test::run_command;

// With maxiter = 0 the sample point itself is the final z, so |z| = 1 is the unit sphere. The box
// reaches 1.2, which leaves two cubes of 0.1 on each side and keeps the surface off the faces, so
// it must come out closed without caps. The 24 layers are no multiple of slab_layers = 5, so the
// last slab is a short one.
const std::string sphere_deck = "xyz_min = (-1.2, -1.2, -1.2)\nxyz_max = (1.2, 1.2, 1.2)\n"
                                "Nx = 24\nNy = 24\nNz = 24\nmaxiter = 0\nthreshold = 1\nbailout = 10\n"
                                "workers = 2\nslab_layers = 5\n";

// The facet blocks of an ASCII STL, sorted.
std::vector<std::string> facet_blocks(const std::string& stl)
{
    // Sorting makes two files comparable when their facets come in a different order, and keeping
    // repeated blocks means that a facet written twice still counts as a difference.
    std::vector<std::string> blocks;
    std::size_t at = 0;
    while ((at = stl.find("facet normal", at)) != std::string::npos) {
        const std::size_t end = stl.find("endfacet\n", at);
        // A facet without its end, as in a file cut short, is left out and ends the scan.
        if (end == std::string::npos) break;
        // 9 is the length of "endfacet" with its newline, so each block holds its closing line and
        // the search goes on right after it.
        blocks.push_back(stl.substr(at, end + 9 - at));
        at = end + 9;
    }
    std::sort(blocks.begin(), blocks.end());
    return blocks;
}

TEST_F(Program, SpherePlyIsClosedAndWelded)
{
    write("sphere.deck", sphere_deck);
    for (const char* format : {"ply", "ascii-ply"}) {
        SCOPED_TRACE(format);
        const run_result r = run(std::string("-s format=") + format + " sphere.deck s.ply");
        ASSERT_EQ(r.status, 0) << r.out << stderr_;
        indexed_mesh m;
        ASSERT_TRUE(read_ply(dir_ + "/s.ply", m));
        const edge_report e = check_edges(m);
        // Vertices minus edges plus faces is 2 for a single closed sphere. Without welding, each
        // triangle would have three vertices and three edges of its own and add 3 - 3 + 1 = 1, so
        // the sum would be the number of triangles.
        EXPECT_EQ(e.euler, 2);
        EXPECT_EQ(e.open, 0);
        EXPECT_EQ(e.repeated, 0);
        // The counts printed by the program have to match those of the file as read back, so a
        // triangle lost on the way to disk would show here.
        EXPECT_NE(r.out.find(std::to_string(m.nf()) + " triangles written, " + std::to_string(m.nv()) +
                             " vertices, 0 dropped"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(lines_of(r.out).back(), "wrote s.ply: " + std::to_string(m.nf()) + " triangles");
    }
    // The skip comes after the program's own checks, so those run on machines without VTK too.
    if (!have_python_module("vtk")) GTEST_SKIP() << "VTK for /usr/bin/python3 is not installed";
    // The filter keeps only boundary and non-manifold edges, so the second number printed is 0
    // just when each edge joins exactly two triangles.
    write("check.py", "import sys, vtk\n"
                      "r = vtk.vtkPLYReader(); r.SetFileName(sys.argv[1]); r.Update(); m = r.GetOutput()\n"
                      "e = vtk.vtkFeatureEdges(); e.SetInputData(m); e.BoundaryEdgesOn(); e.NonManifoldEdgesOn()\n"
                      "e.FeatureEdgesOff(); e.ManifoldEdgesOff(); e.Update()\n"
                      "print(m.GetNumberOfPolys(), e.GetOutput().GetNumberOfCells())\n");
    // The loop left the ASCII form in s.ply. This run names no format and gets PLY from the file's
    // extension.
    ASSERT_EQ(run("sphere.deck s.ply").status, 0);
    indexed_mesh m;
    ASSERT_TRUE(read_ply(dir_ + "/s.ply", m));
    EXPECT_EQ(run_command("cd '" + dir_ + "' && /usr/bin/python3 check.py s.ply 2>/dev/null"),
              std::to_string(m.nf()) + " 0\n");
}

// OBJ holds the PLY's vertices and faces: meshio reads both, and the OBJ's
// numbers read back as the PLY's very floats.
TEST_F(Program, ObjReadByMeshioIsThePly)
{
    write("sphere.deck", sphere_deck);
    // 13 layers over a height of 2.4 give a step with no short decimal form, so the OBJ has to
    // print enough digits for its heights to read back as the same floats.
    ASSERT_EQ(run("-q -s cap=1 -s Nz=13 sphere.deck s.ply").status, 0) << stderr_;
    const run_result r = run("-s cap=1 -s Nz=13 sphere.deck s.obj");
    ASSERT_EQ(r.status, 0) << stderr_;
    indexed_mesh m;
    ASSERT_TRUE(read_ply(dir_ + "/s.ply", m));
    EXPECT_NE(r.out.find(std::to_string(m.nf()) + " triangles written, " + std::to_string(m.nv()) + " vertices"),
              std::string::npos)
        << r.out;
    const std::string obj = read_all(dir_ + "/s.obj");
    EXPECT_EQ(obj.rfind("# levelset: " + std::to_string(m.nv()) + " vertices, " + std::to_string(m.nf()) + " faces", 0),
              0u);
    if (!have_python_module("meshio")) GTEST_SKIP() << "meshio for /usr/bin/python3 is not installed";
    // Both point arrays are rounded to 32-bit floats and compared for exact equality, in order,
    // and so are the triangles. OBJ counts vertices from 1 and PLY from 0; meshio brings both to
    // 0.
    write("check.py", "import sys, meshio, numpy as np\n"
                      "o = meshio.read(sys.argv[1]); p = meshio.read(sys.argv[2])\n"
                      "t = [c.data for c in o.cells if c.type == 'triangle']\n"
                      "u = [c.data for c in p.cells if c.type == 'triangle']\n"
                      "print(len(o.points), sum(len(c) for c in t),\n"
                      "      np.array_equal(o.points.astype(np.float32), p.points.astype(np.float32)),\n"
                      "      np.array_equal(np.concatenate(t), np.concatenate(u)))\n");
    EXPECT_EQ(run_command("cd '" + dir_ + "' && /usr/bin/python3 check.py s.obj s.ply 2>&1"),
              std::to_string(m.nv()) + " " + std::to_string(m.nf()) + " True True\n");
}

TEST_F(Program, BinaryStlNeedsNoRepairInAdmesh)
{
    if (!have_admesh()) GTEST_SKIP() << "admesh is not installed";
    write("sphere.deck", sphere_deck + "format = binary-stl\n");
    const run_result r = run("sphere.deck s.stl");
    ASSERT_EQ(r.status, 0) << r.out << stderr_;
    const std::string report = run_command("cd '" + dir_ + "' && admesh s.stl 2>&1");
    // admesh joins facets whose edges match exactly, so a shared corner written with even slightly
    // different coordinates would leave facets disconnected or need a repair.
    EXPECT_EQ(admesh_figure(report, "Number of parts"), 1) << report;
    EXPECT_EQ(admesh_figure(report, "Total disconnected facets"), 0) << report;
    EXPECT_EQ(admesh_repairs(report), std::vector<std::string>{}) << report;
}

// The lattice pipeline's ASCII STL holds the direct walk's facet blocks, and
// its bytes do not depend on the slab height or the worker count.
TEST_F(Program, BothPipelinesWriteTheSameFacets)
{
    // Three different sizes make a mix-up of axes show, where a cubic grid could hide it.
    const std::string bulb = "Nx = 13\nNy = 11\nNz = 17\nmaxiter = 6\n";
    write("direct.deck", bulb + "pipeline = direct\n");
    // No pipeline is named here because lattice is the default. 17 layers in slabs of 4 leave a
    // last slab of a single layer.
    write("lattice.deck", bulb + "slab_layers = 4\nworkers = 3\n");
    write("other.deck", bulb + "slab_layers = 1\nworkers = 1\n");
    ASSERT_EQ(run("direct.deck d.stl").status, 0) << stderr_;
    ASSERT_EQ(run("lattice.deck l.stl").status, 0) << stderr_;
    ASSERT_EQ(run("other.deck o.stl").status, 0) << stderr_;
    const std::vector<std::string> direct = facet_blocks(contents("d.stl"));
    // Two empty lists would be equal as well, so a mesh of some size is required first.
    EXPECT_GT(direct.size(), 100u);
    EXPECT_EQ(facet_blocks(contents("l.stl")), direct);
    // Between the two lattice runs the order counts too: the files are compared as they are, not
    // as sorted blocks.
    EXPECT_EQ(contents("l.stl"), contents("o.stl"));
}

// Every format's file, the picture and the printed area are the same bytes
// whether layers are cut into tiles of rows or not, whatever the rows (one row,
// rows that do not divide the layer), the slab height and the worker count,
// with caps, and with components dropped.
TEST_F(Program, EveryFileIsTheSameBytesForAnyTileRows)
{
    // 13, 11 and 9 differ and are odd, so the tile and slab heights above 1 used below leave a
    // remainder.
    const std::string bulb = "Nx = 13\nNy = 11\nNz = 9\nmaxiter = 6\npreview_size = 48\n";
    // Three variants, six formats and four runs for each pair make 72 runs of the program, so the
    // grid and the picture are kept small.
    for (const char* extra : {"", "cap = 1\n", "components = outer\nmin_component = 30\n"}) {
        for (const char* format : {"stl", "binary-stl", "ply", "ascii-ply", "obj", "3mf"}) {
            SCOPED_TRACE(std::string(format) + " " + extra);
            write("whole.deck", bulb + extra + "format = " + format + "\npreview = w.png\n");
            // The extension .out names no format, so the deck's format key alone decides what is
            // written.
            const run_result whole = run("whole.deck w.out");
            ASSERT_EQ(whole.status, 0) << stderr_;
            const std::string expected = contents("w.out");
            // This rules out a comparison of two empty or nearly empty files.
            ASSERT_GT(expected.size(), 1000u);
            // Each entry changes the tile rows together with the worker count, and the last one
            // the slab height too, so a result that depends on how the work is divided has several
            // chances to show.
            for (const char* tiles : {"tile_rows = 1\nworkers = 3\n", "tile_rows = 4\nworkers = 1\n",
                                      "tile_rows = 7\nslab_layers = 2\nworkers = 2\n"}) {
                SCOPED_TRACE(tiles);
                write("tiled.deck", bulb + extra + "format = " + format + "\npreview = t.png\n" + tiles);
                const run_result tiled = run("tiled.deck t.out");
                ASSERT_EQ(tiled.status, 0) << stderr_;
                // The contents are compared inside EXPECT_TRUE because some of the formats are
                // binary, and EXPECT_EQ would print both files on a failure.
                EXPECT_TRUE(contents("t.out") == expected) << "the file differs";
                EXPECT_TRUE(contents("t.png") == contents("w.png")) << "the picture differs";
                const auto area_line = [](std::string const& out) {
                    const std::size_t at = out.find("area=");
                    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
                };
                EXPECT_EQ(area_line(tiled.out), area_line(whole.out));
            }
        }
    }
}

TEST_F(Program, WeldedFormatsNeedTheLatticePipeline)
{
    write("d.deck", "pipeline = direct\nNx = 4\nNy = 4\nNz = 4\n");
    // The first row asks for a welded format through the output's extension, the second through
    // the format key; both have to be refused.
    for (const char* args : {"d.deck out.ply", "-s format=binary-stl d.deck out.stl"}) {
        SCOPED_TRACE(args);
        const run_result r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(stderr_.find("needs pipeline = lattice; pipeline = direct writes stl"), std::string::npos) << stderr_;
        // The refusal comes before the output is created, so only the deck is left.
        EXPECT_EQ(files(), std::vector<std::string>{"d.deck"});
    }
}

TEST_F(Program, AreaRunDrawsAPreviewAndWritesNoMesh)
{
    write("a.deck", sphere_deck + "operatingmode = 2\npreview = p.png\npreview_size = 64\n");
    const run_result r = run("a.deck out.stl");
    ASSERT_EQ(r.status, 0) << r.out << stderr_;
    EXPECT_NE(r.out.find("wrote p.png: 64 x 64 preview\n"), std::string::npos) << r.out;
    // A PNG file starts with the byte 0x89 followed by the letters PNG, so the letters are at
    // positions 1 to 3.
    EXPECT_EQ(contents("p.png").substr(1, 3), "PNG");
    // An output name was given on the command line, but mode 2 only measures the area and must
    // leave that name unused.
    EXPECT_FALSE(exists("out.stl"));
}

} // namespace
