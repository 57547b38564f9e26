/*
 * Gathers the indexed slabs of a welded run into two flat growing buffers, three floats a vertex
 * and three int32 ids a face. After mesh_arrays_init, the sink refuses runs without welded
 * triangles, checks and appends each slab, and drops everything if the run ends badly.
 * mesh_arrays_take then hands the blocks to the caller; until that, the struct owns them and its
 * destructor frees them.
 */
#include "fractallevelset/embedded/mesh_arrays.hpp"

#include "qorbase/messages.hpp"

#include <cstdlib>
#include <cstring>

namespace qorcuda {
namespace fractallevelset {

namespace {

constexpr std::int64_t max_vertices = 2147483647; // int32 ids

// Room for n more values: at least half as much again as held, so the
// buffer is reallocated a logarithmic number of times (large blocks are
// moved by remapping their pages, not by copying them).
template <typename T>
bool reserve_more(plain_buffer<T>* b, std::size_t n)
{
    // size never exceeds room, so the subtraction cannot wrap.
    if (b->room - b->size >= n) return true;
    // With room 100, size 90 and n 20 this asks for 150; with n 100 that is too little and 190 is
    // taken.
    std::size_t want = b->room + b->room / 2;
    if (want < b->size + n) want = b->size + n;
    // Keeps the byte count passed to realloc from overflowing.
    if (want > SIZE_MAX / sizeof(T)) return false;
    void* p = std::realloc(b->data, want * sizeof(T));
    // A failed realloc leaves the old block valid and still owned by b, so release can free it
    // later.
    if (p == nullptr) return false;
    b->data = static_cast<T*>(p);
    b->room = want;
    return true;
}

template <typename T>
void release(plain_buffer<T>* b)
{
    // Freeing null does nothing, and the reset below makes a second release harmless.
    std::free(b->data);
    *b = plain_buffer<T>();
}

template <typename T>
T* shrink_and_take(plain_buffer<T>* b)
{
    // Size 0 is left out because realloc to zero bytes may free the block. The caller owns what is
    // returned and must release it with std::free.
    if (b->data != nullptr && b->size < b->room && b->size > 0) {
        // Shrinking in place cannot fail in practice; keep the larger block if it does.
        if (void* p = std::realloc(b->data, b->size * sizeof(T))) b->data = static_cast<T*>(p);
    }
    T* out = b->data;
    *b = plain_buffer<T>();
    return out;
}

int arrays_begin(void* ctx, mesh_run_info const& info)
{
    auto* a = static_cast<mesh_arrays*>(ctx);
    if (!info.has_welded) {
        qor::error_line("error: the mesh arrays need the welded triangles of the lattice pipeline");
        return -1;
    }
    // Only the progress counts restart here; clearing old contents is the work of
    // mesh_arrays_init.
    a->nslabs = info.nslabs;
    a->slabs_done = 0;
    return 1;
}

int arrays_slab(void* ctx, slab_mesh const& s)
{
    auto* a = static_cast<mesh_arrays*>(ctx);
    const long nv = s.nvertices, nf = s.nfaces;
    if ((nv > 0 && s.vertices == nullptr) || (nf > 0 && s.faces == nullptr)) {
        qor::error_line("error: the mesh arrays: slab %ld has no indexed mesh", s.slab);
        return -1;
    }
    // Checked before the append narrows the ids to int32: first vertex 2147483000 with 1000 more
    // gives 2147484000 and is refused.
    if (s.first_vertex + nv > max_vertices) {
        qor::error_line("error: the mesh arrays: the mesh has more than %lld vertices, more than the format can index",
                        static_cast<long long>(max_vertices));
        return -1;
    }
    count_slab_drops(&a->counts, s);
    if (mesh_arrays_append(a, s.vertices, nv, s.faces, nf) < 0) return -1;
    report_progress(a->progress, ++a->slabs_done, a->nslabs, 0);
    return 1;
}

int arrays_end(void* ctx, bool ok)
{
    auto* a = static_cast<mesh_arrays*>(ctx);
    if (!ok) {
        release(&a->vertices);
        release(&a->faces);
    }
    return 1;
}

} // namespace

void mesh_arrays_init(mesh_arrays* a, sink_progress progress)
{
    mesh_arrays_release(a);
    a->counts = sink_counts();
    a->out_of_memory = false;
    a->progress = progress;
    a->nslabs = 0;
    a->slabs_done = 0;
}

mesh_arrays::~mesh_arrays() { mesh_arrays_release(this); }

mesh_sink mesh_arrays_sink(mesh_arrays* a) { return {a, arrays_begin, arrays_slab, arrays_end}; }

void mesh_arrays_release(mesh_arrays* a)
{
    release(&a->vertices);
    release(&a->faces);
}

int mesh_arrays_append(mesh_arrays* a, const float* vertices, long nv, const std::int64_t* faces, long nf)
{
    const std::size_t nvv = 3 * static_cast<std::size_t>(nv), nff = 3 * static_cast<std::size_t>(nf);
    // Both buffers get their room before anything is copied, so a failure leaves sizes and
    // contents as they were.
    if (!reserve_more(&a->vertices, nvv) || !reserve_more(&a->faces, nff)) {
        a->out_of_memory = true;
        qor::error_line("error: out of memory for the mesh arrays (%zu vertices, %zu faces held)", a->vertices.size / 3,
                        a->faces.size / 3);
        return -1;
    }
    if (nvv > 0) std::memcpy(a->vertices.data + a->vertices.size, vertices, nvv * sizeof(float));
    std::int32_t* f = a->faces.data + a->faces.size;
    // Ids are copied without an offset, so they must already count over the whole mesh and fit
    // int32.
    for (std::size_t i = 0; i < nff; ++i) f[i] = static_cast<std::int32_t>(faces[i]);
    a->vertices.size += nvv;
    a->faces.size += nff;
    a->counts.vertices += nv;
    a->counts.written += nf;
    return 1;
}

void mesh_arrays_take(mesh_arrays* a, float** vertices, std::int32_t** faces)
{
    *vertices = shrink_and_take(&a->vertices);
    *faces = shrink_and_take(&a->faces);
}

} // namespace fractallevelset
} // namespace qorcuda
