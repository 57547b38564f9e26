#include "fractallevelset/qorcufracls_parseinputfile.hpp"

#include "fractallevelset/qorcufracls_settings.hpp"
#include "qorstring/qorstring4_convenience1.hpp"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>

namespace qorcuda {
namespace fractallevelset {

namespace {

using keylist = qor::qorarray<qor::qorarray<qor::qorstring>>;

// double to float with IEEE rounding, without the undefined conversion of
// values beyond the float range: they become the nearest float or infinity.
float narrow_to_float(double d)
{
    const double overflow = 0x1.ffffffp127;  // halfway between FLT_MAX and 2^128
    if (d >= overflow) return std::numeric_limits<float>::infinity();
    if (d <= -overflow) return -std::numeric_limits<float>::infinity();
    if (d > static_cast<double>(FLT_MAX)) return FLT_MAX;
    if (d < -static_cast<double>(FLT_MAX)) return -FLT_MAX;
    return static_cast<float>(d);
}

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
        if (row[0].length == key.length && row[1].length == value.length) return 1;
    }
    row.resize(0);
    list->length = n;
    return -1;
}

namespace {

// The line without its comments ("#", then "//").
qor::qorstring without_comments(const qor::qorstring& line)
{
    const qor::qorarray<qor::qorstring> hash = qor::splitfirst(line, '#');
    if (hash.size() < 2) return qor::qorstring();
    const qor::qorarray<qor::qorstring> slashes = qor::splitfirst(hash[0], "//");
    if (slashes.size() < 2) return qor::qorstring();
    return slashes[0];
}

} // namespace

int split_deck_line(const qor::qorstring& line, qor::qorstring* key, qor::qorstring* value)
{
    const qor::qorstring code = without_comments(line);
    if (code.size() == 0) return 0;
    const qor::qorarray<qor::qorstring> kv = qor::splitfirst(code, '=');
    if (kv.size() < 2 || kv[0].size() == 0 || kv[1].size() == 0) return 0;
    *key = qor::stripwhitespace(kv[0]);
    *value = qor::stripwhitespace(kv[1]);
    return 1;
}

int load_deck(const char* fname, keylist* stringpars, deck_facts* facts)
{
    if (stringpars == nullptr) {
        std::puts("parse_input error: stringpars is NULL");
        return -1;
    }
    stringpars->resize(0);
    deck_facts found;
    const char* name = fname != nullptr ? fname : "";
    qor::qorstring text;
    const int read = qor::readtextfile(qor::qorstring(name), &text, deck_max_bytes, &found.had_nul);
    if (read == 0) {
        std::printf("parse_input error: could not open %s for reading.\n", name);
        return -1;
    }
    if (read < 0) return -1;
    const qor::qorarray<qor::qorstring> lines = qor::splitlines(text);
    for (long i = 0; i < lines.size(); ++i) {
        if (qor::stripwhitespace(without_comments(lines[i])).size() > 0) ++found.content_lines;
        qor::qorstring key, value;
        if (split_deck_line(lines[i], &key, &value) == 1) append_deck_row(stringpars, key, value);
    }
    if (facts != nullptr) *facts = found;
    return 1;
}

int load_inputfile(const char* fname, keylist* stringpars) { return load_deck(fname, stringpars, nullptr); }

void apply_input(keylist* list, inputpars* pars)
{
    if (pars == nullptr) return;
    run_settings s;
    s.pars = *pars;
    for (int i = 0; i < setting_key_count; ++i) {
        const setting_key& k = setting_keys[i];
        if (!k.part_reader) continue;
        const qor::qorstring key(k.key);
        void* field = k.member(s);
        switch (k.kind) {
        case setting_kind::vector: parsearch_cuvec3f(key, list, static_cast<cuvec3f*>(field)); break;
        case setting_kind::integer: parsearch_int(key, list, static_cast<int*>(field)); break;
        case setting_kind::real: parsearch_float(key, list, static_cast<float*>(field)); break;
        case setting_kind::boolean: parsearch_bool(key, list, static_cast<bool*>(field)); break;
        default: break;
        }
    }
    *pars = s.pars;
}

int parse_input(const char* fname, inputpars* pars)
{
    keylist list;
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
        const double d = v.strtonum();
        // NaN fails both comparisons.
        if (d > -2147483649.0 && d < 2147483648.0) *out = static_cast<int>(d);
    });
}

void parsearch_bool(qor::qorstring key, keylist* stringpars, bool* out)
{
    if (out == nullptr) return;
    for_each_value(key, stringpars, [out](const qor::qorstring& v) { *out = v.strtonum() != 0.0; });
}

void parsearch_cuvec3f(qor::qorstring key, keylist* stringpars, cuvec3f* out)
{
    if (out == nullptr) return;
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
