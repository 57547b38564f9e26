#pragma once
// Failure injection for the non-throwing allocations (new (std::nothrow)) of
// the code under test: replaces the two nothrow operator new forms so that
// chosen calls return null. Include this header in exactly one source file of
// a test executable; every other file includes it with
// QORCU_TEST_NOTHROW_FAILURES_DECLARE_ONLY defined first.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>

namespace qorcu_test {

enum class nothrow_kind { array, object };

// After `skip` further nothrow allocations of the kind, the next `count` fail.
void fail_nothrow_allocations(nothrow_kind kind, int count, int skip = 0);
// Ends all injected failures.
void reset_nothrow_failures();
// Number of injected failures that have not happened yet.
int pending_nothrow_failures(nothrow_kind kind);

// Ends injected failures when the scope ends.
struct nothrow_failures_scope {
    nothrow_failures_scope() = default;
    nothrow_failures_scope(const nothrow_failures_scope&) = delete;
    nothrow_failures_scope& operator=(const nothrow_failures_scope&) = delete;
    ~nothrow_failures_scope() { reset_nothrow_failures(); }
};

} // namespace qorcu_test

#ifndef QORCU_TEST_NOTHROW_FAILURES_DECLARE_ONLY

namespace qorcu_test {
namespace detail {

struct failure_plan {
    int skip = 0;
    int count = 0;
};

inline std::mutex& plan_mutex()
{
    static std::mutex m;
    return m;
}
inline failure_plan& plan(nothrow_kind kind)
{
    static failure_plan plans[2];
    return plans[kind == nothrow_kind::array ? 0 : 1];
}
inline std::atomic<bool>& armed()
{
    static std::atomic<bool> a{false};
    return a;
}

inline bool should_fail(nothrow_kind kind)
{
    if (!armed().load()) return false;
    std::lock_guard<std::mutex> lock(plan_mutex());
    failure_plan& p = plan(kind);
    if (p.count <= 0) return false;
    if (p.skip > 0) {
        --p.skip;
        return false;
    }
    --p.count;
    return true;
}

} // namespace detail

void fail_nothrow_allocations(nothrow_kind kind, int count, int skip)
{
    std::lock_guard<std::mutex> lock(detail::plan_mutex());
    detail::plan(kind) = detail::failure_plan{skip, count};
    detail::armed().store(true);
}

void reset_nothrow_failures()
{
    std::lock_guard<std::mutex> lock(detail::plan_mutex());
    detail::plan(nothrow_kind::array) = detail::failure_plan{};
    detail::plan(nothrow_kind::object) = detail::failure_plan{};
    detail::armed().store(false);
}

int pending_nothrow_failures(nothrow_kind kind)
{
    std::lock_guard<std::mutex> lock(detail::plan_mutex());
    return detail::plan(kind).count;
}

} // namespace qorcu_test

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    if (qorcu_test::detail::should_fail(qorcu_test::nothrow_kind::array)) return nullptr;
    try {
        return ::operator new[](n);
    } catch (...) {
        return nullptr;
    }
}

void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    if (qorcu_test::detail::should_fail(qorcu_test::nothrow_kind::object)) return nullptr;
    try {
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}

#endif
