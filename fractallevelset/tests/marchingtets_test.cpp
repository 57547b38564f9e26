// The count / offset / fill pipeline and the area pass, checked against a
// serial host loop, with every device buffer accounted for.
#include "testsupport/mesher.hpp"
#include "testsupport/stderr_capture.hpp"
#include "testsupport/stdout_capture.hpp"
#include "testsupport/stream_capture.hpp"

#include <cstdio>
#include <cstring>
#include <string>

using namespace mesher_test;
using qorcu_test::captured_stderr;
using qorcu_test::captured_stdout;

using Pipeline = DeviceTest;

TEST(LaunchShape, BlocksOf256AboutSixteenCubesPerThread)
{
    struct row {
        int nx, ny, nz;
        long N;
        int nblocks;
    };
    // Every row fits (N / 256 + 1) / 16 + 1 in integer division. For 3839 cubes this is 15 / 16 +
    // 1 = 1 block, and for 3840 it is 16 / 16 + 1 = 2, so the pair marks the step. The last row
    // has a cube count beyond 32 bits.
    const row rows[] = {
        {1, 1, 1, 1, 1},        {3839, 1, 1, 3839, 1},         {3840, 1, 1, 3840, 2},
        {32, 32, 32, 32768, 9}, {125, 125, 125, 1953125, 477}, {2147483647, 1, 15, 32212254705L, 7864321},
    };
    for (const row& r : rows) {
        fls::mt_launchshape s;
        const auto p = fractal_grid(1);
        fls::marchingtet_pars q = p;
        q.Nx = r.nx;
        q.Ny = r.ny;
        q.Nz = r.nz;
        ASSERT_EQ(fls::mt_get_launchshape(q, s, "test"), 1) << r.N;
        EXPECT_EQ(s.N, r.N);
        EXPECT_EQ(s.nblocks, r.nblocks) << r.N;
        EXPECT_EQ(s.nthreads, 256);
        // T stays within an int even for the largest row: 7864321 * 256 = 2013266176, below
        // 2147483647.
        EXPECT_EQ(s.T, r.nblocks * 256);
    }
}

TEST_F(Pipeline, NullBagIsRefused)
{
    EXPECT_EQ(captured_stderr([] { fls::marchingtets_gpu(sphere_grid(6, 6, 6, 0.7f), nullptr); }),
              "marchingtets_gpu error: no triangle bag\n");
}

TEST_F(Pipeline, NoSignChangeGivesAnEmptyBag)
{
    // The box from 3 to 4 on each axis gives no triangles. Its 512 cubes fit one block, so the
    // count pass still launches and prints its line.
    const auto p = grid({3, 3, 3}, {4, 4, 4}, 8, 8, 8, {64, 2.0f, 10.0f});
    fls::bagoftriangles bag;
    EXPECT_EQ(captured_stdout([&] { fls::marchingtets_gpu(p, &bag); }), launch_line(1) + count_line(0));
    EXPECT_EQ(bag.buffer.length, 0);
    EXPECT_EQ(bag.buffer.data, nullptr);

    // A bag that held triangles is emptied.
    prefill(bag, 18, 1.0f);
    EXPECT_EQ(captured_stdout([&] { fls::marchingtets_gpu(p, &bag); }), launch_line(1) + count_line(0));
    EXPECT_EQ(bag.buffer.length, 0);
    EXPECT_EQ(bag.buffer.data, nullptr);

    // Starting from -1 shows that the zero was returned by the area pass and not left over.
    float area = -1.0f;
    EXPECT_EQ(qorcu_test::captured_output([&] { area = fls::marchingtets_area_gpu(p); }), "");
    EXPECT_EQ(area, 0.0f);
}

TEST_F(Pipeline, MeshAndAreaMatchTheSerialLoop)
{
    // 20^3 cubes: 3 blocks, several cubes per thread, the last block partly idle.
    const auto p = fractal_grid(20);
    // 8000 cubes over 768 threads are 10 full rounds and 320 cubes more, so threads 0 to 319 take
    // 11 cubes and the others 10.
    const int T = threads_for(p);
    ASSERT_EQ(T, 768);
    const reference ref = serial_reference(p, T);
    ASSERT_GT(ref.total, 1000);

    fls::bagoftriangles bag;
    EXPECT_EQ(captured_stdout([&] { fls::marchingtets_gpu(p, &bag); }), launch_line(3) + count_line(ref.total));
    EXPECT_TRUE(bag_holds(bag, ref.triangles));

    float area = 0.0f;
    EXPECT_EQ(qorcu_test::captured_output([&] { area = fls::marchingtets_area_gpu(p); }), "");
    // The area must equal the serial sum exactly, which holds only if the per-thread sums are
    // added in the same order. The check against the bag's own triangles allows a relative error
    // of 1e-4.
    EXPECT_EQ(area, serial_area(ref));
    EXPECT_NEAR(area, bag_area(bag), 1e-4f * area);
}

// The passes one by one: thread t writes exactly 9 * counts[t] floats from
// offsets[t]; threads without cubes count 0 and sit at 9 * total.
TEST_F(Pipeline, PassesOneByOne)
{
    const auto p = sphere_grid(4, 5, 6, 0.6f); // 120 cubes, 256 threads
    const int T = threads_for(p);
    ASSERT_EQ(T, 256);
    const reference ref = serial_reference(p, T);
    ASSERT_GT(ref.total, 0);

    int* devcounts = nullptr;
    long* devoffsets = nullptr;
    float* devtris = nullptr;
    float* devarea = nullptr;
    ASSERT_EQ(qorcuda::device::malloc_n(&devcounts, T), 0);
    ASSERT_EQ(qorcuda::device::malloc_n(&devoffsets, T), 0);
    ASSERT_EQ(qorcuda::device::malloc_n(&devarea, T), 0);
    std::vector<int> counts(T);
    std::vector<long> offsets(T);

    qorcuda::qorcu_launch(fls::marchingtets_gpu_tricount, 1, 256, p, devcounts);
    EXPECT_EQ(qorcuda::device::get_last_error(), 0);
    // Fills the host and device sides together: the host counts and offsets are checked below, and
    // the device offsets feed the fill pass.
    const long total =
        fls::mt_count_tris_and_accum_offset(counts.data(), devcounts, offsets.data(), devoffsets, 1, 256);
    EXPECT_EQ(total, ref.total);
    EXPECT_EQ(counts, ref.counts);
    long expect = 0;
    // Offsets count floats, not triangles, and each is the sum over the threads before it. Counts
    // of 2, 0, 1 would give offsets 0, 18, 18 and a final sum of 27.
    for (int t = 0; t < T; ++t) {
        EXPECT_EQ(offsets[t], expect) << t;
        expect += 9L * counts[t];
        if (t >= 120) {
            EXPECT_EQ(counts[t], 0);
            EXPECT_EQ(offsets[t], 9 * total);
        }
    }
    EXPECT_EQ(expect, 9 * total);

    // The triangle buffer can only be sized now, because the total is known after the scan and not
    // before.
    ASSERT_EQ(qorcuda::device::malloc_n(&devtris, 9 * total), 0);
    qorcuda::qorcu_launch(fls::marchingtets_gpu_meshfill, 1, 256, p, devoffsets, devtris);
    std::vector<float> tris(9 * total);
    qorcuda::device::memcpy(tris.data(), devtris, tris.size() * sizeof(float), qorcuda::device::copy_device_to_host);
    EXPECT_TRUE(same_floats(tris.data(), ref.triangles.data(), tris.size()));

    // Each thread's range, written alone into a guarded buffer.
    for (int t = 0; t < T; ++t) {
        // The buffer has 18 spare floats, room for two triangles past the end, and is filled with
        // -7 so that a stray write shows up. Running one thread at a time also exposes a write
        // into another thread's range, which the full launch could hide.
        std::vector<float> buf(9 * total + 18, -7.0f);
        fls::marchingtets_meshfill_tf(p, t, T, offsets.data(), buf.data());
        for (long k = 0; k < static_cast<long>(buf.size()); ++k) {
            // The range is half open. A thread with count 0 has an empty range, so the whole
            // buffer must still hold -7 after its call.
            const bool mine = k >= offsets[t] && k < offsets[t] + 9L * counts[t];
            if (!mine) {
                ASSERT_EQ(buf[k], -7.0f) << "thread " << t << " wrote float " << k;
            } else {
                ASSERT_EQ(buf[k], ref.triangles[k]) << "thread " << t << " float " << k;
            }
        }
    }

    // The area pass needs neither counts nor offsets. Each thread stores one float in its own
    // slot, and threads without a cube must store 0 there.
    qorcuda::qorcu_launch(fls::marchingtets_gpu_areacount, 1, 256, p, devarea);
    std::vector<float> area(T);
    qorcuda::device::memcpy(area.data(), devarea, T * sizeof(float), qorcuda::device::copy_device_to_host);
    EXPECT_EQ(area, ref.areas);
    for (int t = 120; t < T; ++t) EXPECT_EQ(area[t], 0.0f);

    // These buffers were allocated by hand, with no record to release them, and the fixture checks
    // that nothing stays allocated.
    qorcuda::device::free(devcounts);
    qorcuda::device::free(devoffsets);
    qorcuda::device::free(devtris);
    qorcuda::device::free(devarea);
}

// The named passes called one by one give the bag of the whole pipeline and
// print its lines, with every buffer released by the record.
TEST_F(Pipeline, NamedPassesOneByOneGiveThePipelinesBag)
{
    for (const auto& p : {sphere_grid(7, 5, 6, 0.6f), fractal_grid(19, 6)}) {
        fls::bagoftriangles whole;
        const std::string whole_out = captured_stdout([&] { EXPECT_EQ(fls::marchingtets_gpu_checked(p, &whole), 1); });
        fls::bagoftriangles bag;
        std::string out;
        {
            // The record lives in this inner scope so that its buffers are released at the closing
            // brace, while the bag outlives it and is compared afterwards.
            fls::mt_passbuffers b;
            // The order is fixed: counting needs its buffers, the scan needs the counts, the
            // triangle buffer needs the scan's total, and the fill needs offsets and storage. A
            // failed ASSERT here leaves only the lambda, not the test.
            out = captured_stdout([&] {
                ASSERT_EQ(fls::mt_allocate_counts(p, b), 1);
                ASSERT_EQ(fls::mt_count_pass(p, b), 1);
                ASSERT_EQ(fls::mt_offset_scan(b), 1);
                ASSERT_EQ(fls::mt_allocate_triangles(b, &bag), 1);
                ASSERT_EQ(fls::mt_fill_pass(p, b, &bag), 1);
            });
            EXPECT_EQ(b.total * fls::mt_floats_per_triangle, whole.buffer.length);
            EXPECT_EQ(b.shape.T, threads_for(p));
        }
        EXPECT_EQ(out, whole_out);
        EXPECT_EQ(bag.triangle_count(), whole.triangle_count());
        EXPECT_TRUE(bag_holds(bag, std::vector<float>(whole.buffer.data, whole.buffer.data + whole.buffer.length)));
    }
}

TEST_F(Pipeline, PassBuffersRecordReleasesWhatAPassLeft)
{
    const auto p = sphere_grid(6, 6, 6, 0.7f);
    fls::bagoftriangles bag;
    {
        // The sequence stops before the fill pass, so the record still owns buffers when its scope
        // ends and its destructor has to free them.
        fls::mt_passbuffers b;
        captured_stdout([&] {
            ASSERT_EQ(fls::mt_allocate_counts(p, b), 1);
            ASSERT_EQ(fls::mt_count_pass(p, b), 1);
            ASSERT_EQ(fls::mt_offset_scan(b), 1);
            ASSERT_EQ(fls::mt_allocate_triangles(b, &bag), 1);
        });
        // Without live buffers at this point the release check would pass with nothing to release.
        EXPECT_NE(b.devtriangles, nullptr);
        EXPECT_NE(b.hostoffsets, nullptr);
    } // the fixture checks that nothing is left allocated
}

TEST(MesherConstants, LaunchesPerModeAndFloatsPerTriangle)
{
    EXPECT_EQ(fls::mt_floats_per_triangle, 9);
    EXPECT_EQ(fls::mt_mesh_mode_launches, 3);
    EXPECT_EQ(fls::mt_area_mode_launches, 1);
    fls::bagoftriangles bag;
    // 22 floats are two whole triangles and four left over, and the count rounds down to 2.
    ASSERT_EQ(bag.buffer.resize(2 * 9 + 4), 1);
    EXPECT_EQ(bag.triangle_count(), 2) << "a partial triangle does not count";
}

TEST_F(Pipeline, BagOfTheRightSizeIsOverwrittenInPlace)
{
    const auto p = sphere_grid(6, 6, 6, 0.7f);
    const reference ref = serial_reference(p, threads_for(p));
    const int n = static_cast<int>(ref.triangles.size());
    ASSERT_GT(n, 0);

    fls::bagoftriangles bag;
    prefill(bag, n, 5.0f);
    // Remembered before the run: when the length already fits, the bag must keep this allocation,
    // so the pointer may not change.
    const float* storage = bag.buffer.data;
    captured_stdout([&] { fls::marchingtets_gpu(p, &bag); });
    EXPECT_EQ(bag.buffer.data, storage);
    EXPECT_TRUE(bag_holds(bag, ref.triangles));

    // Any other size is resized to exactly 9 floats per triangle.
    fls::bagoftriangles bigger;
    prefill(bigger, n + 5, 5.0f);
    captured_stdout([&] { fls::marchingtets_gpu(p, &bigger); });
    EXPECT_TRUE(bag_holds(bigger, ref.triangles));
}

TEST_F(Pipeline, SameMeshForAnyWorkerCount)
{
    const auto p = fractal_grid(18, 6);
    std::vector<std::vector<float>> meshes;
    std::vector<float> areas;
    // Each mesh thread writes its own range, so the number of workers must not change the result.
    // The area must match exactly too, although float addition depends on order. The loop ends
    // with test_workers, which leaves that setting in force.
    for (int workers : {1, 3, qorcu_test::test_workers}) {
        qorcuda::device::set_host_workers(workers);
        fls::bagoftriangles bag;
        captured_stdout([&] { fls::marchingtets_gpu(p, &bag); });
        meshes.emplace_back(bag.buffer.data, bag.buffer.data + bag.buffer.length);
        areas.push_back(fls::marchingtets_area_gpu(p));
    }
    // Empty meshes would all compare equal, so the first one must hold triangles.
    ASSERT_FALSE(meshes[0].empty());
    for (std::size_t k = 1; k < meshes.size(); ++k) {
        ASSERT_EQ(meshes[k].size(), meshes[0].size());
        EXPECT_TRUE(same_floats(meshes[k].data(), meshes[0].data(), meshes[0].size())) << k;
        EXPECT_EQ(areas[k], areas[0]) << k;
    }
}

TEST_F(Pipeline, DebugKernelKeepsTheLastCubesValues)
{
    const auto p = sphere_grid(20, 20, 20, 0.7f); // 8000 cubes, 768 threads
    const int T = threads_for(p);
    ASSERT_EQ(T, 768);
    float* dev = nullptr;
    // Each thread owns 15 consecutive floats, one for each point of a cube, so value i of thread t
    // sits at 15 * t + i.
    ASSERT_EQ(qorcuda::device::malloc_n(&dev, 15 * T), 0);
    qorcuda::qorcu_launch(fls::marchingtets_gpu_debug, 3, 256, p, dev);
    std::vector<float> values(15 * T);
    qorcuda::device::memcpy(values.data(), dev, values.size() * sizeof(float), qorcuda::device::copy_device_to_host);
    for (int t = 0; t < T; ++t) {
        // Thread t handles cubes t, t + T, t + 2T and so on, and each cube overwrites the values
        // of the one before. With T = 768, thread 319 ends on cube 7999 and thread 320 on 7232,
        // since 8000 is out of range.
        long last = t;
        while (last + T < 8000) last += T;
        fls::mtcube c;
        fls::mtgetcube(p, last, c);
        c.eval_function(p.fpars);
        for (int i = 0; i < 15; ++i) ASSERT_EQ(values[15 * t + i], c.fevals[i]) << t << "/" << i;
    }

    // mt_debug1 prints nblocks * nthreads values.
    std::vector<float> host(15 * T);
    char expected[128];
    std::snprintf(expected, sizeof expected, "debug buffer [0]: %1.3f\ndebug buffer [1]: %1.3f\n", values[0],
                  values[1]);
    EXPECT_EQ(captured_stdout([&] { fls::mt_debug1(host.data(), dev, 1, 2); }), expected);
    qorcuda::device::free(dev);
}

TEST_F(Pipeline, DebugKernelZeroesIdleThreads)
{
    const auto p = sphere_grid(2, 2, 2, 0.7f); // 8 cubes, 256 threads
    float* dev = nullptr;
    ASSERT_EQ(qorcuda::device::malloc_n(&dev, 15 * 256), 0);
    qorcuda::qorcu_launch(fls::marchingtets_gpu_debug, 1, 256, p, dev);
    std::vector<float> values(15 * 256);
    qorcuda::device::memcpy(values.data(), dev, values.size() * sizeof(float), qorcuda::device::copy_device_to_host);
    // Only threads 0 to 7 have a cube, so checking starts at float 120, the first value of thread
    // 8.
    for (int k = 15 * 8; k < 15 * 256; ++k) ASSERT_EQ(values[k], 0.0f) << k;
    qorcuda::device::free(dev);
}

TEST_F(Pipeline, CpuEntryPointsDoNothing)
{
    const auto p = sphere_grid(6, 6, 6, 0.7f);
    fls::bagoftriangles bag;
    prefill(bag, 9, 1.0f);
    // The sevens, like the prefilled bag, are markers: a write by one of the calls would change
    // them.
    int counts[4] = {7, 7, 7, 7};
    float floats[4] = {7, 7, 7, 7};
    const std::string out = captured_stdout([&] {
        fls::marchingtets_cpu(p, &bag, 4);
        fls::marchingtets_cpu_tricount(0, 1, p, counts);
        fls::marchingtets_cpu_meshfill(0, 1, p, floats);
        fls::marchingtets_cpu_areacount(0, 1, p, floats);
    });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(still_prefilled(bag, 9, 1.0f));
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(counts[k], 7);
        EXPECT_EQ(floats[k], 7.0f);
    }
}

TEST_F(Pipeline, HausdorffStepReturnsTimeAreaAndRatio)
{
    float msec = -1.0f, area = -1.0f, ratio = -1.0f;
    EXPECT_EQ(qorcu_test::captured_output([&] { fls::hausdorff_test1a(3, 32, msec, area, ratio); }), "");
    // Worked out in float, as the ratio below is compared exactly.
    const float h = (1.2f - -1.2f) / 32.0f;
    EXPECT_NEAR(h, 0.075f, 1e-7f);
    // The first two arguments, 3 and 32, correspond to fractal_grid(32, 3) in reverse order.
    EXPECT_EQ(area, fls::marchingtets_area_gpu(fractal_grid(32, 3)));
    EXPECT_GT(area, 0.0f);
    // Dividing twice by h can round differently from dividing by h * h, so the expression keeps
    // this form for the exact comparison.
    EXPECT_EQ(ratio, area / h / h);
    // Zero is accepted because a short run may not register on the timer.
    EXPECT_GE(msec, 0.0f);
}
