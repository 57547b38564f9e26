// Compares the lanes of libm_lanes with the C library, bit for bit:
//   acosf, sinf, cosf (and sincosf, the call the scalar field compiles to)
//     over every float (or every stride-th with --stride);
//   powf over every float base at the integer powers 2 to 16 and over a
//     dense sample of bases and other exponents;
//   atan2f over a dense sample of pairs, every float y against x = 1 and -1,
//     and every float against zeros and infinities on either side;
//   every call of the field at the 15 sample lattices of the default deck at
//     256^3 (acosf, atan2f, powf, sinf, cosf at each step of each orbit).
// Prints the count of differences of each and the time taken.
// Usage: libm_lanes_check [--stride S] [--threads T] [--grid N] [--only NAME]

#include "fractallevelset/field/libm_lanes.hpp"
#include "fractallevelset/lattice/geometry.hpp"

#include <math.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fls = qorcuda::fractallevelset;
using qorcuda::cuvec3f;

namespace {

// Gives the same inputs to the vector lanes and to the C library and counts the results whose bits
// differ. A sweep is cut into chunks of 65536 inputs, which on_threads hands to its workers; each
// input follows from its index alone, so the thread count does not change what is tested. The deck
// check instead records the library calls of real orbits in a call_batch and replays them through
// the lanes. main picks the sweeps by name and adds up their differences, and the exit status is 0
// only if that total is zero.
constexpr long kchunk = 1 << 16;

// Copies the bits rather than converting the number, so a counter over uint32_t reaches NaNs,
// infinities, subnormals and both zeros.
float from_bits(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// Stricter than ==: 0.0 and -0.0 count as different, and two NaNs agree only if sign and payload
// match.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// stride, threads and grid must be at least 1, which main checks before any sweep. An empty only
// selects every sweep.
struct options {
    uint64_t stride = 1;
    int threads = 6;
    int grid = 256;
    std::string only;
};

// Runs body(chunk) for chunks [0, nchunks) on the threads; sums the counts.
long on_threads(options const& o, long nchunks, std::function<long(long)> const& body)
{
    // Workers draw chunk numbers from next, so each chunk is run once and a slow one does not hold
    // up the others.
    std::atomic<long> next{0}, total{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < o.threads; ++t)
        pool.emplace_back([&] {
            // Counted locally, so the shared total is touched once per thread instead of once per
            // chunk.
            long mine = 0;
            for (long c = next++; c < nchunks; c = next++) mine += body(c);
            total += mine;
        });
    // The workers hold references to next, total and body, so they must end before this function
    // returns; joining also makes the total complete.
    for (auto& t : pool) t.join();
    return total.load();
}

// Rounds up, so a partly filled last chunk is counted: 65537 inputs make 2 chunks, and 0 inputs
// make none.
long chunks_of(uint64_t count) { return static_cast<long>((count + kchunk - 1) / kchunk); }

// Every stride-th float bit pattern through one-argument lanes.
long every_float(options const& o, void (*lanes)(const float*, float*, long), float (*library)(float))
{
    // 2^32 patterns divided by the stride, rounded up: stride 1000 gives 4294968. The last index
    // times the stride stays below 2^32, so the cast to uint32_t below does not wrap.
    const uint64_t count = ((uint64_t{1} << 32) + o.stride - 1) / o.stride;
    return on_threads(o, chunks_of(count), [&](long c) {
        std::vector<float> x(kchunk), out(kchunk);
        long n = 0;
        // Starts at the chunk's first index in the whole sweep. The last chunk may stop early at
        // count, so n, not kchunk, is the length from here on.
        for (uint64_t i = uint64_t(c) * kchunk; i < count && n < kchunk; ++i)
            x[n++] = from_bits(uint32_t(i * o.stride));
        lanes(x.data(), out.data(), n);
        long d = 0;
        for (long i = 0; i < n; ++i)
            if (!same_bits(out[i], library(x[i]))) {
                // Prints at most three differences per chunk, not per sweep, while all of them are
                // counted. Lines from different threads may come in any order.
                if (d < 3) {
                    uint32_t u;
                    std::memcpy(&u, &x[i], 4);
                    std::printf("  differs at %#010x (%a): lanes %a library %a\n", u, double(x[i]), double(out[i]),
                                double(library(x[i])));
                }
                ++d;
            }
        return d;
    });
}

// Keeps the sine of the joint call, so that main can hold the sinf lanes to sincosf as well as to
// sinf.
float sincos_sin(float x)
{
    float s, c;
    ::sincosf(x, &s, &c);
    return s;
}
float sincos_cos(float x)
{
    float s, c;
    ::sincosf(x, &s, &c);
    return c;
}
float lib_acosf(float x) { return ::acosf(x); }
float lib_sinf(float x) { return ::sinf(x); }
float lib_cosf(float x) { return ::cosf(x); }

// Pairs from gen(chunk, i) through two-argument lanes.
long pairs(options const& o, uint64_t count, void (*lanes)(const float*, const float*, float*, long),
           float (*library)(float, float), std::function<void(uint64_t, float*, float*)> const& gen)
{
    return on_threads(o, chunks_of(count), [&](long c) {
        std::vector<float> a(kchunk), b(kchunk), out(kchunk);
        long n = 0;
        // gen receives the index in the whole sweep, not within the chunk. Several threads call it
        // at once, so it must depend on i alone and change nothing shared.
        for (uint64_t i = uint64_t(c) * kchunk; i < count && n < kchunk; ++i, ++n) gen(i, &a[n], &b[n]);
        lanes(a.data(), b.data(), out.data(), n);
        long d = 0;
        for (long i = 0; i < n; ++i)
            if (!same_bits(out[i], library(a[i], b[i]))) {
                if (d < 3)
                    std::printf("  differs at (%a, %a): lanes %a library %a\n", double(a[i]), double(b[i]),
                                double(out[i]), double(library(a[i], b[i])));
                ++d;
            }
        return d;
    });
}

float lib_powf(float a, float b) { return ::powf(a, b); }
float lib_atan2f(float a, float b) { return ::atan2f(a, b); }

// The SplitMix64 mixing step. Every operation can be undone on 64 bits, so different indices give
// different words, and it keeps no state, so any thread can make sample i on its own.
uint64_t mix(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// The calls of the field's orbits at every sample point of the default deck
// at grid^3, compared in batches.
struct call_batch {
    // Entry i of an output array is the library's result for entry i of its input. An orbit step
    // adds one entry for acosf, atan2f and powf but two to sc_in, because both angles need a sine
    // and a cosine.
    std::vector<float> acos_in, acos_out, y_in, x_in, atan2_out, pow_in, pow_out, sc_in, sin_out, cos_out;
    // Emptying a vector keeps its capacity, so the next row of points reuses the storage.
    void clear()
    {
        for (auto* v : {&acos_in, &acos_out, &y_in, &x_in, &atan2_out, &pow_in, &pow_out, &sc_in, &sin_out, &cos_out})
            v->clear();
    }
    // Both arrays must have the same length, since want is read up to the size of got.
    static long differing(std::vector<float> const& got, std::vector<float> const& want)
    {
        long d = 0;
        for (size_t i = 0; i < got.size(); ++i) d += !same_bits(got[i], want[i]);
        return d;
    }
    // Replays the recorded inputs through the lanes, returns the number of differing results and
    // leaves the batch empty. A caller that needs the batch's size must read it beforehand.
    long compare()
    {
        std::vector<float> out(acos_in.size());
        fls::libm_lanes_acosf(acos_in.data(), out.data(), long(acos_in.size()));
        long d = differing(out, acos_out);
        out.resize(y_in.size());
        fls::libm_lanes_atan2f(y_in.data(), x_in.data(), out.data(), long(y_in.size()));
        d += differing(out, atan2_out);
        out.resize(pow_in.size());
        // The powf lanes take one exponent per base, and each recorded step raises its radius to
        // the power 8.
        const std::vector<float> eight(pow_in.size(), 8.0f);
        fls::libm_lanes_powf(pow_in.data(), eight.data(), out.data(), long(pow_in.size()));
        d += differing(out, pow_out);
        out.resize(sc_in.size());
        fls::libm_lanes_sinf(sc_in.data(), out.data(), long(sc_in.size()));
        d += differing(out, sin_out);
        fls::libm_lanes_cosf(sc_in.data(), out.data(), long(sc_in.size()));
        d += differing(out, cos_out);
        clear();
        return d;
    }
};

// Follows one orbit from p and records each library call with its result. The library's values,
// not those of the lanes, drive the orbit, so a difference at one step does not alter the inputs
// of later steps.
void orbit_calls(cuvec3f p, call_batch& b)
{
    cuvec3f z = p;
    // The 64 steps and the limit 10 repeat values in deck_calls' pars.fpars; nothing links the two
    // places, so a change to one does not reach the other.
    for (int j = 0; j < 64; ++j) {
        const float r = qorcuda::cuvec3f_norm(z);
        // Tested before the calls, so a step beyond the limit records nothing. A NaN radius fails
        // the comparison and the orbit runs on to step 64.
        if (r > 10.0f) break;
        const float q = z.y / r;
        const float theta = ::acosf(q);
        const float phi = ::atan2f(z.x, z.z);
        const float rho = ::powf(r, 8.0f);
        float s1, c1, s2, c2;
        ::sincosf(8.0f * theta, &s1, &c1);
        ::sincosf(8.0f * phi, &s2, &c2);
        b.acos_in.push_back(q);
        b.acos_out.push_back(theta);
        b.y_in.push_back(z.x);
        b.x_in.push_back(z.z);
        b.atan2_out.push_back(phi);
        b.pow_in.push_back(r);
        b.pow_out.push_back(rho);
        b.sc_in.push_back(8.0f * theta);
        b.sin_out.push_back(s1);
        b.cos_out.push_back(c1);
        b.sc_in.push_back(8.0f * phi);
        b.sin_out.push_back(s2);
        b.cos_out.push_back(c2);
        // Formed once and used for both x and z. Grouping the products differently could round
        // differently and so change the inputs of the following steps.
        const float s1rho = s1 * rho;
        z = cuvec3f(s1rho * s2 + p.x, rho * c1 + p.y, s1rho * c2 + p.z);
    }
}

long deck_calls(options const& o, long* calls)
{
    fls::marchingtet_pars pars;
    pars.xyz_min = cuvec3f(-1.2f, -1.2f, -1.2f);
    pars.xyz_max = cuvec3f(1.2f, 1.2f, 1.2f);
    pars.Nx = pars.Ny = pars.Nz = o.grid;
    pars.fpars = fls::main_functionpars{64, 2.0f, 10.0f};
    const int n = o.grid;
    // Two tables per direction: those at even indices have n + 1 entries, those at odd indices n.
    // s keeps bare pointers into them, so they must not be resized or destroyed while the workers
    // run.
    std::vector<float> axes[6];
    for (int a = 0; a < 3; ++a) {
        axes[2 * a].resize(n + 1);
        axes[2 * a + 1].resize(n);
    }
    fls::slab_lattices s{};
    s.nx = s.ny = s.nl = n;
    s.axes = fls::lattice_axes{axes[0].data(), axes[1].data(), axes[2].data(),
                               axes[3].data(), axes[4].data(), axes[5].data()};
    for (int e = 0; e < fls::lattice_axes_entries(s); ++e) fls::lattice_axes_tf(pars, s, e);
    // Every point of the five lattices, a layer of one lattice per chunk.
    std::atomic<long> count{0};
    // Each lattice gets n + 1 chunks. At n = 256 that makes 1285, and chunk 300 is lattice 1,
    // layer 43.
    const long layers = 5L * (n + 1);
    const long d = on_threads(o, layers, [&](long c) {
        const int kind = int(c / (n + 1));
        const int layer = int(c % (n + 1));
        // A lattice with fewer layers leaves its last chunks empty. The L matters, because all
        // returns of the lambda must have the same type, long.
        if (layer >= fls::lattice_extent(kind, 2, n)) return 0L;
        call_batch b;
        long diff = 0;
        // Comparing after each row bounds the batch: 256 points of at most 64 steps give up to
        // 16384 acosf entries.
        for (int j = 0; j < fls::lattice_extent(kind, 1, n); ++j) {
            for (int i = 0; i < fls::lattice_extent(kind, 0, n); ++i)
                orbit_calls(fls::lattice_point(s, kind, i, j, layer), b);
            // Read before compare, which empties the batch. acos_in has one entry per step, so
            // this counts steps rather than single calls.
            count += long(b.acos_in.size());
            diff += b.compare();
        }
        return diff;
    });
    *calls = count.load();
    return d;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv)
{
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option without its value fails the i + 1 test and falls through to the usage message.
        if (a == "--stride" && i + 1 < argc)
            o.stride = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--threads" && i + 1 < argc)
            o.threads = std::atoi(argv[++i]);
        else if (a == "--grid" && i + 1 < argc)
            o.grid = std::atoi(argv[++i]);
        else if (a == "--only" && i + 1 < argc)
            o.only = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--stride S] [--threads T] [--grid N] [--only NAME]\n", argv[0]);
            return 2;
        }
    }
    // Also catches text without digits, which the parsers turn into 0. Stride 0 would divide by
    // zero, and with 0 threads no chunk would run, yet no difference would be reported.
    if (o.stride < 1 || o.threads < 1 || o.grid < 1) {
        std::fprintf(stderr, "stride, threads and grid must be at least 1\n");
        return 2;
    }
    long total = 0;
    const auto t_all = std::chrono::steady_clock::now();
    auto report = [&](const char* name, std::chrono::steady_clock::time_point t0, uint64_t inputs, long d) {
        std::printf("%-28s %14llu inputs %10ld differences %9.1f s\n", name, static_cast<unsigned long long>(inputs), d,
                    seconds_since(t0));
        std::fflush(stdout);
        total += d;
    };
    const uint64_t floats = ((uint64_t{1} << 32) + o.stride - 1) / o.stride;
    // Compares the whole name of a group: "powf" selects all the powf sweeps, while a printed
    // title such as "powf(x, 3)" selects nothing.
    auto want = [&](const char* name) { return o.only.empty() || o.only == name; };
    struct one_arg {
        const char* name;
        void (*lanes)(const float*, float*, long);
        float (*library)(float);
    } const singles[] = {
        {"acosf", fls::libm_lanes_acosf, lib_acosf},       {"sinf", fls::libm_lanes_sinf, lib_sinf},
        {"cosf", fls::libm_lanes_cosf, lib_cosf},          {"sincosf-sin", fls::libm_lanes_sinf, sincos_sin},
        {"sincosf-cos", fls::libm_lanes_cosf, sincos_cos},
    };
    for (auto const& f : singles) {
        if (!want(f.name)) continue;
        const auto t0 = std::chrono::steady_clock::now();
        // The sweep runs while the arguments are evaluated. That is why t0 is taken beforehand and
        // the elapsed time is read inside report.
        report(f.name, t0, floats, every_float(o, f.lanes, f.library));
    }
    // Pairs from gen through two-argument lanes, timed and reported.
    using pair_lanes = void (*)(const float*, const float*, float*, long);
    using pair_gen = std::function<void(uint64_t, float*, float*)>;
    auto sweep_pairs = [&](const char* name, uint64_t count, pair_lanes lanes, float (*library)(float, float),
                           pair_gen const& gen) {
        const auto t0 = std::chrono::steady_clock::now();
        report(name, t0, count, pairs(o, count, lanes, library, gen));
    };
    if (want("powf")) {
        for (int e = 2; e <= 16; ++e) {
            // The generator refers to y by reference, which holds because sweep_pairs returns only
            // after the workers have been joined.
            const float y = float(e);
            char name[32];
            std::snprintf(name, sizeof name, "powf(x, %d)", e);
            sweep_pairs(name, floats, fls::libm_lanes_powf, lib_powf, [&](uint64_t i, float* a, float* b) {
                *a = from_bits(uint32_t(i * o.stride));
                *b = y;
            });
        }
        // Other exponents: random bit patterns of both, and positive bases
        // below 16 against exponents from -40 to 40.
        const uint64_t sample = (uint64_t{1} << 30) / o.stride;
        sweep_pairs("powf random pairs", sample, fls::libm_lanes_powf, lib_powf, [](uint64_t i, float* a, float* b) {
            const uint64_t m = mix(i);
            *a = from_bits(uint32_t(m));
            *b = from_bits(uint32_t(m >> 32));
        });
        sweep_pairs("powf bases < 16, |y| < 40", sample, fls::libm_lanes_powf, lib_powf,
                    [](uint64_t i, float* a, float* b) {
                        // 0x41800000 is the bit pattern of 16.0f, so the remainder gives
                        // non-negative bases below 16, spread evenly over patterns rather than
                        // values. The upper half gives 0 to 80000, shifted and scaled to steps of
                        // 0.001: 52500 becomes 12.5.
                        const uint64_t m = mix(i ^ 0x5555);
                        *a = from_bits(uint32_t(m % 0x41800000u));
                        *b = float(int64_t((m >> 32) % 80001) - 40000) / 1000.0f;
                    });
    }
    if (want("atan2f")) {
        const uint64_t sample = (uint64_t{1} << 31) / o.stride;
        sweep_pairs("atan2f random pairs", sample, fls::libm_lanes_atan2f, lib_atan2f,
                    [](uint64_t i, float* a, float* b) {
                        const uint64_t m = mix(i);
                        *a = from_bits(uint32_t(m));
                        *b = from_bits(uint32_t(m >> 32));
                    });
        // Two pairs per pattern: the low bit of i picks x and the rest picks y. Indices 6 and 7
        // both use pattern 3 * stride, with x = 1 and then x = -1.
        sweep_pairs("atan2f(y, +-1), every y", 2 * floats, fls::libm_lanes_atan2f, lib_atan2f,
                    [&](uint64_t i, float* a, float* b) {
                        *a = from_bits(uint32_t((i >> 1) * o.stride));
                        *b = (i & 1) != 0 ? -1.0f : 1.0f;
                    });
        const float edges[] = {0.0f, -0.0f, HUGE_VALF, -HUGE_VALF};
        sweep_pairs("atan2f, a zero or infinite side", 8 * floats, fls::libm_lanes_atan2f, lib_atan2f,
                    [&](uint64_t i, float* a, float* b) {
                        // Bits 0 and 1 of i pick the edge value, bit 2 picks its side and the rest
                        // picks v, hence 8 pairs per pattern. i = 13 gives v from pattern 1 *
                        // stride, edge -0.0, and the edge as first argument.
                        const float v = from_bits(uint32_t((i >> 3) * o.stride));
                        const float e = edges[i & 3];
                        *a = (i & 4) != 0 ? e : v;
                        *b = (i & 4) != 0 ? v : e;
                    });
        sweep_pairs("atan2f pairs in [-12, 12]", sample, fls::libm_lanes_atan2f, lib_atan2f,
                    [](uint64_t i, float* a, float* b) {
                        // Each half keeps its top 24 bits, which a float holds exactly, and scales
                        // them to [0, 1) and then to [-12, 12). The 24-bit value 4194304 becomes
                        // 0.25, then -0.25, then -6.
                        const uint64_t m = mix(i ^ 0xaaaa);
                        *a = (float(uint32_t(m) >> 8) * 0x1p-24f - 0.5f) * 24.0f;
                        *b = (float(uint32_t(m >> 32) >> 8) * 0x1p-24f - 0.5f) * 24.0f;
                    });
    }
    if (want("deck")) {
        const auto t0 = std::chrono::steady_clock::now();
        long calls = 0;
        // A statement of its own, because calls is filled in by this call and the order in which
        // report's arguments are evaluated is not fixed.
        const long d = deck_calls(o, &calls);
        char name[48];
        std::snprintf(name, sizeof name, "default deck %d^3 steps", o.grid);
        report(name, t0, static_cast<uint64_t>(calls), d);
    }
    std::printf("total differences %ld in %.1f s\n", total, seconds_since(t_all));
    return total == 0 ? 0 : 1;
}
