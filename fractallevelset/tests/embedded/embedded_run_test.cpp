// The runs the Python module calls: the arrays are the PLY writer's mesh, the
// settings are the table's, a watch sees every slab and can stop the run,
// and a stopped run leaves nothing.
#include "fractallevelset/embedded/embedded_run.hpp"
#include "testsupport/output.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

using namespace output_test;

// Values go in as text, the form a setting pair takes. Keys not listed here keep their defaults,
// so two calls with the same arguments describe the same run.
fls::setting_pairs grid(int nx, int ny, int nz, int slab_layers)
{
    return {{"Nx", std::to_string(nx)},
            {"Ny", std::to_string(ny)},
            {"Nz", std::to_string(nz)},
            {"slab_layers", std::to_string(slab_layers)}};
}

// Shared context of the two callbacks below: note_progress appends to it and stop_when_told reads
// the newest entry, so the decision to stop depends only on progress already reported.
struct seen_progress {
    std::vector<std::pair<long, long>> calls;
    int stop_after = -1; // slabs before the watch asks to stop; -1 never
};

void note_progress(void* ctx, long done, long total)
{
    static_cast<seen_progress*>(ctx)->calls.emplace_back(done, total);
}

// The empty check guards back() and also means no stop is requested before the first report. With
// stop_after = 1, a last report of (0, 16) lets the run go on and (1, 16) stops it.
bool stop_when_told(void* ctx)
{
    auto* p = static_cast<seen_progress*>(ctx);
    return p->stop_after >= 0 && !p->calls.empty() && p->calls.back().first >= p->stop_after;
}

using EmbeddedRun = ScratchDir;

TEST_F(EmbeddedRun, ArraysAreThePlyOfTheSameSettingsAtAnySlabHeight)
{
    fls::sink_counts counts;
    double written_area = 0.0;
    fls::embedded_outcome out;
    // Three null pointers run it without a watch; this file is the reference for every slab height
    // below.
    ASSERT_EQ(fls::embedded_write_run(grid(14, 12, 13, 0), path("m.ply"), {nullptr, nullptr, nullptr}, &counts,
                                      &written_area, &out),
              1);
    indexed_mesh want;
    ASSERT_TRUE(read_ply(path("m.ply"), want));
    // The progress record, arrays and result are new on each pass, so the last report checked
    // belongs to this slab height alone.
    for (int layers : {1, 4, 0}) {
        SCOPED_TRACE(layers);
        seen_progress seen;
        fls::mesh_arrays arrays;
        fls::lattice_result res{};
        ASSERT_EQ(
            fls::embedded_mesh(grid(14, 12, 13, layers), {note_progress, stop_when_told, &seen}, &arrays, &res, &out),
            1);
        // Exact equality of doubles: the summed area may not change in even its last bit when the
        // slab height does.
        EXPECT_EQ(res.area, written_area);
        // The sizes must be asserted first, because std::equal takes its length from the wanted
        // mesh alone and would read past shorter arrays.
        ASSERT_EQ(arrays.vertices.size, want.xyz.size());
        ASSERT_EQ(arrays.faces.size, want.faces.size());
        EXPECT_TRUE(std::equal(want.xyz.begin(), want.xyz.end(), arrays.vertices.data));
        EXPECT_TRUE(std::equal(want.faces.begin(), want.faces.end(), arrays.faces.data));
        EXPECT_EQ(arrays.counts.written, counts.written);
        EXPECT_EQ(arrays.counts.vertices, counts.vertices);
        ASSERT_FALSE(seen.calls.empty());
        EXPECT_EQ(seen.calls.back(), std::make_pair(res.nslabs, res.nslabs));
    }
}

TEST_F(EmbeddedRun, AStoppedRunLeavesNoFileAndNoArrays)
{
    // An earlier file under the target name shows that a stopped run neither truncates nor
    // replaces it.
    write_all(path("old.ply"), "old");
    seen_progress seen;
    // Sixteen layers in one-layer slabs make 16 slabs, so a stop after the first falls well inside
    // the run.
    seen.stop_after = 1;
    fls::embedded_outcome out;
    fls::sink_counts counts;
    double area = 0.0;
    EXPECT_EQ(fls::embedded_write_run(grid(16, 16, 16, 1), path("old.ply"), {note_progress, stop_when_told, &seen},
                                      &counts, &area, &out),
              -1);
    EXPECT_EQ(out.status, fls::embedded_status::stopped);
    EXPECT_EQ(read_all(path("old.ply")), "old");
    // Listing the whole directory also catches a partial file left under another name.
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"old.ply"});

    fls::embedded_outcome out2;
    fls::mesh_arrays arrays;
    fls::lattice_result res{};
    // Clears the first run's reports; otherwise the watch would see them and ask to stop before
    // this run had reported anything.
    seen = seen_progress();
    seen.stop_after = 0;
    EXPECT_EQ(fls::embedded_mesh(grid(16, 16, 16, 1), {note_progress, stop_when_told, &seen}, &arrays, &res, &out2),
              -1);
    EXPECT_EQ(out2.status, fls::embedded_status::stopped);
    EXPECT_EQ(arrays.vertices.data, nullptr);
    EXPECT_EQ(arrays.faces.data, nullptr);
}

TEST(EmbeddedSettings, PairsReadAsADeckAndRefusalsAreOneLine)
{
    fls::run_settings s;
    fls::embedded_outcome ok;
    // Nx is given twice: the later pair wins and its blanks are dropped, giving 12. Ny is absent
    // and reads 32, and operatingmode 2 comes from the area argument, not from a pair.
    ASSERT_EQ(fls::embedded_settings({{"Nx", "8"}, {"Nx", " 12 "}, {"xyz_min", "[-1;-1;-1]"}, {"juliac", "true"}},
                                     fls::operating_mode::area, &s, &ok),
              1);
    EXPECT_EQ(s.pars.Nx, 12);
    EXPECT_EQ(s.pars.Ny, 32);
    EXPECT_EQ(s.pars.xyz_min.x, -1.0f);
    EXPECT_TRUE(s.pars.juliac);
    EXPECT_EQ(s.pars.operatingmode, 2);
    EXPECT_TRUE(ok.errors.empty());

    // Each case holds one bad pair and expects exactly one line. The last value is built with an
    // explicit length of 3, since a plain literal would end at the NUL.
    const struct {
        fls::setting_pairs pairs;
        const char* line;
    } cases[] = {
        {{{"Nx", "12abc"}}, "error: Nx = 12abc is not a number; Nx takes: cubes along x, 1 or more"},
        {{{"nx", "12"}}, "error: unknown key 'nx' (did you mean 'Nx'?)"},
        {{{"frob", "12"}}, "error: unknown key \"frob\" (keys are case-sensitive; keys() lists them)"},
        {{{"operatingmode", "1"}}, "error: operatingmode is the call's own (mesh 1, area 2, study 3), not a setting"},
        {{{"pipeline", "direct"}},
         "error: pipeline = direct is the program's alone; these calls run pipeline = lattice"},
        {{{"preview", std::string("a\0b", 3)}}, "error: preview: the value holds a NUL byte"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        // A new outcome per case keeps the error count from including earlier refusals.
        fls::embedded_outcome out;
        EXPECT_EQ(fls::embedded_settings(c.pairs, fls::operating_mode::mesh, &s, &out), -1);
        EXPECT_EQ(out.status, fls::embedded_status::bad_settings);
        ASSERT_EQ(out.errors.size(), 1u);
        EXPECT_EQ(out.errors[0], c.line);
    }
}

} // namespace
