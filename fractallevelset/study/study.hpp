#pragma once
// The resolution study: the area of the surface at every pair of grid size
// and iteration count, the least-squares slope of log area against log N per
// iteration count (2 + slope estimates the surface's dimension), printed as a
// table and written as a CSV file and an SVG plot beside the output path.

#include "fractallevelset/qorcufracls_marchingtets.hpp"

#include <string>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

// Measures the area of the surface on the grid and field of pars, writing it
// to *area. Returns 1, or -1 after one printed line. ctx is the caller's.
using study_area_fn = int (*)(marchingtet_pars const& pars, void* ctx, double* area);

// Grid sizes measured when the deck names none.
constexpr int study_default_grids[] = {16, 32, 64, 128, 256};
// Most entries a list may hold.
constexpr int study_max_entries = 64;

struct study_settings {
    marchingtet_pars base;     // box and field; Nx = Ny = Nz and maxiter are set per point
    std::vector<int> grids;    // cubes per axis, each 1 or more
    std::vector<int> maxiters; // iteration counts
    std::string output;        // OUTPUT: the files are OUTPUT with .csv and with .svg
};

struct study_point {
    int maxiter;
    int n;
    double area;
    double msec;
};

// The least-squares line ln(area) = intercept + slope * ln(N) through the
// points of one iteration count whose area is positive; valid when they span
// two or more grid sizes.
struct study_fit {
    int maxiter;
    int npoints;
    bool valid;
    double slope;
    double intercept;
};

struct study_result {
    std::vector<study_point> points; // maxiter by maxiter, grids in the order given
    std::vector<study_fit> fits;     // one per iteration count, in the order given
};

// The settings of a study of the run base (box, grid, field) writing beside
// output: the grid sizes given, study_default_grids when there are none; the
// iteration counts given, base's maxiter alone when there are none. The lists
// come checked from the deck's settings.
study_settings make_study_settings(marchingtet_pars const& base, std::vector<int> const& grids,
                                   std::vector<int> const& maxiters, const char* output);

// The study's file names: output with its extension (if any) replaced by
// .csv and by .svg.
std::string study_path(const std::string& output, const char* extension);

// Checks the lists: grid sizes and iteration counts, each given once, every
// grid one the mesher takes. Prints one line and returns -1 when not; 1 otherwise.
int check_study_lists(study_settings const& s);
// Checks the lists and that both files could be written, before any work.
// Prints one line and returns -1 when not; 1 otherwise.
int check_study(study_settings const& s);
// Whether output can name the study's two files: not empty, "-", a name
// ending in "/" (or "." or ".."), a device or a pipe. Returns 1, or -1 after
// one line.
int check_study_output(const std::string& output);

// Fits the line through the points of maxiter.
study_fit study_fit_points(std::vector<study_point> const& points, int maxiter);

// Measures every point of the study with area(pars, ctx, &a) (maxiters outer,
// grids inner) and fits a line per iteration count into *result; checks the
// lists first. Prints nothing and writes no file. Returns 1, or -1 after one
// printed line (a refused list, a failed measurement).
int measure_study(study_settings const& s, study_area_fn area, void* ctx, study_result* result);

// Runs the study: checks as check_study, measures every point with area(pars,
// ctx, &a) (maxiters outer, grids inner), prints the table and the fits, and
// writes the CSV file and the plot (both replaced only when complete). Fills
// *result when not null. Returns 1, or -1 after one printed line (a refused
// setting, a failed measurement, a failed write: no file is then replaced).
int run_study(study_settings const& s, study_area_fn area, void* ctx, study_result* result);

} // namespace fractallevelset
} // namespace qorcuda
