#pragma once
// One sink that hands every call to several sinks in turn: what a sink in
// front of others (the component filter) gives to both the mesh file's chain
// and the picture's.

#include "fractallevelset/mesh/mesh_sink.hpp"

#include <vector>

namespace qorcuda {
namespace fractallevelset {

struct sink_fan {
    std::vector<mesh_sink> sinks;
};

// The sink of fan (valid while fan lives; fan must not move). begin stops at
// the first sink that refuses, slab at the first that fails; end calls every
// sink's end (with ok false after a failure) and fails when any does.
mesh_sink sink_fan_sink(sink_fan* fan);

} // namespace fractallevelset
} // namespace qorcuda
