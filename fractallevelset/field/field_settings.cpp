// Validity, names and description of the field settings.

#include "fractallevelset/field/field_settings.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace qorcuda {
namespace fractallevelset {

int field_check(field_settings const& f, char* why, std::size_t size)
{
    char line[160];
    line[0] = '\0';
    const double power = static_cast<double>(f.power);
    if (f.form != field_form::trig && f.form != field_form::polynomial)
        std::snprintf(line, sizeof line, "field form %d is neither trig nor polynomial", static_cast<int>(f.form));
    else if (!(f.power >= 2.0f && f.power <= 32.0f))
        std::snprintf(line, sizeof line, "power must be from 2 to 32, not %g", power);
    else if (f.form == field_form::polynomial && std::floor(f.power) != f.power)
        std::snprintf(
            line, sizeof line,
            "power %g is not an integer: field = polynomial takes integer powers, fractional ones need field = trig",
            power);
    else if (f.julia && !(std::isfinite(f.juliac.x) && std::isfinite(f.juliac.y) && std::isfinite(f.juliac.z)))
        std::snprintf(line, sizeof line, "juliacvec must be finite");
    if (why && size > 0) std::snprintf(why, size, "%s", line);
    return line[0] == '\0' ? 1 : -1;
}

const char* field_form_name(field_form form)
{
    switch (form) {
    case field_form::trig: return "trig";
    case field_form::polynomial: return "polynomial";
    }
    return "unknown";
}

int field_form_from_name(const char* name, field_form* form)
{
    if (!name || !form) return -1;
    if (std::strcmp(name, "trig") == 0) {
        *form = field_form::trig;
        return 1;
    }
    if (std::strcmp(name, "polynomial") == 0) {
        *form = field_form::polynomial;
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
