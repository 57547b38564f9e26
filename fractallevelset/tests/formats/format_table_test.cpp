// Which format a run writes: the deck key format, else the output's extension.
#include "fractallevelset/formats/format_table.hpp"
#include "fractallevelset/program/driver.hpp"
#include "testsupport/files.hpp"
#include "testsupport/lines.hpp"
#include "testsupport/stderr_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fls = qorcuda::fractallevelset;
using fls::mesh_format;

// Holds the format table, the functions that choose a format, the usage text and the README to one
// another. Tests that walk format_rows take in a new row by themselves, but that row also needs
// its line in the usage and the README, and its name in the list the unknown-name test spells out.
// Both texts are read by position, so their layout matters as well as their words.
TEST(OutputFormat, DeckValueOrExtension)
{
    struct row {
        const char* deck;
        const char* path;
        mesh_format expect;
    };
    // An empty deck value counts as none, and a deck name wins over the extension. Extensions
    // match in any case, and only in the last path component: dir.ply/out has none and falls back
    // to stl, as does a lone dash.
    const row rows[] = {
        {nullptr, "out.stl", mesh_format::stl},     {"", "out.ply", mesh_format::ply},
        {nullptr, "OUT.PLY", mesh_format::ply},     {nullptr, "out", mesh_format::stl},
        {nullptr, "dir.ply/out", mesh_format::stl}, {nullptr, "-", mesh_format::stl},
        {"stl", "out.ply", mesh_format::stl},       {"binary-stl", "out.stl", mesh_format::binary_stl},
        {"ply", "out.stl", mesh_format::ply},       {"ascii-ply", "out.ply", mesh_format::ascii_ply},
        {nullptr, "out.obj", mesh_format::obj},     {nullptr, "OUT.Obj", mesh_format::obj},
        {"obj", "out.stl", mesh_format::obj},       {"ply", "out.obj", mesh_format::ply},
        {nullptr, "b.3MF", mesh_format::threemf},   {"3mf", "b.stl", mesh_format::threemf},
    };
    for (row const& r : rows) {
        mesh_format f = mesh_format::ascii_ply;
        ASSERT_EQ(fls::choose_mesh_format(r.deck, r.path, &f), 1) << r.path;
        EXPECT_EQ(f, r.expect) << (r.deck ? r.deck : "(none)") << " " << r.path;
    }
}

TEST(OutputFormat, NamesRoundTrip)
{
    for (int i = 0; i < fls::format_row_count; ++i) {
        const mesh_format f = fls::format_rows[i].format;
        mesh_format g;
        ASSERT_EQ(fls::mesh_format_from_name(fls::mesh_format_name(f), &g), 1);
        EXPECT_EQ(g, f);
        // The two must differ, so each format reads either loose triangles or the welded mesh,
        // never both or neither.
        EXPECT_NE(fls::mesh_format_needs_triangles(f), fls::mesh_format_needs_welded(f));
    }
    EXPECT_TRUE(fls::mesh_format_indexed(mesh_format::ply));
    EXPECT_FALSE(fls::mesh_format_indexed(mesh_format::binary_stl));
}

TEST(OutputFormat, UnknownNameIsOneLine)
{
    // Names match exactly: upper case, an underscore for the hyphen and a trailing space are all
    // refused. The path's good extension does not rescue a bad name.
    for (const char* bad : {"STL", "off", "binary_stl", "ply "}) {
        qorcu_test::stderr_capture cap;
        mesh_format f = mesh_format::ply;
        EXPECT_EQ(fls::choose_mesh_format(bad, "out.stl", &f), -1);
        EXPECT_EQ(cap.text(),
                  std::string("error: unknown format ") + bad + " (stl, binary-stl, ply, ascii-ply, obj, 3mf)\n");
        EXPECT_EQ(f, mesh_format::ply) << "unchanged";
    }
}

std::vector<std::string> words_of(const std::string& line)
{
    std::vector<std::string> w;
    std::istringstream in(line);
    for (std::string t; in >> t;) w.push_back(t);
    return w;
}

std::string usage_text()
{
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    fls::print_usage("fractallevelset", out);
    // open_memstream settles text and size only on a flush or close, so the string is copied after
    // this. The buffer is then the caller's to free.
    std::fclose(out);
    std::string s(text, size);
    std::free(text);
    return s;
}

// --help lists the formats from the table: one line per row, in the table's
// order, with its extension and whether it is welded; the choice by name and
// the format key's words are the table's.
TEST(FormatTable, TheUsageListsEveryRow)
{
    // A line indented further than a row goes on the line before it.
    std::vector<std::string> lines;
    for (const std::string& l : qorcu_test::lines_of(usage_text())) {
        // rfind from position 0 tests for a prefix only. Four leading spaces mark a continuation,
        // which is joined to its line so that the searches below see wrapped text whole.
        if (l.rfind("    ", 0) == 0 && !lines.empty())
            lines.back() += " " + l.substr(l.find_first_not_of(' '));
        else
            lines.push_back(l);
    }
    const auto title = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.rfind("output formats (", 0) == 0; });
    ASSERT_NE(title, lines.end());
    int row = 0;
    // The list ends at the first blank line. The assertion inside stops a surplus line before it
    // indexes past the table, and the count after the loop catches a missing one.
    for (auto it = title + 1; it != lines.end() && !it->empty(); ++it, ++row) {
        ASSERT_LT(row, fls::format_row_count) << *it;
        fls::format_row const& r = fls::format_rows[row];
        const std::vector<std::string> w = words_of(*it);
        ASSERT_GE(w.size(), 4u) << *it;
        EXPECT_EQ(w[0], r.name);
        EXPECT_EQ(w[1], r.extension);
        // Only the first word of the third column is compared: a row that is not welded has a
        // phrase there beginning with "as".
        EXPECT_EQ(w[2], r.welded ? "welded" : "as");
        EXPECT_NE(it->find(r.what), std::string::npos) << *it;
    }
    EXPECT_EQ(row, fls::format_row_count);
    // The expected name comes from the path lookup, not from the row, because formats may share an
    // extension that selects just one of them. For .ply the title must say ".ply is ply".
    for (int i = 0; i < fls::format_row_count; ++i) {
        const std::string ext = fls::format_rows[i].extension;
        const std::string chosen = fls::mesh_format_name(fls::mesh_format_for_path(("mesh" + ext).c_str()));
        EXPECT_NE(title->find(ext + " is " + chosen), std::string::npos) << *title;
    }
    EXPECT_NE(title->find(std::string("no extension ") + fls::mesh_format_name(fls::mesh_format_for_path("mesh"))),
              std::string::npos)
        << *title;
    // The key's entry is told from other lines by its two-space indent; its wrapped lines were
    // joined above, so every name can be looked for in one string.
    const auto key =
        std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("  format ", 0) == 0; });
    ASSERT_NE(key, lines.end());
    for (int i = 0; i < fls::format_row_count; ++i)
        EXPECT_NE(key->find(fls::format_rows[i].name), std::string::npos) << *key;
}

// The README's table of output formats names the rows in order and says
// which are welded.
TEST(FormatTable, TheReadmeListsEveryRow)
{
    const std::vector<std::string> lines =
        qorcu_test::lines_of(qorcu_test::read_all(std::string(QORCU_SOURCE_DIR) + "/README.md"));
    auto at = std::find(lines.begin(), lines.end(), "### Output formats");
    ASSERT_NE(at, lines.end());
    // Searching on from the heading keeps an equal table header earlier in the README from being
    // taken.
    at = std::find(at, lines.end(), "| format | what | welded |");
    ASSERT_NE(at, lines.end());
    int row = 0;
    // The step of 2 passes the header and the separator line under it. The emptiness test must
    // come before the look at the first character.
    for (auto it = at + 2; it != lines.end() && !it->empty() && (*it)[0] == '|'; ++it, ++row) {
        ASSERT_LT(row, fls::format_row_count) << *it;
        fls::format_row const& r = fls::format_rows[row];
        EXPECT_EQ(it->rfind(std::string("| `") + r.name + "` |", 0), 0u) << *it;
        // Finds the bar that opens the last cell, not the one closing the line; the cell's text
        // starts two characters on. A row that is not welded must read "no:", so a bare "no"
        // fails.
        const std::size_t last = it->rfind("| ", it->size() - 2);
        EXPECT_EQ(it->compare(last + 2, 3, r.welded ? "yes" : "no:"), 0) << *it;
    }
    EXPECT_EQ(row, fls::format_row_count);
}

// Every row is whole: the encoders its kind needs, and a header of one size
// whatever it counts when it is written last.
TEST(FormatTable, EveryRowIsWhole)
{
    for (int i = 0; i < fls::format_row_count; ++i) {
        fls::format_row const& r = fls::format_rows[i];
        SCOPED_TRACE(r.name);
        // The enum value is the row's index, so reordering either one alone fails here.
        EXPECT_EQ(static_cast<int>(r.format), i);
        EXPECT_TRUE(r.welded || !r.indexed) << "an indexed format reads the welded mesh";
        EXPECT_EQ(r.triangle_records != nullptr, !r.indexed);
        // For an indexed row both encoders must be set; for any other this rules out only having
        // both.
        EXPECT_EQ(r.vertex_records != nullptr && r.face_records != nullptr, r.indexed);
        ASSERT_NE(r.header, nullptr);
        ASSERT_NE(r.closing, nullptr);
        EXPECT_EQ(r.extension[0], '.');
        if (r.header_last) {
            const std::size_t size = r.header({0, 0}).size();
            // The largest counts are tried against zero. The triangle limit is unsigned and may
            // exceed what long long holds, so it is capped at 2^62 before the cast.
            EXPECT_EQ(r.header({static_cast<long long>(std::min<std::uint64_t>(r.max_triangles, 1ull << 62)),
                                static_cast<long long>(r.max_vertices)})
                          .size(),
                      size);
            EXPECT_EQ(r.header({12345, 678}).size(), size);
        }
    }
}

// The estimate's bytes come from the row: an empty mesh is the header and
// closing as written, and each record adds its bytes.
TEST(FormatTable, EveryRowEstimatesItsBytes)
{
    for (int i = 0; i < fls::format_row_count; ++i) {
        fls::format_row const& r = fls::format_rows[i];
        SCOPED_TRACE(r.name);
        ASSERT_NE(r.file_bytes, nullptr);
        // An indexed format's faces wait in a scratch file until the vertices are out.
        EXPECT_EQ(r.scratch_bytes != nullptr, r.indexed);
        fls::format_counts none;
        // Deflated rows are left out, as their size is not the plain sum of header and closing.
        if (!r.deflated) {
            EXPECT_DOUBLE_EQ(r.file_bytes(none),
                             static_cast<double>(r.header({0, 0}).size() + std::string(r.closing).size()));
        }
        fls::format_counts some;
        // All the counts are set because rows read different ones; binary STL, for instance, goes
        // by stl_welded.
        some.triangles = some.welded = some.stl_welded = some.vertices = 1000;
        some.facet_text = 150;
        some.number_text = 9;
        EXPECT_GT(r.file_bytes(some), r.file_bytes(none));
    }
    fls::format_counts c;
    c.stl_welded = 10;
    // An 80-byte header and a 4-byte count make 84, and each triangle takes 50, so ten give 584.
    EXPECT_DOUBLE_EQ(fls::format_row_of(mesh_format::binary_stl).file_bytes(c), 84.0 + 50.0 * 10);
    // The mean is over 0 to 999: ten numbers of one digit, ninety of two and nine hundred of three
    // make 2890 digits, or 2.89 each.
    EXPECT_DOUBLE_EQ(fls::mean_digits(1000), (10 * 1 + 90 * 2 + 900 * 3) / 1000.0);
}

} // namespace
