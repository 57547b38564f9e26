#pragma once
// The output formats and how a run chooses one: the deck key format, or when
// it is absent the output's extension.

namespace qorcuda {
namespace fractallevelset {

enum class mesh_format {
    stl,        // ASCII STL of the triangles as meshed (the default, ".stl")
    binary_stl, // binary STL of the welded mesh
    ply,        // binary little-endian PLY of the welded mesh (".ply")
    ascii_ply,  // text PLY of the welded mesh
};

// The deck value's format: "stl", "binary-stl", "ply" or "ascii-ply". Returns
// 1, or -1 after the line "error: unknown format <name> (stl, binary-stl, ply,
// ascii-ply)".
int mesh_format_from_name(const char* name, mesh_format* format);
// The format an output path asks for by its extension (".ply" is ply, any
// other stl), letter case ignored.
mesh_format mesh_format_for_path(const char* path);
// The deck's value when given (non-null and not empty), else by the path.
// Returns 1, or -1 after one line for an unknown name.
int choose_mesh_format(const char* deck_value, const char* path, mesh_format* format);

const char* mesh_format_name(mesh_format format);
// Whether the format reads the slabs' triangles as meshed, or the welded ones.
bool mesh_format_needs_triangles(mesh_format format);
bool mesh_format_needs_welded(mesh_format format);
// Whether the format indexes shared vertices.
bool mesh_format_indexed(mesh_format format);

} // namespace fractallevelset
} // namespace qorcuda
