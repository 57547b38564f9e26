#pragma once
// Writing an 8-bit RGB picture as a PNG file (libpng), replaced atomically.

namespace qorcuda {
namespace fractallevelset {

// Writes the width x height picture rgb (rows top to bottom, 3 bytes a pixel)
// to path through a temporary file renamed over it when complete. Returns 1, or
// -1 after one printed line; the target is then untouched.
int write_png_rgb(const char* path, const unsigned char* rgb, int width, int height);

} // namespace fractallevelset
} // namespace qorcuda
