#pragma once
// Writing an 8-bit RGB picture as a PNG file (libpng), replaced atomically.

namespace qorcuda {
namespace fractallevelset {

// Writes the width x height picture rgb (rows top to bottom, 3 bytes a pixel)
// to path through a temporary file renamed over it when complete. Returns 1, or
// -1 after one printed line; the target is then untouched.
int write_png_rgb(const char* path, const unsigned char* rgb, int width, int height);

// As write_png_rgb, the rows made one at a time: row(ctx, j, buf) fills buf
// (3 * width bytes) with row j. Only one row is held at a time.
int write_png_rows(const char* path, int width, int height, void (*row)(void* ctx, int j, unsigned char* buf),
                   void* ctx);

} // namespace fractallevelset
} // namespace qorcuda
