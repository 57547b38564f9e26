// The native half of the Python package fractallevelset: the program's runs as
// calls that take the deck keys as keyword arguments and give numpy arrays.
// Everything a call does is the library's (embedded/embedded_run.hpp); this
// file converts Python values to the settings table's text, the results to
// Python objects and the outcomes to exceptions. The package's __init__.py
// gives the calls their signatures from keys().

#include "fractallevelset/embedded/embedded_run.hpp"
#include "fractallevelset/program/version.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;
namespace fls = qorcuda::fractallevelset;

namespace {

struct mesh_result {
    py::array vertices;     // float32, V x 3
    py::array faces;        // int32, F x 3
    double area = 0.0;      // the surface's
    double area_kept = 0.0; // the kept faces' (the surface's when nothing is dropped)
    py::dict counts;
};

struct study_table {
    py::array points; // maxiter, N, area, msec
    py::list fits;
};

// A line of the program's as an exception's or a warning's text: without its
// "error: " or "warning: ", which the exception's or the warning's class says.
std::string plain_line(std::string const& line)
{
    for (const char* kind : {"error: ", "warning: "}) {
        const std::size_t n = std::char_traits<char>::length(kind);
        if (line.compare(0, n, kind) == 0) return line.substr(n);
    }
    return line;
}

// One value as the table reads it: numbers as Python writes them, booleans
// as true/false, None as none, bytes and a path-like object as the path.
std::string scalar_text(const char* key, py::handle v)
{
    if (v.is_none()) return "none";
    if (PyBool_Check(v.ptr())) return v.ptr() == Py_True ? "true" : "false";
    if (PyUnicode_Check(v.ptr())) return v.cast<std::string>();
    if (PyBytes_Check(v.ptr())) return std::string(PyBytes_AS_STRING(v.ptr()), PyBytes_GET_SIZE(v.ptr()));
    if (PyIndex_Check(v.ptr())) return py::str(py::int_(py::reinterpret_borrow<py::object>(v)));
    if (PyFloat_Check(v.ptr()) || py::hasattr(v, "__float__"))
        return py::repr(py::float_(py::reinterpret_borrow<py::object>(v)));
    if (py::hasattr(v, "__fspath__")) return py::str(py::module_::import("os").attr("fspath")(v));
    throw py::value_error(std::string(key) + " = " + py::repr(v).cast<std::string>() +
                          " is not a number, a word or a sequence of numbers");
}

// The items of v when it is a sequence or any other iterable but text, bytes
// or a mapping, held in a list that owns them; null otherwise (a number, a
// 0-d array). An endless iterable is read to one item past the longest list
// the table takes, which the table then refuses.
py::object items_of(py::handle v)
{
    if (PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr()) || PyByteArray_Check(v.ptr()) || PyDict_Check(v.ptr()))
        return py::object();
    PyObject* it = PyObject_GetIter(v.ptr());
    if (it == nullptr) {
        // Not iterable (a 0-d array says so when asked); any other failure is the caller's.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        return py::object();
    }
    const py::object iterator = py::reinterpret_steal<py::object>(it);
    py::list items;
    constexpr py::ssize_t most = fls::study_max_entries + 1;
    while (PyList_GET_SIZE(items.ptr()) < most) {
        PyObject* item = PyIter_Next(iterator.ptr());
        if (item == nullptr) break;
        items.append(py::reinterpret_steal<py::object>(item));
    }
    if (PyErr_Occurred() != nullptr) throw py::error_already_set();
    return std::move(items);
}

// A vector as (x, y, z), a list as a,b,c; anything else as one value.
std::string setting_text(const char* key, py::handle v)
{
    const py::object items = items_of(v);
    if (!items) return scalar_text(key, v);
    const int k = fls::find_setting(key);
    const bool list = k >= 0 && fls::setting_keys[k].kind == fls::setting_kind::int_list;
    std::string text = list ? "" : "(";
    const py::ssize_t n = PyList_GET_SIZE(items.ptr());
    for (py::ssize_t i = 0; i < n; ++i) {
        if (i > 0) text += list ? "," : ", ";
        // The list holds a reference to every item while it is read.
        text += scalar_text(key, PyList_GET_ITEM(items.ptr(), i));
    }
    return list ? text : text + ")";
}

fls::setting_pairs pairs_of(py::dict const& settings)
{
    fls::setting_pairs pairs;
    for (auto item : settings) {
        // Keyword arguments have text names anyway; this matters for the dict a caller hands to
        // write(), whose keys can be anything.
        if (!PyUnicode_Check(item.first.ptr())) throw py::type_error("setting names are text");
        const std::string key = item.first.cast<std::string>();
        pairs.emplace_back(key, setting_text(key.c_str(), item.second));
    }
    return pairs;
}

// Takes progress= out of the keywords.
py::object take_progress(py::dict& kw)
{
    if (!kw.contains("progress")) return py::none();
    py::object p = kw["progress"];
    // p already holds its own reference, so the callback outlives its removal from the dict.
    PyDict_DelItemString(kw.ptr(), "progress");
    if (!p.is_none() && !PyCallable_Check(p.ptr())) throw py::type_error("progress must be callable(done, total)");
    return p;
}

// The calling thread's side of a run: the progress callback and Ctrl-C,
// with the interpreter's lock taken for each.
struct python_watch {
    py::object progress;
    std::unique_ptr<py::error_already_set> error;
};

void watch_progress(void* ctx, long done, long total)
{
    auto* w = static_cast<python_watch*>(ctx);
    // The run is started with the lock released, so it must be taken before any Python object is
    // touched, even to test for None.
    py::gil_scoped_acquire gil;
    if (w->error || w->progress.is_none()) return;
    try {
        w->progress(done, total);
    } catch (py::error_already_set& e) {
        // The exception is kept here rather than thrown through the library's code; watch_stop
        // then reports it as a request to stop, and finish raises it.
        w->error.reset(new py::error_already_set(std::move(e)));
    }
}

bool watch_stop(void* ctx)
{
    auto* w = static_cast<python_watch*>(ctx);
    py::gil_scoped_acquire gil;
    // PyErr_CheckSignals runs pending Python signal handlers and returns nonzero when one raised,
    // as Ctrl-C does. Constructing error_already_set takes that exception out of the interpreter's
    // state.
    if (!w->error && PyErr_CheckSignals() != 0) w->error.reset(new py::error_already_set());
    // True for a stored callback exception as well, so an error in progress= also asks the run to
    // stop.
    return static_cast<bool>(w->error);
}

// The watch keeps the bare pointer w, so the python_watch must outlive the run it is passed to.
fls::embedded_watch watch_of(python_watch* w) { return fls::embedded_watch{watch_progress, watch_stop, w}; }

// A failed call as its exception; an exception of the callback or a signal first.
[[noreturn]] void raise_failure(python_watch* w, fls::embedded_outcome const& out)
{
    if (w != nullptr && w->error) throw py::error_already_set(*w->error);
    const std::string line = plain_line(fls::embedded_message(out));
    switch (out.status) {
    case fls::embedded_status::bad_settings: throw py::value_error(line);
    case fls::embedded_status::no_memory:
        PyErr_SetString(PyExc_MemoryError, line.c_str());
        throw py::error_already_set();
    case fls::embedded_status::stopped: PyErr_SetNone(PyExc_KeyboardInterrupt); throw py::error_already_set();
    default: throw std::runtime_error(line);
    }
}

// The run's warning lines as Python warnings.
void warn_lines(fls::embedded_outcome const& out)
{
    for (std::string const& line : out.warnings)
        if (PyErr_WarnEx(PyExc_RuntimeWarning, plain_line(line).c_str(), 1) < 0) throw py::error_already_set();
}

// Needs the interpreter's lock, so callers run it after their release scope closes. The stored
// error is tested apart from rc because the callback may raise in its last call, when the run can
// still succeed.
void finish(python_watch& w, fls::embedded_outcome const& out, int rc)
{
    if (rc < 0 || w.error) raise_failure(&w, out);
    warn_lines(out);
}

// An n x 3 array owning p (released with std::free).
template <typename T>
py::array owned_rows(T* p, std::size_t n)
{
    // free accepts null, so one path serves both cases. The caller still gets a 0 x 3 array, whose
    // shape can be used like any other.
    if (p == nullptr || n == 0) {
        std::free(p);
        return py::array_t<T>(std::vector<py::ssize_t>{0, 3});
    }
    // The capsule is the array's base, so numpy uses the buffer without copying it and frees it
    // when the last array or view onto it is gone.
    py::capsule owner(p, [](void* q) { std::free(q); });
    return py::array_t<T>(std::vector<py::ssize_t>{static_cast<py::ssize_t>(n), 3}, p, owner);
}

py::dict counts_of(fls::sink_counts const& c, fls::component_tally const& t)
{
    py::dict d;
    d["components"] = t.components;
    d["components_kept"] = t.kept;
    d["components_dropped"] = t.dropped;
    d["components_dropped_triangles"] = t.dropped_triangles;
    d["written"] = c.written;
    d["vertices"] = c.vertices;
    // The sum of the three causes listed after it: 2 degenerate, 1 duplicate and 3 not finite give
    // 6.
    d["dropped"] = c.degenerate + c.duplicate + c.nonfinite;
    d["degenerate"] = c.degenerate;
    d["duplicate"] = c.duplicate;
    d["not_finite"] = c.nonfinite;
    return d;
}

mesh_result mesh(py::kwargs kw)
{
    py::dict settings(kw);
    python_watch w{take_progress(settings), nullptr};
    const fls::setting_pairs pairs = pairs_of(settings);
    fls::mesh_arrays arrays;
    fls::lattice_result res{};
    fls::embedded_outcome out;
    int rc;
    {
        py::gil_scoped_release nogil;
        rc = fls::embedded_mesh(pairs, watch_of(&w), &arrays, &res, &out);
    }
    finish(w, out, rc);
    mesh_result m;
    m.counts = counts_of(arrays.counts, out.components);
    m.counts["nan_samples"] = res.nan_samples;
    float* v = nullptr;
    std::int32_t* f = nullptr;
    const std::size_t nv = arrays.vertices.size / 3, nf = arrays.faces.size / 3;
    fls::mesh_arrays_take(&arrays, &v, &f);
    m.vertices = owned_rows(v, nv);
    m.faces = owned_rows(f, nf);
    m.area = res.area;
    m.area_kept = fls::component_kept_area(out.components, res.area);
    return m;
}

double area(py::kwargs kw)
{
    py::dict settings(kw);
    python_watch w{take_progress(settings), nullptr};
    const fls::setting_pairs pairs = pairs_of(settings);
    double a = 0.0;
    fls::embedded_outcome out;
    int rc;
    {
        py::gil_scoped_release nogil;
        rc = fls::embedded_area(pairs, watch_of(&w), &a, &out);
    }
    finish(w, out, rc);
    return a;
}

study_table study(py::kwargs kw)
{
    py::dict settings(kw);
    python_watch w{take_progress(settings), nullptr};
    const fls::setting_pairs pairs = pairs_of(settings);
    fls::study_result r;
    fls::embedded_outcome out;
    int rc;
    {
        py::gil_scoped_release nogil;
        rc = fls::embedded_study(pairs, watch_of(&w), &r, &out);
    }
    finish(w, out, rc);
    study_table t;
    // Without a base object pybind11 copies the points, which is needed because r is gone when
    // this call returns.
    t.points = py::array_t<fls::study_point>(static_cast<py::ssize_t>(r.points.size()), r.points.data());
    for (fls::study_fit const& f : r.fits) {
        py::dict d;
        d["maxiter"] = f.maxiter;
        d["npoints"] = f.npoints;
        // Without a valid fit the slope, intercept and dimension are None, so no meaningless
        // number reaches the caller.
        d["slope"] = f.valid ? py::object(py::float_(f.slope)) : py::none();
        d["intercept"] = f.valid ? py::object(py::float_(f.intercept)) : py::none();
        // A slope of 0.5 gives a dimension of 2.5.
        d["dimension"] = f.valid ? py::object(py::float_(2.0 + f.slope)) : py::none();
        t.fits.append(d);
    }
    return t;
}

py::list keys()
{
    py::list rows;
    for (int i = 0; i < fls::setting_key_count; ++i) {
        fls::setting_key const& k = fls::setting_keys[i];
        // Stays None for kinds that have neither bounds nor a word list.
        py::object range = py::none();
        switch (k.kind) {
        case fls::setting_kind::integer:
        case fls::setting_kind::int_list:
            // The bounds are cast so that integer keys show Python ints, while real keys keep
            // theirs as they are.
            range = py::make_tuple(static_cast<long long>(k.lo), static_cast<long long>(k.hi));
            break;
        case fls::setting_kind::real: range = py::make_tuple(k.lo, k.hi); break;
        case fls::setting_kind::choice: {
            py::list words;
            // The word list ends at the first null.
            for (int j = 0; k.word(j) != nullptr; ++j) words.append(k.word(j));
            range = py::tuple(words);
            break;
        }
        default: break;
        }
        py::dict d;
        d["key"] = k.key;
        d["kind"] = fls::setting_kind_name(k.kind);
        d["default"] = k.defaults;
        d["range"] = range;
        d["meaning"] = fls::setting_meaning(k);
        rows.append(d);
    }
    return rows;
}

std::string path_bytes(py::handle path)
{
    // os.fsencode accepts str, bytes and path objects and encodes as Python's own file calls do,
    // so names that are not valid text survive.
    return py::module_::import("os").attr("fsencode")(path).cast<py::bytes>().cast<std::string>();
}

using float_rows = py::array_t<float, py::array::c_style | py::array::forcecast>;
using id_rows = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// A mesh's vertices and faces as V x 3 floats and F x 3 ids of any integer
// type, or ValueError.
std::pair<float_rows, id_rows> mesh_rows(py::handle vertices, py::handle faces)
{
    py::array fa = py::array::ensure(faces);
    if (!fa || (fa.dtype().kind() != 'i' && fa.dtype().kind() != 'u'))
        throw py::value_error("the mesh's faces are not an array of vertex ids");
    float_rows v = float_rows::ensure(vertices);
    id_rows f = id_rows::ensure(fa);
    if (!v || !f || v.ndim() != 2 || v.shape(1) != 3 || f.ndim() != 2 || f.shape(1) != 3)
        throw py::value_error("the mesh's arrays are not vertices x 3 and faces x 3");
    return {std::move(v), std::move(f)};
}

// A Mesh from its fields, its own copies of the arrays as mesh() gives them;
// area_kept None is the area, counts None none.
mesh_result mesh_of_fields(py::object vertices, py::object faces, double area, py::object area_kept, py::object counts)
{
    const std::pair<float_rows, id_rows> rows = mesh_rows(vertices, faces);
    const py::ssize_t nv = rows.first.shape(0), nf = rows.second.shape(0);
    const std::int64_t* ids = rows.second.data();
    for (py::ssize_t i = 0; i < 3 * nf; ++i)
        if (ids[i] < 0 || ids[i] >= nv || ids[i] > INT32_MAX)
            throw py::value_error("the mesh's faces name a vertex it does not have: " + std::to_string(ids[i]));
    mesh_result m;
    m.vertices = py::array_t<float>(std::vector<py::ssize_t>{nv, 3}, rows.first.data());
    py::array_t<std::int32_t> f(std::vector<py::ssize_t>{nf, 3});
    std::int32_t* out = f.mutable_data();
    for (py::ssize_t i = 0; i < 3 * nf; ++i) out[i] = static_cast<std::int32_t>(ids[i]);
    m.faces = f;
    m.area = area;
    m.area_kept = area_kept.is_none() ? area : area_kept.cast<double>();
    m.counts = counts.is_none() ? py::dict() : py::dict(counts);
    return m;
}

// A Study from its fields: the points as study() gives them (maxiter, N,
// area, msec) or as rows of those four numbers, its own copy; fits None none.
study_table study_of_fields(py::object points, py::object fits)
{
    using point_rows = py::array_t<fls::study_point, py::array::c_style | py::array::forcecast>;
    using number_rows = py::array_t<double, py::array::c_style | py::array::forcecast>;
    const py::array given = py::array::ensure(points);
    study_table t;
    bool read = false;
    if (given && !given.dtype().attr("names").is_none()) {
        const point_rows p = point_rows::ensure(given);
        read = p && p.ndim() == 1;
        if (read) t.points = py::array_t<fls::study_point>(p.shape(0), p.data());
    } else if (const number_rows r = number_rows::ensure(points)) {
        read = (r.ndim() == 2 && r.shape(1) == 4) || (r.ndim() == 1 && r.shape(0) == 0);
        if (read) {
            std::vector<fls::study_point> rows(r.ndim() == 2 ? static_cast<std::size_t>(r.shape(0)) : 0);
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const double* x = r.data() + 4 * i;
                rows[i] = fls::study_point{static_cast<int>(x[0]), static_cast<int>(x[1]), x[2], x[3]};
            }
            t.points = py::array_t<fls::study_point>(static_cast<py::ssize_t>(rows.size()), rows.data());
        }
    }
    if (!read) throw py::value_error("the study's points are not rows of maxiter, N, area and msec");
    t.fits = fits.is_none() ? py::list() : py::list(fits);
    return t;
}

py::dict write_file(py::object target, py::object path, py::object format, py::object progress)
{
    if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
        throw py::type_error("progress must be callable(done, total)");
    const std::string file = path_bytes(path);
    fls::setting_pairs pairs;
    const bool arrays = py::hasattr(target, "vertices") && py::hasattr(target, "faces");
    if (!arrays && !PyDict_Check(target.ptr()))
        throw py::type_error("write() takes a Mesh (vertices and faces) or a dict of settings");
    if (!arrays) pairs = pairs_of(py::reinterpret_borrow<py::dict>(target));
    if (!format.is_none()) pairs.emplace_back("format", scalar_text("format", format));
    python_watch w{progress, nullptr};
    fls::embedded_outcome out;
    fls::sink_counts counts;
    double a = 0.0;
    int rc;
    if (arrays) {
        const std::pair<float_rows, id_rows> rows = mesh_rows(target.attr("vertices"), target.attr("faces"));
        float_rows const& v = rows.first;
        id_rows const& f = rows.second;
        const long nv = static_cast<long>(v.shape(0)), nf = static_cast<long>(f.shape(0));
        py::gil_scoped_release nogil;
        rc = fls::embedded_write_arrays(pairs, v.data(), nv, f.data(), nf, file, &counts, &out);
    } else {
        py::gil_scoped_release nogil;
        rc = fls::embedded_write_run(pairs, file, watch_of(&w), &counts, &a, &out);
    }
    finish(w, out, rc);
    py::dict d = counts_of(counts, out.components);
    if (!arrays) d["area"] = a;
    return d;
}

} // namespace

PYBIND11_MODULE(_native, m)
{
    PYBIND11_NUMPY_DTYPE_EX(fls::study_point, maxiter, "maxiter", n, "N", area, "area", msec, "msec");
    m.doc() = "The native calls of fractallevelset; the package gives them their signatures.";
    m.attr("__version__") = fls::program_version();

    py::class_<mesh_result>(m, "Mesh", "The welded mesh the program writes as PLY.")
        .def(py::init(&mesh_of_fields), py::arg("vertices"), py::arg("faces"), py::arg("area"),
             py::arg("area_kept") = py::none(), py::arg("counts") = py::none())
        .def_readonly("vertices", &mesh_result::vertices, "float32 array, V x 3")
        .def_readonly("faces", &mesh_result::faces, "int32 array, F x 3 (vertex ids, turn outward)")
        .def_readonly("area", &mesh_result::area, "the surface's area, as the program prints it")
        .def_readonly("area_kept", &mesh_result::area_kept,
                      "the area of the faces kept: below area when components or min_component dropped some")
        .def_readonly("counts", &mesh_result::counts, "faces written and dropped by cause, vertices")
        .def("__repr__", [](mesh_result const& r) {
            std::string kept;
            if (r.area_kept != r.area) kept = ", area kept " + py::repr(py::float_(r.area_kept)).cast<std::string>();
            return "<Mesh " + std::to_string(r.vertices.shape(0)) + " vertices, " + std::to_string(r.faces.shape(0)) +
                   " faces, area " + py::repr(py::float_(r.area)).cast<std::string>() + kept + ">";
        });

    py::class_<study_table>(m, "Study", "The resolution study's points and fitted slopes.")
        .def(py::init(&study_of_fields), py::arg("points"), py::arg("fits") = py::none())
        .def_readonly("points", &study_table::points, "structured array: maxiter, N, area, msec")
        .def_readonly("fits", &study_table::fits,
                      "per iteration count: maxiter, npoints, slope, intercept, dimension (None without a fit)")
        .def("__repr__", [](study_table const& t) {
            std::string dims;
            for (py::handle f : t.fits) {
                const py::dict d = py::reinterpret_borrow<py::dict>(f);
                dims += (dims.empty() ? "" : ", ") + py::str(d["maxiter"]).cast<std::string>() + ": " +
                        py::repr(d["dimension"]).cast<std::string>();
            }
            return "<Study " + std::to_string(t.points.shape(0)) + " points, dimension by maxiter {" + dims + "}>";
        });

    m.def("mesh", &mesh,
          "mesh(**settings, progress=None) -> Mesh: the welded mesh of mode 1 (the program's PLY) and its area");
    m.def("area", &area, "area(**settings, progress=None) -> float: the area alone (mode 2)");
    m.def("study", &study,
          "study(**settings, progress=None) -> Study: the area at every study_grids x study_maxiter (mode 3)");
    m.def("keys", &keys, "keys() -> list of dict: the settings table (key, kind, default, range, meaning)");
    m.def("write", &write_file, py::arg("mesh_or_settings"), py::arg("path"), py::arg("format") = py::none(),
          py::arg("progress") = py::none(),
          "write(mesh_or_settings, path, format=None, progress=None) -> dict: the file the program writes, "
          "replaced only when complete; format as the format key (by default by the path's name)");
}
