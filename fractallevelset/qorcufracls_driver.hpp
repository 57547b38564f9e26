#pragma once
// The program's run driver: command line, deck, checks, and the run itself.

#include "fractallevelset/lattice/run_distribution.hpp"
#include "fractallevelset/qorcufracls_marchingtets.hpp"
#include "fractallevelset/qorcufracls_outputfile.hpp"
#include "fractallevelset/qorcufracls_settings.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

class bagoftriangles;

// Exit statuses of a run.
constexpr int run_ok = 0;           // done (or help/version shown)
constexpr int run_failed = 1;       // the mesh could not be built or the file not written
constexpr int run_bad_settings = 2; // refused before any work: unreadable deck, bad setting, bad arguments

// What the command line asks for.
struct command_line {
    bool help = false;
    bool version = false;
    bool quiet = false;
    bool no_arguments = false;         // nothing at all was given
    std::string deck;                  // empty: no deck
    std::string output;                // empty: the default
    std::vector<std::string> settings; // -s KEY=VALUE, in order
};

// Reads argv: [OPTIONS] [DECK [OUTPUT]] with -q/--quiet, -s KEY=VALUE
// (repeatable), -o PATH, -h/--help, -V/--version; "--" ends the options and
// "-" is an argument (the standard output as OUTPUT). Returns 1, or -1 after
// one line and the short usage on err (unknown option, a missing option
// value, extra arguments).
int parse_command_line(int argc, char** argv, command_line* cl, std::FILE* err);

// Runs the program in one process. Returns the exit status.
int inputmain(int argc, char** argv);
// Runs the program as one rank of dist (every rank calls it with the same
// arguments). Returns the exit status, the same on every rank.
int inputmain(int argc, char** argv, run_distribution const& dist);

// The mesher record of a run: box and grid from the settings, field parameters
// from maxiter, threshold and bailout.
marchingtet_pars make_marchingtet_pars(const inputpars& pars);

// Bytes the mesher's own buffers take for the run's mode (device and host),
// before any triangle is stored.
struct memory_need {
    double device_bytes;
    double host_bytes;
};
memory_need estimate_memory(const inputpars& pars);

// Host memory the run may still take, in bytes (the smaller of what the
// system has available and the address-space limit); negative when unknown.
double available_host_memory();

// Drops every triangle holding a non-finite coordinate from the bag, keeping
// the order of the others. Returns how many were dropped.
long drop_nonfinite_triangles(bagoftriangles* bag);

// Sum of the triangles' areas (in double, in bag order).
double bag_area(const bagoftriangles& bag);

// Prints the usage text (command line, deck keys, modes, an example).
void print_usage(const char* program, std::FILE* out);

} // namespace fractallevelset
} // namespace qorcuda
