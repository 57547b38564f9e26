/*
 * Holds the constant table that describes the output formats and answers the questions the rest of
 * the program asks of it: which row a deck word or a path selects, which mesh a format reads, and
 * how many bytes a file and its scratch are likely to take. A deck word is matched against the row
 * names; without one the path's extension picks the first row that has it, so the order of the
 * rows decides between formats sharing an extension. The byte formulas take one set of estimated
 * counts and mirror the layouts of the encoders, so a change to a record's layout has to be
 * followed here. The last functions turn triangle lists and slabs into what the encoders read, and
 * print the usage text.
 */
#include "fractallevelset/formats/format_table.hpp"
#include "fractallevelset/formats/usage_lines.hpp"

#include "fractallevelset/formats/obj.hpp"
#include "fractallevelset/formats/ply.hpp"
#include "fractallevelset/formats/stl_ascii.hpp"
#include "fractallevelset/formats/stl_binary.hpp"
#include "fractallevelset/formats/threemf.hpp"
#include "qorbase/messages.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>

namespace qorcuda {
namespace fractallevelset {

namespace {

// The largest value stands for no limit of the format's own: taking the minimum with a caller's
// limit then leaves the caller's.
constexpr std::uint64_t any_count = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t any_index = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t uint32_count = 4294967295u; // binary STL's count field
constexpr std::int64_t int_index = 2147483647;      // PLY's int indices

// The rows' byte formulas: a header and trailer as written, records of the
// counts' sizes. Faces go to a scratch file beside an indexed file until the
// vertices are out.
double face_index_text(format_counts const& c) { return 1.0 + mean_digits(c.vertices); }

double stl_ascii_bytes(format_counts const& c)
{
    // sizeof counts the closing zero of each line's array, which is not written, hence the two
    // subtractions.
    return static_cast<double>(sizeof stl_ascii_first_line - 1 + sizeof stl_ascii_last_line - 1) +
           c.facet_text * c.triangles;
}
// An 80-byte header and a 4-byte count, then 50 bytes a triangle: 1000 kept faces give 50084
// bytes. It uses stl_welded because this row drops faces with coincident corners.
double stl_binary_bytes(format_counts const& c) { return 84.0 + 50.0 * c.stl_welded; }
// Vertex normals are 3 floats, colours 3 bytes (as text up to "255 " each).
double ply_binary_bytes(format_counts const& c)
{
    // A position is three 4-byte floats and a face is a length byte plus three 4-byte ints. A
    // vertex with both attributes takes 12 + 12 + 3 = 27 bytes.
    const vertex_attributes a = c.attributes;
    return static_cast<double>(ply_header_reserved(false, a)) +
           (12.0 + (a.normals ? 12.0 : 0.0) + (a.colours ? 3.0 : 0.0)) * c.vertices + 13.0 * c.welded;
}
// The same face term as in the file's size, as the faces are held in the scratch file until the
// vertices are written.
double ply_binary_scratch(format_counts const& c) { return 13.0 * c.welded; }
double ply_ascii_bytes(format_counts const& c)
{
    const vertex_attributes a = c.attributes;
    // Three numbers with one separating byte each; a normal is counted at the same width.
    const double position = 3.0 * c.number_text + 3.0;
    return static_cast<double>(ply_header_reserved(true, a)) +
           (position + (a.normals ? position : 0.0) + (a.colours ? 12.0 : 0.0)) * c.vertices +
           (2.0 + 3.0 * face_index_text(c)) * c.welded;
}
double text_faces_scratch(format_counts const& c) { return (2.0 + 3.0 * face_index_text(c)) * c.welded; }
// With normals each vertex has its vn line and each face names them ("f a//a ...").
double obj_bytes(format_counts const& c)
{
    const double lines = c.attributes.normals ? 2.0 : 1.0;
    const double named = c.attributes.normals ? 3.0 * (2.0 + face_index_text(c)) : 0.0;
    // Real totals are not needed to size the header: it has the same size for all counts, so zeros
    // will do.
    return static_cast<double>(obj_header(mesh_totals{0, 0}).size()) +
           (3.0 * c.number_text + 5.0) * lines * c.vertices + (2.0 + 3.0 * face_index_text(c) + named) * c.welded;
}
// 3MF: its records' text, deflated about sevenfold (the default bulb from 64^3 to 256^3).
// With colours each vertex has its colour record (27 bytes) and each
// triangle names its three colours (pid and p1 .. p3), and the vertex records
// wait in the scratch file with the faces.
double threemf_vertex_text(format_counts const& c) { return (25.0 + 3.0 * c.number_text) * c.vertices; }
double threemf_face_text(format_counts const& c)
{
    // The colour attributes name vertices again, so their cost also grows with the digits of the
    // vertex count.
    const double named = c.attributes.colours ? 20.0 + 3.0 * mean_digits(c.vertices) : 0.0;
    return (30.0 + 3.0 * mean_digits(c.vertices) + named) * c.welded;
}
double threemf_bytes(format_counts const& c)
{
    // Normals are left out because this row does not hold them; colours stay because the header
    // and the record text depend on them.
    const mesh_totals t{0, 0, vertex_attributes{false, c.attributes.colours}};
    const double text =
        threemf_vertex_text(c) + threemf_face_text(c) + (c.attributes.colours ? 27.0 * c.vertices : 0.0);
    // The ratio applies to the record text alone; header and trailer are added at full size.
    return static_cast<double>(threemf_header(t).size() + threemf_trailer(t).size()) + text / threemf_deflate_ratio;
}
double threemf_scratch(format_counts const& c)
{
    // The scratch file receives pieces that are already deflated, so its text is divided by the
    // same ratio as the file's.
    return (threemf_face_text(c) + (c.attributes.colours ? threemf_vertex_text(c) : 0.0)) / threemf_deflate_ratio;
}

} // namespace

// Sums the digits decade by decade instead of number by number. For n = 100 the first pass adds 10
// numbers of 1 digit, the second 90 of 2 digits, so the result is 190 / 100 = 1.9.
double mean_digits(double n)
{
    // Also keeps the division at the end away from n = 0.
    if (n < 1) return 1;
    double sum = 0, lo = 0, hi = 10, digits = 1;
    while (lo < n) {
        // The minimum cuts the last decade short at n: for n = 25 it adds 15 numbers of 2 digits,
        // giving 40 / 25 = 1.6.
        sum += (std::min(hi, n) - lo) * digits;
        lo = hi;
        hi *= 10;
        digits += 1;
    }
    return sum / n;
}

// clang-format off
constexpr format_row format_rows[] = {
    {mesh_format::stl, "stl", ".stl", "ASCII STL",
     "ASCII STL: the triangles as meshed, in cube order",
     false, false, false, any_count, any_index,
     stl_ascii_records, nullptr, nullptr, stl_ascii_header, false, stl_ascii_last_line,
     false, "", nullptr, {true, true}, stl_ascii_bytes, nullptr},
    {mesh_format::binary_stl, "binary-stl", ".stl", "binary STL",
     "binary STL: 50-byte records, at most 2^32 - 1 triangles",
     true, false, true, uint32_count, any_index,
     stl_binary_records, nullptr, nullptr, stl_binary_header_text, true, "",
     false, "", nullptr, {true, true}, stl_binary_bytes, nullptr},
    {mesh_format::ply, "ply", ".ply", "PLY",
     "binary little-endian PLY: float vertices, int-indexed faces",
     true, true, false, any_count, int_index,
     nullptr, ply_binary_vertices, ply_binary_faces, ply_binary_header, true, "",
     false, "", nullptr, {true, true}, ply_binary_bytes, ply_binary_scratch},
    {mesh_format::ascii_ply, "ascii-ply", ".ply", "ASCII PLY",
     "the same PLY as text",
     true, true, false, any_count, int_index,
     nullptr, ply_ascii_vertices, ply_ascii_faces, ply_ascii_header, true, "",
     false, "", nullptr, {true, true}, ply_ascii_bytes, text_faces_scratch},
    {mesh_format::obj, "obj", ".obj", "OBJ",
     "Wavefront OBJ: v lines, then f lines of 1-based vertex numbers",
     true, true, false, any_count, any_index,
     nullptr, obj_vertices, obj_faces, obj_header, true, "",
     false, "", nullptr, {true, false}, obj_bytes, text_faces_scratch},
    {mesh_format::threemf, "3mf", ".3mf", "3MF",
     "3MF package: one object in millimetres, deflated; at most 2^31 - 1 vertices",
     true, true, false, any_count, int_index,
     nullptr, threemf_vertices, threemf_faces, threemf_header, true, "",
     true, threemf_between, threemf_trailer, {false, true}, threemf_bytes, threemf_scratch,
     threemf_colours, threemf_colours_between},
};
// clang-format on
const int format_row_count = static_cast<int>(sizeof format_rows / sizeof format_rows[0]);

namespace {

// Runs at compile time. format_row_of indexes the table by the enum's value without searching, so
// a row out of place would hand one format another's encoders.
constexpr bool rows_in_enum_order()
{
    for (int i = 0; i < static_cast<int>(sizeof format_rows / sizeof format_rows[0]); ++i)
        if (static_cast<int>(format_rows[i].format) != i) return false;
    return true;
}
static_assert(rows_in_enum_order(), "format_rows[i] is the row of mesh_format i");
// Ties the count the header publishes to the real length of the table; adding a format means
// changing both.
static_assert(sizeof format_rows / sizeof format_rows[0] == mesh_format_count, "a row for every mesh_format");

// Compares the last characters of s with tail, ignoring case: for "Bulb.STL" and ".stl" it starts
// at s[4].
bool ends_with_nocase(const char* s, const char* tail)
{
    const std::size_t n = std::strlen(s), m = std::strlen(tail);
    // Must come before the loop, since n - m is unsigned and would wrap for a string shorter than
    // the tail.
    if (n < m) return false;
    // The casts matter: std::tolower is undefined for a negative char other than EOF, which bytes
    // above 127 can become.
    for (std::size_t i = 0; i < m; ++i)
        if (std::tolower(static_cast<unsigned char>(s[n - m + i])) != std::tolower(static_cast<unsigned char>(tail[i])))
            return false;
    return true;
}

// Whether row i is the first of its extension (the one a path of it chooses).
bool first_of_extension(int i)
{
    // Looks at earlier rows only, so stl wins over binary-stl and ply over ascii-ply.
    for (int j = 0; j < i; ++j)
        if (std::strcmp(format_rows[j].extension, format_rows[i].extension) == 0) return false;
    return true;
}

// "a, b, c" of the rows' names.
std::string names_text()
{
    std::string t;
    for (int i = 0; i < format_row_count; ++i) t += std::string(i > 0 ? ", " : "") + format_rows[i].name;
    return t;
}

} // namespace

format_row const& format_row_of(mesh_format format)
{
    const int i = static_cast<int>(format);
    // A value outside the enum falls back to row 0 rather than reading past the table.
    return format_rows[i >= 0 && i < format_row_count ? i : 0];
}

// Unlike format_row_of, this gives null outside the table, which lets a caller step i upwards
// until the words end.
const char* mesh_format_word(int i) { return i >= 0 && i < format_row_count ? format_rows[i].name : nullptr; }

int mesh_format_from_name(const char* name, mesh_format* format)
{
    // The match is exact, including letter case. When nothing matches, *format is left as it was.
    for (int i = 0; i < format_row_count; ++i)
        if (name != nullptr && std::strcmp(name, format_rows[i].name) == 0) {
            *format = format_rows[i].format;
            return 1;
        }
    qor::error_line("error: unknown format %s (%s)", name != nullptr ? name : "", names_text().c_str());
    return -1;
}

mesh_format mesh_format_for_path(const char* path)
{
    // An extension no row has is not an error here and ends in row 0, as does a null path. A
    // caller that wants to refuse such a path has to ask path_extension and
    // extension_names_format.
    for (int i = 0; path != nullptr && i < format_row_count; ++i)
        if (first_of_extension(i) && ends_with_nocase(path, format_rows[i].extension)) return format_rows[i].format;
    return format_rows[0].format;
}

std::string path_extension(const char* path)
{
    if (path == nullptr) return std::string();
    const char* name = std::strrchr(path, '/');
    // The directories are cut off first, so that a dot in one of them is not taken for the file's.
    name = name != nullptr ? name + 1 : path;
    const char* dot = std::strrchr(name, '.');
    return dot != nullptr && dot != name ? std::string(dot) : std::string();
}

bool extension_names_format(std::string const& extension)
{
    // Equal lengths turn the comparison of endings into one of whole strings; without the size
    // test "x.ply" would pass as an extension. The empty string matches no row.
    for (int i = 0; i < format_row_count; ++i)
        if (extension.size() == std::strlen(format_rows[i].extension) &&
            ends_with_nocase(extension.c_str(), format_rows[i].extension))
            return true;
    return false;
}

std::string format_extensions_text()
{
    std::string t;
    // The comma depends on t being empty, not on i, because rows that repeat an extension are
    // passed over.
    for (int i = 0; i < format_row_count; ++i)
        if (first_of_extension(i)) t += std::string(t.empty() ? "" : ", ") + format_rows[i].extension;
    return t;
}

int choose_mesh_format(const char* deck_value, const char* path, mesh_format* format)
{
    // The deck's word wins over the path and is not checked against it: "ascii-ply" with an output
    // "a.ply" gives text PLY, which the path alone would not choose.
    if (deck_value != nullptr && deck_value[0] != '\0') return mesh_format_from_name(deck_value, format);
    *format = mesh_format_for_path(path);
    return 1;
}

const char* mesh_format_name(mesh_format format) { return format_row_of(format).name; }
// This and the next are opposites, so a format reads exactly one of the two meshes.
bool mesh_format_needs_triangles(mesh_format format) { return !format_row_of(format).welded; }
bool mesh_format_needs_welded(mesh_format format) { return format_row_of(format).welded; }
bool mesh_format_indexed(mesh_format format) { return format_row_of(format).indexed; }
bool mesh_format_drops_coincident(mesh_format format) { return format_row_of(format).drop_coincident; }

void triangle_corners(triangle_list const& l, long i, float out[9])
{
    // The null faces pointer is what marks a list of triangles as meshed; the copy is 9 floats of
    // 4 bytes.
    if (l.faces == nullptr) {
        std::memcpy(out, l.triangles + 9 * (l.pick != nullptr ? l.pick[i] : i), 36);
        return;
    }
    for (int c = 0; c < 3; ++c) {
        // Ids count over the whole mesh, while vertices begins at first_vertex: id 1005 with
        // first_vertex 1000 reads from float 15. Nothing is checked here, so the faces' ids must
        // already be known to lie in the array.
        const std::int64_t v = l.faces[3 * i + c];
        std::memcpy(out + 3 * c, l.vertices + 3 * (v - l.first_vertex), 12);
    }
}

vertex_attributes run_vertex_attributes(bool indexed, mesh_run_info const& info)
{
    return indexed ? vertex_attributes{info.has_normals, info.has_colours} : vertex_attributes{};
}

int slab_vertex_list(slab_mesh const& s, vertex_attributes a, const char* path, vertex_list* list)
{
    // A slab that adds no vertices may lack the arrays; one that adds some must have each
    // attribute the file carries, or the vertex records would differ in shape. On failure *list is
    // not touched, and on success it points into the slab's own arrays.
    const bool some = s.nvertices > 0;
    if (some && ((a.normals && s.normals == nullptr) || (a.colours && s.colours == nullptr))) {
        qor::error_line("error: %s: slab %ld has no vertex %s", path, s.slab,
                        a.normals && s.normals == nullptr ? "normals" : "colours");
        return -1;
    }
    *list = vertex_list{s.nvertices, s.vertices, a.normals ? s.normals : nullptr, a.colours ? s.colours : nullptr};
    return 1;
}

void print_mesh_formats(std::FILE* out)
{
    std::string rule;
    for (int i = 0; i < format_row_count; ++i) {
        if (!first_of_extension(i)) continue;
        rule += std::string(format_rows[i].extension) + " is " + format_rows[i].name + ", ";
    }
    print_usage_lines(out, "output formats ",
                      std::string("(key format; by default by OUTPUT's name: ") + rule + "no extension " +
                          format_rows[0].name + ", any other refused):");
    for (int i = 0; i < format_row_count; ++i) {
        format_row const& r = format_rows[i];
        char lead[64];
        // Fixed column widths line up the rows; a longer name would push its columns right, and
        // snprintf keeps it within lead.
        std::snprintf(lead, sizeof lead, "  %-11s %-5s %-10s ", r.name, r.extension, r.welded ? "welded" : "as meshed");
        print_usage_lines(out, lead, r.what);
    }
}

} // namespace fractallevelset
} // namespace qorcuda
