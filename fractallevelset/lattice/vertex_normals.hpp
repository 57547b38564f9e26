#pragma once
// Unit normals of the welded mesh's vertices, from the faces around each one,
// and how soon the iteration escapes around each one.
//
// A vertex lies on the edge between two sample points (its weld key), and the
// faces that name it are the triangles of the tetrahedra around that edge, in
// the cubes that hold both points. They are rebuilt here from the key alone:
// the cubes' sample values are evaluated again (the same floats as the
// lattice passes give), their triangles formed as the welded fill forms them,
// and the float cross products of those naming the vertex are the faces'
// normals as a reader computes them from the file. With caps, a vertex on the
// box also has cap faces, whose normal is the box face's outward axis. So a
// vertex's normal depends on its key and the run's settings only: the same
// bytes for any worker count, slab height, tile or rank count, also when its
// faces come in a later slab.
//
// The normal chosen is the first of these that lies within 90 degrees of
// every face's normal (a positive dot product, with a small margin): the sum
// of the faces' normals weighted by area (smooth shading), that sum corrected
// toward the faces it misses, their unweighted sum, the edge's direction from its inside end to its outside end (every face
// of a tetrahedron crossing the edge has a positive component along it, as the
// field rises along the edge). When no direction lies within 90 degrees of all (a folded fan; not
// met on the meshes tested) it is the one of these that misses least.

#include "fractallevelset/field/field_settings.hpp"
#include "fractallevelset/mesh/mesh_sink.hpp"
#include "fractallevelset/mesh/placement.hpp"
#include "fractallevelset/qorcufracls_marchingtets.hpp"

namespace qorcuda {
namespace fractallevelset {

// What the faces are rebuilt from: the box and grid, the field, whether the
// run caps the surface on the box faces, and where the file puts the mesh:
// the faces are judged at the positions the file holds (placed), and the
// normal given in the mesher's axes, which the writer turns as it places.
struct vertex_normal_source {
    marchingtet_pars mesh;
    field_settings field;
    bool cap;
    placement place;
};

// The normals (3 floats each, unit length; (0, 0, 0) for a key of no face,
// which no vertex of a run has) and the escape iterations (vertex_colours.hpp)
// of n vertices, on the host workers; either output may be null.
void vertex_fans(vertex_normal_source const& src, const weld_key* keys, long n, float* normals, float* escapes);

} // namespace fractallevelset
} // namespace qorcuda
