#pragma once
// What a run will take, before it is made: field evaluations, triangles,
// output bytes per format, peak memory and (when asked) wall time, from a
// coarse sample of the grid; and the refusal of a run whose output or memory
// cannot fit.
//
// The rule: the lattice pipeline meshes a sample grid of the same box with
// about sample_cubes cubes (each axis divided by one factor f), and a second
// grid of half its resolution. The counts grow with resolution as s^D, s the
// factor of resolution: D is fitted from the two samples (clamped to [2, 3]:
// 2 for a smooth surface, more for a fractal one, whose detail grows as the
// grid is refined), and the run's counts are the sample's times f^D. A grid of
// at most sample_cubes cubes is its own sample: its counts are the run's.
// Bytes follow from the counts (and, for the text formats, from the mean text
// of the sample's numbers); memory from the slab plan and the share of the
// triangles the largest slab holds in the sample. D itself grows slowly with
// resolution for the bulb, so a large extrapolation underestimates (about 12%
// at f = 4 on the default bulb).

#include "fractallevelset/formats/format_table.hpp"
#include "fractallevelset/settings/settings.hpp"

namespace qorcuda {
namespace fractallevelset {

struct estimate_options {
    long sample_cubes = 32L * 32 * 32; // cubes of the coarse sample
    long timed_cubes = 64L * 64 * 64;  // cubes of the timed sample
    int sample_maxiter = 256;          // the samples' maxiter at most (time is extrapolated beyond)
    bool timed = false;                // also measure the wall time from a timed sample
};

struct run_estimate {
    int sample[3] = {0, 0, 0};            // the sample grid, cubes per axis
    bool exact = false;                   // the sample is the run's grid
    double dimension = 2.0;               // the fitted growth exponent D
    double evaluations = 0;               // field evaluations of the run
    double triangles = 0;                 // triangles as meshed (ASCII STL facets; the finite ones)
    double welded = 0;                    // welded faces (PLY)
    double stl_welded = 0;                // binary STL facets (welded, without coinciding corners)
    double vertices = 0;                  // welded vertices
    double bytes[mesh_format_count] = {}; // the output file in each format (mesh_format order)
    double slab_share = 1.0;              // largest share of the triangles in one slab of the run
    double memory = 0;                    // peak host memory of the run (with device memory on the host backend)
    double device_memory = 0;             // peak device memory (the cuda backend; 0 on the host backend)
    double seconds = -1;                  // wall time; negative when not measured
};

// Estimates the run s makes into output (its format from s and output).
// Returns 1, or -1 after one line when a sample could not be meshed.
int estimate_run(run_settings const& s, const char* output, estimate_options const& o, run_estimate* e);

// Bytes the run puts on the output's file system at its peak: the file, and
// for PLY its faces' scratch file beside it until they are appended.
double estimate_disk_bytes(run_estimate const& e, mesh_format format);

// What the machine has room for where the run goes (negative: unknown, not checked).
struct estimate_room {
    double output_free = -1; // free bytes on the output's file system (a regular target)
    double spool_free = -1;  // free bytes in TMPDIR (a welded format to a pipe or device)
    double memory = -1;      // host memory available
};

// The room for output: statvfs of the target's directory unless the output is
// a pipe or device (then of the spool directory for a welded format).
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
int estimate_before_work(run_settings const& s, const char* output, bool print);

} // namespace fractallevelset
} // namespace qorcuda
