// The resolution study: the slope on the sphere, the growth on the bulb, the
// two files it writes, and what it refuses before measuring anything.
#include "testsupport/mesher.hpp"
#include "fractallevelset/direct/direct_run.hpp"
#include "fractallevelset/study/study.hpp"
#include "fractallevelset/study/study_files.hpp"
#include "testsupport/files.hpp"
#include "testsupport/stderr_capture.hpp"
#include "testsupport/stdout_capture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fls = qorcuda::fractallevelset;
using qorcu_test::captured_stderr;
using qorcu_test::captured_stdout;

using qorcu_test::read_all;

using qorcu_test::count_entries;

// Built on getline, so a separator at the very end adds no empty last piece: "a\nb\n" gives two
// pieces, and an empty text gives none. Two separators in a row do give an empty piece. The line
// counts checked below depend on this.
std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(text);
    while (std::getline(in, cur, sep)) out.push_back(cur);
    return out;
}

// Counts every measurement it is asked for; fails on the one named.
struct counting_area {
    // Also the zero-based index of the next call, since area_counted compares it before raising
    // it.
    int calls = 0;
    // The index starts at 0 and only grows, so -1 matches no call and every measurement succeeds.
    int fail_at = -1;
};

// Follows the convention that run_study expects of a measurement: 1 with *area set, or -1 with
// *area left alone. ctx must point to a counting_area.
int area_counted(fls::marchingtet_pars const& p, void* ctx, double* area)
{
    auto* c = static_cast<counting_area*>(ctx);
    // The failing call is counted too: fail_at = 3 lets calls 0, 1 and 2 through and fails the
    // fourth, leaving calls at 4.
    if (c->calls++ == c->fail_at) {
        std::printf("error: measurement failed\n");
        return -1;
    }
    // A made-up surface whose area grows as N^0.25 times 2^(maxiter / 8).
    *area = std::pow(static_cast<double>(p.Nx), 0.25) * std::pow(2.0, p.fpars.maxiter / 8.0);
    return 1;
}

// Gives each test its own fresh directory, so tests can count its entries to show exactly which
// files a study left behind.
class Study : public mesher_test::DeviceTest {
protected:
    void SetUp() override
    {
        mesher_test::DeviceTest::SetUp();
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/qorcu_study_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        std::system(("rm -rf '" + dir_ + "'").c_str());
        mesher_test::DeviceTest::TearDown();
    }
    // The box has edge 2.4, which is where the cube size 2.4 / N in the table test comes from. The
    // one cube per axis given here is only a starting value: the areas expected below follow the
    // grids and maxiters lists.
    fls::study_settings settings(std::vector<int> grids, std::vector<int> maxiters, float threshold = 2.0f)
    {
        fls::study_settings s;
        s.base = mesher_test::grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 1, 1, 1, {64, threshold, 10.0f});
        s.grids = std::move(grids);
        s.maxiters = std::move(maxiters);
        s.output = dir_ + "/study.stl";
        return s;
    }
    std::string dir_;
};

// With no iterations and threshold 1 the surface is the unit sphere, of area 4 pi. A smooth
// surface's area settles as the grid gets finer, so log area against log N is flat.
TEST_F(Study, SphereAreaConvergesSoTheSlopeIsZero)
{
    const fls::study_settings s = settings({16, 24, 32, 48}, {0}, 1.0f);
    fls::study_result r;
    // An ASSERT inside the lambda returns from the lambda only, not from the test, so the size
    // check that follows is what guards the later indexing.
    captured_stdout([&] { ASSERT_EQ(fls::run_study(s, fls::study_area_direct, nullptr, &r), 1); });
    ASSERT_EQ(r.points.size(), 4u);
    for (const fls::study_point& p : r.points) EXPECT_NEAR(p.area, 4.0 * M_PI, 0.03 * 4.0 * M_PI) << p.n;
    ASSERT_EQ(r.fits.size(), 1u);
    EXPECT_TRUE(r.fits[0].valid);
    EXPECT_EQ(r.fits[0].npoints, 4);
    EXPECT_NEAR(r.fits[0].slope, 0.0, 0.01);
}

TEST_F(Study, BulbAreaGrowsWithTheGrid)
{
    const fls::study_settings s = settings({8, 16, 24, 32}, {8});
    fls::study_result r;
    captured_stdout([&] { ASSERT_EQ(fls::run_study(s, fls::study_area_direct, nullptr, &r), 1); });
    ASSERT_EQ(r.points.size(), 4u);
    // Compares neighbours, so it relies on the points coming back in the order of the grids list.
    for (std::size_t i = 1; i < r.points.size(); ++i)
        EXPECT_GT(r.points[i].area, r.points[i - 1].area) << "N " << r.points[i].n;
    ASSERT_TRUE(r.fits[0].valid);
    EXPECT_GT(r.fits[0].slope, 0.0);
}

// The points are made as area = 3 N^e, so ln area = ln 3 + e ln N: the slope must be e and the
// intercept ln 3, about 1.0986. For {10, 1000} and e = -0.5 the areas are about 0.949 and 0.0949,
// a tenfold drop over a hundredfold N, which gives -0.5 from two points alone.
TEST_F(Study, FitRecoversTheExponent)
{
    struct fit_case {
        std::vector<int> grids;
        double exponent;
    };
    const fit_case cases[] = {{{16, 32, 64}, 0.0}, {{8, 16, 24, 40, 64}, 0.37}, {{10, 1000}, -0.5}};
    for (const fit_case& c : cases) {
        std::vector<fls::study_point> pts;
        for (int n : c.grids) pts.push_back({5, n, 3.0 * std::pow(n, c.exponent), 0.0});
        pts.push_back({6, 16, 1.0, 0.0}); // another iteration count: not part of the fit
        // The logarithm of a zero area is minus infinity, so one such point let in would ruin the
        // whole fit.
        pts.push_back({5, 99, 0.0, 0.0}); // no surface: left out
        const fls::study_fit f = fls::study_fit_points(pts, 5);
        ASSERT_TRUE(f.valid);
        EXPECT_EQ(f.npoints, static_cast<int>(c.grids.size()));
        EXPECT_NEAR(f.slope, c.exponent, 1e-9);
        EXPECT_NEAR(f.intercept, std::log(3.0), 1e-9);
    }
    // One grid, or one grid with a surface: no slope.
    EXPECT_FALSE(fls::study_fit_points({{1, 16, 2.0, 0.0}}, 1).valid);
    EXPECT_FALSE(fls::study_fit_points({{1, 16, 2.0, 0.0}, {1, 32, 0.0, 0.0}}, 1).valid);
}

TEST_F(Study, TableCsvAndPlotHoldOnePointPerGridAndIterationCount)
{
    const fls::study_settings s = settings({4, 8, 16}, {0, 8, 16});
    counting_area area;
    const std::string out = captured_stdout([&] { ASSERT_EQ(fls::run_study(s, area_counted, &area, nullptr), 1); });
    EXPECT_EQ(area.calls, 9);
    // The made-up area has N^0.25 as a factor at every iteration count, so the slope is 0.25 and
    // the dimension is 2 plus the slope. The iteration count only shifts the line up or down.
    EXPECT_NE(out.find("maxiter 8: slope 0.2500, dimension 2.2500 (3 grids)"), std::string::npos) << out;
    EXPECT_NE(out.find("wrote " + dir_ + "/study.csv: 9 points"), std::string::npos) << out;
    EXPECT_NE(out.find("wrote " + dir_ + "/study.svg"), std::string::npos) << out;
    // Only the CSV and the SVG: no temporary file may remain. This has to be counted before the
    // check script is written into the same directory.
    EXPECT_EQ(count_entries(dir_), 2);

    // CSV: the header, then maxiter by maxiter, grids in order.
    const std::vector<std::string> lines = split(read_all(dir_ + "/study.csv"), '\n');
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "maxiter,N,h,area,area_per_h2,msec");
    std::map<std::pair<int, int>, double> csv;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = split(lines[i], ',');
        ASSERT_EQ(f.size(), 6u) << lines[i];
        const int maxiter = std::stoi(f[0]), n = std::stoi(f[1]);
        // Rows run through all grids for one maxiter before the next. Row i = 5 has (5 - 1) / 3 =
        // 1, so maxiter 8, and (5 - 1) % 3 = 1, so N = 8.
        EXPECT_EQ(maxiter, s.maxiters[(i - 1) / 3]);
        EXPECT_EQ(n, s.grids[(i - 1) % 3]);
        const double h = std::stod(f[2]), a = std::stod(f[3]);
        EXPECT_NEAR(h, 2.4 / n, 1e-6);
        EXPECT_NEAR(a, std::pow(n, 0.25) * std::pow(2.0, maxiter / 8.0), 1e-6);
        // The tolerance is relative because this column grows quickly with N: for N = 16 and
        // maxiter 16 the area is 8 and h is 0.15, giving about 356.
        EXPECT_NEAR(std::stod(f[4]), a / (h * h), 1e-6 * a / (h * h));
        csv[{maxiter, n}] = a;
    }
    EXPECT_EQ(csv.size(), 9u);

    // SVG: well-formed XML with one point per pair and a legend row per count.
    const std::string svg_path = dir_ + "/study.svg";
    if (access("/usr/bin/python3", X_OK) == 0) {
        const std::string script = dir_ + "/check.py";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the script before python3 opens it.
        std::ofstream(script) << "import sys, xml.etree.ElementTree as ET\n"
                                 "ns = '{http://www.w3.org/2000/svg}'\n"
                                 "root = ET.parse(sys.argv[1]).getroot()\n"
                                 "assert root.tag == ns + 'svg'\n"
                                 "pts = [c for c in root.iter(ns + 'circle') if c.get('class') == 'point']\n"
                                 "for c in pts: print(c.get('data-maxiter'), c.get('data-n'), c.get('data-area'))\n"
                                 "texts = ' '.join(t.text or '' for t in root.iter(ns + 'text'))\n"
                                 "assert 'maxiter 8: slope 0.2500, dimension 2.2500' in texts, texts\n";
        std::FILE* p = popen(("/usr/bin/python3 '" + script + "' '" + svg_path + "'").c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string text;
        char buf[256];
        while (std::fgets(buf, sizeof buf, p) != nullptr) text += buf;
        // A failed assert or a parse error makes python exit with a nonzero status, which shows up
        // here.
        ASSERT_EQ(pclose(p), 0) << text;
        const std::vector<std::string> rows = split(text, '\n');
        ASSERT_EQ(rows.size(), 9u) << text;
        std::map<std::pair<int, int>, double> plotted;
        for (const std::string& row : rows) {
            int maxiter = 0, n = 0;
            double a = 0.0;
            ASSERT_EQ(std::sscanf(row.c_str(), "%d %d %lf", &maxiter, &n, &a), 3) << row;
            plotted[{maxiter, n}] = a;
        }
        EXPECT_EQ(plotted.size(), 9u);
        // Indexing with a pair that was not plotted yields 0, which cannot pass since every area
        // here is at least 4^0.25, about 1.41. With nine entries on both sides, the pairs must
        // therefore be the same.
        for (const auto& kv : csv) EXPECT_NEAR(plotted[kv.first], kv.second, 1e-6);
    } else {
        const std::string svg = read_all(svg_path);
        EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
        long points = 0;
        // Stepping one past each match keeps find from returning the same one again.
        for (std::size_t at = 0; (at = svg.find("class=\"point\"", at)) != std::string::npos; ++at) ++points;
        EXPECT_EQ(points, 9);
    }
}

TEST_F(Study, RefusesBeforeMeasuringAnything)
{
    // what labels the case in failure messages; says is a piece of text the error line must
    // contain.
    struct refused {
        const char* what;
        fls::study_settings s;
        const char* says;
    };
    std::vector<refused> cases;
    cases.push_back({"no grids", settings({}, {8}), "study_grids"});
    cases.push_back({"no counts", settings({8}, {}), "study_maxiter"});
    cases.push_back({"zero grid", settings({8, 0}, {8}), "study_grids: 0 cubes"});
    cases.push_back({"huge grid", settings({8, 2000000}, {8}), "study_grids: 2000000"});
    cases.push_back({"twice", settings({8, 16, 8}, {8}), "study_grids names 8 twice"});
    cases.push_back({"counts twice", settings({8}, {3, 3}), "study_maxiter names 3 twice"});
    cases.push_back({"stdout", settings({8}, {8}), "not \"-\""});
    cases.back().s.output = "-";
    cases.push_back({"missing dir", settings({8}, {8}), "/missing/study.csv"});
    cases.back().s.output = dir_ + "/missing/study";
    for (const refused& c : cases) {
        counting_area area;
        int rc = 0;
        const std::string out = captured_stderr([&] { rc = fls::run_study(c.s, area_counted, &area, nullptr); });
        EXPECT_EQ(rc, -1) << c.what;
        EXPECT_EQ(area.calls, 0) << c.what;
        // One newline means one error line: a refusal is reported once, with nothing else on
        // stderr.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.what << ": " << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.what << ": " << out;
    }
    EXPECT_EQ(count_entries(dir_), 0);
}

TEST_F(Study, FailedMeasurementKeepsTheOldFiles)
{
    {
        std::ofstream(dir_ + "/study.csv") << "old csv";
    }
    {
        std::ofstream(dir_ + "/study.svg") << "old svg";
    }
    const fls::study_settings s = settings({4, 8}, {0, 8});
    counting_area area;
    // Two grids and two counts make four measurements, so index 3 is the last. Even a failure that
    // late must leave both old files untouched, which rules out writing them as the points come
    // in.
    area.fail_at = 3;
    const std::string out = captured_stdout([&] { EXPECT_EQ(fls::run_study(s, area_counted, &area, nullptr), -1); });
    EXPECT_EQ(out, "error: measurement failed\n");
    EXPECT_EQ(read_all(dir_ + "/study.csv"), "old csv");
    EXPECT_EQ(read_all(dir_ + "/study.svg"), "old svg");
    EXPECT_EQ(count_entries(dir_), 2);
}

// rmdir removes only an empty directory, so this works as long as the study keeps no file there
// while measuring. Later calls find the directory gone, and their failure is ignored.
int area_then_remove_dir(fls::marchingtet_pars const&, void* ctx, double* area)
{
    rmdir(static_cast<const std::string*>(ctx)->c_str());
    *area = 1.0;
    return 1;
}

TEST_F(Study, FailedWriteIsReportedOnceAndLeavesNothing)
{
    // The directory was there when the study began and is gone at the end.
    const std::string sub = dir_ + "/gone";
    // The directory must exist at the start, or the study would refuse before its first
    // measurement, as in the "missing dir" case above.
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    fls::study_settings s = settings({4, 8}, {1});
    s.output = sub + "/study";
    std::string gone = sub;
    int rc = 0;
    const std::string out = captured_stderr([&] { rc = fls::run_study(s, area_then_remove_dir, &gone, nullptr); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(out.find("wrote"), std::string::npos) << out;
    // Takes the last line: the search starts before the final newline and stops at the one ending
    // the previous line. With a single line rfind gives npos, and npos + 1 wraps to 0, so the
    // whole text is taken.
    const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
    EXPECT_EQ(last.rfind("error: ", 0), 0u) << out;
    EXPECT_NE(last.find(sub + "/study.csv"), std::string::npos) << out;
    EXPECT_EQ(count_entries(dir_), 0);
}

// Only a dot inside the last path component starts an extension to replace: the dot in "a.b/c"
// belongs to a directory and the one in ".hidden" begins the name, so both get the suffix
// appended.
TEST_F(Study, PathsBesideTheOutput)
{
    const std::pair<const char*, const char*> paths[] = {
        {"bulb.stl", "bulb.csv"}, {"out/study", "out/study.csv"}, {"./output.stl", "./output.csv"},
        {"a.b/c", "a.b/c.csv"},   {".hidden", ".hidden.csv"},     {"x.csv", "x.csv"}};
    for (const auto& p : paths) EXPECT_EQ(fls::study_path(p.first, ".csv"), p.second) << p.first;
}

TEST_F(Study, SettingsTakeTheDefaultsWhenNoListIsGiven)
{
    const fls::marchingtet_pars base = mesher_test::fractal_grid(10, 12);
    fls::study_settings s = fls::make_study_settings(base, {}, {}, "out.ply");
    EXPECT_EQ(s.grids, (std::vector<int>{16, 32, 64, 128, 256}));
    EXPECT_EQ(s.maxiters, std::vector<int>{12});
    EXPECT_EQ(s.output, "out.ply");
    EXPECT_EQ(s.base.fpars.threshold, base.fpars.threshold);
    // Given lists are taken as they are, negative counts included; nothing is sorted or dropped at
    // this stage.
    s = fls::make_study_settings(base, {8, 12}, {0, -4, 7}, "o");
    EXPECT_EQ(s.grids, (std::vector<int>{8, 12}));
    EXPECT_EQ(s.maxiters, (std::vector<int>{0, -4, 7}));
}

// With every area zero there is no logarithm to scale the axes by and no valid fit, so the plot
// has to say so in words. The searches cover the whole SVG text, so a non-finite coordinate
// anywhere in it would fail the test.
TEST_F(Study, PlotOfPointsWithoutSurfaceStillParses)
{
    fls::study_result r;
    r.points = {{0, 8, 0.0, 1.0}, {0, 16, 0.0, 1.0}};
    r.fits = {fls::study_fit_points(r.points, 0)};
    const std::string svg = fls::study_svg(r);
    EXPECT_NE(svg.find("no surface at any point"), std::string::npos);
    EXPECT_NE(svg.find("no slope"), std::string::npos);
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);
}

} // namespace
