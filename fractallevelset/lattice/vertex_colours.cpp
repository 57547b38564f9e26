/*
 * Holds the palette table and turns escape iterations into colour bytes by mixing neighbouring
 * stops. vertex_colours scales each iteration to its place in the range, and palette_colour clamps
 * that and interpolates. The table is indexed by the enum's value, so its rows must stay in enum
 * order.
 */
#include "fractallevelset/lattice/vertex_colours.hpp"

#include <algorithm>
#include <cmath>

namespace qorcuda {
namespace fractallevelset {

// clang-format off
const colour_palette_row colour_palette_rows[] = {
    {colour_palette::fire, "fire", 5, {{40, 8, 4}, {150, 30, 10}, {225, 110, 20}, {250, 200, 70}, {255, 250, 220}},
     "dark red through orange and yellow to white"},
    {colour_palette::ice, "ice", 4, {{10, 20, 60}, {30, 90, 160}, {100, 190, 220}, {235, 250, 255}},
     "deep blue through cyan to white"},
    {colour_palette::grey, "grey", 2, {{30, 30, 30}, {240, 240, 240}}, "dark grey to light grey"},
    {colour_palette::rainbow, "rainbow", 6,
     {{90, 30, 160}, {30, 80, 220}, {30, 180, 120}, {230, 220, 40}, {240, 130, 20}, {210, 30, 30}},
     "violet, blue, green, yellow, orange, red"},
};
// clang-format on
const int colour_palette_count = static_cast<int>(sizeof colour_palette_rows / sizeof colour_palette_rows[0]);

const char* colour_source_word(int i)
{
    static const char* const words[] = {"none", "iterations"};
    return i >= 0 && i < 2 ? words[i] : nullptr;
}

const char* colour_palette_word(int i)
{
    return i >= 0 && i < colour_palette_count ? colour_palette_rows[i].name : nullptr;
}

void palette_colour(colour_palette palette, float t, std::uint8_t out[3])
{
    const int p = static_cast<int>(palette);
    // A palette value outside the table falls back to row 0.
    colour_palette_row const& row = colour_palette_rows[p >= 0 && p < colour_palette_count ? p : 0];
    // Written negated so that NaN, which fails every comparison, also becomes 0 before the integer
    // cast.
    if (!(t > 0.0f)) t = 0.0f;
    if (t > 1.0f) t = 1.0f;
    const float at = t * static_cast<float>(row.nstops - 1);
    // The cap keeps stop s + 1 valid at t = 1: with 5 stops, at is 4, s is 3 and f is 1, which
    // gives the last stop.
    const int s = std::min(static_cast<int>(at), row.nstops - 2);
    const float f = at - static_cast<float>(s);
    for (int c = 0; c < 3; ++c) {
        // For fire at t = 0.3, at is 1.2, so s is 1, f is 0.2 and red is 150 + 0.2 * 75 = 165.
        const float v = static_cast<float>(row.stops[s][c]) +
                        f * (static_cast<float>(row.stops[s + 1][c]) - static_cast<float>(row.stops[s][c]));
        out[c] = static_cast<std::uint8_t>(std::lround(std::min(255.0f, std::max(0.0f, v))));
    }
}

void vertex_colours(vertex_colour_source const& src, const float* escapes, long n, std::uint8_t* out)
{
    const float span = src.hi - src.lo;
    for (long v = 0; v < n; ++v) palette_colour(src.palette, (escapes[v] - src.lo) / span, out + 3 * v);
}

} // namespace fractallevelset
} // namespace qorcuda
