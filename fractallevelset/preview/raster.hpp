#pragma once
// A small z-buffered rasteriser for the preview picture: an orthographic view
// of the mesh's box from one of a few cameras (z up on the screen), Lambert
// shading lit from both sides (a key light, a weaker fill and a sky ambient),
// flat from the triangles' own normals or smooth from normals given at their
// corners (interpolated across the triangle, pixel by pixel), and depth
// cueing toward the background.

#include "qorcuda/cuvec3f.hpp"

#include <atomic>
#include <cstdint>

namespace qorcuda {
namespace fractallevelset {

// Where the camera looks from and how the box maps to pixels. Screen x grows
// to the right, screen y downward (row 0 is the top row); a point's depth grows
// away from the viewer. Pixel (i, j) has its centre at (i + 0.5, j + 0.5).
struct preview_view {
    int width;
    int height;
    float cx, cy, cz;  // centre of the box
    float rx, ry, rz;  // screen right, a unit vector
    float ux, uy, uz;  // screen up, a unit vector
    float fx, fy, fz;  // viewing direction (into the picture), a unit vector
    float lx, ly, lz;  // toward the light, a unit vector
    float scale;       // pixels per unit length
    float ox, oy;      // screen position of the box centre
    float dnear, dfar; // depth range of the box's corners
};

// Where the camera looks from, in the file's axes (z up on the screen; top
// looks down with y up): three-quarter from above the +x, -y quadrant, front
// from -y, side from +x, top from +z.
enum class preview_camera : int { three_quarter = 0, front = 1, side = 2, top = 3 };
// The deck's word of camera i, or null past the last.
const char* preview_camera_word(int i);

// The view of the box [lo, hi] in a width x height picture: the box's eight
// corners fill 90% of the picture's narrower side, centred.
preview_view preview_make_view(cuvec3f lo, cuvec3f hi, int width, int height,
                               preview_camera camera = preview_camera::three_quarter);

// Screen position and depth of the point (x, y, z).
void preview_project(preview_view const& v, float x, float y, float z, float* sx, float* sy, float* depth);

// A picture being drawn: per pixel the nearest surface so far, as one 64-bit
// word (the depth's order key in the high half, the lit colour's red, green
// and blue bytes in the low half), updated by atomic minimum so that
// triangles may be drawn from several threads at once and the result is the
// same in any order.
struct preview_image {
    int width;
    int height;
    std::atomic<std::uint64_t>* pixels; // width * height, rows top to bottom
};

// The colour of pixels no triangle covers.
constexpr unsigned char preview_background[3] = {28, 32, 40};

// Allocates a width x height picture (not cleared). Returns 1, or -1 when the
// memory is short (nothing printed; *im is then empty).
int preview_image_alloc(preview_image* im, int width, int height);
// Releases the picture; an empty one is left.
void preview_image_free(preview_image* im);

// Marks every pixel as background.
void preview_clear(preview_image const& im);

// The surface colour of triangles drawn without colours of their own (red,
// green, blue in [0, 1]).
constexpr float preview_surface[3] = {0.93f, 0.80f, 0.58f};

// Draws ntri triangles (9 floats each) into im, flat shaded in the surface
// colour, in chunks on the host workers. A pixel keeps the nearest triangle,
// at equal depth the one of the smaller colour word, so the picture does not
// depend on the order of the triangles, the split into slabs or the number of
// workers.
void preview_draw(preview_view const& v, preview_image const& im, const float* tris, long ntri);

// Draws ntri triangles smooth shaded: each corner is 9 floats (position,
// normal, colour in [0, 1]), 27 per triangle; the normal and colour are
// interpolated to each pixel. The same order rules as preview_draw.
void preview_draw_smooth(preview_view const& v, preview_image const& im, const float* corners, long ntri);

// Shades row j of im into rgb (3 * width bytes): the lit colours faded toward
// the background with depth.
void preview_resolve_row(preview_view const& v, preview_image const& im, int j, unsigned char* rgb);

// Shades the whole picture into rgb (3 * width * height bytes).
void preview_resolve(preview_view const& v, preview_image const& im, unsigned char* rgb);

} // namespace fractallevelset
} // namespace qorcuda
