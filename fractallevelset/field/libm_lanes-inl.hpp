// The C library's single-precision acosf, atan2f, powf and sinf/cosf in SIMD
// lanes (Highway, included once per instruction set). Each lane performs the
// library's operations in the library's order, so its float is the scalar
// call's bit for bit. The sequences follow GNU libc 2.36 on x86-64:
//   acosf   the plain single-precision code (float operations, no FMA);
//   atan2f  the plain single-precision code, with its atanf;
//   powf    the FMA variant chosen at load time on processors with FMA and
//           AVX2 (log2 of 16 intervals, exp2 of 32 table entries, in double);
//   sinf, cosf, sincosf  the FMA variant chosen at load time (reduction by
//           one fused multiply-subtract of pi/2 below 120, polynomials in
//           double).
// Fused multiply-adds stand exactly where the library's variant has them; on
// an instruction set without FMA the lanes multiply and add apart, matching a
// library built without it. Where one of the library's special cases returns
// the float its general form gives there too (tiny arguments of acosf, sinf
// and cosf, acosf(-1), atan2f at x = 1 and at extreme quotients), the lanes
// take the form; lanes whose inputs take one of its other rare branches
// (zero, subnormal, infinite or NaN arguments where the library returns
// specially, |x| >= 120 for sine and cosine, |y log2 x| >= 126 for pow,
// |x| > 1 for acosf) are handed to the library call itself. Whether the
// machine's library is the one followed is checked at run time against the
// library (field/libm_lanes.cpp), and the field falls back when it is not.
// Built with -ffp-contract=off: no other multiply and add may fuse.

#if defined(FRACTALLEVELSET_FIELD_LIBM_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef FRACTALLEVELSET_FIELD_LIBM_LANES_INL_H_
#undef FRACTALLEVELSET_FIELD_LIBM_LANES_INL_H_
#else
#define FRACTALLEVELSET_FIELD_LIBM_LANES_INL_H_
#endif

#include <hwy/highway.h>

#include <cstddef>
#include <math.h>
#include <stdint.h>

HWY_BEFORE_NAMESPACE();
namespace qorcuda {
namespace fractallevelset {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using lanes_f = hn::ScalableTag<float>;
using lanes_vf = hn::Vec<lanes_f>;
using lanes_u = hn::RebindToUnsigned<lanes_f>;
using lanes_i = hn::RebindToSigned<lanes_f>;
using lanes_vu = hn::Vec<lanes_u>;
using lanes_vi = hn::Vec<lanes_i>;
using lanes_mf = hn::Mask<lanes_f>;

HWY_INLINE lanes_vf fbits(uint32_t u) { return hn::BitCast(lanes_f(), hn::Set(lanes_u(), u)); }
HWY_INLINE lanes_vu ubits(lanes_vf v) { return hn::BitCast(lanes_u(), v); }
// Unsigned a >= b by the unsigned maximum (no sign flips).
HWY_INLINE hn::Mask<lanes_u> lanes_ge(lanes_vu a, lanes_vu b) { return hn::Eq(hn::Max(a, b), a); }
// The magnitude bits of float lanes, as signed integers (0 to 0x7fffffff,
// so that signed comparisons order them).
HWY_INLINE lanes_vi magnitude_bits(lanes_vf v)
{
    return hn::BitCast(lanes_i(), hn::And(ubits(v), hn::Set(lanes_u(), 0x7fffffffu)));
}

// The test seam of libm_lanes_fault_for_test: one unit in the last place
// off in every lane whose value is finite and not zero.
HWY_INLINE lanes_vf lanes_fault(lanes_vf v, int fault)
{
    if (HWY_LIKELY(fault == 0)) return v;
    const lanes_f df;
    const auto moved = hn::And(hn::IsFinite(v), hn::Ne(v, hn::Zero(df)));
    return hn::IfThenElse(moved, hn::BitCast(df, hn::Xor(ubits(v), hn::Set(lanes_u(), 1u))), v);
}

#if HWY_TARGET == HWY_SCALAR

// One lane: the library calls themselves.
HWY_INLINE lanes_vf acosf_lanes(lanes_vf x) { return hn::Set(lanes_f(), ::acosf(hn::GetLane(x))); }
HWY_INLINE lanes_vf atan2f_lanes(lanes_vf y, lanes_vf x)
{
    return hn::Set(lanes_f(), ::atan2f(hn::GetLane(y), hn::GetLane(x)));
}
HWY_INLINE lanes_vf powf_lanes(lanes_vf x, lanes_vf y)
{
    return hn::Set(lanes_f(), ::powf(hn::GetLane(x), hn::GetLane(y)));
}
HWY_INLINE void sincosf_lanes(lanes_vf x, lanes_vf* sinx, lanes_vf* cosx)
{
    *sinx = hn::Set(lanes_f(), ::sinf(hn::GetLane(x)));
    *cosx = hn::Set(lanes_f(), ::cosf(hn::GetLane(x)));
}

#else

// Half the float lanes widened to double.
using lanes_fh = hn::Half<lanes_f>;
using lanes_d = hn::Rebind<double, lanes_fh>;
using lanes_vd = hn::Vec<lanes_d>;
using lanes_u64 = hn::RebindToUnsigned<lanes_d>;
using lanes_i64 = hn::RebindToSigned<lanes_d>;
using lanes_ih = hn::Half<lanes_i>;

// A double constant in every lane, hidden from the compiler once made: GCC
// would broadcast it from memory again before each use (an instruction of
// its own) where the lanes' loops run short of registers; as a value it knows
// nothing of, it is kept on the stack and read there as an operand.
// (A register value only: the emulated targets' arrays are left as they are.)
template <class R>
HWY_INLINE void lanes_opaque(R& r)
{
    R t = r;
    asm("" : "+x"(t));
    r = t;
}
template <class T, std::size_t N>
HWY_INLINE void lanes_opaque(T (&)[N])
{
}
HWY_INLINE lanes_vd dbits(uint64_t u)
{
    lanes_vd v = hn::BitCast(lanes_d(), hn::Set(lanes_u64(), u));
    lanes_opaque(v.raw);
    return v;
}

// The lower and upper halves of float lanes in double, and back.
HWY_INLINE lanes_vd widen_lo(lanes_vf v) { return hn::PromoteTo(lanes_d(), hn::LowerHalf(lanes_fh(), v)); }
HWY_INLINE lanes_vd widen_hi(lanes_vf v) { return hn::PromoteTo(lanes_d(), hn::UpperHalf(lanes_fh(), v)); }
HWY_INLINE lanes_vf narrow(lanes_vd lo, lanes_vd hi)
{
    return hn::Combine(lanes_f(), hn::DemoteTo(lanes_fh(), hi), hn::DemoteTo(lanes_fh(), lo));
}
// The library call f(a, b) itself for the lanes of bad, r holding the lanes'
// results; out of line, as such lanes are rare and the call clobbers every
// vector register.
template <typename F>
HWY_NOINLINE lanes_vf library_lanes_call(lanes_mf bad, lanes_vf a, lanes_vf b, lanes_vf r, F f)
{
    const lanes_f df;
    HWY_ALIGN float as[HWY_MAX_BYTES / sizeof(float)];
    HWY_ALIGN float bs[HWY_MAX_BYTES / sizeof(float)];
    HWY_ALIGN float rs[HWY_MAX_BYTES / sizeof(float)];
    HWY_ALIGN float ms[HWY_MAX_BYTES / sizeof(float)];
    hn::Store(a, df, as);
    hn::Store(b, df, bs);
    hn::Store(r, df, rs);
    hn::Store(hn::IfThenElseZero(bad, hn::Set(df, 1.0f)), df, ms);
    for (size_t k = 0; k < hn::Lanes(df); ++k)
        if (ms[k] != 0.0f) rs[k] = f(as[k], bs[k]);
    return hn::Load(df, rs);
}
template <typename F>
HWY_INLINE lanes_vf library_lanes2(lanes_mf bad, lanes_vf a, lanes_vf b, lanes_vf r, F f)
{
    if (HWY_LIKELY(hn::AllFalse(lanes_f(), bad))) return r;
    return library_lanes_call(bad, a, b, r, f);
}
template <typename F>
HWY_INLINE lanes_vf library_lanes1(lanes_mf bad, lanes_vf x, lanes_vf r, F f)
{
    return library_lanes2(bad, x, x, r, [f](float a, float) { return f(a); });
}

// ---------------------------------------------------------------- acosf

// The library's single-precision Horner form: c[0] x + c[1], times x, plus
// c[2], and so on to c[K - 1] (multiplies and adds apart).
template <size_t K>
HWY_INLINE lanes_vf horner_lanes(lanes_vf x, const uint32_t (&c)[K])
{
    lanes_vf r = hn::Mul(fbits(c[0]), x);
    for (size_t k = 1; k < K; ++k) {
        r = hn::Add(r, fbits(c[k]));
        if (k + 1 < K) r = hn::Mul(r, x);
    }
    return r;
}

// The polynomial quotient p(z) / q(z) of acosf, in its order.
HWY_INLINE lanes_vf acosf_ratio(lanes_vf z)
{
    static constexpr uint32_t ps[6] = {0x3811ef08u, 0x3a4f7f04u, 0xbd241146u,
                                       0x3e4e0aa8u, 0xbea6b090u, 0x3e2aaaabu}; // pS5 to pS0
    static constexpr uint32_t qs[5] = {0x3d9dc62eu, 0xbf303361u, 0x4001572du, 0xc019d139u,
                                       0x3f800000u}; // qS4 to qS1, 1
    return hn::Div(hn::Mul(horner_lanes(z, ps), z), horner_lanes(z, qs));
}

// acosf without the library's rare lanes (|x| > 1 and NaN, which bad marks).
// The three intervals share one evaluation of the quotient at their own z.
HWY_INLINE lanes_vf acosf_lanes_main(lanes_vf x, lanes_mf* bad)
{
    const lanes_f df;
    const lanes_u du;
    const lanes_vf one = hn::Set(df, 1.0f);
    const lanes_vf half = hn::Set(df, 0.5f);
    const lanes_vf pio2_hi = fbits(0x3fc90fdau);
    const lanes_vf pio2_lo = fbits(0x33a22168u);
    const lanes_i di;
    const lanes_vi ax = magnitude_bits(x);
    const auto neg = hn::Lt(x, hn::Zero(df));
    const auto small = hn::RebindMask(df, hn::Lt(ax, hn::Set(di, 0x3f000000)));
    *bad = hn::RebindMask(df, hn::Gt(ax, hn::Set(di, 0x3f800000)));
    // z = x^2 below 0.5, (1 + x) / 2 for x <= -0.5, (1 - x) / 2 for x >= 0.5,
    // both (1 - |x|) / 2 (1 + x is 1 - (-x)).
    const lanes_vf zside = hn::Mul(hn::Sub(one, hn::Abs(x)), half);
    const lanes_vf z = hn::IfThenElse(small, hn::Mul(x, x), zside);
    const lanes_vf r = acosf_ratio(z);
    const lanes_vf s = hn::Sqrt(z);
    // |x| < 0.5: pio2_hi - (x - (pio2_lo - x * r)).
    const lanes_vf inner = hn::Sub(pio2_hi, hn::Sub(x, hn::Sub(pio2_lo, hn::Mul(x, r))));
    // x <= -0.5: pi - 2 (s + w), w = r s - pio2_lo.
    const lanes_vf wn = hn::Add(hn::Sub(hn::Mul(r, s), pio2_lo), s);
    const lanes_vf negative = hn::Sub(fbits(0x40490fdau), hn::Add(wn, wn));
    // x >= 0.5: 2 (df + w), w = r s + c, c = (z - df^2) / (s + df), df = s
    // with its low 12 bits cleared.
    const lanes_vf dfs = hn::BitCast(df, hn::And(ubits(s), hn::Set(du, 0xfffff000u)));
    const lanes_vf c = hn::Div(hn::Sub(z, hn::Mul(dfs, dfs)), hn::Add(s, dfs));
    const lanes_vf wp = hn::Add(hn::Add(hn::Mul(r, s), c), dfs);
    const lanes_vf positive = hn::Add(wp, wp);
    const lanes_vf v = hn::IfThenElse(small, inner, hn::IfThenElse(neg, negative, positive));
    // The library's own values at |x| <= 2^-26 (pio2_hi + pio2_lo) and at
    // x = -1 (pi + 2 pio2_lo) are those of the intervals' forms; x = 1 gives
    // 0 (the form's c would be 0 / 0).
    return hn::IfThenZeroElse(hn::Eq(x, one), v);
}

HWY_INLINE lanes_vf acosf_lanes(lanes_vf x)
{
    lanes_mf bad;
    const lanes_vf r = acosf_lanes_main(x, &bad);
    return library_lanes1(bad, x, r, [](float a) { return ::acosf(a); });
}

// ---------------------------------------------------------------- atan2f

// t[i] in each float lane for i in 0..3 (four entries), the table in each
// 128-bit block shuffled by bytes: bytes holds 4 i + 0, 1, 2, 3 in each lane.
template <typename T>
HWY_INLINE lanes_vu table4_lanes(const T (&t)[4], lanes_vu bytes)
{
    const lanes_u du;
    return hn::TableLookupBytes(hn::BitCast(du, hn::LoadDup128(hn::Rebind<T, lanes_f>(), t)), bytes);
}

// The library's atanf for a >= 0 or NaN (|a| below 2^25 or not).
HWY_INLINE lanes_vf atanf_nonnegative_lanes(lanes_vf a)
{
    const lanes_f df;
    const lanes_i di;
    const lanes_u du;
    const lanes_vi ia = hn::BitCast(di, a);
    // Argument reduction by the interval of a: id 0 to 3 (none below 0.4375),
    // the quotient (2a - 1)/(2 + a), (a - 1)/(a + 1), (a - 1.5)/(1 + 1.5a) or
    // -1/a formed as a m - s over a m' + s' with exact products a m and a m'.
    // Each interval boundary passed adds 4 to every byte index of the lane.
    const lanes_vu four = hn::Set(du, 0x04040404u);
    const auto above = [&](int32_t bits) {
        return hn::And(hn::BitCast(du, hn::VecFromMask(di, hn::Gt(ia, hn::Set(di, bits)))), four);
    };
    const lanes_vu idx =
        hn::Add(hn::Add(hn::Add(hn::Set(du, 0x03020100u), above(0x3f2fffff)), above(0x3f97ffff)), above(0x401bffff));
    alignas(16) static constexpr float num_mul[4] = {2.0f, 1.0f, 1.0f, 0.0f};
    alignas(16) static constexpr float num_sub[4] = {1.0f, 1.0f, 1.5f, 1.0f};
    alignas(16) static constexpr float den_mul[4] = {1.0f, 1.0f, 1.5f, 1.0f};
    alignas(16) static constexpr float den_add[4] = {2.0f, 1.0f, 1.0f, 0.0f};
    alignas(16) static constexpr uint32_t atanhi[4] = {0x3eed6338u, 0x3f490fdau, 0x3f7b985eu, 0x3fc90fdau};
    alignas(16) static constexpr uint32_t atanlo[4] = {0x31ac3769u, 0x33222168u, 0x33140fb4u, 0x33a22168u};
    const auto tab = [&](auto const& t) { return hn::BitCast(df, table4_lanes(t, idx)); };
    const lanes_vf num = hn::Sub(hn::Mul(a, tab(num_mul)), tab(num_sub));
    const lanes_vf den = hn::Add(hn::Mul(a, tab(den_mul)), tab(den_add));
    const auto none = hn::RebindMask(df, hn::Lt(ia, hn::Set(di, 0x3ee00000)));
    const lanes_vf t = hn::IfThenElse(none, a, hn::Div(num, den));
    const lanes_vf hi = tab(atanhi);
    const lanes_vf lo = tab(atanlo);
    // Odd and even parts of the polynomial in w = t^4.
    const lanes_vf z = hn::Mul(t, t);
    const lanes_vf w = hn::Mul(z, z);
    static constexpr uint32_t even[6] = {0x3c8569d7u, 0x3d4bda59u, 0x3d886b35u,
                                         0x3dba2e6eu, 0x3e124925u, 0x3eaaaaabu}; // aT10, aT8 to aT0
    static constexpr uint32_t odd[5] = {0xbd15a221u, 0xbd6ef16bu, 0xbd9d8795u, 0xbde38e38u,
                                        0xbe4ccccdu}; // aT9, aT7 to aT1
    const lanes_vf s1 = hn::Mul(horner_lanes(w, even), z);
    const lanes_vf s2 = hn::Mul(horner_lanes(w, odd), w);
    const lanes_vf ts = hn::Mul(hn::Add(s1, s2), t);
    lanes_vf r = hn::IfThenElse(none, hn::Sub(t, ts), hn::Sub(hi, hn::Sub(hn::Sub(ts, lo), t)));
    // a < 2^-29: a itself; a >= 2^25: atanhi[3] + atanlo[3].
    r = hn::IfThenElse(hn::RebindMask(df, hn::Lt(ia, hn::Set(di, 0x31000000))), a, r);
    const lanes_vf big = hn::Add(fbits(0x33a22168u), fbits(0x3fc90fdau));
    return hn::IfThenElse(hn::RebindMask(df, hn::Gt(ia, hn::Set(di, 0x4bffffff))), big, r);
}

// atan2f(y, x) without the library's rare lanes: those where y/x is infinite
// or NaN (a NaN argument, y infinite, x zero, or a quotient beyond the float
// range), which bad marks. The library's other special cases give the values
// of the general form: y = 0 (+-0 or +-pi, the form's z being 0), x infinite
// (likewise, y/x being 0), x = 1 (its atanf(y), odd), |y/x| > 2^60 (pi/2 +
// pi_lo/2, which rounds to atanf's value above 2^25) and y/x < -2^-60 with
// x < 0 (0, where atanf gives |y/x| < 2^-59, which pi_lo absorbs).
HWY_INLINE lanes_vf atan2f_lanes_main(lanes_vf y, lanes_vf x, lanes_mf* bad)
{
    const lanes_f df;
    const lanes_vf a = hn::Abs(hn::Div(y, x));
    *bad = hn::Not(hn::Lt(a, fbits(0x7f800000u)));
    const auto xneg = hn::Lt(x, hn::Zero(df));
    const lanes_vf z = atanf_nonnegative_lanes(a);
    // x > 0: z with y's sign; x < 0: pi - (z - pi_lo) with y's sign (the
    // library's (z - pi_lo) - pi below zero is its negation exactly).
    const lanes_vf left = hn::Sub(fbits(0x40490fdbu), hn::Add(z, fbits(0x33bbbd2eu)));
    return hn::CopySignToAbs(hn::IfThenElse(xneg, left, z), y);
}

HWY_INLINE lanes_vf atan2f_lanes(lanes_vf y, lanes_vf x)
{
    lanes_mf bad;
    const lanes_vf r = atan2f_lanes_main(y, x, &bad);
    return library_lanes2(bad, y, x, r, [](float a, float b) { return ::atan2f(a, b); });
}

// ---------------------------------------------------------------- tables

// A table of 64-bit entries as its high and low 32-bit halves.
template <size_t K>
struct split_table {
    uint32_t hi[K], lo[K];
    constexpr explicit split_table(const uint64_t (&t)[K]) : hi(), lo()
    {
        for (size_t k = 0; k < K; ++k) {
            hi[k] = static_cast<uint32_t>(t[k] >> 32);
            lo[k] = static_cast<uint32_t>(t[k]);
        }
    }
};

// t[i] in each float lane for indices i below K, from the table in
// registers: each block of as many entries as lanes is permuted by the low
// bits of i, and the blocks are chosen between by the higher bits.
template <size_t K>
HWY_INLINE lanes_vu table_lanes(const uint32_t (&t)[K], lanes_vu i)
{
    const lanes_u du;
    constexpr size_t n = hn::MaxLanes(lanes_u());
    static_assert(K % n == 0, "the table fills whole vectors");
    const auto idx = hn::IndicesFromVec(du, hn::And(i, hn::Set(du, n - 1)));
    lanes_vu v[K / n];
    for (size_t c = 0; c < K / n; ++c) v[c] = hn::TableLookupLanes(hn::LoadU(du, t + c * n), idx);
    for (size_t bit = n, count = K / n; count > 1; bit <<= 1, count >>= 1) {
        const auto upper = hn::TestBit(i, hn::Set(du, bit));
        for (size_t c = 0; c < count / 2; ++c) v[c] = hn::IfThenElse(upper, v[2 * c + 1], v[2 * c]);
    }
    return v[0];
}

// Zip order: the float lanes ordered so that zipping the lower two lanes of
// each 128-bit block gives lanes 0 to N/2 - 1 and the upper two the rest.
template <size_t N>
struct zip_positions {
    int32_t v[N];
    constexpr zip_positions() : v()
    {
        for (size_t q = 0; q < N; ++q) {
            const size_t b = q / 4, w = q % 4;
            v[q] = static_cast<int32_t>(w < 2 ? 2 * b + w : N / 2 + 2 * b + w - 2);
        }
    }
};

HWY_INLINE lanes_vu zip_order(lanes_vu i)
{
    constexpr size_t n = hn::MaxLanes(lanes_u());
    if constexpr (n <= 4) {
        return i;
    } else {
        alignas(64) static constexpr zip_positions<n> order{};
        return hn::TableLookupLanes(i, hn::SetTableIndices(lanes_u(), order.v));
    }
}

// The entries t[j] of a table for float lanes' indices j in zip order, as
// two double halves (the lower and upper lanes, as widen_lo and widen_hi).
template <size_t K>
HWY_INLINE void table_zipped(split_table<K> const& t, lanes_vu j, lanes_vd* lo, lanes_vd* hi)
{
    const lanes_d dd;
    const lanes_u64 du64;
    const lanes_vu h = table_lanes(t.hi, j);
    const lanes_vu l = table_lanes(t.lo, j);
    *lo = hn::BitCast(dd, hn::ZipLower(du64, l, h));
    *hi = hn::BitCast(dd, hn::ZipUpper(du64, l, h));
}

// ---------------------------------------------------------------- powf

// log2 of 16 intervals: 1/c and log2 c at their centres.
static constexpr uint64_t powf_log2_invc[16] = {
    0x3ff661ec79f8f3beull, 0x3ff571ed4aaf883dull, 0x3ff49539f0f010b0ull, 0x3ff3c995b0b80385ull,
    0x3ff30d190c8864a5ull, 0x3ff25e227b0b8ea0ull, 0x3ff1bb4a4a1a343full, 0x3ff12358f08ae5baull,
    0x3ff0953f419900a7ull, 0x3ff0000000000000ull, 0x3fee608cfd9a47acull, 0x3feca4b31f026aa0ull,
    0x3feb2036576afce6ull, 0x3fe9c2d163a1aa2dull, 0x3fe886e6037841edull, 0x3fe767dcf5534862ull,
};
static constexpr uint64_t powf_log2_logc[16] = {
    0xbfdefec65b963019ull, 0xbfdb0b6832d4fca4ull, 0xbfd7418b0a1fb77bull, 0xbfd39de91a6dcf7bull,
    0xbfd01d9bf3f2b631ull, 0xbfc97c1d1b3b7af0ull, 0xbfc2f9e393af3c9full, 0xbfb960cbbf788d5cull,
    0xbfaa6f9db6475fceull, 0x0000000000000000ull, 0x3fb338ca9f24f53dull, 0x3fc476a9543891baull,
    0x3fce840b4ac4e4d2ull, 0x3fd40645f0c6651cull, 0x3fd88e9c2c1b9ff8ull, 0x3fdce0a44eb17bccull,
};
// exp2 of 32 table entries: 2^(i/32) with the index bits taken away (a
// gather: faster here than permutes of a table this long).
alignas(64) static const uint64_t powf_exp2_tab[32] = {
    0x3ff0000000000000ull, 0x3fefd9b0d3158574ull, 0x3fefb5586cf9890full, 0x3fef9301d0125b51ull, 0x3fef72b83c7d517bull,
    0x3fef54873168b9aaull, 0x3fef387a6e756238ull, 0x3fef1e9df51fdee1ull, 0x3fef06fe0a31b715ull, 0x3feef1a7373aa9cbull,
    0x3feedea64c123422ull, 0x3feece086061892dull, 0x3feebfdad5362a27ull, 0x3feeb42b569d4f82ull, 0x3feeab07dd485429ull,
    0x3feea47eb03a5585ull, 0x3feea09e667f3bcdull, 0x3fee9f75e8ec5f74ull, 0x3feea11473eb0187ull, 0x3feea589994cce13ull,
    0x3feeace5422aa0dbull, 0x3feeb737b0cdc5e5ull, 0x3feec49182a3f090ull, 0x3feed503b23e255dull, 0x3feee89f995ad3adull,
    0x3feeff76f2fb5e47ull, 0x3fef199bdd85529cull, 0x3fef3720dcef9069ull, 0x3fef5818dcfba487ull, 0x3fef7c97337b9b5full,
    0x3fefa4afa2a490daull, 0x3fefd0765b6e4540ull,
};
static constexpr split_table<16> powf_invc_split(powf_log2_invc), powf_logc_split(powf_log2_logc);

// y log2 x for one half of the lanes: z, k and the table entries of i from
// the bits of x; far marks |y log2 x| >= 126.
HWY_INLINE lanes_vd powf_log2_half(lanes_vd z, lanes_vd kd, lanes_vd invc, lanes_vd logc, lanes_vd yd,
                                   hn::Mask<lanes_d>* far)
{
    const lanes_d dd;
    // log2 x = log1p(z/c - 1)/ln2 + log2 c + k.
    const lanes_vd r = hn::MulAdd(z, invc, hn::Set(dd, -1.0));
    const lanes_vd y0 = hn::Add(kd, logc);
    const lanes_vd ya = hn::MulAdd(r, dbits(0x3fd27616c9496e0bull), dbits(0xbfd71969a075c67aull)); // A0 r + A1
    const lanes_vd p = hn::MulAdd(r, dbits(0x3fdec70a6ca7baddull), dbits(0xbfe7154748bef6c8ull));  // A2 r + A3
    const lanes_vd r2 = hn::Mul(r, r);
    lanes_vd q = hn::MulAdd(r, dbits(0x3ff71547652ab82bull), y0); // A4 r + y0
    const lanes_vd r4 = hn::Mul(r2, r2);
    q = hn::MulAdd(r2, p, q);
    const lanes_vd logx = hn::MulAdd(ya, r4, q);
    const lanes_vd ylogx = hn::Mul(yd, logx);
    *far = hn::Ge(hn::Abs(ylogx), hn::Set(dd, 126.0));
    return ylogx;
}

// exp2 of ylogx = k/32 + r for one half of the lanes: kd is ylogx + 1.5 2^47
// (k in its low bits).
HWY_INLINE lanes_vd powf_exp2_half(lanes_vd ylogx, lanes_vd kd)
{
    const lanes_d dd;
    const lanes_u64 du;
    const hn::Vec<lanes_u64> ki = hn::BitCast(du, kd);
    const lanes_vd rr = hn::Sub(ylogx, hn::Sub(kd, dbits(0x42e8000000000000ull)));
    const hn::Vec<lanes_u64> t =
        hn::GatherIndex(du, powf_exp2_tab, hn::BitCast(lanes_i64(), hn::And(ki, hn::Set(du, 31u))));
    const lanes_vd s = hn::BitCast(dd, hn::Add(t, hn::ShiftLeft<47>(ki)));
    const lanes_vd zz = hn::MulAdd(rr, dbits(0x3fac6af84b912394ull), dbits(0x3fcebfce50fac4f3ull)); // C0 r + C1
    const lanes_vd rr2 = hn::Mul(rr, rr);
    lanes_vd e = hn::MulAdd(rr, dbits(0x3fe62e42ff0c52d6ull), hn::Set(dd, 1.0)); // C2 r + 1
    e = hn::MulAdd(zz, rr2, e);
    return hn::Mul(e, s);
}

// powf(x, y) without the library's rare lanes (x not a positive normal
// float, y zero, infinite or NaN, |y log2 x| >= 126; bad marks them, or
// every lane when one is of the last kind).
HWY_INLINE lanes_vf powf_lanes_main(lanes_vf x, lanes_vf y, lanes_mf* bad)
{
    const lanes_f df;
    const lanes_u du;
    const lanes_i di;
    const lanes_ih dih;
    const lanes_d dd;
    const lanes_vu ix = ubits(x);
    const lanes_vu iy = ubits(y);
    const auto x_odd = lanes_ge(hn::Sub(ix, hn::Set(du, 0x00800000u)), hn::Set(du, 0x7f800000u - 0x00800000u));
    const auto y_odd = lanes_ge(hn::Sub(hn::Add(iy, iy), hn::Set(du, 1u)), hn::Set(du, 2u * 0x7f800000u - 1u));
    const lanes_vu tmp = hn::Sub(ix, hn::Set(du, 0x3f330000u));
    const lanes_vu i = zip_order(hn::And(hn::ShiftRight<19>(tmp), hn::Set(du, 15u)));
    const lanes_vu top = hn::And(tmp, hn::Set(du, 0xff800000u));
    const lanes_vf z = hn::BitCast(df, hn::Sub(ix, top));
    const lanes_vi k = hn::ShiftRight<23>(hn::BitCast(di, top));
    lanes_vd invc_lo, invc_hi, logc_lo, logc_hi;
    table_zipped(powf_invc_split, i, &invc_lo, &invc_hi);
    table_zipped(powf_logc_split, i, &logc_lo, &logc_hi);
    hn::Mask<lanes_d> far_lo, far_hi;
    const lanes_vd ylo =
        powf_log2_half(widen_lo(z), hn::PromoteTo(dd, hn::LowerHalf(dih, k)), invc_lo, logc_lo, widen_lo(y), &far_lo);
    const lanes_vd yhi =
        powf_log2_half(widen_hi(z), hn::PromoteTo(dd, hn::UpperHalf(dih, k)), invc_hi, logc_hi, widen_hi(y), &far_hi);
    const lanes_vd shift = dbits(0x42e8000000000000ull); // 0x1.8p+47
    const lanes_vd klo = hn::Add(ylo, shift), khi = hn::Add(yhi, shift);
    const bool far = !hn::AllFalse(dd, hn::Or(far_lo, far_hi));
    *bad = far ? hn::FirstN(df, hn::Lanes(df)) : hn::RebindMask(df, hn::Or(x_odd, y_odd));
    return narrow(powf_exp2_half(ylo, klo), powf_exp2_half(yhi, khi));
}

HWY_INLINE lanes_vf powf_lanes(lanes_vf x, lanes_vf y)
{
    lanes_mf bad;
    const lanes_vf r = powf_lanes_main(x, y, &bad);
    return library_lanes2(bad, x, y, r, [](float a, float b) { return ::powf(a, b); });
}

// ---------------------------------------------------------------- sinf, cosf

// The sine and cosine polynomials of one half of the lanes (x in double) at
// x - n pi/2, formed in one fused step. The quadrant's signs and the swap of
// the two are left to the caller: negating the reduced argument negates every
// step of the sine polynomial exactly (no step gives zero), and the library's
// table for quadrants 2 and 3 holds the cosine coefficients negated, which
// likewise negates every step; rounding to float commutes with both.
HWY_INLINE void sincosf_half(lanes_vd x, lanes_vd n, lanes_vd* sinp, lanes_vd* cosp)
{
    const lanes_d dd;
    const lanes_vd xr = hn::NegMulAdd(n, dbits(0x3ff921fb54442d18ull), x);
    const lanes_vd x2 = hn::Mul(xr, xr);
    // Sine: s1, s2, s3 (the same in both halves of the table).
    const lanes_vd x3 = hn::Mul(x2, xr);
    const lanes_vd s1 = hn::MulAdd(x2, dbits(0xbf2994eb3774cf24ull), dbits(0x3f81107605230bc4ull));
    const lanes_vd x7 = hn::Mul(x2, x3);
    const lanes_vd s = hn::MulAdd(x3, dbits(0xbfc555545995a603ull), xr);
    *sinp = hn::MulAdd(s1, x7, s);
    // Cosine: c0 to c4.
    const lanes_vd x4 = hn::Mul(x2, x2);
    const lanes_vd c1 = hn::MulAdd(x2, dbits(0xbfdffffffd0c621cull), hn::Set(dd, 1.0));
    const lanes_vd c2 = hn::MulAdd(x2, dbits(0x3ef99343027bf8c3ull), dbits(0xbf56c087e89a359dull));
    const lanes_vd x6 = hn::Mul(x2, x4);
    const lanes_vd cc = hn::MulAdd(x4, dbits(0x3fa55553e1068f19ull), c1);
    *cosp = hn::MulAdd(c2, x6, cc);
}

// sinf(x) and cosf(x) of the same lanes, each the library's float.
HWY_INLINE void sincosf_lanes(lanes_vf x, lanes_vf* sinx, lanes_vf* cosx)
{
    const lanes_f df;
    const lanes_u du;
    const lanes_i di;
    const lanes_ih dih;
    const lanes_d dd;
    // n = (int32(x 2/pi 2^24) + 2^23) >> 24, which is 0 for |x| < 0.75
    // (where the library does not reduce; x - 0 pi/2 is x).
    const lanes_vd xlo = widen_lo(x), xhi = widen_hi(x);
    const lanes_vd hpi_inv = dbits(0x41645f306dc9c883ull); // 2/pi 2^24
    const lanes_vi scaled =
        hn::Combine(di, hn::DemoteTo(dih, hn::Mul(xhi, hpi_inv)), hn::DemoteTo(dih, hn::Mul(xlo, hpi_inv)));
    const lanes_vi n = hn::ShiftRight<24>(hn::Add(scaled, hn::Set(di, 0x800000)));
    lanes_vd slo, clo, shi, chi;
    sincosf_half(xlo, hn::PromoteTo(dd, hn::LowerHalf(dih, n)), &slo, &clo);
    sincosf_half(xhi, hn::PromoteTo(dd, hn::UpperHalf(dih, n)), &shi, &chi);
    // Quadrant n & 3: the sine part negated in quadrants 1 and 2, the cosine
    // part in 2 and 3, the two swapped in odd ones.
    const lanes_vu sin_sign = hn::BitCast(du, hn::ShiftLeft<30>(hn::And(hn::Add(n, hn::Set(di, 1)), hn::Set(di, 2))));
    const lanes_vu cos_sign = hn::BitCast(du, hn::ShiftLeft<30>(hn::And(n, hn::Set(di, 2))));
    const lanes_vf sp = hn::BitCast(df, hn::Xor(ubits(narrow(slo, shi)), sin_sign));
    const lanes_vf cp = hn::BitCast(df, hn::Xor(ubits(narrow(clo, chi)), cos_sign));
    // Odd quadrants (n's low bit in the sign bit): the two swapped.
    const lanes_vf odd = hn::BitCast(df, hn::ShiftLeft<31>(n));
    lanes_vf s = hn::IfNegativeThenElse(odd, cp, sp);
    lanes_vf c = hn::IfNegativeThenElse(odd, sp, cp);
    // The library's sin x = x, cos x = 1 below |x| = 2^-12 are the
    // polynomials' floats too (x^2 < 2^-24), but at x = -0, where the sine
    // polynomial gives +0.
    s = hn::IfThenElse(hn::Eq(x, hn::Zero(df)), x, s);
    const lanes_vi ax = magnitude_bits(x);
    // |x| >= 120, infinite or NaN: the library calls (one test for both).
    const auto far = hn::RebindMask(df, hn::Gt(ax, hn::Set(di, 0x42efffff)));
    if (HWY_LIKELY(hn::AllFalse(df, far))) {
        *sinx = s;
        *cosx = c;
        return;
    }
    *sinx = library_lanes_call(far, x, x, s, [](float a, float) { return ::sinf(a); });
    *cosx = library_lanes_call(far, x, x, c, [](float a, float) { return ::cosf(a); });
}

#endif // HWY_TARGET == HWY_SCALAR

} // namespace HWY_NAMESPACE
} // namespace fractallevelset
} // namespace qorcuda
HWY_AFTER_NAMESPACE();

#endif
