/*
 * Encodes listed triangles as fixed-size binary STL records and builds the header before them.
 * Records depend only on their own triangle, so ranges can be encoded independently. None is left
 * out here, so the list's length is also the number of records.
 */
#include "fractallevelset/formats/stl_binary.hpp"

#include "fractallevelset/qorcufracls_tetrahedron.hpp"

#include <cstring>

namespace qorcuda {
namespace fractallevelset {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "binary STL is written from little-endian memory");

namespace {

char* format_records(void* ctx, long first, long last, char* out, long*)
{
    auto const* l = static_cast<triangle_list const*>(ctx);
    for (long i = first; i < last; ++i) {
        float b[9];
        triangle_corners(*l, i, b);
        triangle tr;
        tr.p0 = cuvec3f(b[0], b[1], b[2]);
        tr.p1 = cuvec3f(b[3], b[4], b[5]);
        tr.p2 = cuvec3f(b[6], b[7], b[8]);
        const cuvec3f n = tr.normal();
        const float nf[3] = {n.x, n.y, n.z};
        // Normal at byte 0, corners at 12, attribute at 48: 50 bytes. As 50 is no multiple of 4,
        // later records are unaligned and the floats are copied as bytes.
        std::memcpy(out, nf, 12);
        std::memcpy(out + 12, b, 36);
        out[48] = 0;
        out[49] = 0;
        out += stl_binary_record_bytes;
    }
    return out;
}

} // namespace

void stl_binary_header(std::uint32_t count, char out[stl_binary_header_bytes])
{
    std::memset(out, ' ', 80);
    const char name[] = "levelset binary STL";
    // Leaves out the terminating zero, so the padding stays spaces up to byte 80.
    std::memcpy(out, name, sizeof name - 1);
    std::memcpy(out + 80, &count, 4);
}

std::string stl_binary_header_text(mesh_totals const& totals)
{
    char h[stl_binary_header_bytes];
    stl_binary_header(static_cast<std::uint32_t>(totals.triangles), h);
    // The length is given because the count may contain zero bytes, which would end a C string
    // early.
    return std::string(h, sizeof h);
}

text_job stl_binary_records(triangle_list const* list)
{
    return text_job{list->n, static_cast<std::size_t>(stl_binary_record_bytes), format_records,
                    const_cast<triangle_list*>(list)};
}

} // namespace fractallevelset
} // namespace qorcuda
