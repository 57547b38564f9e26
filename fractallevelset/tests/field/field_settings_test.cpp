// Field settings: the reference field, the validity check, names and the
// one-line description.
#include "fractallevelset/field/field_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace fls = qorcuda::fractallevelset;
using qorcuda::cuvec3f;

namespace {

// Starts from the reference field at maxiter 64, threshold 2 and bail-out 10, then overwrites the
// four members the tests vary. Nothing is checked here, so the refusal tests can build settings
// that are out of range or not finite.
fls::field_settings settings(fls::field_form form, float power, bool julia = false, cuvec3f c = cuvec3f())
{
    fls::field_settings f = fls::reference_field(fls::main_functionpars{64, 2.0f, 10.0f});
    f.form = form;
    f.power = power;
    f.julia = julia;
    f.juliac = c;
    return f;
}

// Returns the message field_check leaves in the buffer and passes its return code out through
// result.
std::string why(fls::field_settings const& f, int* result)
{
    char line[200];
    // The fill leaves no terminator in the buffer, so a valid setting compares equal to "" only if
    // field_check itself ends the line, even when it has nothing to report.
    std::memset(line, 'x', sizeof line);
    *result = fls::field_check(f, line, sizeof line);
    return line;
}

} // namespace

TEST(FieldSettings, ReferenceFieldIsMainFunctionBitForBit)
{
    const fls::main_functionpars fp{64, 2.0f, 10.0f};
    const fls::field_settings f = fls::reference_field(fp);
    std::mt19937 g(5);
    std::uniform_real_distribution<float> u(-1.3f, 1.3f);
    for (int i = 0; i < 20000; ++i) {
        // Three statements fix the order of the draws; as arguments of one call, the order in
        // which x, y and z take their numbers would be unspecified.
        const float x = u(g);
        const float y = u(g);
        const float z = u(g);
        const float a = fls::field_value(cuvec3f(x, y, z), f);
        const float b = fls::main_function(cuvec3f(x, y, z), fp);
        // The bytes are compared because == would fail on two identical NaNs and would let 0 and
        // -0 pass as the same value.
        ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << x << " " << y << " " << z;
    }
}

TEST(FieldSettings, CheckAcceptsTheValidSettings)
{
    struct row {
        fls::field_form form;
        float power;
    };
    // Both ends of the range, 2 and 32, are valid in either form. The fractional 7.25 appears with
    // trig only, since polynomial takes integers.
    for (row r : {row{fls::field_form::trig, 8.0f}, row{fls::field_form::trig, 2.0f}, row{fls::field_form::trig, 32.0f},
                  row{fls::field_form::trig, 7.25f}, row{fls::field_form::polynomial, 8.0f},
                  row{fls::field_form::polynomial, 2.0f}, row{fls::field_form::polynomial, 32.0f},
                  row{fls::field_form::polynomial, 13.0f}}) {
        int result = 0;
        // Julia is switched on with a finite constant, so the check of the constant has to pass
        // too.
        EXPECT_EQ(why(settings(r.form, r.power, true, cuvec3f(0.1f, -0.2f, 0.3f)), &result), "") << r.power;
        EXPECT_EQ(result, 1);
    }
    // A null buffer of size 0 asks for the verdict alone.
    EXPECT_EQ(fls::field_check(settings(fls::field_form::polynomial, 8.0f), nullptr, 0), 1);
}

TEST(FieldSettings, CheckRefusesWithOneLine)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct row {
        fls::field_settings f;
        const char* line;
    };
    // Each row breaks a single rule, so the expected line does not depend on the order of the
    // checks: 7.5 lies within 2 to 32 and fails only as a fraction, while 33 is an integer and
    // fails only the range.
    const row rows[] = {
        {settings(fls::field_form::polynomial, 7.5f),
         "power 7.5 is not an integer: field = polynomial takes integer powers, fractional ones need field = trig"},
        {settings(fls::field_form::trig, 1.5f), "power must be from 2 to 32, not 1.5"},
        {settings(fls::field_form::polynomial, 33.0f), "power must be from 2 to 32, not 33"},
        {settings(fls::field_form::trig, nan), "power must be from 2 to 32, not nan"},
        {settings(fls::field_form::trig, -inf), "power must be from 2 to 32, not -inf"},
        {settings(static_cast<fls::field_form>(7), 8.0f), "field form 7 is not trig or polynomial"},
        {settings(fls::field_form::trig, 8.0f, true, cuvec3f(0.0f, nan, 0.0f)), "juliacvec must be finite"},
        {settings(fls::field_form::polynomial, 8.0f, true, cuvec3f(inf, 0.0f, 0.0f)), "juliacvec must be finite"},
    };
    for (const row& r : rows) {
        int result = 0;
        EXPECT_EQ(why(r.f, &result), r.line);
        EXPECT_EQ(result, -1) << r.line;
        // The refusal must not depend on there being room for the message.
        EXPECT_EQ(fls::field_check(r.f, nullptr, 0), -1) << r.line;
    }
    // A non-finite constant is no matter when Julia is off.
    EXPECT_EQ(fls::field_check(settings(fls::field_form::trig, 8.0f, false, cuvec3f(nan, nan, nan)), nullptr, 0), 1);
    // A short buffer is cut, never overrun.
    char small[8];
    std::memset(small, 'x', sizeof small);
    // The buffer has 8 bytes but the call is told 6, which leaves room for "power" and its
    // terminator. Byte 6 is the first one outside that limit and must keep its fill.
    EXPECT_EQ(fls::field_check(settings(fls::field_form::trig, 40.0f), small, 6), -1);
    EXPECT_STREQ(small, "power");
    EXPECT_EQ(small[6], 'x');
}

TEST(FieldSettings, FormNames)
{
    EXPECT_STREQ(fls::field_form_name(fls::field_form::trig), "trig");
    EXPECT_STREQ(fls::field_form_name(fls::field_form::polynomial), "polynomial");
    EXPECT_STREQ(fls::field_form_name(static_cast<fls::field_form>(9)), "unknown");
    fls::field_form form = fls::field_form::trig;
    EXPECT_EQ(fls::field_form_from_name("polynomial", &form), 1);
    EXPECT_EQ(form, fls::field_form::polynomial);
    EXPECT_EQ(fls::field_form_from_name("trig", &form), 1);
    EXPECT_EQ(form, fls::field_form::trig);
    // Names match exactly: a capital, a shortened name, an empty string and a blank at either end
    // are all refused.
    for (const char* bad : {"Trig", "poly", "", " trig", "polynomial "}) {
        EXPECT_EQ(fls::field_form_from_name(bad, &form), -1) << bad;
        // form still holds trig from the last accepted name, so a refused name that stored
        // polynomial would show here.
        EXPECT_EQ(form, fls::field_form::trig);
    }
    EXPECT_EQ(fls::field_form_from_name(nullptr, &form), -1);
    EXPECT_EQ(fls::field_form_from_name("trig", nullptr), -1);
}

TEST(FieldSettings, DescriptionLine)
{
    char line[160];
    struct row {
        fls::field_settings f;
        const char* text;
    };
    const row rows[] = {
        {settings(fls::field_form::trig, 8.0f), "trig, power 8, julia off"},
        {settings(fls::field_form::polynomial, 3.0f), "polynomial, power 3, julia off"},
        {settings(fls::field_form::trig, 2.5f, true, cuvec3f(0.25f, -0.5f, 1.0f)),
         "trig, power 2.5, juliac (0.25, -0.5, 1)"},
    };
    // The rows share one buffer, so each description has to end itself or the tail of a longer
    // earlier one would show. The constant is printed only when Julia is on.
    for (const row& r : rows) {
        const int n = fls::field_describe(r.f, line, sizeof line);
        EXPECT_STREQ(line, r.text);
        EXPECT_EQ(n, static_cast<int>(std::strlen(r.text)));
    }
    // Cut to the buffer; the length is the whole line's.
    char small[5];
    // As with snprintf, the return value is the untruncated length: "trig, power 8, julia off" has
    // 24 characters, while the 5 bytes hold "trig" and the terminator.
    EXPECT_EQ(fls::field_describe(settings(fls::field_form::trig, 8.0f), small, sizeof small), 24);
    EXPECT_STREQ(small, "trig");
}
