/*
 * Lists the files a run touches and refuses the list when two of them collide. run_files builds it
 * from the operating mode, the deck first, and check_run_files then holds each written entry
 * against those before it. The first clash prints one error line and ends the check.
 */
#include "fractallevelset/settings/run_files.hpp"

#include "fractallevelset/files/output_file.hpp"
#include "fractallevelset/study/study.hpp"
#include "qorbase/messages.hpp"

namespace qorcuda {
namespace fractallevelset {

std::vector<run_file> run_files(const run_settings& s, const std::string& deck, const std::string& output)
{
    std::vector<run_file> files;
    if (!deck.empty()) files.push_back({"the deck", deck, false});
    const operating_mode mode = mode_of(s);
    if (mode == operating_mode::mesh) files.push_back({"the output", output, true});
    if ((mode == operating_mode::mesh || mode == operating_mode::area) && !s.preview.empty())
        files.push_back({"the preview", s.preview, true});
    if (mode == operating_mode::study) {
        files.push_back({"the study's table", study_path(output, ".csv"), true});
        files.push_back({"the study's plot", study_path(output, ".svg"), true});
    }
    return files;
}

int check_run_files(const std::vector<run_file>& files)
{
    for (std::size_t i = 0; i < files.size(); ++i) {
        const run_file& f = files[i];
        // The deck is not tested as f, only as an earlier g. It has to stay ahead of the outputs
        // in the list: an unwritten entry after an output would not be compared with it.
        if (!f.written) continue;
        if (output_is_stderr(f.path.c_str())) {
            qor::error_line("error: %s %s is the standard error, which takes the run's messages; name a file, or - "
                            "for the standard output",
                            f.role, f.path.c_str());
            return -1;
        }
        for (std::size_t j = 0; j < i; ++j) {
            const run_file& g = files[j];
            // Two outputs on the standard output get a message of their own, so this comes before
            // the same-file test.
            if (g.written && output_is_stdout(f.path.c_str()) && output_is_stdout(g.path.c_str())) {
                qor::error_line("error: %s %s and %s %s are both the standard output; every output needs a stream "
                                "of its own",
                                g.role, g.path.c_str(), f.role, f.path.c_str());
                return -1;
            }
            if (!output_same_file(f.path.c_str(), g.path.c_str())) continue;
            qor::error_line("error: %s %s is %s %s itself; every output needs a name of its own", f.role,
                            f.path.c_str(), g.role, g.path.c_str());
            return -1;
        }
    }
    return 1;
}

} // namespace fractallevelset
} // namespace qorcuda
