/*
 * Releases a slab's buffers together, and copies bytes between host and device with the outcome as
 * a plain bool. Released buffers are null with no room, so the next fit allocates afresh.
 */
#include "fractallevelset/lattice/detail/slab_buffers.hpp"

namespace qorcuda {
namespace fractallevelset {

void slab_buffers::release()
{
    work.release();
    dtriangles.release();
    dfaces.release();
    dcorners.release();
    dkeys.release();
    dvertices.release();
    dvertex_keys.release();
    for (auto& a : ints) a.release();
    offsets.release();
    woffsets.release();
    area.release();
    row_counts.release();
    row_base.release();
    triangles.release();
    faces.release();
    corners.release();
    keys.release();
    vertices.release();
    vertex_keys.release();
}

namespace {

bool copy(void* dst, const void* src, std::size_t bytes, int kind)
{
    // Zero bytes succeed before memcpy is reached, so the pointers of an empty array don't matter.
    if (bytes == 0 || device::memcpy(dst, src, bytes, kind) == device::success) return true;
    // Reading the error clears it, so a later call isn't blamed for this copy.
    device::get_last_error();
    return false;
}

} // namespace

bool copy_to_host(void* dst, const void* src, std::size_t bytes)
{
    return copy(dst, src, bytes, device::copy_device_to_host);
}

bool copy_to_device(void* dst, const void* src, std::size_t bytes)
{
    return copy(dst, src, bytes, device::copy_host_to_device);
}

} // namespace fractallevelset
} // namespace qorcuda
