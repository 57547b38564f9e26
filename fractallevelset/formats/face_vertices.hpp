#pragma once
// The vertices a writer of triangles from an indexed slab looks its faces'
// ids up in: the window of the ids later faces may still name.

#include "fractallevelset/mesh/mesh_sink.hpp"
#include "fractallevelset/mesh/vertex_window.hpp"

namespace qorcuda {
namespace fractallevelset {

using face_vertices = vertex_window<float, 3>;

// Takes slab s's new vertices into w and checks that every face of s names a
// vertex w holds. Returns 1, or -1 after one line naming path (a face naming
// an id outside the window, or out of host memory).
int take_face_vertices(face_vertices* w, slab_mesh const& s, const char* path);
// For a writer of the ids themselves: checks that every face of s names a
// vertex numbered so far (0 to the slab's last new id). Returns 1, or -1
// after one line naming path.
int check_face_ids(slab_mesh const& s, const char* path);

} // namespace fractallevelset
} // namespace qorcuda
