// The host SIMD path against the scalar polynomial form, bit for bit, on
// every instruction set it is built for that this processor has.
#include "fractallevelset/field/field_settings.hpp"
#include "qorcuda/qorcu_device.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace fls = qorcuda::fractallevelset;
using qorcuda::cuvec3f;

namespace {

struct points {
    std::vector<float> x, y, z;
    void add(float a, float b, float c)
    {
        x.push_back(a);
        y.push_back(b);
        z.push_back(c);
    }
    int size() const { return static_cast<int>(x.size()); }
};

// Lanes that leave at every step: far points (none), points on the y axis
// whose orbit grows past the bail-out after 1, 2, 3 updates, points that never
// leave, NaN, infinite and huge coordinates, zeros of both signs, denormals.
points lane_patterns()
{
    points p;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min();
    p.add(11.0f, 0.0f, 0.0f);
    p.add(0.0f, 1.5f, 0.0f);
    p.add(0.0f, 1.2f, 0.0f);
    p.add(0.0f, 1.1f, 0.0f);
    p.add(0.1f, 0.2f, -0.15f);
    p.add(nan, 0.3f, 0.2f);
    p.add(0.0f, 0.0f, 0.0f);
    p.add(-0.0f, 0.7f, -0.0f);
    p.add(0.3f, nan, 0.1f);
    p.add(0.2f, 0.1f, nan);
    p.add(inf, 0.0f, 0.0f);
    p.add(0.0f, -inf, 0.0f);
    p.add(1e30f, 1e30f, 1e30f);
    p.add(tiny, 0.5f, -tiny);
    p.add(0.0f, -0.5f, 0.0f);
    p.add(0.0f, 0.2f, 0.9f);
    p.add(0.9f, 0.2f, 0.0f);
    p.add(-1.05f, 0.1f, 0.3f);
    std::mt19937 g(21);
    std::uniform_real_distribution<float> u(-1.3f, 1.3f);
    std::uniform_real_distribution<float> s(0.2f, 9.0f);
    for (int i = 0; i < 200; ++i) {
        const float k = (i % 3 == 0) ? s(g) : 1.0f; // some lanes far out, leaving early
        const float a = u(g) * k;
        const float b = u(g) * k;
        const float c = u(g) * k;
        p.add(a, b, c);
    }
    return p;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Runs field_values_host on points [first, first + n) and compares each value
// with the scalar form.
void expect_lanes_match(fls::field_settings const& f, points const& p, int first, int n, std::string const& what)
{
    std::vector<float> out(n + 1, -12345.0f);
    fls::field_values_host(f, p.x.data() + first, p.y.data() + first, p.z.data() + first, n, out.data());
    for (int i = 0; i < n; ++i) {
        const int k = first + i;
        const float s = fls::field_value(cuvec3f(p.x[k], p.y[k], p.z[k]), f);
        ASSERT_TRUE(same_bits(out[i], s)) << what << ": point " << k << " (" << p.x[k] << ", " << p.y[k] << ", "
                                          << p.z[k] << ") simd " << out[i] << " scalar " << s;
    }
    EXPECT_EQ(out[n], -12345.0f) << what << ": wrote past n";
}

fls::field_settings polynomial(int maxiter, float power, bool julia)
{
    fls::field_settings f = fls::reference_field(fls::main_functionpars{maxiter, 2.0f, 10.0f});
    f.form = fls::field_form::polynomial;
    f.power = power;
    f.julia = julia;
    f.juliac = cuvec3f(0.12f, -0.55f, 0.3f);
    return f;
}

class FieldSimd : public ::testing::Test {
protected:
    void TearDown() override
    {
        fls::field_simd_choose(-1);
        fls::field_lanes_refill(1);
    }
};

} // namespace

TEST_F(FieldSimd, EveryInstructionSetMatchesTheScalarFormBitForBit)
{
    const char* names[32];
    const int count = fls::field_simd_targets(names, 32);
    ASSERT_GE(count, 1);
    const points p = lane_patterns();
    for (int t = 0; t < count; ++t) {
        ASSERT_EQ(fls::field_simd_choose(t), 1);
        ASSERT_STREQ(fls::field_simd_target(), names[t]);
        for (float power : {2.0f, 3.0f, 7.0f, 8.0f, 13.0f, 32.0f})
            for (int maxiter : {0, 1, 7, 64})
                for (bool julia : {false, true}) {
                    const std::string what = std::string(names[t]) + " power " + std::to_string(int(power)) +
                                             " maxiter " + std::to_string(maxiter) + (julia ? " julia" : "");
                    expect_lanes_match(polynomial(maxiter, power, julia), p, 0, p.size(), what);
                }
    }
}

TEST_F(FieldSimd, EveryCountAndOffsetOfARow)
{
    // Counts from 0 to beyond three vectors of the widest lanes, at every
    // starting offset, so that the last partial vector takes each shape.
    const char* names[32];
    const int count = fls::field_simd_targets(names, 32);
    const points p = lane_patterns();
    const fls::field_settings f = polynomial(64, 8.0f, false);
    for (int t = 0; t < count; ++t) {
        ASSERT_EQ(fls::field_simd_choose(t), 1);
        for (int first = 0; first < 5; ++first)
            for (int n = 0; n <= 53; ++n)
                expect_lanes_match(f, p, first, n,
                                   std::string(names[t]) + " first " + std::to_string(first) + " n " +
                                       std::to_string(n));
    }
}

namespace {

struct row_job {
    const points* p;
    fls::field_settings f;
    int width;
    std::vector<float> out;
};

void evaluate_row(void* ctx, int r)
{
    row_job& job = *static_cast<row_job*>(ctx);
    const int o = r * job.width;
    fls::field_values_host(job.f, job.p->x.data() + o, job.p->y.data() + o, job.p->z.data() + o, job.width,
                           job.out.data() + o);
}

} // namespace

TEST_F(FieldSimd, RowsOnTheWorkerThreadsGiveTheSameValues)
{
    // The lattice kernels call it from every worker at once.
    const points p = lane_patterns();
    const int width = 13;
    const int rows = p.size() / width;
    row_job job{&p, polynomial(64, 8.0f, false), width, std::vector<float>(p.size(), 0.0f)};
    qorcuda::device::host_parallel(rows, evaluate_row, &job);
    for (int i = 0; i < rows * width; ++i)
        ASSERT_TRUE(same_bits(job.out[i], fls::field_value(cuvec3f(p.x[i], p.y[i], p.z[i]), job.f))) << i;
    // A count of zero or below writes nothing.
    float untouched = -7.0f;
    fls::field_values_host(job.f, p.x.data(), p.y.data(), p.z.data(), -3, &untouched);
    fls::field_values_host(job.f, p.x.data(), p.y.data(), p.z.data(), 0, &untouched);
    EXPECT_EQ(untouched, -7.0f);
}

TEST_F(FieldSimd, BailoutAndThresholdVariants)
{
    // A bail-out no orbit passes (NaN and infinite orbits run all iterations)
    // and one every orbit passes at once.
    const points p = lane_patterns();
    for (float bailout : {std::numeric_limits<float>::infinity(), 0.0f, 1.0f, -1.0f}) {
        fls::field_settings f = polynomial(20, 8.0f, false);
        f.fp.bailout = bailout;
        f.fp.threshold = 0.5f;
        expect_lanes_match(f, p, 0, p.size(), "bailout " + std::to_string(bailout));
    }
}

TEST_F(FieldSimd, BailoutAtItsEdgeAsTheScalarTestsIt)
{
    // Points whose magnitude lies a few ulps either side of the bail-out,
    // along the axes and the diagonals, for bail-outs whose square rounds,
    // is exact, overflows, underflows to a denormal or to zero, and NaN: the
    // lanes test |z|^2 against a bound, the scalar form |z| against the
    // bail-out, and they must agree on every point at every step.
    const float inf = std::numeric_limits<float>::infinity();
    for (float bailout : {10.0f, 1.3f, 2.0f, 0.7f, 3e19f, 1e-20f, 1e-30f, 1e-45f, 3.4e38f, 0.0f, -0.0f,
                          std::numeric_limits<float>::quiet_NaN()}) {
        points p;
        const float dirs[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0.6f, -0.8f, 0}, {1, 1, 1}, {-2, 1, 2}};
        for (auto const& d : dirs) {
            const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            float t = bailout == bailout ? bailout : 1.0f;
            for (int k = 0; k < 4; ++k) t = std::nextafter(t, 0.0f);
            for (int k = 0; k < 9; ++k, t = std::nextafter(t, inf))
                p.add(d[0] / len * t, d[1] / len * t, d[2] / len * t);
        }
        for (int maxiter : {1, 2, 64})
            for (int refill : {1, 0}) {
                fls::field_settings f = polynomial(maxiter, 8.0f, false);
                f.fp.bailout = bailout;
                fls::field_lanes_refill(refill);
                expect_lanes_match(f, p, 0, p.size(),
                                   "bailout " + std::to_string(bailout) + " maxiter " + std::to_string(maxiter));
            }
    }
}

TEST_F(FieldSimd, TrigFormStaysTheScalarReference)
{
    const points p = lane_patterns();
    const fls::main_functionpars fp{64, 2.0f, 10.0f};
    const fls::field_settings f = fls::reference_field(fp);
    std::vector<float> out(p.size());
    fls::field_values_host(f, p.x.data(), p.y.data(), p.z.data(), p.size(), out.data());
    for (int i = 0; i < p.size(); ++i)
        ASSERT_TRUE(same_bits(out[i], fls::main_function(cuvec3f(p.x[i], p.y[i], p.z[i]), fp))) << i;
}

TEST_F(FieldSimd, ChoosingAnInstructionSet)
{
    const char* names[32];
    const int count = fls::field_simd_targets(names, 32);
    const std::string best = fls::field_simd_target();
    EXPECT_EQ(best, names[0]);
    // Fewer slots than names: the count is still the whole list.
    const char* first[1];
    EXPECT_EQ(fls::field_simd_targets(first, 1), count);
    EXPECT_EQ(fls::field_simd_choose(count), -1);
    EXPECT_EQ(fls::field_simd_choose(-2), -1);
    EXPECT_EQ(fls::field_simd_target(), best);
    EXPECT_EQ(fls::field_simd_choose(count - 1), 1);
    EXPECT_STREQ(fls::field_simd_target(), names[count - 1]);
    EXPECT_EQ(fls::field_simd_choose(-1), 1);
    EXPECT_EQ(fls::field_simd_target(), best);
}

namespace {

// Points whose orbits take very different numbers of steps, side by side:
// the inside of the bulb (every iteration), far outside (none), near the
// surface (a few to many), the y axis, the origin (NaN for the trigonometric
// form) and non-finite coordinates.
points mixed_iterations()
{
    points p;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inside[][3] = {{0.1f, 0.2f, -0.15f}, {0.0f, 0.5f, 0.0f}, {-0.3f, 0.1f, 0.2f}};
    const float outside[][3] = {{11.0f, 0.0f, 0.0f}, {5.0f, -7.0f, 3.0f}, {0.0f, 1.5f, 0.0f}};
    std::mt19937 g(5);
    std::uniform_real_distribution<float> u(-1.25f, 1.25f);
    for (int i = 0; i < 300; ++i) {
        switch (i % 7) {
        case 0: p.add(inside[i % 3][0], inside[i % 3][1], inside[i % 3][2]); break;
        case 1: p.add(outside[i % 3][0], outside[i % 3][1], outside[i % 3][2]); break;
        case 2: p.add(0.0f, 0.0f, 0.0f); break;
        case 3: p.add(nan, 0.2f, 0.1f); break;
        default: p.add(u(g), u(g), u(g)); break;
        }
    }
    return p;
}

} // namespace

TEST_F(FieldSimd, RefilledLanesGiveTheSameFloatsOnMixedIterationCounts)
{
    const points p = mixed_iterations();
    for (fls::field_form form : {fls::field_form::trig, fls::field_form::polynomial})
        for (int refill : {1, 0})
            for (int maxiter : {64, 5, 1, 0, -3})
                for (bool julia : {false, true}) {
                    fls::field_settings f = fls::reference_field(fls::main_functionpars{maxiter, 2.0f, 10.0f});
                    f.form = form;
                    f.julia = julia;
                    f.juliac = cuvec3f(0.12f, -0.55f, 0.3f);
                    fls::field_lanes_refill(refill);
                    const std::string what = std::string(fls::field_form_name(form)) + (refill ? " refill" : "") +
                                             " maxiter " + std::to_string(maxiter) + (julia ? " julia" : "");
                    expect_lanes_match(f, p, 0, p.size(), what);
                    // Rows of every length at a few offsets, so that lanes run
                    // out of points at every place.
                    if (maxiter == 64 && !julia)
                        for (int first = 0; first < 3; ++first)
                            for (int n = 0; n <= 41; ++n)
                                expect_lanes_match(f, p, first, n, what + " n " + std::to_string(n));
                }
    fls::field_lanes_refill(1);
}

// Orbits that settle on a fixed point or a cycle of two (or longer) end at
// the scalar form's float whatever the parity of the updates left: points
// inside the bulb and near its surface, at maxiter of both parities and
// past the cycles' start.
TEST_F(FieldSimd, OrbitsThatRepeatEndAtTheScalarValue)
{
    points p;
    std::mt19937 g(17);
    std::uniform_real_distribution<float> u(-1.2f, 1.2f);
    for (int i = 0; i < 1500; ++i) p.add(u(g), u(g), u(g));
    for (fls::field_form form : {fls::field_form::trig, fls::field_form::polynomial}) {
        fls::field_settings f = fls::reference_field(fls::main_functionpars{80, 2.0f, 10.0f});
        f.form = form;
        // The fixture holds orbits of period 1, of period 2 and of neither
        // that stay inside, told apart by their values at 80 to 82 updates.
        int fixed = 0, two = 0, other = 0;
        for (int k = 0; k < p.size(); ++k) {
            float v[3];
            for (int m = 0; m < 3; ++m) {
                f.fp.maxiter = 80 + m;
                v[m] = fls::field_value(cuvec3f(p.x[k], p.y[k], p.z[k]), f);
            }
            if (!(v[0] < 8.0f)) continue;
            if (same_bits(v[0], v[1]) && same_bits(v[1], v[2]))
                ++fixed;
            else if (same_bits(v[0], v[2]))
                ++two;
            else
                ++other;
        }
        EXPECT_GT(fixed, 20) << fls::field_form_name(form);
        EXPECT_GT(two, 5) << fls::field_form_name(form);
        EXPECT_GT(other, 5) << fls::field_form_name(form);
        // A difference would send the trigonometric form to the scalar path.
        if (form == fls::field_form::trig) {
            ASSERT_TRUE(fls::field_trig_lanes_in_use());
        }
        for (int maxiter : {3, 4, 5, 30, 63, 64, 65, 201})
            for (bool julia : {false, true}) {
                f.fp.maxiter = maxiter;
                f.julia = julia;
                f.juliac = cuvec3f(0.12f, -0.55f, 0.3f);
                expect_lanes_match(f, p, 0, p.size(),
                                   std::string(fls::field_form_name(form)) + " maxiter " + std::to_string(maxiter) +
                                       (julia ? " julia" : ""));
            }
    }
}
