/*
 * Moves mesh data from box coordinates to file coordinates. make_placement derives a turn, scale
 * and shift from the box, place_point applies them in that order, and placed_slab runs a slab's
 * arrays through them. The shift is worked out on the turned and scaled box, so both sides must
 * keep the same order.
 */
#include "fractallevelset/mesh/placement.hpp"

#include <algorithm>
#include <cstddef>

namespace qorcuda {
namespace fractallevelset {

const char* up_axis_word(int i)
{
    static const char* const words[] = {"y", "z"};
    return i >= 0 && i < 2 ? words[i] : nullptr;
}

namespace {

void turned(bool turn, const float in[3], float out[3])
{
    // All three are read before the first write, because place_direction passes its arrays
    // straight through and they may be the same one.
    const float x = in[0], y = in[1], z = in[2];
    out[0] = x;
    out[1] = turn ? -z : y;
    out[2] = turn ? y : z;
}

} // namespace

placement make_placement(const float lo[3], const float hi[3], double size, up_axis up)
{
    placement p;
    p.turn = up == up_axis::z;
    if (size <= 0.0) return p;
    double extent = 0.0;
    for (int a = 0; a < 3; ++a) extent = std::max(extent, static_cast<double>(hi[a]) - static_cast<double>(lo[a]));
    // A box without extent would divide by zero; it keeps the turn alone, as size 0 does.
    if (!(extent > 0.0)) return p;
    p.scale = size / extent;
    // The turned box's lower corner goes to the origin.
    float a[3], b[3];
    turned(p.turn, lo, a);
    turned(p.turn, hi, b);
    // The turn negates z, so lo may give the upper corner: z from -1 to 2 becomes y from 1 to -2,
    // and at scale 10 the shift is 20.
    for (int i = 0; i < 3; ++i) p.shift[i] = -p.scale * static_cast<double>(std::min(a[i], b[i]));
    return p;
}

bool placement_is_identity(placement const& p)
{
    return !p.turn && p.scale == 1.0 && p.shift[0] == 0.0 && p.shift[1] == 0.0 && p.shift[2] == 0.0;
}

void place_point(placement const& p, const float in[3], float out[3])
{
    float t[3];
    turned(p.turn, in, t);
    for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(static_cast<double>(t[i]) * p.scale + p.shift[i]);
}

void place_direction(placement const& p, const float in[3], float out[3]) { turned(p.turn, in, out); }

void place_points(placement const& p, const float* in, long n, std::vector<float>* out)
{
    out->resize(3 * static_cast<std::size_t>(n));
    for (long i = 0; i < n; ++i) place_point(p, in + 3 * i, out->data() + 3 * i);
}

slab_mesh placed_slab(placement const& p, slab_mesh const& s, std::vector<float>* scratch)
{
    if (placement_is_identity(p)) return s;
    const std::size_t nv = s.vertices != nullptr ? 3 * static_cast<std::size_t>(s.nvertices) : 0;
    const std::size_t nw = s.welded != nullptr ? 9 * static_cast<std::size_t>(s.nwelded) : 0;
    const std::size_t nn = s.normals != nullptr && p.turn ? 3 * static_cast<std::size_t>(s.nvertices) : 0;
    // Sized once for all three blocks (vertices, welded, normals), since a later resize could move
    // the storage that the returned slab points into.
    scratch->resize(nv + nw + nn);
    float* out = scratch->data();
    for (std::size_t i = 0; i < nv; i += 3) place_point(p, s.vertices + i, out + i);
    for (std::size_t i = 0; i < nw; i += 3) place_point(p, s.welded + i, out + nv + i);
    for (std::size_t i = 0; i < nn; i += 3) place_direction(p, s.normals + i, out + nv + nw + i);
    slab_mesh placed = s;
    if (s.vertices != nullptr) placed.vertices = out;
    if (s.welded != nullptr) placed.welded = out + nv;
    if (nn > 0) placed.normals = out + nv + nw;
    return placed;
}

} // namespace fractallevelset
} // namespace qorcuda
