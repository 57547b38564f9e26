#include "testsupport/device_fixture.hpp"
#include "qorcuda/qorcuarray.hpp"
#include "qorcuda/qorcuarray_dops.hpp"
#include "qorcuda/backend/qorcu_device_standin.hpp"
#include "testsupport/stderr_capture.hpp"
#include "testsupport/stdout_capture.hpp"
#include "testsupport/stream_capture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using qorcuda::cuarray;
namespace device = qorcuda::device;
namespace standin = qorcuda::device::standin;

// Every test starts and must end with no device memory in use.
class cuarray_test : public qorcu_test::device_fixture {};

// Each value equals its index, so a shifted or stale element shows up at once. Only host memory is
// written; a device copy changes at the next send.
void fill_iota(cuarray<float>& a)
{
    for (int i = 0; i < a.length; ++i) a.data[i] = static_cast<float>(i);
}

// Reads back the device record at d and its elements.
struct device_view {
    // No record has length -1, so a view that was never filled cannot be taken for an empty one.
    int length = -1;
    bool data_null = false;
    std::vector<float> values;
};

// Works in two steps: the record is copied to the host, then its data pointer, which is a device
// address, is used to copy the elements. An empty record leaves values empty, so check the size
// before indexing.
device_view read_device(cuarray<float>* d)
{
    // This struct receives the record's raw bytes, so its members must match the order and types
    // of those in cuarray<float>.
    struct image {
        int length;
        float* data;
    } rec{};
    device_view v;
    EXPECT_TRUE(standin::is_device_range(d, sizeof(cuarray<float>)));
    EXPECT_EQ(device::memcpy(&rec, d, sizeof rec, device::copy_device_to_host), device::success);
    v.length = rec.length;
    v.data_null = rec.data == nullptr;
    if (rec.data != nullptr && rec.length > 0) {
        EXPECT_TRUE(standin::is_device_range(rec.data, sizeof(float) * rec.length));
        v.values.resize(rec.length);
        EXPECT_EQ(device::memcpy(v.values.data(), rec.data, sizeof(float) * rec.length, device::copy_device_to_host),
                  device::success);
    }
    return v;
}

TEST_F(cuarray_test, default_record_is_empty)
{
    cuarray<float> a;
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.data, nullptr);
}

TEST_F(cuarray_test, resize_rules)
{
    cuarray<int> a;
    ASSERT_EQ(a.resize(4), 1);
    ASSERT_EQ(a.length, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a.data[i], 0) << "new elements are T()";
    for (int i = 0; i < 4; ++i) a.data[i] = 10 + i;

    // The pointer is kept to show that resizing to the current length does not reallocate, so
    // pointers into the data stay usable.
    int* same = a.data;
    EXPECT_EQ(a.resize(4), 1);
    EXPECT_EQ(a.data, same) << "same length keeps the storage";

    ASSERT_EQ(a.resize(7), 1);
    ASSERT_EQ(a.length, 7);
    // Growing from 4 to 7 keeps the four old values and gives the three new places T().
    const int grown[7] = {10, 11, 12, 13, 0, 0, 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(a.data[i], grown[i]) << i;

    ASSERT_EQ(a.resize(2), 1);
    ASSERT_EQ(a.length, 2);
    EXPECT_EQ(a.data[0], 10);
    EXPECT_EQ(a.data[1], 11);

    // Growing again zero-fills what shrinking dropped.
    ASSERT_EQ(a.resize(3), 1);
    // Index 2 held 12 before the array shrank to 2, so a zero here shows that the dropped value
    // does not come back.
    EXPECT_EQ(a.data[2], 0);

    EXPECT_EQ(a.resize(0), 1);
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.data, nullptr);

    ASSERT_EQ(a.resize(5), 1);
    // A negative length acts like 0: the call succeeds, the length becomes 0 and data is null. The
    // second negative call checks the same on an array that is already empty.
    EXPECT_EQ(a.resize(-3), 1);
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.resize(-1), 1);
    EXPECT_EQ(a.length, 0);
}

TEST_F(cuarray_test, resize_of_records_zeroes_new_elements)
{
    // The struct has no constructor, so its words are zero only because new elements are
    // value-initialised as T().
    struct state {
        std::uint64_t s[2];
    };
    cuarray<state> a;
    ASSERT_EQ(a.resize(3), 1);
    a.data[0].s[0] = 7;
    a.data[0].s[1] = 8;
    ASSERT_EQ(a.resize(5), 1);
    EXPECT_EQ(a.data[0].s[0], 7u);
    EXPECT_EQ(a.data[0].s[1], 8u);
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(a.data[i].s[0], 0u);
        EXPECT_EQ(a.data[i].s[1], 0u);
    }
}

// The pointer must be null or hold an earlier device copy on entry, because the call releases
// whatever it refers to. On success it points to a new record, and the caller has to release that
// with device_free.
TEST_F(cuarray_test, send_overwrite_copies_length_and_elements)
{
    cuarray<float> a;
    a.resize(10);
    fill_iota(a);
    cuarray<float>* d = nullptr;
    ASSERT_EQ(a._device_send_overwrite(&d), 1);
    ASSERT_NE(d, nullptr);
    const device_view v = read_device(d);
    EXPECT_EQ(v.length, 10);
    ASSERT_EQ(v.values.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(v.values[i], static_cast<float>(i));
    // One allocation is the record, the other the element buffer. device_free has to release both
    // and then sets the caller's pointer to null.
    EXPECT_EQ(standin::live_allocations(), allocs0_ + 2);
    a.device_free(&d);
    EXPECT_EQ(d, nullptr);
}

TEST_F(cuarray_test, send_overwrite_of_empty_array_makes_empty_record)
{
    cuarray<float> a;
    cuarray<float>* d = nullptr;
    ASSERT_EQ(a._device_send_overwrite(&d), 1);
    ASSERT_NE(d, nullptr);
    const device_view v = read_device(d);
    EXPECT_EQ(v.length, 0);
    EXPECT_TRUE(v.data_null);
    // Only the record is allocated, since there are no elements to hold.
    EXPECT_EQ(standin::live_allocations(), allocs0_ + 1);
    cuarray<float>::device_free(&d);
    EXPECT_EQ(d, nullptr);
}

TEST_F(cuarray_test, sending_twice_through_one_pointer_releases_the_first_copy)
{
    cuarray<float> a;
    a.resize(50);
    fill_iota(a);
    cuarray<float>* d = nullptr;
    ASSERT_EQ(a._device_send_overwrite(&d), 1);
    // Both sends need the same amount of memory, so an unchanged byte count afterwards means the
    // first copy was freed.
    const std::size_t after_first = standin::bytes_in_use();
    a.data[3] = 42.0f;
    ASSERT_EQ(a._device_send_overwrite(&d), 1);
    EXPECT_EQ(standin::bytes_in_use(), after_first);
    EXPECT_EQ(standin::live_allocations(), allocs0_ + 2);
    EXPECT_EQ(read_device(d).values[3], 42.0f);
    a.device_free(&d);
}

// Both forms of null are accepted, a pointer holding null and a null address of the pointer, and
// neither leaves an error behind.
TEST_F(cuarray_test, device_free_of_null_does_nothing)
{
    cuarray<float>* d = nullptr;
    cuarray<float>::device_free(&d);
    cuarray<float>::device_free(nullptr);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(device::get_last_error(), device::success);
}

// Unlike _device_send_overwrite, device_send reuses an existing copy. With the length unchanged
// the record keeps its address and no memory is added, so device code holding that address sees
// the new values.
TEST_F(cuarray_test, device_send_refreshes_in_place)
{
    cuarray<float> a;
    a.resize(8);
    fill_iota(a);
    cuarray<float>* d = nullptr;
    ASSERT_EQ(a.device_send(&d), 1) << "null pointer: a new copy";
    ASSERT_NE(d, nullptr);
    cuarray<float>* const first = d;
    const std::size_t in_use = standin::bytes_in_use();

    for (int i = 0; i < 8; ++i) a.data[i] = 100.0f + i;
    ASSERT_EQ(a.device_send(&d), 1);
    EXPECT_EQ(d, first) << "a refresh keeps the device record";
    EXPECT_EQ(standin::bytes_in_use(), in_use);
    const device_view v = read_device(d);
    EXPECT_EQ(v.length, 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(v.values[i], 100.0f + i);
    a.device_free(&d);
}

TEST_F(cuarray_test, device_send_follows_a_resized_host_array)
{
    cuarray<float> a;
    a.resize(4);
    fill_iota(a);
    cuarray<float>* d = nullptr;
    ASSERT_EQ(a.device_send(&d), 1);
    cuarray<float>* const first = d;

    // Longer than the device buffer: a new buffer behind the same record.
    a.resize(20);
    fill_iota(a);
    ASSERT_EQ(a.device_send(&d), 1);
    EXPECT_EQ(d, first);
    device_view v = read_device(d);
    ASSERT_EQ(v.length, 20);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(v.values[i], static_cast<float>(i));
    // Still two allocations, so the buffer of 4 elements was released when the one of 20 replaced
    // it.
    EXPECT_EQ(standin::live_allocations(), allocs0_ + 2);

    // Shorter: the record's length follows the host.
    a.resize(6);
    // The device buffer holds 5 at this index from the previous send, so -5 shows that the
    // elements were copied again and not just the length.
    a.data[5] = -5.0f;
    ASSERT_EQ(a.device_send(&d), 1);
    EXPECT_EQ(d, first);
    v = read_device(d);
    ASSERT_EQ(v.length, 6);
    EXPECT_EQ(v.values[5], -5.0f);

    // Empty: a fresh empty record.
    a.resize(0);
    // The record's address is not compared here, because an empty array gets a new record. Code
    // that kept the old address must read d again.
    ASSERT_EQ(a.device_send(&d), 1);
    v = read_device(d);
    EXPECT_EQ(v.length, 0);
    EXPECT_TRUE(v.data_null);
    EXPECT_EQ(standin::live_allocations(), allocs0_ + 1);

    // From an empty device record to a filled array.
    a.resize(3);
    fill_iota(a);
    ASSERT_EQ(a.device_send(&d), 1);
    v = read_device(d);
    ASSERT_EQ(v.length, 3);
    EXPECT_EQ(v.values[2], 2.0f);
    a.device_free(&d);
}

// Growing needs a larger element buffer. When that allocation fails, the call returns -1 and
// leaves the record and the four old elements as they were, so d remains valid and must still be
// freed.
TEST_F(cuarray_test, device_send_that_cannot_grow_keeps_the_old_copy)
{
    cuarray<float> a;
    a.resize(4);
    fill_iota(a);
    cuarray<float>* d = nullptr;
    ASSERT_EQ(a.device_send(&d), 1);
    a.resize(40);
    standin::fail_next_allocations(1);
    EXPECT_EQ(a.device_send(&d), -1);
    // Clears any error the failed allocation left, before the old copy is read back.
    device::get_last_error();
    const device_view v = read_device(d);
    EXPECT_EQ(v.length, 4);
    EXPECT_EQ(v.values[3], 3.0f);
    a.device_free(&d);
}

// The next tests fix the result codes of _device_send_overwrite: -1 when the record cannot be
// allocated, -2 when the elements cannot, -3 when a copy fails, and -4 for any of these failures
// with an empty array. In each case d ends up null.
TEST_F(cuarray_test, failed_record_allocation_returns_minus_1)
{
    cuarray<float> a;
    a.resize(16);
    cuarray<float>* d = nullptr;
    standin::fail_next_allocations(1);
    EXPECT_EQ(a._device_send_overwrite(&d), -1);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(standin::live_allocations(), allocs0_);
}

TEST_F(cuarray_test, failed_element_allocation_returns_minus_2_and_frees_the_record)
{
    cuarray<float> a;
    a.resize(1000);
    cuarray<float>* d = nullptr;
    // Room for the record but not for the elements.
    standin::set_capacity(standin::bytes_in_use() + sizeof(cuarray<float>) + 64);
    // The elements need 1000 * 4 = 4000 bytes but only 64 remain beyond the record, so the second
    // allocation fails. The record made first has to be freed again, which the two counts below
    // confirm.
    EXPECT_EQ(a._device_send_overwrite(&d), -2);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(standin::live_allocations(), allocs0_);
    EXPECT_EQ(standin::bytes_in_use(), bytes0_);
}

TEST_F(cuarray_test, failed_empty_record_allocation_returns_minus_4)
{
    cuarray<float> a;
    cuarray<float>* d = nullptr;
    standin::fail_next_allocations(1);
    EXPECT_EQ(a._device_send_overwrite(&d), -4);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(standin::live_allocations(), allocs0_);
}

// The old copy is released before the new one is allocated. A failure therefore leaves no device
// copy at all, whereas a device_send that fails to grow keeps the old one.
TEST_F(cuarray_test, failed_overwrite_still_releases_the_previous_copy)
{
    cuarray<float> a;
    a.resize(16);
    cuarray<float>* d = nullptr;
    ASSERT_EQ(a._device_send_overwrite(&d), 1);
    standin::fail_next_allocations(1);
    EXPECT_EQ(a._device_send_overwrite(&d), -1);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(standin::live_allocations(), allocs0_);
}

TEST_F(cuarray_test, device_send_reports_failure_as_minus_1)
{
    cuarray<float> a;
    a.resize(16);
    cuarray<float>* d = nullptr;
    // After the record only 8 bytes are left for 16 floats, which need 64.
    standin::set_capacity(standin::bytes_in_use() + sizeof(cuarray<float>) + 8);
    EXPECT_EQ(a.device_send(&d), -1) << "an element allocation failure (-2) is reported as -1";
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(standin::live_allocations(), allocs0_);
}

TEST_F(cuarray_test, self_test_prints_length_status_and_sum)
{
    for (int workers : {1, 0}) {
        SCOPED_TRACE(workers);
        device::set_host_workers(workers);
        // The sum is 0 + 1 + ... + 99 = 4950. Despite its wording, "error: res=1" is the normal
        // status line, as 1 is the success code of a send.
        EXPECT_EQ(qorcu_test::captured_stdout([] { qorcuda::test_cuarray(); }),
                  "q1.length=100\nerror: res=1\nsum of array: 4950\n");
        EXPECT_EQ(standin::live_allocations(), allocs0_);
    }
}

TEST_F(cuarray_test, device_sum_matches_a_serial_host_sum)
{
    for (int n : {0, 1, 7, 1000}) {
        SCOPED_TRACE(n);
        cuarray<float> a;
        a.resize(n);
        float host = 0.0f;
        for (int i = 0; i < n; ++i) {
            // The values run from -1 to 2 in steps of 0.25, which float represents exactly. The
            // sums stay exact too, so host and device agree whatever the order of addition.
            a.data[i] = 0.25f * static_cast<float>(i % 13) - 1.0f;
            host = host + a.data[i];
        }
        float sum = -1.0f;
        EXPECT_EQ(qorcu_test::captured_stdout([&] { sum = qorcuda::test_cuarray_sum(&a); }), "error: res=1\n");
        EXPECT_EQ(sum, host);
        EXPECT_EQ(standin::live_allocations(), allocs0_);
    }
}

// The result float is allocated before the array is sent, so it takes up all the remaining room
// and the send returns -1. The sum is then 0 and no error is pending.
TEST_F(cuarray_test, device_sum_with_a_failed_send_launches_nothing)
{
    cuarray<float> a;
    a.resize(10);
    fill_iota(a);
    // Room for the result float only.
    standin::set_capacity(standin::bytes_in_use() + sizeof(float));
    float sum = -1.0f;
    EXPECT_EQ(qorcu_test::captured_stdout([&] { sum = qorcuda::test_cuarray_sum(&a); }), "error: res=-1\n");
    EXPECT_EQ(sum, 0.0f);
    EXPECT_EQ(device::get_last_error(), device::success);
}

TEST_F(cuarray_test, device_sum_without_a_result_buffer)
{
    cuarray<float> a;
    a.resize(10);
    // The result buffer is the first allocation of the call, so it is the one that fails. Nothing
    // has been sent by then, and the call returns 0 after its message.
    standin::fail_next_allocations(1);
    float sum = -1.0f;
    EXPECT_EQ(qorcu_test::captured_stderr([&] { sum = qorcuda::test_cuarray_sum(&a); }),
              "test_cuarray_sum Error: out of memory\n");
    EXPECT_EQ(sum, 0.0f);
    EXPECT_EQ(qorcu_test::captured_stderr([&] { sum = qorcuda::test_cuarray_sum(nullptr); }),
              "test_cuarray_sum Error: no array\n");
    EXPECT_EQ(sum, 0.0f);
}

// A send whose copy fails at any step (the record, then the elements) returns
// its failure, releases what it made and leaves no error pending.
TEST_F(cuarray_test, failed_copies_in_a_send_release_what_it_made)
{
    cuarray<float> a;
    a.resize(16);
    fill_iota(a);
    for (int skip : {0, 1}) {
        SCOPED_TRACE(skip);
        cuarray<float>* d = nullptr;
        // skip lets that many copies succeed first: 0 makes the record's copy fail, 1 the
        // elements' copy.
        standin::fail_next_copies(1, device::error_invalid_value, skip);
        EXPECT_EQ(a._device_send_overwrite(&d), -3);
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(standin::live_allocations(), allocs0_);
        device::get_last_error();
        standin::fail_next_copies(1, device::error_invalid_value, skip);
        // With d null, device_send has to make a new copy, so it meets the same failure but
        // reports it as -1 instead of -3.
        EXPECT_EQ(a.device_send(&d), -1);
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(standin::live_allocations(), allocs0_);
        device::get_last_error();
    }
    cuarray<float> empty;
    cuarray<float>* d = nullptr;
    // An empty array still copies its record to the device, so this single copy can fail as well.
    standin::fail_next_copies(1);
    EXPECT_EQ(empty._device_send_overwrite(&d), -4);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(standin::live_allocations(), allocs0_);
}

TEST_F(cuarray_test, failed_copy_into_an_existing_device_copy_keeps_it)
{
    cuarray<float> a;
    a.resize(8);
    fill_iota(a);
    cuarray<float>* d = nullptr;
    ASSERT_EQ(a.device_send(&d), 1);
    cuarray<float>* const kept = d;
    // The host values now differ from the 0 to 7 on the device, so a refresh that got through in
    // part would be visible.
    for (int i = 0; i < a.length; ++i) a.data[i] = -1.0f;
    for (int skip : {0, 1}) { // the record read back, then the elements
        // A failed refresh must not free or replace the copy: d keeps its address and the two
        // allocations stay, so the same pointer can be used for the second round.
        standin::fail_next_copies(1, device::error_invalid_value, skip);
        EXPECT_EQ(a.device_send(&d), -1) << skip;
        device::get_last_error();
        EXPECT_EQ(d, kept);
        const device_view v = read_device(d);
        ASSERT_EQ(v.values.size(), 8u);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(v.values[i], static_cast<float>(i)) << "the old copy stays whole";
    }
    EXPECT_EQ(standin::live_allocations(), allocs0_ + 2);
    a.device_free(&d);
}

TEST_F(cuarray_test, device_sum_reports_a_failed_result_copy)
{
    cuarray<float> a;
    a.resize(10);
    fill_iota(a);
    // The record and the elements reach the device; the sum does not come back.
    standin::fail_next_copies(1, device::error_invalid_value, 2);
    // The start value -1 makes it visible that a failed call returns 0. The send itself succeeded,
    // hence res=1 on stdout, while the copy error goes to stderr and is no longer pending
    // afterwards.
    float sum = -1.0f;
    const qorcu_test::printed p = qorcu_test::captured_streams([&] { sum = qorcuda::test_cuarray_sum(&a); });
    EXPECT_EQ(p.out, "error: res=1\n") << "the self-test's status line";
    EXPECT_EQ(p.err,
              std::string("test_cuarray_sum Error: ") + device::error_string(device::error_invalid_value) + "\n");
    EXPECT_EQ(sum, 0.0f);
    EXPECT_EQ(device::get_last_error(), device::success);
    EXPECT_EQ(standin::live_allocations(), allocs0_);
}

} // namespace
