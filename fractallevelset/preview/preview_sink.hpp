#pragma once
// The preview picture sink: draws the triangles of every slab as they pass
// into a z-buffered picture of the box seen from a chosen camera, and writes
// it as a PNG file when the run has succeeded. The mesh is drawn where the
// file puts it (the placement), and smooth shaded when the slabs carry vertex
// normals (in the vertex colours when they carry those).

#include "fractallevelset/files/commit_group.hpp"
#include "fractallevelset/mesh/mesh_sink.hpp"
#include "fractallevelset/mesh/placement.hpp"
#include "fractallevelset/mesh/vertex_window.hpp"
#include "fractallevelset/preview/raster.hpp"
#include "qorcuda/cuvec3f.hpp"

#include <string>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

// Picture sizes accepted (pixels on a side).
constexpr int preview_default_size = 1024;
constexpr int preview_min_size = 16;
constexpr int preview_max_size = 8192;

struct preview_state {
    std::string path;                   // the PNG file
    preview_view view{};                // fixed by the box, the size and the camera
    placement place;                    // where the file puts the mesh
    preview_image image{0, 0, nullptr}; // allocated by begin, released by end
    long triangles = 0;                 // drawn so far
    bool indexed = false;               // the run's slabs carry the welded mesh indexed
    bool smooth = false;                //   and vertex normals
    bool coloured = false;              //   and vertex colours
    vertex_window<float, 9> window;     // smooth: position, normal, colour of the vertices faces may name
    std::vector<float> scratch;         // a slab's new vertices' values, then its faces' corners
    commit_group* group = nullptr;      // not null: the PNG is renamed with the group's other files

    preview_state() = default;
    preview_state(preview_state const&) = delete;
    preview_state& operator=(preview_state const&) = delete;
    ~preview_state();
};

// Checks, before any long work, that a preview could be written to path, and
// that size is accepted. Prints one line and returns -1 if not; 1 otherwise.
int check_preview(const char* path, int size);

// Sets up st for a size x size picture of the box [lo, hi] written to path,
// seen from camera, the mesh and box placed by place. Returns 1, or -1 after
// one printed line for a bad size or an empty box.
int preview_open(preview_state* st, const char* path, int size, cuvec3f lo, cuvec3f hi,
                 preview_camera camera = preview_camera::three_quarter, placement const& place = placement());

// The sink over st (which must outlive the run). begin allocates the picture,
// 8 bytes a pixel (-1 with one line when memory is short); each slab draws its
// indexed faces when the run carries the welded mesh (smooth shaded from the
// vertex normals when it carries them, else flat), its reference triangles
// otherwise;
// end(ok = true) shades the picture row by row into the PNG file (replacing
// path only when complete) and end(ok = false) writes nothing. end releases
// the picture in both cases. A run that is to draw must carry triangles
// (reference or welded) in its slabs, also when it writes no mesh file.
mesh_sink preview_sink(preview_state* st);

// Releases the picture if it is still held (a run that never reached end).
void preview_close(preview_state* st);

} // namespace fractallevelset
} // namespace qorcuda
