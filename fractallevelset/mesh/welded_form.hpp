#pragma once
// Whether an indexed mesh is already what the welder makes of it, so that it
// can be handed to the sinks as it is instead of being welded again.

#include <cstdint>

namespace qorcuda {
namespace fractallevelset {

// True when welding the faces in order (one key per vertex id) would give the
// mesh back with nothing dropped, only perhaps numbered otherwise (the lattice
// run numbers vertices by slot, not by first use): every vertex is used,
// every coordinate is finite, no face names a vertex twice or repeats a face
// (same vertices, same turn), and with drop_coincident no face has two
// corners of the same coordinates. False may also mean "not shown": a mesh
// it turns down is welded, which gives the same faces when nothing drops.
// Throws std::bad_alloc when memory is short.
bool in_welded_form(const float* vertices, long nv, const std::int64_t* faces, long nf, bool drop_coincident);

} // namespace fractallevelset
} // namespace qorcuda
