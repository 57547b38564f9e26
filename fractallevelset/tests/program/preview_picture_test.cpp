// The preview picture of a run: smooth shaded from the vertices' normals, of
// the mesh the file holds (after the component filter and the placement), from
// the camera asked for.

#include "testsupport/output.hpp"
#include "testsupport/preview.hpp"
#include "testsupport/program.hpp"

#include <cmath>
#include <cstdio>

namespace {

using namespace program_test;

// How faceted the surface looks: the share of surface pixels (along rows,
// none next to the background) whose luminance bends by more than 3 levels
// from its neighbours' mean, as at a facet's edge; a smooth shading's bends
// stay below (rounding to bytes alone bends by at most one or two).
double roughness(preview_test::picture const& p)
{
    const auto lum = [&](std::size_t at) {
        return 0.2126 * p.rgb[3 * at] + 0.7152 * p.rgb[3 * at + 1] + 0.0722 * p.rgb[3 * at + 2];
    };
    double sum = 0.0;
    long n = 0;
    for (std::size_t at = 1; at + 1 < p.rgb.size() / 3; ++at) {
        const int i = static_cast<int>(at % p.width);
        if (i == 0 || i + 1 == p.width) continue;
        if (preview_test::is_background(&p.rgb[3 * at - 3]) || preview_test::is_background(&p.rgb[3 * at]) ||
            preview_test::is_background(&p.rgb[3 * at + 3]))
            continue;
        sum += std::fabs(lum(at - 1) - 2.0 * lum(at) + lum(at + 1)) > 6.0 ? 1.0 : 0.0;
        ++n;
    }
    return n > 0 ? sum / n : 0.0;
}

const std::string sphere = "Nx = 10\nNy = 10\nNz = 10\nmaxiter = 0\nthreshold = 1\npreview_size = 256\n"
                           "operatingmode = 2\n";

// The direct walk draws its triangles flat; the lattice pipeline's picture of
// the same sphere, smooth shaded, shows no facets.
TEST_F(Program, PreviewIsSmoothShaded)
{
    write("flat.deck", sphere + "pipeline = direct\npreview = flat.png\n");
    write("smooth.deck", sphere + "preview = smooth.png\n");
    ASSERT_EQ(run("flat.deck").status, 0) << stderr_;
    ASSERT_EQ(run("smooth.deck").status, 0) << stderr_;
    preview_test::picture flat, smooth;
    ASSERT_TRUE(preview_test::read_png(dir_ + "/flat.png", &flat));
    ASSERT_TRUE(preview_test::read_png(dir_ + "/smooth.png", &smooth));
    ASSERT_EQ(smooth.width, 256);
    const double rf = roughness(flat), rs = roughness(smooth);
    EXPECT_LT(rs, 0.5 * rf) << "smooth " << rs << ", flat " << rf;
}

// The picture is of the mesh the file holds: components = largest leaves out
// what the file leaves out, a cap closes the box, and up = z turns it.
TEST_F(Program, PreviewDrawsTheMeshTheFileHolds)
{
    const std::string mesh = "Nx = 40\nNy = 40\nNz = 40\nmaxiter = 64\npreview_size = 128\n";
    const char* variants[] = {"",
                              "components = largest\n",
                              "up = z\n",
                              "xyz_min = (-1.2, -1.2, -0.3)\n",
                              "xyz_min = (-1.2, -1.2, -0.3)\ncap = 1\n",
                              "simplify = 3000\n"};
    std::vector<std::string> pictures;
    for (const char* extra : variants) {
        SCOPED_TRACE(extra);
        write("p.deck", mesh + extra + "preview = p.png\n");
        const run_result r = run("p.deck p.ply");
        ASSERT_EQ(r.status, 0) << stderr_;
        pictures.push_back(contents("p.png"));
    }
    EXPECT_TRUE(pictures[1] != pictures[0]) << "components = largest draws what the file holds";
    EXPECT_TRUE(pictures[2] != pictures[0]) << "up = z turns the picture";
    EXPECT_TRUE(pictures[4] != pictures[3]) << "the caps are drawn";
    EXPECT_TRUE(pictures[5] != pictures[0]) << "the simplified mesh is drawn (flat: its faces are not the full mesh's)";
    // The kept components' picture for any tiles and workers.
    write("q.deck", mesh + "components = largest\npreview = q.png\ntile_rows = 7\nworkers = 2\n");
    ASSERT_EQ(run("q.deck q.ply").status, 0) << stderr_;
    EXPECT_TRUE(contents("q.png") == pictures[1]);
}

// Each camera gives its own picture.
TEST_F(Program, PreviewViewChoosesTheCamera)
{
    std::vector<std::string> pictures;
    for (const char* view : {"three-quarter", "front", "side", "top"}) {
        SCOPED_TRACE(view);
        write("v.deck", std::string("Nx = 24\nNy = 24\nNz = 24\nmaxiter = 8\noperatingmode = 2\npreview_size = 96\n"
                                    "preview = v.png\npreview_view = ") +
                            view + "\n");
        ASSERT_EQ(run("v.deck").status, 0) << stderr_;
        pictures.push_back(contents("v.png"));
        for (std::size_t k = 0; k + 1 < pictures.size(); ++k) EXPECT_TRUE(pictures[k] != pictures.back()) << k;
    }
}

} // namespace
