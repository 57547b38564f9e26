/*
 * Checks how buffer fills, casting copies and threaded_execute divide work among threads, and that
 * each index is handled exactly once. Assignments carry the evidence: one element type stamps the
 * assigning thread, which runs_of turns into slice lengths, and another counts the assignments it
 * receives. Tests that depend on the worker count set it with set_hardware_threads before the
 * call, and the fixture clears that setting and the injected allocation failures afterwards.
 */
#define QORCU_TEST_NOTHROW_FAILURES_DECLARE_ONLY
#include "testsupport/nothrow_failures.hpp"

#include "qorstring/qorstring4_class.hpp"
#include "qorstring/qorthreadedbuffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using qorcu_test::nothrow_kind;

// Remembers which thread assigned it last.
struct tagged {
    int value = 0;
    std::thread::id owner;
    tagged() = default;
    explicit tagged(int v) : value(v) {}
    // Copies the value but leaves owner at its default id, so passing a tagged by value or
    // building one never looks like a write by a thread.
    tagged(const tagged& o) : value(o.value) {}
    tagged& operator=(const tagged& o)
    {
        value = o.value;
        owner = std::this_thread::get_id();
        return *this;
    }
};

struct run {
    std::thread::id owner;
    long length;
};

// The contiguous runs of elements assigned by one thread.
std::vector<run> runs_of(const std::vector<tagged>& v)
{
    std::vector<run> out;
    for (const tagged& e : v) {
        // A new run starts only where the owner changes, so neighbouring slices assigned by the
        // same thread would merge into one.
        if (out.empty() || out.back().owner != e.owner) out.push_back(run{e.owner, 0});
        ++out.back().length;
    }
    return out;
}

class threaded : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so a hardware count or an armed failure does not reach
    // the next test.
    void TearDown() override
    {
        qor::clear_hardware_threads();
        qorcu_test::reset_nothrow_failures();
    }
};

TEST(buffer_set, small_ranges_repair_bounds_and_run_inline)
{
    struct row {
        long a, b;
        std::vector<int> expected;
    };
    // A negative start is raised to 0, as {-3, 2} fills elements 0 and 1, while an end at or below
    // the start, as in {5, 2} or {3, -1}, writes nothing and still returns 1.
    const row rows[] = {
        {2, 5, {0, 0, 7, 7, 7, 0}},  {-3, 2, {7, 7, 0, 0, 0, 0}}, {5, 2, {0, 0, 0, 0, 0, 0}},
        {3, -1, {0, 0, 0, 0, 0, 0}}, {0, 6, {7, 7, 7, 7, 7, 7}},
    };
    for (const row& r : rows) {
        std::vector<tagged> buf(6);
        EXPECT_EQ(qor::buffer_set(buf.data(), r.a, r.b, tagged(7)), 1);
        std::vector<int> got;
        for (const tagged& e : buf) {
            got.push_back(e.value);
            // Untouched elements keep the default thread id, so the owner is compared only where
            // the fill wrote.
            if (e.value != 0) {
                EXPECT_EQ(e.owner, std::this_thread::get_id());
            }
        }
        EXPECT_EQ(got, r.expected) << "buffer_set(buf, " << r.a << ", " << r.b << ")";
    }
}

TEST_F(threaded, buffer_set_slices_follow_the_hardware_count)
{
    struct row {
        int hardware;
        std::vector<long> slices;
    };
    // The last slice takes the remainder: 10001 / 8 is 1250, and 10001 - 7 * 1250 leaves 1251.
    // With 50 workers the slices are 200 long and the last is 201; a count of 100 gives the same
    // 50 slices.
    std::vector<long> eight(7, 1250);
    eight.push_back(1251);
    std::vector<long> fifty(49, 200);
    fifty.push_back(201);
    const row rows[] = {
        {8, eight}, {100, fifty}, {50, fifty}, {0, {10001}}, {1, {10001}},
    };
    for (const row& r : rows) {
        qor::set_hardware_threads(r.hardware);
        std::vector<tagged> buf(10001);
        EXPECT_EQ(qor::buffer_set(buf.data(), 0, 10001, tagged(3)), 1);
        const std::vector<run> got = runs_of(buf);
        std::vector<long> lengths;
        for (std::size_t i = 0; i < got.size(); ++i) {
            lengths.push_back(got[i].length);
            // Even the single slice of hardware counts 0 and 1 is expected on a thread other than
            // the caller.
            EXPECT_NE(got[i].owner, std::this_thread::get_id()) << "hardware " << r.hardware;
            for (std::size_t j = 0; j < i; ++j) EXPECT_NE(got[i].owner, got[j].owner);
        }
        EXPECT_EQ(lengths, r.slices) << "hardware " << r.hardware;
        for (const tagged& e : buf) ASSERT_EQ(e.value, 3);
    }
}

TEST_F(threaded, threaded_execute_runs_inline_below_the_threshold)
{
    qor::set_hardware_threads(8);
    std::vector<int> seen;
    // Appending to a shared vector needs no lock because the call must stay on the caller's
    // thread, which the first check confirms.
    auto record = [](int t, int n, std::vector<int>* out, std::thread::id caller) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        out->push_back(t);
        out->push_back(n);
    };
    EXPECT_EQ(qor::threaded_execute(record, 4999, &seen, std::this_thread::get_id()), 1);
    EXPECT_EQ(seen, (std::vector<int>{0, 1}));
}

TEST_F(threaded, threaded_execute_gives_every_worker_its_index_and_count)
{
    qor::set_hardware_threads(6);
    std::vector<int> slots(6, -1);
    std::vector<int> counts(6, -1);
    auto record = [](int t, int n, int* s, int* c) {
        s[t] = t;
        c[t] = n;
    };
    // 5000 is the smallest size that starts workers; 4999 in the test above still runs inline.
    EXPECT_EQ(qor::threaded_execute(record, 5000, slots.data(), counts.data()), 1);
    EXPECT_EQ(slots, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(counts, std::vector<int>(6, 6));
}

TEST_F(threaded, a_worker_that_cannot_be_created_is_reported_and_its_slice_skipped)
{
    qor::set_hardware_threads(4);
    std::vector<tagged> buf(10000);
    {
        qorcu_test::nothrow_failures_scope scope;
        qorcu_test::fail_nothrow_allocations(nothrow_kind::object, 1, 2);
        EXPECT_EQ(qor::buffer_set(buf.data(), 0, 10000, tagged(5)), -1);
    }
    for (long i = 0; i < 10000; ++i) {
        // Four workers get 2500 elements each, so the skipped range [5000, 7500) is the slice of
        // worker 2. The other slices, including the later one, must still be filled although the
        // call returns -1.
        const int expected = (i >= 5000 && i < 7500) ? 0 : 5;
        ASSERT_EQ(buf[i].value, expected) << "element " << i;
    }
}

TEST(buffer_cast_copy, offsets_and_empty_ranges)
{
    const std::vector<int> src{10, 11, 12, 13};
    std::vector<double> dst(6, -1.0);
    // The arguments after the pointers are destination offset, source offset and count, so src[1]
    // and src[2] land in dst[3] and dst[4].
    EXPECT_EQ(qor::buffer_cast_copy(dst.data(), src.data(), 3, 1, 2), 1);
    EXPECT_EQ(dst, (std::vector<double>{-1, -1, -1, 11, 12, -1}));
    EXPECT_EQ(qor::buffer_cast_copy(dst.data(), src.data(), 0L), 1);
    EXPECT_EQ(qor::buffer_cast_copy(dst.data(), src.data(), 0, 0, 0), 1);
    EXPECT_EQ(qor::buffer_cast_copy(dst.data(), src.data(), -3L), 1);
    EXPECT_EQ(dst, (std::vector<double>{-1, -1, -1, 11, 12, -1}));
}

TEST_F(threaded, large_string_copies_are_identical_for_any_worker_count)
{
    const long n = 12345;
    std::vector<qor::qorstring> src(n);
    for (long i = 0; i < n; ++i) src[i].sprintf(32, "line %ld", i);
    for (int hardware : {1, 3, 8, 64}) {
        qor::set_hardware_threads(hardware);
        // The two extra leading strings lie before the destination offset of 2 and must stay
        // empty.
        std::vector<qor::qorstring> dst(n + 2);
        EXPECT_EQ(qor::buffer_cast_copy(dst.data(), src.data(), 2, 0, n), 1);
        EXPECT_EQ(dst[0].length, 0);
        EXPECT_EQ(dst[1].length, 0);
        for (long i = 0; i < n; ++i) ASSERT_TRUE(dst[i + 2] == src[i]) << "hardware " << hardware << " element " << i;
    }
}

TEST_F(threaded, buffer_cast_move_leaves_the_source_intact)
{
    qor::set_hardware_threads(4);
    // 3 elements stay below the threading threshold and 6000 exceed it, so both paths are checked
    // for leaving the source strings readable.
    for (long n : {3L, 6000L}) {
        std::vector<qor::qorstring> src(n);
        for (long i = 0; i < n; ++i) src[i].sprintf(16, "s%ld", i);
        std::vector<qor::qorstring> dst(n);
        EXPECT_EQ(qor::buffer_cast_move(dst.data(), src.data(), n), 1);
        for (long i = 0; i < n; ++i) {
            ASSERT_EQ(std::string(src[i].cstring), "s" + std::to_string(i));
            ASSERT_TRUE(dst[i] == src[i]);
        }
    }
}

// Counts the assignments it receives.
struct hits {
    int n = 0;
    hits() = default;
    explicit hits(int) {}
    hits(const hits&) = default;
    hits& operator=(const hits&)
    {
        ++n;
        return *this;
    }
    // Move assignment counts as well, so a slice that assigns from a converted temporary is
    // recorded like one that copies.
    hits& operator=(hits&&)
    {
        ++n;
        return *this;
    }
};

TEST(buffer_slices, called_directly_with_fewer_elements_than_workers_cover_each_index_once)
{
    const int n = 8;
    // With 8 workers these sizes cover an empty range, fewer elements than workers, exactly one
    // each, and an uneven 20.
    for (long N : {0L, 1L, 3L, 7L, 8L, 20L}) {
        // One guard element at each end reveals a write outside [1, N + 1), since its count must
        // remain 0.
        std::vector<hits> setbuf(N + 2), copybuf(N + 2);
        const std::vector<int> src(N + 2, 0);
        for (int t = 0; t < n; ++t) {
            qor::buffer_set_tf(t, n, setbuf.data(), 1, N + 1, hits());
            qor::buffer_cast_copy_tf(t, n, copybuf.data(), src.data(), 1, 0, N);
        }
        for (long i = 0; i < N + 2; ++i) {
            const int expected = (i >= 1 && i <= N) ? 1 : 0;
            EXPECT_EQ(setbuf[i].n, expected) << "N " << N << " i " << i;
            EXPECT_EQ(copybuf[i].n, expected) << "N " << N << " i " << i;
        }
    }
}

} // namespace
