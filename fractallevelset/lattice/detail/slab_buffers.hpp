#pragma once
// The buffers one slab holds, on the host and on the device: one buffer
// template for both sides, the slab's set of them (kept from slab to slab,
// grown when a slab needs more, so a run allocates about once instead of once
// a slab), and the copies between the sides.

#include "fractallevelset/lattice/detail/slab_layout.hpp"
#include "fractallevelset/mesh/mesh_sink.hpp"
#include "qorcuda/qorcu_device.hpp"

#include <cstddef>
#include <cstdint>
#include <new>

namespace qorcuda {
namespace fractallevelset {

enum class memory_side { host, device };

// A buffer of room elements, reallocated only when short: repeated
// allocations of changing sizes fragment the host heap, and on a GPU each
// allocation and release waits for the device.
template <typename T, memory_side Side>
struct slab_buffer {
    T* p = nullptr;
    std::size_t room = 0;

    // Room for n, or for want when reallocated; false when out of memory (a
    // device failure is reported here, not left as the thread's last error).
    bool fit(std::size_t n, std::size_t want)
    {
        if (p != nullptr && room >= n) return true;
        release();
        const std::size_t count = want > 0 ? want : 1;
        if constexpr (Side == memory_side::host) {
            p = new (std::nothrow) T[count];
        } else if (device::malloc_n(&p, count) != device::success || p == nullptr) {
            device::get_last_error();
            p = nullptr;
        }
        if (p == nullptr) return false;
        room = want;
        return true;
    }
    bool fit(std::size_t n) { return fit(n, n); }
    void release()
    {
        if constexpr (Side == memory_side::host) {
            delete[] p;
        } else if (p != nullptr) {
            device::free(p);
        }
        p = nullptr;
        room = 0;
    }
};

template <typename T>
using host_buffer = slab_buffer<T, memory_side::host>;
template <typename T>
using device_buffer = slab_buffer<T, memory_side::device>;

// Mesh buffers get a quarter more than asked, for the slabs that follow.
inline std::size_t with_headroom(std::size_t n) { return n + n / 4; }

// Everything one slab holds beside its lattices. Released by release().
struct slab_buffers {
    device_buffer<char> work; // chunk arrays, vertex table (slab_layout)
    device_buffer<float> dtriangles;
    device_buffer<std::int64_t> dfaces;
    device_buffer<float> dcorners;
    device_buffer<weld_key> dkeys;
    device_buffer<float> dvertices;
    device_buffer<weld_key> dvertex_keys;
    host_buffer<int> ints[chunk_ints]; // host chunk arrays
    host_buffer<long> offsets, woffsets;
    host_buffer<double> area;
    host_buffer<long> row_counts;
    host_buffer<std::int64_t> row_base;
    host_buffer<float> triangles; // the host mesh handed to the sinks
    host_buffer<std::int64_t> faces;
    host_buffer<float> corners;
    host_buffer<weld_key> keys;
    host_buffer<float> vertices;
    host_buffer<weld_key> vertex_keys;

    void release();
};

// Copies of bytes between the sides; false when the copy fails (its error
// consumed). Nothing to copy succeeds.
bool copy_to_host(void* dst, const void* src, std::size_t bytes);
bool copy_to_device(void* dst, const void* src, std::size_t bytes);

// The first n elements of device buffer d where the host reads them: on the
// host backend device memory is host memory, so d itself (no second copy of
// the mesh); otherwise h, grown when short, filled from d. Returns 1, -1 when
// h cannot be grown, -2 when the copy fails.
template <typename T>
int host_view(host_buffer<T>& h, device_buffer<T> const& d, std::size_t n, T** out)
{
    *out = d.p;
    if (device::runs_on_host()) return 1;
    if (!h.fit(n, with_headroom(n))) return -1;
    if (!copy_to_host(h.p, d.p, sizeof(T) * n)) return -2;
    *out = h.p;
    return 1;
}

} // namespace fractallevelset
} // namespace qorcuda
