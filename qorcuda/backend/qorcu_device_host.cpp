// Host backend: a stand-in for the device runtime. Device memory is host
// memory whose allocations are tracked, so that misuse fails as it would on a
// device; kernels run on a persistent pool of worker threads.

#include "qorcuda/qorcu_device.hpp"
#include "qorcuda/backend/qorcu_device_standin.hpp"
#include "qorbase/hardware_threads.hpp"
#include "qorbase/messages.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace qorcuda {
namespace device {

namespace detail {

namespace {
thread_local int last_error = success;
thread_local bool inside_kernel = false;
} // namespace

void set_last_error(int err) { last_error = err; }

} // namespace detail

namespace {

constexpr std::size_t default_capacity = std::size_t(4) << 30;
constexpr std::size_t device_alignment = 256;

// Live allocations, keyed by base address.
struct memory_table {
    std::mutex mutex;
    std::map<std::uintptr_t, std::size_t> blocks;
    std::size_t capacity = default_capacity;
    std::size_t in_use = 0;
    int fail_next = 0;
    int allocations_to_skip = 0;
    int fail_copies = 0;
    int copies_to_skip = 0;
    int fail_copies_error = error_invalid_value;
};

memory_table& memory()
{
    static memory_table table;
    return table;
}

// Requires the table's mutex to be held.
bool range_is_device(memory_table& m, const void* ptr, std::size_t bytes)
{
    if (ptr == nullptr) return false;
    const auto p = reinterpret_cast<std::uintptr_t>(ptr);
    auto it = m.blocks.upper_bound(p);
    if (it == m.blocks.begin()) return false;
    --it;
    const std::uintptr_t base = it->first;
    const std::size_t size = it->second;
    if (p >= base + size) return false;
    return bytes <= size - (p - base);
}

int fail(int err)
{
    detail::set_last_error(err);
    return err;
}

void copy_bytes(void* dst, const void* src, std::size_t bytes);

} // namespace

int malloc(void** ptr, std::size_t bytes)
{
    if (ptr == nullptr) return fail(error_invalid_value);
    *ptr = nullptr;
    memory_table& m = memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (m.fail_next > 0 && m.allocations_to_skip > 0) {
        --m.allocations_to_skip;
    } else if (m.fail_next > 0) {
        --m.fail_next;
        return fail(error_memory_allocation);
    }
    if (bytes == 0) return success;
    if (bytes > m.capacity - std::min(m.capacity, m.in_use)) return fail(error_memory_allocation);
    void* p = ::operator new(bytes, std::align_val_t(device_alignment), std::nothrow);
    if (p == nullptr) return fail(error_memory_allocation);
    // Fresh device memory holds no meaningful values; make reliance on zeros visible.
    std::memset(p, 0xff, bytes);
    m.blocks.emplace(reinterpret_cast<std::uintptr_t>(p), bytes);
    m.in_use += bytes;
    *ptr = p;
    return success;
}

int free(void* ptr)
{
    if (ptr == nullptr) return success;
    memory_table& m = memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    auto it = m.blocks.find(reinterpret_cast<std::uintptr_t>(ptr));
    if (it == m.blocks.end()) return fail(error_invalid_value);
    m.in_use -= it->second;
    m.blocks.erase(it);
    ::operator delete(ptr, std::align_val_t(device_alignment));
    return success;
}

int memcpy(void* dst, const void* src, std::size_t bytes, int kind)
{
    if (kind != copy_host_to_device && kind != copy_device_to_host) return fail(error_invalid_value);
    if (bytes == 0) return success;
    if (dst == nullptr || src == nullptr) return fail(error_invalid_value);
    {
        memory_table& m = memory();
        std::lock_guard<std::mutex> lock(m.mutex);
        if (m.fail_copies > 0) {
            if (m.copies_to_skip > 0) {
                --m.copies_to_skip;
            } else {
                --m.fail_copies;
                return fail(m.fail_copies_error);
            }
        }
        const void* devside = kind == copy_host_to_device ? dst : src;
        if (!range_is_device(m, devside, bytes)) return fail(error_invalid_value);
    }
    copy_bytes(dst, src, bytes);
    return success;
}

int synchronize() { return success; }

int get_last_error()
{
    const int e = detail::last_error;
    detail::last_error = success;
    return e;
}

int peek_last_error() { return detail::last_error; }

const char* error_string(int err)
{
    switch (err) {
    case success: return "no error";
    case error_invalid_value: return "invalid argument";
    case error_memory_allocation: return "out of memory";
    case error_invalid_configuration: return "invalid launch configuration";
    case error_invalid_device: return "invalid device ordinal";
    case error_launch_failure: return "kernel launch failed";
    default: return "unrecognised error code";
    }
}

int get_device(int* ordinal)
{
    if (ordinal == nullptr) return fail(error_invalid_value);
    *ordinal = 0;
    return success;
}

int set_device(int ordinal)
{
    if (ordinal != 0) return fail(error_invalid_device);
    return success;
}

namespace {

// Persistent pool: the launching thread plus (workers - 1) background threads
// take blocks from a shared counter until none are left.
// The workers take blocks of every launch in progress, oldest first: launches
// from several threads (the passes and the write-behind thread's encoding) run
// side by side, and a launch's last blocks leave no worker idle while another
// has blocks left. The launching thread takes blocks of its own launch only.
class worker_pool {
public:
    // At exit a launch may still be in progress on another thread: the
    // workers finish the blocks they hold and stop without waiting for it.
    ~worker_pool()
    {
        std::unique_lock<std::mutex> launch(launch_mutex_);
        stop(launch, false);
    }

    void set_workers(int n)
    {
        std::unique_lock<std::mutex> launch(launch_mutex_);
        stop(launch, true);
        requested_ = n < 0 ? 0 : n;
    }

    int workers()
    {
        std::lock_guard<std::mutex> launch(launch_mutex_);
        return started_ ? static_cast<int>(threads_.size()) + 1 : resolved();
    }

    void limit_thread_starts(int n)
    {
        std::lock_guard<std::mutex> launch(launch_mutex_);
        start_limit_ = n;
    }

    // counted false: a launch of the backend's own (a copy in pieces), left
    // out of the launch count, the progress and the end hook.
    void run(int nblocks, void (*body)(void*, int), void* ctx, bool counted = true)
    {
        if (detail::inside_kernel) {
            // A launch from inside a kernel body runs in place.
            for (int b = 0; b < nblocks; ++b) body(ctx, b);
            return;
        }
        {
            std::lock_guard<std::mutex> launch(launch_mutex_);
            start();
            ++running_;
        }
        job j;
        j.body = body;
        j.ctx = ctx;
        j.nblocks = nblocks;
        if (counted) {
            j.id = launches_.fetch_add(1, std::memory_order_relaxed) + 1;
            total_.store(nblocks, std::memory_order_relaxed);
            done_.store(0, std::memory_order_relaxed);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(&j);
        }
        work_cv_.notify_all();
        take_blocks(j);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            drop(&j);
            done_cv_.wait(lock, [&j] { return j.users == 0 && j.done.load(std::memory_order_acquire) == j.nblocks; });
        }
        {
            std::lock_guard<std::mutex> launch(launch_mutex_);
            if (--running_ == 0) idle_cv_.notify_all();
        }
        if (!counted) return;
        void (*hook)(void*) = nullptr;
        void* hook_ctx = nullptr;
        {
            std::lock_guard<std::mutex> lock(hook_mutex_);
            hook = end_hook_;
            hook_ctx = end_hook_ctx_;
        }
        if (hook != nullptr) hook(hook_ctx);
    }

    void set_end_hook(void (*hook)(void*), void* ctx)
    {
        std::lock_guard<std::mutex> lock(hook_mutex_);
        end_hook_ = hook;
        end_hook_ctx_ = ctx;
    }

    launch_progress progress() const
    {
        return {launches_.load(std::memory_order_relaxed), done_.load(std::memory_order_relaxed),
                total_.load(std::memory_order_relaxed)};
    }

private:
    // One launch in progress: blocks are handed out by next and counted done;
    // users are the workers taking its blocks (the launch waits for them).
    // The counters every worker updates each on a cache line of its own, apart
    // from what they only read: a cube pass's blocks take a microsecond, and
    // counters sharing a line kept the workers waiting on one another.
    struct job {
        void (*body)(void*, int) = nullptr;
        void* ctx = nullptr;
        int nblocks = 0;
        unsigned long id = ~0ul; // the launch's number; ~0 when not counted
        int users = 0;           // under mutex_
        alignas(64) std::atomic<int> next{0};
        alignas(64) std::atomic<int> done{0};
    };

    int resolved() const
    {
        if (requested_ > 0) return requested_;
        return qor::usable_cpus();
    }

    // Requires launch_mutex_.
    void start()
    {
        if (started_) return;
        const int n = resolved();
        // The system may refuse a thread (resources, address space): the pool
        // then runs with the workers it has, at least the launching thread.
        for (int i = 1; i < n; ++i) {
            if (start_limit_ == 0) break;
            try {
                threads_.emplace_back([this] { loop(); });
            } catch (...) {
                break;
            }
            if (start_limit_ > 0) --start_limit_;
        }
        started_ = true;
        const int got = static_cast<int>(threads_.size()) + 1;
        if (got < n)
            qor::warning_line("host backend: started %d of %d workers (no more threads could be started)", got, n);
    }

    // Stops the workers, after the launches in progress when wait_idle.
    // Requires launch_mutex_ (held by launch).
    void stop(std::unique_lock<std::mutex>& launch, bool wait_idle)
    {
        if (wait_idle) idle_cv_.wait(launch, [this] { return running_ == 0; });
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        work_cv_.notify_all();
        for (auto& t : threads_) t.join();
        threads_.clear();
        quit_ = false;
        started_ = false;
    }

    // The blocks a taker ran count as done when it stops taking (the launch
    // waits for every taker); the progress count, read while the launch runs,
    // is raised in steps of about a 256th of the launch.
    void take_blocks(job& j)
    {
        detail::inside_kernel = true;
        const int step = j.nblocks / 256 > 1 ? j.nblocks / 256 : 1;
        int ran = 0, unreported = 0;
        for (;;) {
            const int b = j.next.fetch_add(1, std::memory_order_relaxed);
            if (b >= j.nblocks) break;
            j.body(j.ctx, b);
            ++ran;
            if (++unreported == step) {
                report_progress(j, unreported);
                unreported = 0;
            }
        }
        if (unreported > 0) report_progress(j, unreported);
        if (ran > 0) j.done.fetch_add(ran, std::memory_order_release);
        detail::inside_kernel = false;
    }

    void report_progress(job const& j, int n)
    {
        if (j.id == launches_.load(std::memory_order_relaxed)) done_.fetch_add(n, std::memory_order_relaxed);
    }

    // Takes j off the list of launches with blocks to hand out. Requires mutex_.
    void drop(job* j)
    {
        auto at = std::find(jobs_.begin(), jobs_.end(), j);
        if (at != jobs_.end()) jobs_.erase(at);
    }

    // The oldest launch with blocks left, or null. Requires mutex_.
    job* next_job()
    {
        while (!jobs_.empty()) {
            job* j = jobs_.front();
            if (j->next.load(std::memory_order_relaxed) < j->nblocks) return j;
            jobs_.erase(jobs_.begin());
        }
        return nullptr;
    }

    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            job* j = nullptr;
            work_cv_.wait(lock, [&] { return quit_ || (j = next_job()) != nullptr; });
            if (quit_) return;
            ++j->users;
            lock.unlock();
            take_blocks(*j);
            lock.lock();
            --j->users;
            drop(j);
            done_cv_.notify_all();
        }
    }

    std::mutex launch_mutex_; // the workers' start and stop, the launches in progress
    std::condition_variable idle_cv_;
    int running_ = 0;  // launches in progress (under launch_mutex_)
    std::mutex mutex_; // the list of launches
    std::condition_variable work_cv_;
    std::condition_variable done_cv_;
    std::vector<job*> jobs_;
    std::vector<std::thread> threads_;
    int requested_ = 0;
    int start_limit_ = -1; // test seam: worker threads the next starts may create, -1 for any
    bool started_ = false;
    bool quit_ = false;
    alignas(64) std::atomic<int> done_{0};
    alignas(64) std::atomic<int> total_{0};
    std::atomic<unsigned long> launches_{0};
    std::mutex hook_mutex_;
    void (*end_hook_)(void*) = nullptr;
    void* end_hook_ctx_ = nullptr;
};

worker_pool& pool()
{
    static worker_pool p;
    return p;
}

// A large copy is cut into pieces the workers copy side by side: a slab's
// carried layer is tens of megabytes on a fine grid, and copied on one
// thread it left the other workers idle between slabs.
constexpr std::size_t copy_piece = std::size_t(1) << 20;

struct copy_pieces {
    char* dst;
    const char* src;
    std::size_t bytes;
};

void copy_piece_body(void* ctx, int piece)
{
    const copy_pieces& c = *static_cast<const copy_pieces*>(ctx);
    const std::size_t at = static_cast<std::size_t>(piece) * copy_piece;
    std::memcpy(c.dst + at, c.src + at, std::min(copy_piece, c.bytes - at));
}

void copy_bytes(void* dst, const void* src, std::size_t bytes)
{
    const auto d = reinterpret_cast<std::uintptr_t>(dst), s = reinterpret_cast<std::uintptr_t>(src);
    const bool apart = d + bytes <= s || s + bytes <= d;
    if (bytes < 4 * copy_piece || !apart) {
        std::memmove(dst, src, bytes);
        return;
    }
    copy_pieces c{static_cast<char*>(dst), static_cast<const char*>(src), bytes};
    pool().run(static_cast<int>((bytes + copy_piece - 1) / copy_piece), copy_piece_body, &c, false);
}

} // namespace

void detail::run_blocks(int nblocks, void (*body)(void*, int), void* ctx) { pool().run(nblocks, body, ctx); }

void set_host_workers(int n) { pool().set_workers(n); }
int host_workers() { return pool().workers(); }
launch_progress get_launch_progress() { return pool().progress(); }
void set_launch_end_hook(void (*hook)(void*), void* ctx) { pool().set_end_hook(hook, ctx); }
void host_parallel(int n, void (*body)(void*, int), void* ctx)
{
    if (n > 0) pool().run(n, body, ctx);
}
int host_parallel_threads() { return std::max(1, pool().workers()); }

namespace standin {

void set_capacity(std::size_t bytes)
{
    memory_table& m = memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.capacity = bytes;
}

std::size_t capacity()
{
    memory_table& m = memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.capacity;
}

std::size_t bytes_in_use()
{
    memory_table& m = memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.in_use;
}

std::size_t live_allocations()
{
    memory_table& m = memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.blocks.size();
}

void fail_next_allocations(int n, int skip)
{
    memory_table& m = memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.fail_next = n < 0 ? 0 : n;
    m.allocations_to_skip = skip < 0 ? 0 : skip;
}

void fail_next_copies(int n, int err, int skip)
{
    memory_table& m = memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.fail_copies = n < 0 ? 0 : n;
    m.fail_copies_error = err;
    m.copies_to_skip = skip < 0 ? 0 : skip;
}

void set_last_error(int err) { detail::set_last_error(err); }

void limit_worker_starts(int n) { pool().limit_thread_starts(n < 0 ? -1 : n); }

bool is_device_range(const void* ptr, std::size_t bytes)
{
    memory_table& m = memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    return range_is_device(m, ptr, bytes);
}

void reset()
{
    memory_table& m = memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.capacity = default_capacity;
    m.fail_next = 0;
    m.allocations_to_skip = 0;
    m.fail_copies = 0;
    m.copies_to_skip = 0;
    pool().limit_thread_starts(-1);
}

} // namespace standin

} // namespace device
} // namespace qorcuda
