#pragma once
// A sink in front of the welded writers that simplifies the mesh to about a
// target number of triangles while the slabs stream, holding a few windows of
// cubes at a time, never the whole mesh.
//
// The faces are regrouped by the cube of their centroid into windows: blocks
// of a fixed number of cube layers (a band) and of columns and rows (from the
// grid's size alone), so the windows, and the bytes, are the same for any slab
// height, tile rows and worker count. The first pass simplifies each window
// of a band once the band is complete, its vertices on the window's borders
// held, to its share of the target (from the expected triangles) with some to
// spare, and spools the result. At the end, with the first pass's triangles
// known, the second pass reads the spool back in windows shifted by half a
// window along each split axis, whose middles hold the first pass's borders,
// simplifies each to its share of the target and hands each band on as a
// slab, vertices renumbered from 0. Each window is checked (edge_collapse.hpp).
// The windows being simplified at once are bounded by their faces.

#include "fractallevelset/files/scratch_records.hpp"
#include "fractallevelset/mesh/mesh_sink.hpp"
#include "fractallevelset/simplify/edge_collapse.hpp"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

struct simplify_tally {
    long before = 0;             // welded triangles that came in
    long after = 0;              // triangles handed on
    double largest_distance = 0; // of a removed vertex from the simplified surface
    double cube = 1.0;           // the cube size the distance is measured in
    long windows = 0;            // windows simplified, both passes
    long first_kept = 0;         // triangles the first pass kept
    long unsound = 0;            // windows left as they came because a check failed
};

struct simplify_jobs; // the windows being simplified on threads of their own

// The faces of a window as they come: vertex ids less the first held when it began.
struct simplify_pending {
    std::int64_t base = 0;
    std::int64_t least = 0; // the least id its faces name
    std::vector<std::uint32_t> faces;
};

struct simplify_filter {
    long target = 0;             // triangles wanted
    double expected = 0;         // triangles expected in (0: unknown, the first pass keeps all)
    const long* known = nullptr; // when set and above 0 at the first slab: the triangles coming in, exactly
    double bound_cubes = 1.0;    // the distance bound in cube sizes
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    int n[3] = {1, 1, 1};
    double cube = 1.0;      // largest cube edge
    int window_layers = 16; // layers of a band
    int block[2] = {1, 1};  // cube columns and rows of a window
    int blocks[2] = {1, 1}; // windows of a band along x and y in the first pass
    mesh_sink down{nullptr, nullptr, nullptr, nullptr};
    bool triangles_out = false;
    std::string spool_dir;
    simplify_tally tally;
    // The first pass.
    bool normals = false, colours = false; // the vertices carry them
    bool keyless = false;                  // some slab came without its vertices' weld keys
    int stride = 3;                        // floats of a held vertex: position, normal, colour
    std::vector<float> xyz;                // the vertices of ids [xyz_first, ...), stride floats each
    std::int64_t xyz_first = 0;
    std::vector<std::int32_t> slots;          // per held vertex: -1, or its number in the window being built
    std::int64_t previous_first = -1;         // the first new id of the slab before
    std::map<long, simplify_pending> pending; // faces by window
    long first_in = 0;                        // triangles taken by the first pass so far
    long first_out = 0;                       // ... and kept
    scratch_records spool;
    long spooled = 0;
    long ndegenerate = 0, nduplicate = 0, nnonfinite = 0;
    double second_pass_msec = 0.0;
    std::shared_ptr<simplify_jobs> jobs;
};

// The band height of a grid: a power of two from 4 to 64 layers, of at most
// 2^21 cubes and a quarter of the layers where it can.
int simplify_window_layers(int nx, int ny, int nz);

// The columns (and rows) of a window of a band of the given layers: a power
// of two from 32 for at most 2^15 cubes, or all of them.
int simplify_window_block(int nx, int ny, int layers);

// What the simplifier of a run of n cubes takes: the faces and vertices of
// the welded mesh coming in, the target, and the floats a vertex carries
// (position, weld key, normal, colour). Its memory at the peak, its scratch
// file's bytes and the vertices it hands on.
struct simplify_need {
    double memory = 0;
    double spool = 0;
    double vertices = 0;
};
simplify_need simplify_estimate(const int n[3], double faces, double vertices, double target, bool normals,
                                bool colours);

// Prepares f. lo and hi are the box faces as the cubes compute them, n the
// cubes per axis, expected the triangles the run is expected to make (0 when
// unknown), spool_dir the scratch file's directory.
void simplify_filter_init(simplify_filter* f, long target, double expected, const float lo[3], const float hi[3],
                          const int n[3], mesh_sink down, bool triangles_out, const char* spool_dir);

// The sink of f (valid while f lives; f must not move).
mesh_sink simplify_filter_sink(simplify_filter* f);

// Prints the run's line: "simplify: B triangles to A, largest distance D (C cube sizes)".
void print_simplify_tally(simplify_tally const& t);

} // namespace fractallevelset
} // namespace qorcuda
