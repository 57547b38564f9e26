#pragma once
// The sink that takes every slab and keeps nothing: a run that only measures
// (or a filter whose output nobody reads) still hands its slabs somewhere.

#include "fractallevelset/mesh/mesh_sink.hpp"

namespace qorcuda {
namespace fractallevelset {

mesh_sink null_sink();

} // namespace fractallevelset
} // namespace qorcuda
