#pragma once
// The output formats, one row each: the deck's word for it, its extension,
// whether it takes the welded mesh and whether it indexes shared vertices,
// how a slab's records are encoded, and how its header and closing are
// written. The one-process writer (mesh_writer) and the ranked writer of a
// distribution both read the rows and nothing else of a format, so a new
// format is its own file (its encoders) and one row of the table; the deck's
// format words, the choice by extension and the usage's list of formats come
// from the table too.

#include "fractallevelset/formats/deflate_pieces.hpp"
#include "fractallevelset/formats/parallel_text.hpp"
#include "fractallevelset/mesh/mesh_sink.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

namespace qorcuda {
namespace fractallevelset {

// The formats, in the order of the table's rows.
enum class mesh_format {
    stl,        // ASCII STL of the triangles as meshed (the default, ".stl")
    binary_stl, // binary STL of the welded mesh
    ply,        // binary little-endian PLY of the welded mesh (".ply")
    ascii_ply,  // text PLY of the welded mesh
    obj,        // Wavefront OBJ of the welded mesh (".obj")
    threemf,    // 3MF package of the welded mesh (".3mf")
};

// Triangles to encode, records 0 .. n - 1. With faces: face i's three vertex
// ids, id v at vertices[3 (v - first_vertex)] (the ids the faces may name,
// face_vertices.hpp). Without: triangles pick[i] of triangles (9 floats each;
// pick null: triangle i).
struct triangle_list {
    long n;
    const std::int64_t* faces;
    const float* vertices;
    std::int64_t first_vertex;
    const float* triangles;
    const long* pick;
};

// The list of the triangles as meshed, and of a slab's indexed faces.
inline triangle_list triangles_as_meshed(const float* triangles, long n)
{
    return triangle_list{n, nullptr, nullptr, 0, triangles, nullptr};
}
inline triangle_list indexed_faces(const std::int64_t* faces, long n, const float* vertices, std::int64_t first_vertex)
{
    return triangle_list{n, faces, vertices, first_vertex, nullptr, nullptr};
}

// The 9 coordinates of record i of l.
void triangle_corners(triangle_list const& l, long i, float out[9]);

// Vertices to encode, records 0 .. n - 1: 3 floats of position each and,
// when not null, 3 floats of unit normal and 3 bytes of colour (red, green,
// blue) each.
struct vertex_list {
    long n;
    const float* positions;
    const float* normals = nullptr;
    const std::uint8_t* colours = nullptr;
};

// Which attributes every vertex of a file carries.
struct vertex_attributes {
    bool normals = false;
    bool colours = false;
};

// The attributes of a run's vertices (the info's), none for a format that
// does not index vertices.
vertex_attributes run_vertex_attributes(bool indexed, mesh_run_info const& info);

// The list of slab s's new vertices with attributes a, or -1 after one line
// naming path when s lacks one of them.
int slab_vertex_list(slab_mesh const& s, vertex_attributes a, const char* path, vertex_list* list);

// What a header counts: the triangles (faces) and vertices of the file, and
// the vertices' attributes; for a deflated format what its deflated body
// holds.
struct mesh_totals {
    long long triangles;
    long long vertices;
    vertex_attributes attributes = {};
    deflate_sum body = {};
};

// What an estimate knows of a run's mesh, for the rows' byte formulas.
struct format_counts {
    double triangles = 0;         // triangles as meshed (ASCII STL facets)
    double welded = 0;            // welded faces
    double stl_welded = 0;        // welded faces binary STL keeps (no two corners at one point)
    double vertices = 0;          // welded vertices
    double facet_text = 0;        // mean bytes of an ASCII STL facet's text
    double number_text = 0;       // mean bytes of a number's text
    vertex_attributes attributes; // what the run puts on the vertices (a row writes those it holds)
};

// Mean decimal digits of the numbers 0 .. n - 1.
double mean_digits(double n);

struct format_row {
    mesh_format format;
    const char* name;            // the deck's word
    const char* extension;       // the first row of an extension is chosen for an output of that name
    const char* title;           // names the format in messages ("binary STL")
    const char* what;            // one line of the usage text
    bool welded;                 // reads the welded mesh; otherwise the triangles as meshed
    bool indexed;                // a vertex list and a face list; otherwise one record per triangle
    bool drop_coincident;        // welded: also drop faces with two corners at the same coordinates
    std::uint64_t max_triangles; // the most triangles it can count
    std::int64_t max_vertices;   // indexed: the most vertices it can index
    // Not indexed: the records of the triangles (the job may skip triangles
    // with a coordinate that is not finite and count them as skipped; the
    // list must live while the job runs).
    text_job (*triangle_records)(triangle_list const* list);
    // Indexed: the records of the vertices (with the attributes the header
    // names; the list must live while the job runs) and of n faces (3 file
    // indices each, below max_vertices).
    text_job (*vertex_records)(vertex_list const* list);
    text_job (*face_records)(const std::int64_t* faces, long n, vertex_attributes attributes);
    // The header for the totals. With header_last its counts are known only
    // at the end: every header has the same size, a region of that size is
    // reserved at the start and the header written over it last (so the
    // output is opened seekable: a pipe or device gets the file through a spool).
    std::string (*header)(mesh_totals const& totals);
    bool header_last;
    const char* closing; // written after the last record ("" for none)
    // Indexed: the body (the vertex records, between, the face records) is
    // deflated in pieces cut where the records' cube layer rises
    // (record_groups.hpp), between is its own piece, and the trailer of the
    // totals replaces closing.
    bool deflated = false;
    const char* between = "";
    std::string (*trailer)(mesh_totals const& totals) = nullptr;
    // Indexed: the vertex attributes its records can hold.
    vertex_attributes holds = {true, true};
    // The estimate's bytes of the file for the counts, and of the scratch
    // file its writer keeps beside it until the end (null: none).
    double (*file_bytes)(format_counts const& c) = nullptr;
    double (*scratch_bytes)(format_counts const& c) = nullptr;
    // Deflated, not null: when the vertices carry colours, the colour records
    // come in the vertex records' place, then colours_between, then the
    // vertex records (spooled like the faces), between and the face records.
    text_job (*colour_records)(vertex_list const* list) = nullptr;
    const char* colours_between = "";
};

// Whether a file of the row whose vertices carry a puts colour records first.
inline bool colours_first(format_row const& row, vertex_attributes a)
{
    return row.deflated && row.colour_records != nullptr && a.colours;
}

// The rows, in mesh_format order, and how many there are.
constexpr int mesh_format_count = 6;
extern const format_row format_rows[];
extern const int format_row_count;

// The row of a format.
format_row const& format_row_of(mesh_format format);

// The name of row i, or null past the last row: the deck's choice words.
const char* mesh_format_word(int i);

// The deck value's format: one of the rows' names. Returns 1, or -1 after
// the line "error: unknown format <name> (<the names>)".
int mesh_format_from_name(const char* name, mesh_format* format);
// The format an output path asks for by its extension (letter case ignored):
// the first row of that extension, or the first row when none has it.
mesh_format mesh_format_for_path(const char* path);
// The extension of a path's last name: from its last '.' on, when that name
// has one after its first letter ("x.tar.gz" gives ".gz"; "x", ".hidden" and
// "dir.ply/x" none, ""); path null gives "".
std::string path_extension(const char* path);
// Whether the extension (letter case ignored) is a row's.
bool extension_names_format(std::string const& extension);
// "a, b, c" of the rows' extensions, each once.
std::string format_extensions_text();
// The deck's value when given (non-null and not empty), else by the path.
// Returns 1, or -1 after one line for an unknown name.
int choose_mesh_format(const char* deck_value, const char* path, mesh_format* format);

const char* mesh_format_name(mesh_format format);
// Whether the format reads the slabs' triangles as meshed, or the welded ones.
bool mesh_format_needs_triangles(mesh_format format);
bool mesh_format_needs_welded(mesh_format format);
// Whether the format indexes shared vertices.
bool mesh_format_indexed(mesh_format format);
// Whether the run drops the welded faces with two corners at the same
// coordinates for the format (lattice_request::weld_drop_coincident).
bool mesh_format_drops_coincident(mesh_format format);

// The usage text's list of formats: a title line naming the choice by
// extension, then one line per row ("  name  extension  welded  what").
void print_mesh_formats(std::FILE* out);

} // namespace fractallevelset
} // namespace qorcuda
