// The program's meshes as clients open them: the corners of the triangles of
// each format joined by position, then the checks of a closed, consistently
// oriented 2-manifold, with boundary edges only where the surface meets the box.

#include "testsupport/joined_mesh.hpp"
#include "testsupport/program.hpp"

#include <algorithm>
#include <array>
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

class JoinedMesh : public Program {
protected:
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

} // namespace
