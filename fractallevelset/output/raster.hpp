#pragma once
// A small z-buffered rasteriser for the preview picture: a fixed orthographic
// three-quarter view of the mesh's box, flat Lambert shading lit from both
// sides, and depth cueing toward the background.

#include "qorcuda/cuvec3f.hpp"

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

// The view of the box [lo, hi] in a width x height picture: the box's eight
// corners fill 90% of the picture's narrower side, centred.
preview_view preview_make_view(cuvec3f lo, cuvec3f hi, int width, int height);

// Screen position and depth of the point (x, y, z).
void preview_project(preview_view const& v, float x, float y, float z, float* sx, float* sy, float* depth);

// A picture being drawn: 8-bit RGB rows top to bottom, and one depth per pixel.
struct preview_image {
    int width;
    int height;
    unsigned char* rgb; // 3 * width * height bytes
    float* depth;       // width * height floats
};

// The colour of pixels no triangle covers.
constexpr unsigned char preview_background[3] = {28, 32, 40};

// Fills the picture with the background and the depths with "nothing yet".
void preview_clear(preview_image const& im);

// Draws ntri triangles (9 floats each) into im. The picture's rows are split
// into bands drawn in parallel on the host workers, each band drawing every
// triangle clipped to its rows; a pixel keeps the nearest triangle, the first
// of equal depth, so the picture does not depend on the band split or on the
// number of workers.
void preview_draw(preview_view const& v, preview_image const& im, const float* tris, long ntri);

// Draws the triangles into the rows [row0, row1) only (one band).
void preview_draw_rows(preview_view const& v, preview_image const& im, const float* tris, long ntri, int row0,
                       int row1);

} // namespace fractallevelset
} // namespace qorcuda
