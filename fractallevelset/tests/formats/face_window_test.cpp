// The writers of triangles from indexed slabs look a face's ids up among the
// vertices of every slab from the slab's oldest_vertex on: faces naming
// vertices two and three slabs back are written with the right corners, and a
// face naming a vertex outside them fails the run with one line and no file.
#include "fractallevelset/distribution/ranked_writer.hpp"
#include "fractallevelset/distribution/run_distribution.hpp"
#include "fractallevelset/formats/mesh_writer.hpp"
#include "testsupport/output.hpp"
#include "testsupport/stderr_capture.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace output_test;

// Slab i of the ring sphere hands ring i's vertices as new and the faces of
// band i - delay, which name rings i - delay and i - delay + 1; the last
// slabs hand faces only.
struct delayed_slab {
    std::vector<float> xyz;
    std::vector<fls::weld_key> keys;
    std::vector<std::int64_t> faces;
    std::int64_t first = 0, oldest = 0;
};

std::vector<delayed_slab> delayed_slabs(ring_sphere const& sp, int delay)
{
    auto ring_first = [&](int r) { return static_cast<std::int64_t>(sp.id(r, 0)); };
    std::vector<delayed_slab> out;
    for (int i = 0; i <= sp.bands + delay; ++i) {
        delayed_slab s;
        s.first = i <= sp.bands ? ring_first(i) : sp.vertices();
        s.oldest = ring_first(std::max(0, std::min(sp.bands, i - delay)));
        const int nring = i == 0 || i == sp.bands ? 1 : i < sp.bands ? sp.m : 0;
        for (int j = 0; j < nring; ++j) {
            float p[3];
            sp.point(i, j, p);
            s.xyz.insert(s.xyz.end(), p, p + 3);
            s.keys.push_back(ring_sphere::key(sp.id(i, j)));
        }
        const int b = i - delay;
        for (int j = 0; b >= 0 && b < sp.bands && j < sp.m; ++j) {
            const std::int64_t l0 = sp.id(b, j), l1 = sp.id(b, j + 1), u0 = sp.id(b + 1, j), u1 = sp.id(b + 1, j + 1);
            if (b > 0) s.faces.insert(s.faces.end(), {l0, l1, u1});
            if (b + 1 < sp.bands) s.faces.insert(s.faces.end(), {l0, u1, u0});
        }
        out.push_back(std::move(s));
    }
    return out;
}

// Runs sink over the slabs; returns what end returned, or -1.
int run_indexed(fls::mesh_sink sink, std::vector<delayed_slab> const& slabs)
{
    if (sink.begin(sink.ctx, welded_info(static_cast<long>(slabs.size()))) < 0) {
        sink.end(sink.ctx, false);
        return -1;
    }
    for (std::size_t i = 0; i < slabs.size(); ++i) {
        delayed_slab const& d = slabs[i];
        fls::slab_mesh s{};
        s.slab = static_cast<long>(i);
        s.k0 = static_cast<int>(i);
        s.k1 = static_cast<int>(i + 1);
        s.first_vertex = d.first;
        s.oldest_vertex = d.oldest;
        s.nvertices = static_cast<long>(d.keys.size());
        s.vertices = d.xyz.data();
        s.vertex_keys = d.keys.data();
        s.nfaces = static_cast<long>(d.faces.size() / 3);
        s.faces = d.faces.data();
        s.nwelded = s.nfaces;
        if (sink.slab(sink.ctx, s) < 0) {
            sink.end(sink.ctx, false);
            return -1;
        }
    }
    return sink.end(sink.ctx, true);
}

// The triangles of a binary STL file, 9 floats each.
std::vector<float> stl_triangles(const std::string& path)
{
    const std::string b = read_all(path);
    std::vector<float> t;
    if (b.size() < 84) return t;
    std::uint32_t n;
    std::memcpy(&n, b.data() + 80, 4);
    if (b.size() != 84 + 50ull * n) return t;
    t.resize(9ull * n);
    for (std::uint32_t i = 0; i < n; ++i) std::memcpy(&t[9ull * i], b.data() + 84 + 50ull * i + 12, 36);
    return t;
}

// The one-process writer and the ranked writer of a one-process distribution.
struct writer_case {
    const char* name;
    std::function<int(std::string const&, std::vector<delayed_slab> const&)> write;
};

const writer_case writers[] = {
    {"mesh_writer",
     [](std::string const& out, std::vector<delayed_slab> const& slabs) {
         fls::mesh_writer w;
         fls::mesh_writer_init(&w, fls::mesh_format::binary_stl, out.c_str(), {nullptr, nullptr});
         return run_indexed(fls::mesh_writer_sink(&w), slabs);
     }},
    {"ranked_writer",
     [](std::string const& out, std::vector<delayed_slab> const& slabs) {
         fls::ranked_writer w;
         if (fls::ranked_writer_open(fls::single_process_distribution(), fls::mesh_format::binary_stl, out.c_str(), 8,
                                     8, &w) < 0)
             return -1;
         return run_indexed(fls::ranked_writer_sink(&w), slabs);
     }},
};

using FaceWindow = ScratchDir;

TEST_F(FaceWindow, FacesNamingVerticesSlabsBackGetTheirCorners)
{
    const ring_sphere sphere{9, 7};
    std::vector<float> expect;
    for (auto const& s : sphere.slabs(1)) expect.insert(expect.end(), s.welded.begin(), s.welded.end());
    for (writer_case const& w : writers)
        for (int delay : {1, 2, 3}) {
            SCOPED_TRACE(std::string(w.name) + ", faces " + std::to_string(delay) + " slabs late");
            const std::string out = path("w.stl");
            ASSERT_EQ(w.write(out, delayed_slabs(sphere, delay)), 1);
            EXPECT_EQ(stl_triangles(out), expect);
        }
}

TEST_F(FaceWindow, AdmeshFindsTheDelayedFacesClosed)
{
    if (!have_admesh()) GTEST_SKIP() << "admesh is not installed";
    const ring_sphere sphere{10, 12};
    ASSERT_EQ(writers[0].write(path("a.stl"), delayed_slabs(sphere, 3)), 1);
    const std::string r = run_command("admesh " + path("a.stl") + " 2>&1");
    EXPECT_EQ(admesh_figure(r, "Number of facets"), sphere.faces()) << r;
    EXPECT_EQ(admesh_figure(r, "Number of parts"), 1) << r;
    EXPECT_EQ(admesh_repairs(r), std::vector<std::string>{}) << r;
}

// A face of a late slab naming: the vertex just before the slab's oldest, the
// id after its last new vertex, no vertex at all; a slab claiming vertices
// older than an earlier slab let go of.
struct outside_case {
    const char* name;
    void (*spoil)(delayed_slab& s);
    const char* message; // the line's text after the file name
};

const outside_case outside[] = {
    {"before the oldest", [](delayed_slab& s) { s.faces[4] = s.oldest - 1; },
     "a face of slab 6 names vertex 14, outside the vertices it may name (15 to 42)"},
    {"after the newest", [](delayed_slab& s) { s.faces[0] = s.first + static_cast<std::int64_t>(s.keys.size()); },
     "a face of slab 6 names vertex 43, outside the vertices it may name (15 to 42)"},
    {"negative", [](delayed_slab& s) { s.faces[8] = -1; },
     "a face of slab 6 names vertex -1, outside the vertices it may name (15 to 42)"},
    {"released", [](delayed_slab& s) { s.oldest = 0; },
     "slab 6's faces may name vertices from 0 on, which were not handed before it"},
};

TEST_F(FaceWindow, FaceOutsideTheWindowFailsWithOneLineAndNoFile)
{
    const ring_sphere sphere{9, 7};
    for (writer_case const& w : writers)
        for (outside_case const& c : outside) {
            SCOPED_TRACE(std::string(w.name) + ", " + c.name);
            std::vector<delayed_slab> slabs = delayed_slabs(sphere, 3);
            c.spoil(slabs[6]);
            const std::string out = path("bad.stl");
            int rc = 0;
            const std::string err = qorcu_test::captured_stderr([&] { rc = w.write(out, slabs); });
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(err, "error: " + out + ": " + c.message + "\n");
            EXPECT_TRUE(entries(dir_).empty()) << "no output and no temporary file";
        }
}

} // namespace
