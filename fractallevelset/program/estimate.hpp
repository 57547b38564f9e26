#pragma once
// What a run will take, before it is made: field evaluations, triangles,
// output bytes per format, peak memory and (when asked) wall time, from a
// coarse sample of the grid; and the refusal of a run whose output or memory
// cannot fit.
//
// The rule: the lattice pipeline meshes a sample of the same box at up to
// three resolutions: a top grid that grows with the run (an eighth of its
// cubes up to 64^3, a 64th up to 128^3, 32^3 at least), and grids of half and
// a quarter of its resolution (the quarter when it has 16^3 cubes). The counts
// grow with resolution as s^D, D fitted over the grids (fit_growth), and the
// run's counts are the top grid's times f^D, f the run's resolution over the
// top's. A grid of at most 32^3 cubes is its own sample: its counts are the
// run's. Bytes follow from the counts (and, for the text formats, from the
// mean text of the sample's numbers); memory from the slab plan and the share
// of the triangles the largest slab holds in the sample. With simplify, the
// file's counts are the target's (its vertices in the welded mesh's
// proportion), and the simplifier's windows and scratch file are added to
// the memory and the spool directory's need, and to the time its two passes
// over the welded triangles at a rate calibrated on the host. On the default bulb
// and two others the triangles and ASCII STL bytes come within 13% of the
// run's from 64^3 to 1024^3 (bench/estimate_accuracy).

#include "fractallevelset/formats/format_table.hpp"
#include "fractallevelset/lattice/plan.hpp"
#include "fractallevelset/settings/settings.hpp"

namespace qorcuda {
namespace fractallevelset {

struct estimate_options {
    long sample_cubes = 32L * 32 * 32;         // cubes of the sample's top level at least
    long sample_cubes_near = 64L * 64 * 64;    // an eighth of the run's up to this
    long sample_cubes_most = 128L * 128 * 128; // a 64th of the run's up to this
    long curvature_cubes = 16L * 16 * 16;      // the least cubes of the quarter level that bends the fit
    long timed_cubes = 64L * 64 * 64;          // cubes of the timed sample
    int sample_maxiter = 256;                  // the samples' maxiter at most (time is extrapolated beyond)
    bool timed = false;                        // also measure the wall time from a timed sample
    const lattice_plan* plan = nullptr;        // the run's slab plan (run_lattice_plan); null: planned from s
};

struct run_estimate {
    int sample[3] = {0, 0, 0};            // the sample's top grid, cubes per axis
    int levels = 1;                       // the sample's grids: the top, half and a quarter of it
    bool exact = false;                   // the sample is the run's grid
    double dimension = 2.0;               // the fitted growth exponent D
    double evaluations = 0;               // field evaluations of the run
    double triangles = 0;                 // triangles as meshed (ASCII STL facets; the finite ones)
    double welded = 0;                    // welded faces (PLY)
    double stl_welded = 0;                // binary STL facets (welded, without coinciding corners)
    double vertices = 0;                  // welded vertices
    double filter_spool = 0;              // the component filter's scratch file in TMPDIR (0: no filter)
    double simplified = 0;                // triangles the simplifier hands on (0: not simplified)
    double simplify_spool = 0;            // the simplifier's scratch file in TMPDIR
    double simplify_memory = 0;           // the simplifier's windows (in memory)
    double bytes[mesh_format_count] = {}; // the output file in each format (mesh_format order)
    double slab_share = 1.0;              // largest share of the triangles in one slab of the run
    double memory = 0;                    // peak host memory of the run (with device memory on the host backend)
    double device_memory = 0;             // peak device memory (the cuda backend; 0 on the host backend)
    double seconds = -1;                  // wall time; negative when not measured
};

// One grid of the estimate's sample: its cubes, its triangles as meshed and
// the mean text of a facet and of a vertex coordinate in them.
struct growth_level {
    double cubes = 0, triangles = 0, facet_text = 0, float_text = 0;
};

// The counts' growth from the top grid to a run of run_cubes cubes, from n
// grids of the sample (1 to 3, coarsest first, each of half the resolution
// of the next): log count as a straight line in log resolution through the
// upper two or, with three, a quadratic with half its bend, as the bulb's
// exponent rises with resolution ever more slowly (2.34 at 16-32, 2.47 at
// 64-128, 2.61 at 256-512); the mean exponent kept within 2 and 3. The text of
// a facet and of a number grows at half the rate of the upper two (170 bytes
// a facet at 32^3, 181 at 512^3 on the default bulb).
struct growth_fit {
    double dimension = 2.0; // mean exponent from the top grid to the run
    double factor = 1.0;    // the run's counts over the top grid's
    double facet_text = 0, float_text = 0;
};
growth_fit fit_growth(const growth_level* levels, int n, double run_cubes);

// The simplifier's wall time over welded triangles to target on workers: the
// first pass takes every one, its windows side by side on every worker beside
// the meshing; the second, after it, what the first kept (twice the target at
// most) on up to 8 windows at once; each at a rate calibrated on the host.
double simplify_seconds(double welded, double target, int workers);

// Estimates the run s makes into output (its format from s and output).
// Returns 1, or -1 after one line when a sample could not be meshed.
int estimate_run(run_settings const& s, const char* output, estimate_options const& o, run_estimate* e);

// Bytes the run puts on the output's file system at its peak: the file, and
// for PLY its faces' scratch file beside it until they are appended.
double estimate_disk_bytes(run_estimate const& e, mesh_format format);

// What the machine has room for where the run goes (negative: unknown, not checked).
struct estimate_room {
    double output_free = -1;      // free bytes on the output's file system (a regular target)
    double spool_free = -1;       // free bytes in TMPDIR (a welded format to a pipe or device, the component filter)
    double memory = -1;           // host memory available
    bool spool_on_output = false; // TMPDIR is on the output's file system
};

// The room for output: statvfs of the target's directory unless the output is
// a pipe or device, and of the spool directory for a welded format to a pipe
// or device and for the component filter's scratch file.
estimate_room measure_room(run_settings const& s, const char* output);

// How far above the room an estimate must be to be refused: the estimate's
// uncertainty (the run's counts have come within this share of it).
constexpr double estimate_margin = 0.25;

// Refuses (one error line, -1) a run whose output cannot fit the free space
// or whose memory the machine cannot hold, each by more than estimate_margin;
// warns when it may not fit. Returns 1 otherwise.
int check_estimate_room(run_settings const& s, const char* output, run_estimate const& e, estimate_room const& room);

// Warns of a maxiter above 10^6 or an estimated time above an hour.
void warn_long_run(run_settings const& s, run_estimate const& e);

// Prints the estimate lines (--estimate) on the standard output.
void print_estimate(run_settings const& s, const char* output, run_estimate const& e, estimate_room const& room);

// The estimate every run of mode 1 or 2 makes before its work (a coarse
// sample, untimed): refuses a run whose output or memory cannot fit, warns of
// a long one. With print (--estimate) it also times a sample and prints the
// estimate lines first; a study then prints its evaluations. Returns run_ok
// or run_failed (after one line).
int estimate_before_work(run_settings const& s, const char* output, lattice_plan const& plan, bool print);

} // namespace fractallevelset
} // namespace qorcuda
