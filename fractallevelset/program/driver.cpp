#include "fractallevelset/program/driver.hpp"

#include "fractallevelset/direct/direct_memory.hpp"
#include "fractallevelset/lattice/plan.hpp"
#include "fractallevelset/preview/preview_sink.hpp"
#include "fractallevelset/program/estimate.hpp"
#include "fractallevelset/program/output_checks.hpp"
#include "fractallevelset/progress/progress_display.hpp"
#include "fractallevelset/settings/run_files.hpp"
#include "fractallevelset/program/runs.hpp"
#include "fractallevelset/program/version.hpp"
#include "fractallevelset/study/study.hpp"
#include "fractallevelset/qorcufracls_bagoftriangles.hpp"
#include "fractallevelset/qorcufracls_tetrahedron.hpp"
#include "qorcuda/qorcu_device.hpp"
#include "qorcuda/qorcu_util.hpp"
#include "qorbase/messages.hpp"

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qorcuda {
namespace fractallevelset {

namespace {

using keylist = qor::qorarray<qor::qorarray<qor::qorstring>>;

const char* const banner_text = "QOR Cuda Fractal Levelset Tests.";
const char* const default_output = "./output.stl";

const char* const short_usage[] = {"usage: %s [OPTIONS] [DECK [OUTPUT]]",
                                   "       %s --help   for the options, the deck keys and the modes"};

void print_short_usage(const char* program)
{
    for (const char* line : short_usage) {
        std::printf(line, program);
        std::putchar('\n');
    }
}

// An argument refused: its line is out, the short usage follows it.
int refuse_arguments(const char* program)
{
    for (const char* line : short_usage) qor::error_line(line, program);
    return -1;
}

const char* mode_name(int mode)
{
    switch (static_cast<operating_mode>(mode)) {
    case operating_mode::read_only: return "read the deck only";
    case operating_mode::mesh: return "mesh, area and STL";
    case operating_mode::area: return "area only";
    case operating_mode::study: return "resolution study";
    }
    return "unknown";
}

void print_settings(const run_settings& s, const char* output, int ranks)
{
    const inputpars& p = s.pars;
    const long cubes = static_cast<long>(p.Nx) * p.Ny * p.Nz;
    std::printf("settings:\n");
    std::printf("  box       (%g, %g, %g) to (%g, %g, %g)\n", static_cast<double>(p.xyz_min.x),
                static_cast<double>(p.xyz_min.y), static_cast<double>(p.xyz_min.z), static_cast<double>(p.xyz_max.x),
                static_cast<double>(p.xyz_max.y), static_cast<double>(p.xyz_max.z));
    std::printf("  grid      %d x %d x %d = %ld cubes\n", p.Nx, p.Ny, p.Nz, cubes);
    char form[160];
    field_describe(run_field(s), form, sizeof form);
    std::printf("  field     maxiter %d, threshold %g, bailout %g; %s\n", p.maxiter, static_cast<double>(p.threshold),
                static_cast<double>(p.bailout), form);
    if (run_field(s).form == field_form::trig && device::runs_on_host() && !field_trig_lanes_in_use())
        std::printf("  lanes     the C library differs from the field's SIMD lanes here: the trig form runs point by "
                    "point\n");
    std::printf("  mode      %d (%s)\n", p.operatingmode, mode_name(p.operatingmode));
    const operating_mode mode = mode_of(s);
    if (mode == operating_mode::mesh)
        std::printf("  output    %s (%s)\n", output, mesh_format_name(effective_format(s, output)));
    else if (mode == operating_mode::study)
        std::printf("  output    %s and %s\n", study_path(output, ".csv").c_str(), study_path(output, ".svg").c_str());
    else
        std::printf("  output    (none)\n");
    if (!s.preview.empty())
        std::printf("  preview   %s (%d x %d)\n", s.preview.c_str(), s.preview_size, s.preview_size);
    std::printf("  pipeline  %s\n", s.pipeline == pipeline_kind::lattice ? "lattice" : "direct");
    if (ranks > 1)
        std::printf("  workers   %d on each of %d ranks\n", device::host_workers(), ranks);
    else
        std::printf("  workers   %d\n", device::host_workers());
}

// Points the standard output at /dev/null (quiet runs, and the ranks of an
// MPI run but the first).
int silence_stdout()
{
    std::fflush(stdout);
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int rc = ::dup2(fd, 1);
    ::close(fd);
    return rc < 0 ? -1 : 1;
}

// The lines printed while the streams are not yet settled, in order.
struct held_lines {
    std::vector<std::pair<qor::message_kind, std::string>> lines;
    void replay() const
    {
        for (auto const& l : lines) qor::message(l.first, "%s", l.second.c_str());
    }
};

void hold_line(void* ctx, qor::message_kind kind, const char* text)
{
    static_cast<held_lines*>(ctx)->lines.emplace_back(kind, text);
}

// Holds this thread's lines in *held while it lives.
class hold_lines {
public:
    explicit hold_lines(held_lines* held) : before_(qor::set_thread_message_capture({hold_line, held})) {}
    ~hold_lines() { qor::set_thread_message_capture(before_); }
    hold_lines(hold_lines const&) = delete;
    hold_lines& operator=(hold_lines const&) = delete;

private:
    qor::message_capture before_;
};

// Whether the run draws its preview picture (modes 1 and 2).
bool picture_drawn(const run_settings& s)
{
    const operating_mode mode = mode_of(s);
    return !s.preview.empty() && (mode == operating_mode::mesh || mode == operating_mode::area);
}

double gib(double bytes) { return bytes / (1024.0 * 1024.0 * 1024.0); }

int check_memory(const inputpars& pars)
{
    const memory_need need = estimate_memory(pars);
    const double host = need.host_bytes + (device::runs_on_host() ? need.device_bytes : 0.0);
    const double available = qor::available_host_memory();
    if (available < 0 || host <= available) return 1;
    qor::error_line("error: Nx, Ny, Nz = %d, %d, %d needs %.2f GiB of memory for the mesher's buffers alone; "
                    "%.2f GiB is available\n",
                    pars.Nx, pars.Ny, pars.Nz, gib(host), gib(available));
    return -1;
}

// The settings of the run: the deck (when named) and then the -s options,
// read and checked. Returns run_ok, or the exit status after one line.
int load_settings(const command_line& cl, const std::string& output, run_settings* settings)
{
    keylist option_rows;
    for (const std::string& s : cl.settings)
        if (parse_setting_option(s.c_str(), &option_rows) < 0) return run_bad_settings;
    const char* deck = cl.deck.empty() ? nullptr : cl.deck.c_str();
    if (deck != nullptr && output_is_file(output.c_str(), deck)) {
        qor::error_line("error: the output %s is the deck %s itself; the deck comes first, then the output",
                        output.c_str(), deck);
        return run_bad_settings;
    }
    keylist rows;
    deck_facts facts;
    if (deck != nullptr) {
        // One line for a deck that cannot be opened at all (the reader would add its own second line).
        const int fd = ::open(deck, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            qor::error_line("error: cannot read %s: %s", deck, std::strerror(errno));
            return run_bad_settings;
        }
        ::close(fd);
        if (load_deck(deck, &rows, &facts) < 0) return run_bad_settings;
        if (facts.had_nul) {
            qor::error_line("error: %s is not a deck: it holds a NUL byte", deck);
            return run_bad_settings;
        }
        if (rows.size() == 0 && facts.content_lines > 0) {
            qor::error_line("error: %s is not a deck: it has no line of the form key = value", deck);
            return run_bad_settings;
        }
        warn_unknown_keys(rows, deck);
    }
    for (long i = 0; i < option_rows.size(); ++i)
        if (append_deck_row(&rows, option_rows[i][0], option_rows[i][1]) < 0) return run_failed;
    if (deck != nullptr && check_deck_lines(facts, rows, deck) < 0) return run_bad_settings;
    given_settings given;
    apply_settings(rows, settings, &given);
    if (check_settings(*settings, given) < 0) return run_bad_settings;
    return run_ok;
}

bool ends_in_png(const std::string& name)
{
    if (name.size() < 4) return false;
    const std::string tail = name.substr(name.size() - 4);
    return tail[0] == '.' && (tail[1] | 0x20) == 'p' && (tail[2] | 0x20) == 'n' && (tail[3] | 0x20) == 'g';
}

// The run's lattice plan, made once: mode 0 plans the mesh run its deck
// describes.
lattice_plan plan_of_run(const run_settings& settings, const std::string& output, run_distribution const& dist)
{
    run_settings as_run = settings;
    if (mode_of(settings) == operating_mode::read_only)
        as_run.pars.operatingmode = static_cast<int>(operating_mode::mesh);
    return run_lattice_plan(as_run, effective_format(as_run, output.c_str()), dist);
}

// A slab height the machine's memory cannot hold, by the run's plan. Returns
// run_ok, or run_failed after one line.
int check_slab_memory(const run_settings& settings, const std::string& output, lattice_plan const& plan)
{
    const operating_mode mode = mode_of(settings);
    if (settings.slab_layers <= 0 || settings.pipeline != pipeline_kind::lattice || mode == operating_mode::study ||
        !device::runs_on_host())
        return run_ok;
    run_settings as_run = settings;
    if (mode == operating_mode::read_only) as_run.pars.operatingmode = static_cast<int>(operating_mode::mesh);
    const lattice_request req = run_lattice_request(as_run, effective_format(as_run, output.c_str()));
    const double need =
        static_cast<double>(lattice_slab_bytes(req.mesh.Nx, plan.rows, plan.layers, req.triangles, req.welded));
    const double available = qor::available_host_memory();
    if (available < 0 || need <= available) return run_ok;
    qor::error_line("error: slab_layers = %d needs %.2f GiB of memory for one slab of %d layers; %.2f GiB is "
                    "available",
                    settings.slab_layers, gib(need), plan.layers, gib(available));
    return run_failed;
}

// What the settings promise beyond each key's own range, checked in mode 0
// too: no output replaces the deck or another output, the study's lists, a
// slab height that fits memory; a preview that is not named .png is warned
// about. Returns run_ok, or the exit status after one line.
int check_planned_run(const run_settings& settings, const std::string& deck, const std::string& output,
                      lattice_plan const& plan)
{
    if (check_run_files(run_files(settings, deck, output)) < 0) return run_bad_settings;
    const operating_mode mode = mode_of(settings);
    if ((mode == operating_mode::read_only || mode == operating_mode::study) &&
        check_study_lists(run_study_settings(settings, output.c_str())) < 0)
        return run_bad_settings;
    if (mode == operating_mode::study && check_study_output(output) < 0) return run_bad_settings;
    if (mode == operating_mode::study && !settings.preview.empty())
        qor::warning_line("warning: preview = %s is not drawn: the resolution study (operatingmode = 3) draws no "
                          "picture",
                          settings.preview.c_str());
    if (mode != operating_mode::study && !settings.preview.empty() && !ends_in_png(settings.preview) &&
        !output_is_stream(settings.preview.c_str()) && !output_is_stdout(settings.preview.c_str()))
        qor::warning_line("warning: preview = %s does not end in .png; the picture is written as PNG all the same",
                          settings.preview.c_str());
    return check_slab_memory(settings, output, plan);
}

// What must hold before any long work: the mode and format are built, the
// memory suffices, the output and the picture can be written. Returns run_ok,
// or the exit status after one line.
int check_before_work(const run_settings& settings, const std::string& output, bool to_stdout)
{
    const operating_mode mode = mode_of(settings);
    if (mode == operating_mode::study) {
        const study_settings study = run_study_settings(settings, output.c_str());
        if (check_study_lists(study) < 0) return run_bad_settings;
        return check_study(study) < 0 ? run_failed : run_ok;
    }
    if (mode == operating_mode::mesh && check_mesh_output(settings, output, to_stdout) < 0) return run_bad_settings;
    if (settings.pipeline == pipeline_kind::direct && check_memory(settings.pars) < 0) return run_failed;
    // Learn of an unwritable output now rather than after the whole run.
    if (mode == operating_mode::mesh && !to_stdout && check_output_writable(output.c_str()) < 0) return run_failed;
    if (!settings.preview.empty() && check_preview(settings.preview.c_str(), settings.preview_size) < 0)
        return run_failed;
    return run_ok;
}

// What a run over several ranks cannot do: the direct walk and the study run
// in one process, the picture is drawn by one, an ASCII STL is filtered or
// capped by one, and the ranks write one regular file. Returns run_ok, or the exit status after one line.
int check_ranked_run(const run_settings& settings, const std::string& output, bool to_stdout)
{
    const char* why = nullptr;
    if (mode_of(settings) == operating_mode::study)
        why = "operatingmode = 3 (resolution study) runs in one process";
    else if (settings.pipeline == pipeline_kind::direct)
        why = "pipeline = direct runs in one process";
    else if (!settings.preview.empty())
        why = "preview is drawn by a run of one process";
    else if (components_filtered(settings) && !mesh_format_needs_welded(effective_format(settings, output.c_str())))
        why = "components and min_component with format stl are chosen by a run of one process";
    else if (settings.cap && !mesh_format_needs_welded(effective_format(settings, output.c_str())))
        why = "cap = 1 writes stl from a run of one process";
    else if (to_stdout)
        why = "the ranks write one regular file, not the standard output";
    if (why == nullptr) return run_ok;
    qor::error_line("error: %s; run it without mpirun or with -np 1", why);
    return run_bad_settings;
}

// The status every rank returns for a stage: its own when every rank passed,
// else the worst of them; rank 0 names a failure it did not see itself.
int agreed(run_distribution const& dist, int status, const char* stage)
{
    if (dist.size == 1) return status;
    // One exchange: how many ranks failed, and how many of them on a bad setting.
    const std::uint64_t mine[2] = {status != run_ok ? 1u : 0u, status == run_bad_settings ? 1u : 0u};
    std::uint64_t before[2] = {0, 0}, total[2] = {0, 0};
    if (dist.exscan(dist.ctx, mine, before, total, 2) < 0) return run_failed;
    if (total[0] == 0) return run_ok;
    if (dist.rank == 0 && status == run_ok) qor::error_line("error: another rank could not %s", stage);
    return total[1] > 0 ? run_bad_settings : run_failed;
}

} // namespace

int parse_command_line(int argc, char** argv, command_line* cl)
{
    *cl = command_line();
    const char* program = argc >= 1 && argv[0] != nullptr ? argv[0] : "fractallevelset";
    cl->no_arguments = argc <= 1;
    std::vector<std::string> positional;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i] != nullptr ? argv[i] : "";
        const bool option = !options_end && a[0] == '-' && a[1] != '\0';
        if (!option) {
            positional.push_back(a);
            continue;
        }
        if (std::strcmp(a, "--") == 0) {
            options_end = true;
        } else if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
            cl->help = true;
        } else if (std::strcmp(a, "-V") == 0 || std::strcmp(a, "--version") == 0) {
            cl->version = true;
        } else if (std::strcmp(a, "-q") == 0 || std::strcmp(a, "--quiet") == 0) {
            cl->quiet = true;
        } else if (std::strcmp(a, "-n") == 0 || std::strcmp(a, "--estimate") == 0) {
            cl->estimate = true;
        } else if (a[1] == 's' || a[1] == 'o') {
            // The value follows, attached (-sNx=8) or as the next argument.
            const char* value = a[2] != '\0' ? a + 2 : (i + 1 < argc ? argv[++i] : nullptr);
            if (value == nullptr) {
                qor::error_line("error: %s needs %s", a, a[1] == 's' ? "KEY=VALUE" : "a PATH");
                return refuse_arguments(program);
            }
            if (a[1] == 's') {
                cl->settings.push_back(value);
            } else {
                if (!cl->output.empty()) {
                    qor::error_line("error: -o given twice (%s and %s)", cl->output.c_str(), value);
                    return refuse_arguments(program);
                }
                if (value[0] == '\0') {
                    qor::error_line("error: -o needs a PATH");
                    return refuse_arguments(program);
                }
                cl->output = value;
            }
        } else {
            qor::error_line("error: unknown option %s", a);
            return refuse_arguments(program);
        }
    }
    if (!cl->output.empty() && positional.size() >= 2) {
        qor::error_line("error: the output is given twice (-o %s and %s)", cl->output.c_str(), positional[1].c_str());
        return refuse_arguments(program);
    }
    const std::size_t most = cl->output.empty() ? 2 : 1;
    if (positional.size() > most) {
        qor::error_line("error: extra argument %s", positional[most].c_str());
        return refuse_arguments(program);
    }
    if (!positional.empty()) cl->deck = positional[0];
    if (positional.size() == 2) cl->output = positional[1];
    if (!positional.empty() && cl->deck.empty()) {
        qor::error_line("error: the deck name is empty");
        return refuse_arguments(program);
    }
    if (positional.size() == 2 && cl->output.empty()) {
        qor::error_line("error: the output name is empty");
        return refuse_arguments(program);
    }
    return 1;
}

void print_usage(const char* program, std::FILE* out)
{
    std::fprintf(out, "usage: %s [OPTIONS] [DECK [OUTPUT]]\n\n", program);
    // The examples by the program's name alone, so they fit the width whatever the path.
    const char* slash = std::strrchr(program, '/');
    if (slash != nullptr && slash[1] != '\0') program = slash + 1;
    std::fprintf(out,
                 "Meshes the zero level set of the power-8 bulb fractal by marching tetrahedra and\n"
                 "writes it to OUTPUT in one of the output formats below (default %s;\n"
                 "\"-\" is the standard output, and every other line then goes to the standard\n"
                 "error). DECK is a text file of \"key = value\" lines; \"#\" and \"//\" start\n"
                 "comments; keys are case-sensitive; a key given twice takes its last value; the\n"
                 "last line is read whether or not it ends in a newline; a deck holds at most\n"
                 "16 MiB. With no arguments at all this program only shows how to call it.\n\n"
                 "The field: from z = p, z <- z^n + p (n = power; with juliac = 1, + juliacvec instead of\n"
                 "p), in spherical form with y the polar axis, maxiter times or until |z| exceeds bailout;\n"
                 "its value is the final |z| minus threshold, and the surface is where it is 0 (field =\n"
                 "trig computes the power with angles, field = polynomial with complex products).\n\n",
                 default_output);
    std::fprintf(out, "options:\n"
                      "  -s KEY=VALUE   set a deck key after the deck is read (repeatable; checked like a\n"
                      "                 deck line, but the whole value: # and // are part of it)\n"
                      "  -o PATH        the output, instead of the second argument\n"
                      "  -q, --quiet    print errors and warnings only (and the estimate of -n)\n"
                      "  -n, --estimate print what the run would take (evaluations, triangles, bytes,\n"
                      "                 memory, time, free space) and stop before meshing\n"
                      "  -h, --help     this text\n"
                      "  -V, --version  the version alone\n"
                      "  --             ends the options: a later name starting with - is a file\n\n");
    std::fprintf(out, "deck keys (default: meaning):\n");
    print_setting_keys(out);
    std::fprintf(out, "\n");
    print_mesh_formats(out);
    std::fprintf(out, "\nmodes (operatingmode):\n"
                      "  0  read and check the deck, then stop\n"
                      "  1  mesh, measure the area and write the mesh file\n"
                      "  2  measure the area only; no mesh file is written (a preview still is)\n"
                      "  3  resolution study: the area over study_grids and study_maxiter, a table,\n"
                      "     OUTPUT with .csv and with .svg (a plot of log area against log N)\n\n");
    std::fprintf(out, "exit status: 0 done, 1 the mesh or the file could not be made, 2 bad deck, setting\n"
                      "or arguments, 128 + N stopped by signal N (the output left as it was)\n\n");
    std::fprintf(out,
                 "examples:\n  %s examples/default.deck bulb.stl\n"
                 "  %s -s format=binary-stl examples/default.deck - | gzip > bulb.stl.gz\n"
                 "  %s -s format=binary-stl examples/default.deck b.stl && admesh b.stl\n",
                 program, program, program);
}

int inputmain(int argc, char** argv) { return inputmain(argc, argv, single_process_distribution()); }

int inputmain(int argc, char** argv, run_distribution const& dist)
{
    const char* program = argc >= 1 && argv[0] != nullptr ? argv[0] : "fractallevelset";
    // Only rank 0 speaks; the others' refusals are rank 0's too (every rank
    // reads the same deck), and a rank that fails alone is named by rank 0.
    const bool speaks = dist.rank == 0;
    qor::set_messages_muted(!speaks);
    if (!speaks && silence_stdout() < 0) return run_failed;
    command_line cl;
    if (parse_command_line(argc, argv, &cl) < 0) return run_bad_settings;
    if (cl.version) {
        std::printf("fractallevelset %s\n", program_version());
        return run_ok;
    }
    if (cl.help || cl.no_arguments) {
        std::puts(banner_text);
        if (cl.help)
            print_usage(program, stdout);
        else
            print_short_usage(program);
        return run_ok;
    }
    // Quiet: errors and warnings only. The progress line and informational
    // lines are left out, and so are the standard output's lines.
    const bool quiet = cl.quiet || !speaks;
    qor::set_messages_quiet(quiet);
    const std::string output = cl.output.empty() ? default_output : cl.output;
    // A reader of the mesh that goes away is a failed write, not a fatal signal;
    // an interrupted run removes its temporary file.
    std::signal(SIGPIPE, SIG_IGN);
    if (speaks) output_set_signal_note(progress_note_signal);
    output_install_signal_cleanup();

    // The settings are read and the outputs compared while the standard
    // output is still the caller's (/dev/stdout names the standard error once
    // it is moved aside); their lines are held until the banner is out.
    run_settings settings;
    int status = run_ok;
    held_lines held;
    lattice_plan plan{};
    {
        const hold_lines hold(&held);
        status = load_settings(cl, output, &settings);
        if (status == run_ok && settings.pipeline == pipeline_kind::lattice &&
            mode_of(settings) != operating_mode::study)
            plan = plan_of_run(settings, output, dist);
        if (status == run_ok) status = check_planned_run(settings, cl.deck, output, plan);
    }
    const bool to_stdout = output_is_stdout(output.c_str());
    const bool picture_to_stdout =
        status == run_ok && picture_drawn(settings) && output_is_stdout(settings.preview.c_str());
    // The picture on the standard output goes there whatever its name, under -q too.
    if (picture_to_stdout) settings.preview = "-";
    if ((to_stdout || picture_to_stdout) && output_claim_stdout() < 0) {
        qor::error_line("error: cannot write %s: the standard output cannot be moved aside",
                        to_stdout ? output.c_str() : settings.preview.c_str());
        return run_failed;
    }
    // Under -q the estimate asked for with -n is still the run's answer: its
    // lines alone stay on the standard output.
    if (cl.quiet && !cl.estimate && speaks && silence_stdout() < 0) {
        qor::error_line("error: cannot silence the standard output");
        return run_failed;
    }
    if (!cl.quiet) std::puts(banner_text);
    held.replay();
    const int loaded = agreed(dist, status, "read the deck and settings");
    if (loaded != run_ok) return loaded;
    // Ranks sharing a machine keep their share of its cores unless told a count.
    if (dist.size == 1 || settings.pars.workers != 0) device::set_host_workers(settings.pars.workers);
    if (settings.pars.verbosity >= 1 && !cl.quiet) print_settings(settings, output.c_str(), dist.size);
    const operating_mode mode = mode_of(settings);
    if (mode == operating_mode::read_only) return run_ok;
    int ready = check_before_work(settings, output, to_stdout);
    if (ready == run_ok && dist.size > 1) ready = check_ranked_run(settings, output, to_stdout);
    if (ready == run_ok) ready = estimate_before_work(settings, output.c_str(), plan, cl.estimate);
    ready = agreed(dist, ready, "check the settings and the output");
    if (ready != run_ok || cl.estimate) return ready;
    run_request request;
    request.settings = &settings;
    request.output = output.c_str();
    request.to_stdout = to_stdout;
    request.quiet = quiet;
    request.dist = dist;
    request.plan = &plan;
    if (mode == operating_mode::study) return run_study_mode(request);
    return settings.pipeline == pipeline_kind::lattice ? run_lattice(request) : run_direct(request);
}

} // namespace fractallevelset
} // namespace qorcuda
