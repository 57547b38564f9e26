// 3MF read back with lib3mf, the format's own library: one object in
// millimetres holding the PLY's very vertices and triangles, every edge in
// two triangles once each way when the surface is closed, and the printing
// recipe's package standing on z, 80 mm across.

#include "testsupport/output.hpp"
#include "testsupport/program.hpp"

#include <cstring>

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
    std::string report; // what read_3mf printed
    indexed_mesh mesh;  // its first object
};

// Reads a package with lib3mf; false when it cannot.
bool read_package(std::string const& dir, std::string const& name, package* p)
{
    int status = 0;
    p->report =
        run_command("'" + std::string(QORCU_READ_3MF) + "' '" + dir + "/" + name + "' '" + dir + "/dump.bin'", &status);
    if (status != 0) return false;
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

} // namespace
