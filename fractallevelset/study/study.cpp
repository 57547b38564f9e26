// The resolution study: measuring, fitting, the table and the two files.

#include "fractallevelset/study/study.hpp"
#include "fractallevelset/files/commit_group.hpp"
#include "fractallevelset/files/output_file.hpp"
#include "fractallevelset/study/study_files.hpp"
#include "qorcuda/qorcu_util.hpp"
#include "qorbase/messages.hpp"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qorcuda {
namespace fractallevelset {

// Measures a surface's area over pairs of iteration count and grid size, fits log area against log
// N for a given count, and reports the outcome as a table, a CSV file and an SVG plot. run_study
// is the full path: check_study refuses bad settings before costly work, measure_study calls the
// caller's area function and fits, then print_table and write_files report. State passes only
// through study_settings and study_result. Failure is -1, and a caller's result is filled only
// after success.
study_settings make_study_settings(marchingtet_pars const& base, std::vector<int> const& grids,
                                   std::vector<int> const& maxiters, const char* output)
{
    study_settings s;
    s.base = base;
    s.output = output != nullptr ? output : "";
    if (grids.empty())
        s.grids.assign(std::begin(study_default_grids), std::end(study_default_grids));
    else
        s.grids = grids;
    if (maxiters.empty())
        s.maxiters.assign(1, base.fpars.maxiter);
    else
        s.maxiters = maxiters;
    return s;
}

std::string study_path(const std::string& output, const char* extension)
{
    const std::size_t slash = output.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    // The last dot counts only beyond the start of the name. "out/a.csv" has base 4 and dot 5,
    // giving "out/a" plus the extension; "a.b/run" has base 4 and dot 1, so the extension is
    // appended.
    const std::size_t dot = output.rfind('.');
    // A dot that starts the name (".study") or ends a directory is no extension.
    if (dot != std::string::npos && dot > base) return output.substr(0, dot) + extension;
    return output + extension;
}

int check_study_lists(study_settings const& s)
{
    if (s.grids.empty() || s.maxiters.empty()) {
        qor::error_line(
            "error: the study needs one or more grid sizes (study_grids) and iteration counts (study_maxiter)");
        return -1;
    }
    if (s.grids.size() > static_cast<std::size_t>(study_max_entries) ||
        s.maxiters.size() > static_cast<std::size_t>(study_max_entries)) {
        qor::error_line("error: the study takes at most %d grid sizes and %d iteration counts", study_max_entries,
                        study_max_entries);
        return -1;
    }
    const std::vector<int>* lists[2] = {&s.grids, &s.maxiters};
    const char* keys[2] = {"study_grids", "study_maxiter"};
    // Each entry is searched for among those before it: in {16, 32, 16}, i = 2 finds index 0, not
    // the prefix end. A repeated iteration count would put both passes' points into the second
    // fit, since study_fit_points selects by value.
    for (int k = 0; k < 2; ++k)
        for (std::size_t i = 0; i < lists[k]->size(); ++i)
            if (std::find(lists[k]->begin(), lists[k]->begin() + i, (*lists[k])[i]) != lists[k]->begin() + i) {
                qor::error_line("error: %s names %d twice", keys[k], (*lists[k])[i]);
                return -1;
            }
    for (int n : s.grids) {
        marchingtet_pars p = s.base;
        p.Nx = p.Ny = p.Nz = n;
        // The test for n < 1 comes first, so mt_grid_fits sees only positive sizes.
        if (n < 1 || !mt_grid_fits(p)) {
            qor::error_line("error: study_grids: %d cubes per axis is not a grid the mesher takes (1 to %d)", n,
                            static_cast<int>(std::cbrt(static_cast<double>(mt_max_cubes))));
            return -1;
        }
    }
    return 1;
}

int check_study_output(const std::string& output)
{
    const std::size_t slash = output.rfind('/');
    const std::string name = slash == std::string::npos ? output : output.substr(slash + 1);
    // Both flag and message suffix: null accepts the output, an empty string refuses it with no
    // added reason.
    const char* why = nullptr;
    if (output.empty() || output == "-")
        why = "";
    else if (name.empty() || name == "." || name == "..")
        why = " (a directory: name the files in it, as dir/study)";
    else if (output_is_stream(output.c_str()))
        why = " (a device or pipe: the study's files are files beside OUTPUT)";
    if (why == nullptr) return 1;
    qor::error_line("error: the study writes OUTPUT.csv and OUTPUT.svg; give OUTPUT as a file name, not \"%s\"%s",
                    output.c_str(), why);
    return -1;
}

int check_study(study_settings const& s)
{
    if (check_study_lists(s) < 0) return -1;
    if (check_study_output(s.output) < 0) return -1;
    // Built by study_path just as in write_files, so the paths checked before measuring are the
    // ones opened after it.
    const std::string csv = study_path(s.output, ".csv"), svg = study_path(s.output, ".svg");
    if (check_output_writable(csv.c_str()) < 0) return -1;
    if (check_output_writable(svg.c_str()) < 0) return -1;
    return 1;
}

study_fit study_fit_points(std::vector<study_point> const& points, int maxiter)
{
    // Starts invalid with a zero line, which is what callers get when the points cannot fix a
    // slope.
    study_fit f{maxiter, 0, false, 0.0, 0.0};
    double sx = 0.0, sy = 0.0;
    int nmin = 0, nmax = 0;
    for (const study_point& p : points) {
        // The negated comparison also rejects NaN; a zero area would have no finite logarithm. The
        // second pass must filter identically, or its sums would not match these means.
        if (p.maxiter != maxiter || !(p.area > 0.0) || !std::isfinite(p.area)) continue;
        sx += std::log(static_cast<double>(p.n));
        sy += std::log(p.area);
        // The first accepted point sets both bounds, so npoints may only be incremented after
        // them.
        nmin = f.npoints == 0 ? p.n : std::min(nmin, p.n);
        nmax = f.npoints == 0 ? p.n : std::max(nmax, p.n);
        ++f.npoints;
    }
    // With a single grid size sxx would be 0 and the slope 0/0.
    if (f.npoints < 2 || nmin == nmax) return f;
    // Centred sums: the fit does not lose digits to large logarithms.
    const double mx = sx / f.npoints, my = sy / f.npoints;
    double sxx = 0.0, sxy = 0.0;
    for (const study_point& p : points) {
        if (p.maxiter != maxiter || !(p.area > 0.0) || !std::isfinite(p.area)) continue;
        const double dx = std::log(static_cast<double>(p.n)) - mx;
        sxx += dx * dx;
        sxy += dx * (std::log(p.area) - my);
    }
    f.valid = true;
    // For N = 16 and 32 with areas 100 and 141.4, sxx is about 0.240 and sxy about 0.120, so the
    // slope is 0.5 and the printed dimension 2.5.
    f.slope = sxy / sxx;
    f.intercept = my - f.slope * mx;
    return f;
}

namespace {

void print_table(study_result const& r, study_settings const& s)
{
    std::printf("%8s %6s %16s %16s %12s\n", "maxiter", "N", "area", "area/h^2", "msec");
    for (const study_point& p : r.points) {
        // Cube side along x; dividing area by h^2 states it in cube faces. A box 4 wide at N = 64
        // has h = 0.0625, so area 10 prints as 2560.
        const double h = (static_cast<double>(s.base.xyz_max.x) - s.base.xyz_min.x) / p.n;
        std::printf("%8d %6d %16.6f %16.1f %12.1f\n", p.maxiter, p.n, p.area, p.area / (h * h), p.msec);
    }
    for (const study_fit& f : r.fits) {
        if (f.valid)
            std::printf("maxiter %d: slope %.4f, dimension %.4f (%d grids)\n", f.maxiter, f.slope, 2.0 + f.slope,
                        f.npoints);
        else
            std::printf("maxiter %d: no slope (a surface on fewer than two grids)\n", f.maxiter);
    }
}

// Writes both files, replacing either only when both are complete.
int write_files(study_settings const& s, study_result const& r)
{
    const std::string csv_path = study_path(s.output, ".csv"), svg_path = study_path(s.output, ".svg");
    const std::string csv = study_csv(r, s.base.xyz_min, s.base.xyz_max);
    const std::string svg = study_svg(r);
    output_file fc, fs;
    if (output_open(csv_path.c_str(), &fc) < 0) return -1;
    if (output_open(svg_path.c_str(), &fs) < 0) {
        // The first output is already open here and must be given up before leaving.
        output_abort(&fc);
        return -1;
    }
    commit_group files;
    // Short-circuiting puts both writes before either commit, so a failed write hands nothing to
    // the group.
    const bool written = output_write(&fc, csv.data(), csv.size()) > 0 &&
                         output_write(&fs, svg.data(), svg.size()) > 0 && output_commit_to(&fc, &files) > 0 &&
                         output_commit_to(&fs, &files) > 0;
    // Reached on success too, so output_abort must leave a file already handed to the group alone.
    output_abort(&fc);
    output_abort(&fs);
    // The group is finished on either outcome; a failed write is reported only through this return
    // value.
    if (commit_group_finish(&files, written) < 0) return -1;
    std::printf("wrote %s: %zu points\n", csv_path.c_str(), r.points.size());
    std::printf("wrote %s\n", svg_path.c_str());
    return 1;
}

} // namespace

int measure_study(study_settings const& s, study_area_fn area, void* ctx, study_result* result)
{
    if (area == nullptr) {
        qor::error_line("error: the study has no area measurement");
        return -1;
    }
    if (check_study_lists(s) < 0) return -1;
    study_result r;
    for (int maxiter : s.maxiters) {
        for (int n : s.grids) {
            marchingtet_pars p = s.base;
            p.Nx = p.Ny = p.Nz = n;
            p.fpars.maxiter = maxiter;
            // An area left at 0 still becomes a point, but the fit skips it.
            double a = 0.0;
            const double t0 = util::time_msec();
            if (area(p, ctx, &a) < 0) return -1;
            r.points.push_back(study_point{maxiter, n, a, util::time_msec() - t0});
        }
        // Runs once the inner loop has added all grids of this count; points of earlier counts are
        // filtered out by the fit.
        r.fits.push_back(study_fit_points(r.points, maxiter));
    }
    *result = r;
    return 1;
}

int run_study(study_settings const& s, study_area_fn area, void* ctx, study_result* result)
{
    if (check_study(s) < 0) return -1;
    study_result r;
    if (measure_study(s, area, ctx, &r) < 0) return -1;
    print_table(r, s);
    if (write_files(s, r) < 0) return -1;
    // Assigned last, so a failed write leaves the caller's result untouched.
    if (result != nullptr) *result = r;
    return 1;
}

} // namespace fractallevelset
} // namespace qorcuda
