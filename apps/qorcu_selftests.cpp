// Runs the library's self-test routines by name. With no argument, or with
// --list, prints the names it knows; otherwise runs the named routines in the
// order given.

// scalar math
#include "qorcuda/qorcumath.hpp"

// vectors, matrices, complex numbers

// device arrays
#include "qorcuda/qorcuarray_dops.hpp"
#include "qorcuda/qorcurarray.hpp"

// random numbers

// strings

// mesher
#include "fractallevelset/qorcufracls_marchingtets.hpp"
#include "fractallevelset/qorcufracls_mtcube.hpp"

#include <cstdio>
#include <cstring>

namespace {

struct selftest {
    const char* name;
    void (*run)();
};

// Every self-test routine, grouped by library area.
const selftest selftests[] = {
    // scalar math
    {"test_qorcumath1", [] { qorcuda::test_qorcumath1(); }},

    // vectors, matrices, complex numbers

    // device arrays
    {"test_cuarray", [] { qorcuda::test_cuarray(); }},
    {"test_qorcurarray1", [] { qorcuda::test_qorcurarray1(); }},

    // random numbers

    // strings

    // mesher
    {"test_marchingtets", [] { qorcuda::fractallevelset::test_marchingtets(); }},
    {"hausdorff_test", [] { qorcuda::fractallevelset::hausdorff_test(); }},
    {"test_tetorientation", [] { qorcuda::fractallevelset::test_tetorientation(); }},
    {"test_mtcube_triangulation", [] { qorcuda::fractallevelset::test_mtcube_triangulation(); }},
};

const selftest* find(const char* name)
{
    for (const selftest& s : selftests)
        if (std::strcmp(s.name, name) == 0) return &s;
    return nullptr;
}

void list()
{
    std::printf("usage: qorcu_selftests NAME...\nself-tests:\n");
    for (const selftest& s : selftests) std::printf("  %s\n", s.name);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--list") == 0 || std::strcmp(argv[1], "-h") == 0 ||
        std::strcmp(argv[1], "--help") == 0) {
        list();
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        if (find(argv[i]) == nullptr) {
            std::fprintf(stderr, "qorcu_selftests: unknown self-test '%s' (--list shows the names)\n", argv[i]);
            return 2;
        }
    }
    for (int i = 1; i < argc; ++i) {
        find(argv[i])->run();
        std::fflush(stdout);
    }
    return 0;
}
