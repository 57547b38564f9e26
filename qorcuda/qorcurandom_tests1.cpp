/*
 * Prints short random sequences and statistics to the console, and times large host and device
 * fills whose results are saved as ndarray records. The two statistics tests share one template
 * and differ in element type, generator and formats. The four array tests pass a fill to a common
 * routine that allocates, opens the file, runs the fill, prints its time and writes the record;
 * the device variants go through a temporary device buffer that is copied back to the host. These
 * array tests draw from the global state without seeding it, so their numbers depend on what ran
 * before.
 */
#include "qorcuda/qorcurandom_tests1.hpp"

#include "qorcuda/qorcu_cudafunctions.hpp"
#include "qorcuda/qorcu_device.hpp"
#include "qorcuda/qorcu_util.hpp"
#include "qorcuda/qorcumath.hpp"
#include "qorcuda/qorcurandom1.hpp"
#include "qorcuda/qorcurandom1_dbuff.hpp"
#include "qorcuda/qorcurandom1_hbuff.hpp"
#include "qorbase/messages.hpp"

#include <math.h>

#include <climits>
#include <cstdio>

namespace qorcuda {

// Validates everything before the first write, so a rejected call leaves the stream as it was. A
// write that fails midway can leave a partial record behind.
template <typename T>
int fwrite_ndarray(FILE* fp, cuarray<int> const* shape, cuarray<T> const* data)
{
    if (fp == nullptr) {
        qor::error_line("fwrite_ndarray: fp=NULL");
        return qorcu_failure;
    }
    if (shape == nullptr || data == nullptr) {
        qor::error_line("fwrite_ndarray: shape or data is NULL");
        return qorcu_failure;
    }
    const int ndim = shape->length;
    long count = 1;
    for (int i = 0; i < ndim; ++i) {
        const long d = shape->data[i];
        // A zero count is sticky: shape {5, 0, 7} goes 5, 0, 0. Testing d first also keeps the
        // division below away from zero and negative extents.
        if (d <= 0 || count == 0) {
            count = 0;
        } else if (count > LONG_MAX / d) {
            // The division tests for overflow before the multiplication can happen. With a 64-bit
            // long and four extents of 65536, count reaches 2^48 after three, which exceeds
            // LONG_MAX / 65536, so the fourth saturates.
            count = LONG_MAX; // saturates; no data array is that long
        } else {
            count = count * d;
        }
    }
    if (static_cast<long>(data->length) != count) {
        qor::error_line("fwrite_ndarray: buffer is size %ld, while shape is size %ld", static_cast<long>(data->length),
                        count);
        return qorcu_failure;
    }
    // Each later write is tried only if the one before succeeded, so ok ends up false at the first
    // short write.
    bool ok = std::fwrite(&ndim, sizeof(int), 1, fp) == 1;
    if (ok && ndim > 0) {
        ok =
            std::fwrite(shape->data, sizeof(int), static_cast<std::size_t>(ndim), fp) == static_cast<std::size_t>(ndim);
        if (ok && count > 0)
            ok = std::fwrite(data->data, sizeof(T), static_cast<std::size_t>(data->length), fp) ==
                 static_cast<std::size_t>(data->length);
    }
    if (!ok) {
        qor::error_line("fwrite_ndarray: write failed");
        return qorcu_failure;
    }
    return qorcu_success;
}

// The template body is visible only in this source file, so an element type used elsewhere needs
// its own instantiation here or the program will not link.
template int fwrite_ndarray<float>(FILE*, cuarray<int> const*, cuarray<float> const*);
template int fwrite_ndarray<int>(FILE*, cuarray<int> const*, cuarray<int> const*);

namespace random {

int qorcurand_tests1()
{
    std::puts("Random number generator basic function test:");
    rand_seed(1u);
    std::puts("from seed 1...");
    for (int i = 0; i < 10; ++i) std::printf("randui32[%d] = %u\n", i, randui32(nullptr));
    // Reseeding restarts the sequence, so the floats below start from the same state as the
    // integers above.
    rand_seed(1u);
    std::puts("from seed 1...");
    for (int i = 0; i < 10; ++i) std::printf("randf[%d] = %1.3f\n", i, static_cast<double>(randf(nullptr)));
    rand_seed(0u);
    std::puts("from seed 0...");
    for (int i = 0; i < 10; ++i) std::printf("randf[%d] = %1.3f\n", i, rand(nullptr));
    // Both statistics tests reseed for themselves, so the draws above do not affect them. Only the
    // second one's result is returned.
    qorcurand_tests1_randstat1();
    return qorcurand_tests1_randstat2();
}

namespace {

constexpr int randstat_n = 100000;

// Statistics of randstat_n draws of next() from seed 2 after two priming
// draws, which count only for the first min, max and delta.
template <typename R, typename Next, typename Abs, typename Sqrt>
int randstat(const char* title, const char* const fmt[6], Next next, Abs absf, Sqrt root)
{
    const unsigned int seed = 2u;
    rand_seed(seed);
    std::printf("from seed %u...\n", seed);
    // The first priming draw sets the initial min and max. The second reaches the results only
    // through differences: the initial delta and the first delta of the loop.
    const R x0 = next();
    R mn = x0, mx = x0;
    R prev = next();
    R mindelta = absf(prev - x0), maxdelta = mindelta;
    R sum = 0, sumsq = 0;
    for (int i = 0; i < randstat_n; ++i) {
        const R x = next();
        const R d = absf(x - prev);
        prev = x;
        sum = sum + x;
        sumsq = sumsq + x * x;
        if (x > mx) mx = x;
        if (x < mn) mn = x;
        if (d < mindelta) mindelta = d;
        if (d > maxdelta) maxdelta = d;
    }
    // Neither priming draw entered sum or sumsq, so the divisor is exactly the number of loop
    // draws.
    const R n = static_cast<R>(randstat_n);
    const R mean = sum / n;
    // Population standard deviation from running sums, which avoids storing the draws. For the
    // values 1 and 3, sum is 4 and sumsq is 10, giving sqrt((10 - 16 / 2) / 2) = 1.
    const R stdev = root((sumsq - sum * sum / n) / n);
    std::printf(title, randstat_n);
    std::printf(fmt[0], static_cast<double>(mn));
    std::printf(fmt[1], static_cast<double>(mx));
    std::printf(fmt[2], static_cast<double>(mean));
    std::printf(fmt[3], static_cast<double>(stdev));
    std::printf(fmt[4], static_cast<double>(mindelta));
    return std::printf(fmt[5], static_cast<double>(maxdelta));
}

} // namespace

int qorcurand_tests1_randstat1()
{
    // randstat picks formats by index, so the order must stay min, max, mean, stdev, mindelta,
    // maxdelta. Each takes one double, since the values are cast before printing.
    static const char* const fmt[6] = {"\tmin: %1.3g\n",   "\tmax: %1.3g\n",      "\tmean: %1.3g\n",
                                       "\tstdev: %1.3g\n", "\tmindelta: %1.3g\n", "\tmaxdelta: %1.3g\n"};
    return randstat<float>(
        "Statistics for randnf() N=%d\n", fmt, [] { return randnf(nullptr); }, [](float v) { return ::fabsf(v); },
        [](float v) { return ::sqrtf(v); });
}

int qorcurand_tests1_randstat2()
{
    static const char* const fmt[6] = {"\tmin: %1.6g\n",   "\tmax: %1.6g\n",      "\tmean: %1.6g\n",
                                       "\tstdev: %1.6g\n", "\tmindelta: %1.6g\n", "\tmaxdelta: %1.6g\n"};
    return randstat<double>(
        "Statistics for randn() N=%d\n", fmt, [] { return randn(nullptr); }, [](double v) { return ::fabs(v); },
        [](double v) { return ::sqrt(v); });
}

namespace {

// The element count is computed as an int: 4096 * 4096 is 16777216, and a side above 46340 would
// overflow it.
constexpr int tests2_side = 4096;

// Builds a 4096 x 4096 array, opens path, fills the array with fill(host
// data, count) (which returns the time to report, in msec), prints the time
// with timing_fmt and writes one ndarray record.
template <typename T, typename Fill>
void rand_array_file_test(const char* name, const char* path, const char* timing_fmt, Fill fill)
{
    cuarray<int> shape;
    cuarray<T> data;
    if (shape.resize(2) != 1 || data.resize(tests2_side * tests2_side) != 1) {
        qor::error_line("%s error: could not allocate %d x %d elements", name, tests2_side, tests2_side);
        return;
    }
    shape.data[0] = tests2_side;
    shape.data[1] = tests2_side;
    // A failed open does not stop the test: the fill still runs and its time is printed.
    // fwrite_ndarray then rejects the null stream with its own message, and the check after it
    // keeps fclose from getting a null pointer.
    FILE* fp = std::fopen(path, "w+b");
    const double msec = fill(data.data, data.length);
    std::printf(timing_fmt, msec);
    // With 4-byte elements the record takes 4 + 8 + 67108864 = 67108876 bytes.
    fwrite_ndarray(fp, &shape, &data);
    if (fp == nullptr) {
        qor::error_line("qorcurand_tests2_1 error: could not write %s", path);
        return;
    }
    std::fclose(fp);
}

// Runs a device fill into a temporary device buffer and copies it to host;
// returns the time of the fill alone.
template <typename T, typename DeviceFill>
double timed_device_fill(const char* name, T* host, int n, DeviceFill dfill)
{
    T* dbuf = nullptr;
    const int err = device::malloc_n(&dbuf, static_cast<std::size_t>(n));
    if (err != device::success) {
        device::get_last_error();
        qor::error_line("%s error: could not allocate the device buffer: %s", name, device::error_string(err));
        // The caller prints this 0.0 as the time and still writes the host array, which has
        // received nothing from the device.
        return 0.0;
    }
    const double t0 = util::time_msec();
    dfill(dbuf, n);
    // The clock is read before the copy, so the transfer to the host stays out of the reported
    // time.
    const double t1 = util::time_msec();
    // A failed copy is reported but does not return early, so the device buffer is still freed
    // below.
    if (device::memcpy(host, dbuf, sizeof(T) * static_cast<std::size_t>(n), device::copy_device_to_host) !=
        device::success)
        cuda_errortrap(name);
    device::free(dbuf);
    return t1 - t0;
}

} // namespace

void qorcurand_tests2_1()
{
    rand_array_file_test<float>("qorcurand_tests2_1", "../test_scripts/randf_array.bin",
                                "hbuff_randf execution time: %1.3f msec\n", [](float* h, int n) {
                                    // The host fill writes straight into the array that goes to
                                    // the file, so no temporary buffer or copy is needed.
                                    const double t0 = util::time_msec();
                                    hbuff_randf(h, n, nullptr);
                                    return util::time_msec() - t0;
                                });
}

void qorcurand_tests2_2()
{
    rand_array_file_test<float>("qorcurand_tests2_2", "../test_scripts/randf_array2.bin",
                                "dbuff_randf execution time: %1.3f msec\n", [](float* h, int n) {
                                    return timed_device_fill("qorcurand_tests2_2", h, n,
                                                             [](float* d, int m) { dbuff_randf(d, m, nullptr); });
                                });
}

void qorcurand_tests2_3()
{
    rand_array_file_test<int>("qorcurand_tests2_3", "../test_scripts/randint_array.bin",
                              "hbuff_randint execution time: %1.3f msec\n", [](int* h, int n) {
                                  const double t0 = util::time_msec();
                                  hbuff_randint(h, n, 0, 10, nullptr);
                                  return util::time_msec() - t0;
                              });
}

void qorcurand_tests2_4()
{
    rand_array_file_test<int>("qorcurand_tests2_4", "../test_scripts/randint_array2.bin",
                              "dbuff_randint execution time: %1.3f msec\n", [](int* h, int n) {
                                  return timed_device_fill("qorcurand_tests2_4", h, n,
                                                           [](int* d, int m) { dbuff_randint(d, m, 0, 10, nullptr); });
                              });
}

void qorcurand_tests2()
{
    qorcurand_tests2_1();
    qorcurand_tests2_2();
    qorcurand_tests2_3();
    qorcurand_tests2_4();
}

} // namespace random

// Opens the file before allocating, so an unwritable path ends the test early. Until the device
// buffer exists, each early return has to close the file; after that there are none, and the close
// and free at the end cover both.
void test_dbuff_rand_dpr32()
{
    const char* path = "./test_scripts/test_dbuff_rand_dpr32.bin";
    const int side = 5000;
    const int n = side * side;
    std::puts("Tests of dbuff_rand_dpr32...");
    FILE* fp = std::fopen(path, "w+");
    if (fp == nullptr) {
        qor::error_line("Error: Could not open %s for writing.", path);
        return;
    }
    // Shared by both passes: each fill leaves its last thread's seed here, so the second pass
    // continues from the first instead of starting at 15 again. Swapping the passes would change
    // both arrays.
    int seed = 15;
    cuarray<int> shape;
    cuarray<float> host;
    float* dbuf = nullptr;
    if (shape.resize(2) != 1 || host.resize(n) != 1) {
        qor::error_line("test_dbuff_rand_dpr32 error: could not allocate %d x %d floats", side, side);
        std::fclose(fp);
        return;
    }
    const int err = device::malloc_n(&dbuf, static_cast<std::size_t>(n));
    if (err != device::success) {
        device::get_last_error();
        qor::error_line("test_dbuff_rand_dpr32 error: could not allocate the device buffer: %s",
                        device::error_string(err));
        std::fclose(fp);
        return;
    }
    shape.data[0] = side;
    shape.data[1] = side;

    // Both fills have the same signature, so a table of function pointers lets them go through
    // identical timing, copying and writing.
    struct pass {
        int (*fill)(float*, int, int*, int, int);
        const char* timing_fmt;
    };
    const pass passes[2] = {{dbuff_rand_dpr32, "dbuff_rand_dpr32 exec time: %1.3f msec\n"},
                            {dbuff_rand_dpr32n, "dbuff_rand_dpr32n exec time: %1.3f msec\n"}};
    for (const pass& p : passes) {
        const double t0 = util::time_msec();
        p.fill(dbuf, n, &seed, qorcu_defnblocks, qorcu_defnthreads);
        const double t1 = util::time_msec();
        // Both passes reuse the same device and host buffers, so the result must be copied and
        // written out before the next fill overwrites it.
        if (device::memcpy(host.data, dbuf, sizeof(float) * static_cast<std::size_t>(n), device::copy_device_to_host) !=
            device::success)
            cuda_errortrap("test_dbuff_rand_dpr32");
        const double t2 = util::time_msec();
        std::printf(p.timing_fmt, t1 - t0);
        std::printf("copy (%d,%d) to host time: %1.3f msec\n", side, side, t2 - t1);
        // The records follow each other in one file. With 4-byte int and float each takes 4 + 8 +
        // 100000000 bytes, so the second starts at offset 100000012.
        fwrite_ndarray(fp, &shape, &host);
    }
    std::fclose(fp);
    device::free(dbuf);
}

} // namespace qorcuda
