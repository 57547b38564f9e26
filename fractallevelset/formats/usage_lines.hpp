#pragma once
// Lines of the usage text kept within a terminal's width: a lead (a key and
// its default, a format's columns) and a text broken at spaces, each further
// line indented to where the text began.

#include <cstddef>
#include <cstdio>
#include <string>

namespace qorcuda {
namespace fractallevelset {

// Columns a usage line takes at most.
constexpr std::size_t usage_width = 100;

// Prints lead and text as lines of at most usage_width columns (a word longer
// than a line stands alone on its own), the text's further lines indented by
// the lead's length.
void print_usage_lines(std::FILE* out, const std::string& lead, const std::string& text);

} // namespace fractallevelset
} // namespace qorcuda
