// 3MF read back with lib3mf, the format's own library: one object in
// millimetres holding the PLY's very vertices and triangles, every edge in
// two triangles once each way when the surface is closed, and the printing
// recipe's package standing on z, 80 mm across; vertex colours as a colour
// group whose colours lib3mf gives each triangle's corners as the PLY's.

#include "testsupport/output.hpp"
#include "testsupport/program.hpp"

#include <cstring>
#include <vector>

namespace {

using namespace program_test;
using output_test::check_edges;
using output_test::edge_report;
using output_test::indexed_mesh;
using output_test::read_ply;
using output_test::run_command;

const std::string sphere_deck = "xyz_min = (-1.2, -1.2, -1.2)\nxyz_max = (1.2, 1.2, 1.2)\n"
                                "Nx = 20\nNy = 18\nNz = 17\nmaxiter = 0\nthreshold = 1\nbailout = 10\n"
                                "workers = 2\nslab_layers = 4\n";

struct package {
    std::string report;                 // what read_3mf printed
    indexed_mesh mesh;                  // its first object
    std::vector<unsigned char> corners; // with colours: each triangle's corners' (9 bytes a triangle)
};

// Reads a package with lib3mf, and with colours its triangles' colours; false when it cannot.
bool read_package(std::string const& dir, std::string const& name, package* p, bool colours = false)
{
    int status = 0;
    p->report = run_command("'" + std::string(QORCU_READ_3MF) + "' '" + dir + "/" + name + "' '" + dir + "/dump.bin'" +
                                (colours ? " '" + dir + "/colours.bin'" : std::string()),
                            &status);
    if (status != 0) return false;
    if (colours) {
        const std::string c = read_all(dir + "/colours.bin");
        p->corners.assign(c.begin(), c.end());
    }
    long nv = 0, nt = 0;
    const std::size_t at = p->report.find("object ");
    if (at == std::string::npos ||
        std::sscanf(p->report.c_str() + at, "object %*u vertices %ld triangles %ld", &nv, &nt) != 2)
        return false;
    const std::string b = read_all(dir + "/dump.bin");
    if (b.size() != static_cast<std::size_t>(12 * nv + 12 * nt)) return false;
    p->mesh.xyz.assign(3 * nv, 0.0f);
    if (nv > 0) std::memcpy(p->mesh.xyz.data(), b.data(), 12 * nv);
    p->mesh.faces.assign(3 * nt, 0);
    for (long i = 0; i < 3 * nt; ++i) {
        std::uint32_t v;
        std::memcpy(&v, b.data() + 12 * nv + 4 * i, 4);
        p->mesh.faces[i] = v;
    }
    return true;
}

class ThreeMf : public Program {
protected:
    void SetUp() override
    {
        if (std::strlen(QORCU_READ_3MF) == 0) GTEST_SKIP() << "lib3mf is not installed (tools/setup.sh)";
        Program::SetUp();
    }
};

TEST_F(ThreeMf, LibThreeMfReadsThePlysMeshAsOneClosedObjectInMillimetres)
{
    write("sphere.deck", sphere_deck);
    for (const char* extra : {"", "-s size=50 -s up=z", "-s cap=1 -s xyz_max=1.2,0.4,1.2 -s tile_rows=3"}) {
        SCOPED_TRACE(extra);
        ASSERT_EQ(run(std::string("-q ") + extra + " sphere.deck s.ply").status, 0) << stderr_;
        const run_result r = run(std::string(extra) + " sphere.deck s.3mf");
        ASSERT_EQ(r.status, 0) << stderr_;
        indexed_mesh ply;
        ASSERT_TRUE(read_ply(dir_ + "/s.ply", ply));
        EXPECT_NE(
            r.out.find(std::to_string(ply.nf()) + " triangles written, " + std::to_string(ply.nv()) + " vertices"),
            std::string::npos)
            << r.out;
        package p;
        ASSERT_TRUE(read_package(dir_, "s.3mf", &p)) << p.report;
        EXPECT_NE(p.report.find("unit 1\nwarnings 0\nitems 1\n"), std::string::npos) << p.report; // millimetre
        EXPECT_NE(p.report.find("manifold 1"), std::string::npos) << p.report;
        EXPECT_TRUE(p.mesh.xyz == ply.xyz) << "the vertices differ";
        EXPECT_TRUE(p.mesh.faces == ply.faces) << "the triangles differ";
        const edge_report e = check_edges(p.mesh);
        EXPECT_EQ(e.open, 0);
        EXPECT_EQ(e.repeated, 0);
        EXPECT_EQ(e.euler, 2);
    }
}

TEST_F(ThreeMf, ThePrintingRecipeGivesOneClosedObjectStandingOnZEightyMillimetresAcross)
{
    const run_result r = run("-s Nx=40 -s Ny=40 -s Nz=40 -s size=80 -s up=z -s components=largest -s cap=1 '" +
                             std::string(QORCU_EXAMPLES) + "/default.deck' bulb.3mf");
    ASSERT_EQ(r.status, 0) << stderr_;
    package p;
    ASSERT_TRUE(read_package(dir_, "bulb.3mf", &p)) << p.report;
    EXPECT_NE(p.report.find("unit 1\nwarnings 0\nitems 1\nobject 1 "), std::string::npos) << p.report;
    EXPECT_EQ(p.report.find("object", p.report.find("object") + 1), std::string::npos) << "one object";
    EXPECT_NE(p.report.find("manifold 1"), std::string::npos) << p.report;
    const edge_report e = check_edges(p.mesh);
    EXPECT_EQ(e.open, 0);
    EXPECT_EQ(e.repeated, 0);
    // Within the 80 mm box from the origin, and nearly across it.
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (long i = 0; i < p.mesh.nv(); ++i)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], p.mesh.xyz[3 * i + a]);
            hi[a] = std::max(hi[a], p.mesh.xyz[3 * i + a]);
        }
    for (int a = 0; a < 3; ++a) {
        EXPECT_GE(lo[a], 0.0f) << a;
        EXPECT_LE(hi[a], 80.0f) << a;
    }
    for (int a = 0; a < 3; ++a) EXPECT_GT(hi[a] - lo[a], 60.0f) << a;
}

// Colours from the escape iterations: lib3mf finds every triangle coloured
// from the colour group, each corner the colour of its vertex in the PLY of
// the same run, and the package is the same bytes for any tiles, slab height
// and worker count, with caps and components dropped and placed.
TEST_F(ThreeMf, VertexColoursAreAColourGroupLibThreeMfGivesEveryTrianglesCornersAsThePly)
{
    const std::string bulb = "Nx = 13\nNy = 11\nNz = 9\nmaxiter = 6\ncolour = iterations\n";
    for (const char* extra : {"", "cap = 1\ncolour_palette = rainbow\n", "components = outer\nmin_component = 30\n",
                              "up = z\nsize = 50\n"}) {
        SCOPED_TRACE(extra);
        write("whole.deck", bulb + extra);
        ASSERT_EQ(run("whole.deck w.ply").status, 0) << stderr_;
        ASSERT_EQ(run("whole.deck w.3mf").status, 0) << stderr_;
        indexed_mesh ply;
        ASSERT_TRUE(read_ply(dir_ + "/w.ply", ply));
        ASSERT_GT(ply.nv(), 100);
        ASSERT_EQ(ply.colours.size(), ply.xyz.size());
        package p;
        ASSERT_TRUE(read_package(dir_, "w.3mf", &p, true)) << p.report;
        EXPECT_NE(p.report.find("warnings 0\n"), std::string::npos) << p.report;
        EXPECT_NE(p.report.find("coloured " + std::to_string(ply.nf()) + "\n"), std::string::npos) << p.report;
        EXPECT_TRUE(p.mesh.xyz == ply.xyz) << "the vertices differ";
        EXPECT_TRUE(p.mesh.faces == ply.faces) << "the triangles differ";
        ASSERT_EQ(p.corners.size(), 9 * static_cast<std::size_t>(ply.nf()));
        long wrong = 0;
        for (long f = 0; f < ply.nf(); ++f)
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 3; ++k)
                    wrong += p.corners[9 * f + 3 * c + k] == ply.colours[3 * ply.faces[3 * f + c] + k] ? 0 : 1;
        EXPECT_EQ(wrong, 0) << "of " << 9 * ply.nf() << " corner colour bytes";
        const std::string expected = contents("w.3mf");
        for (const char* cut : {"tile_rows = 1\nworkers = 3\n", "tile_rows = 4\nworkers = 1\n",
                                "slab_layers = 1\nworkers = 2\n", "tile_rows = 7\nslab_layers = 2\nworkers = 2\n"}) {
            SCOPED_TRACE(cut);
            write("cut.deck", bulb + extra + cut);
            ASSERT_EQ(run("cut.deck c.3mf").status, 0) << stderr_;
            EXPECT_TRUE(contents("c.3mf") == expected) << "the package differs";
        }
    }
}

} // namespace
