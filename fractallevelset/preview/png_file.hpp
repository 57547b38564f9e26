#pragma once
// Writing an 8-bit RGB picture as a PNG file (libpng), replaced atomically.

#include "fractallevelset/files/commit_group.hpp"

namespace qorcuda {
namespace fractallevelset {

// Writes the width x height picture rgb (rows top to bottom, 3 bytes a pixel)
// to path through a temporary file renamed over it when complete. Returns 1, or
// -1 after one printed line; the target is then untouched.
int write_png_rgb(const char* path, const unsigned char* rgb, int width, int height);

// As write_png_rgb, the rows made one at a time: row(ctx, j, buf) fills buf
// (3 * width bytes) with row j. Only one row is held at a time. With a group
// the file is sealed into it, to be renamed with the group's other files.
int write_png_rows(const char* path, int width, int height, void (*row)(void* ctx, int j, unsigned char* buf),
                   void* ctx, commit_group* group = nullptr);

} // namespace fractallevelset
} // namespace qorcuda
