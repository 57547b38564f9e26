/*
 * Fills each line with as many words as fit before starting the next.
 */
#include "fractallevelset/formats/usage_lines.hpp"

#include <algorithm>

namespace qorcuda {
namespace fractallevelset {

void print_usage_lines(std::FILE* out, const std::string& lead, const std::string& text)
{
    std::string line = lead;
    bool empty = true; // no word of the text on this line yet
    std::size_t at = 0;
    while (at < text.size()) {
        // After the last space find gives npos, which min turns into the text's end.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        // The 1 is the joining space: 95 columns and a 4-letter word make exactly 100 and still
        // fit.
        if (!empty && line.size() + 1 + word.size() > usage_width) {
            std::fprintf(out, "%s\n", line.c_str());
            line.assign(lead.size(), ' ');
            empty = true;
        }
        if (!empty) line += ' ';
        line += word;
        empty = false;
    }
    std::fprintf(out, "%s\n", line.c_str());
}

} // namespace fractallevelset
} // namespace qorcuda
