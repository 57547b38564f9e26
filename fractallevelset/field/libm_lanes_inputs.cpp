// The fixed inputs of the lanes' check.

#include "fractallevelset/field/libm_lanes_inputs.hpp"

#include <cstdint>
#include <cstring>

namespace qorcuda {
namespace fractallevelset {

namespace {

float from_bits(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// Every 2^18-th bit pattern, from an odd start so that mantissas vary.
void add_stride(std::vector<float>& v)
{
    for (uint64_t u = 0x9e37u; u < (uint64_t{1} << 32); u += uint64_t{1} << 18) v.push_back(from_bits(uint32_t(u)));
}

// The floats within 3 units of each edge, both signs.
void add_edges(std::vector<float>& v, std::initializer_list<uint32_t> edges)
{
    for (uint32_t e : edges)
        for (uint32_t sign : {0u, 0x80000000u})
            for (int d = -3; d <= 3; ++d) v.push_back(from_bits((e + uint32_t(d)) | sign));
}

// Inputs on which the library's variants part. sinf and cosf, powf(x, 8):
// every float below 120 (every base) where the variant without fused
// multiply-add gives another float than the one with it. acosf and atan2f:
// inputs where the single-precision code's float is not the correctly
// rounded one that later releases give.
const uint32_t sincos_parting[] = {
    0x418a3adbu, 0x418a3adcu, 0x418a3addu, 0x418a3adeu, 0x41bc76d9u, 0x4202eb4bu, 0x4255b0a9u, 0x42687a55u, 0x4280ce28u,
    0x42870e40u, 0x42a35c07u, 0x42a35d44u, 0x42a97360u, 0x42c55faau, 0x42cf5854u, 0x42d8d23eu, 0x42e87a55u, 0xc18a3adbu,
    0xc18a3adcu, 0xc18a3addu, 0xc18a3adeu, 0xc1bc76d9u, 0xc202eb4bu, 0xc255b0a9u, 0xc2687a55u, 0xc280ce28u, 0xc2870e40u,
    0xc2a35c07u, 0xc2a35d44u, 0xc2a97360u, 0xc2c55faau, 0xc2cf5854u, 0xc2d8d23eu, 0xc2e87a55u,
};
const uint32_t powf8_parting[] = {
    0x3bb00ca5u, 0x3c300ca5u, 0x3cb00ca5u, 0x3d300ca5u, 0x41b00ca5u, 0x42300ca5u, 0x42b00ca5u, 0x43300ca5u,
};
const uint32_t acosf_parting[] = {
    0xb6db777au, 0xb8bef778u, 0x394e8444u, 0xb9835ddeu, 0x399e7222u, 0xb9fffddeu,
    0x3a04b911u, 0xba0ed6eeu, 0x3a1c6110u, 0x3a3b8910u, 0x3a72590fu, 0xba7c76ecu,
};
const uint32_t atan2f_parting[][2] = {
    {0xc03ff62bu, 0x3f2fcb2du}, {0xc03fb741u, 0x3f19fe38u}, {0xc03fa58fu, 0x3f13dc93u}, {0xc03f90ebu, 0x3f0cb552u},
    {0xc03f8423u, 0x3f0847b1u}, {0xc03f8327u, 0x3f07f07du}, {0xc03f8034u, 0x3f06eae1u}, {0xc03f7e3du, 0x3f063c7au},
    {0xc03f7c46u, 0x3f058e12u}, {0xc03f62b7u, 0x3ef9659du}, {0xc03f60bfu, 0x3ef808ceu}, {0xc03f5cd1u, 0x3ef54f2fu},
};

} // namespace

std::vector<float> libm_check_inputs(libm_function f, int arg)
{
    std::vector<float> v;
    switch (f) {
    case libm_function::acosf:
        add_stride(v);
        add_edges(v, {0x3f800000u, 0x3f000000u, 0x32800000u, 0x7f800000u, 0x0u});
        for (uint32_t b : acosf_parting) v.push_back(from_bits(b));
        break;
    case libm_function::sinf:
        add_stride(v);
        add_edges(v, {0x3f400000u, 0x39800000u, 0x42f00000u, 0x7f800000u, 0x00800000u, 0x0u});
        for (uint32_t b : sincos_parting) v.push_back(from_bits(b));
        break;
    case libm_function::atan2f: {
        // Pairs: the stride of y against a few x of every kind, and the
        // edges of the quotient's exponent (|y/x| near 2^60 and 2^-60).
        std::vector<float> ys, xs;
        add_stride(ys);
        const float xk[] = {1.0f, -1.0f, 0.5f, -2.5f, 3.0e-20f, -7.0e25f, 0.0f, -0.0f};
        std::vector<float> y, x;
        for (size_t i = 0; i < ys.size(); ++i) {
            y.push_back(ys[i]);
            x.push_back(xk[i % 8]);
            y.push_back(xk[(i / 8) % 8]);
            x.push_back(ys[i]);
        }
        for (uint32_t e : {0x3e800000u, 0x3ee00000u, 0x3f300000u, 0x3f980000u, 0x401c0000u, 0x4c000000u, 0x31000000u})
            for (int d = -2; d <= 2; ++d)
                for (uint32_t sy : {0u, 0x80000000u})
                    for (uint32_t sx : {0u, 0x80000000u}) {
                        y.push_back(from_bits((e + uint32_t(d)) | sy));
                        x.push_back(from_bits(0x3f800001u | sx));
                    }
        for (auto const& pair : atan2f_parting) {
            y.push_back(from_bits(pair[0]));
            x.push_back(from_bits(pair[1]));
        }
        for (int k : {-62, -61, -60, -59, 59, 60, 61, 62})
            for (uint32_t sx : {0u, 0x80000000u}) {
                y.push_back(from_bits(uint32_t(0x3fc00000 + k * (1 << 23))));
                x.push_back(from_bits(0x3fa00000u | sx));
            }
        return arg == 0 ? y : x;
    }
    case libm_function::powf: {
        std::vector<float> bases;
        add_stride(bases);
        add_edges(bases, {0x3f800000u, 0x00800000u, 0x7f800000u, 0x0u, 0x3f330000u});
        const float ek[] = {8.0f, 2.0f, 3.0f, 16.0f, 3.5f, 0.5f, -1.0f, 7.25f, -8.0f, 0.0f, 1e10f, -1e-3f};
        std::vector<float> x, y;
        for (size_t i = 0; i < bases.size(); ++i)
            for (int e = 0; e < 3; ++e) {
                x.push_back(bases[i]);
                y.push_back(ek[(i + size_t(e) * 5) % 12]);
            }
        for (uint32_t b : powf8_parting) {
            x.push_back(from_bits(b));
            y.push_back(8.0f);
        }
        // Where |y log2 x| comes near 126 and 150, and odd integer powers of
        // negative bases.
        for (float b : {2.0f, 0.5f, 1.9f, 0.6f, -1.5f, -2.0f})
            for (float e : {125.9f, 126.0f, 127.0f, 128.0f, 149.0f, 150.5f, -126.0f, -149.5f, 3.0f, 8.0f}) {
                x.push_back(b);
                y.push_back(e / (b > 1.0f || b < -1.0f ? 1.0f : -1.0f));
            }
        return arg == 0 ? x : y;
    }
    }
    return v;
}

std::vector<float> libm_check_points(int axis)
{
    std::vector<float> v;
    const int side = 9;
    for (int k = 0; k < side; ++k)
        for (int j = 0; j < side; ++j)
            for (int i = 0; i < side; ++i) {
                const int c[3] = {i, j, k};
                v.push_back(-1.25f + 2.5f * static_cast<float>(c[axis]) / static_cast<float>(side - 1) +
                            0.0137f * static_cast<float>(axis + 1));
            }
    // The y axis, the x-z plane's axes and the origin.
    const float axis_points[][3] = {{0.0f, 0.5f, 0.0f}, {0.0f, 1.5f, 0.0f},  {0.0f, -0.7f, 0.0f},
                                    {0.6f, 0.0f, 0.0f}, {0.0f, 0.0f, -0.8f}, {-0.0f, 0.9f, -0.0f},
                                    {0.0f, 0.0f, 0.0f}, {11.0f, 0.0f, 0.0f}};
    for (auto const& p : axis_points) v.push_back(p[axis]);
    return v;
}

} // namespace fractallevelset
} // namespace qorcuda
