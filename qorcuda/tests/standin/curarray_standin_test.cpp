#include "testsupport/device_fixture.hpp"
#include "qorcuda/qorcurarray.hpp"
#include "qorcuda/backend/qorcu_device_standin.hpp"
#include "testsupport/stderr_capture.hpp"
#include "testsupport/stdout_capture.hpp"
#include "testsupport/stream_capture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qorcuda::curarray;
using qorcuda::curarray_device_delete;
using qorcuda::curarray_pull;
using qorcuda::curarray_push;
namespace device = qorcuda::device;
namespace standin = qorcuda::device::standin;
using image = qorcuda::detail::curarray_image<int>;

// Every test starts and must end with no device memory in use and no pending error.
class curarray_test : public qorcu_test::device_fixture {
protected:
    // The error check comes before the base teardown. A test that provokes a device error must see
    // it consumed, either by the call under test or by its own get_last_error, or it fails here.
    void TearDown() override
    {
        EXPECT_EQ(device::get_last_error(), device::success);
        device_fixture::TearDown();
    }
};

// What the device copy holds: its record, its tables and every sub-array.
struct device_state {
    // The record as the device holds it, so the table pointers inside it are device addresses and
    // can be read only through device::memcpy.
    image rec{};
    std::vector<int> lengths;
    std::vector<int*> pointers;
    std::vector<std::vector<int>> values;
};

// Starts from a.devptr and follows the pointers stored on the device, not those in the host
// record, so it sees what a kernel would see. EXPECT is used throughout because gtest's ASSERT
// macros need a function that returns void.
device_state read_device(const curarray<int>& a)
{
    device_state s;
    // The range checked is that of a whole curarray, larger or equal to what is copied next,
    // because kernels receive this address as a curarray pointer.
    EXPECT_TRUE(standin::is_device_range(a.devptr, sizeof(curarray<int>)));
    // The bytes go into an image, not a curarray: the destructor of a curarray releases host and
    // device storage and would act on the copied pointers.
    EXPECT_EQ(device::memcpy(&s.rec, a.devptr, sizeof(image), device::copy_device_to_host), device::success);
    const int n = s.rec.Narrays;
    s.lengths.resize(n);
    s.pointers.resize(n);
    s.values.resize(n);
    // With no sub-arrays there are no table entries to read, so both vectors stay empty.
    if (n > 0) {
        EXPECT_EQ(device::memcpy(s.lengths.data(), s.rec.Nx, sizeof(int) * n, device::copy_device_to_host),
                  device::success);
        EXPECT_EQ(device::memcpy(s.pointers.data(), s.rec.devarrays, sizeof(int*) * n, device::copy_device_to_host),
                  device::success);
    }
    for (int i = 0; i < n; ++i) {
        // An empty sub-array keeps an empty values entry, while its raw length and pointer stay in
        // the result for the caller to check.
        if (s.pointers[i] == nullptr || s.lengths[i] <= 0) continue;
        EXPECT_TRUE(standin::is_device_range(s.pointers[i], sizeof(int) * s.lengths[i])) << i;
        s.values[i].resize(s.lengths[i]);
        EXPECT_EQ(
            device::memcpy(s.values[i].data(), s.pointers[i], sizeof(int) * s.lengths[i], device::copy_device_to_host),
            device::success);
    }
    return s;
}

// An empty sub-array has a null pointer and length 0, which gives an empty vector. The index must
// lie within the record's tables.
std::vector<int> host_values(const curarray<int>& a, int i)
{
    return std::vector<int>(a.hostarrays[i], a.hostarrays[i] + a.Nx[i]);
}

// Sub-array i gets length lengths[i] and values 100 * i + j.
void fill(curarray<int>& a, const std::vector<int>& lengths)
{
    // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on
    // with a partly filled array.
    ASSERT_EQ(a.resize(static_cast<int>(lengths.size())), 1);
    for (int i = 0; i < a.Narrays; ++i) {
        ASSERT_EQ(a.resize_array(i, lengths[i]), 1);
        // Sub-array 3 of length 4 gets 300, 301, 302, 303. Values from different sub-arrays cannot
        // coincide while lengths stay at 100 or below, so a mixed-up buffer shows.
        for (int j = 0; j < a.Nx[i]; ++j) a.hostarrays[i][j] = 100 * i + j;
    }
}

// Device copy and host copy agree in lengths, pointers and values.
void expect_in_step(const curarray<int>& a)
{
    const device_state s = read_device(a);
    EXPECT_EQ(s.rec.device, a.device);
    // The device record carries neither its own address nor the host table, since host pointers
    // mean nothing to a kernel.
    EXPECT_EQ(s.rec.devptr, nullptr);
    EXPECT_EQ(s.rec.hostarrays, nullptr);
    // The counts must match before the loop, which indexes the device vectors by the host's count.
    ASSERT_EQ(s.rec.Narrays, a.Narrays);
    for (int i = 0; i < a.Narrays; ++i) {
        EXPECT_EQ(s.lengths[i], a.Nx[i]) << i;
        EXPECT_EQ(s.pointers[i], a.devarrays[i]) << i;
        // A null pointer and a zero length go together, on the host here and for the device
        // pointer on the next line.
        EXPECT_EQ(a.hostarrays[i] == nullptr, a.Nx[i] == 0) << i;
        EXPECT_EQ(a.devarrays[i] == nullptr, a.Nx[i] == 0) << i;
        if (a.Nx[i] > 0) {
            EXPECT_EQ(s.values[i], host_values(a, i)) << i;
        }
    }
}

// Squares the elements in place on the device. Threads share out whole sub-arrays, so no element
// is squared twice.
QORCU_GLOBAL void square_kf(curarray<int>* a)
{
    // Starting at its own index and stepping by the thread count, thread 1 of 4 takes sub-arrays 1
    // and 5 out of 9, and thread 0 takes 0, 4 and 8.
    for (long i = qorcuda::qorcu_thread_index(); i < a->Narrays; i += qorcuda::qorcu_thread_count())
        for (int j = 0; j < a->Nx[i]; ++j) a->devarrays[i][j] = a->devarrays[i][j] * a->devarrays[i][j];
}

TEST_F(curarray_test, default_record_has_nothing)
{
    curarray<int> a;
    EXPECT_EQ(a.device, -1);
    EXPECT_EQ(a.devptr, nullptr);
    EXPECT_EQ(a.Narrays, 0);
    EXPECT_EQ(a.Nx, nullptr);
    EXPECT_EQ(a.hostarrays, nullptr);
    EXPECT_EQ(a.devarrays, nullptr);
}

TEST_F(curarray_test, resize_gives_empty_sub_arrays_on_the_current_device)
{
    curarray<int> a;
    ASSERT_EQ(a.resize(6), 1);
    EXPECT_EQ(a.Narrays, 6);
    // resize already notes the device although no copy exists yet, so only a non-null devptr tells
    // that there is a copy.
    EXPECT_EQ(a.device, 0);
    EXPECT_EQ(a.devptr, nullptr);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(a.Nx[i], 0);
        EXPECT_EQ(a.hostarrays[i], nullptr);
        EXPECT_EQ(a.devarrays[i], nullptr);
    }
    // A negative count is accepted as zero: the call succeeds and the tables are gone.
    EXPECT_EQ(a.resize(-2), 1);
    EXPECT_EQ(a.Narrays, 0);
    EXPECT_EQ(a.Nx, nullptr);
}

// Resizing keeps the values common to the old and the new length and sets added elements to zero.
// Length 0 or below releases the storage and leaves a null pointer.
TEST_F(curarray_test, resize_array_rules)
{
    curarray<int> a;
    ASSERT_EQ(a.resize(2), 1);
    ASSERT_EQ(a.resize_array(0, 3), 1);
    EXPECT_EQ(host_values(a, 0), (std::vector<int>{0, 0, 0}));
    for (int j = 0; j < 3; ++j) a.hostarrays[0][j] = j + 1;

    int* same = a.hostarrays[0];
    EXPECT_EQ(a.resize_array(0, 3), 1);
    EXPECT_EQ(a.hostarrays[0], same) << "same length keeps the storage";

    ASSERT_EQ(a.resize_array(0, 5), 1);
    // Growing from 3 to 5 keeps 1, 2, 3 and appends two zeros; the next step cuts this to the
    // first two.
    EXPECT_EQ(host_values(a, 0), (std::vector<int>{1, 2, 3, 0, 0}));
    ASSERT_EQ(a.resize_array(0, 2), 1);
    EXPECT_EQ(host_values(a, 0), (std::vector<int>{1, 2}));
    ASSERT_EQ(a.resize_array(0, 0), 1);
    EXPECT_EQ(a.Nx[0], 0);
    EXPECT_EQ(a.hostarrays[0], nullptr);
    ASSERT_EQ(a.resize_array(1, 4), 1);
    // A negative length ends up stored as 0, not as -1, so loops and size computations over Nx
    // stay valid.
    ASSERT_EQ(a.resize_array(1, -1), 1);
    EXPECT_EQ(a.Nx[1], 0);
    EXPECT_EQ(a.hostarrays[1], nullptr);
}

TEST_F(curarray_test, resize_array_out_of_range_is_refused)
{
    curarray<int> a;
    ASSERT_EQ(a.resize(3), 1);
    int r = 0;
    // Index 3 is the first one past the end of 3 sub-arrays, the closest bad value to a good one.
    const std::string out = qorcu_test::captured_stderr([&] { r = a.resize_array(3, 4); });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(out, "curarray::resize_array: sub-array 3 out of range (3 sub-arrays)\n");
    EXPECT_EQ(qorcu_test::captured_stderr([&] { r = a.resize_array(-1, 4); }),
              "curarray::resize_array: sub-array -1 out of range (3 sub-arrays)\n");
    // A record that was never resized has no sub-arrays, so even index 0 is refused.
    curarray<int> empty;
    EXPECT_EQ(empty.resize_array(0, 1), -1);
    // The refused calls changed no length in the record.
    EXPECT_EQ(a.Nx[0] + a.Nx[1] + a.Nx[2], 0);
}

TEST_F(curarray_test, device_send_mirrors_the_host)
{
    curarray<int> a;
    fill(a, {3, 0, 1, 4});
    ASSERT_EQ(a.device_send(), 1);
    ASSERT_NE(a.devptr, nullptr);
    EXPECT_EQ(a.device, 0);
    expect_in_step(a);
    // Record, two tables and the three non-empty sub-arrays.
    EXPECT_EQ(standin::live_allocations(), allocs0_ + 6);
    EXPECT_EQ(read_device(a).values[3], (std::vector<int>{300, 301, 302, 303}));
}

TEST_F(curarray_test, device_send_again_replaces_the_copy)
{
    curarray<int> a;
    fill(a, {2, 2});
    ASSERT_EQ(a.device_send(), 1);
    const std::size_t in_use = standin::bytes_in_use();
    a.hostarrays[1][1] = -7;
    ASSERT_EQ(a.device_send(), 1);
    // Equal memory use means that the second send released the first copy; otherwise the total
    // would have grown.
    EXPECT_EQ(standin::bytes_in_use(), in_use);
    EXPECT_EQ(read_device(a).values[1][1], -7);
}

TEST_F(curarray_test, device_send_of_no_sub_arrays)
{
    curarray<int> a;
    ASSERT_EQ(a.resize(0), 1);
    // A record with no sub-arrays still gets a device record, so devptr is valid and push and pull
    // have something to work on.
    ASSERT_EQ(a.device_send(), 1);
    const device_state s = read_device(a);
    EXPECT_EQ(s.rec.Narrays, 0);
    EXPECT_EQ(curarray_push(&a), 1);
    EXPECT_EQ(curarray_pull(&a), 1);
}

// Whatever device memory is left, a send either makes the whole copy or
// fails leaving nothing allocated.
TEST_F(curarray_test, device_send_fails_cleanly_at_every_step)
{
    curarray<int> a;
    fill(a, {3, 0, 5, 2});
    ASSERT_EQ(a.device_send(), 1);
    // The size of a complete copy, measured from a real send, sets the upper end of the budgets
    // tried below.
    const std::size_t needed = standin::bytes_in_use() - bytes0_;
    ASSERT_EQ(curarray_device_delete(&a), 1);

    int failures = 0;
    // Raising the limit 4 bytes at a time moves the point where memory runs out from the first
    // allocation towards the last, so cleanup is tried with different amounts already allocated.
    for (std::size_t budget = 0; budget <= needed; budget += 4) {
        standin::set_capacity(bytes0_ + budget);
        const int r = a.device_send();
        // Consumes the error a failed send left pending, which would otherwise reach the check in
        // TearDown.
        device::get_last_error();
        if (r == 1) {
            expect_in_step(a);
            // The finished copy has to go before the next budget, since the limit counts from the
            // baseline.
            ASSERT_EQ(curarray_device_delete(&a), 1);
        } else {
            ++failures;
            EXPECT_EQ(r, -1);
            EXPECT_EQ(a.devptr, nullptr);
            EXPECT_EQ(a.device, -1);
            for (int i = 0; i < a.Narrays; ++i) EXPECT_EQ(a.devarrays[i], nullptr);
            EXPECT_EQ(standin::bytes_in_use(), bytes0_) << "budget " << budget;
        }
    }
    // Guards the loop itself: if no budget had caused a failure, the checks in the failure branch
    // would never have run.
    EXPECT_GT(failures, 0);
    standin::reset();
    standin::fail_next_allocations(1);
    EXPECT_EQ(a.device_send(), -1);
    device::get_last_error();
    EXPECT_EQ(standin::live_allocations(), allocs0_);
    // The host side is untouched by failures.
    EXPECT_EQ(host_values(a, 2), (std::vector<int>{200, 201, 202, 203, 204}));
}

TEST_F(curarray_test, push_and_pull_round_trip)
{
    curarray<int> a;
    fill(a, {4, 1, 0, 3});
    ASSERT_EQ(a.device_send(), 1);
    // New host values, negative to differ from those already sent: sub-array 3 becomes -30, -31,
    // -32. The device still holds the old ones until the push.
    for (int i = 0; i < a.Narrays; ++i)
        for (int j = 0; j < a.Nx[i]; ++j) a.hostarrays[i][j] = -(10 * i + j);
    // Device addresses before the push. With unchanged lengths the push has to copy into the same
    // buffers, since a kernel may have been given them.
    const std::vector<int*> ptrs(a.devarrays, a.devarrays + a.Narrays);
    std::string out = qorcu_test::captured_output([&] { EXPECT_EQ(curarray_push(&a), 1); });
    EXPECT_EQ(out, "");
    expect_in_step(a);
    EXPECT_EQ(std::vector<int*>(a.devarrays, a.devarrays + a.Narrays), ptrs) << "unchanged lengths keep buffers";

    // Clobber the host copy; pull brings the device values back.
    for (int i = 0; i < a.Narrays; ++i)
        for (int j = 0; j < a.Nx[i]; ++j) a.hostarrays[i][j] = 0;
    out = qorcu_test::captured_output([&] { EXPECT_EQ(curarray_pull(&a), 1); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(host_values(a, 0), (std::vector<int>{0, -1, -2, -3}));
    EXPECT_EQ(host_values(a, 3), (std::vector<int>{-30, -31, -32}));
    expect_in_step(a);
}

TEST_F(curarray_test, pull_after_a_kernel_brings_values_back)
{
    // The outcome must not depend on the worker setting, so the whole sequence runs again with a
    // fresh array for each.
    for (int workers : {1, 0}) {
        SCOPED_TRACE(workers);
        device::set_host_workers(workers);
        curarray<int> a;
        fill(a, {3, 0, 2, 5, 1, 4, 0, 2, 3});
        ASSERT_EQ(a.device_send(), 1);
        // The tables are saved before the launch because pull should replace the values only,
        // leaving lengths, device addresses and host storage where they were.
        const std::vector<int> lengths(a.Nx, a.Nx + a.Narrays);
        const std::vector<int*> ptrs(a.devarrays, a.devarrays + a.Narrays);
        const std::vector<int*> hosts(a.hostarrays, a.hostarrays + a.Narrays);
        // The kernel gets the device record, not the address of the host object. Its results reach
        // the host only with the pull below.
        qorcuda::qorcu_launch(square_kf, 4, 1, a.devptr);
        ASSERT_EQ(device::get_last_error(), device::success);
        ASSERT_EQ(curarray_pull(&a), 1);
        EXPECT_EQ(std::vector<int>(a.Nx, a.Nx + a.Narrays), lengths);
        EXPECT_EQ(std::vector<int*>(a.devarrays, a.devarrays + a.Narrays), ptrs);
        EXPECT_EQ(std::vector<int*>(a.hostarrays, a.hostarrays + a.Narrays), hosts);
        // Element 2 of sub-array 3 was 302 and comes back as 91204.
        for (int i = 0; i < a.Narrays; ++i)
            for (int j = 0; j < a.Nx[i]; ++j) EXPECT_EQ(a.hostarrays[i][j], (100 * i + j) * (100 * i + j));
    }
}

TEST_F(curarray_test, sub_array_resized_to_zero_is_freed_at_next_push)
{
    curarray<int> a;
    fill(a, {3, 6, 2});
    ASSERT_EQ(a.device_send(), 1);
    const std::size_t in_use = standin::bytes_in_use();
    const std::size_t allocs = standin::live_allocations();
    // Kept because the push sets the table entry to null, after which the released address could
    // no longer be checked.
    int* old = a.devarrays[1];
    ASSERT_EQ(a.resize_array(1, 0), 1);
    // resize_array works on the host side alone, so host and device disagree from here until the
    // push.
    EXPECT_EQ(a.devarrays[1], old) << "the device side waits for the push";
    ASSERT_EQ(curarray_push(&a), 1);
    EXPECT_EQ(a.devarrays[1], nullptr);
    EXPECT_FALSE(standin::is_device_range(old, 1));
    // Only the buffer of the 6 ints goes away; the record, both tables and the other two buffers
    // remain.
    EXPECT_EQ(standin::bytes_in_use(), in_use - 6 * sizeof(int));
    EXPECT_EQ(standin::live_allocations(), allocs - 1);
    const device_state s = read_device(a);
    EXPECT_EQ(s.pointers[1], nullptr);
    EXPECT_EQ(s.lengths[1], 0);
    expect_in_step(a);
}

TEST_F(curarray_test, resized_sub_arrays_get_new_device_buffers)
{
    curarray<int> a;
    fill(a, {2, 0, 3});
    ASSERT_EQ(a.device_send(), 1);
    ASSERT_EQ(a.resize_array(0, 5), 1);
    ASSERT_EQ(a.resize_array(1, 2), 1);
    a.hostarrays[0][4] = 44;
    a.hostarrays[1][1] = 11;
    ASSERT_EQ(curarray_push(&a), 1);
    expect_in_step(a);
    // Sub-array 0 held 0, 1 before it grew to 5, so elements 2 and 3 are the zeros from the resize
    // and element 4 is the value set above.
    EXPECT_EQ(read_device(a).values[0], (std::vector<int>{0, 1, 0, 0, 44}));
    // One record, two tables and three buffers. Sub-array 1 had none before, and the outgrown
    // buffer of sub-array 0 must have been freed for the count to fit.
    EXPECT_EQ(standin::live_allocations(), allocs0_ + 6);
}

TEST_F(curarray_test, push_that_cannot_allocate_leaves_the_sub_array_empty_on_the_device)
{
    curarray<int> a;
    fill(a, {2, 2});
    ASSERT_EQ(a.device_send(), 1);
    ASSERT_EQ(a.resize_array(1, 8), 1);
    a.hostarrays[1][7] = 77;
    // Sub-array 0 has kept its length and needs no new buffer, so the one failure falls on the
    // buffer for sub-array 1.
    standin::fail_next_allocations(1);
    int r = 0;
    const std::string out = qorcu_test::captured_stderr([&] { r = curarray_push(&a); });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(out, "curarray_push cuda error: :out of memory\n");
    const device_state s = read_device(a);
    // The device length drops to 0 along with the null pointer. A kernel that loops up to the
    // length then does nothing instead of following a null pointer.
    EXPECT_EQ(s.lengths[1], 0);
    EXPECT_EQ(s.pointers[1], nullptr);
    EXPECT_EQ(a.devarrays[1], nullptr);
    EXPECT_EQ(a.Nx[1], 8) << "the host keeps its sub-array";
    // The next push succeeds and catches up.
    ASSERT_EQ(curarray_push(&a), 1);
    expect_in_step(a);
    EXPECT_EQ(read_device(a).values[1][7], 77);
}

TEST_F(curarray_test, pull_follows_device_lengths)
{
    curarray<int> a;
    fill(a, {4, 3});
    ASSERT_EQ(a.device_send(), 1);
    // A kernel shortens sub-array 0 to 2 and empties sub-array 1.
    const int lengths[2] = {2, 0};
    image rec{};
    ASSERT_EQ(device::memcpy(&rec, a.devptr, sizeof rec, device::copy_device_to_host), device::success);
    // Writes straight into the device's length table, as a kernel would, so the host record knows
    // nothing of the change before the pull.
    ASSERT_EQ(device::memcpy(rec.Nx, lengths, sizeof lengths, device::copy_host_to_device), device::success);
    ASSERT_EQ(curarray_pull(&a), 1);
    // The first 2 of the 4 values survive; the host sub-array shrinks to the device's length.
    EXPECT_EQ(host_values(a, 0), (std::vector<int>{0, 1}));
    EXPECT_EQ(a.Nx[1], 0);
    EXPECT_EQ(a.hostarrays[1], nullptr);
    EXPECT_NE(a.devarrays[1], nullptr) << "the device buffer is the device's until the next push";
    // The push frees what the device no longer uses.
    ASSERT_EQ(curarray_push(&a), 1);
    EXPECT_EQ(a.devarrays[1], nullptr);
    expect_in_step(a);
    // What remains is the record, two tables and the buffer of sub-array 0.
    EXPECT_EQ(standin::live_allocations(), allocs0_ + 4);
}

TEST_F(curarray_test, pull_growing_a_sub_array)
{
    curarray<int> a;
    fill(a, {2});
    ASSERT_EQ(a.device_send(), 1);
    // Sub-array 0 on the device: a 3-element buffer of 7, 8, 9.
    image rec{};
    ASSERT_EQ(device::memcpy(&rec, a.devptr, sizeof rec, device::copy_device_to_host), device::success);
    int* buf = nullptr;
    ASSERT_EQ(device::malloc_n(&buf, 3), device::success);
    const int vals[3] = {7, 8, 9};
    const int three = 3;
    ASSERT_EQ(device::memcpy(buf, vals, sizeof vals, device::copy_host_to_device), device::success);
    ASSERT_EQ(device::memcpy(rec.Nx, &three, sizeof three, device::copy_host_to_device), device::success);
    // The pull overwrites this table entry, so the address must be saved now or the buffer could
    // not be freed later.
    int* const old = a.devarrays[0];
    // Replaces the pointer in the device table, which together with the length written above makes
    // the device copy consistent again.
    ASSERT_EQ(device::memcpy(rec.devarrays, &buf, sizeof buf, device::copy_host_to_device), device::success);
    ASSERT_EQ(curarray_pull(&a), 1);
    EXPECT_EQ(host_values(a, 0), (std::vector<int>{7, 8, 9}));
    // The pull takes over the device's pointer, so the new buffer now belongs to the array and is
    // released with it.
    EXPECT_EQ(a.devarrays[0], buf);
    // Nothing refers to the old buffer any more, so the test frees it; the array would not.
    device::free(old);
    expect_in_step(a);
}

TEST_F(curarray_test, device_delete_frees_everything_and_keeps_the_host)
{
    curarray<int> a;
    fill(a, {3, 0, 2});
    ASSERT_EQ(a.device_send(), 1);
    EXPECT_EQ(curarray_device_delete(&a), 1);
    EXPECT_EQ(a.devptr, nullptr);
    EXPECT_EQ(a.device, -1);
    for (int i = 0; i < a.Narrays; ++i) EXPECT_EQ(a.devarrays[i], nullptr);
    EXPECT_EQ(standin::live_allocations(), allocs0_);
    EXPECT_EQ(host_values(a, 2), (std::vector<int>{200, 201}));
    // Deleting twice is allowed and succeeds, unlike a null record, which returns -1 in the calls
    // below.
    EXPECT_EQ(curarray_device_delete(&a), 1) << "nothing to delete";
    // The element type is spelled out because it cannot be deduced from nullptr.
    EXPECT_EQ(curarray_device_delete<int>(nullptr), -1);
    EXPECT_EQ(curarray_push<int>(nullptr), -1);
    EXPECT_EQ(curarray_pull<int>(nullptr), -1);
}

TEST_F(curarray_test, destructor_frees_host_and_device)
{
    // Created with new so that the destructor runs at a chosen point, inside the test and ahead of
    // the teardown.
    curarray<int>* a = new curarray<int>();
    fill(*a, {5, 1, 0, 7});
    ASSERT_EQ(a->device_send(), 1);
    EXPECT_GT(standin::live_allocations(), allocs0_);
    delete a;
    // TearDown checks that nothing is left on the device.
}

TEST_F(curarray_test, new_number_of_sub_arrays_after_send)
{
    curarray<int> a;
    fill(a, {2, 2, 2});
    ASSERT_EQ(a.device_send(), 1);
    // Resizing the record releases its device copy; the next push makes a new one.
    ASSERT_EQ(a.resize(5), 1);
    EXPECT_EQ(a.devptr, nullptr);
    // The resize frees the buffers and tables as well as the record, not just the pointer to them.
    EXPECT_EQ(standin::live_allocations(), allocs0_);
    ASSERT_EQ(a.resize_array(4, 3), 1);
    ASSERT_EQ(curarray_push(&a), 1);
    ASSERT_NE(a.devptr, nullptr);
    expect_in_step(a);
    EXPECT_EQ(read_device(a).rec.Narrays, 5);
}

TEST_F(curarray_test, push_rebuilds_a_copy_made_for_another_count)
{
    curarray<int> a;
    fill(a, {1, 2, 3});
    ASSERT_EQ(a.device_send(), 1);
    // The device record claims 2 sub-arrays, its tables having been made for 3.
    image rec{};
    ASSERT_EQ(device::memcpy(&rec, a.devptr, sizeof rec, device::copy_device_to_host), device::success);
    // Only the count in the device record is altered; the tables and the three buffers stay as
    // they were.
    rec.Narrays = 2;
    ASSERT_EQ(device::memcpy(a.devptr, &rec, sizeof rec, device::copy_host_to_device), device::success);
    const std::size_t allocs = standin::live_allocations();
    ASSERT_EQ(curarray_push(&a), 1);
    // The rebuilt copy again takes a record, two tables and three buffers. An equal count shows
    // that the old copy was released in full, including the third buffer, which the altered count
    // no longer covers.
    EXPECT_EQ(standin::live_allocations(), allocs);
    expect_in_step(a);
    EXPECT_EQ(read_device(a).rec.Narrays, 3);
}

TEST_F(curarray_test, push_without_a_device_copy_makes_one)
{
    curarray<int> a;
    fill(a, {2, 3});
    // A push with no copy to update does the work of a send, so callers need not call device_send
    // first.
    ASSERT_EQ(curarray_push(&a), 1);
    ASSERT_NE(a.devptr, nullptr);
    expect_in_step(a);
}

TEST_F(curarray_test, pull_without_a_device_copy_changes_nothing)
{
    curarray<int> a;
    fill(a, {2, 3});
    // There is nothing to read from, so the pull fails and leaves the host values alone.
    EXPECT_EQ(curarray_pull(&a), -1);
    EXPECT_EQ(host_values(a, 1), (std::vector<int>{100, 101, 102}));
    EXPECT_EQ(a.devptr, nullptr);
}

TEST_F(curarray_test, pull_reports_a_count_mismatch)
{
    curarray<int> a;
    fill(a, {1, 2});
    ASSERT_EQ(a.device_send(), 1);
    image rec{};
    ASSERT_EQ(device::memcpy(&rec, a.devptr, sizeof rec, device::copy_device_to_host), device::success);
    // With a count of 9 the pull would read past tables made for 2, so it has to refuse before
    // touching the host.
    rec.Narrays = 9;
    ASSERT_EQ(device::memcpy(a.devptr, &rec, sizeof rec, device::copy_host_to_device), device::success);
    int r = 0;
    const std::string out = qorcu_test::captured_stderr([&] { r = curarray_pull(&a); });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(out, "curarray_pull error: the device copy holds 9 sub-arrays, the record 2\n");
    EXPECT_EQ(host_values(a, 1), (std::vector<int>{100, 101}));
    // The true count goes back before the array is destroyed, so that the release of the copy
    // finds a record that fits its tables.
    rec.Narrays = 2;
    ASSERT_EQ(device::memcpy(a.devptr, &rec, sizeof rec, device::copy_host_to_device), device::success);
}

TEST_F(curarray_test, kernel_of_the_self_test_writes_indices)
{
    for (int workers : {1, 0}) {
        SCOPED_TRACE(workers);
        device::set_host_workers(workers);
        curarray<int> a;
        std::vector<int> lengths(300);
        // Lengths run 0 to 6 over and over, so 43 of the 300 sub-arrays are empty. There are more
        // sub-arrays than the 128 threads launched, so some threads must handle several.
        for (int i = 0; i < 300; ++i) lengths[i] = i % 7;
        fill(a, lengths);
        ASSERT_EQ(a.device_send(), 1);
        qorcuda::qorcu_launch(qorcuda::test_qorcurarray1_kf1, 128, 1, a.devptr);
        ASSERT_EQ(device::get_last_error(), device::success);
        ASSERT_EQ(curarray_pull(&a), 1);
        for (int i = 0; i < a.Narrays; ++i) {
            ASSERT_EQ(a.Nx[i], i % 7);
            // The kernel replaces the 100 * i + j of fill with the plain index j, so values left
            // over from the send show for sub-arrays above 0.
            for (int j = 0; j < a.Nx[i]; ++j) ASSERT_EQ(a.hostarrays[i][j], j) << i;
        }
    }
}

TEST_F(curarray_test, self_test_output)
{
    const std::string expected = "test_qorcurarray1:\n"
                                 "array[0], size 5\n"
                                 "array[1], size 5\n"
                                 "array[2], size 5\n"
                                 "array[3], size 5\n"
                                 "array[4], size 5\n"
                                 "array[0], size 0\n"
                                 "array[1], size 1\n"
                                 "array[2], size 2\n"
                                 "array[3], size 3\n"
                                 "array[4], size 4\n";
    for (int workers : {1, 0}) {
        SCOPED_TRACE(workers);
        device::set_host_workers(workers);
        // Starts as true so that the false expected below must come from the call.
        bool r = true;
        EXPECT_EQ(qorcu_test::captured_stdout([&] { r = qorcuda::test_qorcurarray1(); }), expected);
        EXPECT_FALSE(r);
        // The self test has to release its own arrays, since the fixture's baseline must hold
        // after each pass.
        EXPECT_EQ(standin::live_allocations(), allocs0_);
    }
}

TEST_F(curarray_test, self_test_reports_a_failed_send)
{
    standin::fail_next_allocations(1);
    const qorcu_test::printed p = qorcu_test::captured_streams([] { qorcuda::test_qorcurarray1(); });
    EXPECT_EQ(p.err, "debug error trap 1: out of memory\n");
    // The first push makes the copy the send could not.
    EXPECT_EQ(p.out.substr(0, p.out.find("array[0]")), "test_qorcurarray1:\n");
    EXPECT_NE(p.out.find("array[4], size 4\n"), std::string::npos);
}

// A copy that fails at any step of a send or a push is reported and leaks
// nothing; once the failure lies past the last copy, the call succeeds.
TEST_F(curarray_test, failed_copies_at_every_step_leak_nothing)
{
    curarray<int> a;
    fill(a, {3, 0, 5, 2});
    int failures = 0;
    // skip lets that many copies through before one fails, so each pass breaks the send one copy
    // later. The limit of 40 only keeps the loop finite.
    for (int skip = 0; skip < 40; ++skip) {
        standin::fail_next_copies(1, device::error_invalid_value, skip);
        const int r = a.device_send();
        device::get_last_error();
        if (r == 1) {
            // The send finished before the injected failure was used, so it is still waiting and
            // would hit the copies made by expect_in_step.
            standin::reset();
            expect_in_step(a);
            ASSERT_EQ(curarray_device_delete(&a), 1);
            break;
        }
        ++failures;
        EXPECT_EQ(a.devptr, nullptr) << skip;
        EXPECT_EQ(standin::bytes_in_use(), bytes0_) << skip;
    }
    EXPECT_GT(failures, 2);
    EXPECT_EQ(host_values(a, 2), (std::vector<int>{200, 201, 202, 203, 204}));

    ASSERT_EQ(a.device_send(), 1);
    // Gives the push a sub-array that is empty on the device, so it has table entries to update as
    // well as values to copy.
    ASSERT_EQ(a.resize_array(1, 4), 1);
    for (int j = 0; j < 4; ++j) a.hostarrays[1][j] = 7 + j;
    int push_failures = 0;
    for (int skip = 0; skip < 40; ++skip) {
        standin::fail_next_copies(1, device::error_invalid_value, skip);
        int r = 0;
        const std::string out = qorcu_test::captured_stderr([&] { r = curarray_push(&a); });
        device::get_last_error();
        // Unlike a failed send, a failed push must keep the device copy; use back at the baseline
        // would mean it was released.
        if (standin::bytes_in_use() == bytes0_) ADD_FAILURE() << "a failed push dropped the device copy";
        // Both signs are needed to count as success: a return of 1 and no message.
        if (r == 1 && out.empty()) break;
        ++push_failures;
        EXPECT_NE(out, "") << "a failed copy is reported, skip " << skip;
    }
    // The loop ends with a failure still armed, which would otherwise spoil the final push.
    standin::reset();
    EXPECT_GT(push_failures, 0);
    ASSERT_EQ(curarray_push(&a), 1);
    expect_in_step(a);
    ASSERT_EQ(curarray_device_delete(&a), 1);
}

} // namespace
