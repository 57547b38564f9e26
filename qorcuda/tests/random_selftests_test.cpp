// The random self-test routines: printed sequences and statistics, their
// files, and their messages when the folders are missing.

#include "qorcuda/qorcuarray.hpp"
#include "qorcuda/qorcurandlcg.hpp"
#include "qorcuda/qorcurandom1.hpp"
#include "qorcuda/qorcurandom1_dbuff.hpp"
#include "qorcuda/qorcurandom1_hbuff.hpp"
#include "qorcuda/qorcurandom_tests1.hpp"
#include "testsupport/lines.hpp"
#include "testsupport/stdout_capture.hpp"
#include "testsupport/stream_capture.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace qr = qorcuda::random;

// True when line is prefix, then a number with three decimals, then " msec".
bool is_timing_line(const std::string& line, const std::string& prefix)
{
    // Only the shape of the number is checked, since the measured time differs from run to run.
    // With prefix "exec time: ", the line "exec time: 12.345 msec" is cut down to "12.345" and
    // that part is examined.
    const std::string suffix = " msec";
    // Five is the length of the shortest number accepted, such as "0.000". Returning here also
    // rules out an overlap of prefix and suffix, so the length subtraction for substr cannot wrap
    // around.
    if (line.size() < prefix.size() + suffix.size() + 5) return false;
    if (line.compare(0, prefix.size(), prefix) != 0) return false;
    if (line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    const std::string number = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    const std::size_t dot = number.find('.');
    // For "12.345" the dot is at index 2 and 6 - 2 - 1 = 3 digits follow it. A dot at index 0 is
    // refused, so ".345" does not pass.
    if (dot == std::string::npos || dot == 0 || number.size() - dot - 1 != 3) return false;
    // Apart from that first dot everything must be a digit, which rejects a minus sign or a second
    // dot. The cast is needed because isdigit is undefined for negative char values.
    for (std::size_t i = 0; i < number.size(); ++i)
        if (i != dot && !std::isdigit(static_cast<unsigned char>(number[i]))) return false;
    return true;
}

using qorcu_test::lines_of;

// The format f must consume an int and then a double, in that order. A float argument widens to
// double at the call, just as it would when passed to printf directly. Text beyond 63 characters
// would be cut.
std::string fmt(const char* f, int i, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, f, i, v);
    return buf;
}

// Runs the test in a fresh directory base/run, so that ../test_scripts is
// base/test_scripts and ./test_scripts is base/run/test_scripts, neither of
// which exists until the test makes it.
class RandomSelftests : public ::testing::Test {
protected:
    // A failed assertion ends SetUp early; gtest then skips the test body but still runs TearDown.
    // The old working directory is stored before anything else because TearDown needs it to get
    // back.
    void SetUp() override
    {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        saved = cwd;
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp != nullptr ? tmp : "/tmp") + "/qorcurand_XXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer with its
        // own terminating null.
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back('\0');
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        base = name.data();
        ASSERT_EQ(mkdir((base + "/run").c_str(), 0755), 0);
        ASSERT_EQ(chdir((base + "/run").c_str()), 0);
    }
    // The order matters: the process first leaves the temporary tree, then the files go, then the
    // folders from the inside out, because rmdir removes only empty directories. Results of remove
    // and rmdir are ignored, since each test creates only some of these paths. A test that writes
    // a new file must add it to this list.
    void TearDown() override
    {
        EXPECT_EQ(chdir(saved.c_str()), 0);
        for (const char* f :
             {"/test_scripts/randf_array.bin", "/test_scripts/randf_array2.bin", "/test_scripts/randint_array.bin",
              "/test_scripts/randint_array2.bin", "/run/test_scripts/test_dbuff_rand_dpr32.bin"})
            std::remove((base + f).c_str());
        rmdir((base + "/run/test_scripts").c_str());
        rmdir((base + "/test_scripts").c_str());
        rmdir((base + "/run").c_str());
        rmdir(base.c_str());
        // The default generator outlives the fixture, so it is reseeded to keep one test's seed
        // from carrying over into the next.
        qr::rand_seed(0u);
    }
    std::string saved, base;
};

// A missing file yields -1, which can never equal an expected size, so the size checks also serve
// as existence checks.
long file_size(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<long>(st.st_size);
}

// Reads a record's header (ndim and dims) and its elements from fp.
template <typename T>
bool read_record(std::FILE* fp, std::vector<int>& dims, std::vector<T>& values)
{
    // Reading starts at the current file position and stops just after the elements, so repeated
    // calls on one open file walk through consecutive records. A short read at any stage returns
    // false, and the output vectors may then be partly filled.
    int ndim = 0;
    if (std::fread(&ndim, 4, 1, fp) != 1) return false;
    dims.assign(static_cast<std::size_t>(ndim), 0);
    if (std::fread(dims.data(), 4, dims.size(), fp) != dims.size()) return false;
    // The element count is the product of the dimensions, so dims 4096 and 4096 give 16777216
    // values.
    std::size_t count = 1;
    for (int d : dims) count *= static_cast<std::size_t>(d);
    values.assign(count, T());
    return std::fread(values.data(), sizeof(T), count, fp) == count;
}

// The 50 lines split into 36 with exact text (0 to 35), six statistics for randnf (36 to 41), two
// more exact lines (42 and 43) and six statistics for randn (44 to 49). A change to the printed
// layout shifts these fixed indices.
TEST_F(RandomSelftests, Tests1PrintsSequencesFromTheFixedSeeds)
{
    int result = 0;
    const std::string out = qorcu_test::captured_stdout([&] { result = qr::qorcurand_tests1(); });
    const std::vector<std::string> lines = lines_of(out);
    ASSERT_EQ(lines.size(), 50u);

    // xoroshiro64** outputs of SplitMix32-seeded states, derived independently.
    const std::uint32_t seed1[10] = {3308818989u, 2919225448u, 1885241192u, 3139914966u, 3594440599u,
                                     2067271137u, 763742545u,  1994272829u, 276568264u,  444967413u};
    const std::uint32_t seed0[10] = {4273641670u, 937223375u,  2149736408u, 2125988915u, 2210752428u,
                                     2536896367u, 1604120509u, 134020496u,  134929853u,  2345110888u};
    std::vector<std::string> expected = {"Random number generator basic function test:", "from seed 1..."};
    for (int i = 0; i < 10; ++i)
        expected.push_back("randui32[" + std::to_string(i) + "] = " + std::to_string(seed1[i]));
    expected.push_back("from seed 1...");
    // The generator is seeded with 1 again, so the floats are the same ten raw outputs scaled by
    // roughly 1 / 2^32. The first, 3308818989, becomes 0.770.
    for (int i = 0; i < 10; ++i)
        expected.push_back(fmt("randf[%d] = %1.3f", i, static_cast<float>(seed1[i]) * 2.3283064e-10f));
    expected.push_back("from seed 0...");
    // Here the raw output is divided by 2^32 in double precision, so 4273641670 prints as 0.995.
    for (int i = 0; i < 10; ++i) expected.push_back(fmt("randf[%d] = %1.3f", i, seed0[i] / 4294967296.0));
    expected.push_back("from seed 2...");
    expected.push_back("Statistics for randnf() N=100000");
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << i;
    EXPECT_EQ(lines[42], "from seed 2...");
    EXPECT_EQ(lines[43], "Statistics for randn() N=100000");

    const char* names[6] = {"min", "max", "mean", "stdev", "mindelta", "maxdelta"};
    // Each block number is the index of the first statistics line below its heading.
    for (int block : {36, 44}) {
        double v[6];
        for (int k = 0; k < 6; ++k) {
            const std::string prefix = std::string("\t") + names[k] + ": ";
            ASSERT_EQ(lines[block + k].compare(0, prefix.size(), prefix), 0) << lines[block + k];
            v[k] = std::strtod(lines[block + k].c_str() + prefix.size(), nullptr);
        }
        // The limits are loose enough for any sound normal sample of 100000. About 135 draws are
        // expected beyond 3 on each side, and the standard error of the mean is about 0.003, so
        // 0.02 is some six times that.
        EXPECT_LT(v[0], -3.0);
        EXPECT_GT(v[1], 3.0);
        EXPECT_LT(std::fabs(v[2]), 0.02);
        EXPECT_LT(std::fabs(v[3] - 1.0), 0.02);
        EXPECT_GE(v[4], 0.0);
        EXPECT_GT(v[5], v[4]);
    }
    // The returned value is the length of the last printed line plus one for its newline, which is
    // what printf returns for that line.
    EXPECT_EQ(result, static_cast<int>(lines[49].size() + 1));

    // The second run starts from whatever state the first one left. Equal output therefore shows
    // that the routine sets its own seeds before drawing.
    const std::string again = qorcu_test::captured_stdout([&] { qr::qorcurand_tests1(); });
    EXPECT_EQ(again, out);
}

// SetUp creates only base/run, so ../test_scripts does not exist and all four opens fail. The
// fills still run and print their timings to stdout, while each file adds two lines to stderr.
TEST_F(RandomSelftests, Tests2WithoutTheFolderReportsEachFile)
{
    const qorcu_test::printed p = qorcu_test::captured_streams([&] { qr::qorcurand_tests2(); });
    const std::vector<std::string> timings = lines_of(p.out);
    const std::vector<std::string> errors = lines_of(p.err);
    ASSERT_EQ(timings.size(), 4u) << p.out;
    ASSERT_EQ(errors.size(), 8u) << p.err;
    const char* fills[4] = {"hbuff_randf", "dbuff_randf", "hbuff_randint", "dbuff_randint"};
    const char* files[4] = {"randf_array.bin", "randf_array2.bin", "randint_array.bin", "randint_array2.bin"};
    for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(is_timing_line(timings[k], std::string(fills[k]) + " execution time: ")) << timings[k];
        // Error lines come in pairs: 2k is from the record writer given a null file, 2k + 1 from
        // the test routine. The label stays qorcurand_tests2_1 for all four files, so only the
        // file name tells them apart.
        EXPECT_EQ(errors[2 * k], "fwrite_ndarray: fp=NULL");
        EXPECT_EQ(errors[2 * k + 1],
                  std::string("qorcurand_tests2_1 error: could not write ../test_scripts/") + files[k]);
    }
}

TEST_F(RandomSelftests, Tests2WritesItsFourRecords)
{
    ASSERT_EQ(mkdir((base + "/test_scripts").c_str(), 0755), 0);
    const int n = 4096 * 4096;
    // The four routines draw from one default state, each going on where the previous one stopped.
    // The reference fills below must therefore run in the same order with the same sizes, or every
    // later sequence would differ.
    qr::rand_seed(3u);
    const std::string out = qorcu_test::captured_stdout([&] {
        qr::qorcurand_tests2_1();
        qr::qorcurand_tests2_2();
        qr::qorcurand_tests2_3();
        qr::qorcurand_tests2_4();
    });
    EXPECT_EQ(lines_of(out).size(), 4u) << out;

    // What the four fills must have produced from the default state seeded with 3.
    qr::xs64ss_state s(3u);
    std::vector<float> f1(n), f2(n);
    std::vector<int> i1(n), i2(n);
    float* d = nullptr;
    ASSERT_EQ(qorcuda::device::malloc_n(&d, n), 0);
    // hbuff_randf: the thread plan decides; use the library's host fill from an equal state.
    EXPECT_EQ(qr::hbuff_randf(f1.data(), n, &s), 1);
    qr::dbuff_randf(d, n, &s);
    qorcuda::device::memcpy(f2.data(), d, sizeof(float) * n, qorcuda::device::copy_device_to_host);
    qorcuda::device::free(d);
    // The integer fills continue from the same state, with lo 0 and hi 10.
    EXPECT_EQ(qr::hbuff_randint(i1.data(), n, 0, 10, &s), 1);
    int* di = nullptr;
    ASSERT_EQ(qorcuda::device::malloc_n(&di, n), 0);
    EXPECT_EQ(qr::dbuff_randint(di, n, 0, 10, &s), 1);
    qorcuda::device::memcpy(i2.data(), di, sizeof(int) * n, qorcuda::device::copy_device_to_host);
    qorcuda::device::free(di);

    const char* files[4] = {"randf_array.bin", "randf_array2.bin", "randint_array.bin", "randint_array2.bin"};
    for (int k = 0; k < 4; ++k) {
        const std::string path = base + "/test_scripts/" + files[k];
        // A header of three 4-byte ints (ndim and two dims) plus 4 * 16777216 bytes of elements
        // makes 12 + 67108864 = 67108876.
        EXPECT_EQ(file_size(path), 67108876l) << path;
        std::FILE* fp = std::fopen(path.c_str(), "rb");
        ASSERT_NE(fp, nullptr);
        std::vector<int> dims;
        if (k < 2) {
            std::vector<float> v;
            ASSERT_TRUE(read_record(fp, dims, v));
            EXPECT_TRUE(v == (k == 0 ? f1 : f2)) << path;
        } else {
            std::vector<int> v;
            ASSERT_TRUE(read_record(fp, dims, v));
            // The range is half open: lo 0 can occur, hi 10 cannot, so valid values are 0 to 9.
            int outside = 0;
            for (int x : v) outside += x < 0 || x >= 10;
            EXPECT_EQ(outside, 0) << path;
            EXPECT_TRUE(v == (k == 2 ? i1 : i2)) << path << ": not the reference sequence";
        }
        EXPECT_EQ(dims, (std::vector<int>{4096, 4096}));
        std::fclose(fp);
    }
}

// The path is relative to base/run, where no test_scripts folder exists yet. The exact match on
// stdout shows that the routine stops after its heading, with no timing line, once the open fails.
TEST_F(RandomSelftests, Dpr32TestWithoutTheFolder)
{
    const qorcu_test::printed p = qorcu_test::captured_streams([] { qorcuda::test_dbuff_rand_dpr32(); });
    EXPECT_EQ(p.out, "Tests of dbuff_rand_dpr32...\n");
    EXPECT_EQ(p.err, "Error: Could not open ./test_scripts/test_dbuff_rand_dpr32.bin for writing.\n");
}

TEST_F(RandomSelftests, Dpr32TestWritesTwoRecords)
{
    ASSERT_EQ(mkdir("test_scripts", 0755), 0);
    const std::string out = qorcu_test::captured_stdout([] { qorcuda::test_dbuff_rand_dpr32(); });
    const std::vector<std::string> lines = lines_of(out);
    ASSERT_EQ(lines.size(), 5u) << out;
    EXPECT_EQ(lines[0], "Tests of dbuff_rand_dpr32...");
    EXPECT_TRUE(is_timing_line(lines[1], "dbuff_rand_dpr32 exec time: "));
    EXPECT_TRUE(is_timing_line(lines[2], "copy (5000,5000) to host time: "));
    EXPECT_TRUE(is_timing_line(lines[3], "dbuff_rand_dpr32n exec time: "));
    EXPECT_TRUE(is_timing_line(lines[4], "copy (5000,5000) to host time: "));

    const std::string path = "test_scripts/test_dbuff_rand_dpr32.bin";
    // Each record holds a 12-byte header and 5000 * 5000 floats, so the two together take 2 *
    // 100000012 = 200000024 bytes.
    EXPECT_EQ(file_size(path), 2l * (12l + 4l * 25000000l));
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    std::vector<int> dims;
    std::vector<float> uniform, normal;
    ASSERT_TRUE(read_record(fp, dims, uniform));
    EXPECT_EQ(dims, (std::vector<int>{5000, 5000}));
    ASSERT_TRUE(read_record(fp, dims, normal));
    EXPECT_EQ(dims, (std::vector<int>{5000, 5000}));
    std::fclose(fp);

    // Thread seeds chain from 15; 256 x 512 threads; element i is thread i mod T's draw i / T.
    const int T = 256 * 512;
    int s = 15;
    std::vector<int> seeds(T);
    for (int i = 0; i < T; ++i) {
        // The sum is formed in unsigned arithmetic so that it may wrap, which would be undefined
        // for int. Thread 0 starts from 15 + 0 + 1 = 16 and is then passed through dpr32_nextseed;
        // each later thread builds on the seed before it.
        s = static_cast<int>(static_cast<unsigned int>(s) + static_cast<unsigned int>(i) + 1u);
        qorcuda::random::lcg::dpr32_nextseed(&s);
        seeds[i] = s;
    }
    // Four threads stand for all 131072: the first two, one further in and the last. Threads 0, 1
    // and 4097 own 191 elements each, while the last owns 190, because 25000000 is not a multiple
    // of T.
    for (int t : {0, 1, 4097, T - 1}) {
        int u = seeds[t];
        // u carries the thread's state from draw to draw, so the elements must be visited in
        // increasing order.
        for (long j = t; j < 25000000l; j += T) ASSERT_EQ(uniform[j], qorcuda::random::lcg::dpr32_randf(&u)) << j;
    }
    // The normal pass continues from the seed the first pass left.
    int seed = seeds.back();
    // The index restarts at 0 while the chain goes on from the last seed, so the normal pass gets
    // different thread seeds.
    for (int i = 0; i < T; ++i) {
        seed = static_cast<int>(static_cast<unsigned int>(seed) + static_cast<unsigned int>(i) + 1u);
        qorcuda::random::lcg::dpr32_nextseed(&seed);
        seeds[i] = seed;
    }
    // Thread 7 writes its first two normal draws to elements 7 and 7 + 131072 = 131079, so both
    // calls must advance the same v.
    int v = seeds[7];
    EXPECT_EQ(normal[7], qorcuda::random::lcg::dpr32_randnf(&v));
    EXPECT_EQ(normal[7 + T], qorcuda::random::lcg::dpr32_randnf(&v));
}

} // namespace
