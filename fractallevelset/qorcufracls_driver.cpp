/*
 * Drives one run from the command line to an exit status. inputmain answers help and version,
 * turns the deck into key/value rows and then settings, checks them, and hands them to run, which
 * launches the mesher and writes the STL file. The table deck_keys backs the number checks, the
 * error lines, the unknown-key warnings and the usage text, so these agree on which keys exist.
 * Checks return 1 or -1 and print their own error line; inputmain turns a failed check into
 * run_bad_settings, while later failures become run_failed. The checks must come before run, which
 * tests none of the settings itself.
 */
#include "fractallevelset/qorcufracls_driver.hpp"

#include "fractallevelset/qorcufracls_bagoftriangles.hpp"
#include "fractallevelset/qorcufracls_outputfile.hpp"
#include "fractallevelset/qorcufracls_progress.hpp"
#include "qorcuda/qorcu_device.hpp"
#include "qorcuda/qorcu_util.hpp"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qorcuda {
namespace fractallevelset {

namespace {

using keylist = qor::qorarray<qor::qorarray<qor::qorstring>>;

const char* const version_text = "fractallevelset 1.0.0";
const char* const default_output = "./output.stl";

// Integer and float keys get their deck text tested by check_numeric_rows. Vector and boolean keys
// are skipped there; the two vectors are tested as converted points in check_box.
enum value_kind { value_vector, value_integer, value_float, value_boolean };

// Every key the deck reader applies, with what it accepts, as the error lines
// and the usage text say it.
struct key_info {
    // Matched exactly, case included. The names passed to refuse must be spelled as here, or the
    // error line ends without its hint.
    const char* key;
    value_kind kind;
    // Display text for print_usage only. The values a run starts from come from inputpars, so a
    // changed default has to be changed in both places.
    const char* defaults;
    // Printed by print_usage and also at the end of each refuse line, so it has to read well after
    // "takes:".
    const char* meaning;
};

const key_info deck_keys[] = {
    {"xyz_min", value_vector, "(-1.2, -1.2, -1.2)", "lower corner of the box; three numbers"},
    {"xyz_max", value_vector, "(1.2, 1.2, 1.2)", "upper corner of the box; three numbers, each above xyz_min's"},
    {"Nx", value_integer, "32", "cubes along x, 1 or more"},
    {"Ny", value_integer, "32", "cubes along y, 1 or more"},
    {"Nz", value_integer, "32", "cubes along z, 1 or more"},
    {"maxiter", value_integer, "64", "iterations of z <- z^8 + p; 0 or less meshes the sphere |p| = threshold"},
    {"threshold", value_float, "2.0", "the surface is where the final |z| equals this"},
    {"bailout", value_float, "10.0", "iteration stops once |z| exceeds this"},
    {"operatingmode", value_integer, "1", "0 read the deck only, 1 mesh + area + STL, 2 area only"},
    {"verbosity", value_integer, "0", "1 or more prints the settings before the run"},
    {"workers", value_integer, "0", "host worker threads; 0 is one per hardware thread"},
    {"nblockdiv", value_integer, "32", "accepted and unused"},
    {"nthreads", value_integer, "256", "accepted and unused"},
    {"juliac", value_boolean, "0", "accepted and unused (a boolean: 0 is false, anything else true)"},
};

const key_info* find_key(const char* key)
{
    // The result points into the static table, so it stays valid for the whole run.
    for (const key_info& k : deck_keys)
        if (std::strcmp(k.key, key) == 0) return &k;
    return nullptr;
}

// The value of the last row with this key, or null.
const qor::qorstring* last_value(const keylist* rows, const char* key)
{
    // Null rows mean no deck text to consult, and callers then see every key as not given.
    if (rows == nullptr) return nullptr;
    const qor::qorstring* found = nullptr;
    const qor::qorstring k(key);
    for (long i = 0; i < rows->size(); ++i) {
        const qor::qorarray<qor::qorstring>& row = (*rows)[i];
        // There is no early exit, so a later row overrides an earlier one: Nx = 16 followed by Nx
        // = 64 yields "64". Rows without a value are passed over. The pointer refers into rows and
        // lasts only while rows is unchanged.
        if (row.size() >= 2 && row[0] == k) found = &row[1];
    }
    return found;
}

// Prints the one error line and returns -1, so a check can report and fail in a single return. For
// example, Nx of 0 gives "error: Nx = 0 is below 1; Nx takes: cubes along x, 1 or more".
int refuse(const char* key, const char* value, const char* problem)
{
    const key_info* k = find_key(key);
    std::printf("error: %s = %s %s; %s takes: %s\n", key, value, problem, key, k != nullptr ? k->meaning : "");
    return -1;
}

// A numeric key given in the deck must read as a number (and an integer key
// as one inside the 32-bit range).
int check_numeric_rows(const keylist* rows)
{
    for (const key_info& k : deck_keys) {
        if (k.kind != value_integer && k.kind != value_float) continue;
        const qor::qorstring* v = last_value(rows, k.key);
        if (v == nullptr) continue;
        const double d = v->strtonum();
        if (std::isnan(d)) return refuse(k.key, v->cstring, "is not a number");
        // Both bounds are exclusive and lie one step outside the int range, so 2147483647.5 passes
        // because its whole part still fits, while 2147483648 is refused. NaN has already been
        // refused above.
        if (k.kind == value_integer && !(d > -2147483649.0 && d < 2147483648.0))
            return refuse(k.key, v->cstring, "is out of range");
    }
    return 1;
}

const char* axis_name(int i) { return i == 0 ? "x" : (i == 1 ? "y" : "z"); }

// Tests finiteness before order, because an infinite upper corner would pass the comparison with a
// finite lower one.
int check_box(const inputpars& pars, const keylist* rows)
{
    const cuvec3f* corners[2] = {&pars.xyz_min, &pars.xyz_max};
    const char* keys[2] = {"xyz_min", "xyz_max"};
    for (int c = 0; c < 2; ++c) {
        const cuvec3f& v = *corners[c];
        if (std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)) continue;
        char shown[160];
        // The error shows the deck's own text beside the numbers read from it, as the two can
        // differ. Without a deck row the text is left empty.
        const qor::qorstring* raw = last_value(rows, keys[c]);
        std::snprintf(shown, sizeof shown, "(read as (%g, %g, %g)) is not a finite point",
                      static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(v.z));
        return refuse(keys[c], raw != nullptr ? raw->cstring : "", shown);
    }
    for (int i = 0; i < 3; ++i) {
        // Written as "greater, then continue" so that equal corners are refused too: a box from
        // 1.2 to 1.2 has no width on that axis.
        if (pars.xyz_max[i] > pars.xyz_min[i]) continue;
        char value[160], problem[160];
        std::snprintf(value, sizeof value, "(%g, %g, %g)", static_cast<double>(pars.xyz_max.x),
                      static_cast<double>(pars.xyz_max.y), static_cast<double>(pars.xyz_max.z));
        std::snprintf(problem, sizeof problem, "is not above xyz_min = (%g, %g, %g) on %s",
                      static_cast<double>(pars.xyz_min.x), static_cast<double>(pars.xyz_min.y),
                      static_cast<double>(pars.xyz_min.z), axis_name(i));
        return refuse("xyz_max", value, problem);
    }
    return 1;
}

int check_grid(const inputpars& pars)
{
    const int counts[3] = {pars.Nx, pars.Ny, pars.Nz};
    const char* keys[3] = {"Nx", "Ny", "Nz"};
    for (int i = 0; i < 3; ++i) {
        if (counts[i] >= 1) continue;
        char value[32];
        std::snprintf(value, sizeof value, "%d", counts[i]);
        return refuse(keys[i], value, "is below 1");
    }
    // The size test uses the same record that run builds, so the grid accepted here is the grid
    // that is meshed. Counts below 1 were refused above with a message naming the key.
    marchingtet_pars mp = make_marchingtet_pars(pars);
    if (!mt_grid_fits(mp)) {
        std::printf("error: Nx, Ny, Nz = %d, %d, %d is too large a grid; the mesher takes at most %ld cubes "
                    "in all and %d in one layer of Nx * Ny\n",
                    pars.Nx, pars.Ny, pars.Nz, mt_max_cubes, INT_MAX);
        return -1;
    }
    return 1;
}

int check_other(const inputpars& pars)
{
    char value[32];
    if (pars.operatingmode < 0 || pars.operatingmode > 2) {
        std::snprintf(value, sizeof value, "%d", pars.operatingmode);
        return refuse("operatingmode", value, "is not a mode");
    }
    if (pars.workers < 0) {
        std::snprintf(value, sizeof value, "%d", pars.workers);
        return refuse("workers", value, "is negative");
    }
    // A deck value such as 1e39 is a number but lies beyond the range of float, so
    // check_numeric_rows lets it through; finiteness is tested here on the stored floats.
    const float fields[2] = {pars.threshold, pars.bailout};
    const char* keys[2] = {"threshold", "bailout"};
    for (int i = 0; i < 2; ++i) {
        if (std::isfinite(fields[i])) continue;
        std::snprintf(value, sizeof value, "%g", static_cast<double>(fields[i]));
        return refuse(keys[i], value, "is not finite");
    }
    return 1;
}

// Rows whose key no setting reads: most likely a misspelt key.
void warn_unknown_keys(const keylist* rows, const char* deck)
{
    for (long i = 0; i < rows->size(); ++i) {
        const qor::qorarray<qor::qorstring>& row = (*rows)[i];
        // Empty rows are skipped. A row holding only a key is still looked up, although last_value
        // ignores it for lack of a value.
        if (row.size() < 1 || find_key(row[0].cstring) != nullptr) continue;
        std::printf("warning: %s: unknown key \"%s\" ignored (keys are case-sensitive; --help lists them)\n", deck,
                    row[0].cstring);
    }
}

const char* mode_name(int mode)
{
    switch (mode) {
    case 0: return "read the deck only";
    case 1: return "mesh, area and STL";
    // Stands for mode 2, since check_other has refused everything outside 0 to 2 before the
    // settings are printed.
    default: return "area only";
    }
}

void print_settings(const inputpars& p, const char* output)
{
    // The cast makes the whole product long. A 2048 x 2048 x 2048 grid has 8589934592 cubes, more
    // than a 32-bit int holds.
    const long cubes = static_cast<long>(p.Nx) * p.Ny * p.Nz;
    std::printf("settings:\n");
    std::printf("  box       (%g, %g, %g) to (%g, %g, %g)\n", static_cast<double>(p.xyz_min.x),
                static_cast<double>(p.xyz_min.y), static_cast<double>(p.xyz_min.z), static_cast<double>(p.xyz_max.x),
                static_cast<double>(p.xyz_max.y), static_cast<double>(p.xyz_max.z));
    std::printf("  grid      %d x %d x %d = %ld cubes\n", p.Nx, p.Ny, p.Nz, cubes);
    std::printf("  field     maxiter %d, threshold %g, bailout %g\n", p.maxiter, static_cast<double>(p.threshold),
                static_cast<double>(p.bailout));
    std::printf("  mode      %d (%s)\n", p.operatingmode, mode_name(p.operatingmode));
    std::printf("  output    %s\n", p.operatingmode == 1 ? output : "(none)");
    // Shows the count the device layer reports, not the deck value, so inputmain has to call
    // set_host_workers first.
    std::printf("  workers   %d\n", device::host_workers());
}

// Adapts save_stl to the callback that replace_file_atomically takes. The void pointer must be a
// bagoftriangles, as the one passed by run is.
int write_bag(const char* path, void* bag) { return static_cast<bagoftriangles*>(bag)->save_stl(path); }

void print_area(float area)
{
    // The second figure compares the area with that of a unit sphere, 4 pi. An exact sphere of
    // radius 2 has area 50.265 and prints 4.000.
    std::printf("area=%1.3f, area/4pi=%1.3f\n", static_cast<double>(area),
                static_cast<double>((0.25f * area) / 3.1415927f));
}

// Handles modes 1 and 2 only; inputmain returns before this for mode 0. Mode 1 meshes into bag and
// then measures, mode 2 only measures. In both modes the area comes from its own kernel launch,
// not from the triangles in bag.
int run(const inputpars& pars, const char* output)
{
    const marchingtet_pars mp = make_marchingtet_pars(pars);
    const long cubes = static_cast<long>(mp.Nx) * mp.Ny * mp.Nz;
    bagoftriangles bag;
    float area = 0.0f;
    {
        // Told how many kernel launches to expect: three for mode 1 (count, fill, area) and one
        // for mode 2. The enclosing block ends its life before the results are printed, and the
        // early returns end it as well.
        progress_display progress(pars.operatingmode == 1 ? "meshing" : "measuring",
                                  pars.operatingmode == 1 ? mt_mesh_mode_launches : mt_area_mode_launches);
        if (pars.operatingmode == 1) {
            const float t0 = static_cast<float>(util::time_msec());
            const int ok = marchingtets_gpu_checked(mp, &bag);
            const float t1 = static_cast<float>(util::time_msec());
            if (ok < 0) return run_failed;
            std::printf("marchingtets_gpu: %1.3f msec runtime %ld psize\n", static_cast<double>(t1 - t0), cubes);
        }
        const float t0 = static_cast<float>(util::time_msec());
        const int ok = marchingtets_area_gpu_checked(mp, &area);
        const float t1 = static_cast<float>(util::time_msec());
        if (ok < 0) return run_failed;
        std::printf("marchingtets_area_gpu: %1.3f msec runtime %ld psize\n", static_cast<double>(t1 - t0), cubes);
    }
    print_area(area);
    if (pars.operatingmode != 1) return run_ok;
    // The area is already printed by now, so a failed write loses the file but not the
    // measurement.
    if (replace_file_atomically(output, write_bag, &bag) < 0) return run_failed;
    std::printf("wrote %s: %d triangles\n", output, bag.triangle_count());
    return run_ok;
}

} // namespace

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

int check_inputpars(const inputpars& pars, const keylist* rows)
{
    // The deck text goes first, so a value that is no number is reported as such and not as
    // whatever ended up in pars. The first failure ends the checks, giving one error line per run.
    if (check_numeric_rows(rows) < 0) return -1;
    if (check_grid(pars) < 0) return -1;
    if (check_box(pars, rows) < 0) return -1;
    if (check_other(pars) < 0) return -1;
    return 1;
}

void print_usage(const char* program)
{
    std::printf("usage: %s [DECK [OUTPUT]]\n", program);
    std::printf("       %s --help | --version\n\n", program);
    std::printf("Meshes the zero level set of the power-8 bulb fractal by marching tetrahedra and\n"
                "writes it as ASCII STL to OUTPUT (default %s). DECK is a text file of\n"
                "\"key = value\" lines; \"#\" and \"//\" start comments; keys are case-sensitive;\n"
                "a key given twice takes its last value; a last line without a newline is not read.\n\n",
                default_output);
    std::printf("deck keys (default: meaning):\n");
    // Listing straight from the table means a new key shows up here without further edits.
    for (const key_info& k : deck_keys) std::printf("  %-13s %-19s %s\n", k.key, k.defaults, k.meaning);
    std::printf("\nmodes (operatingmode):\n"
                "  0  read and check the deck, then stop\n"
                "  1  mesh, measure the area and write the STL file\n"
                "  2  measure the area only; no file is written\n\n");
    std::printf("exit status: 0 done, 1 the mesh or the file could not be made, 2 bad deck or settings\n\n");
    std::printf("example:\n  %s examples/default.deck bulb.stl\n", program);
}

int inputmain(int argc, char** argv)
{
    // Options are recognised only as the first argument and are answered before any deck is
    // opened.
    if (argc >= 2 && argv[1] != nullptr) {
        if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
            print_usage(argc >= 1 && argv[0] != nullptr ? argv[0] : "fractallevelset");
            return run_ok;
        }
        if (std::strcmp(argv[1], "--version") == 0) {
            std::printf("%s\n", version_text);
            return run_ok;
        }
    }
    const qor::qorstring output(argc > 2 ? argv[2] : default_output);
    inputpars pars;
    // Stays empty when no deck is named; the starting settings then pass through the same checks
    // as a deck's.
    keylist rows;
    if (argc >= 2) {
        if (load_inputfile(argv[1], &rows) < 0) return run_bad_settings;
        apply_input(&rows, &pars);
        warn_unknown_keys(&rows, argv[1]);
    }
    if (check_inputpars(pars, &rows) < 0) return run_bad_settings;
    // Follows the checks, which refuse a negative count, and precedes print_settings, which reads
    // the count back.
    device::set_host_workers(pars.workers);
    if (pars.verbosity >= 1) print_settings(pars, output.cstring);
    // Mode 0 stops after the checks and the optional printout, so the output path is not tested.
    if (pars.operatingmode == 0) return run_ok;
    // Learn of an unwritable output now rather than after the whole run.
    if (pars.operatingmode == 1 && check_output_writable(output.cstring) < 0) return run_failed;
    return run(pars, output.cstring);
}

} // namespace fractallevelset
} // namespace qorcuda
