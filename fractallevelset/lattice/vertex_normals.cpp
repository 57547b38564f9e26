#include "fractallevelset/lattice/vertex_normals.hpp"

#include "fractallevelset/field/escape_iterations.hpp"
#include "fractallevelset/lattice/detail/cube_edges.hpp"
#include "fractallevelset/lattice/point_ids.hpp"
#include "fractallevelset/lattice/detail/weld_keys.hpp"
#include "fractallevelset/qorcufracls_mtcube.hpp"
#include "qorcuda/qorcu_device.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

namespace {

// Sample values met by a chunk of vertices, by id, with their continuous
// escape iterations: vertices numbered next to each other share most of the
// points around their edges. The escape's final magnitude gives the field's
// value bit for bit, so one iteration gives both.
struct point_cache {
    static constexpr int size = 8192;
    std::uint64_t id[size];
    float value[size];
    float escape[size];
    bool set[size] = {};

    int slot(vertex_normal_source const& src, mtcube const& cube, int i, int j, long k, int n)
    {
        const std::uint64_t g = cube_point_id(src.mesh, i, j, k, n);
        const int s = static_cast<int>((g * 0x9e3779b97f4a7c15ull) >> 51); // 13 bits: size slots
        if (set[s] && id[s] == g) return s;
        set[s] = true;
        id[s] = g;
        const field_escape e = field_escape_of(cube.get_point(n), src.field);
        value[s] = mt_sample_value(e.r - src.field.fp.threshold);
        escape[s] = field_escape_iterations(e, src.field);
        return s;
    }
    float get(vertex_normal_source const& src, mtcube const& cube, int i, int j, long k, int n)
    {
        return value[slot(src, cube, i, j, k, n)];
    }
};

struct dvec {
    double x = 0.0, y = 0.0, z = 0.0;
};

dvec operator+(dvec a, dvec b) { return dvec{a.x + b.x, a.y + b.y, a.z + b.z}; }
dvec operator*(double s, dvec a) { return dvec{s * a.x, s * a.y, s * a.z}; }
double dot(dvec a, dvec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double length(dvec a) { return std::sqrt(dot(a, a)); }
dvec of(const float* p, const float* o) { return dvec{double(p[0]) - o[0], double(p[1]) - o[1], double(p[2]) - o[2]}; }

// A direction in the file's axes (the placement's turn).
dvec placed(placement const& place, dvec d)
{
    const float in[3] = {static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z)};
    float out[3];
    place_direction(place, in, out);
    return dvec{out[0], out[1], out[2]};
}

// The faces around a vertex: each one's unit normal and its weight (area).
struct face_fan {
    std::vector<dvec> unit;
    std::vector<double> weight;
    dvec along; // the edge from its inside end to its outside end
    // The outside sample points of the tetrahedra around the edge, each once,
    // and their escape iterations summed.
    std::vector<std::uint64_t> outside;
    double escape_sum = 0.0;

    void add(dvec n, double w)
    {
        unit.push_back(n);
        weight.push_back(w);
    }
    // The smallest cosine between d (not zero) and the faces' normals.
    double worst(dvec d) const
    {
        const double l = length(d);
        double m = 1.0;
        for (dvec const& u : unit) m = std::min(m, dot(u, d) / l);
        return m;
    }
};

// The cube edge between sample points na and nb, or -1.
int cube_edge_between(int na, int nb)
{
    for (int e = 0; e < cube_edge_count; ++e) {
        int a, b;
        cube_edge_points(e, a, b);
        if ((a == na && b == nb) || (a == nb && b == na)) return e;
    }
    return -1;
}

// The faces of cube (i, j, k) that name the vertex on its edge e: those of
// the tetrahedra that have the edge, from their own four values (the rest of
// cube's values are not read).
void add_cube_faces(vertex_normal_source const& src, mtcube& cube, int i, int j, long k, int e, point_cache& values,
                    face_fan& fan)
{
    const float eps = weld_epsilon(src.mesh);
    for (int t = 0; t < 24; ++t) {
        bool has = false;
        for (int x = 0; x < 6; ++x) has = has || cube_tet_edge(t, x) == e;
        if (!has) continue;
        int inside = 0;
        for (int v = 0; v < 4; ++v) {
            const int n = detail::mt_tet_point(t, v);
            const int at = values.slot(src, cube, i, j, k, n);
            cube.fevals[n] = values.value[at];
            inside |= (cube.fevals[n] < 0.0f ? 1 : 0) << v;
            if (cube.fevals[n] < 0.0f ||
                std::find(fan.outside.begin(), fan.outside.end(), values.id[at]) != fan.outside.end())
                continue;
            fan.outside.push_back(values.id[at]);
            fan.escape_sum += values.escape[at];
        }
        int codes[2][3];
        const int count = weld_tet_edge_codes(inside, codes);
        for (int tri = 0; tri < count; ++tri) {
            int edges[3];
            bool names = false;
            for (int c = 0; c < 3; ++c) {
                edges[c] = cube_tet_edge(t, codes[tri][c]);
                names = names || edges[c] == e;
            }
            if (!names) continue;
            float p[3][3];
            for (int c = 0; c < 3; ++c) {
                int na, nb;
                cube_edge_points(edges[c], na, nb);
                const cuvec3f q = weld_edge_vertex(src.mesh, cube, i, j, k, na, nb, eps).p;
                const float at[3] = {q.x, q.y, q.z};
                place_point(src.place, at, p[c]);
            }
            // The cross product of the float corners the file holds, as a reader forms it.
            const dvec u = of(p[1], p[0]), v = of(p[2], p[0]);
            const dvec c{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
            const double l = length(c);
            if (l > 0.0 && std::isfinite(l)) fan.add((1.0 / l) * c, 0.5 * l);
        }
    }
}

// The outward axes of the box faces the point lies on, summed.
dvec box_faces_of(marchingtet_pars const& pars, lattice_point_ref const& r)
{
    const long n[3] = {pars.Nx, pars.Ny, pars.Nz};
    double out[3] = {0.0, 0.0, 0.0};
    for (int axis = 0; axis < 3; ++axis) {
        if (!lattice_on_corners(r.kind, axis)) continue;
        if (r.at[axis] == 0) out[axis] -= 1.0;
        if (r.at[axis] == n[axis]) out[axis] += 1.0;
    }
    return dvec{out[0], out[1], out[2]};
}

// The outward axes of the box faces both points lie on.
dvec shared_box_faces(marchingtet_pars const& pars, lattice_point_ref const& a, lattice_point_ref const& b)
{
    const dvec fa = box_faces_of(pars, a), fb = box_faces_of(pars, b);
    return dvec{fa.x == fb.x ? fa.x : 0.0, fa.y == fb.y ? fa.y : 0.0, fa.z == fb.z ? fa.z : 0.0};
}

// The fan of the vertex of key: the faces of every cube holding both points.
face_fan fan_of(vertex_normal_source const& src, weld_key key, point_cache& values)
{
    face_fan fan;
    marchingtet_pars const& pars = src.mesh;
    const lattice_point_ref ra = lattice_point_of_id(pars, key.a), rb = lattice_point_of_id(pars, key.b);
    long lo[3], hi[3];
    for (int axis = 0; axis < 3; ++axis) {
        long la, ha, lb, hb;
        lattice_point_cubes(pars, ra, axis, la, ha);
        lattice_point_cubes(pars, rb, axis, lb, hb);
        lo[axis] = std::max(la, lb);
        hi[axis] = std::min(ha, hb);
    }
    if (key.a == key.b) {
        // A cap's corner on a sample point: the point's own escape.
        mtcube cube;
        mtgetcube(pars, grid_cube_index(pars, lo[0], lo[1], lo[2]), cube);
        const int n = cube_point_of(pars, static_cast<int>(lo[0]), static_cast<int>(lo[1]), lo[2], key.a);
        if (n >= 0) {
            const int at = values.slot(src, cube, static_cast<int>(lo[0]), static_cast<int>(lo[1]), lo[2], n);
            fan.outside.push_back(key.a);
            fan.escape_sum = values.escape[at];
        }
    }
    bool along_set = false;
    for (long k = lo[2]; k <= hi[2]; ++k)
        for (long j = lo[1]; j <= hi[1]; ++j)
            for (long i = lo[0]; i <= hi[0]; ++i) {
                const int ii = static_cast<int>(i), jj = static_cast<int>(j);
                const int na = cube_point_of(pars, ii, jj, k, key.a), nb = cube_point_of(pars, ii, jj, k, key.b);
                const int e = na < 0 || nb < 0 ? -1 : cube_edge_between(na, nb);
                if (e < 0) continue;
                mtcube cube;
                mtgetcube(pars, grid_cube_index(pars, i, j, k), cube);
                if (!along_set) {
                    const bool a_in = values.get(src, cube, ii, jj, k, na) < 0.0f;
                    const cuvec3f pin = cube.get_point(a_in ? na : nb), pout = cube.get_point(a_in ? nb : na);
                    fan.along =
                        placed(src.place, dvec{double(pout.x) - pin.x, double(pout.y) - pin.y, double(pout.z) - pin.z});
                    along_set = true;
                }
                add_cube_faces(src, cube, ii, jj, k, e, values, fan);
            }
    if (src.cap) {
        // Cap faces: on the box faces both ends lie on (a corner on a sample point: those of its point).
        const dvec box = key.a == key.b ? box_faces_of(pars, ra) : shared_box_faces(pars, ra, rb);
        double mean = 0.0;
        for (double w : fan.weight) mean += w;
        mean = fan.weight.empty() ? 1.0 : mean / static_cast<double>(fan.weight.size());
        const double axes[3] = {box.x, box.y, box.z};
        for (int axis = 0; axis < 3; ++axis) {
            if (axes[axis] == 0.0) continue;
            dvec u;
            (axis == 0 ? u.x : (axis == 1 ? u.y : u.z)) = axes[axis];
            fan.add(placed(src.place, u), mean);
        }
        if (key.a == key.b) fan.along = placed(src.place, box);
    }
    return fan;
}

// The normal of a fan, as the header says.
dvec choose_normal(face_fan const& fan)
{
    constexpr double margin = 1e-6;
    if (fan.unit.empty()) return fan.along;
    dvec weighted, plain;
    for (std::size_t f = 0; f < fan.unit.size(); ++f) {
        weighted = weighted + fan.weight[f] * fan.unit[f];
        plain = plain + fan.unit[f];
    }
    dvec best;
    double best_worst = -2.0;
    auto consider = [&](dvec d) {
        if (!(length(d) > 0.0)) return false;
        const double w = fan.worst(d);
        if (w > best_worst) {
            best = d;
            best_worst = w;
        }
        return w > margin;
    };
    if (consider(weighted)) return best;
    // Corrections from the weighted sum: add the normals of the faces it
    // misses until none is missed.
    dvec d = (1.0 / length(weighted)) * weighted;
    for (int round = 0; round < 64 && length(weighted) > 0.0; ++round) {
        dvec step;
        for (dvec const& u : fan.unit)
            if (dot(u, d) <= margin) step = step + u;
        d = d + step;
        const double l = length(d);
        if (!(l > 0.0)) break;
        d = (1.0 / l) * d;
        if (consider(d)) return best;
    }
    if (consider(plain) || consider(fan.along)) return best;
    return best;
}

struct fans_job {
    vertex_normal_source const* src;
    const weld_key* keys;
    long n;
    float* normals;
    float* escapes;
};

constexpr long fans_chunk = 4096;

void fans_chunk_body(void* ctx, int c)
{
    fans_job const& job = *static_cast<fans_job const*>(ctx);
    point_cache values;
    const long first = static_cast<long>(c) * fans_chunk;
    const long last = std::min(job.n, first + fans_chunk);
    for (long v = first; v < last; ++v) {
        const face_fan fan = fan_of(*job.src, job.keys[v], values);
        if (job.escapes != nullptr)
            job.escapes[v] = fan.outside.empty()
                                 ? static_cast<float>(job.src->field.fp.maxiter)
                                 : static_cast<float>(fan.escape_sum / static_cast<double>(fan.outside.size()));
        if (job.normals == nullptr) continue;
        const dvec d = choose_normal(fan);
        const double l = length(d);
        float* o = job.normals + 3 * v;
        if (!(l > 0.0)) {
            o[0] = o[1] = o[2] = 0.0f;
            continue;
        }
        float n[3] = {static_cast<float>(d.x / l), static_cast<float>(d.y / l), static_cast<float>(d.z / l)};
        // In the mesher's axes: the turn is a quarter turn (moving and
        // negating components), so three more undo it exactly.
        for (int quarter = 0; quarter < 3; ++quarter) place_direction(job.src->place, n, n);
        o[0] = n[0];
        o[1] = n[1];
        o[2] = n[2];
    }
}

} // namespace

void vertex_fans(vertex_normal_source const& src, const weld_key* keys, long n, float* normals, float* escapes)
{
    if (n <= 0 || (normals == nullptr && escapes == nullptr)) return;
    fans_job job{&src, keys, n, normals, escapes};
    device::host_parallel(static_cast<int>((n + fans_chunk - 1) / fans_chunk), fans_chunk_body, &job);
}

} // namespace fractallevelset
} // namespace qorcuda
