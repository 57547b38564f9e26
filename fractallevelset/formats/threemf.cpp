/*
 * Formats a mesh's records as model XML and frames that XML as a zip package, field by field. The
 * text_job makers pair a formatter with the most bytes one record may take and a pointer to the
 * caller's data. threemf_header and threemf_trailer each rebuild the model's entry through
 * model_entry, so they need the same totals, with the body's checksum and sizes complete.
 * Otherwise the local and central headers would disagree about the model, and the directory's
 * offsets would miss the parts after it.
 */
#include "fractallevelset/formats/threemf.hpp"

#include "fractallevelset/formats/deflate_pieces.hpp"
#include "fractallevelset/formats/text_numbers.hpp"

#include <zlib.h>

#include <cstring>

namespace qorcuda {
namespace fractallevelset {

const char threemf_between[] = "</vertices>\n<triangles>\n";
// pid and pindex make colour 0 of the group the object's default; the coloured triangle lines
// still name a colour for each corner.
const char threemf_colours_between[] = "</m:colorgroup>\n<object id=\"1\" type=\"model\" pid=\"2\" pindex=\"0\">\n"
                                       "<mesh>\n<vertices>\n";

namespace {

// The literal text of a vertex line is 25 bytes, so 34 leaves a little room. put_text does not
// check for space: whoever lengthens a literal has to raise its bound here.
constexpr int vertex_text_max = 34 + 3 * number_text_max;
// Exactly the literal bytes of a plain triangle line, 14 + 6 + 6 + 4 = 30.
constexpr int face_text_max = 30 + 3 * number_text_max;
constexpr int coloured_face_text_max = 60 + 6 * number_text_max;
// 17 bytes of text, six hex digits and a 4-byte end make 27, with none to spare.
constexpr int colour_text_max = 27;

// rels_text names this path as its target, so the two have to change together.
const char model_name[] = "3D/3dmodel.model";
const char model_opening[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<model unit=\"millimeter\" xml:lang=\"en-US\" "
                             "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
                             "<metadata name=\"Application\">fractallevelset</metadata>\n"
                             "<resources>\n<object id=\"1\" type=\"model\">\n<mesh>\n<vertices>\n";
// With colours: the colour group (id 2, one colour per vertex in id order)
// before the object, which opens in threemf_colours_between.
const char coloured_opening[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<model unit=\"millimeter\" xml:lang=\"en-US\" "
                                "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
                                "xmlns:m=\"http://schemas.microsoft.com/3dmanufacturing/material/2015/02\">\n"
                                "<metadata name=\"Application\">fractallevelset</metadata>\n"
                                "<resources>\n<m:colorgroup id=\"2\">\n";
// Ends the model with or without colours: the object has id 1 in both, and the build item refers
// to it.
const char model_closing[] = "</triangles>\n</mesh>\n</object>\n</resources>\n"
                             "<build>\n<item objectid=\"1\"/>\n</build>\n</model>\n";
const char types_name[] = "[Content_Types].xml";
const char types_text[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"model\" ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>"
    "</Types>\n";
const char rels_name[] = "_rels/.rels";
const char rels_text[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                         "<Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
                         "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>"
                         "</Relationships>\n";

// 1980-01-01 00:00, the earliest DOS date: the package's bytes do not depend
// on when it was written.
constexpr std::uint16_t dos_time = 0, dos_date = (0 << 9) | (1 << 5) | 1;
// Version 4.5 of the zip format, the one that brings the zip64 fields.
constexpr std::uint16_t zip64_version = 45;
// Fills a 32-bit field to tell the reader that the value stands in 64 bits elsewhere.
constexpr std::uint32_t beyond32 = 0xFFFFFFFFu;

// Zip numbers are little-endian: 0x0403 goes out as 03, then 04, whatever the host's byte order.
// Bits above the low 16 are dropped.
void put16(std::string* s, std::uint32_t v)
{
    s->push_back(static_cast<char>(v & 0xFF));
    s->push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string* s, std::uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
void put64(std::string* s, std::uint64_t v)
{
    put32(s, static_cast<std::uint32_t>(v));
    put32(s, static_cast<std::uint32_t>(v >> 32));
}

struct entry {
    const char* name;
    std::uint16_t method; // 8 deflated, 0 stored
    std::uint32_t crc;
    // Bytes as packed, bytes of plain text, and where the part's local header starts in the
    // package.
    std::uint64_t packed, text, offset;
};

// The fields a local and a central header share, from the flags to the
// name's length; sizes64: the sizes stand in the zip64 field instead.
void put_entry_fields(std::string* h, entry const& e, bool sizes64)
{
    // No flags: the checksum and sizes stand in the header itself and not after the data, so they
    // must be known when it is made.
    put16(h, 0);
    put16(h, e.method);
    put16(h, dos_time);
    put16(h, dos_date);
    put32(h, e.crc);
    put32(h, sizes64 ? beyond32 : static_cast<std::uint32_t>(e.packed));
    put32(h, sizes64 ? beyond32 : static_cast<std::uint32_t>(e.text));
    put16(h, static_cast<std::uint32_t>(std::strlen(e.name)));
}

// A local header; the model's sizes in a zip64 field.
std::string local_header(entry const& e, bool zip64)
{
    std::string h;
    put32(&h, 0x04034b50u);
    put16(&h, zip64 ? zip64_version : 20);
    put_entry_fields(&h, e, zip64);
    put16(&h, zip64 ? 20 : 0);
    h += e.name;
    if (zip64) {
        // Field id 1 with 16 bytes of data. The plain size comes before the packed one, the
        // reverse of the 32-bit fields; with the 4-byte head this makes the 20 announced above.
        put16(&h, 1);
        put16(&h, 16);
        put64(&h, e.text);
        put64(&h, e.packed);
    }
    return h;
}

// A central directory header: the model's sizes and every offset in a zip64 field.
std::string central_header(entry const& e, bool sizes64)
{
    std::string h;
    put32(&h, 0x02014b50u);
    put16(&h, zip64_version);
    put16(&h, zip64_version);
    put_entry_fields(&h, e, sizes64);
    // A 4-byte head and three or one 64-bit values: 4 + 24 = 28, or 4 + 8 = 12.
    put16(&h, sizes64 ? 28 : 12);
    put16(&h, 0);
    put16(&h, 0);
    put16(&h, 0);
    put32(&h, 0);
    // The small parts come after the model, so even their offsets may pass 32 bits.
    put32(&h, beyond32);
    h += e.name;
    put16(&h, 1);
    put16(&h, sizes64 ? 24 : 8);
    if (sizes64) {
        put64(&h, e.text);
        put64(&h, e.packed);
    }
    put64(&h, e.offset);
    return h;
}

std::uint32_t crc_of(const char* text)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(text), static_cast<uInt>(std::strlen(text))));
}

// The model part as a whole: its opening piece, the body, the closing piece.
entry model_entry(mesh_totals const& t, std::string* opening, std::string* closing)
{
    deflate_sum open_sum, close_sum;
    const std::string o = deflate_piece(t.attributes.colours ? coloured_opening : model_opening, &open_sum);
    const std::string c = deflate_final(model_closing, &close_sum);
    if (opening != nullptr) *opening = o;
    if (closing != nullptr) *closing = c;
    // A checksum depends on the order of the bytes, so the sums are joined as the pieces lie in
    // the file: opening, body, closing.
    const deflate_sum whole = deflate_sum_of(deflate_sum_of(open_sum, t.body), close_sum);
    // Offset 0, as the model is the package's first part.
    return entry{model_name, 8, whole.crc, whole.packed, whole.text, 0};
}

// Copies s without its closing NUL and returns the new end.
char* put_text(char* out, const char* s)
{
    while (*s != '\0') *out++ = *s++;
    return out;
}

// Record i depends on nothing but positions 3i to 3i + 2, so a range of records can be formatted
// apart from the others.
char* format_vertices(void* p, long first, long last, char* out, long*)
{
    vertex_list const& l = *static_cast<const vertex_list*>(p);
    for (long i = first; i < last; ++i) {
        const float* v = l.positions + 3 * i;
        out = put_text(out, "<vertex x=\"");
        out = put_float_exact(out, v[0]);
        out = put_text(out, "\" y=\"");
        out = put_float_exact(out, v[1]);
        out = put_text(out, "\" z=\"");
        out = put_float_exact(out, v[2]);
        out = put_text(out, "\"/>\n");
    }
    return out;
}

// A triangle's line: its corners' ids, and with colours their colours' too
// (colour i of the group is vertex i's).
char* put_triangle(char* out, const std::int64_t* f, bool coloured)
{
    static const char* const corners[3] = {"<triangle v1=\"", "\" v2=\"", "\" v3=\""};
    // Each piece first closes the quote of the number before it. Corners 5, 6 and 7 give v1="5"
    // v2="6" v3="7", then pid="2" p1="5" p2="6" p3="7".
    static const char* const colours[3] = {"\" pid=\"2\" p1=\"", "\" p2=\"", "\" p3=\""};
    for (int k = 0; k < 3; ++k) {
        out = put_text(out, corners[k]);
        out = put_uint(out, static_cast<std::uint64_t>(f[k]));
    }
    for (int k = 0; coloured && k < 3; ++k) {
        out = put_text(out, colours[k]);
        out = put_uint(out, static_cast<std::uint64_t>(f[k]));
    }
    return put_text(out, "\"/>\n");
}

char* format_faces(void* p, long first, long last, char* out, long*)
{
    const std::int64_t* f = static_cast<const std::int64_t*>(p);
    for (long i = first; i < last; ++i) out = put_triangle(out, f + 3 * i, false);
    return out;
}

char* format_coloured_faces(void* p, long first, long last, char* out, long*)
{
    const std::int64_t* f = static_cast<const std::int64_t*>(p);
    for (long i = first; i < last; ++i) out = put_triangle(out, f + 3 * i, true);
    return out;
}

char* format_colours(void* p, long first, long last, char* out, long*)
{
    static const char hex[] = "0123456789ABCDEF";
    vertex_list const& l = *static_cast<const vertex_list*>(p);
    for (long i = first; i < last; ++i) {
        const std::uint8_t* c = l.colours + 3 * i;
        out = put_text(out, "<m:color color=\"#");
        // High digit first: the bytes 255, 128, 0 become FF8000.
        for (int k = 0; k < 3; ++k) {
            *out++ = hex[c[k] >> 4];
            *out++ = hex[c[k] & 0xF];
        }
        out = put_text(out, "\"/>\n");
    }
    return out;
}

} // namespace

// The job keeps only the pointer, so the list has to outlive it. The const_cast serves the job's
// untyped pointer; the formatter casts back to const and only reads.
text_job threemf_colours(vertex_list const* list)
{
    return text_job{list->n, static_cast<std::size_t>(colour_text_max), format_colours, const_cast<vertex_list*>(list)};
}

text_job threemf_vertices(vertex_list const* list)
{
    return text_job{list->n, static_cast<std::size_t>(vertex_text_max), format_vertices,
                    const_cast<vertex_list*>(list)};
}

text_job threemf_faces(const std::int64_t* faces, long n, vertex_attributes a)
{
    // Bound and formatter go together: a coloured line with long ids can outgrow face_text_max.
    if (a.colours)
        return text_job{n, static_cast<std::size_t>(coloured_face_text_max), format_coloured_faces,
                        const_cast<std::int64_t*>(faces)};
    return text_job{n, static_cast<std::size_t>(face_text_max), format_faces, const_cast<std::int64_t*>(faces)};
}

// The length does not hang on the totals, since the numbers have fixed widths and the zip64 field
// is always written: 30 + 16 + 20 = 66 bytes, then the opening piece.
std::string threemf_header(mesh_totals const& t)
{
    std::string opening;
    const entry model = model_entry(t, &opening, nullptr);
    return local_header(model, true) + opening;
}

std::string threemf_trailer(mesh_totals const& t)
{
    std::string closing;
    entry model = model_entry(t, nullptr, &closing);
    const std::string model_header = local_header(model, true);
    std::string out = closing;
    // Where the package's next byte goes (the closing piece is in model.packed).
    const auto at = [&] { return model_header.size() + model.packed + out.size() - closing.size(); };
    // at() moves as out grows, so a part's offset is taken before its header is appended. Both
    // small parts are stored, hence the same size twice.
    entry types{types_name, 0, crc_of(types_text), std::strlen(types_text), std::strlen(types_text), at()};
    out += local_header(types, false) + types_text;
    entry rels{rels_name, 0, crc_of(rels_text), std::strlen(rels_text), std::strlen(rels_text), at()};
    out += local_header(rels, false) + rels_text;
    // Taken before the directory is appended; adding its size then gives the place of the zip64
    // end record. The three entries take 90 + 77 + 69 = 236 bytes.
    const std::uint64_t directory_at = at();
    const std::string directory =
        central_header(model, true) + central_header(types, false) + central_header(rels, false);
    out += directory;
    const std::uint64_t end64_at = directory_at + directory.size();
    put32(&out, 0x06064b50u);
    // The size of the rest of this record, without its first 12 bytes: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    put64(&out, 44);
    put16(&out, zip64_version);
    put16(&out, zip64_version);
    put32(&out, 0);
    put32(&out, 0);
    put64(&out, 3);
    put64(&out, 3);
    put64(&out, directory.size());
    put64(&out, directory_at);
    // The locator, 20 bytes that must stand directly before the classic end record: a reader steps
    // back over them to find the zip64 one.
    put32(&out, 0x07064b50u);
    put32(&out, 0);
    put64(&out, end64_at);
    put32(&out, 1);
    put32(&out, 0x06054b50u);
    put16(&out, 0);
    put16(&out, 0);
    put16(&out, 3);
    put16(&out, 3);
    put32(&out, static_cast<std::uint32_t>(directory.size()));
    // Sends the reader to the zip64 record for the directory's offset; the counts and the
    // directory's size are small enough to stand here themselves.
    put32(&out, beyond32);
    put16(&out, 0);
    return out;
}

} // namespace fractallevelset
} // namespace qorcuda
