/*
 * Turns KEY = VALUE rows into a run_settings, refuses values a run cannot take and prints the list
 * of keys. The setting_keys table drives this: a row holds a key, its kind, its limits and the
 * member it writes, and given_settings runs parallel to it by index. apply_settings reads the
 * texts and records how each reading went, but reports nothing; check_settings, called afterwards
 * with the same given_settings, prints the first refusal. run_field, run_placement and
 * make_marchingtet_pars then repack the settings for the field, the output and the mesher.
 */
#include "fractallevelset/settings/settings.hpp"

#include "fractallevelset/formats/usage_lines.hpp"
#include "fractallevelset/lattice/plan.hpp"

#include "fractallevelset/preview/preview_sink.hpp"
#include "fractallevelset/qorcufracls_marchingtets.hpp"
#include "fractallevelset/study/study.hpp"
#include "qorstring/qorstring4_convenience1.hpp"
#include "qorbase/messages.hpp"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>

namespace qorcuda {
namespace fractallevelset {

// These values are what a run uses when a key is not given. The defaults column of setting_keys is
// only printed, not parsed, so a change here needs the same change there. study_maxiter starts
// empty, which the table describes as "maxiter".
run_settings::run_settings()
    : pars(), pipeline(pipeline_kind::lattice), format(output_format::by_name), field(field_form::trig), preview(),
      preview_size(preview_default_size), preview_view(preview_camera::three_quarter),
      study_grids(std::begin(study_default_grids), std::end(study_default_grids)), study_maxiter(), slab_layers(0),
      tile_rows(0), components(component_choice::all), min_component(0), cap(false), simplify(0), size(0.0f),
      up(up_axis::y), normals(false), colour(colour_source::none), palette(colour_palette::fire), colour_low(2.0f),
      colour_high(24.0f)
{}

mesh_format effective_format(const run_settings& s, const char* output)
{
    // The setting is stored one above the mesh_format it names, because the table's format row has
    // lo = 1. A stored 1 gives format 0; a stored 0 gives -1, falls out of the range test and
    // leaves the choice to the output's name.
    const int chosen = static_cast<int>(s.format) - 1;
    if (chosen >= 0 && chosen < format_row_count) return static_cast<mesh_format>(chosen);
    return mesh_format_for_path(output != nullptr ? output : "");
}

namespace {

using keylist = qor::qorarray<qor::qorarray<qor::qorstring>>;

// Doubles hold both int limits exactly. A row with these limits accepts every int in check_range,
// so only read_integer can find its value out of range.
constexpr double int_lo = INT_MIN;
constexpr double int_hi = INT_MAX;
// Shared by every int_list row: read_list refuses longer lists before it converts an entry.
constexpr int max_list_length = study_max_entries;
// The preview_size row spells its limits and default as literal text, so a changed constant stops
// the build here until that text is changed too.
static_assert(preview_min_size == 16 && preview_max_size == 8192 && preview_default_size == 1024,
              "the preview_size row's texts name these");

// The pipelines are the settings' own; the formats' and the field forms'
// words come from their tables.
const char* pipeline_word(int i)
{
    // The order has to follow the values of pipeline_kind, since read_choice stores the index of
    // the matching word. The nullptr past the last word is what ends the loops in read_choice and
    // setting_meaning.
    static const char* const words[] = {"lattice", "direct"};
    return i >= 0 && i < 2 ? words[i] : nullptr;
}

// Which connected components the mesh file keeps (component_choice).
const char* component_word(int i)
{
    // The index is the stored value here as well, and check_components uses it the other way
    // round, from the value to the word.
    static const char* const words[] = {"all", "largest", "outer"};
    return i >= 0 && i < 3 ? words[i] : nullptr;
}

// The cast from void* is unchecked, so T has to be the type the row's kind stands for: cuvec3f for
// vector, int for integer, float for real, bool for boolean, std::string for path and
// std::vector<int> for int_list. A row whose kind does not fit its member would write through the
// wrong type.
template <typename T>
T& at(run_settings& s, const setting_key& k)
{
    return *static_cast<T*>(k.member(s));
}

} // namespace

// clang-format off
const setting_key setting_keys[] = {
    {"xyz_min", setting_kind::vector, [](run_settings& s) -> void* { return &s.pars.xyz_min; },
     "(-1.2, -1.2, -1.2)", "lower corner of the box; three numbers", 0, 0, nullptr, true},
    {"xyz_max", setting_kind::vector, [](run_settings& s) -> void* { return &s.pars.xyz_max; },
     "(1.2, 1.2, 1.2)", "upper corner of the box; three numbers, each above xyz_min's", 0, 0, nullptr, true},
    {"Nx", setting_kind::integer, [](run_settings& s) -> void* { return &s.pars.Nx; },
     "32", "cubes along x, 1 or more", 1, int_hi, nullptr, true},
    {"Ny", setting_kind::integer, [](run_settings& s) -> void* { return &s.pars.Ny; },
     "32", "cubes along y, 1 or more", 1, int_hi, nullptr, true},
    {"Nz", setting_kind::integer, [](run_settings& s) -> void* { return &s.pars.Nz; },
     "32", "cubes along z, 1 or more", 1, int_hi, nullptr, true},
    {"maxiter", setting_kind::integer, [](run_settings& s) -> void* { return &s.pars.maxiter; },
     "64", "iterations of z <- z^8 + p; 0 or less meshes the sphere |p| = threshold", int_lo, int_hi, nullptr, true},
    {"threshold", setting_kind::real, [](run_settings& s) -> void* { return &s.pars.threshold; },
     "2.0", "the surface is where the final |z| equals this", -FLT_MAX, FLT_MAX, nullptr, true},
    {"bailout", setting_kind::real, [](run_settings& s) -> void* { return &s.pars.bailout; },
     "10.0", "iteration stops once |z| exceeds this", -FLT_MAX, FLT_MAX, nullptr, true},
    {"operatingmode", setting_kind::integer, [](run_settings& s) -> void* { return &s.pars.operatingmode; },
     "1", "0 read the deck only, 1 mesh + area + STL, 2 area only, 3 resolution study", 0,
     operating_mode_count - 1, nullptr, true},
    {"verbosity", setting_kind::integer, [](run_settings& s) -> void* { return &s.pars.verbosity; },
     "0", "1 or more prints the settings before the run", int_lo, int_hi, nullptr, true},
    {"workers", setting_kind::integer, [](run_settings& s) -> void* { return &s.pars.workers; },
     "0", "host worker threads; 0 is one per CPU the process may use", 0, 4096, nullptr, true},
    {"pipeline", setting_kind::choice, [](run_settings& s) -> void* { return &s.pipeline; },
     "lattice", "the meshing pipeline", 0, 0, pipeline_word, false},
    {"format", setting_kind::choice, [](run_settings& s) -> void* { return &s.format; },
     "from OUTPUT", "the mesh file's format; by default from OUTPUT's name", 1, 0, mesh_format_word, false},
    {"field", setting_kind::choice, [](run_settings& s) -> void* { return &s.field; },
     "trig", "the form of the bulb iteration", 0, 0, field_form_word, false},
    {"power", setting_kind::real, [](run_settings& s) -> void* { return &s.pars.power; },
     "8", "exponent of the iteration, 2 to 32; fractional only with field = trig", 2, 32, nullptr, false},
    {"juliac", setting_kind::boolean, [](run_settings& s) -> void* { return &s.pars.juliac; },
     "0", "0 or 1 (false or true): iterate z <- z^n + juliacvec (a Julia set)", 0, 0, nullptr, true},
    {"juliacvec", setting_kind::vector, [](run_settings& s) -> void* { return &s.pars.juliacvec; },
     "(0, 0, 0)", "the Julia constant; three numbers", 0, 0, nullptr, false},
    {"preview", setting_kind::path, [](run_settings& s) -> void* { return &s.preview; },
     "none", "PNG picture of the mesh to write; none for no picture", 0, 0, nullptr, false},
    {"preview_size", setting_kind::integer, [](run_settings& s) -> void* { return &s.preview_size; },
     "1024", "width and height of the picture in pixels, 16 to 8192", preview_min_size, preview_max_size, nullptr,
     false},
    {"preview_view", setting_kind::choice, [](run_settings& s) -> void* { return &s.preview_view; },
     "three-quarter", "where the picture is seen from, the file's z up (three-quarter: from above the +x, -y "
     "quadrant; front: from -y; side: from +x; top: from +z)", 0, 0, preview_camera_word, false},
    {"study_grids", setting_kind::int_list, [](run_settings& s) -> void* { return &s.study_grids; },
     "16,32,64,128,256", "cubes per axis of each study grid; whole numbers 1 to 3250", 1, 3250, nullptr, false},
    {"study_maxiter", setting_kind::int_list, [](run_settings& s) -> void* { return &s.study_maxiter; },
     "maxiter", "iteration counts of the study; whole numbers", int_lo, int_hi, nullptr, false},
    {"slab_layers", setting_kind::integer, [](run_settings& s) -> void* { return &s.slab_layers; },
     "0", "cube layers per slab, 0 or more; 0 chooses from memory", 0, int_hi, nullptr, false},
    {"tile_rows", setting_kind::integer, [](run_settings& s) -> void* { return &s.tile_rows; },
     "0", "above 0: slabs of one layer, each cut into tiles of this many cube rows; 0 cuts layers only when one "
     "does not fit the memory budget", 0, int_hi, nullptr, false},
    {"components", setting_kind::choice, [](run_settings& s) -> void* { return &s.components; },
     "all", "the connected components the mesh file keeps (largest: the one of most triangles; outer: all but "
     "the closed ones of negative volume, the cavities)", 0, 0, component_word, false},
    {"min_component", setting_kind::integer, [](run_settings& s) -> void* { return &s.min_component; },
     "0", "components of fewer triangles are left out of the mesh file, 0 or more", 0, int_hi, nullptr, false},
    {"cap", setting_kind::boolean, [](run_settings& s) -> void* { return &s.cap; },
     "0", "0 or 1: close the surface where it meets the box, as if all beyond it were outside; the caps lie on "
     "the box faces", 0, 0, nullptr, false},
    {"simplify", setting_kind::integer, [](run_settings& s) -> void* { return &s.simplify; },
     "0", "above 0: the welded mesh simplified to about this many triangles as the run streams, closed and "
     "manifold where it was, within 1 cube size of the full surface; 0 keeps every triangle", 0, int_hi, nullptr,
     false},
    {"size", setting_kind::real, [](run_settings& s) -> void* { return &s.size; },
     "0", "millimetres across the largest extent of the box in the welded formats, the box's lower corner at "
     "the origin; 0 keeps the deck's units, else 0.001 to 1e6", 0, 1e6, nullptr, false},
    {"up", setting_kind::choice, [](run_settings& s) -> void* { return &s.up; },
     "y", "the axis the bulb's polar axis (the box's y) points along in the welded formats: y keeps the box's "
     "axes; z turns it up, as slicers stand models", 0,
     0, up_axis_word, false},
    {"normals", setting_kind::boolean, [](run_settings& s) -> void* { return &s.normals; },
     "0", "0 or 1: a unit normal on every vertex of the indexed formats (PLY nx ny nz), from the faces around "
     "it", 0, 0, nullptr, false},
    {"colour", setting_kind::choice, [](run_settings& s) -> void* { return &s.colour; },
     "none", "what the vertices of the indexed formats are coloured by (PLY red green blue): none, or iterations "
     "(how soon the iteration escapes at the outside sample point of the vertex's edge) through colour_palette "
     "from colour_low to colour_high", 0, 0, colour_source_word, false},
    {"colour_palette", setting_kind::choice, [](run_settings& s) -> void* { return &s.palette; },
     "fire", "the colours of colour = iterations, from colour_low to colour_high (fire: dark red, orange, "
     "yellow, white; ice: deep blue, cyan, white; grey; rainbow: violet to red)", 0, 0, colour_palette_word,
     false},
    {"colour_low", setting_kind::real, [](run_settings& s) -> void* { return &s.colour_low; },
     "2", "the escape iteration that gets the palette's first colour; fewer get it too", -1e6, 1e6, nullptr,
     false},
    {"colour_high", setting_kind::real, [](run_settings& s) -> void* { return &s.colour_high; },
     "24", "the escape iteration that gets the palette's last colour, above colour_low; more get it too", -1e6,
     1e6, nullptr, false},
    {"nblockdiv", setting_kind::integer, [](run_settings& s) -> void* { return &s.pars.nblockdiv; },
     "32", "accepted and unused", int_lo, int_hi, nullptr, true},
    {"nthreads", setting_kind::integer, [](run_settings& s) -> void* { return &s.pars.nthreads; },
     "256", "accepted and unused", int_lo, int_hi, nullptr, true},
};
// clang-format on
const int setting_key_count = static_cast<int>(sizeof setting_keys / sizeof setting_keys[0]);

// The match is exact and case-sensitive, and a null key is simply not found. The checks below
// index setting_keys with the result for "power", "size", "colour_low" and "colour_high" without
// testing for -1, so renaming one of those rows means changing those calls too.
int find_setting(const char* key)
{
    if (key == nullptr) return -1;
    for (int i = 0; i < setting_key_count; ++i)
        if (std::strcmp(setting_keys[i].key, key) == 0) return i;
    return -1;
}

namespace {

// A fixed set of characters rather than isspace, so the result does not depend on the locale or on
// the sign of char.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
// All separators count alike and brackets need not pair, so "(1, 2, 3)", "1 2 3" and "[1;2;3]"
// give the same three tokens.
bool is_separator(char c)
{
    return is_blank(c) || c == ',' || c == ';' || c == '(' || c == ')' || c == '[' || c == ']';
}

// The whole of text is one number (blanks around it allowed). *underflow
// (when not null) says a nonzero number came out as zero or a subnormal.
bool read_number(const char* text, double* out, bool* underflow = nullptr)
{
    // The callers hand in non-null text. *out and *underflow are written only when the whole text
    // was accepted.
    const char* p = text;
    while (is_blank(*p)) ++p;
    if (*p == '\0') return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an older ERANGE
    // would otherwise be taken for this number's.
    errno = 0;
    const double d = std::strtod(p, &end);
    // ERANGE stands for overflow as well as underflow; the size of d tells them apart, since an
    // overflow returns an infinity.
    const bool tiny = errno == ERANGE && std::fabs(d) < DBL_MIN;
    // Without a digit strtod leaves end at p. It does accept "inf", "nan", hexadecimal and
    // exponents, so those reach the callers, which sort them out.
    if (end == p) return false;
    while (is_blank(*end)) ++end;
    if (*end != '\0') return false;
    *out = d;
    if (underflow != nullptr) *underflow = tiny;
    return true;
}

// Reads through a double, so "64", "64.0" and "6.4e1" all give 64, and a fraction can be told
// apart from a text that is no number.
read_status read_integer(const char* text, int* out)
{
    double d = 0;
    // NaN is named here because it would fail the comparisons below and be reported as out of
    // range.
    if (!read_number(text, &d) || std::isnan(d)) return read_status::not_number;
    // Both bounds are open, lie one beyond int's limits and are exact in a double. 2147483647.5
    // passes and is then refused as not whole, while 2147483648 and the infinities stop here. The
    // test has to precede the cast, which is undefined for values an int cannot hold.
    if (!(d > -2147483649.0 && d < 2147483648.0)) return read_status::out_of_range;
    if (d != std::trunc(d)) return read_status::not_whole;
    *out = static_cast<int>(d);
    return read_status::ok;
}

// Accepts what a float can hold as a finite number, rounding included, and keeps a separate status
// for each way of missing it, so that the refusal can say which it was.
read_status read_real(const char* text, float* out)
{
    double d = 0;
    // Needed for numbers too small even for a double: 1e-400 comes back as 0, which d alone cannot
    // tell from a written 0. A number like 1e-50 is still nonzero as a double and is caught by the
    // cast to float instead.
    bool tiny = false;
    if (!read_number(text, &d, &tiny) || std::isnan(d)) return read_status::not_number;
    // Has to come before the size test, which an infinity would also fail: 1e400 is reported as
    // not finite, 1e40 as beyond a float.
    if (std::isinf(d)) return read_status::not_finite;
    if (!(std::fabs(d) <= static_cast<double>(FLT_MAX))) return read_status::beyond_float;
    // A number written as nonzero that a float holds as zero.
    if (tiny || (d != 0.0 && static_cast<float>(d) == 0.0f)) return read_status::below_float;
    *out = static_cast<float>(d);
    return read_status::ok;
}

// Tokens of text between separators.
std::vector<std::string> tokens_of(const char* text)
{
    std::vector<std::string> out;
    std::string cur;
    for (const char* p = text; *p != '\0'; ++p) {
        if (is_separator(*p)) {
            // A run of separators yields no empty tokens, so ", " between two numbers counts as
            // one break, and a text of separators alone gives an empty list.
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(*p);
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Every failure becomes not_point, whichever coordinate caused it; refuse_read splits the text
// again to find the one to name. The three values are gathered aside first, so a refused text
// leaves *out as it was.
read_status read_vector(const char* text, cuvec3f* out)
{
    const std::vector<std::string> t = tokens_of(text);
    if (t.size() != 3) return read_status::not_point;
    float c[3];
    for (int i = 0; i < 3; ++i)
        if (read_real(t[static_cast<std::size_t>(i)].c_str(), &c[i]) != read_status::ok) return read_status::not_point;
    *out = cuvec3f(c[0], c[1], c[2]);
    return read_status::ok;
}

// 0 or 1 (as a number: 0.0 and 1e0 too), or the words false and true.
read_status read_boolean(const char* text, bool* out)
{
    double d = 0;
    // Numbers are tried first and may have blanks around them; the words have to match exactly. A
    // number other than 0 or 1 is refused at once, and so is NaN, which differs from both.
    if (read_number(text, &d)) {
        if (d != 0.0 && d != 1.0) return read_status::not_boolean;
        *out = d == 1.0;
        return read_status::ok;
    }
    if (std::strcmp(text, "true") == 0 || std::strcmp(text, "false") == 0) {
        *out = text[0] == 't';
        return read_status::ok;
    }
    return read_status::not_boolean;
}

// Tries the row's words in order until its nullptr and stores lo plus the index. For format, with
// lo = 1, the first word stores 1, so no word can store 0. The comparison is exact: case counts
// and blanks are not stripped.
read_status read_choice(const setting_key& k, const char* text, void* field)
{
    for (int i = 0; k.word(i) != nullptr; ++i) {
        if (std::strcmp(k.word(i), text) != 0) continue;
        const int v = static_cast<int>(k.lo) + i;
        // The enum's type is not known here, only its address, so the value goes in as the bytes
        // of an int. The static_asserts below hold the listed enums to that size; a smaller one
        // would have its neighbours overwritten.
        std::memcpy(field, &v, sizeof v); // the enums are int-sized
        return read_status::ok;
    }
    return read_status::not_choice;
}

// Keeps the order and any duplicates of the entries. Whether an entry lies within the row's limits
// is left to check_range, so study_grids = 0 is read without complaint and refused later.
read_status read_list(const char* text, std::vector<int>* out)
{
    const std::vector<std::string> t = tokens_of(text);
    // An empty list cannot come from a text. An empty study_maxiter therefore means that the key
    // was not given or that its text was refused.
    if (t.empty()) return read_status::not_list;
    if (t.size() > static_cast<std::size_t>(max_list_length)) return read_status::too_long;
    // Filled aside and assigned at the end, so a bad entry leaves the earlier list whole.
    std::vector<int> v;
    for (const std::string& s : t) {
        int x = 0;
        // An entry's own status is dropped: "16,32.5" and "16,x" are both reported as not a list
        // of whole numbers.
        if (read_integer(s.c_str(), &x) != read_status::ok) return read_status::not_list;
        v.push_back(x);
    }
    *out = v;
    return read_status::ok;
}

} // namespace

// read_choice copies sizeof(int) bytes into these members through a void*, so their size has to
// match.
static_assert(sizeof(component_choice) == sizeof(int) && sizeof(colour_source) == sizeof(int) &&
                  sizeof(colour_palette) == sizeof(int) && sizeof(preview_camera) == sizeof(int),
              "choice settings are stored as ints");
static_assert(sizeof(pipeline_kind) == sizeof(int) && sizeof(output_format) == sizeof(int) &&
                  sizeof(field_form) == sizeof(int),
              "choice settings are stored as ints");

// Converts one text by the row's kind and writes the member only when it returns ok; otherwise the
// member keeps its former value. Limits are not looked at: Nx = 0 reads as ok and is refused by
// check_range.
read_status read_setting(const setting_key& k, const char* text, run_settings* s)
{
    if (text == nullptr || s == nullptr) return read_status::not_number;
    switch (k.kind) {
    case setting_kind::vector: return read_vector(text, &at<cuvec3f>(*s, k));
    case setting_kind::integer: return read_integer(text, &at<int>(*s, k));
    case setting_kind::real: return read_real(text, &at<float>(*s, k));
    case setting_kind::boolean: return read_boolean(text, &at<bool>(*s, k));
    case setting_kind::choice: return read_choice(k, text, k.member(*s));
    case setting_kind::path:
        if (text[0] == '\0') return read_status::empty_path;
        // An empty string is how the settings say "no file", and the word none is the only text
        // that gives it, since an empty text is refused above. A file that is really called none
        // can be given as ./none.
        at<std::string>(*s, k) = std::strcmp(text, "none") == 0 ? std::string() : std::string(text);
        return read_status::ok;
    case setting_kind::int_list: return read_list(text, &at<std::vector<int>>(*s, k));
    }
    return read_status::not_number;
}

// Rows are taken in order, so the last row of a key decides both the value and the recorded
// status. After maxiter = 100 and then maxiter = abc the member holds 100, but the status is
// not_number and check_settings refuses the run.
void apply_settings(const keylist& rows, run_settings* s, given_settings* given)
{
    // One entry for each row of setting_keys, in the same order; check_settings and shown_value
    // rely on that index. Records from an earlier call are wiped, while *s keeps its values, so
    // defaults or earlier settings stay where no row replaces them.
    given->assign(static_cast<std::size_t>(setting_key_count), given_setting());
    for (long i = 0; i < rows.size(); ++i) {
        const qor::qorarray<qor::qorstring>& row = rows[i];
        if (row.size() < 2) continue;
        const int k = find_setting(row[0].cstring);
        // Unknown keys pass silently here; warn_unknown_keys is what tells the user about them.
        if (k < 0) continue;
        given_setting& g = (*given)[static_cast<std::size_t>(k)];
        // Set even when the reading fails, because check_settings looks at the status of given
        // entries only.
        g.given = true;
        g.text = row[1].cstring != nullptr ? row[1].cstring : "";
        g.status = read_setting(setting_keys[k], g.text.c_str(), s);
    }
}

namespace {

const char* axis_name(int i) { return i == 0 ? "x" : (i == 1 ? "y" : "z"); }

// Prints the one error line of a refused value, with the key's meaning as a hint, and returns -1
// so that a check can end with "return refuse(...)".
int refuse(const char* key, const char* value, const char* problem)
{
    const int k = find_setting(key);
    // The string from setting_meaning is a temporary that lives until the end of this full
    // expression, so its c_str() holds for the call but could not be kept in a variable before it.
    qor::error_line("error: %s = %s %s; %s takes: %s", key, value, problem, key,
                    k >= 0 ? setting_meaning(setting_keys[k]).c_str() : "");
    return -1;
}

// too_long is not listed because its text needs the limit; refuse_read builds that one itself. Any
// status without a case gets the general wording.
const char* status_text(read_status st)
{
    switch (st) {
    case read_status::not_number: return "is not a number";
    case read_status::not_whole: return "is not a whole number";
    case read_status::out_of_range: return "is out of range";
    case read_status::not_finite: return "is not finite";
    case read_status::beyond_float: return "is beyond the float range (at most 3.40282e+38 in size)";
    case read_status::below_float: return "is too close to zero for a float: it would read as 0";
    case read_status::not_point: return "is not three finite numbers";
    case read_status::not_boolean: return "is not a boolean";
    case read_status::not_choice: return "is not one of the choices";
    case read_status::not_list: return "is not a list of whole numbers";
    case read_status::empty_path: return "is empty";
    default: return "is not accepted";
    }
}

// Refuses a text that could not be read. Most statuses map straight to a wording; a vector and an
// overlong list need details worked out from the text first.
int refuse_read(const setting_key& k, const std::string& text, read_status st)
{
    if (st == read_status::not_point) {
        // Three numbers, one of them infinite, beyond a float or too close to
        // zero for one: named as such. Anything else is not three numbers.
        const std::vector<std::string> t = tokens_of(text.c_str());
        // For "(1, 1e40, 2)" the second token reads as beyond_float, so the message says that the
        // value has y = 1e40, which is beyond the float range. With other than three tokens the
        // loop does not run and the general wording is used.
        for (std::size_t i = 0; t.size() == 3 && i < 3; ++i) {
            float v = 0.0f;
            const read_status c = read_real(t[i].c_str(), &v);
            if (c != read_status::not_finite && c != read_status::beyond_float && c != read_status::below_float)
                continue;
            char shown[200];
            // snprintf cuts a very long token to fit the buffer; the full text still appears in
            // the message as the key's value.
            std::snprintf(shown, sizeof shown, "has %s = %s, which %s", axis_name(static_cast<int>(i)), t[i].c_str(),
                          c == read_status::not_finite ? "is infinite" : status_text(c));
            return refuse(k.key, text.c_str(), shown);
        }
    }
    if (st == read_status::too_long) {
        char problem[96];
        std::snprintf(problem, sizeof problem, "has more than %d entries, the most a list may hold", max_list_length);
        return refuse(k.key, text.c_str(), problem);
    }
    return refuse(k.key, text.c_str(), status_text(st));
}

// Returns either a literal or buf, so the caller's buffer has to outlive the use of the result.
const char* below_text(const setting_key& k, char* buf, std::size_t n)
{
    // Modes are labels and not amounts, so "below" or "above" would tell the user nothing.
    if (std::strcmp(k.key, "operatingmode") == 0) return "is not a mode";
    if (k.lo == 0) return "is negative";
    std::snprintf(buf, n, "is below %g", k.lo);
    return buf;
}

const char* above_text(const setting_key& k, char* buf, std::size_t n)
{
    if (std::strcmp(k.key, "operatingmode") == 0) return "is not a mode";
    std::snprintf(buf, n, "is above %g", k.hi);
    return buf;
}

// The value of a row as the refusal shows it: as given, else as held.
std::string shown_value(const setting_key& k, const given_settings& given, double held)
{
    // The index comes from the row's address, so k has to be a reference into setting_keys itself;
    // a copy of a row would give a meaningless index.
    const std::size_t i = static_cast<std::size_t>(&k - setting_keys);
    // Shows the user's own spelling when there is one: a given 1e-4 appears as 1e-4 and not as the
    // rounded float. An empty given is allowed, and then the held value is shown.
    if (i < given.size() && given[i].given) return given[i].text;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", held);
    return buf;
}

// Checks the held value against the row's limits, both ends included, and so also covers settings
// that were filled in without a text. Vector, boolean, choice and path rows pass.
int check_range(const setting_key& k, run_settings& s, const given_settings& given)
{
    char buf[64];
    if (k.kind == setting_kind::integer || k.kind == setting_kind::real) {
        // An int and a float both convert to double exactly, so the comparison with the limits
        // adds no rounding.
        const double v = k.kind == setting_kind::integer ? at<int>(s, k) : static_cast<double>(at<float>(s, k));
        // NaN fails both comparisons below and would otherwise pass as within the range.
        if (k.kind == setting_kind::real && !std::isfinite(v))
            return refuse(k.key, shown_value(k, given, v).c_str(), "is not finite");
        if (v < k.lo) return refuse(k.key, shown_value(k, given, v).c_str(), below_text(k, buf, sizeof buf));
        if (v > k.hi) return refuse(k.key, shown_value(k, given, v).c_str(), above_text(k, buf, sizeof buf));
    }
    if (k.kind == setting_kind::int_list) {
        // Only the first entry outside the limits is reported. An empty list passes.
        for (int v : at<std::vector<int>>(s, k)) {
            if (v >= k.lo && v <= k.hi) continue;
            char problem[96];
            std::snprintf(problem, sizeof problem, "holds %d, outside %g to %g", v, k.lo, k.hi);
            return refuse(k.key, shown_value(k, given, v).c_str(), problem);
        }
    }
    return 1;
}

int check_box(const inputpars& pars)
{
    for (int i = 0; i < 3; ++i) {
        // Written so that only a proven "above" moves on: equal corners and NaN are both refused.
        if (pars.xyz_max[i] > pars.xyz_min[i]) continue;
        char value[160], problem[160];
        std::snprintf(value, sizeof value, "(%g, %g, %g)", static_cast<double>(pars.xyz_max.x),
                      static_cast<double>(pars.xyz_max.y), static_cast<double>(pars.xyz_max.z));
        std::snprintf(problem, sizeof problem, "is not above xyz_min = (%g, %g, %g) on %s",
                      static_cast<double>(pars.xyz_min.x), static_cast<double>(pars.xyz_min.y),
                      static_cast<double>(pars.xyz_min.z), axis_name(i));
        return refuse("xyz_max", value, problem);
    }
    // The mesher works in float: the box's extent and its cube spacing must be finite floats above zero.
    const int counts[3] = {pars.Nx, pars.Ny, pars.Nz};
    for (int i = 0; i < 3; ++i) {
        // Two finite corners can still be too far apart: -3e38 to 3e38 is 6e38, more than a float
        // holds, and becomes infinite. The default box gives 1.2 - (-1.2) = 2.4, and with 32 cubes
        // a spacing of 0.075.
        const float extent = pars.xyz_max[i] - pars.xyz_min[i];
        // The count is at least 1 after check_range; the fallback keeps the division defined if
        // this is called without it. A tiny extent over a large count can round to a spacing of 0,
        // which the next line refuses.
        const float spacing = extent / static_cast<float>(counts[i] > 0 ? counts[i] : 1);
        if (std::isfinite(extent) && std::isfinite(spacing) && spacing > 0.0f) continue;
        char value[160], problem[200];
        std::snprintf(value, sizeof value, "(%g, %g, %g)", static_cast<double>(pars.xyz_max.x),
                      static_cast<double>(pars.xyz_max.y), static_cast<double>(pars.xyz_max.z));
        // The extent is judged first, because an infinite extent makes the spacing infinite too
        // and the message should name the cause.
        std::snprintf(problem, sizeof problem,
                      "with xyz_min = (%g, %g, %g) gives a box whose %s on %s is not a finite float above zero "
                      "(%g)",
                      static_cast<double>(pars.xyz_min.x), static_cast<double>(pars.xyz_min.y),
                      static_cast<double>(pars.xyz_min.z), std::isfinite(extent) ? "cube spacing" : "extent",
                      axis_name(i), static_cast<double>(std::isfinite(extent) ? spacing : extent));
        return refuse("xyz_max", value, problem);
    }
    return 1;
}

// The grid limit of the run's pipeline: the direct walk's launch and bag
// limits, or one slab layer's 32-bit indices for the lattice pipeline.
int check_grid(const run_settings& s)
{
    const inputpars& pars = s.pars;
    // Only the counts are filled in, as the size of the grid is all that is judged here;
    // make_marchingtet_pars sets the box and the field parameters as well.
    marchingtet_pars mp;
    mp.Nx = pars.Nx;
    mp.Ny = pars.Ny;
    mp.Nz = pars.Nz;
    if (s.pipeline == pipeline_kind::lattice) {
        if (lattice_grid_fits(mp)) return 1;
        qor::error_line("error: Nx, Ny, Nz = %d, %d, %d is too large a grid; one layer of Nx * Ny cubes may have at "
                        "most %d sample points, this one has %ld\n",
                        pars.Nx, pars.Ny, pars.Nz, INT_MAX, lattice_slab_points(pars.Nx, pars.Ny, 1));
        return -1;
    }
    if (mt_grid_fits(mp)) return 1;
    qor::error_line("error: Nx, Ny, Nz = %d, %d, %d is too large a grid; the mesher takes at most %ld cubes "
                    "in all and %d in one layer of Nx * Ny\n",
                    pars.Nx, pars.Ny, pars.Nz, mt_max_cubes, INT_MAX);
    return -1;
}

int check_power(const run_settings& s, const given_settings& given)
{
    const float p = s.pars.power;
    // trig takes any power within the row's limits. The other forms need a whole one: 8 equals its
    // truncation and passes, 8.5 does not.
    if (s.field == field_form::trig || p == std::trunc(p)) return 1;
    const setting_key& k = setting_keys[find_setting("power")];
    char problem[96];
    std::snprintf(problem, sizeof problem, "is fractional, which only field = trig takes (field = %s)",
                  field_form_name(s.field));
    return refuse("power", shown_value(k, given, static_cast<double>(p)).c_str(), problem);
}

// The field as a whole; the direct pipeline runs the reference field only.
int check_field(const run_settings& s)
{
    // Built by run_field rather than by hand, so the check judges the same repacking of the
    // settings that other callers of run_field get.
    const field_settings f = run_field(s);
    char why[200];
    if (field_check(f, why, sizeof why) < 0) {
        qor::error_line("error: %s", why);
        return -1;
    }
    // The comparison with 8 is exact, which is sound because a float holds 8 exactly. A juliacvec
    // given without juliac does not count against the direct pipeline, since only the flag is
    // tested.
    const bool reference = f.form == field_form::trig && f.power == 8.0f && !f.julia;
    if (s.pipeline == pipeline_kind::direct && !reference) {
        char described[160];
        field_describe(f, described, sizeof described);
        qor::error_line("error: the field %s needs pipeline = lattice; pipeline = direct runs the trig form of "
                        "power 8 without a Julia constant\n",
                        described);
        return -1;
    }
    return 1;
}

// The components are those of the welded mesh, which the direct walk does not make.
int check_components(const run_settings& s)
{
    // The lattice pipeline takes all of these settings. For the direct one the chain reports the
    // first setting that is not at its neutral value and shares the -1 at the end; only the last
    // else accepts.
    if (s.pipeline != pipeline_kind::direct) return 1;
    if (s.components != component_choice::all)
        qor::error_line("error: components = %s needs pipeline = lattice; pipeline = direct writes every triangle",
                        component_word(static_cast<int>(s.components)));
    else if (s.cap)
        qor::error_line("error: cap = 1 needs pipeline = lattice; pipeline = direct writes every triangle");
    else if (s.min_component > 0)
        qor::error_line("error: min_component = %d needs pipeline = lattice; pipeline = direct writes every triangle",
                        s.min_component);
    else if (s.simplify > 0)
        qor::error_line("error: simplify = %d needs pipeline = lattice; pipeline = direct writes every triangle",
                        s.simplify);
    else
        return 1;
    return -1;
}

// Vertex attributes are the welded mesh's, which the direct walk does not
// make; the palette's range must not be empty.
int check_attributes(const run_settings& s, const given_settings& given)
{
    // Negated so that equal ends and NaN are refused as well. It applies to both pipelines and
    // also when colour is none, so raising colour_low alone to 24 is refused against the default
    // colour_high of 24.
    if (!(s.colour_high > s.colour_low)) {
        const setting_key& k = setting_keys[find_setting("colour_high")];
        const std::string why =
            "is not above colour_low (" +
            shown_value(setting_keys[find_setting("colour_low")], given, static_cast<double>(s.colour_low)) + ")";
        return refuse("colour_high", shown_value(k, given, static_cast<double>(s.colour_high)).c_str(), why.c_str());
    }
    // From here on only the direct pipeline is restricted, and the range above has already been
    // judged for both.
    if (s.pipeline != pipeline_kind::direct) return 1;
    if (s.normals)
        qor::error_line("error: normals = 1 needs pipeline = lattice; pipeline = direct writes ASCII STL");
    else if (s.colour != colour_source::none)
        qor::error_line("error: colour = %s needs pipeline = lattice; pipeline = direct writes ASCII STL",
                        colour_source_word(static_cast<int>(s.colour)));
    else
        return 1;
    return -1;
}

// A size too small to scale to without subnormal floats; the direct walk
// writes ASCII STL, whose coordinates are the mesher's.
int check_placement(const run_settings& s, const given_settings& given)
{
    // 0 is outside this test because it means that the deck's units are kept. Negative sizes and
    // sizes above 1e6 were refused by check_range, whose single interval from 0 cannot express
    // this gap between 0 and 0.001.
    if (s.size > 0.0f && s.size < 0.001f) {
        const setting_key& k = setting_keys[find_setting("size")];
        return refuse("size", shown_value(k, given, static_cast<double>(s.size)).c_str(), "is below 0.001");
    }
    if (s.pipeline != pipeline_kind::direct) return 1;
    if (s.size > 0.0f)
        qor::error_line("error: size needs pipeline = lattice; pipeline = direct writes the mesher's coordinates");
    else if (s.up != up_axis::y)
        qor::error_line("error: up = z needs pipeline = lattice; pipeline = direct writes the mesher's coordinates");
    else
        return 1;
    return -1;
}

} // namespace

// Returns 1 when the run may start, or prints the first refusal and returns -1. The order matters:
// texts that could not be read come first, since their members still hold older values, then the
// limits of single rows, and after that the checks that combine settings and rely on those limits.
int check_settings(const run_settings& settings, const given_settings& given)
{
    // The table's member functions take a non-const run_settings, so a copy lets the rows be read
    // while the caller's settings stay const.
    run_settings s = settings;
    // Also bounded by given.size(), so settings built without rows can be checked with an empty
    // given_settings.
    for (int i = 0; i < setting_key_count && static_cast<std::size_t>(i) < given.size(); ++i) {
        const given_setting& g = given[static_cast<std::size_t>(i)];
        if (g.given && g.status != read_status::ok) return refuse_read(setting_keys[i], g.text, g.status);
    }
    for (int i = 0; i < setting_key_count; ++i)
        if (check_range(setting_keys[i], s, given) < 0) return -1;
    if (check_grid(s) < 0) return -1;
    if (check_box(s.pars) < 0) return -1;
    if (check_power(s, given) < 0) return -1;
    if (check_field(s) < 0) return -1;
    if (check_components(s) < 0) return -1;
    if (check_placement(s, given) < 0) return -1;
    if (check_attributes(s, given) < 0) return -1;
    return 1;
}

// Repacks the two corners as plain arrays for make_placement and passes size and up along; a size
// of 0 goes through unchanged.
placement run_placement(const run_settings& s)
{
    const float lo[3] = {s.pars.xyz_min.x, s.pars.xyz_min.y, s.pars.xyz_min.z};
    const float hi[3] = {s.pars.xyz_max.x, s.pars.xyz_max.y, s.pars.xyz_max.z};
    return make_placement(lo, hi, static_cast<double>(s.size), s.up);
}

// Joins the parts of the field that lie in two places: form comes from the settings themselves,
// the rest from pars. juliacvec is copied even when juliac is false, so a reader of the result has
// to look at julia first.
field_settings run_field(const run_settings& s)
{
    field_settings f;
    f.fp.maxiter = s.pars.maxiter;
    f.fp.threshold = s.pars.threshold;
    f.fp.bailout = s.pars.bailout;
    f.form = s.field;
    f.power = s.pars.power;
    f.julia = s.pars.juliac;
    f.juliac = s.pars.juliacvec;
    return f;
}

// Carries the box, the counts and the three basic field parameters only. The form, power and Julia
// constant are not passed on here; they travel in the field_settings of run_field.
marchingtet_pars make_marchingtet_pars(const inputpars& pars)
{
    marchingtet_pars mp;
    mp.xyz_min = pars.xyz_min;
    mp.xyz_max = pars.xyz_max;
    mp.Nx = pars.Nx;
    mp.Ny = pars.Ny;
    mp.Nz = pars.Nz;
    mp.fpars.maxiter = pars.maxiter;
    mp.fpars.threshold = pars.threshold;
    mp.fpars.bailout = pars.bailout;
    return mp;
}

namespace {

// Folds ASCII letters only and does not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Edits (insert, delete, replace, swap of neighbours) between a and b, case
// ignored; stops counting above most.
int edit_distance(const char* a, const char* b, int most)
{
    const int n = static_cast<int>(std::strlen(a)), m = static_cast<int>(std::strlen(b));
    // Each edit changes the length by at most one, so a larger difference already rules the pair
    // out and the table need not be filled. Otherwise the full distance is returned, which may
    // also be above most.
    if (n - m > most || m - n > most) return most + 1;
    std::vector<int> d(static_cast<std::size_t>((n + 1) * (m + 1)));
    // The table is stored row by row, m + 1 entries to a row. at2(i, j) is the distance between
    // the first i characters of a and the first j of b; row 0 and column 0 are pure insertions and
    // deletions.
    auto at2 = [&](int i, int j) -> int& { return d[static_cast<std::size_t>(i * (m + 1) + j)]; };
    for (int i = 0; i <= n; ++i) at2(i, 0) = i;
    for (int j = 0; j <= m; ++j) at2(0, j) = j;
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= m; ++j) {
            const int cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            int v = std::min(std::min(at2(i - 1, j) + 1, at2(i, j - 1) + 1), at2(i - 1, j - 1) + cost);
            // Counts two swapped neighbours as one edit instead of two replacements. For "cpa" and
            // "cap" the last two letters cross over, so at2(3, 3) becomes at2(1, 1) + 1 = 1.
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
                v = std::min(v, at2(i - 2, j - 2) + 1);
            at2(i, j) = v;
        }
    return at2(n, m);
}

} // namespace

// Returns the one key close enough to suggest, or nullptr when there is none or when several are
// equally close. The result points into setting_keys, so the caller does not free it.
const char* close_setting_key(const char* key)
{
    if (key == nullptr || key[0] == '\0') return nullptr;
    // One edit for short keys, two from six letters on; a key that differs in case alone comes first.
    const int most = std::strlen(key) >= 6 ? 2 : 1;
    const char* best = nullptr;
    // Starts one above the limit, so only a distance within it can become the best. A key at
    // exactly most + 1 may set tie early, but the first real candidate clears it again.
    int best_distance = most + 1;
    bool tie = false;
    for (int i = 0; i < setting_key_count; ++i) {
        const char* k = setting_keys[i].key;
        // Returned at once, whatever candidates came before: "nx" gives Nx, although Ny and Nz are
        // just one edit away.
        if (strcasecmp(k, key) == 0) return k;
        const int dist = edit_distance(key, k, most);
        if (dist < best_distance) {
            best = k;
            best_distance = dist;
            tie = false;
        } else if (dist == best_distance) {
            // "Nw" is one edit from Nx, Ny and Nz alike, so nothing is suggested rather than
            // whichever comes first in the table.
            tie = true;
        }
    }
    return best != nullptr && !tie ? best : nullptr;
}

// Unknown keys in a deck are only warned of and the run goes on; parse_setting_option treats the
// same mistake as an error. Rows without a key are passed over, and a key that occurs twice is
// warned of twice.
void warn_unknown_keys(const keylist& rows, const char* deck)
{
    for (long i = 0; i < rows.size(); ++i) {
        const qor::qorarray<qor::qorstring>& row = rows[i];
        if (row.size() < 1 || find_setting(row[0].cstring) >= 0) continue;
        if (const char* close = close_setting_key(row[0].cstring)) {
            qor::warning_line("warning: %s: unknown key '%s' (did you mean '%s'?) ignored", deck, row[0].cstring,
                              close);
            continue;
        }
        qor::warning_line("warning: %s: unknown key \"%s\" ignored (keys are case-sensitive; --help lists them)", deck,
                          row[0].cstring);
    }
}

std::string setting_meaning(const setting_key& k)
{
    if (k.kind != setting_kind::choice || k.word == nullptr) return k.meaning;
    // The words have to be counted first, since the last one is joined differently: components
    // gives "all, largest or outer: " before its meaning, pipeline gives "lattice or direct: ".
    int n = 0;
    while (k.word(n) != nullptr) ++n;
    std::string t;
    for (int i = 0; i < n; ++i) {
        if (i > 0) t += i + 1 == n ? " or " : ", ";
        t += k.word(i);
    }
    return t + ": " + k.meaning;
}

void print_setting_keys(std::FILE* out)
{
    // Columns as wide as the longest key and the longest default.
    std::size_t key_width = 0, default_width = 0;
    for (int i = 0; i < setting_key_count; ++i) {
        key_width = std::max(key_width, std::strlen(setting_keys[i].key));
        default_width = std::max(default_width, std::strlen(setting_keys[i].defaults));
    }
    for (int i = 0; i < setting_key_count; ++i) {
        const setting_key& k = setting_keys[i];
        // Pads each column to its widest entry plus one space. With colour_palette, 14 letters, as
        // the longest key, Nx is followed by 14 - 2 + 1 = 13 spaces, so the defaults start in the
        // same column on every row.
        const std::string lead = "  " + std::string(k.key) + std::string(key_width - std::strlen(k.key) + 1, ' ') +
                                 k.defaults + std::string(default_width - std::strlen(k.defaults) + 1, ' ');
        print_usage_lines(out, lead, setting_meaning(k));
    }
}

namespace {

// The most skipped lines of one deck warned of one by one.
constexpr long skipped_lines_shown = 8;

// One wording for each way a line can fail to be KEY = VALUE. A cut value is not a skipped line,
// so it prints nothing; check_deck_lines deals with it.
void warn_skipped_line(const deck_note& n, const char* deck)
{
    switch (n.kind) {
    case deck_note_kind::no_equals:
        qor::warning_line("warning: %s:%ld: \"%s\" has no \"=\"; the line is skipped", deck, n.line, n.text.c_str());
        break;
    case deck_note_kind::section:
        qor::warning_line("warning: %s:%ld: \"%s\" is a section line, which a deck does not have; the line is skipped",
                          deck, n.line, n.text.c_str());
        break;
    case deck_note_kind::no_key:
        qor::warning_line("warning: %s:%ld: \"%s\" has no key before \"=\"; the line is skipped", deck, n.line,
                          n.text.c_str());
        break;
    case deck_note_kind::no_value:
        qor::warning_line("warning: %s:%ld: \"%s\" has no value after \"=\"; the line is skipped", deck, n.line,
                          n.text.c_str());
        break;
    case deck_note_kind::cut_value: break;
    }
}

// The last row of key in rows, or -1.
long last_row_of(const keylist& rows, const char* key)
{
    // Searches from the end because apply_settings lets the last row win. It asks for two entries
    // as apply_settings does, so both agree on which rows count.
    for (long i = rows.size() - 1; i >= 0; --i)
        if (rows[i].size() >= 2 && rows[i][0].cstring != nullptr && std::strcmp(rows[i][0].cstring, key) == 0) return i;
    return -1;
}

} // namespace

// Takes the notes in two passes: the first warns of skipped lines, the second looks for a file
// name cut short by a comment, which is an error. All warnings are therefore out before an error
// ends the check with -1.
int check_deck_lines(const deck_facts& facts, const keylist& rows, const char* deck)
{
    long skipped = 0;
    for (const deck_note& n : facts.notes) {
        if (n.kind == deck_note_kind::cut_value) continue;
        if (++skipped <= skipped_lines_shown) warn_skipped_line(n, deck);
    }
    if (skipped > skipped_lines_shown)
        qor::warning_line("warning: %s: %ld more lines without a key = value are skipped", deck,
                          skipped - skipped_lines_shown);
    for (const deck_note& n : facts.notes) {
        // The row number comes from the note, so it is tested against rows before it is used as an
        // index.
        if (n.kind != deck_note_kind::cut_value || n.row < 0 || n.row >= rows.size()) continue;
        const char* key = rows[n.row][0].cstring;
        const int k = find_setting(key);
        // Only a path that is really in force matters. When a later row gives the same key again,
        // the cut name is not used and there is nothing to refuse.
        if (k < 0 || setting_keys[k].kind != setting_kind::path || last_row_of(rows, key) != n.row) continue;
        const std::string value = rows[n.row][1].cstring != nullptr ? rows[n.row][1].cstring : "";
        // The row holds the part before the cut, so its length is the position of the marker in
        // the note's text. With "out#1.png" and "out" that is position 3, where the "#" stands;
        // anything else there is taken for "//".
        const char* marker = n.text.compare(value.size(), 1, "#") == 0 ? "#" : "//";
        qor::error_line("error: %s:%ld: %s = %s: a comment starts at \"%s\" and leaves the name \"%s\"; a name in a "
                        "deck cannot hold \"#\" or \"//\" (give it with -s), and a comment after one needs a space "
                        "before it",
                        deck, n.line, key, n.text.c_str(), marker, value.c_str());
        return -1;
    }
    return 1;
}

// Appends one command-line setting in the form of a deck row, so the same reading and checking
// serve both. Only the shape and the key are judged here; a bad value is found once apply_settings
// and check_settings have run over the rows.
int parse_setting_option(const char* text, keylist* rows)
{
    qor::qorstring key, value;
    if (text == nullptr || split_setting_text(qor::qorstring(text), &key, &value) != 1) {
        qor::error_line("error: -s %s is not KEY=VALUE", text != nullptr ? text : "");
        return -1;
    }
    // Tested before the row is appended, so a misspelt key leaves *rows unchanged.
    if (find_setting(key.cstring) < 0) {
        if (const char* close = close_setting_key(key.cstring)) {
            qor::error_line("error: -s %s: unknown key '%s' (did you mean '%s'?)", text, key.cstring, close);
            return -1;
        }
        qor::error_line("error: -s %s: unknown key \"%s\" (keys are case-sensitive; --help lists them)", text,
                        key.cstring);
        return -1;
    }
    if (append_deck_row(rows, key, value) != 1) {
        qor::error_line("error: -s %s: out of memory", text);
        return -1;
    }
    return 1;
}

} // namespace fractallevelset
} // namespace qorcuda
