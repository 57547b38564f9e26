// The triangle bag and its ASCII STL writer.
#include "fractallevelset/qorcufracls_bagoftriangles.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fls = qorcuda::fractallevelset;

namespace {

// TempDir() already ends in a path separator, so the prefix is joined on directly. Tests must pass
// different names, or two running at once would share one file.
std::string temp_path(const char* name) { return ::testing::TempDir() + "bagoftriangles_test_" + name; }

// Binary mode keeps the line ends exactly as they were written. A file that cannot be opened reads
// as an empty string, so the comparison in the caller fails instead of the helper.
std::string read_file(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// ASSERT_EQ needs a void function, so it can stand here but not in stl_of, which returns a string.
// A failed resize skips the copy and returns to the caller with the failure recorded.
void set_floats(fls::bagoftriangles& bag, std::vector<float> const& v)
{
    ASSERT_EQ(bag.buffer.resize(static_cast<int>(v.size())), 1);
    for (std::size_t i = 0; i < v.size(); ++i) bag.buffer.data[i] = v[i];
}

std::string stl_of(std::vector<float> const& v, const char* name)
{
    fls::bagoftriangles bag;
    set_floats(bag, v);
    const std::string path = temp_path(name);
    EXPECT_EQ(bag.save_stl(path.c_str()), 1);
    const std::string text = read_file(path);
    std::remove(path.c_str());
    return text;
}

// Numbers are passed as text because the comparison is of characters: "1" and "1.0" would differ.
// Indentation is by tabs, and every line ends in a newline.
std::string facet(const char* normal, const char* v0, const char* v1, const char* v2)
{
    return std::string("facet normal ") + normal + "\n\touter loop\n\t\tvertex " + v0 + "\n\t\tvertex " + v1 +
           "\n\t\tvertex " + v2 + "\n\tendloop\nendfacet\n";
}

} // namespace

TEST(Bagoftriangles, StartsEmpty)
{
    const fls::bagoftriangles bag;
    EXPECT_EQ(bag.buffer.length, 0);
    EXPECT_EQ(bag.buffer.data, nullptr);
}

TEST(SaveStl, EmptyBagWritesTwoLines)
{
    EXPECT_EQ(stl_of({}, "empty.stl"), "solid levelset\nendsolid levelset\n");
    // Fewer than 9 floats make no facet either.
    EXPECT_EQ(stl_of({1, 2, 3, 4, 5, 6, 7, 8}, "eight.stl"), "solid levelset\nendsolid levelset\n");
}

TEST(SaveStl, OneTriangle)
{
    // The edges from the first vertex are (1,0,0) and (0,1,0); their cross product is (0,0,1).
    EXPECT_EQ(stl_of({0, 0, 0, 1, 0, 0, 0, 1, 0}, "one.stl"),
              "solid levelset\n" + facet("0 0 1", "0 0 0", "1 0 0", "0 1 0") + "endsolid levelset\n");
}

TEST(SaveStl, StoredWindingGivesTheNormal)
{
    // The same corners with the first two swapped: edges (-1,0,0) and (-1,1,0) give (0,0,-1).
    EXPECT_EQ(stl_of({1, 0, 0, 0, 0, 0, 0, 1, 0}, "flipped.stl"),
              "solid levelset\n" + facet("0 0 -1", "1 0 0", "0 0 0", "0 1 0") + "endsolid levelset\n");
}

TEST(SaveStl, DegenerateTrianglesGetZeroNormal)
{
    // The first triangle repeats a vertex, the second has its corners on one line. Both cross
    // products have length zero, so dividing by it would print nan; the facets are still written,
    // with 0 0 0.
    EXPECT_EQ(stl_of({1, 2, 3, 1, 2, 3, 4, 5, 6, 0, 0, 0, 1, 1, 1, 2, 2, 2}, "degenerate.stl"),
              "solid levelset\n" + facet("0 0 0", "1 2 3", "1 2 3", "4 5 6") +
                  facet("0 0 0", "0 0 0", "1 1 1", "2 2 2") + "endsolid levelset\n");
}

TEST(SaveStl, IgnoresFloatsAfterTheLastWholeTriangle)
{
    EXPECT_EQ(stl_of({0, 0, 0, 1, 0, 0, 0, 1, 0, 42}, "ten.stl"),
              "solid levelset\n" + facet("0 0 1", "0 0 0", "1 0 0", "0 1 0") + "endsolid levelset\n");
}

TEST(SaveStl, SixSignificantDigits)
{
    // The three vertices share this z, so its rounding to float cancels in the edges and the
    // normal stays exactly 0 0 1.
    const float z = 123456789.0f;
    EXPECT_EQ(stl_of({0.1f, -2.5e-7f, z, 1.1f, -2.5e-7f, z, 0.1f, 1.0f / 3.0f, z}, "digits.stl"),
              "solid levelset\n" +
                  facet("0 0 1", "0.1 -2.5e-07 1.23457e+08", "1.1 -2.5e-07 1.23457e+08", "0.1 0.333333 1.23457e+08") +
                  "endsolid levelset\n");
}

// Values whose seventh significant digit is not zero, in the vertices and in
// the normal: printed with five or seven digits they would read differently.
TEST(SaveStl, AllSixDigitsOfVerticesAndNormals)
{
    const float a = 1.234567f, b = -98.76543f, c = 0.000123456789f;
    EXPECT_EQ(stl_of({a, b, c, a + 1.0f, b, c, a, b + 1.0f, c + 1.0f}, "six.stl"),
              "solid levelset\n" +
                  facet("0 -0.707107 0.707107", "1.23457 -98.7654 0.000123457", "2.23457 -98.7654 0.000123457",
                        "1.23457 -97.7654 1.00012") +
                  "endsolid levelset\n");
    // A normal with three unequal components.
    EXPECT_EQ(stl_of({0, 0, 0, 3, 0, 0, 0, 2, 7}, "tilted.stl"),
              "solid levelset\n" + facet("0 -0.961524 0.274721", "0 0 0", "3 0 0", "0 2 7") + "endsolid levelset\n");
}

TEST(SaveStl, ReplacesAnExistingFile)
{
    const std::string path = temp_path("replace.stl");
    {
        // The stream closes at the end of this block, so its text is on disk before save_stl runs.
        // It is far longer than the two expected lines, so a writer that did not truncate would
        // leave a tail of x.
        std::ofstream out(path);
        out << std::string(5000, 'x');
    }
    fls::bagoftriangles bag;
    ASSERT_EQ(bag.save_stl(path.c_str()), 1);
    EXPECT_EQ(read_file(path), "solid levelset\nendsolid levelset\n");
    std::remove(path.c_str());
}

TEST(SaveStl, MissingDirectoryFailsAndWritesNothing)
{
    const std::string dir = temp_path("no_such_dir");
    const std::string path = dir + "/out.stl";
    fls::bagoftriangles bag;
    set_floats(bag, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    EXPECT_EQ(bag.save_stl(path.c_str()), -1);
    EXPECT_FALSE(std::ifstream(path).good());
    // A failed save must leave the triangles in the bag as they were.
    EXPECT_EQ(bag.buffer.length, 9);
    EXPECT_EQ(bag.buffer.data[3], 1.0f);
}

TEST(SaveStl, AFailedWriteIsReported)
{
    // /dev/full opens for writing, and every write to it fails with "no space left".
    if (!std::ifstream("/dev/full").good()) GTEST_SKIP() << "no /dev/full here";
    fls::bagoftriangles bag;
    set_floats(bag, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    // Output this short can sit in a buffer until the file is flushed or closed, so the error may
    // show only there and must still reach the return value.
    EXPECT_EQ(bag.save_stl("/dev/full"), -1);
}
