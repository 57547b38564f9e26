// The study's CSV table and SVG plot.

#include "fractallevelset/study/study_files.hpp"
#include "fractallevelset/study/svg_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

// Turns a study_result into two strings and leaves writing them to the caller. The CSV keeps every
// point as measured. The plot first gathers the log ranges, builds from them an axis per direction
// that maps logs to pixels, and then appends background, grid lines, frame and series in that
// order, because later SVG elements paint over earlier ones. Points without a positive finite area
// cannot be placed on a log scale; they are left out of the drawing and counted in the legend.
std::string study_csv(study_result const& r, cuvec3f lo, cuvec3f hi)
{
    std::string out = "maxiter,N,h,area,area_per_h2,msec\n";
    char line[256];
    for (const study_point& p : r.points) {
        // One operand is widened first, so the subtraction and the division run in double.
        const double h = (static_cast<double>(hi.x) - lo.x) / p.n;
        std::snprintf(line, sizeof line, "%d,%d,%.9g,%.9g,%.9g,%.6g\n", p.maxiter, p.n, h, p.area, p.area / (h * h),
                      p.msec);
        out.append(line);
    }
    return out;
}

namespace {

const char* const palette[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf", "#8c564b", "#e377c2"};
// Series past the last colour start again at the first, through the modulo in study_svg.
constexpr int npalette = sizeof palette / sizeof palette[0];

// Picture layout: the plot's frame, and a legend row per iteration count below.
constexpr double width = 760.0;
// These values put the legend at 70 + 330 + 70 = 470; three series then give a picture 470 + 66 +
// 20 = 556 high.
constexpr double left = 90.0, top = 70.0, plot_w = 630.0, plot_h = 330.0;
constexpr double legend_top = top + plot_h + 70.0, legend_row = 22.0;

// lo lands on px0 and hi on px1, with a straight line between. px0 may be the larger one, which
// flips the axis, but hi must differ from lo.
struct axis {
    double lo, hi; // in log units
    double px0, px1;
    double at(double v) const { return px0 + (v - lo) / (hi - lo) * (px1 - px0); }
};

// Padding guarantees hi > lo, which axis::at divides by, and keeps the extreme points off the
// frame. A single grid of 16 (log 2.77) is widened by 0.139 on both sides; lo = hi = 0 falls back
// to 0.1.
axis make_axis(double lo, double hi, double px0, double px1)
{
    if (!(hi > lo)) {
        const double pad = std::max(0.05 * std::fabs(lo), 0.1);
        lo -= pad, hi += pad;
    } else {
        const double pad = 0.06 * (hi - lo);
        lo -= pad, hi += pad;
    }
    return axis{lo, hi, px0, px1};
}

// fmt must take exactly one double; an int argument is converted by the call.
std::string format(const char* fmt, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// Area ticks: 1, 2 and 5 times powers of ten inside the axis (only the powers
// when there are many); when fewer than three of those fall inside, evenly
// spaced round values.
std::vector<double> area_ticks(axis const& y)
{
    const double amin = std::exp(y.lo), amax = std::exp(y.hi);
    std::vector<double> all, powers;
    // One extra decade at both ends absorbs rounding in the logarithms; the range test below drops
    // what falls outside. For areas 3 to 40, k runs from -1 to 3 and the ticks are 5, 10 and 20.
    const int k0 = static_cast<int>(std::floor(std::log10(amin))) - 1;
    const int k1 = static_cast<int>(std::ceil(std::log10(amax))) + 1;
    for (int k = k0; k <= k1; ++k)
        for (double m : {1.0, 2.0, 5.0}) {
            const double v = m * std::pow(10.0, k);
            if (v < amin || v > amax) continue;
            all.push_back(v);
            if (m == 1.0) powers.push_back(v);
        }
    if (all.size() > 8 && powers.size() >= 3) return powers;
    if (all.size() >= 3) return all;
    // A round step giving three to about eight ticks.
    const double raw = (amax - amin) / 5.0;
    // For areas 2.1 to 2.9 raw is 0.16, p10 is 0.1 and m is 1.6, so the step is 0.2 and the ticks
    // are 2.2, 2.4, 2.6 and 2.8.
    const double p10 = std::pow(10.0, std::floor(std::log10(raw)));
    const double m = raw / p10;
    const double step = (m < 1.5 ? 1.0 : (m < 3.5 ? 2.0 : (m < 7.5 ? 5.0 : 10.0))) * p10;
    std::vector<double> even;
    // Starts at the first multiple of step not below amin. The cap of 12 also ends the loop if
    // step is too small to change v.
    for (double v = std::ceil(amin / step) * step; v <= amax && even.size() < 12; v += step) even.push_back(v);
    return even;
}

// The ticks' labels with the fewest digits that tell them apart.
std::vector<std::string> tick_labels(std::vector<double> const& ticks)
{
    std::vector<std::string> labels;
    // Ticks come in ascending order, so comparing neighbours is enough. 1001 and 1002 both read
    // 1e+03 with three digits and separate at four. If twelve digits do not suffice, the last
    // labels stand.
    for (int digits = 3; digits <= 12; ++digits) {
        labels.clear();
        char buf[64];
        for (double v : ticks) {
            std::snprintf(buf, sizeof buf, "%.*g", digits, v);
            labels.push_back(buf);
        }
        bool distinct = true;
        for (std::size_t i = 1; i < labels.size(); ++i) distinct = distinct && labels[i] != labels[i - 1];
        if (distinct) break;
    }
    return labels;
}

} // namespace

std::string study_svg(study_result const& r)
{
    // Ranges over the points that can be drawn on a log scale.
    double xlo = HUGE_VAL, xhi = -HUGE_VAL, ylo = HUGE_VAL, yhi = -HUGE_VAL;
    std::vector<int> grids;
    for (const study_point& p : r.points) {
        // Grids are recorded before the area test, so a grid without a surface still gets its line
        // and label and widens the x range.
        if (std::find(grids.begin(), grids.end(), p.n) == grids.end()) grids.push_back(p.n);
        xlo = std::min(xlo, std::log(static_cast<double>(p.n)));
        xhi = std::max(xhi, std::log(static_cast<double>(p.n)));
        if (!(p.area > 0.0) || !std::isfinite(p.area)) continue;
        ylo = std::min(ylo, std::log(p.area));
        yhi = std::max(yhi, std::log(p.area));
    }
    // With no points the limits are still infinite and reversed; 0 gives make_axis something
    // finite to pad.
    if (!(xlo <= xhi)) xlo = xhi = 0.0;
    const bool any_area = ylo <= yhi;
    if (!any_area) ylo = yhi = 0.0;
    const axis x = make_axis(xlo, xhi, left, left + plot_w);
    // The larger pixel goes with the low end because SVG's y grows downwards.
    const axis y = make_axis(ylo, yhi, top + plot_h, top);

    const int nseries = static_cast<int>(r.fits.size());
    // Space for one legend row is kept even when there are no series.
    const int height = static_cast<int>(legend_top + legend_row * std::max(1, nseries) + 20.0);
    std::string s;
    svg_begin(&s, static_cast<int>(width), height);
    svg_rect(&s, 0, 0, width, height, "#ffffff");
    svg_text(&s, width / 2, 30, "Surface area against grid size", 18, "middle");
    svg_text(&s, width / 2, 50,
             "log area against log N; per iteration count the least-squares slope and the "
             "dimension estimate 2 + slope",
             12, "middle", "#555");

    // Frame, grid lines and tick labels.
    for (int n : grids) {
        const double px = x.at(std::log(static_cast<double>(n)));
        svg_line(&s, px, top, px, top + plot_h, "#e4e4e4", 1);
        svg_text(&s, px, top + plot_h + 18, format("%.0f", n), 12, "middle");
    }
    // Without an area the y axis is only a placeholder around 0, and tick values on it would mean
    // nothing.
    if (any_area) {
        const std::vector<double> ticks = area_ticks(y);
        const std::vector<std::string> labels = tick_labels(ticks);
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            const double py = y.at(std::log(ticks[i]));
            svg_line(&s, left, py, left + plot_w, py, "#e4e4e4", 1);
            // Text is placed by its baseline, so 4 pixels down roughly centres the label on its
            // line.
            svg_text(&s, left - 8, py + 4, labels[i], 12, "end");
        }
    }
    svg_line(&s, left, top + plot_h, left + plot_w, top + plot_h, "#333", 1.2);
    svg_line(&s, left, top, left, top + plot_h, "#333", 1.2);
    svg_text(&s, left + plot_w / 2, top + plot_h + 42, "N, cubes per axis (log scale)", 13, "middle");
    svg_text(&s, left - 62, top + plot_h / 2, "area (log scale)", 13, "middle", "#222", -90.0);
    if (!any_area) svg_text(&s, left + plot_w / 2, top + plot_h / 2, "no surface at any point", 14, "middle", "#888");

    // One series per iteration count: the measured points joined, the fitted
    // line dashed, and a legend row.
    for (int k = 0; k < nseries; ++k) {
        const study_fit& f = r.fits[k];
        const char* colour = palette[k % npalette];
        std::vector<study_point> pts;
        for (const study_point& p : r.points)
            if (p.maxiter == f.maxiter && p.area > 0.0 && std::isfinite(p.area)) pts.push_back(p);
        // Grids may be given in any order. Unsorted, the polyline would double back, and the
        // fitted line would not run from the smallest to the largest grid.
        std::stable_sort(pts.begin(), pts.end(), [](study_point const& a, study_point const& b) { return a.n < b.n; });
        std::vector<double> xs, ys;
        for (const study_point& p : pts) {
            xs.push_back(x.at(std::log(static_cast<double>(p.n))));
            ys.push_back(y.at(std::log(p.area)));
        }
        if (pts.size() >= 2) svg_polyline(&s, xs.data(), ys.data(), static_cast<int>(xs.size()), colour, 1.5);
        if (f.valid) {
            const double a = std::log(static_cast<double>(pts.front().n));
            const double b = std::log(static_cast<double>(pts.back().n));
            // A power law is straight on log axes, so the two end points are enough. The fit is in
            // natural logs, as the axes are, and needs no conversion.
            svg_line(&s, x.at(a), y.at(f.intercept + f.slope * a), x.at(b), y.at(f.intercept + f.slope * b), colour,
                     1.2, "6 4");
        }
        for (std::size_t i = 0; i < pts.size(); ++i) {
            char data[128];
            // svg_circle copies this text unescaped, which works because it holds only numbers and
            // fixed names.
            std::snprintf(data, sizeof data, "class=\"point\" data-maxiter=\"%d\" data-n=\"%d\" data-area=\"%.9g\"",
                          pts[i].maxiter, pts[i].n, pts[i].area);
            svg_circle(&s, xs[i], ys[i], 4, colour, data);
        }
        const double ly = legend_top + legend_row * k;
        svg_line(&s, left, ly - 4, left + 28, ly - 4, colour, 2.5);
        char text[200];
        if (f.valid)
            std::snprintf(text, sizeof text, "maxiter %d: slope %.4f, dimension %.4f", f.maxiter, f.slope,
                          2.0 + f.slope);
        else
            std::snprintf(text, sizeof text, "maxiter %d: no slope (a surface on fewer than two grids)", f.maxiter);
        std::string line = text;
        // All points of this iteration count less those drawn: five grids with two empty surfaces
        // give 2.
        const long missing =
            static_cast<long>(std::count_if(r.points.begin(), r.points.end(),
                                            [&](study_point const& p) { return p.maxiter == f.maxiter; })) -
            static_cast<long>(pts.size());
        if (missing > 0) line += "; " + std::to_string(missing) + " grid(s) without a surface not drawn";
        svg_text(&s, left + 38, ly, line, 13, "start");
    }
    svg_end(&s);
    return s;
}

} // namespace fractallevelset
} // namespace qorcuda
