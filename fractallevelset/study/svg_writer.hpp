#pragma once
// A small SVG writer: elements appended as text to a string.

#include <string>

namespace qorcuda {
namespace fractallevelset {

// The XML declaration and the opening svg element of a width x height picture.
void svg_begin(std::string* out, int width, int height);
// The closing svg element.
void svg_end(std::string* out);

// text with &, <, >, " and ' written as XML entities.
std::string svg_escape(const std::string& text);

// A filled rectangle.
void svg_rect(std::string* out, double x, double y, double w, double h, const char* fill);
// A line; dash is a stroke-dasharray such as "6 4", or null for a solid line.
void svg_line(std::string* out, double x0, double y0, double x1, double y1, const char* stroke, double width,
              const char* dash = nullptr);
// A polyline through n points (xs[i], ys[i]).
void svg_polyline(std::string* out, const double* xs, const double* ys, int n, const char* stroke, double width);
// A filled circle; attrs (may be null) is appended inside the tag as given
// (already escaped), for example data-* attributes.
void svg_circle(std::string* out, double x, double y, double r, const char* fill, const char* attrs = nullptr);
// Text at (x, y); anchor is "start", "middle" or "end"; rotate turns it by
// that many degrees about (x, y).
void svg_text(std::string* out, double x, double y, const std::string& text, double size, const char* anchor,
              const char* fill = "#222", double rotate = 0.0);

} // namespace fractallevelset
} // namespace qorcuda
