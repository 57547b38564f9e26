#include "fractallevelset/lattice/vertex_colours.hpp"

#include "fractallevelset/field/escape_iterations.hpp"
#include "fractallevelset/lattice/point_ids.hpp"
#include "qorcuda/qorcu_device.hpp"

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

const char* colour_palette_word(int i) { return i >= 0 && i < colour_palette_count ? colour_palette_rows[i].name : nullptr; }

void palette_colour(colour_palette palette, float t, std::uint8_t out[3])
{
    const int p = static_cast<int>(palette);
    colour_palette_row const& row = colour_palette_rows[p >= 0 && p < colour_palette_count ? p : 0];
    if (!(t > 0.0f)) t = 0.0f;
    if (t > 1.0f) t = 1.0f;
    const float at = t * static_cast<float>(row.nstops - 1);
    const int s = std::min(static_cast<int>(at), row.nstops - 2);
    const float f = at - static_cast<float>(s);
    for (int c = 0; c < 3; ++c) {
        const float v = static_cast<float>(row.stops[s][c]) + f * (static_cast<float>(row.stops[s + 1][c]) -
                                                                    static_cast<float>(row.stops[s][c]));
        out[c] = static_cast<std::uint8_t>(std::lround(std::min(255.0f, std::max(0.0f, v))));
    }
}

float vertex_escape_iterations(vertex_colour_source const& src, weld_key key)
{
    const cuvec3f pa = lattice_point_position(src.mesh, key.a);
    if (key.a == key.b) return field_escape_iterations(field_escape_of(pa, src.field), src.field);
    const cuvec3f pb = lattice_point_position(src.mesh, key.b);
    // A point that escapes is outside when the bail-out radius exceeds the
    // threshold, and the other end is then inside: the ends are iterated a
    // growing number of times until one escapes, which the outside one does
    // soon, instead of the inside one's whole maxiter.
    const int maxiter = src.field.fp.maxiter;
    if (src.field.fp.bailout > src.field.fp.threshold)
        for (int m = 8; m < maxiter; m *= 2) {
            field_settings f = src.field;
            f.fp.maxiter = m;
            const field_escape ea = field_escape_of(pa, f);
            if (ea.escaped) return field_escape_iterations(ea, src.field);
            const field_escape eb = field_escape_of(pb, f);
            if (eb.escaped) return field_escape_iterations(eb, src.field);
        }
    // The end the mesher saw outside: a value that is not below zero.
    const field_escape ea = field_escape_of(pa, src.field);
    const bool a_outside = !(mt_sample_value(ea.r - src.field.fp.threshold) < 0.0f);
    return field_escape_iterations(a_outside ? ea : field_escape_of(pb, src.field), src.field);
}

namespace {

struct colours_job {
    vertex_colour_source const* src;
    const weld_key* keys;
    long n;
    std::uint8_t* out;
};

constexpr long colours_chunk = 1024;

void colours_chunk_body(void* ctx, int c)
{
    colours_job const& job = *static_cast<colours_job const*>(ctx);
    const long first = static_cast<long>(c) * colours_chunk;
    const long last = std::min(job.n, first + colours_chunk);
    const float span = job.src->hi - job.src->lo;
    for (long v = first; v < last; ++v) {
        const float nu = vertex_escape_iterations(*job.src, job.keys[v]);
        palette_colour(job.src->palette, (nu - job.src->lo) / span, job.out + 3 * v);
    }
}

} // namespace

void vertex_colours(vertex_colour_source const& src, const weld_key* keys, long n, std::uint8_t* out)
{
    if (n <= 0) return;
    colours_job job{&src, keys, n, out};
    device::host_parallel(static_cast<int>((n + colours_chunk - 1) / colours_chunk), colours_chunk_body, &job);
}

} // namespace fractallevelset
} // namespace qorcuda
