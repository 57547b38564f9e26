#pragma once
// The program's run driver: command line, deck, checks, and the run itself.

#include "fractallevelset/distribution/run_distribution.hpp"
#include "fractallevelset/qorcufracls_marchingtets.hpp"
#include "fractallevelset/files/output_file.hpp"
#include "qorbase/host_memory.hpp"
#include "fractallevelset/program/exit_status.hpp"
#include "fractallevelset/settings/settings.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

// What the command line asks for.
struct command_line {
    bool help = false;
    bool version = false;
    bool quiet = false;
    bool estimate = false;             // -n / --estimate: print the estimate, do not mesh
    bool no_arguments = false;         // nothing at all was given
    std::string deck;                  // empty: no deck
    std::string output;                // empty: the default
    std::vector<std::string> settings; // -s KEY=VALUE, in order
};

// Reads argv: [OPTIONS] [DECK [OUTPUT]] with -q/--quiet, -n/--estimate, -s KEY=VALUE
// (repeatable), -o PATH, -h/--help, -V/--version; "--" ends the options and
// "-" is an argument (the standard output as OUTPUT). Returns 1, or -1 after
// one error line and the short usage (unknown option, a missing option
// value, extra arguments).
int parse_command_line(int argc, char** argv, command_line* cl);

// Runs the program in one process. Returns the exit status.
int inputmain(int argc, char** argv);
// Runs the program as one rank of dist (every rank calls it with the same
// arguments). Returns the exit status, the same on every rank.
int inputmain(int argc, char** argv, run_distribution const& dist);

// Prints the usage text (command line, deck keys, modes, an example).
void print_usage(const char* program, std::FILE* out);

} // namespace fractallevelset
} // namespace qorcuda
