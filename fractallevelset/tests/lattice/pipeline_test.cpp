// The lattice pipeline against the direct pipeline: the same triangles bit
// for bit (as a multiset, and in cube order against a serial loop), the same
// count, the same area, for several grids and slab heights; the same output
// for any worker count and slab height; the sink protocol; failures.
#include "testsupport/lattice.hpp"
#include "testsupport/stderr_capture.hpp"
#include "testsupport/stdout_capture.hpp"

#include "qorbase/messages.hpp"

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

using namespace lattice_test;
using qorcu_test::stderr_capture;
using qorcu_test::stdout_capture;

namespace {

using LatticePipeline = mesher_test::DeviceTest;

// Runs lattice_run on small grids and holds it against the direct pipeline, a serial loop over the
// cubes, and itself under other settings. run_direct gives the reference mesh and area;
// keeping_sink stores what the slabs deliver, and the checks are made on it once the run has
// returned. Slab height, worker count and writing behind may change how the work is split but not
// the output, so many comparisons are exact. The later tests cover the order of the sink calls,
// the plan, partial runs, and what sinks and captures receive when a run fails or is refused.
struct grid_case {
    const char* name;
    fls::marchingtet_pars pars;
};

// Grids with equal and unequal axes, a tiny one and one that samples the origin. With 8 cubes over
// [-1, 1] the spacing is 0.25, so corner 4 of each axis lies at 0.
std::vector<grid_case> grid_cases()
{
    using mesher_test::grid;
    return {
        {"fractal 9^3", mesher_test::fractal_grid(9, 8)},
        {"fractal 7x5x11 shifted box", grid({-1.1f, -1.3f, -0.9f}, {1.3f, 1.0f, 1.25f}, 7, 5, 11, {6, 2.0f, 10.0f})},
        {"sphere 6x7x5", mesher_test::sphere_grid(6, 7, 5, 0.8f)},
        {"fractal 3x4x2", mesher_test::fractal_grid(3, 8)},
        // A corner at the origin, where the field is NaN.
        {"fractal 8^3 with a NaN sample", grid({-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}, 8, 8, 8, {8, 2.0f, 10.0f})},
    };
}

struct direct_mesh {
    std::vector<float> triangles;
    float area = 0.0f;
};

// The checks in here do not end the test, since a fatal ASSERT cannot be used in a function that
// returns a value; the caller stops on an empty mesh.
direct_mesh run_direct(fls::marchingtet_pars const& p)
{
    direct_mesh d;
    stdout_capture quiet;
    fls::bagoftriangles bag;
    EXPECT_EQ(fls::marchingtets_gpu_checked(p, &bag), 1);
    d.triangles.assign(bag.buffer.data, bag.buffer.data + bag.buffer.length);
    EXPECT_EQ(fls::marchingtets_area_gpu_checked(p, &d.area), 1);
    return d;
}

TEST_F(LatticePipeline, SameTrianglesCountAndAreaAsTheDirectPipeline)
{
    // 100 is more than the layers of these grids, and 0 leaves the height to the plan.
    const int heights[] = {1, 2, 3, 100, 0};
    for (grid_case const& g : grid_cases()) {
        const direct_mesh d = run_direct(g.pars);
        const long n = static_cast<long>(d.triangles.size() / 9);
        ASSERT_GT(n, 0) << g.name;
        const std::vector<float> ordered = cube_order_reference(g.pars);
        for (int h : heights) {
            SCOPED_TRACE(std::string(g.name) + ", slab height " + std::to_string(h));
            keeping_sink k;
            fls::lattice_result res{};
            ASSERT_EQ(run_into(request(g.pars, h), k, &res), 1);
            const std::vector<float> t = k.triangles();
            EXPECT_EQ(res.triangles, n);
            ASSERT_EQ(static_cast<long>(t.size()), 9 * n);
            // Sorted on both sides, since the direct pipeline's triangles may come in another
            // order.
            EXPECT_EQ(sorted_records(t.data(), n), sorted_records(d.triangles.data(), n));
            // Cube order, bit for bit.
            ASSERT_EQ(t.size(), ordered.size());
            // Bytes are compared because == on floats would let 0 and -0 pass as equal.
            EXPECT_EQ(std::memcmp(t.data(), ordered.data(), sizeof(float) * t.size()), 0);
            EXPECT_NEAR(res.area, d.area, 1e-6 * d.area);
            const double sum = triangle_area_sum(t);
            EXPECT_NEAR(res.area, sum, 1e-6 * sum);
        }
    }
}

TEST_F(LatticePipeline, AreaOnlyRunGivesTheMeshRunsArea)
{
    for (grid_case const& g : grid_cases()) {
        SCOPED_TRACE(g.name);
        keeping_sink mesh, area;
        fls::lattice_result rm{}, ra{};
        ASSERT_EQ(run_into(request(g.pars, 2), mesh, &rm), 1);
        // Neither triangles nor welded ones are asked for, and the slab height differs from the
        // mesh run; the area must still be exactly equal.
        ASSERT_EQ(run_into(request(g.pars, 3, false, false), area, &ra), 1);
        EXPECT_EQ(ra.area, rm.area);
        EXPECT_EQ(ra.triangles, 0);
        ASSERT_FALSE(area.slabs.empty());
        for (auto const& s : area.slabs) EXPECT_TRUE(s.triangles.empty());
    }
}

TEST_F(LatticePipeline, SameOutputForAnyWorkerCountAndSlabHeight)
{
    const fls::marchingtet_pars p = mesher_test::fractal_grid(11, 8);
    keeping_sink ref;
    fls::lattice_result r0{};
    qorcuda::device::set_host_workers(1);
    // The reference uses one worker and the thinnest slabs, of one layer.
    ASSERT_EQ(run_into(request(p, 1, true, true), ref, &r0), 1);
    ASSERT_GT(r0.welded, 0);
    const int workers[] = {1, 0, 3};
    // Eleven layers at height 5 give slabs of 5, 5 and 1; height 11 gives a single slab.
    const int heights[] = {2, 5, 11, 0};
    for (int w : workers)
        for (int h : heights)
            for (bool behind : {false, true}) {
                SCOPED_TRACE("workers " + std::to_string(w) + ", slab height " + std::to_string(h) +
                             (behind ? ", written behind" : ""));
                qorcuda::device::set_host_workers(w);
                keeping_sink k;
                fls::lattice_result r{};
                fls::lattice_request q = request(p, h, true, true);
                q.write_behind = behind;
                ASSERT_EQ(run_into(q, k, &r), 1);
                EXPECT_EQ(k.triangles(), ref.triangles());
                EXPECT_EQ(k.welded(), ref.welded());
                const auto a = k.keys(), b = ref.keys();
                ASSERT_EQ(a.size(), b.size());
                EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof(fls::weld_key) * a.size()), 0);
                EXPECT_EQ(r.area, r0.area);
                EXPECT_EQ(r.welded_dropped, r0.welded_dropped);
            }
}

TEST_F(LatticePipeline, SinkSeesEverySlabOnceInOrder)
{
    const fls::marchingtet_pars p = mesher_test::fractal_grid(7, 8);
    const int heights[] = {1, 2, 3, 7, 50};
    for (int h : heights)
        for (bool behind : {false, true}) {
            SCOPED_TRACE("slab height " + std::to_string(h) + (behind ? ", written behind" : ""));
            keeping_sink a, b;
            fls::mesh_sink s[2] = {a.sink(), b.sink()};
            fls::lattice_result r{};
            fls::lattice_request q = request(p, h);
            q.write_behind = behind;
            ASSERT_EQ(fls::lattice_run(q, s, 2, &r), 1);
            const int layers = h < 7 ? h : 7;
            // Rounded up: height 3 gives (7 + 2) / 3 = 3 slabs, the last of which has layer 6
            // alone; height 50 is cut to 7 and gives 1.
            const long nslabs = (7 + layers - 1) / layers;
            EXPECT_EQ(r.nslabs, nslabs);
            EXPECT_EQ(r.slab_layers, layers);
            for (keeping_sink* k : {&a, &b}) {
                EXPECT_EQ(k->begins, 1);
                EXPECT_EQ(k->ends, 1);
                EXPECT_TRUE(k->end_ok);
                EXPECT_EQ(k->info.nslabs, nslabs);
                EXPECT_EQ(k->info.ncubes, 343);
                ASSERT_EQ(static_cast<long>(k->slabs.size()), nslabs);
                double area = 0.0;
                for (long i = 0; i < nslabs; ++i) {
                    EXPECT_EQ(k->slabs[i].slab, i);
                    EXPECT_EQ(k->slabs[i].k0, i * layers);
                    EXPECT_EQ(k->slabs[i].k1, std::min(7L, (i + 1) * layers));
                    area += k->slabs[i].area;
                }
                EXPECT_NEAR(area, r.area, 1e-9 * r.area);
            }
            EXPECT_EQ(a.triangles(), b.triangles());
        }
}

TEST_F(LatticePipeline, ThePlanIsReportedOnceBeforeTheFirstSlab)
{
    struct seen {
        std::vector<fls::lattice_plan> plans;
        // Stays at -1 if on_plan is never called, so 0 proves a call before the first slab.
        long slabs_before = -1;
        keeping_sink* sink;
    };
    const fls::marchingtet_pars p = mesher_test::fractal_grid(7, 8);
    for (int h : {0, 1, 3}) {
        SCOPED_TRACE("slab height " + std::to_string(h));
        keeping_sink k;
        seen s{{}, -1, &k};
        fls::lattice_request q = request(p, h);
        // Without captures the lambda converts to a plain function pointer; its state comes
        // through on_plan_ctx, so s and k must outlive the run.
        q.on_plan = [](void* ctx, fls::lattice_plan const& plan) {
            auto* v = static_cast<seen*>(ctx);
            v->plans.push_back(plan);
            v->slabs_before = static_cast<long>(v->sink->slabs.size());
        };
        q.on_plan_ctx = &s;
        fls::lattice_result r{};
        ASSERT_EQ(run_into(q, k, &r), 1);
        ASSERT_EQ(s.plans.size(), 1u);
        EXPECT_EQ(s.slabs_before, 0);
        EXPECT_EQ(s.plans[0].layers, r.slab_layers);
        EXPECT_EQ(s.plans[0].nslabs, r.nslabs);
        EXPECT_EQ(s.plans[0].layers, fls::lattice_make_plan(p, true, false, h, 0).layers);
    }
}

TEST_F(LatticePipeline, PartOfThePlanRunsOnlyItsSlabs)
{
    const fls::marchingtet_pars p = mesher_test::fractal_grid(9, 8);
    keeping_sink whole, part;
    ASSERT_EQ(run_into(request(p, 2), whole, nullptr), 1);
    fls::lattice_request r = request(p, 2);
    // The end is exclusive. Nine layers at height 2 make 5 slabs, and [1, 3) runs slabs 1 and 2,
    // layers 2 to 5.
    r.slab_begin = 1;
    r.slab_end = 3;
    ASSERT_EQ(run_into(r, part, nullptr), 1);
    ASSERT_EQ(part.slabs.size(), 2u);
    // The sink hears of 2 slabs to come, though they keep their numbers 1 and 2 from the whole
    // plan.
    EXPECT_EQ(part.info.nslabs, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(part.slabs[i].slab, i + 1);
        EXPECT_EQ(part.slabs[i].triangles, whole.slabs[i + 1].triangles);
    }
}

TEST_F(LatticePipeline, EvaluatesEverySamplePointOnce)
{
    const fls::marchingtet_pars p = mesher_test::fractal_grid(9, 8);
    const long x = 9;
    // Corners, cube centres and the face centres of three directions: 1000 + 729 + 3 * 810 = 4159.
    // Samples on the plane between two slabs belong to both, so the second must not evaluate them
    // again.
    const long distinct = (x + 1) * (x + 1) * (x + 1) + x * x * x + 3 * (x + 1) * x * x;
    const int heights[] = {1, 4, 9};
    for (int h : heights) {
        fls::lattice_result r{};
        keeping_sink k;
        ASSERT_EQ(run_into(request(p, h), k, &r), 1);
        EXPECT_EQ(r.evaluations, distinct) << "slab height " << h;
    }
}

TEST_F(LatticePipeline, SinkThatFailsStopsTheRun)
{
    const fls::marchingtet_pars p = mesher_test::fractal_grid(9, 8);
    for (bool behind : {false, true}) {
        SCOPED_TRACE(behind ? "written behind" : "written in turn");
        keeping_sink a, b;
        b.on_slab = [](fls::slab_mesh const& m) { return m.slab == 1 ? -1 : 1; };
        fls::mesh_sink s[2] = {a.sink(), b.sink()};
        fls::lattice_request q = request(p, 2);
        q.write_behind = behind;
        EXPECT_EQ(fls::lattice_run(q, s, 2, nullptr), -1);
        // The first sink got slab 1 although the second refused it, and slabs 2 to 4 are not
        // handed out. b holds slab 0 alone, as keeping_sink does not store a slab that on_slab
        // refuses.
        EXPECT_EQ(a.slabs.size(), 2u);
        EXPECT_EQ(b.slabs.size(), 1u);
        // The failure of one sink ends both with false, so the other learns that the mesh is
        // incomplete.
        for (keeping_sink* k : {&a, &b}) {
            EXPECT_EQ(k->ends, 1);
            EXPECT_FALSE(k->end_ok);
        }
    }
}

TEST_F(LatticePipeline, RefusedGridOrSlabRangeTellsTheSinks)
{
    fls::marchingtet_pars bad = mesher_test::fractal_grid(4, 8);
    bad.Nz = 0;
    fls::lattice_request range = request(mesher_test::fractal_grid(4, 8), 1);
    // Height 1 over 4 layers makes slabs 0 to 3, so a start at 5 is outside; slab_end keeps its
    // default, the -1 in the message.
    range.slab_begin = 5;
    const std::string lines[2] = {"error: Nx, Ny, Nz = 4, 4, 0: the grid needs at least 1 cube per axis\n",
                                  "lattice_run error: slab range [5, -1) is not within the plan's 4 slabs\n"};
    const fls::lattice_request reqs[2] = {request(bad, 1), range};
    for (int i = 0; i < 2; ++i) {
        keeping_sink k;
        stderr_capture out;
        EXPECT_EQ(run_into(reqs[i], k, nullptr), -1);
        EXPECT_EQ(out.text(), lines[i]);
        // A refusal comes before begin, yet end is still called once with false: a sink must cope
        // with an end that had no begin.
        EXPECT_EQ(k.begins, 0);
        EXPECT_EQ(k.ends, 1);
        EXPECT_FALSE(k.end_ok);
    }
}

// A line from a sink on the write-behind thread, or on a thread of its own
// beside the first sink, reaches the message capture of the thread that
// started the run, as a line on that thread would.
TEST_F(LatticePipeline, SinkLinesReachTheCallersCapture)
{
    struct lines {
        // Guards seen, since lines may arrive from the threads that run the sinks.
        std::mutex mutex;
        std::vector<std::string> seen;
    } got;
    const qor::message_capture capture{[](void* ctx, qor::message_kind, const char* text) {
                                           auto* g = static_cast<lines*>(ctx);
                                           std::lock_guard<std::mutex> lock(g->mutex);
                                           g->seen.push_back(text);
                                       },
                                       &got};
    for (bool behind : {false, true}) {
        SCOPED_TRACE(behind ? "written behind" : "on the calling thread");
        got.seen.clear();
        keeping_sink first, second;
        second.on_slab = [](fls::slab_mesh const& m) {
            // Slabs 0 and 1 pass, so the failure falls in the middle of the run.
            if (m.slab < 2) return 1;
            qor::error_line("error: the second sink stops at slab %ld", m.slab);
            return -1;
        };
        fls::lattice_request q = request(mesher_test::fractal_grid(9, 8), 2);
        q.write_behind = behind;
        fls::mesh_sink s[2] = {first.sink(), second.sink()};
        const qor::message_capture before = qor::set_thread_message_capture(capture);
        stderr_capture err;
        const int rc = fls::lattice_run(q, s, 2, nullptr);
        // Put back before the checks: the capture points at got, a local of this test.
        qor::set_thread_message_capture(before);
        EXPECT_EQ(rc, -1);
        // The sink's line must be all there is; the run adds none of its own.
        EXPECT_EQ(got.seen, std::vector<std::string>{"error: the second sink stops at slab 2"});
        EXPECT_EQ(err.text(), "") << "no line went past the capture";
    }
}

TEST_F(LatticePipeline, MissingSinksAreRefused)
{
    stderr_capture out;
    // A null array is refused when the count says 1 but accepted with a count of 0: that run hands
    // its slabs to nobody and still fills the result.
    EXPECT_EQ(fls::lattice_run(request(mesher_test::fractal_grid(3, 8), 1), nullptr, 1, nullptr), -1);
    EXPECT_EQ(out.text(), "lattice_run error: no sinks to hand the slabs to\n");
    fls::lattice_result r{};
    EXPECT_EQ(fls::lattice_run(request(mesher_test::fractal_grid(3, 8), 1), nullptr, 0, &r), 1);
    EXPECT_GT(r.triangles, 0);
}

} // namespace
