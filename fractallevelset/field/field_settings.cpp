// Validity, names and description of the field settings.

#include "fractallevelset/field/field_settings.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace qorcuda {
namespace fractallevelset {

// Ties each field form to its word in one table and checks, names and describes settings against
// it. The searches compare the form or name stored in a row, so a new row is at once a known form,
// readable by name and listed in field_check's error text. The table is constant, so the lookups
// share no changing state.
const field_form_row field_form_rows[] = {
    {field_form::trig, "trig"},
    {field_form::polynomial, "polynomial"},
};
const int field_form_count = static_cast<int>(sizeof field_form_rows / sizeof field_form_rows[0]);

namespace {

// "a, b or c" of the forms' names.
std::string form_names()
{
    std::string t;
    for (int i = 0; i < field_form_count; ++i) {
        // The last name is preceded by " or ", earlier ones by a comma: two rows give "trig or
        // polynomial", the or coming at i = 1, where i + 1 equals the count.
        if (i > 0) t += i + 1 == field_form_count ? " or " : ", ";
        t += field_form_rows[i].name;
    }
    return t;
}

bool known_form(field_form form)
{
    for (int i = 0; i < field_form_count; ++i)
        if (field_form_rows[i].form == form) return true;
    return false;
}

} // namespace

int field_check(field_settings const& f, char* why, std::size_t size)
{
    char line[160];
    line[0] = '\0';
    const double power = static_cast<double>(f.power);
    // Only the first failing test writes a reason. The range test is negated so that a NaN power,
    // for which both comparisons are false, is rejected too. A power of 2.5 passes it, then fails
    // the floor test (2 != 2.5) for the polynomial form only.
    if (!known_form(f.form))
        std::snprintf(line, sizeof line, "field form %d is not %s", static_cast<int>(f.form), form_names().c_str());
    else if (!(f.power >= 2.0f && f.power <= 32.0f))
        std::snprintf(line, sizeof line, "power must be from 2 to 32, not %g", power);
    else if (f.form == field_form::polynomial && std::floor(f.power) != f.power)
        std::snprintf(
            line, sizeof line,
            "power %g is not an integer: field = polynomial takes integer powers, fractional ones need field = trig",
            power);
    else if (f.julia && !(std::isfinite(f.juliac.x) && std::isfinite(f.juliac.y) && std::isfinite(f.juliac.z)))
        std::snprintf(line, sizeof line, "juliacvec must be finite");
    // The result is read from line, not why, so a null or short why loses text but never changes
    // the verdict.
    if (why && size > 0) std::snprintf(why, size, "%s", line);
    return line[0] == '\0' ? 1 : -1;
}

const char* field_form_word(int i) { return i >= 0 && i < field_form_count ? field_form_rows[i].name : nullptr; }

const char* field_form_name(field_form form)
{
    for (int i = 0; i < field_form_count; ++i)
        if (field_form_rows[i].form == form) return field_form_rows[i].name;
    return "unknown";
}

int field_form_from_name(const char* name, field_form* form)
{
    // Names must match exactly, case included.
    if (!name || !form) return -1;
    for (int i = 0; i < field_form_count; ++i)
        if (std::strcmp(name, field_form_rows[i].name) == 0) {
            *form = field_form_rows[i].form;
            return 1;
        }
    return -1;
}

int field_describe(field_settings const& f, char* out, std::size_t size)
{
    if (f.julia)
        return std::snprintf(out, size, "%s, power %g, juliac (%g, %g, %g)", field_form_name(f.form),
                             static_cast<double>(f.power), static_cast<double>(f.juliac.x),
                             static_cast<double>(f.juliac.y), static_cast<double>(f.juliac.z));
    return std::snprintf(out, size, "%s, power %g, julia off", field_form_name(f.form), static_cast<double>(f.power));
}

} // namespace fractallevelset
} // namespace qorcuda
