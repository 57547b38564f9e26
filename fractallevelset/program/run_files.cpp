/*
 * Lists the paths a run touches according to its mode, then compares them pairwise so that a clash
 * is found before one file overwrites another. The roles in the list serve only to word the error.
 */
#include "fractallevelset/program/run_files.hpp"

#include "fractallevelset/files/output_file.hpp"
#include "fractallevelset/study/study.hpp"
#include "qorbase/messages.hpp"

namespace qorcuda {
namespace fractallevelset {

std::vector<run_file> run_files(const run_settings& s, const std::string& deck, const std::string& output)
{
    std::vector<run_file> files;
    if (!deck.empty()) files.push_back({"the deck", deck});
    const operating_mode mode = mode_of(s);
    if (mode == operating_mode::mesh) files.push_back({"the output", output});
    // A study writes no picture, so its preview setting adds no entry.
    if ((mode == operating_mode::mesh || mode == operating_mode::area) && !s.preview.empty())
        files.push_back({"the preview", s.preview});
    if (mode == operating_mode::study) {
        files.push_back({"the study's table", study_path(output, ".csv")});
        files.push_back({"the study's plot", study_path(output, ".svg")});
    }
    return files;
}

int check_run_files(const std::vector<run_file>& files)
{
    // Each pair is compared once, later entry against earlier: three files give (1,0), (2,0),
    // (2,1). The message therefore names the later file first, and an empty list passes.
    for (std::size_t i = 0; i < files.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) {
            if (!output_same_file(files[i].path.c_str(), files[j].path.c_str())) continue;
            qor::error_line("error: %s %s is %s %s itself; every output needs a name of its own", files[i].role,
                            files[i].path.c_str(), files[j].role, files[j].path.c_str());
            return -1;
        }
    return 1;
}

} // namespace fractallevelset
} // namespace qorcuda
