// OBJ's records: v lines of the shortest exact floats, 1-based faces, and
// with normals a vn line after each v line and faces that name both.
#include "fractallevelset/formats/obj.hpp"
#include "fractallevelset/formats/parallel_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace fls = qorcuda::fractallevelset;

// Compares OBJ output with whole expected strings. obj_vertices and obj_faces only describe the
// work as a text_job; text_of runs it through write_text_parallel, with append gathering the
// bytes. The header is a plain string and is checked apart.
int append(void* ctx, const void* data, std::size_t n)
{
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), n);
    return 1;
}

std::string text_of(fls::text_job const& job)
{
    std::string out;
    fls::text_scratch scratch;
    long skipped = 0;
    long long bytes = 0;
    // The reported byte count is checked against what reached the sink, so every text compared
    // below tests the count too.
    EXPECT_EQ(fls::write_text_parallel(job, fls::byte_out{append, &out}, &scratch, &skipped, &bytes), 1);
    EXPECT_EQ(bytes, static_cast<long long>(out.size()));
    return out;
}

TEST(Obj, RecordsWithAndWithoutNormals)
{
    // The values cover a short decimal, an exponent, a negative zero that keeps its sign, and
    // 2^24, which is written out in full.
    const std::vector<float> v = {0.1f, -2.0f, 3.5e-7f, 1.0f, 0.0f, -0.0f, 16777216.0f, 0.3333333f, -1.5f};
    const std::vector<float> n = {0.0f, 0.0f, 1.0f, 0.6f, 0.8f, 0.0f, -1.0f, 0.0f, 0.0f};
    const std::vector<std::int64_t> f = {0, 1, 2, 2, 1, 0};
    const fls::vertex_list plain{3, v.data()};
    EXPECT_EQ(text_of(fls::obj_vertices(&plain)), "v 0.1 -2 3.5e-07\nv 1 0 -0\nv 16777216 0.3333333 -1.5\n");
    EXPECT_EQ(text_of(fls::obj_faces(f.data(), 2, fls::vertex_attributes{})), "f 1 2 3\nf 3 2 1\n");
    const fls::vertex_list with{3, v.data(), n.data()};
    EXPECT_EQ(text_of(fls::obj_vertices(&with)), "v 0.1 -2 3.5e-07\nvn 0 0 1\nv 1 0 -0\nvn 0.6 0.8 0\n"
                                                 "v 16777216 0.3333333 -1.5\nvn -1 0 0\n");
    // Each corner repeats one index for position and normal, with the texture slot empty between
    // the slashes: index 0 becomes 1//1.
    EXPECT_EQ(text_of(fls::obj_faces(f.data(), 2, fls::vertex_attributes{true, false})),
              "f 1//1 2//2 3//3\nf 3//3 2//2 1//1\n");
    // Colours have no OBJ field: the records are those without them.
    const std::vector<std::uint8_t> c = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const fls::vertex_list coloured{3, v.data(), nullptr, c.data()};
    EXPECT_EQ(text_of(fls::obj_vertices(&coloured)), text_of(fls::obj_vertices(&plain)));
}

TEST(Obj, TheHeaderLineHasOneSizeAndNamesTheCounts)
{
    // The totals take triangles first, then vertices, while the line names vertices first.
    const std::string h = fls::obj_header(fls::mesh_totals{12, 7});
    EXPECT_EQ(h.rfind("# levelset: 7 vertices, 12 faces", 0), 0u) << h;
    EXPECT_EQ(h.back(), '\n');
    // 12 has one digit more than 0, so the header must make up the difference elsewhere in the
    // line.
    EXPECT_EQ(fls::obj_header(fls::mesh_totals{0, 0}).size(), h.size());
}

} // namespace
