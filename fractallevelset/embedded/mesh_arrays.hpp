#pragma once
// The welded mesh gathered in memory, slab by slab: vertices (3 floats each,
// in id order) and faces (3 int32 ids each, turn kept), the arrays the PLY
// writer writes. Each slab's vertices and faces are copied once into buffers
// that grow by realloc, so the finished arrays can be handed on as they are.

#include "fractallevelset/mesh/mesh_sink.hpp"
#include "fractallevelset/mesh/sink_counts.hpp"

#include <cstddef>
#include <cstdint>

namespace qorcuda {
namespace fractallevelset {

// A growable array of plain values in malloc'd memory.
template <typename T>
struct plain_buffer {
    T* data = nullptr;
    std::size_t size = 0; // values held
    std::size_t room = 0; // values allocated
};

struct mesh_arrays {
    sink_counts counts;
    plain_buffer<float> vertices;     // 3 per vertex
    plain_buffer<std::int32_t> faces; // 3 per face
    bool out_of_memory = false;       // the last failure was an allocation
    sink_progress progress{nullptr, nullptr};
    long nslabs = 0;
    long slabs_done = 0;

    mesh_arrays() = default;
    mesh_arrays(mesh_arrays const&) = delete;
    mesh_arrays& operator=(mesh_arrays const&) = delete;
    ~mesh_arrays();
};

// Prepares a (releasing what it held) for a run.
void mesh_arrays_init(mesh_arrays* a, sink_progress progress);
// The sink filling a (reads the indexed mesh of every slab).
mesh_sink mesh_arrays_sink(mesh_arrays* a);
// Releases the arrays.
void mesh_arrays_release(mesh_arrays* a);

// Appends the mesh of one slab: nv vertices (3 floats each) and nf faces
// (3 ids each, below 2^31). Returns 1, or -1 after one line when memory is
// short (out_of_memory is then set and the arrays keep what they held).
int mesh_arrays_append(mesh_arrays* a, const float* vertices, long nv, const std::int64_t* faces, long nf);

// Shrinks both buffers to their sizes and gives up their ownership: *vertices
// and *faces are then the caller's, to release with std::free.
void mesh_arrays_take(mesh_arrays* a, float** vertices, std::int32_t** faces);

} // namespace fractallevelset
} // namespace qorcuda
