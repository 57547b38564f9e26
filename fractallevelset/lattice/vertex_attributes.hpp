#pragma once
// A sink in front of the writers and the preview that gives every new vertex
// of each slab its normal and colour (vertex_normals.hpp, vertex_colours.hpp;
// the colours' escape iterations come with the normals' faces)
// and hands the slab on with them, its run info saying so. It sits after the
// component filter, so it colours only what is written; each attribute is a
// function of the vertex's weld key, so where the slabs are cut does not
// matter.

#include "fractallevelset/lattice/vertex_colours.hpp"
#include "fractallevelset/lattice/vertex_normals.hpp"
#include "fractallevelset/mesh/mesh_sink.hpp"

#include <cstdint>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

struct vertex_attribute_stage {
    bool normals = false;
    bool colours = false;
    vertex_normal_source normal_source{};
    vertex_colour_source colour_source{};
    mesh_sink down{nullptr, nullptr, nullptr, nullptr};
    std::vector<float> normal_values;
    std::vector<std::uint8_t> colour_values;
    std::vector<float> escape_values;
    double msec = 0.0; // time spent computing the attributes
};

// The sink of st, handing on to st->down (valid while st lives; st must not move).
mesh_sink vertex_attribute_sink(vertex_attribute_stage* st);

} // namespace fractallevelset
} // namespace qorcuda
