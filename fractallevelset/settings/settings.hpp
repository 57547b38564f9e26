#pragma once
// The settings of one program run and the one table of deck keys: each key's
// kind, the field it fills, its default as the usage shows it, its meaning and
// the values it accepts. The deck reader, the -s option, the checks, the usage
// text and the unknown-key warning all walk this table; a new key is one row.

#include "fractallevelset/field/field_settings.hpp"
#include "fractallevelset/formats/format_table.hpp"
#include "fractallevelset/lattice/vertex_colours.hpp"
#include "fractallevelset/mesh/components.hpp"
#include "fractallevelset/mesh/placement.hpp"
#include "fractallevelset/preview/raster.hpp"
#include "fractallevelset/qorcufracls_marchingtets.hpp"
#include "fractallevelset/qorcufracls_parseinputfile.hpp"
#include "qorstring/qorarray.hpp"
#include "qorstring/qorstring4_class.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

// What a run does (the deck's operatingmode).
enum class operating_mode : int {
    read_only = 0, // read and check the deck, then stop
    mesh = 1,      // mesh, measure the area, write the mesh
    area = 2,      // measure the area only
    study = 3,     // resolution study over study_grids and study_maxiter
};
constexpr int operating_mode_count = 4;

// Which meshing pipeline serves the run.
enum class pipeline_kind : int { lattice = 0, direct = 1 };

// The mesh file's format as the settings hold it: by_name chooses by the
// output's name, any other value is 1 + a mesh_format (format_choice).
enum class output_format : int { by_name = 0 };
inline output_format format_choice(mesh_format f) { return static_cast<output_format>(1 + static_cast<int>(f)); }

// Everything a run is told: the deck record (box, grid, field, mode, ...)
// and the program's own settings. The constructors are the one source of
// defaults.
struct run_settings {
    inputpars pars;
    pipeline_kind pipeline;
    output_format format; // by_name: from the output's name (effective_format)
    field_form field;
    std::string preview;         // PNG picture of the mesh; empty for none
    int preview_size;            // its width and height in pixels
    preview_camera preview_view; // where the picture is seen from
    std::vector<int> study_grids;
    std::vector<int> study_maxiter; // empty: the deck's maxiter alone
    int slab_layers;                // cube layers per slab; 0 chooses from memory
    int tile_rows;                  // cube rows per tile of a layer; 0 chooses from memory
    component_choice components;    // which connected components the mesh file keeps
    int min_component;              // components of fewer triangles are dropped
    bool cap;                       // close the surface on the box faces
    int simplify;                   // above 0: the welded mesh simplified to about this many triangles
    float size;                     // the welded mesh's largest box extent in millimetres; 0 keeps the units
    up_axis up;                     // the box axis that is the file's z
    bool normals;                   // a unit normal on every vertex of the indexed formats
    colour_source colour;           // what the vertices are coloured by (none: no colours)
    colour_palette palette;         // the colours of the escape iterations
    float colour_low;               // the escape iteration of the palette's first colour
    float colour_high;              //   and of its last (above colour_low)

    run_settings();
};

// Where the welded formats put the mesh (size and up over the deck's box).
placement run_placement(const run_settings& s);

// The field the lattice pipeline evaluates: form, power and Julia constant
// with the deck's maxiter, threshold and bailout.
field_settings run_field(const run_settings& s);

// The mesher record of a deck: box and grid, field parameters from maxiter,
// threshold and bailout (what both pipelines mesh).
marchingtet_pars make_marchingtet_pars(const inputpars& pars);

// The mode of s as the enum.
inline operating_mode mode_of(const run_settings& s) { return static_cast<operating_mode>(s.pars.operatingmode); }

// Whether the settings drop components from the mesh file.
inline bool components_filtered(run_settings const& s)
{
    return s.components != component_choice::all || s.min_component > 0;
}

// The format the output is written in: the format key when given, else by the
// output's name (mesh_format_for_path: by its extension, STL when none names one).
mesh_format effective_format(const run_settings& s, const char* output);

enum class setting_kind { vector, integer, real, boolean, choice, path, int_list };

struct setting_key {
    const char* key;
    setting_kind kind;
    void* (*member)(run_settings&); // the field: cuvec3f, int, float, bool, int (choice), std::string, std::vector<int>
    const char* defaults;           // as the usage shows it; agrees with run_settings()
    const char* meaning;            // the usage text and the tail of every refusal
    double lo, hi;                  // accepted range (integer, real, list elements)
    const char* (*word)(int i);     // choice: word i (null past the last), read as enum value lo + i
    bool reference_reader;          // parse_input reads it too (one of input_keys)
};

// The table, in the order of the usage text and of the checks.
extern const setting_key setting_keys[];
extern const int setting_key_count;

// Index of key in the table, or -1.
int find_setting(const char* key);

// How a given value read.
enum class read_status {
    absent, // not given
    ok,
    not_number,   // not a number, or text after it
    not_whole,    // a fraction for an integer key
    out_of_range, // beyond the 32-bit range of an integer key
    not_finite,   // inf or nan for a real key
    beyond_float, // a finite number beyond the float range for a real key
    below_float,  // a nonzero number a float holds as 0 for a real key
    not_point,    // a vector that is not three finite numbers
    not_boolean,
    not_choice,
    not_list, // a list that is not whole numbers
    too_long, // a list of more entries than the study takes
    empty_path,
};

// Per table row: the last value given and how it read.
struct given_setting {
    bool given = false;
    std::string text;
    read_status status = read_status::absent;
};
using given_settings = std::vector<given_setting>;

// Reads text as the row's kind into its field of s. Strict: the whole value
// must be one value of the kind. On anything but ok the field keeps its value.
read_status read_setting(const setting_key& k, const char* text, run_settings* s);

// Applies every row of a loaded deck (or -s option) whose key is in the table,
// in order, so the last occurrence wins, and records each in *given (resized
// to the table). Rows with other keys are left for warn_unknown_keys.
void apply_settings(const qor::qorarray<qor::qorarray<qor::qorstring>>& rows, run_settings* s, given_settings* given);

// Checks every setting; for the first bad one prints one error line naming
// the key, the value and what is accepted, and returns -1. 1 when all is well.
int check_settings(const run_settings& s, const given_settings& given);

// The table's key that key is a likely typo of (the same letters in another
// case, or one or two edits away), or null when none or several are.
const char* close_setting_key(const char* key);

// Prints one warning line for every row whose key is not in the table,
// naming the key it is close to when there is one.
void warn_unknown_keys(const qor::qorarray<qor::qorarray<qor::qorstring>>& rows, const char* deck);

// What a key takes, as the usage and the refusals say it: its meaning, after
// its words for a choice ("lattice or direct: the meshing pipeline").
std::string setting_meaning(const setting_key& k);

// Prints the key reference of the usage text: "  key  default  meaning".
void print_setting_keys(std::FILE* out);

// Warns of every line of the deck that held more than comments and white
// space and gave no row (no "=", a "[section]", no key or no value), with its
// line number, and refuses a name (a path key's value) that a comment cut
// with no space before it ("preview = run#2.png"), when that row is the one
// the run takes: rows are the deck's with the -s options after them. Returns
// 1, or -1 after one error line.
int check_deck_lines(const deck_facts& facts, const qor::qorarray<qor::qorarray<qor::qorstring>>& rows,
                     const char* deck);

// Parses the text of a -s option ("KEY=VALUE", split at its first "=", both
// sides trimmed; "#" and "//" are part of the value) into rows. Returns 1, or
// -1 after one error line (not KEY=VALUE, unknown key).
int parse_setting_option(const char* text, qor::qorarray<qor::qorarray<qor::qorstring>>* rows);

} // namespace fractallevelset
} // namespace qorcuda
