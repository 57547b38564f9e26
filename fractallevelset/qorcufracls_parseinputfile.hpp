#pragma once
// The settings record of one run and the input deck reader that fills it from
// "key = value" lines with "#" and "//" comments.

#include "qorcuda/cuvec3f.hpp"
#include "qorcuda/qorcu_device.hpp"
#include "qorstring/qorarray.hpp"
#include "qorstring/qorstring4_class.hpp"

#include <string>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

class inputpars {
public:
    cuvec3f xyz_min;   // "xyz_min"
    cuvec3f xyz_max;   // "xyz_max"
    int Nx;            // "Nx"
    int Ny;            // "Ny"
    int Nz;            // "Nz"
    int nblockdiv;     // "nblockdiv"
    int nthreads;      // "nthreads"
    bool juliac;       // "juliac"
    cuvec3f juliacvec; // "juliacvec" (read by the program's settings)
    float power;       // "power" (read by the program's settings)
    int operatingmode; // "operatingmode": 0 read only, 1 mesh + area + STL, 2 area only
    int verbosity;     // "verbosity"
    int maxiter;       // "maxiter": field iterations
    float threshold;   // "threshold": surface where the final |z| equals it
    float bailout;     // "bailout": escape radius of the iteration
    int workers;       // "workers": host worker threads, 0 = one per CPU the process may use

    QORCU_HD inputpars()
        : xyz_min(-1.2f, -1.2f, -1.2f), xyz_max(1.2f, 1.2f, 1.2f), Nx(32), Ny(32), Nz(32), nblockdiv(32), nthreads(256),
          juliac(false), juliacvec(0.0f, 0.0f, 0.0f), power(8.0f), operatingmode(1), verbosity(0), maxiter(64),
          threshold(2.0f), bailout(10.0f), workers(0)
    {}
    ~inputpars() = default;
};

// Largest deck read, in bytes.
constexpr long deck_max_bytes = 16L << 20;

// Reads the deck into (key, value) rows, both trimmed, in file order. Returns
// 1, or -1 (with a message) for a null list, a file that cannot be opened or
// read, or one larger than deck_max_bytes.
int load_inputfile(const char* fname, qor::qorarray<qor::qorarray<qor::qorstring>>* stringpars);

// A line load_deck skipped although it held more than comments and white
// space, or a row whose value a comment cut with no white space before it.
enum class deck_note_kind {
    no_equals, // no "=" before the comments
    section,   // "[name]"
    no_key,    // nothing before the "="
    no_value,  // nothing after the "="
    cut_value, // a row whose value runs into a comment ("dir//pic.png", "run#2")
};
struct deck_note {
    deck_note_kind kind;
    long line;        // 1 for the first line
    long row;         // cut_value: the row in the list; else -1
    std::string text; // the line without its end, trimmed (cut_value: the value and its comment)
};

// What load_deck learns about the file beside its rows.
struct deck_facts {
    bool had_nul = false;   // the file held a NUL byte: not text
    long content_lines = 0; // lines with something besides comments and white space
    std::vector<deck_note> notes;
};

// load_inputfile that also fills *facts (when not null).
int load_deck(const char* fname, qor::qorarray<qor::qorarray<qor::qorstring>>* stringpars, deck_facts* facts);

// One deck line as load_inputfile reads it: 1 with the trimmed key and value
// of an accepted line; 0 for a line that is ignored (nothing but comments, no
// "=", an empty key or value before trimming).
int split_deck_line(const qor::qorstring& line, qor::qorstring* key, qor::qorstring* value);
// The same split of a setting given whole (a command-line KEY=VALUE): nothing
// in it is a comment, so "#" and "//" stay in the value.
int split_setting_text(const qor::qorstring& text, qor::qorstring* key, qor::qorstring* value);

// Appends the row (key, value); 1, or -1 when memory runs out (the list keeps
// its old length).
int append_deck_row(qor::qorarray<qor::qorarray<qor::qorstring>>* list, const qor::qorstring& key,
                    const qor::qorstring& value);

// Overwrites the fields whose keys the deck gives (the last occurrence of a
// key wins); an unreadable deck leaves every field as it was. Returns 1.
int parse_input(const char* fname, inputpars* pars);

// The keys parse_input reads, each with its reader and its field. The
// program's settings table extends this list with its own keys.
enum class input_kind { vector, integer, real, boolean };
struct input_key {
    const char* key;
    input_kind kind;
    void* (*member)(inputpars&);
};
extern const input_key input_keys[];
extern const int input_key_count;

// Applies the rows of a loaded deck to pars with the readers below, key by key
// in the order of input_keys (the step of parse_input after loading).
void apply_input(qor::qorarray<qor::qorarray<qor::qorstring>>* stringpars, inputpars* pars);

// Each reader applies every row whose key equals key (case-sensitive) to *out;
// with no match *out is untouched.
// Number at the start of the value, narrowed to float (NaN if none).
void parsearch_float(qor::qorstring key, qor::qorarray<qor::qorarray<qor::qorstring>>* stringpars, float* out);
// Number truncated toward zero; a value that is not a number or whose
// integer part lies outside the int range leaves *out unchanged.
void parsearch_int(qor::qorstring key, qor::qorarray<qor::qorarray<qor::qorstring>>* stringpars, int* out);
// True unless the value reads as a numeric zero (so any word gives true).
void parsearch_bool(qor::qorstring key, qor::qorarray<qor::qorarray<qor::qorstring>>* stringpars, bool* out);
// All three components from parse_as_cuvec3f.
void parsearch_cuvec3f(qor::qorstring key, qor::qorarray<qor::qorarray<qor::qorstring>>* stringpars, cuvec3f* out);

// The first three number tokens of the value as x, y, z; missing ones are 0.
cuvec3f parse_as_cuvec3f(qor::qorstring value);

} // namespace fractallevelset
} // namespace qorcuda
