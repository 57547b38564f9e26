// size and up end to end: every welded format is placed alike, the placed
// PLY is the unplaced one moved vertex for vertex with no two positions
// joined, and ASCII STL, which keeps the mesher's coordinates, refuses both.

#include "testsupport/joined_mesh.hpp"
#include "testsupport/output.hpp"
#include "testsupport/program.hpp"

#include <array>
#include <set>

namespace {

using namespace program_test;
using output_test::indexed_mesh;
using output_test::read_ply;

// With maxiter = 0 nothing is iterated, so the final |z| is |p| and threshold 1 makes the surface
// the unit sphere. The box is 2.4 wide on each axis, the number the placement checks divide by,
// and 20 layers in slabs of 3 make several slabs, so vertices also meet across slab borders.
const std::string sphere_deck = "xyz_min = (-1.2, -1.2, -1.2)\nxyz_max = (1.2, 1.2, 1.2)\n"
                                "Nx = 20\nNy = 20\nNz = 20\nmaxiter = 0\nthreshold = 1\nbailout = 10\n"
                                "workers = 2\nslab_layers = 3\n";

// Compares coordinates exactly, with no tolerance: two vertices one float step apart count as two,
// and only identical triples fall together. The result equals nv() just when no two vertices share
// a position.
long distinct_positions(indexed_mesh const& m)
{
    std::set<std::array<float, 3>> seen;
    for (long i = 0; i < m.nv(); ++i) seen.insert({m.xyz[3 * i], m.xyz[3 * i + 1], m.xyz[3 * i + 2]});
    return static_cast<long>(seen.size());
}

TEST_F(Program, SizeAndUpMoveEveryVertexAndJoinNone)
{
    write("sphere.deck", sphere_deck);
    ASSERT_EQ(run("-q sphere.deck plain.ply").status, 0) << stderr_;
    indexed_mesh plain;
    ASSERT_TRUE(read_ply(dir_ + "/plain.ply", plain));
    // 0.001 and 10^6 are the ends of size's range; at both, vertices the margin keeps apart stay apart.
    for (const char* size : {"0.001", "80", "1000000"}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(run(std::string("-q -s size=") + size + " -s up=z sphere.deck placed.ply").status, 0) << stderr_;
        indexed_mesh m;
        ASSERT_TRUE(read_ply(dir_ + "/placed.ply", m));
        ASSERT_EQ(m.nv(), plain.nv());
        // Equal face lists mean the vertices are numbered alike in both files, which is what lets
        // the loop below compare vertex i with vertex i.
        EXPECT_EQ(m.faces, plain.faces);
        EXPECT_EQ(distinct_positions(m), m.nv());
        // Size is the placed length of the box's side: size=80 gives 80 / 2.4, or 33.33 per unit.
        const double s = std::atof(size) / 2.4;
        long off = 0;
        for (long i = 0; i < m.nv(); ++i) {
            const float* p = &plain.xyz[3 * i];
            // The box's corner moves to the origin and the axes turn as (x, y, z) to (x, -z, y), a
            // rotation and not a mirror image, so faces keep their winding. At size 80 the point
            // (0, 1, 0) lands on (40, 40, 73.33).
            const double want[3] = {(p[0] + 1.2) * s, (1.2 - p[2]) * s, (p[1] + 1.2) * s};
            for (int a = 0; a < 3; ++a)
                if (std::fabs(m.xyz[3 * i + a] - want[a]) > 1e-5 * std::atof(size)) ++off;
        }
        EXPECT_EQ(off, 0);
    }
}

TEST_F(Program, EveryWeldedFormatIsPlacedAlike)
{
    write("sphere.deck", sphere_deck);
    const std::string placed = "-q -s size=50 -s up=z sphere.deck ";
    ASSERT_EQ(run(placed + "p.ply").status, 0) << stderr_;
    ASSERT_EQ(run(placed + "-s format=binary-stl b.stl").status, 0) << stderr_;
    ASSERT_EQ(run(placed + "-s format=ascii-ply a.ply").status, 0) << stderr_;
    qorcu_test::soup p, b, a;
    ASSERT_TRUE(qorcu_test::read_mesh_file(dir_ + "/p.ply", p));
    ASSERT_TRUE(qorcu_test::read_mesh_file(dir_ + "/b.stl", b));
    ASSERT_TRUE(qorcu_test::read_mesh_file(dir_ + "/a.ply", a));
    // Exact equality: ASCII PLY must print enough digits to read back to the same floats, and the
    // formats must list their triangles in the same order.
    EXPECT_EQ(p.xyz, b.xyz);
    EXPECT_EQ(p.xyz, a.xyz);
}

TEST_F(Program, AsciiStlRefusesSizeAndUp)
{
    write("sphere.deck", sphere_deck);
    write("old.stl", "kept\n");
    for (const char* args :
         {"-s size=80 sphere.deck old.stl", "-s up=z sphere.deck old.stl", "-s up=z -s format=stl sphere.deck old.ply",
          "-s pipeline=direct -s size=80 sphere.deck old.stl"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(run(args).status, 2);
        EXPECT_EQ(lines_of(stderr_).size(), 1u) << stderr_;
        EXPECT_EQ(read_all(dir_ + "/old.stl"), "kept\n");
    }
    EXPECT_EQ(run("-s size=0.0005 sphere.deck p.ply").status, 2);
    EXPECT_NE(stderr_.find("size"), std::string::npos) << stderr_;
    // up=y and size=0 ask for no placement, so ASCII STL accepts them.
    EXPECT_EQ(run("-q -s up=y -s size=0 sphere.deck s.stl").status, 0) << stderr_;
}

} // namespace
