// Vertex colours: the palettes' stops and mixing, and the escape a vertex is
// coloured by, that of the outside points around its edge.
#include "fractallevelset/field/escape_iterations.hpp"
#include "fractallevelset/lattice/point_ids.hpp"
#include "fractallevelset/lattice/vertex_colours.hpp"
#include "fractallevelset/lattice/vertex_normals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace fls = qorcuda::fractallevelset;

namespace {

TEST(VertexColours, PalettesRunFromTheirFirstStopToTheirLast)
{
    for (int i = 0; i < fls::colour_palette_count; ++i) {
        fls::colour_palette_row const& row = fls::colour_palette_rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(static_cast<int>(row.palette), i);
        EXPECT_STREQ(fls::colour_palette_word(i), row.name);
        ASSERT_GE(row.nstops, 2);
        ASSERT_LE(row.nstops, 6);
        struct at_case {
            float t;
            int stop;
        };
        for (at_case c : {at_case{0.0f, 0}, at_case{-3.0f, 0}, at_case{NAN, 0}, at_case{1.0f, row.nstops - 1},
                          at_case{7.0f, row.nstops - 1}}) {
            std::uint8_t rgb[3];
            fls::palette_colour(row.palette, c.t, rgb);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(rgb[k], row.stops[c.stop][k]) << "t " << c.t;
        }
        // Each stop at its place, and halfway between two stops their mean (rounded).
        for (int s = 0; s + 1 < row.nstops; ++s) {
            std::uint8_t rgb[3], mid[3];
            fls::palette_colour(row.palette, static_cast<float>(s) / (row.nstops - 1), rgb);
            fls::palette_colour(row.palette, (s + 0.5f) / (row.nstops - 1), mid);
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(rgb[k], row.stops[s][k]);
                EXPECT_NEAR(mid[k], 0.5 * (row.stops[s][k] + row.stops[s + 1][k]), 0.51);
            }
        }
    }
    EXPECT_EQ(fls::colour_palette_word(fls::colour_palette_count), nullptr);
    EXPECT_STREQ(fls::colour_source_word(0), "none");
    EXPECT_STREQ(fls::colour_source_word(1), "iterations");
    EXPECT_EQ(fls::colour_source_word(2), nullptr);
}

// On the y axis of the 12^3 box the corners at y = 0.6 (inside: y <- y^8 +
// 0.6 converges) and y = 0.8 (outside) share a cube edge. Its vertex's escape
// is the mean over outside sample points of the cubes around that edge, not
// maxiter; a cap's corner on the inside point takes the point's own, maxiter.
TEST(VertexColours, AVertexTakesTheEscapeOfTheOutsidePointsAroundItsEdge)
{
    fls::marchingtet_pars pars{};
    pars.xyz_min = qorcuda::cuvec3f(-1.2f, -1.2f, -1.2f);
    pars.xyz_max = qorcuda::cuvec3f(1.2f, 1.2f, 1.2f);
    pars.Nx = pars.Ny = pars.Nz = 12;
    const fls::field_settings field = fls::reference_field(fls::main_functionpars{64, 2.0f, 10.0f});
    const std::uint64_t in = fls::lattice_point_id(pars, fls::lattice_corner, 6, 9, 6);
    const std::uint64_t out = fls::lattice_point_id(pars, fls::lattice_corner, 6, 10, 6);
    const qorcuda::cuvec3f pin = fls::lattice_point_position(pars, in), pout = fls::lattice_point_position(pars, out);
    EXPECT_NEAR(pin.y, 0.6f, 1e-6f);
    EXPECT_NEAR(pout.y, 0.8f, 1e-6f);
    ASSERT_LT(fls::field_value(pin, field), 0.0f);
    ASSERT_GT(fls::field_value(pout, field), 0.0f);
    // The outside points of the four cubes around the edge: the escape lies among theirs.
    float lo = 1e9f, hi = -1e9f;
    for (int i = 5; i <= 6; ++i)
        for (int k = 5; k <= 6; ++k) {
            fls::mtcube cube;
            fls::mtgetcube(pars, fls::grid_cube_index(pars, i, 9, k), cube);
            for (int n = 0; n < 15; ++n) {
                const qorcuda::cuvec3f p = cube.get_point(n);
                if (fls::field_value(p, field) < 0.0f) continue;
                const float nu = fls::field_escape_iterations(fls::field_escape_of(p, field), field);
                lo = std::min(lo, nu), hi = std::max(hi, nu);
            }
        }
    const fls::vertex_normal_source src{pars, field, false, fls::placement()};
    const fls::weld_key keys[2] = {{in, out}, {in, in}};
    float escapes[2];
    fls::vertex_fans(src, keys, 2, nullptr, escapes);
    EXPECT_GE(escapes[0], lo);
    EXPECT_LE(escapes[0], hi);
    EXPECT_LT(escapes[0], 64.0f);
    EXPECT_EQ(escapes[1], 64.0f);
    // The colours are the escapes through the palette over the range.
    const fls::vertex_colour_source colours{fls::colour_palette::grey, 0.0f, 8.0f};
    std::uint8_t rgb[6];
    fls::vertex_colours(colours, escapes, 2, rgb);
    for (int v = 0; v < 2; ++v) {
        std::uint8_t one[3];
        fls::palette_colour(colours.palette, escapes[v] / 8.0f, one);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(rgb[3 * v + c], one[c]);
    }
    EXPECT_EQ(rgb[3], 240); // maxiter is past the range's high end: the last colour
}

} // namespace
