// Whether an indexed mesh is what the welder makes of it: each way of not
// being so is seen.
#include "fractallevelset/mesh/welded_form.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

namespace fls = qorcuda::fractallevelset;

TEST(WeldedForm, EachDepartureFromTheWeldersFormIsSeen)
{
    // A tetrahedron's four faces, vertices numbered in order of first use.
    const std::vector<float> v = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::vector<std::int64_t> tet = {0, 1, 2, 0, 3, 1, 1, 3, 2, 0, 2, 3};
    EXPECT_TRUE(fls::in_welded_form(v.data(), 4, tet.data(), 4, false));
    EXPECT_TRUE(fls::in_welded_form(v.data(), 4, tet.data(), 4, true));
    EXPECT_TRUE(fls::in_welded_form(v.data(), 0, nullptr, 0, false));
    // Numbered in another order than first use, as the lattice run numbers them.
    const std::vector<std::int64_t> renumbered = {0, 2, 1, 0, 3, 2, 2, 3, 1, 0, 1, 3};
    EXPECT_TRUE(fls::in_welded_form(v.data(), 4, renumbered.data(), 4, false));

    const struct {
        const char* what;
        std::vector<float> vertices;
        std::vector<std::int64_t> faces;
        bool drop_coincident;
    } cases[] = {
        {"a vertex named twice", v, {0, 1, 2, 0, 3, 3, 1, 3, 2, 0, 2, 3}, false},
        {"a vertex left unused", v, {0, 1, 2}, false},
        {"a face repeated in another rotation", v, {0, 1, 2, 0, 3, 1, 1, 3, 2, 2, 0, 1}, false},
        {"an id beyond the vertices", v, {0, 1, 2, 0, 3, 1, 1, 3, 4, 0, 2, 3}, false},
        {"a coordinate not finite", {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, NAN}, tet, false},
        {"two corners of the same coordinates", {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}, tet, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(fls::in_welded_form(c.vertices.data(), static_cast<long>(c.vertices.size() / 3), c.faces.data(),
                                         static_cast<long>(c.faces.size() / 3), c.drop_coincident));
    }
    // Coinciding corners are the binary STL's drop only.
    const std::vector<float> flat = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_TRUE(fls::in_welded_form(flat.data(), 4, tet.data(), 4, false));
}

} // namespace
