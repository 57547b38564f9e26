// How close the estimate before a run comes to the run: for each grid of N^3
// cubes, the estimated triangles and ASCII STL bytes beside the counts of a
// lattice run of that grid whose slabs are counted and dropped (no file).
//
//   estimate_accuracy [--every K] [--estimate-only] [KEY=VALUE ...] N [N ...]
//
// The keys are deck keys (as -s takes them); the grids replace Nx, Ny, Nz.
// The ASCII STL bytes of the run are measured on every 16th facet. With
// --every K only every K-th block of 2 cube layers is meshed (each as a box of
// its own) and the counts are taken K times: for grids too large to mesh whole.
// With --estimate-only the runs are left out (their columns are 0).

#include "fractallevelset/formats/stl_ascii.hpp"
#include "fractallevelset/lattice/pipeline.hpp"
#include "fractallevelset/program/estimate.hpp"
#include "fractallevelset/settings/settings.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace qorcuda::fractallevelset;

namespace {

struct counted {
    double triangles = 0; // finite triangles as meshed
    double text = 0;      // text bytes of the facets measured, and how many
    double measured = 0;
};

int count_begin(void*, mesh_run_info const&) { return 1; }
int count_end(void*, bool ok) { return ok ? 1 : -1; }

bool finite9(const float* t)
{
    for (int i = 0; i < 9; ++i)
        if (!std::isfinite(t[i])) return false;
    return true;
}

int count_slab(void* ctx, slab_mesh const& s)
{
    auto* c = static_cast<counted*>(ctx);
    char text[stl_facet_text_max];
    for (long i = 0; i < s.ntriangles; ++i) {
        if (!finite9(s.triangles + 9 * i)) continue;
        c->triangles += 1;
        if (i % 16 == 0) {
            long skipped = 0;
            c->text += static_cast<double>(format_stl_facets(s.triangles, i, i + 1, text, &skipped) - text);
            c->measured += 1;
        }
    }
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    qor::qorarray<qor::qorarray<qor::qorstring>> rows;
    std::vector<int> grids;
    int every = 1;
    bool estimate_only = false;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--estimate-only") == 0) {
            estimate_only = true;
        } else if (std::strcmp(argv[a], "--every") == 0 && a + 1 < argc) {
            every = std::max(1, std::atoi(argv[++a]));
        } else if (std::strchr(argv[a], '=') != nullptr) {
            if (parse_setting_option(argv[a], &rows) < 0) return 2;
        } else {
            grids.push_back(std::atoi(argv[a]));
        }
    }
    if (grids.empty()) {
        std::fprintf(stderr, "usage: estimate_accuracy [KEY=VALUE ...] N [N ...]\n");
        return 2;
    }
    std::printf("%6s %14s %14s %8s %16s %16s %8s %8s %9s\n", "N", "triangles", "estimated", "ratio", "stl bytes",
                "estimated", "ratio", "D", "run s");
    for (int n : grids) {
        run_settings s;
        given_settings given;
        apply_settings(rows, &s, &given);
        s.pars.Nx = s.pars.Ny = s.pars.Nz = n;
        if (check_settings(s, given) < 0) return 2;
        run_estimate e;
        if (estimate_run(s, "x.stl", estimate_options(), &e) < 0) return 1;
        counted c;
        mesh_sink sink{&c, count_begin, count_slab, count_end};
        const auto t0 = std::chrono::steady_clock::now();
        const marchingtet_pars whole = make_marchingtet_pars(s.pars);
        const int block = every > 1 ? 2 : n;
        const double h = (static_cast<double>(whole.xyz_max.z) - whole.xyz_min.z) / n;
        for (int b = every > 1 ? every / 2 : 0; !estimate_only && b < n / block; b += every) {
            lattice_request req{};
            req.mesh = whole;
            if (every > 1) {
                req.mesh.Nz = block;
                req.mesh.xyz_min.z = static_cast<float>(whole.xyz_min.z + h * b * block);
                req.mesh.xyz_max.z = static_cast<float>(whole.xyz_min.z + h * (b + 1) * block);
            }
            req.field = run_field(s);
            req.triangles = true;
            req.write_behind = true;
            req.slab_end = -1;
            lattice_result r{};
            if (lattice_run(req, &sink, 1, &r) < 0) return 1;
        }
        c.triangles *= every;
        const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double bytes = static_cast<double>(sizeof stl_ascii_first_line - 1 + sizeof stl_ascii_last_line - 1) +
                             (c.measured > 0 ? c.text / c.measured : 0.0) * c.triangles;
        const double eb = e.bytes[static_cast<int>(mesh_format::stl)];
        std::printf("%6d %14.0f %14.0f %8.3f %16.0f %16.0f %8.3f %8.3f %9.1f\n", n, c.triangles, e.triangles,
                    e.triangles / c.triangles, bytes, eb, eb / bytes, e.dimension, sec);
        std::fflush(stdout);
    }
    return 0;
}
