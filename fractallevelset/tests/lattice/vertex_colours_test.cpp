// Vertex colours: the palettes' stops and mixing, and the escape a vertex is
// coloured by, that of the outside end of its edge.
#include "fractallevelset/field/escape_iterations.hpp"
#include "fractallevelset/lattice/point_ids.hpp"
#include "fractallevelset/lattice/vertex_colours.hpp"

#include <gtest/gtest.h>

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
// 0.6 converges) and y = 0.8 (outside) share a cube edge; its vertex is
// coloured by the escape of the corner at 0.8, whichever end the key names first.
TEST(VertexColours, AVertexTakesTheEscapeOfItsOutsideEnd)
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
    const fls::field_escape e = fls::field_escape_of(pout, field);
    ASSERT_TRUE(e.escaped);
    const float expected = fls::field_escape_iterations(e, field);
    const fls::vertex_colour_source src{pars, field, fls::colour_palette::grey, 0.0f, 8.0f};
    EXPECT_EQ(fls::vertex_escape_iterations(src, fls::weld_key{in, out}), expected);
    // The ids the other way round (a key names the lower id first; the rule does not depend on it).
    EXPECT_EQ(fls::vertex_escape_iterations(src, fls::weld_key{out, in}), expected);
    // A cap's corner on an inside point: its own count, maxiter.
    EXPECT_EQ(fls::vertex_escape_iterations(src, fls::weld_key{in, in}), 64.0f);
    // The colours of n keys on the workers are each key's own.
    const fls::weld_key keys[3] = {{in, out}, {in, in}, {out, out}};
    std::uint8_t rgb[9];
    fls::vertex_colours(src, keys, 3, rgb);
    for (int v = 0; v < 3; ++v) {
        std::uint8_t one[3];
        fls::palette_colour(src.palette, (fls::vertex_escape_iterations(src, keys[v]) - src.lo) / (src.hi - src.lo),
                            one);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(rgb[3 * v + k], one[k]);
    }
    EXPECT_EQ(rgb[3], 240); // maxiter is past the range's high end: the last colour
}

} // namespace
