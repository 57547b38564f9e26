// The mesher's failure paths on the host stand-in: injected allocation and
// copy failures, pending errors and pointers that are not device memory.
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

// Sends each bad grid through both entry points, the mesher and the area call, and expects the
// same reason from both under their own prefix. The bag must keep its contents and the number of
// live allocations must not move.
TEST_F(Pipeline, UnusableGridsAreRefusedBeforeAnyAllocation)
{
    struct row {
        int nx, ny, nz;
        const char* problem;
    };
    // The rows stand on both sides of the int limit. 65536 x 65536 is 2 to the power 32, which
    // would wrap to 0 in 32 bits, and 46341 x 46341 = 2147488281 is just too large. 46340 x 46340
    // = 2147395600 still fits as a layer, so the last row gets past that check and is refused for
    // its thread count. The cube and thread counts in the messages need 64 bits.
    const row rows[] = {
        {0, 5, 5, "grid of 0 x 5 x 5 cubes needs at least 1 cube per axis"},
        {5, -1, 5, "grid of 5 x -1 x 5 cubes needs at least 1 cube per axis"},
        {5, 5, 0, "grid of 5 x 5 x 0 cubes needs at least 1 cube per axis"},
        {65536, 65536, 1, "grid layer of 65536 x 65536 cubes exceeds 2147483647 cubes"},
        {46341, 46341, 1, "grid layer of 46341 x 46341 cubes exceeds 2147483647 cubes"},
        {2147483647, 1, 16, "grid of 34359738352 cubes needs 2147483904 threads, more than 2147483647"},
        {46340, 46340, 2147483647,
         "grid of 4611496934639753200 cubes needs 288218558414984704 threads, more than 2147483647"},
    };
    for (const row& r : rows) {
        fls::marchingtet_pars p = fractal_grid(1);
        p.Nx = r.nx;
        p.Ny = r.ny;
        p.Nz = r.nz;
        fls::bagoftriangles bag;
        // Known contents, so that any write to the bag or a change of its length can be seen
        // afterwards.
        prefill(bag, 20, 3.0f);
        EXPECT_EQ(captured_stderr([&] { fls::marchingtets_gpu(p, &bag); }),
                  std::string("marchingtets_gpu error: ") + r.problem + "\n");
        EXPECT_TRUE(still_prefilled(bag, 20, 3.0f));
        // Starts at a value no area can have, so the 0 expected below must have been written by
        // the call.
        float area = -1.0f;
        EXPECT_EQ(captured_stderr([&] { area = fls::marchingtets_area_gpu(p); }),
                  std::string("marchingtets_area_gpu error: ") + r.problem + "\n");
        EXPECT_EQ(area, 0.0f);
        EXPECT_EQ(standin::live_allocations(), allocs0_);
    }
}

// Makes the first allocations fail by injection, then lets a tight capacity refuse only the second
// buffer. The caller sees the same message and an untouched bag in each case.
TEST_F(Pipeline, CountingBufferFailuresLeaveTheBagAlone)
{
    const auto p = sphere_grid(6, 6, 6, 0.7f);
    const int T = threads_for(p);
    const std::string msg = "marchingtets_gpu error: failed to allocate counting buffers\n";
    for (int fails : {1, 2}) {
        fls::bagoftriangles bag;
        prefill(bag, 11, 2.0f);
        standin::fail_next_allocations(fails);
        EXPECT_EQ(captured_stderr([&] { fls::marchingtets_gpu(p, &bag); }), msg) << fails;
        EXPECT_TRUE(still_prefilled(bag, 11, 2.0f));
        EXPECT_EQ(standin::live_allocations(), allocs0_);
        // Clears whatever is left of the injected failures before the next round.
        standin::reset();
    }
    // The counts fit, the offsets do not.
    fls::bagoftriangles bag;
    prefill(bag, 11, 2.0f);
    // The counts take 4 bytes for each thread and the offsets 8. One byte less than both together
    // lets the counts in and refuses the offsets.
    standin::set_capacity(standin::bytes_in_use() + sizeof(int) * T + 8 * T - 1);
    EXPECT_EQ(captured_stderr([&] { fls::marchingtets_gpu(p, &bag); }), msg);
    EXPECT_TRUE(still_prefilled(bag, 11, 2.0f));
}

// The capacity is one byte short of 12 bytes for each thread plus 36 for each triangle, which is
// nine floats of 4 bytes. The counting buffers fit and the triangle buffer does not, so the
// failure comes only after the count pass.
TEST_F(Pipeline, TriangleBufferFailureLeavesTheBagAlone)
{
    const auto p = sphere_grid(6, 6, 6, 0.7f);
    const int T = threads_for(p);
    // The serial reference supplies the exact triangle total, which the capacity and both expected
    // messages depend on.
    const reference ref = serial_reference(p, T);
    fls::bagoftriangles bag;
    prefill(bag, 11, 2.0f);
    // Room for the counts and offsets, not for the triangles.
    standin::set_capacity(standin::bytes_in_use() + 12 * T + 36 * ref.total - 1);
    const qorcu_test::printed out = qorcu_test::captured_streams([&] { fls::marchingtets_gpu(p, &bag); });
    // The count line is printed before the triangle buffer is requested, so it appears even though
    // the run fails.
    EXPECT_EQ(out.out, launch_line(1) + count_line(ref.total));
    EXPECT_EQ(out.err, "marchingtets_gpu error: failed to allocate the triangle buffer of " +
                           std::to_string(ref.total) + " triangles\n");
    EXPECT_TRUE(still_prefilled(bag, 11, 2.0f));
}

// The plain area call has no status to return; a failure shows as an area of 0 and a message. The
// message carries the mesher's prefix here, unlike the one for an unusable grid.
TEST_F(Pipeline, AreaBufferFailuresReturnZero)
{
    const auto p = sphere_grid(6, 6, 6, 0.7f);
    for (int fails : {1, 2}) {
        standin::fail_next_allocations(fails);
        float area = -1.0f;
        EXPECT_EQ(captured_stderr([&] { area = fls::marchingtets_area_gpu(p); }),
                  "marchingtets_gpu error: failed to allocate counting buffers\n");
        EXPECT_EQ(area, 0.0f);
        standin::reset();
    }
}

TEST_F(Pipeline, CountPassErrorStopsBeforeTheFill)
{
    const auto p = sphere_grid(6, 6, 6, 0.7f);
    fls::bagoftriangles bag;
    prefill(bag, 11, 2.0f);
    // An error pending on the device shows up at the check after the launch.
    standin::set_last_error(qorcuda::device::error_launch_failure);
    const qorcu_test::printed out = qorcu_test::captured_streams([&] { fls::marchingtets_gpu(p, &bag); });
    // The launch line without a count line shows that the run ended at the check after the count
    // pass, before any total was known.
    EXPECT_EQ(out.out, launch_line(1));
    EXPECT_EQ(out.err, "marchingtets_gpu_tricount error: kernel launch failed\n");
    EXPECT_TRUE(still_prefilled(bag, 11, 2.0f));
}

// Unlike the count pass, an error found after the area launch does not discard the result: the
// message is printed and the sum is still returned.
TEST_F(Pipeline, AreaPassErrorIsReportedAndTheSumReturned)
{
    const auto p = sphere_grid(6, 6, 6, 0.7f);
    // Computed before the error is set, so that the pending error can meet only the call under
    // test.
    const float expected = serial_area(serial_reference(p, threads_for(p)));
    standin::set_last_error(qorcuda::device::error_launch_failure);
    float area = 0.0f;
    EXPECT_EQ(captured_stderr([&] { area = fls::marchingtets_area_gpu(p); }),
              "marchingtets_gpu_areacount error: kernel launch failed\n");
    // Compared exactly. Float sums depend on the order of the additions, so the area has to be
    // added up in the same order as in the serial reference.
    EXPECT_EQ(area, expected);
}

// An offset is the place in the triangle buffer where a thread starts to write, counted in floats,
// with nine floats for each triangle of the threads before it. Counts of 3, 0, 5 and 1 give 0, 27,
// 27 and 72; the thread with no triangles shares its offset with the next one. The return value is
// the total in triangles, 9.
TEST_F(Pipeline, CountsBecomeOffsetsInFloats)
{
    const int counts_in[4] = {3, 0, 5, 1};
    int* devcounts = nullptr;
    long* devoffsets = nullptr;
    ASSERT_EQ(qorcuda::device::malloc_n(&devcounts, 4), 0);
    ASSERT_EQ(qorcuda::device::malloc_n(&devoffsets, 4), 0);
    qorcuda::device::memcpy(devcounts, counts_in, sizeof counts_in, qorcuda::device::copy_host_to_device);
    int counts[4] = {};
    long offsets[4] = {};
    EXPECT_EQ(fls::mt_count_tris_and_accum_offset(counts, devcounts, offsets, devoffsets, 2, 2), 9);
    // The offsets exist twice, on the host and on the device; reading the device copy back shows
    // that the two agree.
    long back[4] = {};
    qorcuda::device::memcpy(back, devoffsets, sizeof back, qorcuda::device::copy_device_to_host);
    const long expected[4] = {0, 27, 27, 72};
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(counts[j], counts_in[j]);
        EXPECT_EQ(offsets[j], expected[j]);
        EXPECT_EQ(back[j], expected[j]);
    }
    // A copy that fails (a host pointer where the device counts belong) gives -1.
    int notdevice[4] = {1, 1, 1, 1};
    EXPECT_EQ(fls::mt_count_tris_and_accum_offset(counts, notdevice, offsets, devoffsets, 2, 2), -1);
    // Takes away the error left by the copy that was meant to fail, so that it does not stay
    // pending for later calls.
    qorcuda::device::get_last_error();
    qorcuda::device::free(devcounts);
    qorcuda::device::free(devoffsets);
}

// The cleanups take the address of each pointer so that they can set it to null after the release.
// That is what makes a second call on the same variables harmless.
TEST_F(Pipeline, CleanupsReleaseAndNull)
{
    int* dc = nullptr;
    long* doff = nullptr;
    float* dt = nullptr;
    qorcuda::device::malloc_n(&dc, 10);
    qorcuda::device::malloc_n(&doff, 10);
    qorcuda::device::malloc_n(&dt, 10);
    int* hc = new int[10];
    long* hoff = new long[10];
    fls::marchingtets_gpu_cleanup(&dc, &hc, &dt, &doff, &hoff);
    EXPECT_EQ(dc, nullptr);
    EXPECT_EQ(hc, nullptr);
    EXPECT_EQ(dt, nullptr);
    EXPECT_EQ(doff, nullptr);
    EXPECT_EQ(hoff, nullptr);
    EXPECT_EQ(standin::live_allocations(), allocs0_);
    fls::marchingtets_gpu_cleanup(&dc, &hc, &dt, &doff, &hoff); // all null: nothing to do

    float* da = nullptr;
    qorcuda::device::malloc_n(&da, 10);
    float* ha = new float[10];
    // The argument order differs from the mesher's cleanup: here the host pointer comes before the
    // device pointer.
    fls::marchingtets_area_gpu_cleanup(&ha, &da);
    EXPECT_EQ(ha, nullptr);
    EXPECT_EQ(da, nullptr);
    fls::marchingtets_area_gpu_cleanup(&ha, &da);
    // Releasing null pointers must not leave a device error behind.
    EXPECT_EQ(qorcuda::device::get_last_error(), 0);
}

// Runs the passes one by one, in the order they depend on each other: count buffers, counts,
// offsets, then the triangle buffer, whose size is known only from the offsets' total. The copy
// failure can then be placed exactly in the fill pass.
TEST_F(Pipeline, AFailedFinalCopyEmptiesTheBagAndFails)
{
    const auto p = sphere_grid(6, 6, 6, 0.7f);
    const reference ref = serial_reference(p, threads_for(p));
    fls::bagoftriangles bag;
    prefill(bag, 11, 2.0f);
    fls::mt_passbuffers b;
    captured_stderr([&] {
        ASSERT_EQ(fls::mt_allocate_counts(p, b), 1);
        ASSERT_EQ(fls::mt_count_pass(p, b), 1);
        ASSERT_EQ(fls::mt_offset_scan(b), 1);
        ASSERT_EQ(fls::mt_allocate_triangles(b, &bag), 1);
    });
    // An assertion inside the lambda leaves only the lambda and not the test, so this check also
    // stops the test when one of the preparing passes failed.
    ASSERT_EQ(b.total, ref.total);
    standin::fail_next_copies(1);
    int result = 0;
    EXPECT_EQ(captured_stderr([&] { result = fls::mt_fill_pass(p, b, &bag); }),
              "marchingtets_gpu error: failed to copy the triangles to the bag\n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(bag.buffer.length, 0) << "no stale triangles pass for the mesh";
    // The pass has consumed the device error it reported, so nothing stays pending for the next
    // call.
    EXPECT_EQ(qorcuda::device::get_last_error(), qorcuda::device::success);
}

TEST_F(Pipeline, FailedCountExchangeIsReported)
{
    const auto p = sphere_grid(6, 6, 6, 0.7f);
    fls::bagoftriangles bag;
    prefill(bag, 11, 2.0f);
    int result = 0;
    // The counts do not come back to the host.
    const qorcu_test::printed out = qorcu_test::captured_streams([&] {
        fls::mt_passbuffers b;
        ASSERT_EQ(fls::mt_allocate_counts(p, b), 1);
        ASSERT_EQ(fls::mt_count_pass(p, b), 1);
        // Set after the count pass, so that the first copy of the offset scan, the one that brings
        // the counts to the host, is the one that fails.
        standin::fail_next_copies(1);
        result = fls::mt_offset_scan(b);
    });
    EXPECT_EQ(result, -1);
    // No count line: without the counts on the host there is no total to print.
    EXPECT_EQ(out.out, launch_line(1));
    EXPECT_EQ(out.err, "marchingtets_gpu error: failed to exchange the triangle counts\n");
    EXPECT_TRUE(still_prefilled(bag, 11, 2.0f));
    EXPECT_EQ(qorcuda::device::get_last_error(), qorcuda::device::success);
}

// The checked area call reports failure in two ways, by the result -1 and by an area of 0 written
// over the initial -1. The status lets a caller tell this from a surface whose area really is 0.
TEST_F(Pipeline, AFailedPartialsCopyGivesAreaZeroAndFails)
{
    const auto p = sphere_grid(6, 6, 6, 0.7f);
    standin::fail_next_copies(1);
    float area = -1.0f;
    int result = 0;
    EXPECT_EQ(captured_stderr([&] { result = fls::marchingtets_area_gpu_checked(p, &area); }),
              "marchingtets_area_gpu error: failed to copy the area partials\n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(area, 0.0f);
    EXPECT_EQ(qorcuda::device::get_last_error(), qorcuda::device::success);
    // The next call measures the area.
    EXPECT_EQ(fls::marchingtets_area_gpu_checked(p, &area), 1);
    EXPECT_EQ(area, serial_area(serial_reference(p, threads_for(p))));
}

// A failure the mesher reported does not stay pending to fail the next call
// on the same thread.
TEST_F(Pipeline, AHandledAllocationFailureLeavesTheNextCallWorking)
{
    const auto p = sphere_grid(6, 6, 6, 0.7f);
    const reference ref = serial_reference(p, threads_for(p));
    for (int fails : {1, 2, 3}) { // counts, offsets, triangles
        SCOPED_TRACE(fails);
        fls::bagoftriangles bag;
        standin::fail_next_allocations(fails);
        int result = 0;
        captured_stdout([&] { result = fls::marchingtets_gpu_checked(p, &bag); });
        EXPECT_EQ(result, -1);
        // Removes the injected failures only; the check that follows is about the device error,
        // which the mesher itself must have cleared.
        standin::reset();
        EXPECT_EQ(qorcuda::device::peek_last_error(), qorcuda::device::success);
        // Runs again with the same bag and no injected failure, and must produce the full mesh;
        // the captured output is shown only if it does not.
        std::string out = captured_stdout([&] { result = fls::marchingtets_gpu_checked(p, &bag); });
        EXPECT_EQ(result, 1) << out;
        EXPECT_TRUE(bag_holds(bag, ref.triangles));
        float area = 0.0f;
        standin::fail_next_allocations(1);
        captured_stdout([&] { result = fls::marchingtets_area_gpu_checked(p, &area); });
        EXPECT_EQ(result, -1);
        standin::reset();
        EXPECT_EQ(fls::marchingtets_area_gpu_checked(p, &area), 1);
    }
}

// The device buffers come before their host twins: a grid the device cannot
// hold is refused before any host array is made.
TEST_F(Pipeline, DeviceBuffersAreAllocatedBeforeTheirHostTwins)
{
    const auto p = sphere_grid(6, 6, 6, 0.7f);
    const int T = threads_for(p);
    // Room for the device counts only: the offsets fail, no host array is made.
    standin::set_capacity(standin::bytes_in_use() + sizeof(int) * T);
    // Taken after the capacity is set and before the call, so that the difference below counts
    // only what mt_allocate_counts itself obtained.
    const std::size_t before = standin::live_allocations();
    fls::mt_passbuffers b;
    EXPECT_EQ(captured_stderr([&] { EXPECT_EQ(fls::mt_allocate_counts(p, b), -1); }),
              "marchingtets_gpu error: failed to allocate counting buffers\n");
    // A failed call leaves the buffers it did obtain in the record and does not release them
    // itself. The device counts are therefore still held and account for the one additional live
    // allocation.
    EXPECT_NE(b.devcounts, nullptr);
    EXPECT_EQ(b.devoffsets, nullptr);
    EXPECT_EQ(b.hostcounts, nullptr);
    EXPECT_EQ(b.hostoffsets, nullptr);
    EXPECT_EQ(standin::live_allocations(), before + 1);
    float area = 0.0f;
    // With the capacity equal to the bytes already in use, the area call cannot obtain any device
    // buffer at all.
    standin::set_capacity(standin::bytes_in_use());
    captured_stderr([&] { EXPECT_EQ(fls::marchingtets_area_gpu_checked(p, &area), -1); });
}

// The launch counter keeps running, so the test works with differences. Mesh mode is the mesh run
// followed by the area run, and its constant must cover the launches of both; area mode is the
// area run alone. A launch added to a pass has to be added to these constants.
TEST_F(Pipeline, EachModeMakesItsNamedNumberOfLaunches)
{
    const auto p = sphere_grid(5, 5, 5, 0.7f);
    const unsigned long l0 = qorcuda::device::get_launch_progress().launches;
    fls::bagoftriangles bag;
    captured_stdout([&] { fls::marchingtets_gpu(p, &bag); });
    fls::marchingtets_area_gpu(p);
    const unsigned long l1 = qorcuda::device::get_launch_progress().launches;
    EXPECT_EQ(l1 - l0, static_cast<unsigned long>(fls::mt_mesh_mode_launches));
    fls::marchingtets_area_gpu(p);
    EXPECT_EQ(qorcuda::device::get_launch_progress().launches - l1,
              static_cast<unsigned long>(fls::mt_area_mode_launches));
}

TEST_F(Pipeline, AFailedFinalCopyFailsTheWholeCall)
{
    const auto p = sphere_grid(6, 6, 6, 0.7f);
    const reference ref = serial_reference(p, threads_for(p));
    fls::bagoftriangles bag;
    prefill(bag, 11, 2.0f);
    // The counts come back and the offsets go out; the triangles do not arrive.
    standin::fail_next_copies(1, qorcuda::device::error_invalid_value, 2);
    int result = 0;
    // The last argument of the injection lets two copies pass before one fails: the counts, the
    // offsets, then the triangles.
    qorcu_test::printed out = qorcu_test::captured_streams([&] { result = fls::marchingtets_gpu_checked(p, &bag); });
    EXPECT_EQ(out.out, launch_line(1) + count_line(ref.total));
    EXPECT_EQ(out.err, "marchingtets_gpu error: failed to copy the triangles to the bag\n");
    EXPECT_EQ(result, -1);
    // The earlier contents are gone as well: after a failed final copy the bag is empty rather
    // than left with its 11 old triangles.
    EXPECT_EQ(bag.buffer.length, 0);
    // The offsets do not reach the device.
    standin::fail_next_copies(1, qorcuda::device::error_invalid_value, 1);
    // Now only one copy passes before the failure. The counts reach the host but the offsets do
    // not reach the device, which is reported as a failed exchange, and the total is not printed.
    out = qorcu_test::captured_streams([&] { result = fls::marchingtets_gpu_checked(p, &bag); });
    EXPECT_EQ(out.out, launch_line(1));
    EXPECT_EQ(out.err, "marchingtets_gpu error: failed to exchange the triangle counts\n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(qorcuda::device::get_last_error(), qorcuda::device::success);
}
