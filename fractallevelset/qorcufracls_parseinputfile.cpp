/*
 * Turns the text of an input deck into (key, value) rows and copies the matching rows into the
 * settings record. Loading reads the whole file, cuts it at line ends, drops comments and splits
 * what is left at the first "=", collecting notes about odd lines when the caller asks for them.
 * Applying is a separate later step: a table ties each key to a field and a kind, and the reader
 * for that kind scans the full row list. The list is the only thing the two steps share, so it has
 * to be loaded before it is applied.
 */
#include "fractallevelset/qorcufracls_parseinputfile.hpp"

#include "qorstring/qorstring4_convenience1.hpp"
#include "qorbase/messages.hpp"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

namespace qorcuda {
namespace fractallevelset {

namespace {

using keylist = qor::qorarray<qor::qorarray<qor::qorstring>>;

// double to float with IEEE rounding, without the undefined conversion of
// values beyond the float range: they become the nearest float or infinity.
float narrow_to_float(double d)
{
    const double overflow = 0x1.ffffffp127; // halfway between FLT_MAX and 2^128
    // The halfway value itself goes to infinity: FLT_MAX has an odd last bit, so a round-to-even
    // tie moves away from it.
    if (d >= overflow) return std::numeric_limits<float>::infinity();
    if (d <= -overflow) return -std::numeric_limits<float>::infinity();
    if (d > static_cast<double>(FLT_MAX)) return FLT_MAX;
    if (d < -static_cast<double>(FLT_MAX)) return -FLT_MAX;
    // NaN fails the four comparisons above and arrives here, where the cast keeps it NaN.
    return static_cast<float>(d);
}

// Calls apply with the value of each row matching key, in list order. Readers that assign in apply
// therefore end up with the last usable row; with "Nx = 8" and later "Nx = 16" the field is
// written twice and stays 16.
template <typename F>
void for_each_value(const qor::qorstring& key, const keylist* list, F apply)
{
    if (list == nullptr) return;
    for (long i = 0; i < list->size(); ++i) {
        const qor::qorarray<qor::qorstring>& row = (*list)[i];
        if (row.size() >= 2 && row[0] == key) apply(row[1]);
    }
}

} // namespace

// Grows the list by one, fills the new row in place, and takes the row back if any step runs out
// of memory, so a caller never sees a half-filled row.
int append_deck_row(keylist* list, const qor::qorstring& key, const qor::qorstring& value)
{
    if (list == nullptr) return -1;
    const long n = list->size();
    if (list->resize_insert(n + 1) != qor::qorarray_success) return -1;
    qor::qorarray<qor::qorstring>& row = (*list)[n];
    if (row.reserve(2) == qor::qorarray_success) {
        row.length = 2;
        row[0] = key;
        row[1] = value;
        // The two assignments return no status that is checked, so a copy that came out short is
        // detected by comparing lengths.
        if (row[0].length == key.length && row[1].length == value.length) return 1;
    }
    // The row is emptied while it is still inside the list; only then does the length go back to
    // its old value.
    row.resize(0);
    list->length = n;
    return -1;
}

namespace {

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Length of the line [p, p + n) before its comments: the first "#", then the
// first "//" of what is left.
long code_length(const char* p, long n)
{
    // Cutting at "#" first shortens the range for the "//" search, so in "a=/#/" the slashes on
    // either side of the "#" never pair up and the result is 3.
    for (long i = 0; i < n; ++i)
        if (p[i] == '#') {
            n = i;
            break;
        }
    for (long i = 0; i + 1 < n; ++i)
        if (p[i] == '/' && p[i + 1] == '/') return i;
    return n;
}

// Moves both ends inward through the references. An all-white range collapses to b == e, and the b
// < e tests keep the reads inside it.
void trim(const char*& b, const char*& e)
{
    while (b < e && is_white(*b)) ++b;
    while (e > b && is_white(e[-1])) --e;
}

qor::qorstring text_of(const char* b, const char* e)
{
    qor::qorstring s;
    if (e > b && s.resize(static_cast<int>(e - b)) == qor::qorstring_success)
        std::memcpy(s.cstring, b, static_cast<std::size_t>(e - b));
    return s;
}

// The deck line rule on [p, p + code), the line's text before its comments:
// 1 with key and value, 0 for an ignored line.
int split_code(const char* p, long code, qor::qorstring* key, qor::qorstring* value)
{
    if (code == 0) return 0;
    // Only the first "=" separates, so "a=b=c" gives key "a" and value "b=c".
    long eq = -1;
    for (long i = 0; i < code; ++i)
        if (p[i] == '=') {
            eq = i;
            break;
        }
    // Tested before trimming: "k=" is ignored, since eq + 1 equals code, but "k= " passes and
    // yields an empty value.
    if (eq <= 0 || eq + 1 >= code) return 0; // no "=", empty key or empty value
    const char* kb = p;
    const char* ke = p + eq;
    const char* vb = p + eq + 1;
    const char* ve = p + code;
    trim(kb, ke);
    trim(vb, ve);
    *key = text_of(kb, ke);
    *value = text_of(vb, ve);
    return 1;
}

int split_line(const char* p, long n, qor::qorstring* key, qor::qorstring* value)
{
    return split_code(p, code_length(p, n), key, value);
}

bool has_content(const char* p, long code)
{
    for (long i = 0; i < code; ++i)
        if (!is_white(p[i])) return true;
    return false;
}

std::string trimmed(const char* b, const char* e)
{
    trim(b, e);
    return std::string(b, static_cast<std::size_t>(e - b));
}

// Why a line with content gave no row.
deck_note_kind skipped_kind(const char* p, long code)
{
    // Reached only for text that has content and that split_code refused, so an "=" found here is
    // either the first or the last character. A lone "=" is both and is reported as no_key.
    const char* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<std::size_t>(code)));
    if (eq == nullptr) {
        const std::string t = trimmed(p, p + code);
        return t.size() >= 2 && t.front() == '[' && t.back() == ']' ? deck_note_kind::section
                                                                    : deck_note_kind::no_equals;
    }
    return eq == p ? deck_note_kind::no_key : deck_note_kind::no_value;
}

// The notes of one line [p, p + n) with its text before the comments
// [p, p + code); row is the row it gave, or -1.
void note_line(const char* p, long n, long code, long line, long row, std::vector<deck_note>* notes)
{
    if (row < 0) {
        notes->push_back(deck_note{skipped_kind(p, code), line, -1, trimmed(p, p + code)});
        return;
    }
    // A comment that starts right after the value's last character took part of it.
    if (code == n || is_white(p[code - 1])) return;
    // A row was accepted, so the "=" exists and the search cannot return null. For
    // "tex=dir//pic.png" the code ends after "dir", while the note keeps "dir//pic.png".
    const char* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<std::size_t>(code)));
    notes->push_back(deck_note{deck_note_kind::cut_value, line, row, trimmed(eq + 1, p + n)});
}

} // namespace

int split_deck_line(const qor::qorstring& line, qor::qorstring* key, qor::qorstring* value)
{
    if (line.cstring == nullptr) return 0;
    return split_line(line.cstring, std::strlen(line.cstring), key, value);
}

// Skips code_length, the only difference from split_deck_line.
int split_setting_text(const qor::qorstring& text, qor::qorstring* key, qor::qorstring* value)
{
    if (text.cstring == nullptr) return 0;
    return split_code(text.cstring, std::strlen(text.cstring), key, value);
}

int load_deck(const char* fname, keylist* stringpars, deck_facts* facts)
{
    if (stringpars == nullptr) {
        qor::error_line("parse_input error: stringpars is NULL");
        return -1;
    }
    // Emptied before anything can fail, so a caller that ignores the result of a failed read finds
    // no rows from an earlier deck.
    stringpars->resize(0);
    // Gathered locally and moved to *facts only at the end; a failed read leaves the caller's
    // record untouched.
    deck_facts found;
    const char* name = fname != nullptr ? fname : "";
    qor::qorstring text;
    const int read = qor::readtextfile(qor::qorstring(name), &text, deck_max_bytes, &found.had_nul);
    if (read == 0) {
        qor::error_line("parse_input error: could not open %s for reading.", name);
        return -1;
    }
    if (read < 0) return -1;
    // The text holds LF line ends only, the last line too.
    const char* p = text.cstring;
    const char* end = p + text.length;
    // Room for a row per line up front: the list is not copied as it grows.
    long lines = 0;
    for (const char* q = p; q < end; ++lines) {
        q = static_cast<const char*>(std::memchr(q, '\n', static_cast<std::size_t>(end - q)));
        if (q == nullptr) break;
        ++q;
    }
    // Only a saving of copies: the result is not checked because append_deck_row grows the list
    // itself when needed.
    stringpars->reserve(lines);
    for (long line = 1; p < end; ++line) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (eol == nullptr) eol = end;
        // A NUL byte ends the line's text, as it ends a string.
        const char* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<std::size_t>(eol - p)));
        // For "a=1", a NUL and "z", n is 3: the rest of that line is dropped, yet the next line
        // still starts after eol.
        const long n = (nul != nullptr ? nul : eol) - p;
        const long code = code_length(p, n);
        if (has_content(p, code)) {
            ++found.content_lines;
            qor::qorstring key, value;
            if (split_code(p, code, &key, &value) != 1) {
                if (facts != nullptr) note_line(p, n, code, line, -1, &found.notes);
            } else if (append_deck_row(stringpars, key, value) == 1 && facts != nullptr) {
                // Runs after the append succeeded, because the note stores the new row's index,
                // size() - 1.
                note_line(p, n, code, line, stringpars->size() - 1, &found.notes);
            }
        }
        p = eol + 1;
    }
    if (facts != nullptr) *facts = std::move(found);
    return 1;
}

int load_inputfile(const char* fname, keylist* stringpars) { return load_deck(fname, stringpars, nullptr); }

// clang-format off
const input_key input_keys[] = {
    {"xyz_min", input_kind::vector, [](inputpars& p) -> void* { return &p.xyz_min; }},
    {"xyz_max", input_kind::vector, [](inputpars& p) -> void* { return &p.xyz_max; }},
    {"Nx", input_kind::integer, [](inputpars& p) -> void* { return &p.Nx; }},
    {"Ny", input_kind::integer, [](inputpars& p) -> void* { return &p.Ny; }},
    {"Nz", input_kind::integer, [](inputpars& p) -> void* { return &p.Nz; }},
    {"maxiter", input_kind::integer, [](inputpars& p) -> void* { return &p.maxiter; }},
    {"threshold", input_kind::real, [](inputpars& p) -> void* { return &p.threshold; }},
    {"bailout", input_kind::real, [](inputpars& p) -> void* { return &p.bailout; }},
    {"operatingmode", input_kind::integer, [](inputpars& p) -> void* { return &p.operatingmode; }},
    {"verbosity", input_kind::integer, [](inputpars& p) -> void* { return &p.verbosity; }},
    {"workers", input_kind::integer, [](inputpars& p) -> void* { return &p.workers; }},
    {"juliac", input_kind::boolean, [](inputpars& p) -> void* { return &p.juliac; }},
    {"nblockdiv", input_kind::integer, [](inputpars& p) -> void* { return &p.nblockdiv; }},
    {"nthreads", input_kind::integer, [](inputpars& p) -> void* { return &p.nthreads; }},
};
// clang-format on
const int input_key_count = static_cast<int>(sizeof input_keys / sizeof input_keys[0]);

void apply_input(keylist* list, inputpars* pars)
{
    if (pars == nullptr) return;
    for (const input_key& k : input_keys) {
        const qor::qorstring key(k.key);
        // The field comes back untyped and k.kind alone picks the cast, so a table entry's kind
        // must match the type of the member it returns.
        void* field = k.member(*pars);
        switch (k.kind) {
        case input_kind::vector: parsearch_cuvec3f(key, list, static_cast<cuvec3f*>(field)); break;
        case input_kind::integer: parsearch_int(key, list, static_cast<int*>(field)); break;
        case input_kind::real: parsearch_float(key, list, static_cast<float*>(field)); break;
        case input_kind::boolean: parsearch_bool(key, list, static_cast<bool*>(field)); break;
        }
    }
}

int parse_input(const char* fname, inputpars* pars)
{
    keylist list;
    // The result can be ignored: after a failed load the list is empty, no key matches, and pars
    // keeps its values.
    load_inputfile(fname, &list);
    apply_input(&list, pars);
    list.resize(0);
    return 1;
}

void parsearch_float(qor::qorstring key, keylist* stringpars, float* out)
{
    if (out == nullptr) return;
    for_each_value(key, stringpars, [out](const qor::qorstring& v) { *out = narrow_to_float(v.strtonum()); });
}

void parsearch_int(qor::qorstring key, keylist* stringpars, int* out)
{
    if (out == nullptr) return;
    for_each_value(key, stringpars, [out](const qor::qorstring& v) {
        // The open bounds sit one past the int range because the cast truncates: 2147483647.9
        // still gives 2147483647. A rejected row writes nothing, so "Nx = 64" followed by "Nx =
        // abc" leaves 64.
        const double d = v.strtonum();
        // NaN fails both comparisons.
        if (d > -2147483649.0 && d < 2147483648.0) *out = static_cast<int>(d);
    });
}

void parsearch_bool(qor::qorstring key, keylist* stringpars, bool* out)
{
    if (out == nullptr) return;
    // NaN compares unequal to zero, so a value without a number, even "false", stores true.
    for_each_value(key, stringpars, [out](const qor::qorstring& v) { *out = v.strtonum() != 0.0; });
}

void parsearch_cuvec3f(qor::qorstring key, keylist* stringpars, cuvec3f* out)
{
    if (out == nullptr) return;
    // Replaces the whole vector: a later "xyz_min = 1" gives (1, 0, 0) and keeps no component of
    // an earlier row.
    for_each_value(key, stringpars, [out](const qor::qorstring& v) { *out = parse_as_cuvec3f(v); });
}

cuvec3f parse_as_cuvec3f(qor::qorstring value)
{
    cuvec3f v(0.0f, 0.0f, 0.0f);
    const qor::qorarray<qor::qorstring> tokens = qor::splitalphanum(value);
    for (int i = 0; i < 3 && i < tokens.size(); ++i) v[i] = narrow_to_float(tokens[i].strtonum());
    return v;
}

} // namespace fractallevelset
} // namespace qorcuda
