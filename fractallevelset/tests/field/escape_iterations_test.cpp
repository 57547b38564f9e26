// The escape of the bulb iteration: the iterations before |z| first exceeds
// the bail-out radius, its continuous count, and the final magnitude that
// classifies a point exactly as the field does.
#include "fractallevelset/field/escape_iterations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace fls = qorcuda::fractallevelset;
using qorcuda::cuvec3f;

namespace {

fls::field_settings bulb(int maxiter, fls::field_form form = fls::field_form::trig)
{
    fls::field_settings f = fls::reference_field(fls::main_functionpars{maxiter, 2.0f, 10.0f});
    f.form = form;
    return f;
}

TEST(EscapeIterations, CountsTheIterationsBeforeTheEscape)
{
    struct escape_case {
        cuvec3f p;
        int maxiter;
        int iterations;
        bool escaped;
    };
    const escape_case cases[] = {
        {cuvec3f(0.0f, 1.5f, 0.0f), 64, 1, true},   // y = 1.5^8 + 1.5 = 27.13, then out
        {cuvec3f(0.0f, 0.5f, 0.0f), 64, 64, false}, // converges near 0.504
        {cuvec3f(11.0f, 0.0f, 0.0f), 64, 0, true},  // beyond bailout from the start
        {cuvec3f(0.0f, 1.5f, 0.0f), 0, 0, false},   // no iteration at all
        {cuvec3f(0.0f, 1.5f, 0.0f), 1, 1, false},   // the escape would come on the second pass
    };
    for (fls::field_form form : {fls::field_form::trig, fls::field_form::polynomial})
        for (escape_case const& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "form " << static_cast<int>(form) << " p.y " << c.p.y << " maxiter " << c.maxiter);
            const fls::field_escape e = fls::field_escape_of(c.p, bulb(c.maxiter, form));
            EXPECT_EQ(e.iterations, c.iterations);
            EXPECT_EQ(e.escaped, c.escaped);
        }
    EXPECT_FLOAT_EQ(fls::field_escape_of(cuvec3f(0.0f, 1.5f, 0.0f), bulb(64)).r, 27.12890625f);
}

// The final magnitude minus the threshold is the field's value bit for bit,
// so the escape tells inside from outside as the mesher does.
TEST(EscapeIterations, FinalMagnitudeIsTheFieldsValue)
{
    for (fls::field_form form : {fls::field_form::trig, fls::field_form::polynomial})
        for (int maxiter : {0, 3, 64})
            for (int i = 0; i < 400; ++i) {
                const cuvec3f p(-1.2f + 0.006f * i, 0.9f - 0.0045f * i, 0.3f * std::sin(0.1f * i));
                const fls::field_settings f = bulb(maxiter, form);
                const fls::field_escape e = fls::field_escape_of(p, f);
                const float v = fls::field_value(p, f);
                const float w = e.r - f.fp.threshold;
                EXPECT_TRUE(v == w || (v != v && w != w)) << i << ": " << v << " and " << w;
            }
}

// Orbits that settle on a fixed point or a cycle of two stop early with the
// escape that iterating on gives: not escaped, maxiter, and the final
// magnitude of the field's value at either parity of the updates left.
TEST(EscapeIterations, RepeatingOrbitsEndAsIteratingOnDoes)
{
    for (fls::field_form form : {fls::field_form::trig, fls::field_form::polynomial})
        for (int maxiter : {2, 3, 30, 63, 64, 65, 201})
            for (int i = 0; i < 600; ++i) {
                // Points through the inside of the bulb, where most orbits settle.
                const cuvec3f p(-0.9f + 0.003f * i, 0.6f * std::cos(0.05f * i), 0.5f * std::sin(0.07f * i));
                const fls::field_settings f = bulb(maxiter, form);
                const fls::field_escape e = fls::field_escape_of(p, f);
                const float v = fls::field_value(p, f);
                const float w = e.r - f.fp.threshold;
                ASSERT_TRUE(v == w || (v != v && w != w)) << i << " maxiter " << maxiter << ": " << v << " and " << w;
                if (!e.escaped) {
                    EXPECT_EQ(e.iterations, maxiter);
                }
            }
}

TEST(EscapeIterations, ContinuousCountLiesBetweenTheEscapeAndTheNext)
{
    const fls::field_settings f = bulb(64);
    // One update to 27.13: nu = 2 - log(log 27.13 / log 10) / log 8.
    const fls::field_escape e = fls::field_escape_of(cuvec3f(0.0f, 1.5f, 0.0f), f);
    const double expected = 2.0 - std::log(std::log(27.12890625) / std::log(10.0)) / std::log(8.0);
    EXPECT_NEAR(fls::field_escape_iterations(e, f), expected, 1e-5);
    // A magnitude beyond bailout^power (log 1e30 / log 10 = 30 > 8) would count below n: n.
    EXPECT_EQ(fls::field_escape_iterations(fls::field_escape{5, 1e30f, true}, f), 5.0f);
    // Clamped to [n, n + 1]; a magnitude that is not finite, a bail-out of 1
    // or less and a point that never escapes give n.
    const fls::field_escape huge{3, std::numeric_limits<float>::infinity(), true};
    EXPECT_EQ(fls::field_escape_iterations(huge, f), 3.0f);
    const fls::field_escape just{3, 10.0001f, true};
    EXPECT_NEAR(fls::field_escape_iterations(just, f), 4.0f, 1e-3);
    fls::field_settings low = f;
    low.fp.bailout = 1.0f;
    EXPECT_EQ(fls::field_escape_iterations(fls::field_escape{7, 30.0f, true}, low), 7.0f);
    EXPECT_EQ(fls::field_escape_iterations(fls::field_escape{64, 0.5f, false}, f), 64.0f);
    for (float r = 10.5f; r < 1e8f; r *= 1.7f) {
        const float nu = fls::field_escape_iterations(fls::field_escape{2, r, true}, f);
        EXPECT_GE(nu, 2.0f);
        EXPECT_LE(nu, 3.0f);
    }
}

} // namespace
