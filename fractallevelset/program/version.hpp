#pragma once
// The program's version, the project's (CMake's project() line): what -V
// prints after the name and the Python module's __version__.

namespace qorcuda {
namespace fractallevelset {

const char* program_version();

} // namespace fractallevelset
} // namespace qorcuda
