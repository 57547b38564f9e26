#include "fractallevelset/simplify/edge_collapse.hpp"

#include "fractallevelset/simplify/point_triangle.hpp"

#include <algorithm>
#include <cmath>

namespace qorcuda {
namespace fractallevelset {

namespace {

// The plane quadric of a face, area-weighted: a a, a b, a c, a d, b b, b c,
// b d, c c, c d, d d of the plane a x + b y + c z + d = 0 times its area.
struct quadric {
    double q[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    void add(quadric const& o)
    {
        for (int i = 0; i < 10; ++i) q[i] += o.q[i];
    }
    double at(const double p[3]) const
    {
        const double x = p[0], y = p[1], z = p[2];
        return q[0] * x * x + 2 * q[1] * x * y + 2 * q[2] * x * z + 2 * q[3] * x + q[4] * y * y + 2 * q[5] * y * z +
               2 * q[6] * y + q[7] * z * z + 2 * q[8] * z + q[9];
    }
};

// The vertices' best collapses, smallest cost first (ties by vertex), one
// entry per vertex, updated in place.
struct collapse_heap {
    std::vector<double> cost;     // per vertex
    std::vector<std::int32_t> to; // per vertex: its target
    std::vector<std::int32_t> at; // per vertex: its place in the heap, -1 when out
    std::vector<std::int32_t> heap;

    bool before(std::int32_t a, std::int32_t b) const { return cost[a] < cost[b] || (cost[a] == cost[b] && a < b); }
    void swap_at(std::size_t i, std::size_t j)
    {
        std::swap(heap[i], heap[j]);
        at[heap[i]] = static_cast<std::int32_t>(i);
        at[heap[j]] = static_cast<std::int32_t>(j);
    }
    void up(std::size_t i)
    {
        while (i > 0) {
            const std::size_t p = (i - 1) / 2;
            if (!before(heap[i], heap[p])) break;
            swap_at(i, p);
            i = p;
        }
    }
    void down(std::size_t i)
    {
        for (;;) {
            const std::size_t l = 2 * i + 1, r = l + 1;
            std::size_t m = i;
            if (l < heap.size() && before(heap[l], heap[m])) m = l;
            if (r < heap.size() && before(heap[r], heap[m])) m = r;
            if (m == i) break;
            swap_at(i, m);
            i = m;
        }
    }
    void set(std::int32_t u, double c, std::int32_t v)
    {
        to[u] = v;
        if (at[u] < 0) {
            cost[u] = c;
            at[u] = static_cast<std::int32_t>(heap.size());
            heap.push_back(u);
            up(heap.size() - 1);
            return;
        }
        const double old = cost[u];
        cost[u] = c;
        if (c < old)
            up(static_cast<std::size_t>(at[u]));
        else
            down(static_cast<std::size_t>(at[u]));
    }
    void remove(std::int32_t u)
    {
        const std::int32_t i = at[u];
        if (i < 0) return;
        const std::size_t last = heap.size() - 1;
        if (static_cast<std::size_t>(i) != last) {
            swap_at(static_cast<std::size_t>(i), last);
            heap.pop_back();
            at[u] = -1;
            down(static_cast<std::size_t>(i));
            up(static_cast<std::size_t>(i));
        } else {
            heap.pop_back();
            at[u] = -1;
        }
    }
};

// A face whose doubled area is below this share of its longest edge squared
// is a needle (its normal in float arithmetic is off by more than readers
// allow, 10^-3): a collapse makes none thinner than it was.
constexpr double needle = 1e-4;

// Pieces of fewer faces that reach the window's rim stay as they are.
constexpr std::int32_t small_piece = 1000;

// The alive faces of each vertex, at most fan_room each, side by side.
constexpr int fan_room = 24;
struct face_fans {
    std::vector<std::int32_t> f; // fan_room per vertex
    std::vector<std::uint8_t> n; // per vertex
    struct span {
        const std::int32_t* b;
        const std::int32_t* e;
        const std::int32_t* begin() const { return b; }
        const std::int32_t* end() const { return e; }
        bool empty() const { return b == e; }
        std::size_t size() const { return static_cast<std::size_t>(e - b); }
    };
    void resize(long nv)
    {
        f.assign(static_cast<std::size_t>(nv) * fan_room, -1);
        n.assign(static_cast<std::size_t>(nv), 0);
    }
    span operator[](std::int32_t x) const
    {
        const std::int32_t* b = &f[static_cast<std::size_t>(x) * fan_room];
        return span{b, b + n[x]};
    }
    bool push(std::int32_t x, std::int32_t face)
    {
        if (n[x] >= fan_room) return false;
        f[static_cast<std::size_t>(x) * fan_room + n[x]++] = face;
        return true;
    }
    void erase(std::int32_t x, std::int32_t face)
    {
        std::int32_t* b = &f[static_cast<std::size_t>(x) * fan_room];
        for (int i = 0; i < n[x]; ++i)
            if (b[i] == face) {
                b[i] = b[--n[x]];
                return;
            }
    }
    void clear(std::int32_t x) { n[x] = 0; }
};

struct collapser {
    collapse_window* w;
    collapse_limits lim;
    long nv = 0, nf = 0;
    std::vector<std::int32_t> fv; // face vertices
    std::vector<std::uint8_t> face_alive;
    face_fans vf;
    std::vector<std::uint8_t> locked, planes;
    std::vector<std::uint8_t> full; // more faces than a fan holds: kept, and taken into by none
    std::vector<std::uint8_t> rim;  // on an open edge of the window: other windows may join it to its like
    // The pieces wholly inside the window, closed: their signed volumes keep their sign.
    std::vector<std::int32_t> piece; // per vertex
    std::vector<double> volume;      // per piece; NaN for a piece that reaches the rim
    double volume_change = 0.0;      // of the collapse last allowed
    std::vector<quadric> q;
    std::vector<std::uint32_t> tried;     // per vertex, a bit per neighbour (in fan order) refused since it changed
    std::vector<std::int32_t> head, next; // points held by a face: a list through next
    std::vector<float> pts;               // 3 per point
    collapse_heap heap;
    long alive = 0;
    long collapses = 0, refused = 0;
    double area_floor = 0.0;
    // Scratch of one collapse.
    std::vector<std::int32_t> nu, nvv, changed, gathered, scratch;
    std::vector<std::int32_t> best_face;

    void pos(std::int32_t i, double p[3]) const
    {
        for (int c = 0; c < 3; ++c) p[c] = w->xyz[3 * static_cast<std::size_t>(i) + c];
    }

    void cross_of(std::int32_t a, std::int32_t b, std::int32_t c, double n[3]) const
    {
        double pa[3], pb[3], pc[3];
        pos(a, pa);
        pos(b, pb);
        pos(c, pc);
        const double e1[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
        const double e2[3] = {pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
        n[0] = e1[1] * e2[2] - e1[2] * e2[1];
        n[1] = e1[2] * e2[0] - e1[0] * e2[2];
        n[2] = e1[0] * e2[1] - e1[1] * e2[0];
    }

    // Six times the signed volume of the tetrahedron of a face and the origin.
    double volume_of(std::int32_t a, std::int32_t b, std::int32_t c) const
    {
        double pa[3], pb[3], pc[3];
        pos(a, pa);
        pos(b, pb);
        pos(c, pc);
        return pa[0] * (pb[1] * pc[2] - pb[2] * pc[1]) + pa[1] * (pb[2] * pc[0] - pb[0] * pc[2]) +
               pa[2] * (pb[0] * pc[1] - pb[1] * pc[0]);
    }

    // The square of a face's longest edge.
    double longest_edge2(const std::int32_t t[3]) const
    {
        double p[3][3];
        for (int c = 0; c < 3; ++c) pos(t[c], p[c]);
        double m = 0.0;
        for (int c = 0; c < 3; ++c) {
            const double* a = p[c];
            const double* b = p[(c + 1) % 3];
            const double d =
                (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
            m = std::max(m, d);
        }
        return m;
    }

    void neighbours(std::int32_t x, std::vector<std::int32_t>& out) const
    {
        out.clear();
        for (std::int32_t f : vf[x])
            for (int c = 0; c < 3; ++c) {
                const std::int32_t y = fv[3 * f + c];
                if (y != x && std::find(out.begin(), out.end(), y) == out.end()) out.push_back(y);
            }
    }

    bool may_go(std::int32_t u, std::int32_t v) const
    {
        return locked[u] == 0 && full[v] == 0 && (planes[u] & ~planes[v]) == 0;
    }

    double cost(std::int32_t u, std::int32_t v) const
    {
        quadric s = q[u];
        s.add(q[v]);
        double p[3];
        pos(v, p);
        const double e = s.at(p);
        return e > 0.0 ? e : 0.0;
    }

    void push_best(std::int32_t u)
    {
        if (locked[u] != 0 || vf[u].empty()) {
            heap.remove(u);
            return;
        }
        std::vector<std::int32_t>& n = scratch;
        neighbours(u, n);
        double best = 0.0;
        std::int32_t to = -1;
        for (std::size_t i = 0; i < n.size(); ++i) {
            const std::int32_t v = n[i];
            if (i < 32 && (tried[u] >> i & 1u) != 0) continue;
            if (!may_go(u, v)) continue;
            const double c = cost(u, v);
            if (to < 0 || c < best) {
                best = c;
                to = v;
            }
        }
        if (to >= 0)
            heap.set(u, best, to);
        else
            heap.remove(u);
    }

    // The checks of u into v; on success, gathered holds the points to place
    // and best_face the face of the fan each goes to.
    bool allowed(std::int32_t u, std::int32_t v)
    {
        // The two faces of the edge, and the vertices across it.
        std::int32_t across[2] = {-1, -1};
        int shared = 0;
        changed.clear();
        for (std::int32_t f : vf[u]) {
            const std::int32_t* t = &fv[3 * f];
            if (t[0] == v || t[1] == v || t[2] == v) {
                if (shared == 2) return false;
                for (int c = 0; c < 3; ++c)
                    if (t[c] != u && t[c] != v) across[shared] = t[c];
                ++shared;
            } else {
                changed.push_back(f);
            }
        }
        if (shared != 2 || across[0] == across[1] || changed.empty()) return false;
        if (vf[u].size() + vf[v].size() - 4 > static_cast<std::size_t>(fan_room)) return false;
        // The changed faces (the cheapest checks first): no flip, no sharp turn, no lost area, and none
        // made a needle (thinner than it was, below needle).
        for (std::int32_t f : changed) {
            std::int32_t t[3] = {fv[3 * f], fv[3 * f + 1], fv[3 * f + 2]};
            double n0[3], n1[3];
            cross_of(t[0], t[1], t[2], n0);
            const double e0 = longest_edge2(t);
            for (int c = 0; c < 3; ++c)
                if (t[c] == u) t[c] = v;
            cross_of(t[0], t[1], t[2], n1);
            const double l0 = std::sqrt(n0[0] * n0[0] + n0[1] * n0[1] + n0[2] * n0[2]);
            const double l1 = std::sqrt(n1[0] * n1[0] + n1[1] * n1[1] + n1[2] * n1[2]);
            if (!(l1 > area_floor)) return false;
            if (!(n0[0] * n1[0] + n0[1] * n1[1] + n0[2] * n1[2] > 0.5 * l0 * l1)) return false;
            const double e1 = longest_edge2(t);
            if (l1 < needle * e1 && l1 * e0 < l0 * e1) return false;
        }
        // Link condition on vertices.
        neighbours(u, nu);
        neighbours(v, nvv);
        int common = 0;
        for (std::int32_t x : nu)
            if (std::find(nvv.begin(), nvv.end(), x) != nvv.end()) {
                if (x != across[0] && x != across[1]) return false;
                ++common;
            }
        if (common != 2) return false;
        // A new edge between two rim vertices may be an edge of the next window too.
        if (rim[v] != 0)
            for (std::int32_t x : nu)
                if (rim[x] != 0 && x != v && std::find(nvv.begin(), nvv.end(), x) == nvv.end()) return false;
        // ... and on the edge between the two across: in both links, the
        // collapse would fold a closed piece flat.
        auto has_edge = [&](std::int32_t x, std::int32_t a, std::int32_t b) {
            for (std::int32_t f : vf[x]) {
                const std::int32_t* t = &fv[3 * f];
                const bool ha = t[0] == a || t[1] == a || t[2] == a;
                const bool hb = t[0] == b || t[1] == b || t[2] == b;
                if (ha && hb) return true;
            }
            return false;
        };
        if (has_edge(u, across[0], across[1]) && has_edge(v, across[0], across[1])) return false;
        // A closed piece keeps the sign of its volume (it does not turn inside out).
        {
            double dv = 0.0;
            for (std::int32_t f : vf[u]) {
                const std::int32_t* t = &fv[3 * f];
                dv -= volume_of(t[0], t[1], t[2]);
                if (t[0] != v && t[1] != v && t[2] != v)
                    dv += volume_of(t[0] == u ? v : t[0], t[1] == u ? v : t[1], t[2] == u ? v : t[2]);
            }
            const double before = volume[piece[u]];
            if (before == before && !((before + dv) * before > 0.0)) return false;
            volume_change = dv;
        }
        // The removed vertices of u's faces, and u itself, must each lie within
        // the bound of a face of the fan.
        gathered.clear();
        for (std::int32_t f : vf[u])
            for (std::int32_t p = head[f]; p >= 0; p = next[p]) gathered.push_back(p);
        best_face.assign(gathered.size() + 1, -1);
        const double b2 = lim.bound * lim.bound, near2 = b2 / 16.0;
        for (std::size_t i = 0; i <= gathered.size(); ++i) {
            double p[3];
            if (i < gathered.size()) {
                for (int c = 0; c < 3; ++c) p[c] = pts[3 * static_cast<std::size_t>(gathered[i]) + c];
            } else {
                pos(u, p);
            }
            double least = 0.0;
            for (std::int32_t f : changed) {
                double a[3], b[3], c[3];
                const std::int32_t* t = &fv[3 * f];
                pos(t[0] == u ? v : t[0], a);
                pos(t[1] == u ? v : t[1], b);
                pos(t[2] == u ? v : t[2], c);
                const double d = point_triangle_distance2(p, a, b, c);
                if (best_face[i] < 0 || d < least) {
                    least = d;
                    best_face[i] = f;
                }
                // Near enough: the face holds it.
                if (least <= near2) break;
            }
            if (!(least <= b2)) return false;
        }
        return true;
    }

    void collapse(std::int32_t u, std::int32_t v)
    {
        // Place the gathered points and u itself on their faces of the fan.
        for (std::int32_t f : vf[u]) head[f] = -1;
        for (std::size_t i = 0; i < gathered.size(); ++i) {
            const std::int32_t p = gathered[i], f = best_face[i];
            next[p] = head[f];
            head[f] = p;
        }
        {
            const std::int32_t p = static_cast<std::int32_t>(pts.size() / 3);
            double at[3];
            pos(u, at);
            for (double c : at) pts.push_back(static_cast<float>(c));
            const std::int32_t f = best_face[gathered.size()];
            next.push_back(head[f]);
            head[f] = p;
        }
        // The edge's faces go (first, so v's fan has room), u's other faces turn to v.
        for (std::int32_t f : vf[u]) {
            std::int32_t* t = &fv[3 * f];
            if (t[0] != v && t[1] != v && t[2] != v) continue;
            face_alive[f] = 0;
            --alive;
            for (int c = 0; c < 3; ++c)
                if (t[c] != u) vf.erase(t[c], f);
        }
        for (std::int32_t f : vf[u]) {
            if (face_alive[f] == 0) continue;
            std::int32_t* t = &fv[3 * f];
            for (int c = 0; c < 3; ++c)
                if (t[c] == u) t[c] = v;
            vf.push(v, f);
        }
        vf.clear(u);
        heap.remove(u);
        volume[piece[v]] += volume_change;
        q[v].add(q[u]);
        ++collapses;
        // v and its ring change: new candidates.
        // v's candidates all change; a neighbour's only where it went to u or
        // v, or where v is now its cheapest.
        std::vector<std::int32_t>& ring = nu;
        neighbours(v, ring);
        tried[v] = 0;
        push_best(v);
        for (std::int32_t x : ring) {
            if (locked[x] != 0) continue;
            const std::int32_t was = heap.at[x] >= 0 ? heap.to[x] : -1;
            if (was < 0 || was == u || was == v) {
                tried[x] = 0;
                push_best(x);
            } else if (may_go(x, v)) {
                const double c = cost(x, v);
                if (c < heap.cost[x]) heap.set(x, c, v);
            }
        }
    }
};

// The undirected edges of faces as sorted keys, each with its count, and the
// directed ones.
std::uint64_t edge_key(std::int32_t a, std::int32_t b)
{
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) | static_cast<std::uint32_t>(b);
}

bool edge_facts(std::vector<std::int32_t> const& faces, std::vector<std::uint64_t>* open)
{
    std::vector<std::uint64_t> directed;
    directed.reserve(faces.size());
    for (std::size_t f = 0; f + 2 < faces.size(); f += 3)
        for (int c = 0; c < 3; ++c) {
            const std::int32_t a = faces[f + c], b = faces[f + (c + 1) % 3];
            if (a == b) return false;
            directed.push_back(edge_key(a, b));
        }
    std::sort(directed.begin(), directed.end());
    open->clear();
    for (std::size_t i = 0; i < directed.size(); ++i) {
        if (i + 1 < directed.size() && directed[i] == directed[i + 1]) return false;
        const std::uint64_t k = directed[i];
        const std::uint64_t back = (k << 32) | (k >> 32);
        if (!std::binary_search(directed.begin(), directed.end(), back)) open->push_back(std::min(k, back));
    }
    std::sort(open->begin(), open->end());
    // A directed edge once and its reverse at most once: an undirected edge
    // in at most two faces.
    return true;
}

long pieces(std::vector<std::int32_t> const& faces, long nvertices)
{
    std::vector<std::int32_t> parent(static_cast<std::size_t>(nvertices), -1);
    auto root = [&](std::int32_t x) {
        while (parent[x] >= 0 && parent[parent[x]] >= 0) x = parent[x] = parent[parent[x]];
        return parent[x] >= 0 ? parent[x] : x;
    };
    for (std::size_t f = 0; f + 2 < faces.size(); f += 3) {
        const std::int32_t a = root(faces[f]);
        for (int c = 1; c < 3; ++c) {
            const std::int32_t b = root(faces[f + c]);
            if (b != a) parent[b] = a;
        }
    }
    std::vector<std::uint8_t> used(static_cast<std::size_t>(nvertices), 0);
    for (std::int32_t x : faces) used[x] = 1;
    long n = 0;
    for (long x = 0; x < nvertices; ++x)
        if (used[x] != 0 && parent[x] < 0) ++n;
    return n;
}

// The largest distance of a held point from the face that holds it.
double largest_held(collapse_window const& w)
{
    const long nf = static_cast<long>(w.faces.size() / 3);
    if (w.point_start.size() != static_cast<std::size_t>(nf) + 1) return 0.0;
    double largest = 0.0;
    for (long f = 0; f < nf; ++f) {
        double c[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) c[i][j] = w.xyz[3 * static_cast<std::size_t>(w.faces[3 * f + i]) + j];
        for (std::int32_t p = w.point_start[f]; p < w.point_start[f + 1]; ++p) {
            const float* x = &w.points[3 * static_cast<std::size_t>(p)];
            const double xp[3] = {x[0], x[1], x[2]};
            largest = std::max(largest, point_triangle_distance2(xp, c[0], c[1], c[2]));
        }
    }
    return std::sqrt(largest);
}

} // namespace

bool window_sound(std::vector<std::int32_t> const& before, std::vector<std::int32_t> const& after, long nvertices)
{
    for (std::int32_t x : after)
        if (x < 0 || x >= nvertices) return false;
    std::vector<std::uint64_t> open_before, open_after;
    if (!edge_facts(before, &open_before) || !edge_facts(after, &open_after)) return false;
    return open_before == open_after && pieces(before, nvertices) == pieces(after, nvertices);
}

collapse_result collapse_edges(collapse_window* w, collapse_limits const& lim)
{
    collapser k;
    k.w = w;
    k.lim = lim;
    k.nv = static_cast<long>(w->xyz.size() / 3);
    k.nf = static_cast<long>(w->faces.size() / 3);
    collapse_result r;
    r.faces_before = k.nf;
    r.faces_after = k.nf;
    const bool has_points = w->point_start.size() == static_cast<std::size_t>(k.nf) + 1;
    if (k.nf <= lim.target_faces) {
        r.largest_distance = largest_held(*w);
        return r;
    }
    k.fv = w->faces;
    k.face_alive.assign(static_cast<std::size_t>(k.nf), 1);
    k.alive = k.nf;
    k.locked.assign(static_cast<std::size_t>(k.nv), 0);
    if (w->fixed.size() == static_cast<std::size_t>(k.nv)) k.locked = w->fixed;
    // A vertex of more faces than a fan holds keeps them all.
    k.vf.resize(k.nv);
    k.full.assign(static_cast<std::size_t>(k.nv), 0);
    for (long f = 0; f < k.nf; ++f)
        for (int c = 0; c < 3; ++c)
            if (!k.vf.push(k.fv[3 * f + c], static_cast<std::int32_t>(f))) k.full[k.fv[3 * f + c]] = 1;
    for (long x = 0; x < k.nv; ++x)
        if (k.full[x] != 0) k.locked[x] = 1;
    k.planes.assign(static_cast<std::size_t>(k.nv), 0);
    if (w->planes.size() == static_cast<std::size_t>(k.nv)) k.planes = w->planes;
    // The window's open edges (and any edge not in exactly two faces of
    // opposite turn) keep their vertices.
    k.rim.assign(static_cast<std::size_t>(k.nv), 0);
    {
        std::vector<std::uint64_t> directed;
        directed.reserve(3 * static_cast<std::size_t>(k.nf));
        for (long f = 0; f < k.nf; ++f)
            for (int c = 0; c < 3; ++c) directed.push_back(edge_key(k.fv[3 * f + c], k.fv[3 * f + (c + 1) % 3]));
        std::sort(directed.begin(), directed.end());
        for (std::size_t i = 0; i < directed.size(); ++i) {
            const std::uint64_t e = directed[i];
            const std::uint64_t back = (e << 32) | (e >> 32);
            const bool twice = (i + 1 < directed.size() && directed[i + 1] == e) || (i > 0 && directed[i - 1] == e);
            if (twice || !std::binary_search(directed.begin(), directed.end(), back)) {
                k.rim[static_cast<std::size_t>(e >> 32)] = 1;
                k.rim[static_cast<std::size_t>(e & 0xffffffffu)] = 1;
            }
        }
    }
    for (long x = 0; x < k.nv; ++x)
        if (k.rim[x] != 0) k.locked[x] = 1;
    // The pieces, and the volumes of those without a rim vertex.
    {
        std::vector<std::int32_t> parent(static_cast<std::size_t>(k.nv));
        for (long x = 0; x < k.nv; ++x) parent[x] = static_cast<std::int32_t>(x);
        auto root = [&](std::int32_t x) {
            while (parent[x] != x) x = parent[x] = parent[parent[x]];
            return x;
        };
        for (long f = 0; f < k.nf; ++f)
            for (int c = 1; c < 3; ++c) {
                const std::int32_t a = root(k.fv[3 * f]), b = root(k.fv[3 * f + c]);
                if (a != b) parent[std::max(a, b)] = std::min(a, b);
            }
        k.piece.resize(static_cast<std::size_t>(k.nv));
        for (long x = 0; x < k.nv; ++x) k.piece[x] = root(static_cast<std::int32_t>(x));
        k.volume.assign(static_cast<std::size_t>(k.nv), 0.0);
        for (long x = 0; x < k.nv; ++x)
            if (k.rim[x] != 0) k.volume[k.piece[x]] = std::nan("");
        std::vector<std::int32_t> faces_of(static_cast<std::size_t>(k.nv), 0);
        for (long f = 0; f < k.nf; ++f) {
            k.volume[k.piece[k.fv[3 * f]]] += k.volume_of(k.fv[3 * f], k.fv[3 * f + 1], k.fv[3 * f + 2]);
            ++faces_of[k.piece[k.fv[3 * f]]];
        }
        // A small piece that reaches the rim may be a small closed one cut by
        // the window, whose volume no window sees whole: it is kept as it is.
        for (long x = 0; x < k.nv; ++x) {
            const std::int32_t p = k.piece[x];
            if (k.volume[p] != k.volume[p] && faces_of[p] < small_piece) k.locked[x] = 1;
        }
    }
    // Quadrics of the faces' planes.
    k.q.resize(static_cast<std::size_t>(k.nv));
    for (long f = 0; f < k.nf; ++f) {
        double n[3], p[3];
        k.cross_of(k.fv[3 * f], k.fv[3 * f + 1], k.fv[3 * f + 2], n);
        const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (!(l > 0.0)) continue;
        const double a = n[0] / l, b = n[1] / l, c = n[2] / l;
        k.pos(k.fv[3 * f], p);
        const double d = -(a * p[0] + b * p[1] + c * p[2]);
        const double wgt = 0.5 * l;
        quadric fq;
        const double e[4] = {a, b, c, d};
        int i = 0;
        for (int r0 = 0; r0 < 4; ++r0)
            for (int c0 = r0; c0 < 4; ++c0) fq.q[i++] = wgt * e[r0] * e[c0];
        for (int c0 = 0; c0 < 3; ++c0) k.q[k.fv[3 * f + c0]].add(fq);
    }
    // The points the faces hold.
    k.head.assign(static_cast<std::size_t>(k.nf), -1);
    if (has_points) {
        k.pts = w->points;
        k.next.assign(k.pts.size() / 3, -1);
        for (long f = k.nf - 1; f >= 0; --f)
            for (std::int32_t p = w->point_start[f + 1] - 1; p >= w->point_start[f]; --p) {
                k.next[p] = k.head[f];
                k.head[f] = p;
            }
    }
    k.area_floor = 1e-6 * lim.scale * lim.scale;
    k.tried.assign(static_cast<std::size_t>(k.nv), 0);
    k.heap.cost.assign(static_cast<std::size_t>(k.nv), 0.0);
    k.heap.to.assign(static_cast<std::size_t>(k.nv), -1);
    k.heap.at.assign(static_cast<std::size_t>(k.nv), -1);
    for (std::int32_t u = 0; u < k.nv; ++u) k.push_best(u);
    while (k.alive > lim.target_faces && !k.heap.heap.empty()) {
        const std::int32_t u = k.heap.heap[0], v = k.heap.to[u];
        if (!k.allowed(u, v)) {
            ++k.refused;
            k.neighbours(u, k.scratch);
            const std::size_t i =
                static_cast<std::size_t>(std::find(k.scratch.begin(), k.scratch.end(), v) - k.scratch.begin());
            if (i < 32) {
                k.tried[u] |= 1u << i;
                k.push_best(u);
            } else {
                k.heap.remove(u); // no room to note the refusal: u stays
            }
            continue;
        }
        k.collapse(u, v);
    }
    // The kept faces in their first order, with the points they hold.
    std::vector<std::int32_t> kept, start, before;
    std::vector<float> points;
    kept.reserve(3 * static_cast<std::size_t>(k.alive));
    start.reserve(static_cast<std::size_t>(k.alive) + 1);
    points.reserve(k.pts.size());
    start.push_back(0);
    double largest = 0.0;
    for (long f = 0; f < k.nf; ++f) {
        if (k.face_alive[f] == 0) continue;
        const std::int32_t* t = &k.fv[3 * f];
        kept.insert(kept.end(), t, t + 3);
        double a[3], b[3], c[3];
        k.pos(t[0], a);
        k.pos(t[1], b);
        k.pos(t[2], c);
        for (std::int32_t p = k.head[f]; p >= 0; p = k.next[p]) {
            const float* x = &k.pts[3 * static_cast<std::size_t>(p)];
            points.insert(points.end(), x, x + 3);
            const double xp[3] = {x[0], x[1], x[2]};
            largest = std::max(largest, point_triangle_distance2(xp, a, b, c));
        }
        start.push_back(static_cast<std::int32_t>(points.size() / 3));
    }
    r.collapses = k.collapses;
    r.refused = k.refused;
    const long nv = k.nv;
    k = collapser{}; // its tables go before the check sorts the edges
    if (!window_sound(w->faces, kept, nv)) {
        r.sound = false;
        r.largest_distance = largest_held(*w);
        return r;
    }
    w->faces.swap(kept);
    w->point_start.swap(start);
    w->points.swap(points);
    r.faces_after = static_cast<long>(w->faces.size() / 3);
    r.largest_distance = std::sqrt(largest);
    return r;
}

} // namespace fractallevelset
} // namespace qorcuda
