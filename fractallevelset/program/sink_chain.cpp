#include "fractallevelset/program/sink_chain.hpp"

#include "fractallevelset/files/section_spool.hpp"
#include "fractallevelset/mesh/null_sink.hpp"
#include "fractallevelset/program/estimate.hpp"

namespace qorcuda {
namespace fractallevelset {

namespace {

// The box faces as the cubes compute them: the lower corner, and n steps of
// the cube size from it.
void box_faces(marchingtet_pars const& mp, float lo[3], float hi[3])
{
    const float mn[3] = {mp.xyz_min.x, mp.xyz_min.y, mp.xyz_min.z}, mx[3] = {mp.xyz_max.x, mp.xyz_max.y, mp.xyz_max.z};
    const int n[3] = {mp.Nx, mp.Ny, mp.Nz};
    for (int c = 0; c < 3; ++c) {
        lo[c] = mn[c];
        hi[c] = static_cast<float>(n[c]) * ((mx[c] - mn[c]) / static_cast<float>(n[c])) + mn[c];
    }
}

// The file's own sink: the writer, the ranked writer or the arrays.
int open_file(sink_chain* c, sink_chain_request const& r, mesh_sink* file)
{
    run_settings const& s = *r.settings;
    switch (r.file) {
    case chain_file::writer:
        mesh_writer_init(&c->writer, r.format, r.output, r.progress);
        c->writer.group = &c->files;
        c->writer.place = run_placement(s);
        c->writer.nx = s.pars.Nx;
        c->writer.ny = s.pars.Ny;
        *file = mesh_writer_sink(&c->writer);
        return 1;
    case chain_file::ranked:
        if (ranked_writer_open(r.dist, r.format, r.output, s.pars.Nx, s.pars.Ny, &c->ranked) < 0) return -1;
        c->ranked_open = true;
        c->ranked.place = run_placement(s);
        *file = ranked_writer_sink(&c->ranked);
        return 1;
    case chain_file::given: *file = r.given; return 1;
    case chain_file::none: break;
    }
    return 1;
}

} // namespace

sink_chain::~sink_chain()
{
    if (ranked_open) ranked_writer_abandon(&ranked);
}

mesh_sink run_component_filter(run_settings const& s, mesh_format format, mesh_sink down, component_filter* filter)
{
    const marchingtet_pars mp = make_marchingtet_pars(s.pars);
    float lo[3], hi[3];
    box_faces(mp, lo, hi);
    component_filter_init(filter, s.components, s.min_component, lo, hi, down, !mesh_format_needs_welded(format),
                          default_spool_dir().c_str());
    return component_filter_sink(filter);
}

mesh_sink run_vertex_attributes(run_settings const& s, bool normals, bool colours, mesh_sink down,
                                vertex_attribute_stage* stage)
{
    if (!normals && !colours) return down;
    stage->normals = normals;
    stage->colours = colours;
    const marchingtet_pars mp = make_marchingtet_pars(s.pars);
    stage->normal_source = vertex_normal_source{mp, run_field(s), s.cap, run_placement(s)};
    stage->colour_source = vertex_colour_source{s.palette, s.colour_low, s.colour_high};
    stage->down = down;
    return vertex_attribute_sink(stage);
}

int run_preview_chain(run_settings const& s, marchingtet_pars const& mp, preview_state* picture,
                      vertex_attribute_stage* stage, mesh_sink* chain)
{
    if (preview_open(picture, s.preview.c_str(), s.preview_size, mp.xyz_min, mp.xyz_max, s.preview_view,
                     run_placement(s)) < 0)
        return -1;
    // Smooth shading needs the normals, which are the full mesh's (a simplified
    // one is drawn flat); the colours are the file's when it has them.
    const bool simplified = mode_of(s) == operating_mode::mesh && s.simplify > 0;
    *chain = run_vertex_attributes(s, !simplified, s.colour != colour_source::none, preview_sink(picture), stage);
    return 1;
}

mesh_sink run_file_attributes(run_settings const& s, mesh_format format, mesh_sink down, vertex_attribute_stage* stage)
{
    const bool indexed = mesh_format_indexed(format);
    return run_vertex_attributes(s, indexed && s.normals, indexed && s.colour != colour_source::none, down, stage);
}

mesh_sink run_simplify_filter(run_settings const& s, mesh_format format, const char* output, mesh_sink down,
                              const long* known, simplify_filter* filter)
{
    const marchingtet_pars mp = make_marchingtet_pars(s.pars);
    float lo[3], hi[3];
    box_faces(mp, lo, hi);
    const int n[3] = {mp.Nx, mp.Ny, mp.Nz};
    // The first pass keeps twice its share of the target, so the estimate's
    // error is made good in the second. When components are dropped the
    // filter knows the kept triangles before it hands on a slab: no estimate.
    double expected = 0.0;
    run_estimate e;
    if (!components_filtered(s) && estimate_run(s, output, estimate_options{}, &e) > 0) expected = e.welded;
    simplify_filter_init(filter, s.simplify, expected, lo, hi, n, down, !mesh_format_needs_welded(format),
                         default_spool_dir().c_str());
    filter->known = known;
    return simplify_filter_sink(filter);
}

int sink_chain_open(sink_chain* c, sink_chain_request const& r)
{
    run_settings const& s = *r.settings;
    const bool meshing = mode_of(s) == operating_mode::mesh && r.file != chain_file::none;
    const marchingtet_pars mp = make_marchingtet_pars(s.pars);
    // The file's welded mesh is labelled (not one welded for the picture alone).
    c->labelled = meshing && (mesh_format_needs_welded(r.format) || components_filtered(s) || s.cap);
    const bool simplified = c->labelled && s.simplify > 0;
    c->sinks = r.head;
    // The picture, of the mesh the file holds.
    mesh_sink picture{nullptr, nullptr, nullptr, nullptr};
    if (!s.preview.empty()) {
        if (run_preview_chain(s, mp, &c->picture, &c->picture_attributes, &picture) < 0) return -1;
        // With a mesh file it replaces its old file together with the picture.
        if (r.file == chain_file::writer) c->picture.group = &c->files;
    }
    if (meshing) {
        mesh_sink file{};
        if (open_file(c, r, &file) < 0) return -1;
        // A given file holds positions and faces alone.
        if (r.file != chain_file::given) file = run_file_attributes(s, r.format, file, &c->attributes);
        // When components are dropped or the mesh simplified, the picture is
        // fed what the file is: beside the file, behind the filters.
        if (picture.ctx != nullptr && (simplified || components_filtered(s))) {
            c->file_and_picture.sinks = {file, picture};
            file = sink_fan_sink(&c->file_and_picture);
            picture = mesh_sink{nullptr, nullptr, nullptr, nullptr};
        }
        // The simplifier takes the kept components; over ranks, on rank 0, which
        // gathers every rank's slabs in order (the kept count known before the first).
        if (simplified && r.file == chain_file::ranked) {
            const long* known = components_filtered(s) ? &c->gather.faces_total : nullptr;
            file = run_simplify_filter(s, r.format, r.output_name, file, known, &c->simplifier);
            file = ranked_gather_sink(&c->gather, r.dist, mp.Nx, mp.Ny, file, r.output_name);
        } else if (simplified) {
            file = run_simplify_filter(s, r.format, r.output_name, file, &c->filter.kept_triangles, &c->simplifier);
        }
        if (c->labelled && r.file == chain_file::ranked) {
            // The ranks' filter joins their components before any rank's second pass.
            run_component_filter(s, r.format, file, &c->components.filter);
            file = ranked_components_sink(&c->components, r.dist, mp.Nx, mp.Ny);
        } else if (c->labelled) {
            mesh_sink labels = run_component_filter(s, r.format, file, &c->filter);
            if (!c->filter.filtering && !c->filter.triangles_out) {
                c->filter.down = null_sink();
                c->sinks.push_back(file);
                file = labels;
            } else {
                file = labels;
            }
        }
        c->sinks.push_back(file);
    }
    if (picture.ctx != nullptr) c->sinks.push_back(picture);
    if (c->sinks.empty()) c->sinks.push_back(null_sink());
    return 1;
}

} // namespace fractallevelset
} // namespace qorcuda
