#pragma once
// The sinks a lattice run hands its slabs to, put together in one order and
// owned in one place, for the program (one process or ranks) and the module:
//   the caller's head sinks first (the module's progress and stop control);
//   the file: the one-process writer, the ranked writer or a sink the caller
//     gives (the module's arrays), and in front of it, each feeding the one after it, its vertex
//     attributes, the simplifier (over ranks behind the gathering of every
//     rank's slabs on rank 0) and the component filter (which labels every
//     welded run: one that drops nothing and hands the slabs on as they are
//     runs beside the file instead, on a thread of its own);
//   the picture beside them, or behind the filters (of the mesh the file
//     holds) when they change the mesh.
// A further stage in front of the file is one line in sink_chain_open.

#include "fractallevelset/distribution/ranked_components.hpp"
#include "fractallevelset/distribution/ranked_gather.hpp"
#include "fractallevelset/distribution/ranked_writer.hpp"
#include "fractallevelset/distribution/run_distribution.hpp"
#include "fractallevelset/files/commit_group.hpp"
#include "fractallevelset/formats/mesh_writer.hpp"
#include "fractallevelset/lattice/vertex_attributes.hpp"
#include "fractallevelset/mesh/component_filter.hpp"
#include "fractallevelset/mesh/sink_fan.hpp"
#include "fractallevelset/preview/preview_sink.hpp"
#include "fractallevelset/settings/settings.hpp"
#include "fractallevelset/simplify/simplify_filter.hpp"

#include <vector>

namespace qorcuda {
namespace fractallevelset {

// Where the mesh of a meshing run goes.
enum class chain_file { none, writer, ranked, given };

struct sink_chain_request {
    run_settings const* settings = nullptr;
    mesh_format format = mesh_format::stl;
    chain_file file = chain_file::none;
    const char* output = "";                             // writer, ranked: the file ("-": the standard output)
    const char* output_name = "";                        // the output's name in messages
    sink_progress progress{nullptr, nullptr};            // writer: told of each slab
    run_distribution dist{};                             // ranked: the ranks
    mesh_sink given{nullptr, nullptr, nullptr, nullptr}; // given: the file's sink (positions and faces alone)
    std::vector<mesh_sink> head;                         // sinks before all others
};

struct sink_chain {
    mesh_writer writer;
    ranked_writer ranked;
    bool ranked_open = false;
    vertex_attribute_stage attributes;
    simplify_filter simplifier;
    ranked_gather gather;         // ranks: every rank's slabs to rank 0's simplifier
    component_filter filter;      // one process
    ranked_components components; // ranks (its filter)
    preview_state picture;
    vertex_attribute_stage picture_attributes;
    sink_fan file_and_picture;
    commit_group files;           // writer: the mesh file and the picture replace their old files together
    bool labelled = false;        // the file's welded mesh is labelled into components
    std::vector<mesh_sink> sinks; // what the run is handed (at least one)

    sink_chain() = default;
    sink_chain(sink_chain const&) = delete;
    sink_chain& operator=(sink_chain const&) = delete;
    ~sink_chain(); // a ranked file the run did not finish is abandoned

    component_filter const& labels() const { return file_ranked() ? components.filter : filter; }
    bool file_ranked() const { return ranked_open; }
};

// The component filter a welded run of s puts in front of down, the writer of
// format (keeping the components s asks for); *filter must outlive the run.
mesh_sink run_component_filter(run_settings const& s, mesh_format format, mesh_sink down, component_filter* filter);
// The stage that gives the vertices normals and colours in front of down
// (down itself when neither is asked); *stage must outlive the run.
mesh_sink run_vertex_attributes(run_settings const& s, bool normals, bool colours, mesh_sink down,
                                vertex_attribute_stage* stage);
// Opens the picture s asks for (its camera, the file's placement) and gives
// the chain that draws it: the vertices' normals (and colours when s colours
// the file) in front of the preview sink. Returns 1, or -1 after one line.
int run_preview_chain(run_settings const& s, marchingtet_pars const& mp, preview_state* picture,
                      vertex_attribute_stage* stage, mesh_sink* chain);
// The attributes s asks of the file of format (an indexed one) in front of its writer down.
mesh_sink run_file_attributes(run_settings const& s, mesh_format format, mesh_sink down, vertex_attribute_stage* stage);
// The simplifier a welded run of s with simplify puts in front of down, the
// writer of format: the triangles it expects come from known (the component
// filter's kept ones, when it filters) or else from the run's estimate for
// output; *filter must outlive the run.
mesh_sink run_simplify_filter(run_settings const& s, mesh_format format, const char* output, mesh_sink down,
                              const long* known, simplify_filter* filter);
// Builds c for the request (the picture opened, the ranked file prepared,
// collectively). Returns 1, or -1 after one line.
int sink_chain_open(sink_chain* c, sink_chain_request const& r);

} // namespace fractallevelset
} // namespace qorcuda
