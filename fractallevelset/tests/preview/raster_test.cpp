// The preview rasteriser on the unit sphere: the lit disc's size and place,
// where it is brightest, and a picture that depends on the triangles only.
#include "testsupport/preview.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

using namespace preview_test;

namespace {

// Draws triangles into memory, with no file involved, and judges the pixels. A canvas pairs the
// working image, which gathers triangles over any number of draws, with the rgb bytes that resolve
// makes from it; the tests read or compare those bytes. The fixture shares one sphere mesh among
// its tests, and the canvases are all drawn through the same constant view, so two canvases differ
// only by what was drawn and how. A canvas must be used at the size of that view.
struct canvas {
    std::vector<unsigned char> rgb;
    fls::preview_image image{0, 0, nullptr};
    explicit canvas(int size) : rgb(3 * size * size)
    {
        // Fatal gtest assertions cannot be used in a constructor, so a failed allocation ends the
        // program here.
        if (fls::preview_image_alloc(&image, size, size) < 0) std::abort();
        fls::preview_clear(image);
    }
    ~canvas() { fls::preview_image_free(&image); }
    // The destructor frees the image's pixels, so a copy would free them a second time.
    canvas(canvas const&) = delete;
    canvas& operator=(canvas const&) = delete;
    // Draws into the picture and shades it into rgb.
    void draw(fls::preview_view const& v, const float* tris, long ntri)
    {
        // The image is not cleared between calls, so later triangles join earlier ones; resolving
        // after each draw keeps rgb complete at any point.
        fls::preview_draw(v, image, tris, ntri);
        fls::preview_resolve(v, image, rgb.data());
    }
};

// The Rec. 709 weights add up to 1, so white gives 255. They are applied to the stored bytes as
// they are.
float luminance(const unsigned char* c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }

class PreviewRaster : public mesher_test::DeviceTest {
protected:
    // Runs once before the suite's first test, so the sphere is built a single time; the tests get
    // it by const reference and copy it before changing it.
    static void SetUpTestSuite() { sphere_ = new std::vector<float>(sphere_triangles(40)); }
    static void TearDownTestSuite()
    {
        delete sphere_;
        sphere_ = nullptr;
    }
    static const std::vector<float>& sphere() { return *sphere_; }
    static long ntri() { return static_cast<long>(sphere_->size() / 9); }
    static std::vector<float>* sphere_;
};
std::vector<float>* PreviewRaster::sphere_ = nullptr;

constexpr int size = 256;
// This is initialised before main, when no fixture has been set up, so preview_make_view must not
// need anything that SetUp prepares.
const fls::preview_view view = fls::preview_make_view({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, size, size);

TEST_F(PreviewRaster, SphereIsADiscOfTheProjectedRadiusAtTheProjectedCentre)
{
    ASSERT_GT(ntri(), 1000);
    canvas c(size);
    c.draw(view, sphere().data(), ntri());
    long lit = 0;
    double sx = 0.0, sy = 0.0;
    for (int j = 0; j < size; ++j)
        for (int i = 0; i < size; ++i)
            if (!is_background(&c.rgb[3 * (j * size + i)])) {
                ++lit;
                // The half moves from the pixel's index to its centre, in line with the projected
                // coordinates it is compared with.
                sx += i + 0.5;
                sy += j + 0.5;
            }
    float cx, cy, cd;
    fls::preview_project(view, 0.0f, 0.0f, 0.0f, &cx, &cy, &cd);
    // The lit pixels are the disc's area, and area is pi times r squared, so this recovers the
    // radius in pixels. view.scale is pixels per unit length, which for a unit sphere is the
    // radius itself.
    const double radius = std::sqrt(lit / M_PI);
    EXPECT_NEAR(radius, view.scale * 1.0, 2.0);
    EXPECT_NEAR(sx / lit, cx, 1.0);
    EXPECT_NEAR(sy / lit, cy, 1.0);
    // The box's corners fill the picture: the sphere of radius 1 in a box of
    // half-side 1.2 is clearly smaller than the picture but not tiny.
    EXPECT_GT(view.scale, 0.2f * size);
    EXPECT_LT(view.scale, 0.5f * size);
}

TEST_F(PreviewRaster, SphereIsBrightestTowardTheLight)
{
    canvas c(size);
    c.draw(view, sphere().data(), ntri());
    float cx, cy, cd;
    fls::preview_project(view, 0.0f, 0.0f, 0.0f, &cx, &cy, &cd);
    // The sphere point whose normal points at the light, on the screen.
    float lx, ly, ld;
    // For a unit sphere at the origin a surface point equals its own normal, so the light's
    // direction can be projected as if it were a point.
    fls::preview_project(view, view.lx, view.ly, view.lz, &lx, &ly, &ld);
    // Smaller depth is nearer the viewer. Were the light behind the sphere, its brightest point
    // would be hidden and the checks below would mean nothing.
    ASSERT_LT(ld, cd) << "the light is on the viewer's side";
    // Below any luminance, so the first lit pixel always replaces it.
    float best = -1.0f;
    int bi = 0, bj = 0;
    double toward = 0.0, away = 0.0;
    long ntoward = 0, naway = 0;
    for (int j = 0; j < size; ++j)
        for (int i = 0; i < size; ++i) {
            const unsigned char* px = &c.rgb[3 * (j * size + i)];
            if (is_background(px)) continue;
            const float y = luminance(px);
            if (y > best) best = y, bi = i, bj = j;
            // The dot product of the pixel's offset from the centre with the light's direction on
            // the screen: positive on the half toward the light, zero or negative on the other.
            const float side = (i + 0.5f - cx) * (lx - cx) + (j + 0.5f - cy) * (ly - cy);
            (side > 0.0f ? toward : away) += y;
            ++(side > 0.0f ? ntoward : naway);
        }
    const float r = view.scale;
    EXPECT_LT(std::hypot(bi + 0.5f - lx, bj + 0.5f - ly), 0.2f * r) << "brightest at " << bi << "," << bj;
    // Both halves need pixels, or the means below would divide by zero.
    ASSERT_GT(ntoward, 0);
    ASSERT_GT(naway, 0);
    EXPECT_GT(toward / ntoward, 1.3 * (away / naway));
}

TEST_F(PreviewRaster, PictureIsTheSameForAnySlabSplitWorkerCountAndOrder)
{
    canvas whole(size);
    qorcuda::device::set_host_workers(1);
    whole.draw(view, sphere().data(), ntri());
    for (int workers : {2, 5}) {
        qorcuda::device::set_host_workers(workers);
        canvas parts(size);
        const int nslabs = 7;
        for (int s = 0; s < nslabs; ++s) {
            // Consecutive slabs share their bound, so no triangle is lost or drawn twice. With 10
            // triangles the bounds would be 0, 1, 2, 4, 5, 7, 8, 10.
            const long t0 = ntri() * s / nslabs, t1 = ntri() * (s + 1) / nslabs;
            parts.draw(view, sphere().data() + 9 * t0, t1 - t0);
        }
        EXPECT_TRUE(parts.rgb == whole.rgb) << workers << " workers";
    }
    // Nor on the triangles' order.
    std::vector<float> reversed(sphere().size());
    // Whole triangles change places while their nine floats keep their order, so the winding stays
    // the same. The drawing below still runs with the loop's last setting, 5 workers.
    for (long t = 0; t < ntri(); ++t) std::copy_n(sphere().data() + 9 * t, 9, reversed.data() + 9 * (ntri() - 1 - t));
    canvas back(size);
    back.draw(view, reversed.data(), ntri());
    EXPECT_TRUE(back.rgb == whole.rgb);
}

TEST_F(PreviewRaster, InwardFacingTrianglesAreLitAlike)
{
    std::vector<float> flipped = sphere();
    // Swapping the second and third corners, floats 3 to 5 with 6 to 8, reverses the winding and
    // so the sign of the normal.
    for (long t = 0; t < ntri(); ++t)
        for (int k = 0; k < 3; ++k) std::swap(flipped[9 * t + 3 + k], flipped[9 * t + 6 + k]);
    canvas out(size), in(size);
    out.draw(view, sphere().data(), ntri());
    in.draw(view, flipped.data(), ntri());
    EXPECT_TRUE(out.rgb == in.rgb);
}

TEST_F(PreviewRaster, NearerTriangleHidesFartherOne)
{
    // Two squares facing the viewer, the red-lit one nearer; each alone, and both
    // in either order, give the nearer one where they overlap.
    auto square = [](float depth_shift) {
        std::vector<float> t;
        const float s = 0.5f;
        const float q[4][2] = {{-s, -s}, {s, -s}, {s, s}, {-s, s}};
        const int tri[6] = {0, 1, 2, 0, 2, 3};
        for (int k : tri) {
            // a and b run along the view's right and up axes, and the shift along its forward
            // axis, so a negative shift brings the square nearer without moving it sideways.
            const float a = q[k][0], b = q[k][1];
            t.push_back(a * view.rx + b * view.ux + depth_shift * view.fx);
            t.push_back(a * view.ry + b * view.uy + depth_shift * view.fy);
            t.push_back(a * view.rz + b * view.uz + depth_shift * view.fz);
        }
        return t;
    };
    std::vector<float> near = square(-0.5f), far = square(0.5f);
    std::vector<float> near_first = near, far_first = far;
    near_first.insert(near_first.end(), far.begin(), far.end());
    far_first.insert(far_first.end(), near.begin(), near.end());
    canvas only_near(size), a(size), b(size);
    only_near.draw(view, near.data(), 2);
    a.draw(view, near_first.data(), 4);
    b.draw(view, far_first.data(), 4);
    // Equality with the near square alone also requires that no edge pixel of the farther one
    // shows around it.
    EXPECT_TRUE(a.rgb == only_near.rgb);
    EXPECT_TRUE(b.rgb == only_near.rgb);
    // Depth cueing: the farther square alone is darker than the nearer one.
    canvas only_far(size);
    only_far.draw(view, far.data(), 2);
    // The byte offset of the centre pixel: row 128, column 128 gives 3 * 32896 = 98688.
    const int mid = 3 * (size / 2 * size + size / 2);
    EXPECT_GT(luminance(&only_near.rgb[mid]), luminance(&only_far.rgb[mid]) + 5.0f);
}

TEST_F(PreviewRaster, TrianglesBeyondThePictureAreClippedAndBadOnesSkipped)
{
    const float nan = std::nanf("");
    const std::vector<float> tris = {// Far larger than the box: covers every pixel.
                                     -100.0f, -100.0f, 0.0f, 100.0f, -100.0f, 0.0f, 0.0f, 100.0f, 0.0f,
                                     // Not a number, and a point: draw nothing.
                                     nan, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f,
                                     0.3f, 0.3f, 0.3f, 0.3f};
    canvas c(size);
    // The count of 1 stops after the large triangle; the draw of 3 below adds the two bad ones,
    // which must change nothing.
    c.draw(view, tris.data(), 1);
    canvas all(size);
    all.draw(view, tris.data(), 3);
    EXPECT_TRUE(all.rgb == c.rgb);
    long lit = 0;
    for (int p = 0; p < size * size; ++p) lit += is_background(&c.rgb[3 * p]) ? 0 : 1;
    EXPECT_EQ(lit, static_cast<long>(size) * size);
}

} // namespace
