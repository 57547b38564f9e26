#include "fractallevelset/qorcufracls_parseinputfile.hpp"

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

// Appends the row (key, value); on any failure the list keeps its old length.
bool store_row(keylist* list, const qor::qorstring& key, const qor::qorstring& value)
{
    const long n = list->size();
    if (list->resize_insert(n + 1) != qor::qorarray_success) return false;
    qor::qorarray<qor::qorstring>& row = (*list)[n];
    if (row.reserve(2) == qor::qorarray_success) {
        row.length = 2;
        row[0] = key;
        row[1] = value;
        if (row[0].length == key.length && row[1].length == value.length) return true;
    }
    row.resize(0);
    list->length = n;
    return false;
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

int load_inputfile(const char* fname, keylist* stringpars)
{
    if (stringpars == nullptr) {
        std::puts("parse_input error: stringpars is NULL");
        return -1;
    }
    stringpars->resize(0);
    const char* name = fname != nullptr ? fname : "";
    qor::qorstring text;
    if (qor::readtextfile(qor::qorstring(name), &text) == 0) {
        std::printf("parse_input error: could not open %s for reading.\n", name);
        return -1;
    }
    const qor::qorarray<qor::qorstring> lines = qor::splitlines(text);
    for (long i = 0; i < lines.size(); ++i) {
        const qor::qorarray<qor::qorstring> hash = qor::splitfirst(lines[i], '#');
        if (hash.size() < 2) continue;
        const qor::qorarray<qor::qorstring> slashes = qor::splitfirst(hash[0], "//");
        if (slashes.size() < 2 || slashes[0].size() == 0) continue;
        const qor::qorarray<qor::qorstring> kv = qor::splitfirst(slashes[0], '=');
        if (kv.size() < 2 || kv[0].size() == 0 || kv[1].size() == 0) continue;
        store_row(stringpars, qor::stripwhitespace(kv[0]), qor::stripwhitespace(kv[1]));
    }
    return 1;
}

void apply_input(keylist* list, inputpars* pars)
{
    if (pars == nullptr) return;
    parsearch_cuvec3f(qor::qorstring("xyz_min"), list, &pars->xyz_min);
    parsearch_cuvec3f(qor::qorstring("xyz_max"), list, &pars->xyz_max);
    parsearch_int(qor::qorstring("Nx"), list, &pars->Nx);
    parsearch_int(qor::qorstring("Ny"), list, &pars->Ny);
    parsearch_int(qor::qorstring("Nz"), list, &pars->Nz);
    parsearch_int(qor::qorstring("nblockdiv"), list, &pars->nblockdiv);
    parsearch_int(qor::qorstring("nthreads"), list, &pars->nthreads);
    parsearch_bool(qor::qorstring("juliac"), list, &pars->juliac);
    parsearch_int(qor::qorstring("operatingmode"), list, &pars->operatingmode);
    parsearch_int(qor::qorstring("verbosity"), list, &pars->verbosity);
    parsearch_int(qor::qorstring("maxiter"), list, &pars->maxiter);
    parsearch_float(qor::qorstring("threshold"), list, &pars->threshold);
    parsearch_float(qor::qorstring("bailout"), list, &pars->bailout);
    parsearch_int(qor::qorstring("workers"), list, &pars->workers);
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
