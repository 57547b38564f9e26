#pragma once
// What a mesh run's settings ask of its output's format, checked before any
// work by the program and by the embedded write().
#include "fractallevelset/settings/settings.hpp"

#include <string>

namespace qorcuda {
namespace fractallevelset {

// The output's name must choose a format, and the format must hold what the
// settings ask for: placement, vertex normals and colours, simplification, the
// direct pipeline's stl. Returns 1, or -1 after one line.
int check_mesh_output(const run_settings& settings, const std::string& output, bool to_stdout);

} // namespace fractallevelset
} // namespace qorcuda
