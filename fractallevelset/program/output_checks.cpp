#include "fractallevelset/program/output_checks.hpp"

#include "fractallevelset/formats/format_table.hpp"
#include "fractallevelset/mesh/placement.hpp"
#include "qorbase/messages.hpp"

#include <sys/stat.h>

namespace qorcuda {
namespace fractallevelset {

namespace {

// The format is chosen by the output's name only when its extension is a
// format's or it has none (the default, stl): another extension is refused
// unless the format key is given. The standard output and a pipe or device
// that exists already are streams whose names choose nothing.
int check_output_name(const run_settings& settings, const std::string& output, bool to_stdout)
{
    if (settings.format != output_format::by_name || to_stdout) return 1;
    const std::string extension = path_extension(output.c_str());
    if (extension.empty() || extension_names_format(extension)) return 1;
    struct stat st;
    if (stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return 1;
    qor::error_line("error: %s: the extension %s names no output format (%s); set format to write it anyway",
                    output.c_str(), extension.c_str(), format_extensions_text().c_str());
    return -1;
}

} // namespace

int check_mesh_output(const run_settings& settings, const std::string& output, bool to_stdout)
{
    if (check_output_name(settings, output, to_stdout) < 0) return -1;
    const mesh_format format = effective_format(settings, output.c_str());
    if (settings.pipeline == pipeline_kind::direct && format != mesh_format::stl) {
        qor::error_line("error: format %s (for %s) needs pipeline = lattice; pipeline = direct writes stl",
                        mesh_format_name(format), output.c_str());
        return -1;
    }
    std::string welded;
    for (int i = 0; mesh_format_word(i) != nullptr; ++i)
        if (mesh_format_needs_welded(static_cast<mesh_format>(i)))
            welded += std::string(welded.empty() ? "" : ", ") + mesh_format_word(i);
    // ASCII STL is the mesher's triangles byte for byte: it is not moved.
    if (!mesh_format_needs_welded(format) && !placement_is_identity(run_placement(settings))) {
        qor::error_line("error: size and up = z place the welded formats (%s); format %s (for %s) keeps the "
                        "mesher's coordinates",
                        welded.c_str(), mesh_format_name(format), output.c_str());
        return -1;
    }
    // Normals and colours are vertex records, which only the indexed formats
    // have, and not all of them hold both.
    const auto holds = [](mesh_format f, bool normals) {
        format_row const& row = format_row_of(f);
        return row.indexed && (normals ? row.holds.normals : row.holds.colours);
    };
    const bool colours = settings.colour != colour_source::none;
    if (((settings.normals && !holds(format, true)) || (colours && !holds(format, false)))) {
        const bool normals = settings.normals && !holds(format, true);
        std::string able;
        for (int i = 0; mesh_format_word(i) != nullptr; ++i)
            if (holds(static_cast<mesh_format>(i), normals))
                able += std::string(able.empty() ? "" : ", ") + mesh_format_word(i);
        qor::error_line(
            "error: %s the vertices of the indexed formats that hold them (%s); format %s (for %s) has no vertex %s",
            normals ? "normals = 1 puts normals on" : "colour puts colours on", able.c_str(), mesh_format_name(format),
            output.c_str(), normals ? "normals" : "colours");
        return -1;
    }
    // ASCII STL is the mesher's triangles as meshed: simplification is for the welded formats.
    if (settings.simplify > 0 && !mesh_format_needs_welded(format)) {
        qor::error_line("error: simplify = %d needs a welded format (%s); format %s (for %s) writes the triangles "
                        "as meshed",
                        settings.simplify, welded.c_str(), mesh_format_name(format), output.c_str());
        return -1;
    }
    return 1;
}

} // namespace fractallevelset
} // namespace qorcuda
