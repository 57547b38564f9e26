/*
 * Decides whether an indexed mesh can skip welding. Cheap checks on coordinates and single faces
 * come first and return at the first failure; only then are all faces hashed and sorted to look
 * for repeats.
 */
#include "fractallevelset/mesh/welded_form.hpp"

#include "fractallevelset/mesh/welder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

namespace {

// Of the face in any rotation: smallest id first.
std::uint64_t face_hash(const std::int64_t* v)
{
    // Rotating keeps the turn: (7,3,5) and (5,7,3) both become (3,5,7), while the reversed (7,5,3)
    // becomes (3,7,5) and counts as another face.
    const int r = v[0] < v[1] ? (v[0] < v[2] ? 0 : 2) : (v[1] < v[2] ? 1 : 2);
    const std::int64_t turned[3] = {v[r], v[(r + 1) % 3], v[(r + 2) % 3]};
    return weld_face_hash(turned);
}

} // namespace

bool in_welded_form(const float* vertices, long nv, const std::int64_t* faces, long nf, bool drop_coincident)
{
    for (long i = 0; i < 3 * nv; ++i)
        if (!std::isfinite(vertices[i])) return false;
    std::vector<bool> used(static_cast<std::size_t>(nv), false);
    long nused = 0;
    for (long f = 0; f < nf; ++f) {
        const std::int64_t* v = faces + 3 * f;
        if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) return false;
        for (int j = 0; j < 3; ++j) {
            // The range check guards the used lookup here and the vertex pointers formed below.
            if (v[j] < 0 || v[j] >= nv) return false;
            if (!used[static_cast<std::size_t>(v[j])]) {
                used[static_cast<std::size_t>(v[j])] = true;
                ++nused;
            }
        }
        if (drop_coincident) {
            const float* p[3] = {vertices + 3 * v[0], vertices + 3 * v[1], vertices + 3 * v[2]};
            // Compares the bytes of three floats, as the welder does, so 0.0 and -0.0 count as
            // different.
            if (std::memcmp(p[0], p[1], 12) == 0 || std::memcmp(p[1], p[2], 12) == 0 ||
                std::memcmp(p[0], p[2], 12) == 0)
                return false;
        }
    }
    // The welder numbers only vertices that triangles name, so an unused one would vanish and
    // shift later ids.
    if (nused != nv) return false;
    // A repeated face has a repeated hash; a repeated hash is taken for one.
    std::vector<std::uint64_t> hashes(static_cast<std::size_t>(nf));
    for (long f = 0; f < nf; ++f) hashes[static_cast<std::size_t>(f)] = face_hash(faces + 3 * f);
    std::sort(hashes.begin(), hashes.end());
    return std::adjacent_find(hashes.begin(), hashes.end()) == hashes.end();
}

} // namespace fractallevelset
} // namespace qorcuda
