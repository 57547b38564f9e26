// The ASCII STL sink writes the bytes of save_stl for any cut of the
// triangles into slabs and any worker count, and real readers load it.
#include "fractallevelset/formats/mesh_writer.hpp"
#include "fractallevelset/formats/stl_ascii.hpp"
#include "testsupport/mesher.hpp"
#include "testsupport/output.hpp"
#include "testsupport/stdout_capture.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace output_test;
using mesher_test::fractal_grid;

// The tests write triangles through the ASCII STL sink and compare the file with what save_stl
// writes for the same triangles, with literal text, or with what outside readers report. write_cut
// does most of the writing: begin once, slab for each piece in order, then end, whose result it
// returns. Each test has a directory of its own, made in SetUp and removed in TearDown, so the
// entries left in it show whether a temporary file stayed behind.
class StlAsciiSink : public qorcu_test::device_fixture {
protected:
    void SetUp() override
    {
        qorcu_test::device_fixture::SetUp();
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/qorcu_stlascii_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        std::system(("rm -rf '" + dir_ + "'").c_str());
        qorcu_test::device_fixture::TearDown();
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }

    // Writes triangles through the sink, cut into slabs at the given
    // triangle numbers.
    int write_cut(const std::string& out, const float* tris, long n, std::vector<long> const& cuts,
                  fls::sink_counts* counts = nullptr)
    {
        fls::mesh_writer w;
        fls::mesh_writer_init(&w, fls::mesh_format::stl, out.c_str(), {nullptr, nullptr});
        fls::mesh_sink sink = fls::mesh_writer_sink(&w);
        // k cuts make k + 1 slabs, and begin is told that number before the first one arrives.
        if (sink.begin(sink.ctx, {static_cast<long>(cuts.size() + 1), 0, true, false}) < 0) return -1;
        long first = 0;
        std::vector<long> ends = cuts;
        // With n as the last end, the final slab takes the remaining triangles; without cuts a
        // single slab holds them all.
        ends.push_back(n);
        for (std::size_t i = 0; i < ends.size(); ++i) {
            fls::slab_mesh s{};
            s.slab = static_cast<long>(i);
            // Cuts must be ascending and at most n, or this goes negative. Equal neighbours are
            // allowed and give an empty slab: n = 10 with the cut {0} makes slabs of 0 and 10
            // triangles.
            s.ntriangles = ends[i] - first;
            s.triangles = tris + 9 * first;
            if (sink.slab(sink.ctx, s) < 0) {
                // end is called after a failed slab too, with false to say that the output is not
                // complete.
                sink.end(sink.ctx, false);
                return -1;
            }
            first = ends[i];
        }
        const int rc = sink.end(sink.ctx, true);
        // Copied after end, so that bytes also covers the closing line.
        if (counts != nullptr) *counts = w.counts;
        return rc;
    }
    std::string dir_;
};

TEST_F(StlAsciiSink, BytesOfSaveStlForAnyCutAndWorkerCount)
{
    fls::bagoftriangles bag;
    fls::marchingtets_gpu(fractal_grid(20), &bag);
    const long n = bag.buffer.length / 9;
    ASSERT_GT(n, 5 * fls::text_chunk_items) << "the mesh spans several chunks";
    ASSERT_EQ(bag.save_stl(path("ref.stl").c_str()), 1);
    const std::string ref = read_all(path("ref.stl"));

    std::mt19937 gen(5u);
    std::vector<long> random_cuts;
    // The remainder runs from 0 to n inclusive and may repeat, so empty slabs can turn up here as
    // well; the sort gives write_cut its ascending order.
    for (int i = 0; i < 40; ++i) random_cuts.push_back(static_cast<long>(gen() % (n + 1)));
    std::sort(random_cuts.begin(), random_cuts.end());
    // In turn: one slab, an empty first slab, slabs of one triangle, cuts on and just after a
    // chunk edge, an empty slab in the middle, and 40 random cuts.
    const std::vector<std::vector<long>> cuts = {
        {}, {0}, {1, 2, 3}, {fls::text_chunk_items, fls::text_chunk_items + 1}, {n / 3, n / 3, 2 * n / 3}, random_cuts};
    // 0 comes last, so the loop does not leave the setting at one worker.
    for (int workers : {1, 0}) {
        qorcuda::device::set_host_workers(workers);
        for (auto const& c : cuts) {
            fls::sink_counts counts;
            ASSERT_EQ(write_cut(path("out.stl"), bag.buffer.data, n, c, &counts), 1);
            // Compared inside EXPECT_TRUE so that a mismatch does not print two whole files.
            EXPECT_TRUE(read_all(path("out.stl")) == ref) << "workers " << workers << ", " << c.size() << " cuts";
            EXPECT_EQ(counts.written, n);
            EXPECT_EQ(counts.bytes, static_cast<long long>(ref.size()));
        }
    }
    // The two entries are ref.stl and out.stl, which each pass writes anew.
    EXPECT_EQ(entries(dir_).size(), 2u) << "no temporary left behind";
}

TEST_F(StlAsciiSink, EmptyMeshIsTheTwoLines)
{
    // No triangles still means one slab, with a count of 0 and a null pointer.
    ASSERT_EQ(write_cut(path("e.stl"), nullptr, 0, {}), 1);
    EXPECT_EQ(read_all(path("e.stl")), "solid levelset\nendsolid levelset\n");
}

TEST_F(StlAsciiSink, OneTriangleAsSaveStlWritesIt)
{
    // The edges (1,0,0) and (0,1,0) have the cross product (0,0,1), the normal expected in the
    // text.
    const float t[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    ASSERT_EQ(write_cut(path("one.stl"), t, 1, {}), 1);
    EXPECT_EQ(read_all(path("one.stl")),
              "solid levelset\nfacet normal 0 0 1\n\touter loop\n\t\tvertex 0 0 0\n\t\tvertex 1 0 0\n\t\tvertex 0 1 0\n"
              "\tendloop\nendfacet\nendsolid levelset\n");
}

TEST_F(StlAsciiSink, DropsAndCountsTrianglesThatAreNotFinite)
{
    // The second triangle holds a NaN and the fourth an infinity. The cut after the first puts
    // both into the second slab, around a good one that must survive.
    std::vector<float> tris = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, NAN, 0, 1, 0, 0,         0, 1, 0,
                               2, 0, 0, 3, 0, 0, 2, 1, 0, 0, 0,   0, 1, 0, -INFINITY, 0, 1, 0};
    fls::sink_counts counts;
    ASSERT_EQ(write_cut(path("nf.stl"), tris.data(), 4, {1}, &counts), 1);
    EXPECT_EQ(counts.nonfinite, 2);
    EXPECT_EQ(counts.written, 2);
    fls::bagoftriangles bag;
    // The reference holds only the two finite triangles, the first and the third, taken from
    // floats 0 to 8 and 18 to 26.
    bag.buffer.resize(18);
    std::copy(tris.begin(), tris.begin() + 9, bag.buffer.data);
    std::copy(tris.begin() + 18, tris.begin() + 27, bag.buffer.data + 9);
    ASSERT_EQ(bag.save_stl(path("ref.stl").c_str()), 1);
    EXPECT_EQ(read_all(path("nf.stl")), read_all(path("ref.stl")));
}

TEST_F(StlAsciiSink, TheDirectPipelinesBagThroughTheFactory)
{
    fls::bagoftriangles bag;
    fls::marchingtets_gpu(fractal_grid(10), &bag);
    ASSERT_EQ(bag.save_stl(path("ref.stl").c_str()), 1);
    fls::mesh_writer w;
    fls::mesh_writer_init(&w, fls::mesh_format::stl, path("f.stl").c_str(), {nullptr, nullptr});
    ASSERT_EQ(fls::write_triangles_through(fls::mesh_writer_sink(&w), bag.buffer.data, bag.buffer.length / 9, 0.0), 1);
    EXPECT_EQ(read_all(path("f.stl")), read_all(path("ref.stl")));
    qorcu_test::stdout_capture cap;
    fls::print_mesh_writer_counts(w);
    EXPECT_EQ(cap.text(), std::to_string(bag.buffer.length / 9) +
                              " triangles written, 0 dropped (0 degenerate, 0 duplicate, 0 not finite)\n");
}

TEST_F(StlAsciiSink, ReadersLoadIt)
{
    fls::bagoftriangles bag;
    fls::marchingtets_gpu(fractal_grid(12), &bag);
    const long n = bag.buffer.length / 9;
    ASSERT_EQ(write_cut(path("r.stl"), bag.buffer.data, n, {n / 2}), 1);
    bool ran = false;
    if (have_python_module("stl")) {
        ran = true;
        const std::string out =
            run_command("/usr/bin/python3 -W ignore -c 'import stl,sys; m=stl.mesh.Mesh.from_file(sys.argv[1]); "
                        "print(len(m.vectors))' " +
                        path("r.stl") + " 2>&1");
        // Error output is part of the captured text, so a reader's warning or failure shows up as
        // a mismatch.
        EXPECT_EQ(out, std::to_string(n) + "\n");
    }
    if (have_admesh()) {
        ran = true;
        const std::string out = run_command("admesh " + path("r.stl") + " 2>&1");
        EXPECT_EQ(admesh_figure(out, "Number of facets"), n) << out;
    }
    // One installed reader is enough for the test to count; it is skipped only when both are
    // absent.
    if (!ran) GTEST_SKIP() << "neither numpy-stl nor admesh is installed";
}

} // namespace
