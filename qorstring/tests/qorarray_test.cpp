/*
 * Pins down how qorarray grows, shrinks, inserts, copies and moves, down to the exact capacity
 * after a step, and what it leaves behind when an allocation or a worker start fails. String
 * arrays are built with qlist and compared through strs as vectors of std::string. Failures are
 * armed just before the call under test, and the fixture clears whatever a threaded test leaves
 * set. The macro must come before its header, because another source file of the test executable
 * holds the definitions of the failure injection.
 */
#define QORCU_TEST_NOTHROW_FAILURES_DECLARE_ONLY
#include "testsupport/nothrow_failures.hpp"

#include "qorstring/qorarray.hpp"
#include "qorstring/qorstring4_class.hpp"
#include "qorstring_test_util.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qor::qorarray;
using qor::qorstring;
using qorcu_test::nothrow_kind;
using qorstring_test::qlist;
using qorstring_test::strs;

// The tests on this fixture use arrays of more than 5000 elements, the size from which fills and
// copies are split among workers.
class qorarray_threads : public ::testing::Test {
protected:
    // Runs even when a failed ASSERT leaves the test early, so neither a forced thread count nor
    // an armed failure reaches the next test.
    void TearDown() override
    {
        qor::clear_hardware_threads();
        qorcu_test::reset_nothrow_failures();
    }
};

TEST(qorarray, new_array_is_empty_without_storage)
{
    const qorarray<int> a;
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.capacity, 0);
    EXPECT_EQ(a.growthfactor, 1.5);
    EXPECT_EQ(a.data, nullptr);
}

// The new capacity is the needed length times 1.5, cut to a whole number: element 4 gives 6,
// element 7 gives 10 (from 10.5) and element 26 gives 39. The loop stops at 39, where the last
// block is exactly full.
TEST(qorarray, appending_one_at_a_time_grows_by_the_factor)
{
    qorarray<int> a;
    std::vector<long> reallocated_at, capacities;
    for (int i = 1; i <= 39; ++i) {
        const long before = a.capacity;
        ASSERT_EQ(a.append(i), 1);
        if (a.capacity != before) {
            reallocated_at.push_back(i);
            capacities.push_back(a.capacity);
        }
    }
    EXPECT_EQ(reallocated_at, (std::vector<long>{1, 2, 4, 7, 11, 17, 26}));
    EXPECT_EQ(capacities, (std::vector<long>{1, 3, 6, 10, 16, 25, 39}));
    for (int i = 0; i < 39; ++i) ASSERT_EQ(a[i], i + 1);
}

TEST(qorarray, resize_insert_shrinks_only_below_capacity_over_factor)
{
    qorarray<int> a;
    ASSERT_EQ(a.resize(10), 1);
    for (int i = 0; i < 10; ++i) a[i] = i;
    int* storage = a.data;
    // 10 / 1.5 is about 6.67, yet length 6 keeps the block while 5 gets an exact new one, which
    // fits a threshold cut to 6.
    EXPECT_EQ(a.resize_insert(6), 1);
    EXPECT_EQ(a.data, storage);
    EXPECT_EQ(a.capacity, 10);
    EXPECT_EQ(a.size(), 6);
    EXPECT_EQ(a.resize_insert(5), 1);
    EXPECT_EQ(a.capacity, 5);
    EXPECT_EQ(a.size(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a[i], i);
    EXPECT_EQ(a.resize_insert(0), 1);
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.capacity, 0);
    EXPECT_EQ(a.data, nullptr);
}

TEST(qorarray, resize_is_exact_and_new_slots_hold_the_default)
{
    qorarray<qorstring> a;
    a.reserve(10);
    for (int i = 0; i < 7; ++i) a.push_back(qorstring(std::to_string(i).c_str()));
    ASSERT_EQ(a.capacity, 10);
    // Unlike resize_insert, resize reallocates to the exact length. The texts "4" to "6" dropped
    // here must not come back when the length returns to 7.
    EXPECT_EQ(a.resize(4), 1);
    EXPECT_EQ(a.capacity, 4);
    EXPECT_EQ(strs(a), (std::vector<std::string>{"0", "1", "2", "3"}));
    EXPECT_EQ(a.resize(7), 1);
    EXPECT_EQ(a.capacity, 7);
    EXPECT_EQ(strs(a), (std::vector<std::string>{"0", "1", "2", "3", "", "", ""}));
    // A negative length counts as 0.
    EXPECT_EQ(a.resize(-2), 1);
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.capacity, 0);
}

TEST(qorarray, slots_beyond_the_length_keep_their_old_content)
{
    qorarray<int> a;
    for (int i = 0; i < 6; ++i) a.push_back(i + 10);
    ASSERT_EQ(a.capacity, 6);
    // Length 4 is not below 6 / 1.5, so the block stays and only the length changes; 14 and 15
    // reappear once it is 6 again.
    ASSERT_EQ(a.resize_insert(4), 1);
    ASSERT_EQ(a.resize_insert(6), 1);
    EXPECT_EQ(a[4], 14);
    EXPECT_EQ(a[5], 15);
}

TEST(qorarray, insert_positions)
{
    struct row {
        long pos;
        int result;
        std::vector<std::string> expected;
    };
    // Position 4 in an array of two leaves default elements at 2 and 3 and puts x last, for a
    // length of 5. A negative position is refused with -1 and changes nothing.
    const row rows[] = {
        {0, 1, {"x", "a", "b"}}, {1, 1, {"a", "x", "b"}},         {2, 1, {"a", "b", "x"}},
        {-1, -1, {"a", "b"}},    {4, 1, {"a", "b", "", "", "x"}},
    };
    for (const row& r : rows) {
        qorarray<qorstring> a = qlist({"a", "b"});
        EXPECT_EQ(a.insert(r.pos, qorstring("x")), r.result) << "pos " << r.pos;
        EXPECT_EQ(strs(a), r.expected) << "pos " << r.pos;
    }
}

TEST(qorarray, insert_beyond_the_end_of_a_fresh_array)
{
    qorarray<qorstring> a;
    EXPECT_EQ(a.insert(5, qorstring("x")), 1);
    EXPECT_EQ(strs(a), (std::vector<std::string>{"", "", "", "", "", "x"}));
}

TEST(qorarray, inserting_an_own_element_survives_the_reallocation)
{
    qorarray<qorstring> a = qlist({"first", "second", "third"});
    // Full capacity forces push_back to reallocate while its argument still refers to the old
    // block, so the value must be secured before that block goes. The two inserts after it shift
    // the very slot their argument refers to.
    ASSERT_EQ(a.capacity, a.size());
    a.push_back(a[0]);
    a.insert(0, a[3]);
    a.insert(2, a[2]);
    EXPECT_EQ(strs(a), (std::vector<std::string>{"first", "first", "second", "second", "third", "first"}));
}

TEST(qorarray, moved_from_array_is_zeroed_and_grows_exactly)
{
    qorarray<qorstring> a = qlist({"a", "b", "c"});
    qorstring* storage = a.data;
    qorarray<qorstring> b(std::move(a));
    EXPECT_EQ(b.data, storage);
    EXPECT_EQ(strs(b), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.capacity, 0);
    EXPECT_EQ(a.growthfactor, 0.0);
    EXPECT_EQ(a.data, nullptr);
    std::vector<long> capacities;
    // With a growth factor of 0 the capacity is just the length needed: 1, 2, 3, where a factor of
    // 1.5 would give 1, 3, 3.
    for (const char* s : {"x", "y", "z"}) {
        a.push_back(qorstring(s));
        capacities.push_back(a.capacity);
    }
    EXPECT_EQ(capacities, (std::vector<long>{1, 2, 3}));

    qorarray<qorstring> c = qlist({"q"});
    c = std::move(b);
    EXPECT_EQ(strs(c), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(b.growthfactor, 0.0);
    EXPECT_EQ(b.data, nullptr);
    // Self-move must not release the block it is about to take over.
    c = std::move(c);
    EXPECT_EQ(strs(c), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(qorarray, copies_have_the_source_length_as_capacity)
{
    qorarray<qorstring> a = qlist({"a", "b", "c"});
    ASSERT_EQ(a.reserve(6), 1);
    ASSERT_EQ(a.capacity, 6);
    a.growthfactor = 2.0;
    // Copy construction takes the elements but not the growth factor: a has 2.0, b gets the
    // default 1.5. Assignment further down likewise keeps the target's own 3.0.
    const qorarray<qorstring> b(a);
    EXPECT_EQ(strs(b), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(b.capacity, 3);
    EXPECT_EQ(b.growthfactor, 1.5);

    qorarray<qorstring> c;
    c.growthfactor = 3.0;
    c = a;
    EXPECT_EQ(strs(c), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(c.capacity, 3);
    EXPECT_EQ(c.growthfactor, 3.0);
    c = c;
    EXPECT_EQ(strs(c), (std::vector<std::string>{"a", "b", "c"}));

    // The copy is deep: changing it leaves the source alone.
    c[0] = "changed";
    EXPECT_EQ(strs(a), (std::vector<std::string>{"a", "b", "c"}));

    c = qorarray<qorstring>();
    EXPECT_EQ(c.size(), 0);
    EXPECT_EQ(c.data, nullptr);
}

TEST(qorarray, arrays_of_arrays_copy_deeply)
{
    qorarray<qorarray<qorstring>> rows;
    rows.push_back(qlist({"key", "value"}));
    rows.push_back(qlist({"k2", "v2"}));
    qorarray<qorarray<qorstring>> copy(rows);
    // If the copy shared inner storage, "other" would show up in rows as well.
    copy[0][1] = "other";
    EXPECT_EQ(strs(rows[0]), (std::vector<std::string>{"key", "value"}));
    EXPECT_EQ(strs(copy[0]), (std::vector<std::string>{"key", "other"}));
    EXPECT_EQ(strs(copy[1]), (std::vector<std::string>{"k2", "v2"}));
}

TEST(qorarray, allocation_failure_is_reported_and_changes_nothing)
{
    qorcu_test::nothrow_failures_scope scope;
    qorarray<int> a;
    for (int i = 0; i < 3; ++i) a.push_back(i);
    // The array has to be full here; with a spare slot, append would not allocate and the armed
    // failure would not be met.
    ASSERT_EQ(a.capacity, 3);

    qorcu_test::fail_nothrow_allocations(nothrow_kind::array, 1);
    EXPECT_EQ(a.reserve(10), -1);
    qorcu_test::fail_nothrow_allocations(nothrow_kind::array, 1);
    EXPECT_EQ(a.resize(10), -1);
    qorcu_test::fail_nothrow_allocations(nothrow_kind::array, 1);
    EXPECT_EQ(a.append(3), -1);
    qorcu_test::fail_nothrow_allocations(nothrow_kind::array, 1);
    a.push_back(3);
    EXPECT_EQ(a.size(), 3);
    EXPECT_EQ(a.capacity, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a[i], i);

    qorcu_test::fail_nothrow_allocations(nothrow_kind::array, 1);
    // A constructor has no result code, so the failure shows only as an empty array, whereas a
    // failed assignment leaves the target's old element in place.
    const qorarray<int> copy(a);
    EXPECT_EQ(copy.size(), 0);
    EXPECT_EQ(copy.data, nullptr);

    qorarray<int> target;
    target.push_back(9);
    qorcu_test::fail_nothrow_allocations(nothrow_kind::array, 1);
    target = a;
    EXPECT_EQ(target.size(), 1);
    EXPECT_EQ(target[0], 9);
}

TEST_F(qorarray_threads, large_copies_are_identical_for_any_worker_count)
{
    qorarray<qorstring> a;
    for (int i = 0; i < 7000; ++i) {
        qorstring s;
        s.sprintf(16, "%d", i);
        a.push_back(s);
    }
    // With 7 workers the 9000 slots make slices of 1285, and the last worker also takes the 5 left
    // over; 50 is the upper limit of threaded_workers.
    for (int hardware : {1, 7, 50}) {
        qor::set_hardware_threads(hardware);
        qorarray<qorstring> b(a);
        ASSERT_EQ(b.size(), 7000);
        ASSERT_EQ(b.reserve(9000), 1);
        for (int i = 0; i < 7000; ++i) ASSERT_EQ(std::string(b[i].cstring), std::to_string(i)) << hardware;
        for (int i = 7000; i < 9000; ++i) ASSERT_EQ(b.data[i].length, 0);
    }
}

TEST_F(qorarray_threads, reserve_fails_cleanly_when_a_worker_cannot_start)
{
    qor::set_hardware_threads(4);
    qorarray<qorstring> a;
    ASSERT_EQ(a.resize(6000), 1);
    for (int i = 0; i < 6000; ++i) a[i] = "x";
    qorstring* storage = a.data;
    // skip 0: a fill worker fails; skip 4: the fill succeeds and a copy worker fails.
    for (int skip : {0, 4}) {
        qorcu_test::nothrow_failures_scope scope;
        // Each worker start allocates one std::thread object. With 4 workers the fill uses the
        // first four allocations, so skipping 4 hits the first copy worker.
        qorcu_test::fail_nothrow_allocations(nothrow_kind::object, 1, skip);
        EXPECT_EQ(a.reserve(8000), -1) << "skip " << skip;
        // Zero pending shows that the armed failure was really met during reserve.
        EXPECT_EQ(qorcu_test::pending_nothrow_failures(nothrow_kind::object), 0);
        EXPECT_EQ(a.data, storage);
        EXPECT_EQ(a.capacity, 6000);
        EXPECT_EQ(a.size(), 6000);
    }
    qorcu_test::fail_nothrow_allocations(nothrow_kind::object, 1, 4);
    // One worker that does not start would leave a gap of 1500 elements, so the constructor ends
    // with an empty array instead of a partly filled one.
    const qorarray<qorstring> copy(a);
    EXPECT_EQ(copy.size(), 0);
    EXPECT_EQ(copy.data, nullptr);
    qorcu_test::reset_nothrow_failures();
    for (int i = 0; i < 6000; ++i) ASSERT_TRUE(a[i] == "x");
}

} // namespace
