#pragma once
// The program's run driver: command line, deck, checks, and the run itself.

#include "fractallevelset/qorcufracls_marchingtets.hpp"
#include "fractallevelset/qorcufracls_parseinputfile.hpp"
#include "qorstring/qorarray.hpp"
#include "qorstring/qorstring4_class.hpp"

namespace qorcuda {
namespace fractallevelset {

// Exit statuses of a run.
constexpr int run_ok = 0;          // done (or help/version shown)
constexpr int run_failed = 1;      // the mesh could not be built or the file not written
constexpr int run_bad_settings = 2; // refused before any work: unreadable deck, bad setting

// Runs the program: argv[1] the input deck, argv[2] the output path (default
// "./output.stl"), further arguments ignored; "-h"/"--help" and "--version"
// as the first argument print usage or the version. Returns the exit status.
int inputmain(int argc, char** argv);

// Checks the settings a run depends on; for the first bad one prints one line
// naming the key, the value and what is accepted, and returns -1. The deck's
// rows are consulted so that a value that is not a number is caught even
// though its reader left the field at its default. Returns 1 when all is well.
int check_inputpars(const inputpars& pars, const qor::qorarray<qor::qorarray<qor::qorstring>>* rows);

// The mesher record of a run: box and grid from the settings, field parameters
// from maxiter, threshold and bailout.
marchingtet_pars make_marchingtet_pars(const inputpars& pars);

// Prints the usage text (command line, deck keys, modes, an example).
void print_usage(const char* program);

} // namespace fractallevelset
} // namespace qorcuda
