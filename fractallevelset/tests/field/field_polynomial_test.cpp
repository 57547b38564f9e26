// The polynomial form of the field against the trigonometric form, its edge
// cases, other powers and Julia constants, point by point.
#include "fractallevelset/field/field_settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace fls = qorcuda::fractallevelset;
using qorcuda::cuvec3f;

namespace {

fls::field_settings field(fls::field_form form, int maxiter, float power = 8.0f)
{
    fls::field_settings f = fls::reference_field(fls::main_functionpars{maxiter, 2.0f, 10.0f});
    f.form = form;
    f.power = power;
    return f;
}

fls::field_settings polynomial(int maxiter, float power = 8.0f)
{
    return field(fls::field_form::polynomial, maxiter, power);
}

fls::field_settings trig(int maxiter, float power = 8.0f) { return field(fls::field_form::trig, maxiter, power); }

std::vector<cuvec3f> box_sample(int n, unsigned seed)
{
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(-1.2f, 1.2f);
    std::vector<cuvec3f> points;
    for (int i = 0; i < n; ++i) {
        const float x = u(g);
        const float y = u(g);
        const float z = u(g);
        points.emplace_back(x, y, z);
    }
    return points;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

TEST(FieldPolynomial, OneStepAgreesWithTrigForEveryPower)
{
    // One update: the two forms differ by rounding only, a few units in the
    // last place of the terms |p|^n and |p|.
    const std::vector<cuvec3f> points = box_sample(4000, 11);
    for (int n = 2; n <= 32; ++n) {
        fls::field_settings t = trig(1, static_cast<float>(n));
        t.fp.bailout = 1e30f;
        fls::field_settings p = t;
        p.form = fls::field_form::polynomial;
        double worst = 0.0;
        for (const cuvec3f& q : points) {
            const double r = qorcuda::cuvec3f_norm(q);
            const double scale = std::pow(r, n) + r;
            worst = std::max(worst, std::fabs(double(fls::field_value(q, t)) - fls::field_value(q, p)) / scale);
        }
        EXPECT_LT(worst, 1e-6 * n) << "power " << n;
    }
}

TEST(FieldPolynomial, BulbAgreesWithTrigAwayFromTheSurface)
{
    // maxiter 8 over the self-test box: rounding differences grow with the
    // iteration but stay small; no point away from the surface changes side.
    const fls::field_settings t = trig(8);
    const fls::field_settings p = polynomial(8);
    std::vector<double> rel;
    int flips = 0;
    for (const cuvec3f& q : box_sample(100000, 12)) {
        const float a = fls::field_value(q, t);
        const float b = fls::field_value(q, p);
        ASSERT_FALSE(std::isnan(a) || std::isnan(b));
        if (std::fabs(a) > 0.01f && (a < 0.0f) != (b < 0.0f)) ++flips;
        rel.push_back(std::fabs(double(a) - b) / std::max(std::fabs(double(a)), 0.01));
    }
    EXPECT_EQ(flips, 0);
    std::sort(rel.begin(), rel.end());
    EXPECT_LT(rel[rel.size() / 2], 2e-6);
    EXPECT_LT(rel[rel.size() * 9 / 10], 3e-5);
    EXPECT_LT(rel[rel.size() * 99 / 100], 1e-3);
}

TEST(FieldPolynomial, WithoutIterationsOrBeyondBailoutIsDistanceMinusThreshold)
{
    const cuvec3f near[] = {{0.0f, 0.0f, 0.0f}, {0.3f, -0.4f, 1.2f}, {-5.0f, 2.0f, 0.25f}};
    for (int maxiter : {0, -1}) {
        fls::field_settings f = polynomial(maxiter);
        f.fp.threshold = 0.7f;
        for (const cuvec3f& q : near) EXPECT_EQ(fls::field_value(q, f), qorcuda::cuvec3f_norm(q) - 0.7f) << maxiter;
    }
    const cuvec3f far[] = {{11.0f, 0.0f, 0.0f}, {-7.0f, 8.0f, 3.0f}, {0.0f, 10.000001f, 0.0f}};
    for (float power : {2.0f, 8.0f, 31.0f})
        for (const cuvec3f& q : far)
            EXPECT_EQ(fls::field_value(q, polynomial(64, power)), qorcuda::cuvec3f_norm(q) - 2.0f) << power;
}

TEST(FieldPolynomial, PositiveYAxisFollowsTheRealIteration)
{
    const fls::field_settings f = polynomial(64);
    EXPECT_EQ(fls::field_value(cuvec3f(0.0f, 1.5f, 0.0f), f), 25.12890625f);
    EXPECT_EQ(fls::field_value(cuvec3f(-0.0f, 1.5f, -0.0f), f), 25.12890625f);
    EXPECT_NEAR(fls::field_value(cuvec3f(0.0f, 0.5f, 0.0f), f), -1.49583f, 1e-5f);
    // |p| equal to the bail-out is iterated once: 10^8 + 10.
    EXPECT_EQ(fls::field_value(cuvec3f(0.0f, 10.0f, 0.0f), f), (100000000.0f + 10.0f) - 2.0f);
}

TEST(FieldPolynomial, PowerNOnTheYAxis)
{
    // y <- y^n + p.y in both forms. 1.5^n is exact in floats up to n = 15
    // (3^15 < 2^24): one update; beyond, p.y = 1 gives 2 and then 2^n + 1.
    for (int n = 2; n <= 32; ++n) {
        const float power = static_cast<float>(n);
        const bool small = n <= 15;
        const float py = small ? 1.5f : 1.0f;
        const int maxiter = small ? 1 : 2;
        const float yn = small ? static_cast<float>(std::pow(1.5, n)) : static_cast<float>(std::ldexp(1.0, n));
        const float expect = (yn + py) - 2.0f;
        for (fls::field_form form : {fls::field_form::trig, fls::field_form::polynomial}) {
            const fls::field_settings f = field(form, maxiter, power);
            EXPECT_EQ(fls::field_value(cuvec3f(0.0f, py, 0.0f), f), expect) << "power " << n;
        }
    }
}

TEST(FieldPolynomial, OriginIsAFixedPointWhereTrigGivesNaN)
{
    for (int maxiter : {1, 64}) {
        EXPECT_EQ(fls::field_value(cuvec3f(0.0f, 0.0f, 0.0f), polynomial(maxiter)), -2.0f);
        EXPECT_TRUE(std::isnan(fls::field_value(cuvec3f(0.0f, 0.0f, 0.0f), trig(maxiter))));
    }
}

TEST(FieldPolynomial, QuarterTurnsAboutTheYAxisAreExact)
{
    // With c = 0 and power 8 the azimuth factor of a point on the planes
    // x = 0 or z = 0 is exactly 1 (no angle is rounded), so the quarter turns
    // of a point give the same value bit for bit.
    fls::field_settings f = polynomial(3);
    f.julia = true;
    f.juliac = cuvec3f(0.0f, 0.0f, 0.0f);
    const float a = fls::field_value(cuvec3f(0.0f, 0.3f, 0.6f), f);
    EXPECT_TRUE(same_bits(fls::field_value(cuvec3f(0.0f, 0.3f, -0.6f), f), a));
    EXPECT_TRUE(same_bits(fls::field_value(cuvec3f(0.6f, 0.3f, 0.0f), f), a));
    EXPECT_TRUE(same_bits(fls::field_value(cuvec3f(-0.6f, 0.3f, 0.0f), f), a));
}

TEST(FieldPolynomial, JuliaWithZeroConstantIsASphere)
{
    // c = 0: z <- z^n, so after k updates |z| = |p|^(n^k) and the surface is
    // |p| = threshold^(1 / n^k). Both forms, inside and outside the sphere.
    struct row {
        int n, k;
    };
    for (row c : {row{8, 1}, row{2, 3}, row{4, 2}, row{3, 2}}) {
        for (fls::field_form form : {fls::field_form::trig, fls::field_form::polynomial}) {
            fls::field_settings f = field(form, c.k, static_cast<float>(c.n));
            f.julia = true;
            f.juliac = cuvec3f(0.0f, 0.0f, 0.0f);
            const double radius = std::pow(2.0, 1.0 / std::pow(c.n, c.k));
            for (const cuvec3f& q : box_sample(200, 13)) {
                const double len = qorcuda::cuvec3f_norm(q);
                const cuvec3f in = q * static_cast<float>(radius * 0.999 / len);
                const cuvec3f out = q * static_cast<float>(radius * 1.001 / len);
                EXPECT_LT(fls::field_value(in, f), 0.0f) << c.n << " " << c.k;
                EXPECT_GT(fls::field_value(out, f), 0.0f) << c.n << " " << c.k;
                // The value itself is |p|^(n^j) - threshold after the j <= k
                // updates made before the bail-out.
                double m = len;
                for (int j = 0; j < c.k && m <= 10.0; ++j) m = std::pow(m, c.n);
                EXPECT_NEAR(fls::field_value(q, f), m - 2.0, 1e-5 * m + 5e-7) << c.n << " " << c.k;
            }
        }
    }
}

TEST(FieldPolynomial, JuliaConstantReplacesThePoint)
{
    // On the y axis with c on the axis: y <- y^n + c.y.
    for (fls::field_form form : {fls::field_form::trig, fls::field_form::polynomial}) {
        fls::field_settings f = field(form, 1, 8.0f);
        f.julia = true;
        f.juliac = cuvec3f(0.0f, 0.25f, 0.0f);
        EXPECT_EQ(fls::field_value(cuvec3f(0.0f, 1.5f, 0.0f), f), (25.62890625f + 0.25f) - 2.0f);
        // With c = p the Julia form is the bulb, bit for bit.
        const cuvec3f p(0.31f, -0.52f, 0.17f);
        f.fp.maxiter = 64;
        f.juliac = p;
        fls::field_settings bulb = f;
        bulb.julia = false;
        EXPECT_TRUE(same_bits(fls::field_value(p, f), fls::field_value(p, bulb)));
    }
}

TEST(FieldPolynomial, IntegerPowerIsDefinedForEverySetting)
{
    EXPECT_EQ(fls::field_integer_power(8.0f), 8);
    EXPECT_EQ(fls::field_integer_power(2.0f), 2);
    EXPECT_EQ(fls::field_integer_power(32.0f), 32);
    EXPECT_EQ(fls::field_integer_power(7.5f), 7);
    EXPECT_EQ(fls::field_integer_power(1.0f), 2);
    EXPECT_EQ(fls::field_integer_power(-3.0f), 2);
    EXPECT_EQ(fls::field_integer_power(1e9f), 32);
    EXPECT_EQ(fls::field_integer_power(std::nanf("")), 2);
}
