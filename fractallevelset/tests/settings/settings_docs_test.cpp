// The settings table against the texts that list its keys by hand: the
// fuzzer's dictionary and the README's deck key table.
#include "fractallevelset/settings/settings.hpp"
#include "testsupport/files.hpp"
#include "testsupport/lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fls = qorcuda::fractallevelset;

// Compares two files below the source directory with the rows of setting_keys, then feeds the
// table's own choice words back through read_setting. choice_words supplies the words for all
// three tests, while cells, backquoted, without_backquotes and split_list take one README row
// apart. The dictionary is compared as a set, so its order is free; the README is compared index
// by index, so its order counts. The tests share no state and write nothing.
std::string source_file(const char* name) { return std::string(QORCU_SOURCE_DIR) + "/" + name; }

std::vector<std::string> choice_words(fls::setting_key const& k)
{
    std::vector<std::string> w;
    // Keys of other kinds give an empty list, so callers loop over the result without asking the
    // kind first; a null marks the end of the words.
    if (k.kind != fls::setting_kind::choice) return w;
    for (int i = 0; k.word(i) != nullptr; ++i) w.push_back(k.word(i));
    return w;
}

// The texts between backquotes in s.
std::vector<std::string> backquoted(const std::string& s)
{
    std::vector<std::string> out;
    for (std::size_t a = s.find('`'); a != std::string::npos; a = s.find('`', a + 1)) {
        const std::size_t b = s.find('`', a + 1);
        if (b == std::string::npos) break;
        out.push_back(s.substr(a + 1, b - a - 1));
        // Going on from the closing backquote keeps it from being taken as the next opening one:
        // "`Nx`, `Ny`" gives Nx and Ny, not the ", " between them. An opening backquote without a
        // partner ends the scan.
        a = b;
    }
    return out;
}

// The cells of a Markdown table row ("\\|" is a bar inside a cell).
std::vector<std::string> cells(const std::string& row)
{
    std::vector<std::string> out;
    std::string cell;
    // Stays false up to the first bar, so text before it is no cell; text after the last bar is
    // never pushed either. "| a | b |" gives "a" and "b".
    bool open = false;
    for (std::size_t i = 0; i < row.size(); ++i) {
        // Has to be tested before the plain bar, or an escaped bar would end the cell. The
        // backslash itself is dropped.
        if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
            cell += '|';
            ++i;
        } else if (row[i] == '|') {
            if (open) {
                cell.erase(0, cell.find_first_not_of(' '));
                // For a cell of blanks alone the erase before has already emptied it;
                // find_last_not_of then gives npos, and npos + 1 wraps to 0, which is a valid
                // position in an empty string.
                cell.erase(cell.find_last_not_of(' ') + 1);
                out.push_back(cell);
            }
            open = true;
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    return out;
}

std::string without_backquotes(std::string s)
{
    s.erase(std::remove(s.begin(), s.end(), '`'), s.end());
    return s;
}

std::vector<std::string> split_list(const std::string& s)
{
    std::vector<std::string> out;
    std::size_t a = 0;
    for (std::size_t b; (b = s.find(", ", a)) != std::string::npos; a = b + 2) out.push_back(s.substr(a, b - a));
    // What follows the last separator is always pushed, so a text without ", " comes back whole
    // and an empty text gives one empty entry.
    out.push_back(s.substr(a));
    return out;
}

TEST(SettingsDocs, TheFuzzDictionaryHoldsEveryKeyAndChoiceWordAndNoOtherWord)
{
    std::set<std::string> entries;
    for (const std::string& line : qorcu_test::lines_of(qorcu_test::read_all(source_file("fuzz/deck.dict"))))
        if (line.size() >= 2 && line.front() == '"' && line.back() == '"')
            entries.insert(line.substr(1, line.size() - 2));
    // Without entries every key below would be reported as lacking, so the test stops here with
    // one failure.
    ASSERT_FALSE(entries.empty());

    std::set<std::string> table = {"true", "false", "none", "nan", "inf"}; // the deck's own words
    for (int i = 0; i < fls::setting_key_count; ++i) {
        fls::setting_key const& k = fls::setting_keys[i];
        table.insert(k.key);
        EXPECT_EQ(entries.count(k.key), 1u) << "deck.dict lacks the key " << k.key;
        for (const std::string& w : choice_words(k)) {
            table.insert(w);
            EXPECT_EQ(entries.count(w), 1u) << "deck.dict lacks " << k.key << "'s word " << w;
        }
    }
    // A word of the dictionary that no table has is a key or choice that went away.
    for (const std::string& e : entries) {
        // Only entries made of letters, '_' and '-' are looked up in the table; numbers, brackets
        // and the like pass unchecked. "-inf" has only such characters too, and the test of e[0]
        // leaves it out.
        const bool word = !e.empty() && std::all_of(e.begin(), e.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
        }) && e[0] != '-';
        if (word) {
            EXPECT_EQ(table.count(e), 1u) << "deck.dict has " << e << ", which no table knows";
        }
    }
}

TEST(SettingsDocs, TheReadmeKeyTableIsTheSettingsTable)
{
    const std::vector<std::string> lines = qorcu_test::lines_of(qorcu_test::read_all(source_file("README.md")));
    auto at = std::find(lines.begin(), lines.end(), "### Input deck");
    ASSERT_NE(at, lines.end());
    // Searched from the heading on, so a table with the same header earlier in the README is not
    // taken for this one.
    at = std::find(at, lines.end(), "| key | default | meaning |");
    ASSERT_NE(at, lines.end()) << "the deck key table";
    struct readme_key {
        std::string key, defaults, meaning;
    };
    std::vector<readme_key> readme;
    // Two lines on from the header skips it and the dashes below it; the table ends at the first
    // line that does not begin with a bar.
    for (auto it = at + 2; it != lines.end() && !it->empty() && (*it)[0] == '|'; ++it) {
        const std::vector<std::string> c = cells(*it);
        ASSERT_EQ(c.size(), 3u) << *it;
        const std::vector<std::string> keys = backquoted(c[0]);
        const std::vector<std::string> defaults = split_list(without_backquotes(c[1]));
        // A row may describe several keys. Their defaults are paired off when the counts match;
        // otherwise each key gets the whole cell, which keeps a single key's "(0, 0, 0)" from
        // being cut into three.
        for (std::size_t i = 0; i < keys.size(); ++i)
            readme.push_back({keys[i], defaults.size() == keys.size() ? defaults[i] : without_backquotes(c[1]), c[2]});
    }
    // An ASSERT, because the loop below indexes readme by the table's row numbers.
    ASSERT_EQ(readme.size(), static_cast<std::size_t>(fls::setting_key_count));
    for (int i = 0; i < fls::setting_key_count; ++i) {
        fls::setting_key const& k = fls::setting_keys[i];
        SCOPED_TRACE(k.key);
        EXPECT_EQ(readme[i].key, k.key) << "the README lists the keys in the table's order";
        EXPECT_EQ(readme[i].defaults, k.defaults);
        // A choice counts as listed only when it stands in backquotes; other backquoted words in
        // the meaning do no harm.
        const std::vector<std::string> words = backquoted(readme[i].meaning);
        for (const std::string& w : choice_words(k))
            EXPECT_NE(std::find(words.begin(), words.end(), w), words.end()) << "the README omits the choice " << w;
    }
}

TEST(SettingsDocs, EveryChoiceWordReadsAsItsOwnValue)
{
    for (int i = 0; i < fls::setting_key_count; ++i) {
        fls::setting_key const& k = fls::setting_keys[i];
        for (const std::string& w : choice_words(k)) {
            SCOPED_TRACE(std::string(k.key) + " = " + w);
            fls::run_settings s;
            ASSERT_EQ(fls::read_setting(k, w.c_str(), &s), fls::read_status::ok);
            // Reading the word is not enough for these two keys: the value must also give back the
            // same name, which catches words and values that have got out of step.
            if (std::string(k.key) == "format") {
                EXPECT_STREQ(fls::mesh_format_name(fls::effective_format(s, "out.bin")), w.c_str());
            }
            if (std::string(k.key) == "field") {
                EXPECT_STREQ(fls::field_form_name(s.field), w.c_str());
            }
        }
        if (k.kind == fls::setting_kind::choice) {
            fls::run_settings s;
            EXPECT_EQ(fls::read_setting(k, "no-such-word", &s), fls::read_status::not_choice);
        }
    }
}

} // namespace
