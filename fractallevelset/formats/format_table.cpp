#include "fractallevelset/formats/format_table.hpp"
#include "qorbase/messages.hpp"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace qorcuda {
namespace fractallevelset {

namespace {

struct format_name {
    const char* name;
    mesh_format format;
};

constexpr format_name format_names[] = {
    {"stl", mesh_format::stl},
    {"binary-stl", mesh_format::binary_stl},
    {"ply", mesh_format::ply},
    {"ascii-ply", mesh_format::ascii_ply},
};

bool ends_with_nocase(const char* s, const char* tail)
{
    const std::size_t n = std::strlen(s), m = std::strlen(tail);
    if (n < m) return false;
    for (std::size_t i = 0; i < m; ++i)
        if (std::tolower(static_cast<unsigned char>(s[n - m + i])) != tail[i]) return false;
    return true;
}

} // namespace

int mesh_format_from_name(const char* name, mesh_format* format)
{
    for (auto const& f : format_names)
        if (name != nullptr && std::strcmp(name, f.name) == 0) {
            *format = f.format;
            return 1;
        }
    qor::error_line("error: unknown format %s (stl, binary-stl, ply, ascii-ply)", name != nullptr ? name : "");
    return -1;
}

mesh_format mesh_format_for_path(const char* path)
{
    if (path != nullptr && ends_with_nocase(path, ".ply")) return mesh_format::ply;
    return mesh_format::stl;
}

int choose_mesh_format(const char* deck_value, const char* path, mesh_format* format)
{
    if (deck_value != nullptr && deck_value[0] != '\0') return mesh_format_from_name(deck_value, format);
    *format = mesh_format_for_path(path);
    return 1;
}

const char* mesh_format_name(mesh_format format)
{
    for (auto const& f : format_names)
        if (f.format == format) return f.name;
    return "stl";
}

bool mesh_format_needs_triangles(mesh_format format) { return format == mesh_format::stl; }
bool mesh_format_needs_welded(mesh_format format) { return format != mesh_format::stl; }
bool mesh_format_indexed(mesh_format format) { return format == mesh_format::ply || format == mesh_format::ascii_ply; }

} // namespace fractallevelset
} // namespace qorcuda
