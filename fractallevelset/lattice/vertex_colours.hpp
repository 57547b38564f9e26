#pragma once
// Colours of the welded mesh's vertices by how soon the field's iteration
// escapes next to them. A vertex lies on the edge between an inside and an
// outside sample point (its weld key); its escape iteration is the mean of
// the continuous escape iterations (field/escape_iterations.hpp) of the
// outside sample points of the tetrahedra around that edge, the points its
// faces were cut from (vertex_normals.hpp gathers them; a cap's corner on an
// inside sample point takes that point's own, maxiter). Its colour is that
// iteration through a palette: its place in the range [lo, hi], clamped to
// it, picks a colour between the palette's stops, spaced evenly and mixed
// linearly. It depends on the key and the settings only, so the bytes are
// the same for any worker count, slab height, tile or rank count.

#include <cstdint>

namespace qorcuda {
namespace fractallevelset {

// What vertices are coloured by: nothing (no colours), or the escape iteration.
enum class colour_source : int { none = 0, iterations = 1 };

// The palettes, in the order of their rows.
enum class colour_palette : int { fire = 0, ice = 1, grey = 2, rainbow = 3 };

// A palette: its deck word, its stops (red, green, blue each) from the low
// end of the range to the high end, and what it looks like.
struct colour_palette_row {
    colour_palette palette;
    const char* name;
    int nstops;
    unsigned char stops[6][3];
    const char* what;
};
extern const colour_palette_row colour_palette_rows[];
extern const int colour_palette_count;

// The deck's words: colour source i and palette i, or null past the last.
const char* colour_source_word(int i);
const char* colour_palette_word(int i);

// The colour at t in [0, 1] of a palette (t outside is clamped; NaN is 0).
void palette_colour(colour_palette palette, float t, std::uint8_t out[3]);

// The palette and the range of escape iterations it spans (lo below hi).
struct vertex_colour_source {
    colour_palette palette;
    float lo;
    float hi;
};

// The colours of n vertices of the escape iterations escapes (3 bytes each into out).
void vertex_colours(vertex_colour_source const& src, const float* escapes, long n, std::uint8_t* out);

} // namespace fractallevelset
} // namespace qorcuda
