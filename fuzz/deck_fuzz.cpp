// Fuzz target: arbitrary bytes through the deck reader, the -s option parser,
// the command line and every setting check. The bytes are read three ways: as
// a deck file, each line as the text of a -s option, and the NUL-separated
// pieces as a command line. Whatever the checks accept must be a run the
// mesher can take; anything else is a finding.

#include "fractallevelset/direct/direct_memory.hpp"
#include "fractallevelset/lattice/plan.hpp"
#include "fractallevelset/program/driver.hpp"
#include "fractallevelset/qorcufracls_marchingtets.hpp"
#include "fractallevelset/qorcufracls_parseinputfile.hpp"
#include "fractallevelset/settings/settings.hpp"
#include "qorbase/messages.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

using namespace qorcuda::fractallevelset;
using keylist = qor::qorarray<qor::qorarray<qor::qorstring>>;

int deck_fd = -1;
std::string deck_path;

void require(bool ok, const char* what)
{
    if (ok) return;
    std::fprintf(stderr, "accepted settings break: %s\n", what);
    std::abort();
}

// What the checks promise of settings they accept.
void check_accepted(const run_settings& s)
{
    const inputpars& p = s.pars;
    require(p.Nx >= 1 && p.Ny >= 1 && p.Nz >= 1, "grid counts of 1 or more");
    marchingtet_pars mp = make_marchingtet_pars(p);
    if (s.pipeline == pipeline_kind::direct) {
        require(mt_grid_fits(mp), "a grid the direct mesher takes");
    } else {
        require(lattice_grid_fits(mp), "a grid the lattice pipeline takes");
    }
    for (int i = 0; i < 3; ++i) {
        require(std::isfinite(p.xyz_min[i]) && std::isfinite(p.xyz_max[i]), "a finite box");
        require(p.xyz_max[i] > p.xyz_min[i], "a box that is not empty");
    }
    require(std::isfinite(p.threshold) && std::isfinite(p.bailout), "finite field parameters");
    require(p.operatingmode >= 0 && p.operatingmode < operating_mode_count, "a known mode");
    require(p.workers >= 0 && p.workers <= 4096, "a worker count the pool takes");
    require(p.power >= 2 && p.power <= 32, "a power in range");
    require(s.field == field_form::trig || p.power == std::trunc(p.power), "a whole power off trig");
    require(s.preview_size >= 16 && s.preview_size <= 16384, "a picture size in range");
    require(s.slab_layers >= 0, "slab layers of 0 or more");
    require(!s.study_grids.empty(), "a study grid");
    for (int g : s.study_grids) require(g >= 1 && g <= 3250, "study grids in range");
    const memory_need need = estimate_memory(p);
    require(need.device_bytes >= 0 && need.host_bytes >= 0, "a memory estimate");
}

void run_checks(const keylist& rows)
{
    run_settings s;
    given_settings given;
    apply_settings(rows, &s, &given);
    if (check_settings(s, given) == 1) check_accepted(s);
    warn_unknown_keys(rows, "fuzz.deck");
    // The library's lenient readers on the same rows.
    inputpars lenient;
    keylist copy = rows;
    apply_input(&copy, &lenient);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    deck_fd = ::memfd_create("fuzz.deck", 0);
    if (deck_fd < 0) std::abort();
    deck_path = "/proc/self/fd/" + std::to_string(deck_fd);
    // The refusals are what the fuzzer provokes: none of them is printed.
    qor::set_messages_muted(true);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // As a deck file.
    if (::ftruncate(deck_fd, 0) != 0 || ::pwrite(deck_fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    keylist rows;
    deck_facts facts;
    if (load_deck(deck_path.c_str(), &rows, &facts) == 1) {
        // Every note names a line of the deck, and a cut value a row it gave.
        for (const deck_note& n : facts.notes) {
            require(n.line >= 1 && n.line <= static_cast<long>(size) + 1, "a note on a line of the deck");
            require(n.kind != deck_note_kind::cut_value || (n.row >= 0 && n.row < rows.size()), "a cut row");
        }
        check_deck_lines(facts, rows, "fuzz.deck");
        run_checks(rows);
    }

    // Each line as a -s option, after the deck's rows.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    for (int n = 0; start <= bytes.size() && n < 64; ++n) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        const std::string line = bytes.substr(start, end - start);
        if (line.find('\0') == std::string::npos) parse_setting_option(line.c_str(), &rows);
        start = end + 1;
    }
    run_checks(rows);

    // The NUL-separated pieces as a command line.
    std::vector<std::string> words{"fractallevelset"};
    start = 0;
    while (start < bytes.size() && words.size() < 32) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos) end = bytes.size();
        words.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    command_line cl;
    parse_command_line(static_cast<int>(words.size()), argv.data(), &cl);
    return 0;
}
