/*
 * Meshes the whole grid in one go and turns the bag into a printed area, a mesh file and a
 * picture. direct_run fills the bag only when a mesh or a picture is wanted, measures the area in
 * a pass of its own, drops unusable triangles, and then feeds the same bag to the mesh writer's
 * sink and the preview's sink. Both outputs share one commit_group, finished only after both
 * writes have succeeded. study_area_direct needs the area pass alone.
 */
#include "fractallevelset/direct/direct_run.hpp"

#include "fractallevelset/direct/triangle_bag.hpp"
#include "fractallevelset/files/commit_group.hpp"
#include "fractallevelset/formats/mesh_writer.hpp"
#include "fractallevelset/mesh/mesh_lines.hpp"
#include "fractallevelset/preview/preview_sink.hpp"
#include "fractallevelset/progress/progress_display.hpp"
#include "fractallevelset/qorcufracls_bagoftriangles.hpp"
#include "qorbase/messages.hpp"
#include "qorcuda/qorcu_util.hpp"

#include <cmath>
#include <cstdio>
#include <memory>

namespace qorcuda {
namespace fractallevelset {

namespace {

// The bag as ASCII STL through the program's one ASCII STL writer: save_stl's
// bytes, formatted on the host workers.
int write_bag_stl(const bagoftriangles& bag, const char* output, bool to_stdout, commit_group* group)
{
    mesh_writer w;
    mesh_writer_init(&w, mesh_format::stl, to_stdout ? "-" : output, sink_progress{nullptr, nullptr});
    // Must be set before the sink runs: it ties this file to the caller's group, which direct_run
    // finishes once the picture is written too.
    w.group = group;
    // The slab's area is not part of the file.
    return write_triangles_through(mesh_writer_sink(&w), bag.buffer.data, bag.triangle_count(), 0.0) < 0 ? -1 : 1;
}

} // namespace

int direct_run(run_settings const& s, const char* output, bool to_stdout, bool quiet)
{
    const bool meshing = mode_of(s) == operating_mode::mesh;
    const bool preview = !s.preview.empty();
    const marchingtet_pars mp = make_marchingtet_pars(s.pars);
    // The cast makes the whole product long; 2048 cubes per axis give 8589934592, too many for a
    // 32-bit int.
    const long cubes = static_cast<long>(mp.Nx) * mp.Ny * mp.Nz;
    bagoftriangles bag;
    bool have_bag = false;
    float area = 0.0f;
    {
        // Stays empty when quiet. The enclosing block destroys the display before the warnings and
        // results below are printed.
        std::unique_ptr<progress_display> progress;
        if (!quiet)
            progress.reset(new progress_display(meshing ? "meshing" : "measuring",
                                                meshing ? mt_mesh_mode_launches : mt_area_mode_launches));
        // A picture is drawn from triangles, so a run that only measures still fills the bag when
        // a preview is asked for.
        if (meshing || preview) {
            const float t0 = static_cast<float>(util::time_msec());
            const int ok = marchingtets_gpu_checked(mp, &bag);
            const float t1 = static_cast<float>(util::time_msec());
            if (ok < 0) return -1;
            have_bag = true;
            if (meshing)
                std::printf("marchingtets_gpu: %1.3f msec runtime %ld psize\n", static_cast<double>(t1 - t0), cubes);
        }
        const float t0 = static_cast<float>(util::time_msec());
        const int ok = marchingtets_area_gpu_checked(mp, &area);
        const float t1 = static_cast<float>(util::time_msec());
        if (ok < 0) return -1;
        std::printf("marchingtets_area_gpu: %1.3f msec runtime %ld psize\n", static_cast<double>(t1 - t0), cubes);
    }
    // Has to precede the writers and bag_area, which take the bag as it stands.
    long dropped = have_bag ? drop_nonfinite_triangles(&bag) : 0;
    if (!std::isfinite(area)) {
        // Some cube's triangles hold a non-finite point: the area is that of the finite triangles.
        if (!have_bag) {
            // Only a measuring run without a preview gets here with no bag; it meshes now because
            // the finite area can only be summed from triangles.
            if (marchingtets_gpu_checked(mp, &bag) < 0) return -1;
            have_bag = true;
            dropped = drop_nonfinite_triangles(&bag);
        }
        qor::warning_line("warning: the area pass gave %g; the area is the sum over the %d finite triangles",
                          static_cast<double>(area), bag.triangle_count());
        // Summed in double and narrowed once at the end, so small triangles are not lost against a
        // large running total.
        area = static_cast<float>(bag_area(bag));
    }
    if (dropped > 0) qor::warning_line("warning: dropped %ld triangles holding a non-finite coordinate", dropped);
    print_area(area);
    // The mesh file and the picture replace their old files together.
    commit_group files;
    if (meshing && write_bag_stl(bag, output, to_stdout, &files) < 0) return -1;
    if (preview) {
        preview_state st;
        if (preview_open(&st, s.preview.c_str(), s.preview_size, mp.xyz_min, mp.xyz_max) < 0) return -1;
        st.group = &files;
        if (write_triangles_through(preview_sink(&st), bag.buffer.data, bag.triangle_count(), area) < 0) return -1;
    }
    // An error return above leaves before this call, so a failed picture also keeps the new mesh
    // file from being committed here.
    if (commit_group_finish(&files, true) < 0) return -1;
    if (meshing) {
        if (bag.triangle_count() == 0) warn_empty_mesh(output);
        std::printf("wrote %s: %d triangles\n", output, bag.triangle_count());
    }
    if (preview) std::printf("wrote %s: %d x %d preview\n", s.preview.c_str(), s.preview_size, s.preview_size);
    return 1;
}

int study_area_direct(marchingtet_pars const& pars, void*, double* area)
{
    // The pass yields a float while the study takes a double; *area is written only on success.
    float a = 0.0f;
    if (marchingtets_area_gpu_checked(pars, &a) < 0) return -1;
    *area = a;
    return 1;
}

} // namespace fractallevelset
} // namespace qorcuda
