// The table of deck keys: its defaults against the constructors, strict
// reading of each kind, and the checks.

#include "fractallevelset/formats/mesh_writer.hpp"
#include "fractallevelset/qorcufracls_bagoftriangles.hpp"
#include "fractallevelset/program/driver.hpp"
#include "fractallevelset/settings/settings.hpp"
#include "fractallevelset/study/study.hpp"
#include "testsupport/files.hpp"
#include "testsupport/stream_capture.hpp"
#include "testsupport/temp_file.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace qorcuda::fractallevelset;
using qorcuda::cuvec3f;
using keylist = qor::qorarray<qor::qorarray<qor::qorstring>>;

// Prints a run_settings as one line of name=value parts and compares such lines, so a value stored
// in the wrong field shows up as well as a wrong value. The tests go from the table's own rows,
// through reading one text into one field, to check_settings on a whole deck loaded from a
// temporary file. The last two leave the table: one picks the mesh format from the setting and the
// output name, the other compares STL files written in two ways. The tests share no state. A field
// left out of show escapes every comparison, so a new one belongs there and in the expected
// default line.
std::string show(const cuvec3f& v)
{
    char buf[128];
    // Nine significant digits tell any two different floats apart, which is why -1.2f appears as
    // -1.20000005 in the expected texts.
    std::snprintf(buf, sizeof buf, "(%.9g,%.9g,%.9g)", static_cast<double>(v.x), static_cast<double>(v.y),
                  static_cast<double>(v.z));
    return buf;
}

std::string show(const std::vector<int>& v)
{
    std::string s = "[";
    // Each number is followed by a comma, the last one too: 8 and 16 print as [8,16,] and an empty
    // list as []. The expected texts below are written that way.
    for (int x : v) s += std::to_string(x) + ",";
    return s + "]";
}

// Every field of the settings, so that a comparison shows what else changed.
std::string show(const run_settings& s)
{
    const inputpars& p = s.pars;
    // A print of more than 1023 characters would be cut short, and the fields at its end would
    // silently drop out of the comparisons.
    char buf[1024];
    // The strings made by show() are temporaries that live until this whole call ends, so their
    // c_str() pointers are still good while snprintf reads them. Format and arguments must be kept
    // in the same order.
    std::snprintf(buf, sizeof buf,
                  "xyz_min=%s xyz_max=%s Nx=%d Ny=%d Nz=%d nblockdiv=%d nthreads=%d juliac=%d juliacvec=%s "
                  "power=%.9g operatingmode=%d verbosity=%d maxiter=%d threshold=%.9g bailout=%.9g workers=%d "
                  "pipeline=%d format=%d field=%d preview='%s' preview_size=%d study_grids=%s study_maxiter=%s "
                  "slab_layers=%d tile_rows=%d components=%d min_component=%d cap=%d simplify=%d size=%.9g up=%d "
                  "normals=%d colour=%d palette=%d colour_low=%.9g colour_high=%.9g",
                  show(p.xyz_min).c_str(), show(p.xyz_max).c_str(), p.Nx, p.Ny, p.Nz, p.nblockdiv, p.nthreads,
                  p.juliac ? 1 : 0, show(p.juliacvec).c_str(), static_cast<double>(p.power), p.operatingmode,
                  p.verbosity, p.maxiter, static_cast<double>(p.threshold), static_cast<double>(p.bailout), p.workers,
                  static_cast<int>(s.pipeline), static_cast<int>(s.format), static_cast<int>(s.field),
                  s.preview.c_str(), s.preview_size, show(s.study_grids).c_str(), show(s.study_maxiter).c_str(),
                  s.slab_layers, s.tile_rows, static_cast<int>(s.components), s.min_component, s.cap ? 1 : 0,
                  s.simplify, static_cast<double>(s.size), static_cast<int>(s.up), s.normals ? 1 : 0,
                  static_cast<int>(s.colour), static_cast<int>(s.palette), static_cast<double>(s.colour_low),
                  static_cast<double>(s.colour_high));
    return buf;
}

TEST(settings_table, default_texts_agree_with_the_constructors)
{
    const run_settings defaults;
    for (int i = 0; i < setting_key_count; ++i) {
        const setting_key& k = setting_keys[i];
        SCOPED_TRACE(k.key);
        run_settings s;
        // "from OUTPUT" describes the default and is no word the key reads, so the text and the
        // constructor's value are checked separately.
        if (std::string(k.key) == "format") {
            EXPECT_EQ(std::string(k.defaults), "from OUTPUT");
            EXPECT_EQ(s.format, output_format::by_name);
            continue;
        }
        // The default text names another key; in the record an empty list stands for it.
        if (std::string(k.key) == "study_maxiter") {
            EXPECT_EQ(std::string(k.defaults), "maxiter");
            EXPECT_TRUE(s.study_maxiter.empty());
            continue;
        }
        // Reading the default text changes nothing.
        EXPECT_EQ(read_setting(k, k.defaults, &s), read_status::ok);
        // Compares the whole record, so a default text that also touched a neighbouring field
        // would fail.
        EXPECT_EQ(show(s), show(defaults));
    }
    // The loop only shows that table and constructors agree; a default changed in both at once
    // would pass it. This fixed line makes such a change show.
    EXPECT_EQ(show(defaults),
              "xyz_min=(-1.20000005,-1.20000005,-1.20000005) xyz_max=(1.20000005,1.20000005,1.20000005) Nx=32 "
              "Ny=32 Nz=32 nblockdiv=32 nthreads=256 juliac=0 juliacvec=(0,0,0) power=8 operatingmode=1 "
              "verbosity=0 maxiter=64 threshold=2 bailout=10 workers=0 pipeline=0 format=0 field=0 preview='' "
              "preview_size=1024 study_grids=[16,32,64,128,256,] study_maxiter=[] slab_layers=0 tile_rows=0 "
              "components=0 min_component=0 cap=0 simplify=0 size=0 up=0 normals=0 colour=0 palette=0 colour_low=2 "
              "colour_high=24");
}

TEST(settings_table, every_key_once_and_found)
{
    for (int i = 0; i < setting_key_count; ++i) {
        // The lookup gives one index per name, so a key listed twice would fail at one of its two
        // rows.
        EXPECT_EQ(find_setting(setting_keys[i].key), i) << setting_keys[i].key;
        EXPECT_NE(setting_keys[i].member, nullptr);
    }
    // Names are matched with their case, so nx is not Nx; an unknown name and a null both give -1.
    EXPECT_EQ(find_setting("nx"), -1);
    EXPECT_EQ(find_setting(nullptr), -1);
}

// The keys parse_input reads are the table's reference_reader rows, with the
// same kind and the same field of the record.
TEST(settings_table, reference_reader_rows_are_the_decks_input_keys)
{
    int rows = 0;
    for (int i = 0; i < setting_key_count; ++i) {
        const setting_key& k = setting_keys[i];
        if (!k.reference_reader) continue;
        ++rows;
        const input_key* in = nullptr;
        for (int j = 0; j < input_key_count; ++j)
            if (std::strcmp(input_keys[j].key, k.key) == 0) in = &input_keys[j];
        ASSERT_NE(in, nullptr) << k.key;
        run_settings s;
        // Both calls return an address, and s.pars lies inside s, so equal pointers mean that the
        // two tables write the very same field, not just fields of the same name.
        EXPECT_EQ(k.member(s), in->member(s.pars)) << k.key;
        // Translates the kind of an input_key into a setting_kind by position, so the order here
        // must follow the values of the input_key's kind: 0 is vector, 1 integer, 2 real, 3
        // boolean.
        const setting_kind kinds[] = {setting_kind::vector, setting_kind::integer, setting_kind::real,
                                      setting_kind::boolean};
        EXPECT_EQ(k.kind, kinds[static_cast<int>(in->kind)]) << k.key;
    }
    // The loop goes only from this table to input_keys; equal counts cover the other direction, an
    // input key without a reference_reader row.
    EXPECT_EQ(rows, input_key_count);
}

// One text read into fresh settings and the status it must give. A refused row is compared with
// the defaults as a whole anyway, so its field may be null; an accepted row with a null field
// checks the status alone.
struct read_row {
    const char* key;
    const char* text;
    read_status status;
    const char* field; // the field's part of show() afterwards, or null
};

TEST(settings_table, strict_reading)
{
    // One entry more than a list may hold.
    std::string too_many_entries;
    // Counts from 1 to study_max_entries + 1, so each entry is a good number and only the length
    // can be refused. The row below keeps this string's c_str(), so the string must outlive rows
    // and stay unchanged.
    for (int i = 1; i <= qorcuda::fractallevelset::study_max_entries + 1; ++i)
        too_many_entries += std::to_string(i) + ",";
    // The real rows lie on both sides of what a float holds. 1e39 fits a double but no float and
    // is beyond_float; 1e400 fits neither and is not_finite. At the small end 1e-40 is still a
    // subnormal float and is accepted, while -1e-46 would round to zero and is below_float; 0e-400
    // is a true zero and passes. Whole numbers may be written as 1e3, but 16.7 is not_whole and
    // 3e10 is more than an int holds.
    const read_row rows[] = {
        {"Nx", "12", read_status::ok, "Nx=12"},
        {"Nx", " 1e3 ", read_status::ok, "Nx=1000"},
        {"Nx", "12abc", read_status::not_number, "Nx=32"},
        {"Nx", "16.7", read_status::not_whole, "Nx=32"},
        {"Nx", "3e10", read_status::out_of_range, "Nx=32"},
        {"Nx", "inf", read_status::out_of_range, "Nx=32"},
        {"Nx", "nan", read_status::not_number, "Nx=32"},
        {"Nx", "", read_status::not_number, "Nx=32"},
        {"Nx", "-2147483648", read_status::ok, "Nx=-2147483648"},
        {"threshold", "1.5", read_status::ok, "threshold=1.5"},
        {"threshold", "1e39", read_status::beyond_float, "threshold=2"},
        {"bailout", "-1e308", read_status::beyond_float, nullptr},
        {"threshold", "1e400", read_status::not_finite, nullptr},
        {"threshold", "-inf", read_status::not_finite, "threshold=2"},
        {"threshold", "2 2", read_status::not_number, "threshold=2"},
        {"xyz_min", "(1, 2, 3)", read_status::ok, "xyz_min=(1,2,3)"},
        {"xyz_min", "[1;2;3]", read_status::ok, "xyz_min=(1,2,3)"},
        {"xyz_min", "1 -2.5e-1 +3", read_status::ok, "xyz_min=(1,-0.25,3)"},
        {"xyz_min", "(nan, 0, 0)", read_status::not_point, "xyz_min=(-1.20000005,-1.20000005,-1.20000005)"},
        {"xyz_min", "(1, 2)", read_status::not_point, nullptr},
        {"xyz_min", "1 2 3 4", read_status::not_point, nullptr},
        {"xyz_min", "vec(1,2,3)", read_status::not_point, nullptr},
        {"xyz_min", "1e39 0 0", read_status::not_point, nullptr},
        {"juliac", "1", read_status::ok, "juliac=1"},
        {"juliac", "true", read_status::ok, "juliac=1"},
        {"juliac", "false", read_status::ok, "juliac=0"},
        {"juliac", "0.0", read_status::ok, "juliac=0"},
        {"juliac", "yes", read_status::not_boolean, "juliac=0"},
        {"threshold", "1e-400", read_status::below_float, "threshold=2"},
        {"threshold", "1e-50", read_status::below_float, "threshold=2"},
        {"threshold", "-1e-46", read_status::below_float, "threshold=2"},
        {"threshold", "1e-40", read_status::ok, nullptr},
        {"threshold", "-0", read_status::ok, "threshold=-0"},
        {"threshold", "0e-400", read_status::ok, "threshold=0"},
        {"pipeline", "direct", read_status::ok, "pipeline=1"},
        {"pipeline", "Direct", read_status::not_choice, "pipeline=0"},
        {"format", "binary-stl", read_status::ok, "format=2"},
        {"format", "ascii-ply", read_status::ok, "format=4"},
        {"field", "polynomial", read_status::ok, "field=1"},
        {"preview", "pic.png", read_status::ok, "preview='pic.png'"},
        {"preview", "none", read_status::ok, "preview=''"},
        {"preview", "", read_status::empty_path, nullptr},
        {"study_grids", "8, 16 ,32", read_status::ok, "study_grids=[8,16,32,]"},
        {"study_grids", "(8; 16)", read_status::ok, "study_grids=[8,16,]"},
        {"study_grids", "8, 16.5", read_status::not_list, "study_grids=[16,32,64,128,256,]"},
        {"study_grids", "", read_status::not_list, nullptr},
        {"study_grids", "16,x", read_status::not_list, nullptr},
        {"study_grids", " , ", read_status::not_list, nullptr},
        {"study_grids", "99999999999999", read_status::not_list, nullptr},
        {"study_grids", too_many_entries.c_str(), read_status::too_long, nullptr},
        {"study_maxiter", "4 8", read_status::ok, "study_maxiter=[4,8,]"},
        {"study_maxiter", "-3", read_status::ok, "study_maxiter=[-3,]"},
    };
    for (const read_row& r : rows) {
        SCOPED_TRACE(std::string(r.key) + " = '" + r.text + "'");
        run_settings s;
        const int k = find_setting(r.key);
        // An ASSERT, since a misspelt key in a row gives -1, which must not index the table.
        ASSERT_GE(k, 0);
        EXPECT_EQ(read_setting(setting_keys[k], r.text, &s), r.status);
        if (r.field != nullptr) {
            // The blanks around both texts make the match cover a whole field: "Nx=12" is not
            // found in "Nx=128", and the first and last fields of the line can match too.
            EXPECT_NE((" " + show(s) + " ").find(std::string(" ") + r.field + " "), std::string::npos) << show(s);
        }
        if (r.status != read_status::ok) {
            EXPECT_EQ(show(s), show(run_settings())) << "a refused value changes nothing";
        }
    }
}

// Every key of the boolean kind takes 0 or 1 (or false and true) and refuses
// every other number, however close to 0 or 1.
TEST(settings_table, booleans_are_zero_or_one)
{
    // In a refused row value is not used; the field must then keep what it held before.
    struct boolean_row {
        const char* text;
        read_status status;
        bool value;
    };
    const boolean_row rows[] = {
        {"0", read_status::ok, false},
        {"1", read_status::ok, true},
        {"0.0", read_status::ok, false},
        {"1e0", read_status::ok, true},
        {" 1 ", read_status::ok, true},
        {"-0", read_status::ok, false},
        {"false", read_status::ok, false},
        {"true", read_status::ok, true},
        {"0.5", read_status::not_boolean, 0},
        {"-1", read_status::not_boolean, 0},
        {"1e-30", read_status::not_boolean, 0},
        {"2", read_status::not_boolean, 0},
        {"1.0000001", read_status::not_boolean, 0},
        {"inf", read_status::not_boolean, 0},
        {"nan", read_status::not_boolean, 0},
        {"yes", read_status::not_boolean, 0},
        {"True", read_status::not_boolean, 0},
        {"", read_status::not_boolean, 0},
    };
    int keys = 0;
    for (int k = 0; k < setting_key_count; ++k) {
        // Also what makes the casts to bool* below valid, as member returns an untyped pointer.
        if (setting_keys[k].kind != setting_kind::boolean) continue;
        ++keys;
        for (const boolean_row& r : rows) {
            SCOPED_TRACE(std::string(setting_keys[k].key) + " = '" + r.text + "'");
            // Starting from both values shows that the field is really written: "0" read into a
            // field that is already false would pass without any store, but not when it starts as
            // true. For a refused text both starting values must survive.
            for (bool before : {false, true}) {
                run_settings s;
                *static_cast<bool*>(setting_keys[k].member(s)) = before;
                EXPECT_EQ(read_setting(setting_keys[k], r.text, &s), r.status);
                EXPECT_EQ(*static_cast<bool*>(setting_keys[k].member(s)),
                          r.status == read_status::ok ? r.value : before);
            }
        }
    }
    // Guards against a loop that finds no boolean key and so passes without testing anything.
    EXPECT_GE(keys, 2) << "juliac and cap";
}

// Runs the checks on the deck text; returns the refusal line or "".
std::string refusal(const std::string& deck)
{
    const qorcu_test::temp_file file(deck);
    keylist rows;
    // load_inputfile returns 1 on success. An EXPECT does not stop the helper, so a deck that
    // fails to load is reported and the checks still run.
    EXPECT_EQ(load_inputfile(file.c_str(), &rows), 1);
    run_settings s;
    given_settings given;
    // Nothing is captured here, so the returned text comes from check_settings alone. A value that
    // could not be read, such as "Nx = y", gets there through s and given.
    apply_settings(rows, &s, &given);
    int rc = 0;
    const qorcu_test::printed p = qorcu_test::captured_streams([&] { rc = check_settings(s, given); });
    EXPECT_EQ(p.out, "") << "a refusal goes to the standard error only";
    // Ties the return value to the text: 1 exactly when nothing was printed, so no refusal is
    // silent and no accepted deck prints an error.
    EXPECT_EQ(rc == 1, p.err.empty()) << p.err;
    return p.err;
}

TEST(settings_table, checks)
{
    // An empty deck leaves the defaults, and these must pass their own checks.
    EXPECT_EQ(refusal(""), "");
    // Values that look doubtful but are allowed: the highest mode, the 0 that lets the program
    // choose the slab height, and a fractional power, which goes with field = trig.
    EXPECT_EQ(refusal("operatingmode = 3\nworkers = 4096\npower = 2.5\nfield = trig\nslab_layers = 0\n"), "");
    EXPECT_EQ(refusal("field = polynomial\npower = 5\n"), "");
    // Refusals are compared whole, with the key's help text and the line end, so rewording a key's
    // help in the table means changing these lines as well.
    EXPECT_EQ(refusal("operatingmode = -1\n"), "error: operatingmode = -1 is not a mode; operatingmode takes: 0 read "
                                               "the deck only, 1 mesh + area + STL, 2 area only, 3 resolution study\n");
    EXPECT_EQ(refusal("slab_layers = -1\n"),
              "error: slab_layers = -1 is negative; slab_layers takes: cube layers per slab, 0 or more; 0 chooses "
              "from memory\n");
    // The message repeats the list as the deck wrote it and then names the entry at fault: of 16
    // and 4000 only 4000 is above 3250.
    EXPECT_EQ(refusal("study_grids = 16 4000\n"),
              "error: study_grids = 16 4000 holds 4000, outside 1 to 3250; study_grids takes: cubes per axis of "
              "each study grid; whole numbers 1 to 3250\n");
    EXPECT_EQ(refusal("power = 1.5\n"), "error: power = 1.5 is below 2; power takes: exponent of the iteration, 2 to "
                                        "32; fractional only with field = trig\n");
    // The first bad value in table order is the one named.
    EXPECT_EQ(refusal("workers = x\nNx = y\n"), "error: Nx = y is not a number; Nx takes: cubes along x, 1 or more\n");
}

TEST(settings_table, format_by_output_name)
{
    run_settings s;
    EXPECT_EQ(effective_format(s, "mesh.ply"), mesh_format::ply);
    // The ending is matched without regard to case.
    EXPECT_EQ(effective_format(s, "MESH.PLY"), mesh_format::ply);
    EXPECT_EQ(effective_format(s, "mesh.stl"), mesh_format::stl);
    // Without the dot "ply" is a plain name, not an ending, and it falls back to STL, as does "-".
    EXPECT_EQ(effective_format(s, "ply"), mesh_format::stl);
    EXPECT_EQ(effective_format(s, "-"), mesh_format::stl);
    // A format that was set wins over the ending of the output name.
    s.format = format_choice(mesh_format::binary_stl);
    EXPECT_EQ(effective_format(s, "mesh.ply"), mesh_format::binary_stl);
}

using qorcu_test::read_all;

TEST(driver, streamed_stl_is_the_bytes_of_save_stl)
{
    bagoftriangles bag;
    // Values that need all six digits, degenerate and ordinary triangles.
    const float v[] = {0.123456f, -1.23457e-05f,
                       98765.4f,  1.5f,
                       2.25f,     -3.0f,
                       0.333333f, 7.77777f,
                       -0.1f,     0,
                       0,         0,
                       1,         0,
                       0,         0,
                       1,         0,
                       1,         1,
                       1,         1,
                       1,         1,
                       1,         1,
                       1};
    // The 27 floats are three triangles of nine: one with awkward digits, the right triangle
    // (0,0,0), (1,0,0), (0,1,0), and the point (1,1,1) three times over, which has no area to take
    // a normal from.
    ASSERT_EQ(bag.buffer.resize(27), 1);
    for (int i = 0; i < 27; ++i) bag.buffer.data[i] = v[i];
    const qorcu_test::temp_file reference("");
    ASSERT_EQ(bag.save_stl(reference.c_str()), 1);
    // The direct walk's bag goes out through the ASCII STL sink.
    const qorcu_test::temp_file streamed("");
    // The writer has to be initialised with format and path before mesh_writer_sink takes it; the
    // two nulls leave out progress reports.
    mesh_writer w;
    mesh_writer_init(&w, mesh_format::stl, streamed.c_str(), sink_progress{nullptr, nullptr});
    ASSERT_EQ(write_triangles_through(mesh_writer_sink(&w), bag.buffer.data, bag.triangle_count(), 0.0), 1);
    // The writer is still in scope here, so the whole text must have reached the file by the time
    // write_triangles_through returns, not when w goes away. Comparing bytes also holds both ways
    // of writing to the same number format and line ends.
    EXPECT_EQ(read_all(streamed.path()), read_all(reference.path()));
}

} // namespace
