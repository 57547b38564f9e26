// The estimate's growth fit on its own: how a power law, a rising exponent
// and the limits carry the counts of the sample's grids to a run's, and the
// triangle counts the program meshed at 32^3 to 128^3 carried to those it
// meshed at 512^3 and 1024^3.

#include "fractallevelset/program/estimate.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace qorcuda::fractallevelset;

double cube(double n) { return n * n * n; }

// Counts growing as n^d from count at n = 32, at grids 32, 64, 128 (or the
// last two).
struct power_law {
    double d, count;
    double at(double n) const { return count * std::pow(n / 32.0, d); }
};

TEST(EstimateGrowth, PowerLawsAreCarriedExactlyWithinTheLimits)
{
    struct row {
        const char* name;
        double d;        // the grids' exponent
        int n;           // grids given: 2 or 3
        double expected; // the fit's exponent
    };
    const row rows[] = {
        {"smooth, three grids", 2.0, 3, 2.0},   {"fractal, three grids", 2.5, 3, 2.5},
        {"fractal, two grids", 2.5, 2, 2.5},    {"flatter than a surface", 1.6, 3, 2.0},
        {"steeper than a volume", 3.4, 2, 3.0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const power_law law{r.d, 1000.0};
        growth_level g[3];
        for (int k = 0; k < 3; ++k) {
            const double n = 32.0 * std::pow(2.0, k);
            g[k] = growth_level{cube(n), law.at(n), 170.0, 9.0};
        }
        const growth_level* levels = r.n == 3 ? g : g + 1;
        const growth_fit f = fit_growth(levels, r.n, cube(1024));
        EXPECT_NEAR(f.dimension, r.expected, 1e-9);
        EXPECT_NEAR(f.factor, std::pow(8.0, r.expected), 1e-6 * std::pow(8.0, r.expected));
        EXPECT_DOUBLE_EQ(f.facet_text, 170.0);
        EXPECT_DOUBLE_EQ(f.float_text, 9.0);
    }
}

// An exponent rising from one pair of grids to the next is carried on with
// half the bend: above the top pair's exponent, below the quadratic's; the
// text grows at half the upper two grids' rate. A run no larger than the top
// grid is the top grid's.
TEST(EstimateGrowth, ARisingExponentIsCarriedWithHalfItsBend)
{
    // Exponents 2.3 (32-64) and 2.4 (64-128): a bend of 0.05 an octave.
    const double c32 = 1000.0, c64 = c32 * std::pow(2.0, 2.3), c128 = c64 * std::pow(2.0, 2.4);
    const growth_level g[3] = {{cube(32), c32, 170, 9}, {cube(64), c64, 172, 9.5}, {cube(128), c128, 174, 10}};
    const growth_fit f = fit_growth(g, 3, cube(512));
    // From 128 to 512 (two octaves past the middle grid's two): 2.4 + 0.5 * 0.05 * 3.
    EXPECT_NEAR(f.dimension, 2.4 + 0.5 * 0.05 * 3.0, 1e-9);
    EXPECT_NEAR(f.factor, std::pow(4.0, f.dimension), 1e-6 * f.factor);
    EXPECT_NEAR(f.facet_text, 174.0 + 0.5 * 2.0 * 2.0, 1e-9);
    EXPECT_NEAR(f.float_text, 10.0 + 0.5 * 0.5 * 2.0, 1e-9);
    const growth_fit same = fit_growth(g, 3, cube(128));
    EXPECT_DOUBLE_EQ(same.factor, 1.0);
    EXPECT_DOUBLE_EQ(same.facet_text, 174.0);
}

// The triangles as meshed of three decks at 32^3, 64^3 and 128^3 carried to
// 512^3 and 1024^3 come within the estimate's margin of what the program
// meshed there (bench/estimate_accuracy; the 1024^3 counts from every eighth
// block of two layers).
TEST(EstimateGrowth, MeshedCountsAreCarriedWithinTheMargin)
{
    struct row {
        const char* name;
        double c32, c64, c128, c512, c1024;
    };
    const row rows[] = {
        {"default bulb", 70612, 369048, 2046164, 72446172, 463153776},
        {"bulb of power 4, maxiter 32", 52468, 280148, 1633720, 66148516, 445028752},
        {"polynomial Julia set of power 4", 51168, 212432, 881392, 15277424, 63951792},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const growth_level g[3] = {{cube(32), r.c32, 0, 0}, {cube(64), r.c64, 0, 0}, {cube(128), r.c128, 0, 0}};
        for (const double target : {512.0, 1024.0}) {
            const double meshed = target == 512.0 ? r.c512 : r.c1024;
            const growth_fit f = fit_growth(g, 3, cube(target));
            EXPECT_NEAR(r.c128 * f.factor / meshed, 1.0, estimate_margin) << target;
        }
    }
}

} // namespace
