/*
 * Runs the lattice pipeline for a host program. Each entry point reads key and text pairs into run
 * settings, does its mesh, area, study or write work, and leaves the status and collected lines in
 * an embedded_outcome. embedded_settings comes first, on the calling thread; the work then goes to
 * a worker thread through run_watched. A control sink at the head of the sink chain counts slabs
 * and passes on the stop request, while the calling thread waits on the shared run_control,
 * reports progress and polls the watch. embedded_write_arrays differs: it feeds a finished mesh to
 * the writer on the calling thread.
 */
#include "fractallevelset/embedded/embedded_run.hpp"

#include "fractallevelset/files/commit_group.hpp"
#include "qorbase/host_memory.hpp"
#include "fractallevelset/files/output_file.hpp"
#include "fractallevelset/formats/mesh_writer.hpp"
#include "fractallevelset/mesh/welded_form.hpp"
#include "fractallevelset/mesh/welder.hpp"
#include "fractallevelset/preview/preview_sink.hpp"
#include "fractallevelset/program/estimate.hpp"
#include "fractallevelset/program/exit_status.hpp"
#include "fractallevelset/program/output_checks.hpp"
#include "fractallevelset/settings/run_files.hpp"
#include "fractallevelset/program/runs.hpp"
#include "fractallevelset/program/sink_chain.hpp"
#include "qorbase/messages.hpp"
#include "qorbase/run_thread.hpp"
#include "qorcuda/qorcu_device.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>

namespace qorcuda {
namespace fractallevelset {

namespace {

using keylist = qor::qorarray<qor::qorarray<qor::qorstring>>;

// The lines of one call, from whichever thread of the run prints them.
struct line_collector {
    // Guards the lists in *out, since the worker and a write-behind thread may print at the same
    // moment.
    std::mutex mutex;
    embedded_outcome* out;
};

// Message callback for a thread's capture; ctx is the line_collector. Kinds other than error and
// warning are dropped here.
void collect_line(void* ctx, qor::message_kind kind, const char* text)
{
    auto* c = static_cast<line_collector*>(ctx);
    std::lock_guard<std::mutex> lock(c->mutex);
    try {
        if (kind == qor::message_kind::error) c->out->errors.push_back(text);
        if (kind == qor::message_kind::warning) c->out->warnings.push_back(text);
    } catch (std::bad_alloc const&) {
        // Memory is short: the call's status says so without the line.
    }
}

// Collects this thread's lines into c while it lives.
class scoped_capture {
public:
    // Keeps the capture that was in force so that scopes can nest. The capture belongs to the
    // thread, so the object must be destroyed on the thread that made it.
    explicit scoped_capture(line_collector* c)
        : before_(qor::set_thread_message_capture(qor::message_capture{collect_line, c}))
    {}
    ~scoped_capture() { qor::set_thread_message_capture(before_); }
    scoped_capture(scoped_capture const&) = delete;
    scoped_capture& operator=(scoped_capture const&) = delete;

private:
    qor::message_capture before_;
};

// Tells a memory failure by the wording of its line, as the run's return code does not carry the
// cause. The search is case-sensitive, so rewording an out-of-memory message can turn no_memory
// into failed.
bool names_memory(const std::string& line)
{
    return line.find("memory") != std::string::npos || line.find("failed to allocate") != std::string::npos;
}

// Marks the call as refused and gives the -1 to return; the line saying why must be printed
// before.
int refused(embedded_outcome* out)
{
    out->status = embedded_status::bad_settings;
    return -1;
}

// What the calling thread and the run share.
struct run_control {
    // The counters and the stop flag are atomic because the run's threads and the calling thread
    // use them without holding the mutex.
    std::atomic<long> done{0};
    std::atomic<long> total{0};
    std::atomic<bool> stop{false};
    bool count_slabs = true; // a study counts its points instead
    line_collector* lines = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
};

// Taking the mutex closes the gap between the waiter's test of its condition and its sleep;
// without it a notification could fall into that gap and progress would wait for the timeout.
void control_notify(run_control* c)
{
    std::lock_guard<std::mutex> lock(c->mutex);
    c->changed.notify_all();
}

// Starts the count afresh for a run of info.nslabs slabs. A study passes here once for each run it
// makes, so its point counters must be left alone. A stop asked before the run began ends it here.
int control_begin(void* ctx, mesh_run_info const& info)
{
    auto* c = static_cast<run_control*>(ctx);
    if (c->count_slabs) {
        c->done.store(0);
        c->total.store(info.nslabs);
    }
    return c->stop.load() ? -1 : 1;
}

int control_slab(void* ctx, slab_mesh const&)
{
    auto* c = static_cast<run_control*>(ctx);
    // The sinks after this one may run on the write-behind thread: their lines are the call's too.
    qor::set_thread_message_capture(qor::message_capture{collect_line, c->lines});
    // Tested before counting, so a slab that meets the stop request is not reported as done. A
    // stop therefore takes effect at the next slab, not in the middle of one.
    if (c->stop.load()) return -1;
    if (c->count_slabs) {
        c->done.fetch_add(1);
        control_notify(c);
    }
    return 1;
}

int control_end(void*, bool) { return 1; }

// The first sink of every run: counts the slabs and stops the run when told.
mesh_sink control_sink(run_control* c) { return mesh_sink{c, control_begin, control_slab, control_end}; }

// Runs work on a worker thread, its lines collected into *out, while this
// thread tells watch of the progress and asks it whether to stop.
int run_watched(run_control* c, embedded_watch const& watch, embedded_outcome* out, const std::function<int()>& work)
{
    line_collector& lines = *c->lines;
    // finished is guarded by the control's mutex. rc and no_memory are written by the worker alone
    // and read after the join.
    bool finished = false, no_memory = false;
    int rc = -1;
    // The inner block ends the capture before finished is set, and its catch sits inside the
    // capture so that the out-of-memory line is collected too. No bad_alloc from work leaves the
    // thread, and finished is set on that path as well.
    auto body = [&] {
        {
            scoped_capture capture(&lines);
            try {
                rc = work();
            } catch (std::bad_alloc const&) {
                qor::error_line("error: out of memory");
                no_memory = true;
            }
        }
        std::lock_guard<std::mutex> lock(c->mutex);
        finished = true;
        c->changed.notify_all();
    };
    qor::run_thread worker;
    if (!worker.start(body)) {
        qor::error_line("error: the run's thread could not be started");
        out->status = embedded_status::failed;
        return -1;
    }
    // No real count equals -1, so a run of 8 slabs first reports 0 of 8 once its total is known.
    long told = -1;
    for (;;) {
        bool over = false;
        {
            std::unique_lock<std::mutex> lock(c->mutex);
            // Wakes on a new count or the end of the run, and after 40 ms at the latest, so that
            // the watch can still ask to stop while one slab takes long.
            c->changed.wait_for(lock, std::chrono::milliseconds(40),
                                [&] { return finished || (c->total.load() > 0 && c->done.load() != told); });
            // Read under the lock and before the counters: when it is true the worker has counted
            // everything, so the last count is still told below before the loop ends.
            over = finished;
        }
        // Told once the run knows its length.
        const long done = c->done.load(), total = c->total.load();
        // Slabs finished between two wakes are merged: if done went from 3 to 5, progress is
        // called once, with 5.
        if (done != told && total > 0) {
            if (watch.progress != nullptr) watch.progress(watch.ctx, done, total);
            told = done;
        }
        if (over) break;
        // Both callbacks run without the mutex, so a slow one does not hold up the worker's
        // notifications. After a stop the watch is not asked again, but the loop goes on until the
        // worker has ended.
        if (!c->stop.load() && watch.stop != nullptr && watch.stop(watch.ctx)) c->stop.store(true);
    }
    worker.join();
    // A run that completed counts as a success even if a stop was asked too late to reach it; the
    // status then stays as it was.
    if (rc == 1) return 1;
    std::lock_guard<std::mutex> lock(lines.mutex);
    // The stop is tested first because a stopped run also returns -1 and may have left error
    // lines, which would otherwise decide the status. Next comes memory, by the caught exception
    // or the first error line, and failed takes the rest.
    if (c->stop.load())
        out->status = embedded_status::stopped;
    else if (no_memory || (!out->errors.empty() && names_memory(out->errors.front())))
        out->status = embedded_status::no_memory;
    else
        out->status = embedded_status::failed;
    return -1;
}

// The host workers a run asks for; the pool restarts only when the count changes.
void use_workers(int workers)
{
    // The worker count belongs to the whole process, so the last applied value is shared by all
    // calls and guarded by its own mutex. It starts at -1 so that a first request for any other
    // count is applied.
    static std::mutex mutex;
    static int applied = -1;
    std::lock_guard<std::mutex> lock(mutex);
    if (applied == workers) return;
    device::set_host_workers(workers);
    applied = workers;
}

// A run of one call: its settings, lines and control.
struct embedded_call {
    run_settings settings;
    line_collector lines;
    run_control control;
    // control.lines points into this same object, so an embedded_call must stay where it was
    // built: a copy would still point at the first one's collector.
    explicit embedded_call(embedded_outcome* out) : lines{{}, out} { control.lines = &lines; }
};

// The program's sink chain behind the call's control, writing to path.
sink_chain_request chain_request(run_settings const& s, mesh_format format, chain_file file, const char* path,
                                 run_control* control)
{
    // The request keeps pointers to the settings, the path and the control, so all three must
    // outlive its use.
    sink_chain_request r;
    r.settings = &s;
    r.format = format;
    r.file = file;
    r.output = path;
    r.output_name = path;
    // At the head, the control sees each slab before the sinks behind it and can stop the run
    // before they get it.
    r.head = {control_sink(control)};
    return r;
}

// The chain, the picture checked first when the settings ask for one.
int open_chain(sink_chain* c, sink_chain_request const& r)
{
    run_settings const& s = *r.settings;
    if (!s.preview.empty() && check_preview(s.preview.c_str(), s.preview_size) < 0) return -1;
    return sink_chain_open(c, r);
}

// The program's estimate before work, for mesh(): the run and its arrays
// (12 bytes a vertex and a face) must fit the machine's memory. Returns 1, or
// -1 after one line.
int check_mesh_room(run_settings const& s, lattice_plan const& plan)
{
    // Works on a copy, so the call's own settings keep the format they were given. PLY stands for
    // the indexed mesh that mesh() collects; the empty path means that no file is written.
    run_settings welded = s;
    welded.format = format_choice(mesh_format::ply);
    run_estimate e;
    estimate_options o;
    o.plan = &plan;
    if (estimate_run(welded, "", o, &e) < 0) return -1;
    warn_long_run(welded, e);
    // A vertex is three 4-byte floats and a face three 4-byte ids. One million vertices and two
    // million faces thus add 36 million bytes to the run's own memory.
    e.memory += 12.0 * (e.welded + e.vertices);
    estimate_room room;
    room.memory = qor::available_host_memory();
    return check_estimate_room(welded, "", e, room);
}

} // namespace

std::string embedded_message(embedded_outcome const& o)
{
    // A collected line wins over the status, as it names the cause; the fixed texts serve calls
    // that ended without one.
    if (!o.errors.empty()) return o.errors.front();
    switch (o.status) {
    case embedded_status::ok: return "";
    case embedded_status::bad_settings: return "error: the settings were refused";
    case embedded_status::no_memory: return "error: out of memory";
    case embedded_status::failed: return "error: the run failed";
    case embedded_status::stopped: return "error: the run was stopped";
    }
    // Reached when the status holds a value outside the enum.
    return "error: the run failed";
}

const char* setting_kind_name(setting_kind kind)
{
    switch (kind) {
    case setting_kind::vector: return "vector";
    case setting_kind::integer: return "integer";
    case setting_kind::real: return "real";
    case setting_kind::boolean: return "boolean";
    case setting_kind::choice: return "choice";
    case setting_kind::path: return "path";
    case setting_kind::int_list: return "list";
    }
    return "unknown";
}

// Turns the pairs into deck rows, applies them over the defaults and checks the result as a whole.
// Refusals found in a pair stop at that pair, before *s is touched; later ones leave *s already
// overwritten.
int embedded_settings(setting_pairs const& pairs, operating_mode mode, run_settings* s, embedded_outcome* out)
{
    line_collector lines{{}, out};
    scoped_capture capture(&lines);
    keylist rows;
    for (auto const& p : pairs) {
        const char* key = p.first.c_str();
        // The NUL test comes first because a C string ends there: a key of "format", a NUL and
        // more text would otherwise be found as plain "format".
        if (p.first.find('\0') != std::string::npos || find_setting(key) < 0) {
            const char* close = p.first.find('\0') == std::string::npos ? close_setting_key(key) : nullptr;
            if (close != nullptr)
                qor::error_line("error: unknown key '%s' (did you mean '%s'?)", key, close);
            else
                qor::error_line("error: unknown key \"%s\" (keys are case-sensitive; keys() lists them)", key);
            return refused(out);
        }
        // The same cut would silently shorten a value, so it is refused before the row is made.
        if (p.second.find('\0') != std::string::npos) {
            qor::error_line("error: %s: the value holds a NUL byte", key);
            return refused(out);
        }
        // Refused here, after the key was found in the table, since a row for it would override
        // the mode set below.
        if (p.first == "operatingmode") {
            qor::error_line("error: operatingmode is the call's own (mesh 1, area 2, study 3), not a setting");
            return refused(out);
        }
        if (append_deck_row(&rows, qor::qorstring(key), qor::qorstring(p.second.c_str())) < 0) {
            qor::error_line("error: out of memory for the settings");
            out->status = embedded_status::no_memory;
            return -1;
        }
    }
    *s = run_settings();
    // Set before the rows are applied and checked, so that both steps see the mode of this call.
    s->pars.operatingmode = static_cast<int>(mode);
    given_settings given;
    apply_settings(rows, s, &given);
    if (check_settings(*s, given) < 0) return refused(out);
    // Tested after the rows are applied, on the value that holds in the end: a later pair may
    // replace an earlier one.
    if (s->pipeline == pipeline_kind::direct) {
        qor::error_line("error: pipeline = direct is the program's alone; these calls run pipeline = lattice");
        return refused(out);
    }
    return 1;
}

int embedded_mesh(setting_pairs const& pairs, embedded_watch watch, mesh_arrays* arrays, lattice_result* result,
                  embedded_outcome* out)
{
    embedded_call call(out);
    if (embedded_settings(pairs, operating_mode::mesh, &call.settings, out) < 0) return -1;
    // The work holds references to this function's locals; that holds because run_watched joins
    // the worker before it returns.
    return run_watched(&call.control, watch, out, [&] {
        run_settings const& s = call.settings;
        use_workers(s.pars.workers);
        // The plan is made once and used by both the room check and the run, so the estimate
        // describes the slabs that are really meshed. The request keeps a pointer to it, so it
        // must live until lattice_run returns.
        const lattice_plan plan = run_lattice_plan(s, mesh_format::ply, single_process_distribution());
        if (check_mesh_room(s, plan) < 0) return -1;
        lattice_request req = run_lattice_request(s, mesh_format::ply);
        req.plan = &plan;
        warn_crowded_positions(req.mesh);
        sink_chain chain;
        // Empties arrays left from an earlier call before the sink is attached. Their own progress
        // is off, because the control sink already reports the slabs.
        mesh_arrays_init(arrays, sink_progress{nullptr, nullptr});
        sink_chain_request sr = chain_request(s, mesh_format::ply, chain_file::given, "", &call.control);
        // The chain ends in the caller's arrays instead of a file writer.
        sr.given = mesh_arrays_sink(arrays);
        if (open_chain(&chain, sr) < 0) return -1;
        const int rc = lattice_run(req, chain.sinks.data(), static_cast<int>(chain.sinks.size()), result);
        if (rc < 0 && arrays->out_of_memory) qor::error_line("error: out of memory");
        // Copied before the result is returned, so the tally is there after a failed run too.
        out->components = chain.filter.tally;
        return rc;
    });
}

int embedded_area(setting_pairs const& pairs, embedded_watch watch, double* area, embedded_outcome* out)
{
    embedded_call call(out);
    if (embedded_settings(pairs, operating_mode::area, &call.settings, out) < 0) return -1;
    return run_watched(&call.control, watch, out, [&] {
        run_settings const& s = call.settings;
        use_workers(s.pars.workers);
        const lattice_plan plan = run_lattice_plan(s, mesh_format::stl, single_process_distribution());
        // The estimate may refuse the run; this comes before the chain is opened, so nothing has
        // to be undone.
        if (estimate_before_work(s, "", plan, false) != run_ok) return -1;
        lattice_request req = run_lattice_request(s, mesh_format::stl);
        req.plan = &plan;
        sink_chain chain;
        // With chain_file::none no file is written, but the control still heads the chain, so
        // progress and stopping work as in the other calls.
        if (open_chain(&chain, chain_request(s, mesh_format::stl, chain_file::none, "", &call.control)) < 0) return -1;
        lattice_result res{};
        if (lattice_run(req, chain.sinks.data(), static_cast<int>(chain.sinks.size()), &res) < 0) return -1;
        *area = res.area;
        return 1;
    });
}

namespace {

// What measure_study hands back to study_area_watched through its untyped ctx.
struct study_call {
    field_settings field;
    run_control* control;
};

// Measures one point of the study. The control sink goes into the point's run, so a stop can end
// it between slabs, and the point is counted after its area was obtained, not when it began.
int study_area_watched(marchingtet_pars const& pars, void* ctx, double* area)
{
    auto* c = static_cast<study_call*>(ctx);
    if (study_area_through(pars, c->field, control_sink(c->control), area) < 0) return -1;
    c->control->done.fetch_add(1);
    control_notify(c->control);
    return 1;
}

} // namespace

int embedded_study(setting_pairs const& pairs, embedded_watch watch, study_result* result, embedded_outcome* out)
{
    embedded_call call(out);
    if (embedded_settings(pairs, operating_mode::study, &call.settings, out) < 0) return -1;
    const study_settings ss = run_study_settings(call.settings, "");
    {
        // A second collector writing to the same outcome. The worker has not started yet, so its
        // separate mutex cannot clash with that of call.lines.
        line_collector lines{{}, out};
        scoped_capture capture(&lines);
        // The lists' refusals come before any work, as the program's do.
        if (check_study_lists(ss) < 0) return refused(out);
    }
    // Set before the worker starts, since control_begin would otherwise reset the count for each
    // point.
    call.control.count_slabs = false;
    // One point for each pair of grid and iteration limit: 4 grids and 3 limits give 12.
    call.control.total.store(static_cast<long>(ss.grids.size() * ss.maxiters.size()));
    return run_watched(&call.control, watch, out, [&] {
        use_workers(call.settings.pars.workers);
        study_call sc{run_field(call.settings), &call.control};
        return measure_study(ss, study_area_watched, &sc, result);
    });
}

int embedded_write_run(setting_pairs const& pairs, const std::string& path, embedded_watch watch, sink_counts* counts,
                       double* area, embedded_outcome* out)
{
    embedded_call call(out);
    if (embedded_settings(pairs, operating_mode::mesh, &call.settings, out) < 0) return -1;
    {
        line_collector lines{{}, out};
        scoped_capture capture(&lines);
        // "-" is refused because the program takes it for a stream rather than a file, and a NUL
        // because c_str() would name a shorter path than the one given.
        if (path.empty() || path == "-" || path.find('\0') != std::string::npos) {
            qor::error_line("error: write() needs the path of a file, not \"%s\"", path.c_str());
            return refused(out);
        }
        // The program's checks, in its order: no output replaces another, none
        // goes to the standard error, and the format holds what the settings ask for.
        if (check_run_files(run_files(call.settings, "", path)) < 0) return refused(out);
        if (check_mesh_output(call.settings, path, false) < 0) return refused(out);
        // The settings are fine at this point, so a path that cannot be written is reported as
        // failed and not as bad_settings.
        if (check_output_writable(path.c_str()) < 0) {
            out->status = embedded_status::failed;
            return -1;
        }
    }
    return run_watched(&call.control, watch, out, [&] {
        run_settings const& s = call.settings;
        use_workers(s.pars.workers);
        const mesh_format format = effective_format(s, path.c_str());
        const lattice_plan plan = run_lattice_plan(s, format, single_process_distribution());
        if (estimate_before_work(s, path.c_str(), plan, false) != run_ok) return -1;
        lattice_request req = run_lattice_request(s, format);
        req.plan = &plan;
        // Crowded positions matter where corners are welded, so the warning is kept to formats
        // that ask for welding.
        if (req.welded) warn_crowded_positions(req.mesh);
        sink_chain chain;
        if (open_chain(&chain, chain_request(s, format, chain_file::writer, path.c_str(), &call.control)) < 0)
            return -1;
        lattice_result res{};
        const int ran = lattice_run(req, chain.sinks.data(), static_cast<int>(chain.sinks.size()), &res);
        // Called after a failed run too, with false, so that the group learns the outcome and no
        // partial file is committed. The call fails if the commit does, even when the mesh itself
        // was complete.
        if (commit_group_finish(&chain.files, ran >= 0) < 0) return -1;
        // The caller's results are filled after the commit, so they never describe a file that was
        // not put in place.
        out->components = chain.filter.tally;
        *counts = mesh_writer_counts(chain.writer);
        *area = res.area;
        return 1;
    });
}

int embedded_write_arrays(setting_pairs const& pairs, const float* vertices, long nv, const std::int64_t* faces,
                          long nf, const std::string& path, sink_counts* counts, embedded_outcome* out)
{
    // No embedded_call and no watch here: everything runs on the calling thread, and this scope's
    // capture collects the lines.
    run_settings s;
    if (embedded_settings(pairs, operating_mode::mesh, &s, out) < 0) return -1;
    line_collector lines{{}, out};
    scoped_capture capture(&lines);
    if (path.empty() || path == "-" || path.find('\0') != std::string::npos) {
        qor::error_line("error: write() needs the path of a file, not \"%s\"", path.c_str());
        return refused(out);
    }
    const mesh_format format = effective_format(s, path.c_str());
    if (!mesh_format_needs_welded(format)) {
        qor::error_line("error: format %s holds the triangles as meshed, which a mesh does not keep; write the "
                        "settings instead, or use binary-stl or ply",
                        mesh_format_name(format));
        return refused(out);
    }
    if (nv < 0 || nf < 0 || (nv > 0 && vertices == nullptr) || (nf > 0 && faces == nullptr)) {
        qor::error_line("error: the mesh's arrays are not vertices x 3 and faces x 3");
        return refused(out);
    }
    // Every id is checked before any is used, because the copy below reads vertices at 3 * id. i
    // counts corners, so i / 3 is the face: corner 7 belongs to face 2.
    for (long i = 0; i < 3 * nf; ++i) {
        if (faces[i] >= 0 && faces[i] < nv) continue;
        qor::error_line("error: face %ld names vertex %lld; the mesh has vertices 0 to %ld", i / 3,
                        static_cast<long long>(faces[i]), nv - 1);
        return refused(out);
    }
    if (check_output_writable(path.c_str()) < 0) {
        out->status = embedded_status::failed;
        return -1;
    }
    const bool drop_coincident = mesh_format_drops_coincident(format);
    mesh_writer writer;
    mesh_writer_init(&writer, format, path.c_str(), sink_progress{nullptr, nullptr});
    // Its components labelled on the way, as the program labels every welded run's.
    component_filter filter;
    // The filter stands in front of the writer, so the writer receives what the filter passes on
    // and the tally is filled on the way.
    mesh_sink sink = run_component_filter(s, format, mesh_writer_sink(&writer), &filter);
    slab_mesh slab{};
    // A mesh as the welder leaves it (one from embedded_mesh) goes to the
    // writer as it is; any other as one slab of welded triangles whose keys
    // are the vertex ids, welded again in face order as the lattice run welds.
    std::vector<float> corners;
    std::vector<weld_key> keys;
    mesh_welder welder;
    welder.drop_coincident = drop_coincident;
    const mesh_run_info info{1, 0, false, true};
    int rc = sink.begin(sink.ctx, info);
    bool short_of_memory = false;
    if (rc == 1) {
        try {
            if (in_welded_form(vertices, nv, faces, nf, drop_coincident)) {
                slab.nvertices = nv;
                slab.vertices = vertices;
                slab.nfaces = nf;
                slab.faces = faces;
            } else {
                // Each face takes 9 floats and 3 keys: 2 faces need 18 floats and 6 keys. The
                // sizes are computed in size_t, not in long.
                corners.resize(9 * static_cast<std::size_t>(nf));
                keys.resize(3 * static_cast<std::size_t>(nf));
                for (std::size_t i = 0; i < 3 * static_cast<std::size_t>(nf); ++i) {
                    const std::uint64_t v = static_cast<std::uint64_t>(faces[i]);
                    // Corners that name the same vertex id get equal keys, which is what joins
                    // them again.
                    keys[i] = weld_key{v, v};
                    std::memcpy(&corners[3 * i], vertices + 3 * v, 3 * sizeof(float));
                }
                // The slab borrows these buffers, which is why they are declared outside the try
                // block: they must last until the sink has taken the slab.
                slab.nwelded = nf;
                slab.welded = corners.data();
                slab.keys = keys.data();
                rc = weld_into_slab(&welder, &slab);
            }
        } catch (std::bad_alloc const&) {
            qor::error_line("error: out of memory for the %ld faces to write", nf);
            // Remembered apart from the lines, so that the status is no_memory even if an earlier
            // error line stands first.
            short_of_memory = true;
            rc = -1;
        }
    }
    if (rc == 1) rc = sink.slab(sink.ctx, slab);
    // end is the left operand of &&, so it runs even when begin, the welding or the slab failed;
    // its flag tells the sinks whether the mesh is whole. The result is 1 when end and all steps
    // before it succeeded.
    rc = sink.end(sink.ctx, rc == 1) == 1 && rc == 1 ? 1 : -1;
    if (rc < 0) {
        out->status = short_of_memory || (!out->errors.empty() && names_memory(out->errors.front()))
                          ? embedded_status::no_memory
                          : embedded_status::failed;
        return -1;
    }
    out->components = filter.tally;
    *counts = mesh_writer_counts(writer);
    return 1;
}

} // namespace fractallevelset
} // namespace qorcuda
