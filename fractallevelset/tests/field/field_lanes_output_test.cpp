// The program's files and pictures are the same bytes whether the field runs
// in SIMD lanes or point by point, and whether finished lanes are refilled:
// every format and the preview, on a table of decks. The point-by-point run
// is forced by making the lanes differ from the C library (the check then
// turns them down and says so in the settings listing).
#include "fractallevelset/field/field_settings.hpp"
#include "fractallevelset/field/libm_lanes.hpp"
#include "fractallevelset/program/driver.hpp"
#include "testsupport/files.hpp"
#include "testsupport/stdout_capture.hpp"
#include "testsupport/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fls = qorcuda::fractallevelset;

namespace {

struct deck_case {
    const char* name;
    std::vector<std::string> settings;
};

// Small grids: power 8, other integer powers, a fractional power, Julia, and
// a box whose lattice holds the origin (NaN for the trigonometric form).
const deck_case decks[] = {
    {"power 8", {"Nx=20", "Ny=18", "Nz=16"}},
    {"power 3", {"Nx=16", "Ny=16", "Nz=16", "power=3"}},
    {"power 5, maxiter 9", {"Nx=14", "Ny=17", "Nz=15", "power=5", "maxiter=9"}},
    {"power 2.5", {"Nx=16", "Ny=16", "Nz=16", "power=2.5", "xyz_min=(-1.6,-1.6,-1.6)", "xyz_max=(1.6,1.6,1.6)"}},
    {"julia", {"Nx=16", "Ny=16", "Nz=18", "juliac=1", "juliacvec=(0.3,-0.5,0.2)", "maxiter=20"}},
    {"origin", {"Nx=16", "Ny=16", "Nz=16", "xyz_min=(-1,-1,-1)", "xyz_max=(1,1,1)"}},
};

const char* const formats[] = {"stl", "binary-stl", "ply", "ascii-ply"};

class FieldLanesOutput : public qorcu_test::temp_dir_fixture {
protected:
    void TearDown() override
    {
        fls::libm_lanes_fault_for_test(0);
        fls::field_lanes_refill(1);
        qorcu_test::temp_dir_fixture::TearDown();
    }

    // Runs the program in this process on the default deck with settings
    // and writes file (the preview beside it); returns what it printed.
    std::string run(std::vector<std::string> const& settings, const char* form, const char* format,
                    std::string const& file)
    {
        std::vector<std::string> args = {"fractallevelset"};
        for (auto const& s : settings) {
            args.push_back("-s");
            args.push_back(s);
        }
        for (std::string s : {std::string("field=") + form, std::string("format=") + format,
                              std::string("preview=") + path(file + ".png"), std::string("preview_size=48")}) {
            args.push_back("-s");
            args.push_back(s);
        }
        args.push_back(std::string(QORCU_EXAMPLES) + "/default.deck");
        args.push_back(path(file));
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        int status = -1;
        const std::string out =
            qorcu_test::captured_stdout([&] { status = fls::inputmain(static_cast<int>(args.size()), argv.data()); });
        EXPECT_EQ(status, 0) << out;
        return out;
    }
};

} // namespace

TEST_F(FieldLanesOutput, TrigFilesAreTheSameBytesWithAndWithoutTheLanes)
{
    for (auto const& d : decks)
        for (const char* format : formats) {
            const std::string what = std::string(d.name) + ", " + format;
            fls::libm_lanes_fault_for_test(0);
            const std::string with = run(d.settings, "trig", format, "lanes");
            EXPECT_EQ(with.find("  lanes "), std::string::npos) << what;
            fls::libm_lanes_fault_for_test(1);
            const std::string without = run(d.settings, "trig", format, "scalar");
            // Said once, in the settings listing.
            const size_t said = without.find("  lanes     the C library differs");
            EXPECT_NE(said, std::string::npos) << what << "\n" << without;
            EXPECT_EQ(without.find("  lanes ", said + 1), std::string::npos) << what;
            const std::string a = qorcu_test::read_all(path("lanes"));
            ASSERT_FALSE(a.empty()) << what;
            EXPECT_TRUE(a == qorcu_test::read_all(path("scalar"))) << what;
            EXPECT_TRUE(qorcu_test::read_all(path("lanes.png")) == qorcu_test::read_all(path("scalar.png"))) << what;
        }
}

TEST_F(FieldLanesOutput, FilesAreTheSameBytesWithAndWithoutTheRefill)
{
    for (const char* form : {"trig", "polynomial"})
        for (auto const& d : decks) {
            if (std::string(form) == "polynomial" && std::string(d.name) == "power 2.5")
                continue; // integer powers only
            const std::string what = std::string(form) + ", " + d.name;
            fls::field_lanes_refill(1);
            run(d.settings, form, "ply", "refill");
            fls::field_lanes_refill(0);
            run(d.settings, form, "ply", "vectors");
            const std::string a = qorcu_test::read_all(path("refill"));
            ASSERT_FALSE(a.empty()) << what;
            EXPECT_TRUE(a == qorcu_test::read_all(path("vectors"))) << what;
            EXPECT_TRUE(qorcu_test::read_all(path("refill.png")) == qorcu_test::read_all(path("vectors.png"))) << what;
        }
}
