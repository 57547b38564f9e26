// Field values at many points on the host, in SIMD lanes with Highway,
// compiled for several instruction sets and dispatched at run time to the
// best one the processor has. The polynomial form performs the operations of
// bulb_polynomial_value lane by lane in the same order (IEEE multiply, add,
// divide and square root, no fused multiply-add); the trigonometric form
// those of bulb_trig_value, with the C library's functions in lanes
// (libm_lanes-inl.hpp), used once libm_lanes_agree has found them equal to
// the library on this machine and point by point otherwise. Either way the
// floats are the scalar form's. A lane whose point has finished takes the
// next point, so no lane waits for the slowest of its vector; a lane whose
// orbit has come back, bit for bit, to its value one update before (or two,
// in the trigonometric form) has finished too, at the value the cycle gives
// after maxiter updates.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fractallevelset/field/field_values_host.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "fractallevelset/field/libm_lanes-inl.hpp"

#include "fractallevelset/field/field_settings.hpp"
#include "fractallevelset/field/libm_lanes.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

HWY_BEFORE_NAMESPACE();
namespace qorcuda {
namespace fractallevelset {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using field_tag = hn::ScalableTag<float>;
using field_vec = hn::Vec<field_tag>;

// Independent groups of lanes stepped side by side: each function runs on
// every group before the next begins, so that the processor overlaps the
// groups' long chains of dependent operations.
constexpr int lane_groups = 2;

// The state of a group of lanes: z, the constant c, the updates made, and
// which lanes hold a point.
struct lane_group {
    field_vec x, y, z, cx, cy, cz;
    hn::Vec<hn::RebindToSigned<field_tag>> j;
    hn::Mask<field_tag> live;
};

// field_complex_power lane by lane in every group, each operation made for
// all groups before the next.
template <int G>
HWY_INLINE void complex_power_lanes(field_vec (&re)[G], field_vec (&im)[G], field_vec const (&br)[G],
                                    field_vec const (&bi)[G], int n, int top)
{
    for (int b = top - 1; b >= 0; --b) {
        if (b < top - 1) {
            for (int k = 0; k < G; ++k) {
                const field_vec ab = hn::Mul(re[k], im[k]);
                re[k] = hn::Mul(hn::Add(re[k], im[k]), hn::Sub(re[k], im[k]));
                im[k] = hn::Add(ab, ab);
            }
        }
        if ((n >> b) & 1) {
            for (int k = 0; k < G; ++k) {
                const field_vec mr = hn::Sub(hn::Mul(re[k], br[k]), hn::Mul(im[k], bi[k]));
                im[k] = hn::Add(hn::Mul(re[k], bi[k]), hn::Mul(im[k], br[k]));
                re[k] = mr;
            }
        }
    }
}

// One update of bulb_polynomial_value in every lane of every group: z <- z^n + c.
template <int G>
HWY_INLINE void polynomial_steps(lane_group (&g)[G], int n, int top)
{
    const field_tag d;
    const bool odd_bits = (n & (n - 1)) != 0;
    const field_vec zero = hn::Zero(d);
    const field_vec one = hn::Set(d, 1.0f);
    field_vec xx[G], zz[G], rho2[G], rho[G], y[G], pr[G], pi[G], ar[G], ai[G], br[G], bi[G];
    for (int k = 0; k < G; ++k) {
        xx[k] = hn::Mul(g[k].x, g[k].x);
        zz[k] = hn::Mul(g[k].z, g[k].z);
        rho2[k] = hn::Add(xx[k], zz[k]);
        rho[k] = hn::Sqrt(rho2[k]);
        y[k] = g[k].y;
        pr[k] = hn::Sub(hn::Mul(y[k], y[k]), rho2[k]);
        pi[k] = hn::Mul(hn::Add(y[k], y[k]), rho[k]);
    }
    for (int k = 0; k < G; ++k) {
        const auto off_axis = hn::Gt(rho2[k], zero);
        const field_vec zx = hn::Mul(g[k].z, g[k].x);
        ar[k] = hn::IfThenElse(off_axis, hn::Div(hn::Sub(zz[k], xx[k]), rho2[k]), one);
        ai[k] = hn::IfThenElse(off_axis, hn::Div(hn::Add(zx, zx), rho2[k]), zero);
        br[k] = one;
        bi[k] = zero;
        if (odd_bits) {
            br[k] = hn::IfThenElse(off_axis, hn::Div(g[k].z, rho[k]), one);
            bi[k] = hn::IfThenElse(off_axis, hn::Div(g[k].x, rho[k]), zero);
        }
    }
    complex_power_lanes(pr, pi, y, rho, n, top);
    complex_power_lanes(ar, ai, br, bi, n, top);
    for (int k = 0; k < G; ++k) {
        g[k].x = hn::Add(hn::Mul(pi[k], ai[k]), g[k].cx);
        g[k].y = hn::Add(pr[k], g[k].cy);
        g[k].z = hn::Add(hn::Mul(pi[k], ar[k]), g[k].cz);
    }
}

// One update of bulb_trig_value in every lane of every group, r = |z| given.
// The azimuth's chain comes first, as it does not wait for r.
template <int G>
HWY_INLINE void trig_steps(lane_group (&g)[G], field_vec const (&r)[G], field_vec n, int fault)
{
    constexpr int lane_groups = G;
    field_vec theta[G], phi[G], rho[G];
    field_vec s1[G], c1[G], s2[G], c2[G];
    for (int k = 0; k < lane_groups; ++k) phi[k] = atan2f_lanes(g[k].x, g[k].z);
    for (int k = 0; k < lane_groups; ++k) theta[k] = acosf_lanes(hn::Div(g[k].y, r[k]));
    for (int k = 0; k < lane_groups; ++k) sincosf_lanes(hn::Mul(n, phi[k]), &s2[k], &c2[k]);
    for (int k = 0; k < lane_groups; ++k) rho[k] = lanes_fault(powf_lanes(r[k], n), fault);
    for (int k = 0; k < lane_groups; ++k) sincosf_lanes(hn::Mul(n, theta[k]), &s1[k], &c1[k]);
    for (int k = 0; k < lane_groups; ++k) {
        const field_vec s1rho = hn::Mul(s1[k], rho[k]);
        g[k].x = hn::Add(hn::Mul(s1rho, s2[k]), g[k].cx);
        g[k].y = hn::Add(hn::Mul(rho[k], c1[k]), g[k].cy);
        g[k].z = hn::Add(hn::Mul(s1rho, c2[k]), g[k].cz);
    }
}

// |z| as cuvec3f_norm: sqrt((x x + y y) + z z).
HWY_INLINE field_vec norm_lanes(field_vec x, field_vec y, field_vec z)
{
    return hn::Sqrt(hn::Add(hn::Add(hn::Mul(x, x), hn::Mul(y, y)), hn::Mul(z, z)));
}

// The orbit's last values of z in a group's lanes: h.x[s] is x after j - 1 - s
// updates. An update is a function of z alone (c and n are fixed), so once z
// equals, bit for bit, its value q updates before, the orbit repeats with
// period q from there, never exceeds the bail-out (those values did not) and
// its value after maxiter updates is known: the lane jumps there at once.
// Inside the bulb most orbits fall on a fixed point or a cycle of two long
// before maxiter (periods 1 and 2 leave about 55% of the updates of the
// 256^3 default deck, periods up to 8 about 51%).
template <int Q>
struct orbit_history {
    static_assert(Q == 1 || Q == 2, "periods 1 and 2");
    field_vec x[Q], y[Q], z[Q];
};

// The periods each form looks for: the trigonometric update is long, so
// period 2 is worth its test; the polynomial one is short enough that only
// the fixed point is (about 64% of its updates are left).
constexpr int trig_orbit_depth = 2;
constexpr int polynomial_orbit_depth = 1;

// Keeps z as the orbit's newest value before an update.
template <int Q>
HWY_INLINE void orbit_push(orbit_history<Q>& h, lane_group const& g)
{
    if (Q == 2) {
        h.x[Q - 1] = h.x[0];
        h.y[Q - 1] = h.y[0];
        h.z[Q - 1] = h.z[0];
    }
    h.x[0] = g.x;
    h.y[0] = g.y;
    h.z[0] = g.z;
}

// Lanes whose z is, bit for bit, the one s + 1 updates before.
template <int Q>
HWY_INLINE hn::Mask<hn::RebindToSigned<field_tag>> orbit_same(orbit_history<Q> const& h, lane_group const& g, int s)
{
    const hn::RebindToSigned<field_tag> di;
    const auto x = hn::Xor(hn::BitCast(di, g.x), hn::BitCast(di, h.x[s]));
    const auto y = hn::Xor(hn::BitCast(di, g.y), hn::BitCast(di, h.y[s]));
    const auto z = hn::Xor(hn::BitCast(di, g.z), hn::BitCast(di, h.z[s]));
    return hn::Eq(hn::Or(hn::Or(x, y), z), hn::Zero(di));
}

// For the lanes of the mask going (at least Q updates made, so that the
// history is the lane's own) whose orbit repeats: z becomes the orbit's
// value after maxiter updates and j maxiter. With z_j = z_(j-q), that value
// is z_(j-q+o), o = (maxiter - j) mod q. Returns those lanes.
template <int Q>
HWY_INLINE hn::Mask<field_tag> orbit_jump(orbit_history<Q> const& h, lane_group& g, hn::Mask<field_tag> going,
                                          hn::Vec<hn::RebindToSigned<field_tag>> maxiter)
{
    const field_tag d;
    const hn::RebindToSigned<field_tag> di;
    const auto mine = hn::And(hn::RebindMask(di, going), hn::Gt(g.j, hn::Set(di, Q - 1)));
    auto repeats = hn::And(mine, orbit_same(h, g, 0));
    if (Q == 2) {
        const auto two = hn::AndNot(repeats, hn::And(mine, orbit_same(h, g, Q - 1)));
        const auto odd = hn::Ne(hn::And(hn::Sub(maxiter, g.j), hn::Set(di, 1)), hn::Zero(di));
        const auto back = hn::RebindMask(d, hn::And(two, odd));
        g.x = hn::IfThenElse(back, h.x[0], g.x);
        g.y = hn::IfThenElse(back, h.y[0], g.y);
        g.z = hn::IfThenElse(back, h.z[0], g.z);
        repeats = hn::Or(repeats, two);
    }
    g.j = hn::IfThenElse(repeats, maxiter, g.j);
    return hn::RebindMask(d, repeats);
}

// For each mask of up to refill_rank_lanes lanes (bit l for lane l), the
// rank of each lane among the mask's lanes below it: the place, among the
// next points, of the point a wanting lane takes.
constexpr int refill_rank_lanes = 8;
struct refill_ranks {
    int32_t rank[1 << refill_rank_lanes][refill_rank_lanes];
    constexpr refill_ranks() : rank()
    {
        for (int m = 0; m < (1 << refill_rank_lanes); ++m) {
            int below = 0;
            for (int l = 0; l < refill_rank_lanes; ++l) {
                rank[m][l] = (m >> l) & 1 ? below : 0;
                below += (m >> l) & 1;
            }
        }
    }
};
HWY_ALIGN constexpr refill_ranks refill_rank_table{};
constexpr auto& refill_rank = refill_rank_table.rank;

// The wanting lanes (mask bits of up to refill_rank_lanes lanes) take the
// points from next on, consecutive in the row: one load a coordinate, each
// lane taking the one of its rank among them, its index kept in point.
HWY_INLINE void take_next_points(hn::Mask<field_tag> want, uint8_t bits, const float* px, const float* py,
                                 const float* pz, int& next, int32_t* point, field_vec& x, field_vec& y, field_vec& z)
{
    const field_tag d;
    const hn::RebindToSigned<field_tag> di;
    const auto rank = hn::Load(di, refill_rank[bits]);
    const auto at = hn::IndicesFromVec(d, rank);
    x = hn::TableLookupLanes(hn::LoadU(d, px + next), at);
    y = hn::TableLookupLanes(hn::LoadU(d, py + next), at);
    z = hn::TableLookupLanes(hn::LoadU(d, pz + next), at);
    const auto taken = hn::Add(hn::Set(di, next), rank);
    hn::Store(hn::IfThenElse(hn::RebindMask(di, want), taken, hn::Load(di, point)), di, point);
    next += static_cast<int>(hn::CountTrue(d, want));
}

// The iteration of the field at the n points, steps(groups, r) making one
// update in every lane of every group. Each lane iterates its point until the
// magnitude exceeds the bail-out (strictly: NaN goes on) or maxiter updates
// are made, writes |z| - threshold and takes the next point of the row.
// Lanes left without a point (at the row's end) iterate a harmless point
// and are not read.
template <typename Steps>
HWY_INLINE void iterate_refilling(field_settings const& f, const float* px, const float* py, const float* pz, int n,
                                  float* out, Steps steps)
{
    const field_tag d;
    const hn::RebindToSigned<field_tag> di;
    constexpr int kmax = HWY_MAX_BYTES / sizeof(float);
    const int lanes = static_cast<int>(hn::Lanes(d));
    const field_vec bailout = hn::Set(d, f.fp.bailout);
    const auto maxiter = hn::Set(di, f.fp.maxiter);
    const auto one = hn::Set(di, 1);
    const float idle = 0.5f; // a point whose orbit stays near it for the few steps it is stepped
    const field_vec idle_point = hn::Set(d, idle);
    lane_group g[lane_groups];
    orbit_history<trig_orbit_depth> h[lane_groups];
    // Each lane's point (-1: none) and, for lanes being refilled, the new
    // points and constants.
    HWY_ALIGN int32_t point[lane_groups][kmax];
    HWY_ALIGN float nx[kmax], ny[kmax], nz[kmax], ncx[kmax], ncy[kmax], ncz[kmax], sr[kmax];
    for (int k = 0; k < lane_groups; ++k) {
        g[k].x = g[k].y = g[k].z = g[k].cx = g[k].cy = g[k].cz = idle_point;
        g[k].j = hn::Zero(di);
        g[k].live = hn::Ne(idle_point, idle_point);
        for (auto& v : h[k].x) v = idle_point;
        for (auto& v : h[k].y) v = idle_point;
        for (auto& v : h[k].z) v = idle_point;
        for (int l = 0; l < lanes; ++l) point[k][l] = -1;
    }
    field_vec r[lane_groups];
    int next = 0;
    static_assert(lane_groups == 2, "the row's end steps one group of two alone");
    for (;;) {
        bool busy[lane_groups];
        for (int k = 0; k < lane_groups; ++k) {
            lane_group& q = g[k];
            for (;;) {
                r[k] = norm_lanes(q.x, q.y, q.z);
                auto finished = hn::Or(hn::RebindMask(d, hn::Not(hn::Lt(q.j, maxiter))), hn::Gt(r[k], bailout));
                const auto repeats = orbit_jump(h[k], q, hn::AndNot(finished, q.live), maxiter);
                if (!hn::AllFalse(d, repeats)) {
                    r[k] = norm_lanes(q.x, q.y, q.z);
                    finished = hn::Or(finished, repeats);
                }
                // Lanes whose point is done, and lanes without one while
                // points remain.
                const auto done = hn::And(q.live, finished);
                const auto want = next < n ? hn::Or(done, hn::Not(q.live)) : done;
                if (hn::AllFalse(d, want)) break;
                uint8_t bits[(kmax + 7) / 8] = {};
                hn::StoreMaskBits(d, want, bits);
                hn::Store(r[k], d, sr);
                if (lanes <= refill_rank_lanes && n - next >= lanes) {
                    for (unsigned m = bits[0]; m != 0; m &= m - 1) {
                        const int l = __builtin_ctz(m);
                        if (point[k][l] >= 0) out[point[k][l]] = sr[l] - f.fp.threshold;
                    }
                    field_vec wx, wy, wz;
                    take_next_points(want, bits[0], px, py, pz, next, point[k], wx, wy, wz);
                    q.x = hn::IfThenElse(want, wx, q.x);
                    q.y = hn::IfThenElse(want, wy, q.y);
                    q.z = hn::IfThenElse(want, wz, q.z);
                    q.cx = hn::IfThenElse(want, f.julia ? hn::Set(d, f.juliac.x) : wx, q.cx);
                    q.cy = hn::IfThenElse(want, f.julia ? hn::Set(d, f.juliac.y) : wy, q.cy);
                    q.cz = hn::IfThenElse(want, f.julia ? hn::Set(d, f.juliac.z) : wz, q.cz);
                    q.j = hn::IfThenZeroElse(hn::RebindMask(di, want), q.j);
                    q.live = hn::RebindMask(d, hn::Gt(hn::Load(di, point[k]), hn::Set(di, -1)));
                    continue;
                }
                for (int l = 0; l < lanes; ++l) {
                    if (!((bits[l >> 3] >> (l & 7)) & 1)) continue;
                    if (point[k][l] >= 0) out[point[k][l]] = sr[l] - f.fp.threshold;
                    if (next < n) {
                        const int i = next++;
                        point[k][l] = i;
                        nx[l] = px[i];
                        ny[l] = py[i];
                        nz[l] = pz[i];
                        ncx[l] = f.julia ? f.juliac.x : px[i];
                        ncy[l] = f.julia ? f.juliac.y : py[i];
                        ncz[l] = f.julia ? f.juliac.z : pz[i];
                    } else {
                        point[k][l] = -1;
                        nx[l] = ny[l] = nz[l] = ncx[l] = ncy[l] = ncz[l] = idle;
                    }
                }
                q.x = hn::IfThenElse(want, hn::Load(d, nx), q.x);
                q.y = hn::IfThenElse(want, hn::Load(d, ny), q.y);
                q.z = hn::IfThenElse(want, hn::Load(d, nz), q.z);
                q.cx = hn::IfThenElse(want, hn::Load(d, ncx), q.cx);
                q.cy = hn::IfThenElse(want, hn::Load(d, ncy), q.cy);
                q.cz = hn::IfThenElse(want, hn::Load(d, ncz), q.cz);
                q.j = hn::IfThenZeroElse(hn::RebindMask(di, want), q.j);
                q.live = hn::RebindMask(d, hn::Gt(hn::Load(di, point[k]), hn::Set(di, -1)));
                // The new points may finish at once: test again.
            }
            busy[k] = !hn::AllFalse(d, q.live);
        }
        if (!busy[0] && !busy[1]) return;
        for (int k = 0; k < lane_groups; ++k) orbit_push(h[k], g[k]);
        if (busy[0] && busy[1]) {
            steps(g, r);
        } else {
            // One group left with points (the row's end): step it alone.
            const int k = busy[0] ? 0 : 1;
            lane_group one[1] = {g[k]};
            const field_vec rr[1] = {r[k]};
            steps(one, rr);
            g[k] = one[0];
        }
        for (int k = 0; k < lane_groups; ++k) {
            lane_group& q = g[k];
            q.j = hn::Add(q.j, one);
            q.x = hn::IfThenElse(q.live, q.x, idle_point);
            q.y = hn::IfThenElse(q.live, q.y, idle_point);
            q.z = hn::IfThenElse(q.live, q.z, idle_point);
        }
    }
}

// |z|^2 as cuvec3f_norm sums it: (x x + y y) + z z.
HWY_INLINE field_vec norm2_lanes(field_vec x, field_vec y, field_vec z)
{
    return hn::Add(hn::Add(hn::Mul(x, x), hn::Mul(y, y)), hn::Mul(z, z));
}

// Lanes of a group that refill together: a refill stops the vectors' work,
// so finished lanes wait, their z kept, until this many are free.
// Half the lanes: on 8 lanes that gains a tenth to a seventh over refilling
// each lane as it finishes on the 125^3 points, about the same from a
// quarter to three quarters.
HWY_INLINE int refill_batch(int lanes) { return lanes >= 2 ? lanes / 2 : 1; }

// Groups of lanes the polynomial form steps side by side, so that the
// processor overlaps their chains of dependent operations: on AVX2 three
// gain a few per cent over two on the lattice's blocks of points, four spill
// registers and gain nothing.
constexpr int polynomial_groups = 3;

// The polynomial iteration as iterate_refilling makes it, with changes that
// leave every float as it was. The bail-out test is |z|^2 > bailout2
// (norm2_bailout), so no square root waits in the loop: |z| is taken only
// for the lanes that finish. A lane whose point is done keeps its z (the
// update is masked) until refill_batch lanes of its group are free, so that
// the refills, and the mispredicted branches into them, come a few times
// rarer. Every group is stepped while any has points: the steps' chains
// overlap, so one group alone takes about as long. P is the power when
// fixed at compile time (the operations then come unrolled), 0 for power.
template <int P>
HWY_INLINE void polynomial_refilling(field_settings const& f, const float* px, const float* py, const float* pz, int n,
                                     float* out, int power, float bailout2)
{
    constexpr int G = polynomial_groups;
    if (P != 0) power = P;
    const int top = field_power_topbit(power);
    const field_tag d;
    const hn::RebindToSigned<field_tag> di;
    constexpr int kmax = HWY_MAX_BYTES / sizeof(float);
    const int lanes = static_cast<int>(hn::Lanes(d));
    const int batch = refill_batch(lanes);
    const field_vec limit = hn::Set(d, bailout2);
    const auto maxiter = hn::Set(di, f.fp.maxiter);
    const auto one = hn::Set(di, 1);
    const auto none = hn::Set(di, -1);
    const float idle = 0.5f; // never read: lanes without a point are kept, not stepped
    const field_vec idle_point = hn::Set(d, idle);
    lane_group g[G];
    orbit_history<polynomial_orbit_depth> h[G];
    hn::Mask<field_tag> active[G];
    // Each lane's point, -1 for none.
    HWY_ALIGN int32_t point[G][kmax];
    HWY_ALIGN float nx[kmax], ny[kmax], nz[kmax], sr[kmax];
    for (int k = 0; k < G; ++k) {
        g[k].x = g[k].y = g[k].z = g[k].cx = g[k].cy = g[k].cz = idle_point;
        if (f.julia) {
            g[k].cx = hn::Set(d, f.juliac.x);
            g[k].cy = hn::Set(d, f.juliac.y);
            g[k].cz = hn::Set(d, f.juliac.z);
        }
        g[k].j = hn::Zero(di);
        g[k].live = hn::Ne(idle_point, idle_point);
        active[k] = g[k].live;
        for (auto& v : h[k].x) v = idle_point;
        for (auto& v : h[k].y) v = idle_point;
        for (auto& v : h[k].z) v = idle_point;
        hn::Store(none, di, point[k]);
    }
    int next = 0;
    for (;;) {
        bool busy = false;
        for (int k = 0; k < G; ++k) {
            lane_group& q = g[k];
            for (;;) {
                field_vec s = norm2_lanes(q.x, q.y, q.z);
                auto finished =
                    hn::And(q.live, hn::Or(hn::RebindMask(d, hn::Not(hn::Lt(q.j, maxiter))), hn::Gt(s, limit)));
                const auto repeats = orbit_jump(h[k], q, hn::AndNot(finished, q.live), maxiter);
                if (!hn::AllFalse(d, repeats)) {
                    s = norm2_lanes(q.x, q.y, q.z);
                    finished = hn::Or(finished, repeats);
                }
                const int done = static_cast<int>(hn::CountTrue(d, finished));
                const int empty = lanes - static_cast<int>(hn::CountTrue(d, q.live));
                // While points remain, a batch of free lanes takes the next
                // ones; after, each finished lane gives its value at once.
                const bool refill = next < n ? done + empty >= batch : done > 0;
                if (!refill) {
                    active[k] = hn::AndNot(finished, q.live);
                    break;
                }
                if (done > 0) {
                    uint8_t bits[(kmax + 7) / 8] = {};
                    hn::StoreMaskBits(d, finished, bits);
                    hn::Store(hn::Sqrt(s), d, sr);
                    for (int l = 0; l < lanes; ++l)
                        if ((bits[l >> 3] >> (l & 7)) & 1) out[point[k][l]] = sr[l] - f.fp.threshold;
                }
                const auto want = next < n ? hn::Or(finished, hn::Not(q.live)) : finished;
                uint8_t bits[(kmax + 7) / 8] = {};
                hn::StoreMaskBits(d, want, bits);
                field_vec wx, wy, wz;
                if (lanes <= refill_rank_lanes && n - next >= lanes) {
                    take_next_points(want, bits[0], px, py, pz, next, point[k], wx, wy, wz);
                } else {
                    for (int l = 0; l < lanes; ++l) {
                        if (!((bits[l >> 3] >> (l & 7)) & 1)) continue;
                        if (next < n) {
                            const int i = next++;
                            point[k][l] = i;
                            nx[l] = px[i];
                            ny[l] = py[i];
                            nz[l] = pz[i];
                        } else {
                            point[k][l] = -1;
                            nx[l] = ny[l] = nz[l] = idle;
                        }
                    }
                    wx = hn::Load(d, nx);
                    wy = hn::Load(d, ny);
                    wz = hn::Load(d, nz);
                }
                q.x = hn::IfThenElse(want, wx, q.x);
                q.y = hn::IfThenElse(want, wy, q.y);
                q.z = hn::IfThenElse(want, wz, q.z);
                if (!f.julia) {
                    q.cx = hn::IfThenElse(want, wx, q.cx);
                    q.cy = hn::IfThenElse(want, wy, q.cy);
                    q.cz = hn::IfThenElse(want, wz, q.cz);
                }
                q.j = hn::IfThenZeroElse(hn::RebindMask(di, want), q.j);
                q.live = hn::RebindMask(d, hn::Gt(hn::Load(di, point[k]), none));
                // The new points may finish at once: test again.
            }
            busy = busy || !hn::AllFalse(d, active[k]);
        }
        if (!busy) return;
        field_vec x[G], y[G], z[G];
        for (int k = 0; k < G; ++k) {
            orbit_push(h[k], g[k]);
            x[k] = g[k].x;
            y[k] = g[k].y;
            z[k] = g[k].z;
        }
        polynomial_steps(g, power, top);
        for (int k = 0; k < G; ++k) {
            lane_group& q = g[k];
            q.j = hn::Add(q.j, one);
            q.x = hn::IfThenElse(active[k], q.x, x[k]);
            q.y = hn::IfThenElse(active[k], q.y, y[k]);
            q.z = hn::IfThenElse(active[k], q.z, z[k]);
        }
    }
}

// The same iteration a vector of points at a time: a lane whose point has
// finished keeps its z (the update is masked) until every lane of the
// vector has. For comparison with iterate_refilling.
template <typename Step>
HWY_INLINE void iterate_vectors(field_settings const& f, const float* px, const float* py, const float* pz, int n,
                                float* out, Step step)
{
    const field_tag d;
    constexpr int kmax = HWY_MAX_BYTES / sizeof(float);
    const int lanes = static_cast<int>(hn::Lanes(d));
    const field_vec bailout = hn::Set(d, f.fp.bailout);
    HWY_ALIGN float tx[kmax], ty[kmax], tz[kmax], tv[kmax];
    for (int i = 0; i < n; i += lanes) {
        // The last partial vector repeats the first point of the tail.
        for (int k = 0; k < lanes; ++k) {
            const int src = (i + k < n) ? i + k : i;
            tx[k] = px[src];
            ty[k] = py[src];
            tz[k] = pz[src];
        }
        const field_vec ppx = hn::Load(d, tx), ppy = hn::Load(d, ty), ppz = hn::Load(d, tz);
        const field_vec cx = f.julia ? hn::Set(d, f.juliac.x) : ppx;
        const field_vec cy = f.julia ? hn::Set(d, f.juliac.y) : ppy;
        const field_vec cz = f.julia ? hn::Set(d, f.juliac.z) : ppz;
        field_vec x = ppx, y = ppy, z = ppz;
        auto live = hn::Eq(x, x);
        live = hn::Or(live, hn::Not(live));
        for (int j = 0; j < f.fp.maxiter; ++j) {
            const field_vec r = norm_lanes(x, y, z);
            live = hn::AndNot(hn::Gt(r, bailout), live);
            if (hn::AllFalse(d, live)) break;
            field_vec nx = x, ny = y, nz = z;
            step(nx, ny, nz, r, cx, cy, cz);
            x = hn::IfThenElse(live, nx, x);
            y = hn::IfThenElse(live, ny, y);
            z = hn::IfThenElse(live, nz, z);
        }
        hn::Store(hn::Sub(norm_lanes(x, y, z), hn::Set(d, f.fp.threshold)), d, tv);
        for (int k = 0; k < lanes && i + k < n; ++k) out[i + k] = tv[k];
    }
}

// The polynomial form without refills, a vector of points at a time, P as
// for polynomial_refilling.
template <int P>
HWY_INLINE void polynomial_vectors(field_settings const& f, const float* x, const float* y, const float* z, int n,
                                   float* out, int power)
{
    if (P != 0) power = P;
    const int top = field_power_topbit(power);
    iterate_vectors(
        f, x, y, z, n, out,
        [power, top](field_vec& a, field_vec& b, field_vec& c, field_vec, field_vec cx, field_vec cy, field_vec cz) {
            lane_group one[1];
            one[0].x = a;
            one[0].y = b;
            one[0].z = c;
            one[0].cx = cx;
            one[0].cy = cy;
            one[0].cz = cz;
            polynomial_steps(one, power, top);
            a = one[0].x;
            b = one[0].y;
            c = one[0].z;
        });
}

void field_polynomial_values(field_settings const& f, const float* x, const float* y, const float* z, int n, float* out,
                             int refill, float bailout2)
{
    // The default power has its operations unrolled.
    const int power = field_integer_power(f.power);
    if (refill && power == 8)
        polynomial_refilling<8>(f, x, y, z, n, out, power, bailout2);
    else if (refill)
        polynomial_refilling<0>(f, x, y, z, n, out, power, bailout2);
    else if (power == 8)
        polynomial_vectors<8>(f, x, y, z, n, out, power);
    else
        polynomial_vectors<0>(f, x, y, z, n, out, power);
}

void field_trig_values(field_settings const& f, const float* x, const float* y, const float* z, int n, float* out,
                       int refill, int fault)
{
    const field_vec power = hn::Set(field_tag(), f.power);
    if (refill) {
        iterate_refilling(f, x, y, z, n, out,
                          [power, fault](auto& g, auto const& r) { trig_steps(g, r, power, fault); });
        return;
    }
    // One group at a time, its lanes masked as they finish.
    iterate_vectors(f, x, y, z, n, out,
                    [power, fault](field_vec& a, field_vec& b, field_vec& c, field_vec r, field_vec cx, field_vec cy,
                                   field_vec cz) {
                        lane_group one[1];
                        const field_vec rr[1] = {r};
                        one[0].x = a;
                        one[0].y = b;
                        one[0].z = c;
                        one[0].cx = cx;
                        one[0].cy = cy;
                        one[0].cz = cz;
                        trig_steps<1>(one, rr, power, fault);
                        a = one[0].x;
                        b = one[0].y;
                        c = one[0].z;
                    });
}

const char* field_simd_target_name() { return hwy::TargetName(HWY_TARGET); }

} // namespace HWY_NAMESPACE
} // namespace fractallevelset
} // namespace qorcuda
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qorcuda {
namespace fractallevelset {

HWY_EXPORT(field_polynomial_values);
HWY_EXPORT(field_trig_values);
HWY_EXPORT(field_simd_target_name);

namespace {

int refill_lanes = 1;

// The largest t of +0 to +inf with sqrtf(t) <= b: for every sum of squares s
// (+0 or more, or NaN) sqrtf(s) > b exactly when s > t, as a correctly
// rounded square root never falls as its argument grows. -1 when every s is
// above b (b below zero), +inf when none is (b infinite or NaN).
float norm2_bailout(float b)
{
    const auto above = [b](float s) { return ::sqrtf(s) > b; };
    const float inf = std::numeric_limits<float>::infinity();
    if (above(0.0f)) return -1.0f;
    if (!above(inf)) return inf;
    const float guess = b * b;
    if (guess < inf) {
        if (!above(guess) && above(std::nextafter(guess, inf))) return guess;
        const float below = std::nextafter(guess, 0.0f);
        if (above(guess) && !above(below)) return below;
    }
    // Bisection over the bit patterns of +0 to +inf, which order as their floats.
    std::uint32_t lo = 0, hi = 0x7f800000u; // !above(lo), above(hi)
    while (hi - lo > 1) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        float m;
        std::memcpy(&m, &mid, sizeof m);
        if (above(m))
            hi = mid;
        else
            lo = mid;
    }
    float t;
    std::memcpy(&t, &lo, sizeof t);
    return t;
}

} // namespace

void field_values_host(field_settings const& f, const float* x, const float* y, const float* z, int n, float* out)
{
    if (n <= 0) return;
    if (f.form == field_form::polynomial) {
        HWY_DYNAMIC_DISPATCH(field_polynomial_values)(f, x, y, z, n, out, refill_lanes, norm2_bailout(f.fp.bailout));
        return;
    }
    if (libm_lanes_agree()) {
        HWY_DYNAMIC_DISPATCH(field_trig_values)(f, x, y, z, n, out, refill_lanes, libm_lanes_fault());
        return;
    }
    field_values_scalar(f, x, y, z, n, out);
}

void field_values_scalar(field_settings const& f, const float* x, const float* y, const float* z, int n, float* out)
{
    for (int i = 0; i < n; ++i) out[i] = field_value(cuvec3f(x[i], y[i], z[i]), f);
}

void field_trig_values_lanes(field_settings const& f, const float* x, const float* y, const float* z, int n, float* out)
{
    if (n <= 0) return;
    HWY_DYNAMIC_DISPATCH(field_trig_values)(f, x, y, z, n, out, refill_lanes, libm_lanes_fault());
}

int field_trig_lanes_in_use() { return libm_lanes_agree(); }

void field_lanes_refill(int on) { refill_lanes = on ? 1 : 0; }

const char* field_simd_target() { return HWY_DYNAMIC_DISPATCH(field_simd_target_name)(); }

namespace {

// The instruction sets, read once before field_simd_choose first narrows them.
const std::vector<int64_t>& simd_targets()
{
    static const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    return targets;
}

} // namespace

int field_simd_targets(const char** names, int max)
{
    const std::vector<int64_t>& targets = simd_targets();
    const int count = static_cast<int>(targets.size());
    for (int i = 0; i < count && i < max; ++i) names[i] = hwy::TargetName(targets[i]);
    return count;
}

int field_simd_choose(int i)
{
    const std::vector<int64_t>& targets = simd_targets();
    if (i < -1 || i >= static_cast<int>(targets.size())) return -1;
    hwy::SetSupportedTargetsForTest(i == -1 ? 0 : targets[i]);
    libm_lanes_forget();
    return 1;
}

} // namespace fractallevelset
} // namespace qorcuda
#endif
