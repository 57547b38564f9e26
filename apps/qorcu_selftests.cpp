// Runs the library's self-test routines by name. With no argument, or with
// --list, prints the names it knows; otherwise runs the named routines in the
// order given.

// scalar math
#include "qorcuda/qorcumath.hpp"

// vectors, matrices, complex numbers
#include "qorcuda/cuvec2.hpp"
#include "qorcuda/cuvec2f.hpp"
#include "qorcuda/cuvec3.hpp"
#include "qorcuda/cuvec3f.hpp"
#include "qorcuda/qorcu_comp128.hpp"
#include "qorcuda/qorcu_comp64.hpp"

// device arrays
#include "qorcuda/qorcuarray_dops.hpp"
#include "qorcuda/qorcurarray.hpp"

// random numbers
#include "qorcuda/qorcurandom_tests1.hpp"

// strings
#include "qorstring/qorstring4_convenience1.hpp"

// mesher
#include "fractallevelset/qorcufracls_marchingtets.hpp"
#include "fractallevelset/qorcufracls_mtcube.hpp"

#include "qorcuda/qorcu_device.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Maps command-line names to the library's self-test routines through one constant table. Both the
// listing and the lookup walk that table, so a new row can at once be listed and run. main takes
// the worker count first, then checks the names in one pass and runs them in a second, so a
// mistyped last name costs no test time. Exit status 0 means that the list was printed or the
// named routines returned, and 2 means a bad command line.
struct selftest {
    const char* name;
    // The table's lambdas capture nothing, so they convert to this plain pointer; they also give
    // routines from several namespaces one signature and drop any return value.
    void (*run)();
};

// Every self-test routine, grouped by library area.
const selftest selftests[] = {
    // scalar math
    {"test_qorcumath1", [] { qorcuda::test_qorcumath1(); }},

    // vectors, matrices, complex numbers
    {"test_cudavectf_logic1", [] { qorcuda::test_cudavectf_logic1(); }},
    {"test_cudavect_logic1", [] { qorcuda::test_cudavect_logic1(); }},
    {"test_cuvec2_1", [] { qorcuda::test_cuvec2_1(); }},
    {"test_cuvec2f_1", [] { qorcuda::test_cuvec2f_1(); }},
    {"test_cucomp128_1", [] { qorcuda::cmp::test_cucomp128_1(); }},
    {"test_cucomp64_1", [] { qorcuda::cmp::test_cucomp64_1(); }},

    // device arrays
    {"test_cuarray", [] { qorcuda::test_cuarray(); }},
    {"test_qorcurarray1", [] { qorcuda::test_qorcurarray1(); }},

    // random numbers
    {"qorcurand_tests1", [] { qorcuda::random::qorcurand_tests1(); }},
    {"qorcurand_tests1_randstat1", [] { qorcuda::random::qorcurand_tests1_randstat1(); }},
    {"qorcurand_tests1_randstat2", [] { qorcuda::random::qorcurand_tests1_randstat2(); }},
    {"qorcurand_tests2", [] { qorcuda::random::qorcurand_tests2(); }},
    {"qorcurand_tests2_1", [] { qorcuda::random::qorcurand_tests2_1(); }},
    {"qorcurand_tests2_2", [] { qorcuda::random::qorcurand_tests2_2(); }},
    {"qorcurand_tests2_3", [] { qorcuda::random::qorcurand_tests2_3(); }},
    {"qorcurand_tests2_4", [] { qorcuda::random::qorcurand_tests2_4(); }},
    {"test_dbuff_rand_dpr32", [] { qorcuda::test_dbuff_rand_dpr32(); }},

    // strings
    {"qorstring4_test_findright", [] { qor::qorstring4_test_findright(); }},
    {"qorstring4_test_convenience1a", [] { qor::qorstring4_test_convenience1a(); }},
    {"qorstring4_test_convenience1b", [] { qor::qorstring4_test_convenience1b(); }},

    // mesher
    {"test_marchingtets", [] { qorcuda::fractallevelset::test_marchingtets(); }},
    {"hausdorff_test", [] { qorcuda::fractallevelset::hausdorff_test(); }},
    {"test_tetorientation", [] { qorcuda::fractallevelset::test_tetorientation(); }},
    {"test_mtcube_triangulation", [] { qorcuda::fractallevelset::test_mtcube_triangulation(); }},
};

// Matches the whole name, case included. The pointer leads into the static table, so it stays
// valid for the whole run; null means the name is unknown.
const selftest* find(const char* name)
{
    for (const selftest& s : selftests)
        if (std::strcmp(s.name, name) == 0) return &s;
    return nullptr;
}

void list()
{
    std::printf("usage: qorcu_selftests [--workers N] NAME...\n"
                "  --workers N  host backend worker threads (0, the default, is one per CPU the process may use)\n"
                "self-tests:\n");
    for (const selftest& s : selftests) std::printf("  %s\n", s.name);
}

// A whole non-negative number, or -1.
int parse_count(const char* text)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // end == text catches text without digits, and *end catches a tail such as the x in "8x".
    // strtol clamps on overflow to the limits of long, which the range test rejects too, so errno
    // need not be read.
    if (end == text || *end != '\0' || v < 0 || v > 4096) return -1;
    return static_cast<int>(v);
}

} // namespace

int main(int argc, char** argv)
{
    // Index of the first name: 1, or 3 once "--workers N" has been taken. The option counts only
    // in front; after a name it would be looked up as a self-test and refused.
    int first = 1;
    if (argc >= 2 && std::strcmp(argv[1], "--workers") == 0) {
        // A missing number becomes -1 as well, so it shares the message for a malformed one.
        const int n = argc >= 3 ? parse_count(argv[2]) : -1;
        if (n < 0) {
            std::fprintf(stderr, "qorcu_selftests: --workers takes a whole number from 0 to 4096\n");
            return 2;
        }
        qorcuda::device::set_host_workers(n);
        first = 3;
    }
    // The count test must come first, since argv[argc] is null and strcmp may not read it.
    // "--workers 4" alone gives argc 3 and first 3, and so prints the list.
    if (argc <= first || std::strcmp(argv[first], "--list") == 0 || std::strcmp(argv[first], "-h") == 0 ||
        std::strcmp(argv[first], "--help") == 0) {
        list();
        return 0;
    }
    for (int i = first; i < argc; ++i) {
        if (find(argv[i]) == nullptr) {
            std::fprintf(stderr, "qorcu_selftests: unknown self-test '%s' (--list shows the names)\n", argv[i]);
            return 2;
        }
    }
    for (int i = first; i < argc; ++i) {
        // The loop above has found each name, so the result is not null here. A name given twice
        // runs twice.
        find(argv[i])->run();
        // Pushes out a routine's output before the next one starts, so it is not lost from the
        // buffer if that one aborts.
        std::fflush(stdout);
    }
    return 0;
}
