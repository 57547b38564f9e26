// Samples where the field is NaN (the trigonometric form at the origin): the
// welded formats classify them as the triangles as meshed do, so the welded
// faces are the ASCII STL's triangles, vertex for vertex up to the welded
// vertices' moves along their edges, and every format prints the same counts.

#include "testsupport/joined_mesh.hpp"
#include "testsupport/program.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace program_test;
using qorcu_test::read_mesh_file;
using qorcu_test::soup;

// A deck whose field is NaN at the origin: a lattice corner (even grids), a
// cube centre (odd grids), inside the bulb or with neighbours on both sides.
struct nan_case {
    const char* name;
    int n;
    const char* keys;
    long dropped_nonfinite; // triangles as meshed with a NaN crossing
};

const nan_case nan_cases[] = {
    {"bulb 16", 16, "", 0},
    {"bulb 17", 17, "", 0},
    {"bulb 64", 64, "", 0},
    {"julia 24", 24, "juliac = 1\njuliacvec = (0.1, -0.2, 0.15)\n", 0},
    {"both sides 16", 16, "maxiter = 1\nthreshold = 0.12\n", 48},
};

// The number after key in the output, or -1.
long number_after(const std::string& out, const std::string& key)
{
    const std::size_t at = out.find(key);
    return at == std::string::npos ? -1 : std::strtol(out.c_str() + at + key.size(), nullptr, 10);
}

// The counts line of a run, without the vertices of an indexed format.
std::string counts_line(const std::string& out)
{
    const std::size_t at = out.find(" triangles written");
    if (at == std::string::npos) return std::string();
    const std::size_t begin = out.rfind('\n', at) + 1, end = out.find('\n', at);
    std::string line = out.substr(begin, end - begin);
    const std::size_t v = line.find(" vertices, ");
    if (v != std::string::npos) line.erase(line.rfind(", ", v), v + 9 - line.rfind(", ", v));
    return line;
}

// Pairs every triangle of a with the one of b not yet paired whose corners,
// in the same turn, lie nearest a's, within tol: the number of a's triangles
// left without a partner.
long unmatched(soup const& a, soup const& b, float cell, float tol)
{
    using key = std::tuple<long, long, long>;
    auto cell_of = [cell](const float* t, int c) {
        return static_cast<long>(std::floor((t[c] + t[3 + c] + t[6 + c]) / (3.0f * cell)));
    };
    std::map<key, std::vector<long>> cells;
    for (long t = 0; t < b.n(); ++t) {
        const float* q = b.xyz.data() + 9 * t;
        cells[key{cell_of(q, 0), cell_of(q, 1), cell_of(q, 2)}].push_back(t);
    }
    std::vector<bool> used(static_cast<std::size_t>(b.n()), false);
    auto far = [](const float* p, const float* q) {
        return std::max(std::fabs(p[0] - q[0]), std::max(std::fabs(p[1] - q[1]), std::fabs(p[2] - q[2])));
    };
    long left = 0;
    for (long t = 0; t < a.n(); ++t) {
        const float* p = a.xyz.data() + 9 * t;
        float best = tol;
        long partner = -1;
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    const auto it = cells.find(key{cell_of(p, 0) + dx, cell_of(p, 1) + dy, cell_of(p, 2) + dz});
                    if (it == cells.end()) continue;
                    for (long u : it->second) {
                        const float* q = b.xyz.data() + 9 * u;
                        if (used[u]) continue;
                        for (int r = 0; r < 3; ++r) {
                            const float d = std::max(far(p, q + 3 * r), std::max(far(p + 3, q + 3 * ((r + 1) % 3)),
                                                                                 far(p + 6, q + 3 * ((r + 2) % 3))));
                            if (d <= best) {
                                best = d;
                                partner = u;
                            }
                        }
                    }
                }
        if (partner >= 0) used[partner] = true;
        left += partner >= 0 ? 0 : 1;
    }
    return left;
}

// The welded faces are the triangles as meshed: as many, the same counts
// printed, each face on a triangle of the ASCII STL; the run says how many
// samples are NaN.
TEST_F(Program, NanSamplesAreClassifiedInTheWeldedFormatsAsMeshed)
{
    for (const nan_case& c : nan_cases) {
        SCOPED_TRACE(c.name);
        const std::string n = std::to_string(c.n);
        write("nan.deck", "Nx = " + n + "\nNy = " + n + "\nNz = " + n + "\n" + c.keys);
        const run_result meshed = run("-s format=stl nan.deck m.stl");
        ASSERT_EQ(meshed.status, 0) << stderr_;
        EXPECT_NE(meshed.out.find("NaN samples: 1 (the field is not a number there; classified as 0)\n"),
                  std::string::npos)
            << meshed.out;
        EXPECT_EQ(number_after(counts_line(meshed.out), "dropped (0 degenerate, 0 duplicate, "), c.dropped_nonfinite)
            << meshed.out;
        soup m;
        ASSERT_TRUE(read_mesh_file(dir_ + "/m.stl", m));
        ASSERT_GT(m.n(), 100);
        for (const char* format : {"ply", "binary-stl"}) {
            SCOPED_TRACE(format);
            const run_result welded = run(std::string("-s format=") + format + " nan.deck w.out");
            ASSERT_EQ(welded.status, 0) << stderr_;
            EXPECT_EQ(number_after(welded.out, "triangle count = "), number_after(meshed.out, "triangle count = "));
            EXPECT_EQ(counts_line(welded.out), counts_line(meshed.out)) << welded.out;
            EXPECT_NE(welded.out.find("NaN samples: 1 "), std::string::npos) << welded.out;
            soup w;
            ASSERT_TRUE(read_mesh_file(dir_ + "/w.out", w));
            ASSERT_EQ(w.n(), m.n());
            // Within a thousandth of a cube: the welded vertices' moves (at
            // most 2e-4 of an edge here) and the six printed digits of the
            // ASCII STL.
            const float h = 2.4f / static_cast<float>(c.n);
            EXPECT_EQ(unmatched(w, m, h, 1e-3f * h), 0);
        }
    }
}

// Where the field overflows (a bailout of 1e30) it is NaN at whole regions of
// samples: the triangles as meshed that lie on three NaN samples have no
// welded vertices, which lie inside edges, and the welded formats count them
// as degenerate; every other triangle as meshed is a welded face, and the
// printed triangle count and the not-finite drops are the same.
TEST_F(Program, NanRegionsLeaveOutOnlyTheTrianglesOnTheirSamples)
{
    write("nan.deck", "Nx = 16\nNy = 16\nNz = 16\nbailout = 1e30\n");
    const run_result meshed = run("-s format=stl nan.deck m.stl");
    ASSERT_EQ(meshed.status, 0) << stderr_;
    const run_result welded = run("-s format=ply nan.deck w.ply");
    ASSERT_EQ(welded.status, 0) << stderr_;
    const long nan = number_after(meshed.out, "NaN samples: ");
    EXPECT_GT(nan, 1) << meshed.out;
    EXPECT_EQ(number_after(welded.out, "NaN samples: "), nan);
    EXPECT_EQ(number_after(welded.out, "triangle count = "), number_after(meshed.out, "triangle count = "));
    const std::string m = counts_line(meshed.out), w = counts_line(welded.out);
    const long on_samples = number_after(w, "dropped (");
    EXPECT_GT(on_samples, 0) << w;
    EXPECT_EQ(number_after(m, "dropped ("), 0) << m;
    EXPECT_EQ(number_after(w, "degenerate, 0 duplicate, "), number_after(m, "degenerate, 0 duplicate, "));
    EXPECT_GT(number_after(m, "degenerate, 0 duplicate, "), 0) << m;
    soup ms, ws;
    ASSERT_TRUE(read_mesh_file(dir_ + "/m.stl", ms));
    ASSERT_TRUE(read_mesh_file(dir_ + "/w.ply", ws));
    EXPECT_EQ(ms.n() - ws.n(), on_samples);
    const float h = 2.4f / 16.0f;
    EXPECT_EQ(unmatched(ws, ms, h, 1e-3f * h), 0);
}

// A NaN sample on a box face gives no cap: the capped mesh has no face with a
// corner on an edge from the NaN sample, and the run says it met one.
TEST_F(Program, NanSampleOnTheBoxHasNoCap)
{
    write("cap.deck", "xyz_min = (-0.6, -0.6, -0.6)\nxyz_max = (0.6, 0.6, 0)\nNx = 12\nNy = 12\nNz = 6\ncap = 1\n");
    const run_result r = run("cap.deck c.ply");
    ASSERT_EQ(r.status, 0) << stderr_;
    EXPECT_NE(r.out.find("NaN samples: 1 "), std::string::npos) << r.out;
    soup s;
    ASSERT_TRUE(read_mesh_file(dir_ + "/c.ply", s));
    ASSERT_GT(s.n(), 100);
    // The NaN sample is the corner at the origin; its nearest neighbours, the
    // face centres, lie 0.07 away.
    long near_origin = 0;
    for (long t = 0; t < s.n(); ++t)
        for (int c = 0; c < 3; ++c) {
            const float* p = s.xyz.data() + 9 * t + 3 * c;
            near_origin += std::fabs(p[0]) < 0.01f && std::fabs(p[1]) < 0.01f && std::fabs(p[2]) < 0.01f ? 1 : 0;
        }
    EXPECT_EQ(near_origin, 0);
}

} // namespace
