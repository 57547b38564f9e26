// ndarray records written by fwrite_ndarray, byte for byte.

#include "qorcuda/qorcuarray.hpp"
#include "qorcuda/qorcurandom_tests1.hpp"
#include "testsupport/stderr_capture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using qorcuda::cuarray;

// The resize comes first because it sets the element count that the writer checks against the
// shape and makes room for the stores into data.
template <typename T>
void set(cuarray<T>& a, std::initializer_list<T> v)
{
    a.resize(static_cast<int>(v.size()));
    int i = 0;
    for (T x : v) a.data[i++] = x;
}

// Everything written to a temporary file by write(fp).
template <typename W>
std::vector<unsigned char> written(W write)
{
    // tmpfile opens in binary update mode, so bytes such as 0x0A are kept as written, the same
    // handle can read them back, and the file goes away when it is closed.
    std::FILE* fp = std::tmpfile();
    EXPECT_NE(fp, nullptr);
    write(fp);
    std::vector<unsigned char> bytes;
    // Switching one stream from writing to reading needs a positioning call in between, and
    // reading has to start at byte 0.
    std::rewind(fp);
    // An int keeps EOF apart from a real 0xFF byte, which the record for -1 contains four times.
    int c;
    while ((c = std::fgetc(fp)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(fp);
    return bytes;
}

// Shifting puts the low byte first whatever the host's byte order, so 2 becomes 02 00 00 00.
std::vector<unsigned char> le32(std::initializer_list<std::uint32_t> words)
{
    std::vector<unsigned char> b;
    for (std::uint32_t w : words)
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<unsigned char>(w >> (8 * k)));
    return b;
}

// Gives a float's bit pattern so that it can sit in a word list beside the integers; 1.0f becomes
// 0x3F800000.
std::uint32_t fbits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

TEST(Ndarray, Shape3x2FloatIs36Bytes)
{
    cuarray<int> shape;
    cuarray<float> data;
    set(shape, {3, 2});
    set(data, {1.0f, -2.5f, 0.0f, 3.25f, 1e-3f, 7.0f});
    int r = 0;
    const auto bytes = written([&](std::FILE* fp) { r = qorcuda::fwrite_ndarray(fp, &shape, &data); });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(bytes, le32({2, 3, 2, fbits(1.0f), fbits(-2.5f), fbits(0.0f), fbits(3.25f), fbits(1e-3f), fbits(7.0f)}));
    // One word for the number of extents, two extents and six values make 9 words of 4 bytes.
    EXPECT_EQ(bytes.size(), 36u);
}

TEST(Ndarray, IntRecordsFollowOneAnother)
{
    cuarray<int> shape, data, shape1, data1;
    set(shape, {2, 2});
    set(data, {-1, 2, 3, 0x7fffffff});
    set(shape1, {1});
    set(data1, {42});
    // Both records go to one file: seven words, then three, with no padding or separator between
    // them.
    const auto bytes = written([&](std::FILE* fp) {
        qorcuda::fwrite_ndarray(fp, &shape, &data);
        qorcuda::fwrite_ndarray(fp, &shape1, &data1);
    });
    EXPECT_EQ(bytes, le32({2, 2, 2, 0xffffffffu, 2, 3, 0x7fffffffu, 1, 1, 42}));
}

TEST(Ndarray, ZeroExtentWritesTheShapeOnly)
{
    cuarray<int> shape;
    cuarray<float> empty;
    set(shape, {3, 0});
    const auto bytes = written([&](std::FILE* fp) { EXPECT_EQ(qorcuda::fwrite_ndarray(fp, &shape, &empty), 1); });
    EXPECT_EQ(bytes, le32({2, 3, 0}));

    // A negative extent counts as 0 too.
    set(shape, {-4, 5});
    // The extent is still stored as given, -4 being 0xfffffffc, although it makes the element
    // count 0.
    EXPECT_EQ(written([&](std::FILE* fp) { qorcuda::fwrite_ndarray(fp, &shape, &empty); }), le32({2, 0xfffffffcu, 5}));
}

TEST(Ndarray, NoExtentsCountAsOneElementButWriteOnlyNdim)
{
    // The shape is left without extents, so its product is the empty product 1, which matches the
    // single element; the 9 itself is not written.
    cuarray<int> shape;
    cuarray<int> one;
    set(one, {9});
    EXPECT_EQ(written([&](std::FILE* fp) { EXPECT_EQ(qorcuda::fwrite_ndarray(fp, &shape, &one), 1); }), le32({0}));
}

TEST(Ndarray, MismatchAndNullFileWriteNothing)
{
    cuarray<int> shape;
    cuarray<float> data;
    set(shape, {3, 0});
    set(data, {1.0f, 2.0f, 3.0f, 4.0f});
    std::vector<unsigned char> bytes;
    std::string out = qorcu_test::captured_stderr(
        [&] { bytes = written([&](std::FILE* fp) { EXPECT_EQ(qorcuda::fwrite_ndarray(fp, &shape, &data), -1); }); });
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(out, "fwrite_ndarray: buffer is size 4, while shape is size 0\n");

    set(shape, {2, 3});
    out = qorcu_test::captured_stderr(
        [&] { bytes = written([&](std::FILE* fp) { qorcuda::fwrite_ndarray(fp, &shape, &data); }); });
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(out, "fwrite_ndarray: buffer is size 4, while shape is size 6\n");

    // Shape and data still disagree here (6 against 4), so the lone fp=NULL message shows that the
    // file is checked before the sizes.
    out = qorcu_test::captured_stderr([&] { EXPECT_EQ(qorcuda::fwrite_ndarray(nullptr, &shape, &data), -1); });
    EXPECT_EQ(out, "fwrite_ndarray: fp=NULL\n");
}

TEST(Ndarray, HugeShapesDoNotOverflowTheCount)
{
    cuarray<int> shape;
    // The first two extents multiply to just under 2^62 and the third passes the 64-bit limit. The
    // reported count stays at the largest signed 64-bit value, where a wrapped product could match
    // a small buffer by accident.
    cuarray<float> data;
    set(shape, {0x7fffffff, 0x7fffffff, 0x7fffffff, 4});
    set(data, {1.0f});
    const std::string out = qorcu_test::captured_stderr(
        [&] { EXPECT_TRUE(written([&](std::FILE* fp) { qorcuda::fwrite_ndarray(fp, &shape, &data); }).empty()); });
    EXPECT_EQ(out, "fwrite_ndarray: buffer is size 1, while shape is size 9223372036854775807\n");
}

} // namespace
