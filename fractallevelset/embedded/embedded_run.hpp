#pragma once
// The program's runs called from inside another program (the Python module):
// settings come as (key, text) pairs read and checked by the one settings
// table, with the words, defaults and refusals of a deck; the lattice run goes
// on a worker thread while the calling thread is told of every finished slab
// and may stop the run; error and warning lines are collected, not printed.

#include "fractallevelset/lattice/pipeline.hpp"
#include "fractallevelset/mesh/components.hpp"
#include "fractallevelset/embedded/mesh_arrays.hpp"
#include "fractallevelset/settings/settings.hpp"
#include "fractallevelset/study/study.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

using setting_pairs = std::vector<std::pair<std::string, std::string>>;

enum class embedded_status {
    ok,
    bad_settings, // a key or value refused before any work
    no_memory,    // an allocation failed
    failed,       // the run or a write failed
    stopped,      // the watch asked to stop
};

struct embedded_outcome {
    embedded_status status = embedded_status::ok;
    std::vector<std::string> errors;   // error lines, in order
    std::vector<std::string> warnings; // warning lines, in order
    component_tally components;        // a welded run's components: found, kept, dropped
};

// The first error line, or a line naming what failed when none was given.
std::string embedded_message(embedded_outcome const& o);

// Told on the calling thread while a run goes on: progress(ctx, done, total)
// after slabs finish (a study counts its points), stop(ctx) every few tens of
// milliseconds; stop returning true ends the run as failed runs end (no file
// is left behind). Either may be null.
struct embedded_watch {
    void (*progress)(void* ctx, long done, long total);
    bool (*stop)(void* ctx);
    void* ctx;
};

// The name of a kind as keys() shows it: vector, integer, real, boolean,
// choice, path, list.
const char* setting_kind_name(setting_kind kind);

// Reads pairs (in order; a key given twice takes its last value) into *s as a
// deck of mode would be read, then checks them. A key not in the table, a
// value the table refuses, operatingmode (the call sets it) and pipeline =
// direct (the calls run the lattice pipeline) are refused with one line.
// Returns 1, or -1 with status bad_settings.
int embedded_settings(setting_pairs const& pairs, operating_mode mode, run_settings* s, embedded_outcome* out);

// mesh(): the welded mesh into *arrays (the vertices and faces of the PLY the
// program writes, its components filtered as the settings ask) and the
// lattice result (its area is the printed area).
int embedded_mesh(setting_pairs const& pairs, embedded_watch watch, mesh_arrays* arrays, lattice_result* result,
                  embedded_outcome* out);
// area(): mode 2, no mesh.
int embedded_area(setting_pairs const& pairs, embedded_watch watch, double* area, embedded_outcome* out);
// study(): the study's points and fits, measured as mode 3 does; no file.
int embedded_study(setting_pairs const& pairs, embedded_watch watch, study_result* result, embedded_outcome* out);
// write(settings, path): mode 1 writing path as the program writes it (the
// format by the settings' format key or the path's name). *counts and *area
// are what the run wrote and measured.
int embedded_write_run(setting_pairs const& pairs, const std::string& path, embedded_watch watch, sink_counts* counts,
                       double* area, embedded_outcome* out);
// write(mesh, path): nv vertices and nf faces (ids below nv) written through
// the program's writer of the format pairs name (format, or by the path's
// name), welded again in face order: a mesh from embedded_mesh gives the bytes
// the program writes. ASCII STL, which holds the triangles as meshed, is
// refused.
int embedded_write_arrays(setting_pairs const& pairs, const float* vertices, long nv, const std::int64_t* faces,
                          long nf, const std::string& path, sink_counts* counts, embedded_outcome* out);

} // namespace fractallevelset
} // namespace qorcuda
