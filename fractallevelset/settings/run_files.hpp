#pragma once
// The files a run reads and writes, each by its role, and the check that no
// output replaces the deck or another output (also through a link, also when
// the file is not there yet).

#include "fractallevelset/settings/settings.hpp"

#include <string>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

struct run_file {
    const char* role; // "the deck", "the output", "the preview", ...
    std::string path;
    bool written; // an output ("-" the standard output), not the deck
};

// The deck (when named) and every file the run's mode writes: the mesh file
// (mode 1), the preview (modes 1 and 2), the study's CSV and SVG (mode 3).
std::vector<run_file> run_files(const run_settings& s, const std::string& deck, const std::string& output);

// Returns 1 when every file is a file of its own, no two outputs go to the
// standard output and none to the standard error; else prints one error
// line naming the first clash and returns -1. Called before the standard
// output is moved aside for the mesh or the picture.
int check_run_files(const std::vector<run_file>& files);

} // namespace fractallevelset
} // namespace qorcuda
