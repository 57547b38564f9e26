// SVG elements as text.

#include "fractallevelset/study/svg_writer.hpp"

#include <cstdio>

namespace qorcuda {
namespace fractallevelset {

namespace {

// Coordinates to two decimals: enough for a picture, short in the file.
void append_number(std::string* out, double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    out->append(buf);
}

// The leading space separates the attribute from whatever precedes it, so callers append
// attributes straight after the element name.
void attr(std::string* out, const char* name, double v)
{
    out->push_back(' ');
    out->append(name);
    out->append("=\"");
    append_number(out, v);
    out->push_back('"');
}

// The value is escaped, so a quote inside it cannot end the attribute early. v must not be null,
// as it is converted to a std::string.
void attr(std::string* out, const char* name, const char* v)
{
    out->push_back(' ');
    out->append(name);
    out->append("=\"");
    out->append(svg_escape(v));
    out->push_back('"');
}

} // namespace

// The viewBox repeats the size, so one user unit is one pixel and callers can work in pixels. This
// has to be the first call on a picture and svg_end the last, since the root element stays open
// between them.
void svg_begin(std::string* out, int width, int height)
{
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
                  "font-family=\"sans-serif\">\n",
                  width, height, width, height);
    out->append(buf);
}

void svg_end(std::string* out) { out->append("</svg>\n"); }

// A single pass over the input means the ampersands it inserts are not escaped again: a<b&c
// becomes a&lt;b&amp;c. Bytes of multi-byte UTF-8 characters pass through unchanged.
std::string svg_escape(const std::string& text)
{
    std::string s;
    s.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': s.append("&amp;"); break;
        case '<': s.append("&lt;"); break;
        case '>': s.append("&gt;"); break;
        case '"': s.append("&quot;"); break;
        case '\'': s.append("&apos;"); break;
        default: s.push_back(c);
        }
    }
    return s;
}

void svg_rect(std::string* out, double x, double y, double w, double h, const char* fill)
{
    out->append("<rect");
    attr(out, "x", x);
    attr(out, "y", y);
    attr(out, "width", w);
    attr(out, "height", h);
    attr(out, "fill", fill);
    out->append("/>\n");
}

void svg_line(std::string* out, double x0, double y0, double x1, double y1, const char* stroke, double width,
              const char* dash)
{
    out->append("<line");
    attr(out, "x1", x0);
    attr(out, "y1", y0);
    attr(out, "x2", x1);
    attr(out, "y2", y1);
    attr(out, "stroke", stroke);
    attr(out, "stroke-width", width);
    // Leaving the attribute out gives a solid line; "6 4" draws 6 units and skips 4.
    if (dash != nullptr) attr(out, "stroke-dasharray", dash);
    out->append("/>\n");
}

// xs and ys must each hold n values.
void svg_polyline(std::string* out, const double* xs, const double* ys, int n, const char* stroke, double width)
{
    out->append("<polyline points=\"");
    for (int i = 0; i < n; ++i) {
        if (i > 0) out->push_back(' ');
        append_number(out, xs[i]);
        out->push_back(',');
        append_number(out, ys[i]);
    }
    out->push_back('"');
    // SVG fills a polyline in black by default, closing it from last point to first, so the fill
    // has to be switched off.
    attr(out, "fill", "none");
    attr(out, "stroke", stroke);
    attr(out, "stroke-width", width);
    out->append("/>\n");
}

// attrs goes into the tag as it stands, so the caller must pass complete attributes with their
// values already escaped.
void svg_circle(std::string* out, double x, double y, double r, const char* fill, const char* attrs)
{
    out->append("<circle");
    attr(out, "cx", x);
    attr(out, "cy", y);
    attr(out, "r", r);
    attr(out, "fill", fill);
    if (attrs != nullptr) {
        out->push_back(' ');
        out->append(attrs);
    }
    out->append("/>\n");
}

void svg_text(std::string* out, double x, double y, const std::string& text, double size, const char* anchor,
              const char* fill, double rotate)
{
    out->append("<text");
    attr(out, "x", x);
    attr(out, "y", y);
    attr(out, "font-size", size);
    attr(out, "text-anchor", anchor);
    attr(out, "fill", fill);
    // The rotation is about (x, y) itself, so the text turns around its anchor and stays in place;
    // -90 makes it read upwards.
    if (rotate != 0.0) {
        char buf[96];
        std::snprintf(buf, sizeof buf, " transform=\"rotate(%.2f %.2f %.2f)\"", rotate, x, y);
        out->append(buf);
    }
    out->push_back('>');
    out->append(svg_escape(text));
    out->append("</text>\n");
}

} // namespace fractallevelset
} // namespace qorcuda
