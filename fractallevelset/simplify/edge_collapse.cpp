#include "fractallevelset/simplify/edge_collapse.hpp"

#include "fractallevelset/simplify/point_triangle.hpp"

#include <algorithm>
#include <cmath>

namespace qorcuda {
namespace fractallevelset {

namespace {

// The plane quadrics of a vertex's faces about the vertex itself: the
// squared distance of a point p + d from the planes, area-weighted, is
// d'A d + 2 b'd + c. Kept in floats; the offsets d are of the mesh's detail,
// so the terms are of one size.
struct quadric {
    float a[6] = {0, 0, 0, 0, 0, 0}; // xx xy xz yy yz zz
    float b[3] = {0, 0, 0};
    float c = 0;
    double at(const double d[3]) const
    {
        const double ad[3] = {a[0] * d[0] + a[1] * d[1] + a[2] * d[2], a[1] * d[0] + a[3] * d[1] + a[4] * d[2],
                              a[2] * d[0] + a[4] * d[1] + a[5] * d[2]};
        return d[0] * (ad[0] + 2.0 * b[0]) + d[1] * (ad[1] + 2.0 * b[1]) + d[2] * (ad[2] + 2.0 * b[2]) + c;
    }
    // o, a quadric about a point at -d from this one's, added in.
    void add(quadric const& o, const double d[3])
    {
        const double ad[3] = {o.a[0] * d[0] + o.a[1] * d[1] + o.a[2] * d[2],
                              o.a[1] * d[0] + o.a[3] * d[1] + o.a[4] * d[2],
                              o.a[2] * d[0] + o.a[4] * d[1] + o.a[5] * d[2]};
        const double cc = o.at(d);
        for (int i = 0; i < 6; ++i) a[i] = static_cast<float>(static_cast<double>(a[i]) + o.a[i]);
        for (int i = 0; i < 3; ++i) b[i] = static_cast<float>(static_cast<double>(b[i]) + ad[i] + o.b[i]);
        c = static_cast<float>(static_cast<double>(c) + cc);
    }
};

// The vertices' best collapses, smallest cost first (ties by vertex), one
// entry per vertex, updated in place.
struct collapse_heap {
    std::vector<float> cost;      // per vertex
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
    void set(std::int32_t u, float c, std::int32_t v)
    {
        to[u] = v;
        if (at[u] < 0) {
            cost[u] = c;
            at[u] = static_cast<std::int32_t>(heap.size());
            heap.push_back(u);
            up(heap.size() - 1);
            return;
        }
        const float old = cost[u];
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

// A changed face turns by less than the angle of this cosine (78 degrees):
// far from a flip, and loose enough for the rough parts of a fine grid's
// surface to reach the target.
constexpr double most_turn = 0.2;

// Pieces of fewer faces that reach the window's rim stay as they are.
constexpr std::int32_t small_piece = 1000;

// A vertex of more faces than this keeps them; no collapse makes a larger fan.
constexpr int fan_room = 24;

// Per-vertex marks.
constexpr std::uint8_t mark_locked = 1; // never removed
constexpr std::uint8_t mark_full = 2;   // more faces than fan_room: taken into by none
constexpr std::uint8_t mark_rim = 4;    // on an open edge of the window: other windows may join it to its like

struct collapser {
    collapse_window* w;
    collapse_limits lim;
    long nv = 0, nf = 0;
    std::vector<std::int32_t> fv;          // face vertices: corner 3 f + i of face f
    std::vector<std::int32_t> corner_next; // per corner: the next alive corner of its vertex, -1 at the end
    std::vector<std::int32_t> first;       // per vertex: its first corner, -1 when none
    std::vector<std::uint8_t> face_alive;
    std::vector<std::uint8_t> marks, planes;
    // The pieces wholly inside the window, closed: their signed volumes keep their sign.
    std::vector<std::int32_t> piece; // per vertex, the piece's number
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
    std::vector<std::int32_t> fu, nu, nvv, changed, gathered, scratch;
    std::vector<std::int32_t> best_face;

    bool locked(std::int32_t x) const { return (marks[x] & mark_locked) != 0; }
    bool rim(std::int32_t x) const { return (marks[x] & mark_rim) != 0; }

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

    // The alive faces of x, newest first.
    void faces_of(std::int32_t x, std::vector<std::int32_t>& out) const
    {
        out.clear();
        for (std::int32_t c = first[x]; c >= 0; c = corner_next[c]) out.push_back(c / 3);
    }

    void neighbours(std::int32_t x, std::vector<std::int32_t>& out) const
    {
        out.clear();
        for (std::int32_t k = first[x]; k >= 0; k = corner_next[k]) {
            const std::int32_t f = k / 3;
            for (int c = 0; c < 3; ++c) {
                const std::int32_t y = fv[3 * f + c];
                if (y != x && std::find(out.begin(), out.end(), y) == out.end()) out.push_back(y);
            }
        }
    }

    // Takes face f out of the list of its corner at vertex x.
    void unlink(std::int32_t x, std::int32_t f)
    {
        std::int32_t* at = &first[x];
        while (*at >= 0 && *at / 3 != f) at = &corner_next[*at];
        if (*at >= 0) *at = corner_next[*at];
    }

    bool may_go(std::int32_t u, std::int32_t v) const
    {
        return !locked(u) && (marks[v] & mark_full) == 0 && (planes[u] & ~planes[v]) == 0;
    }

    float cost(std::int32_t u, std::int32_t v) const
    {
        double pu[3], pv[3];
        pos(u, pu);
        pos(v, pv);
        const double d[3] = {pv[0] - pu[0], pv[1] - pu[1], pv[2] - pu[2]};
        const double e = q[u].at(d) + q[v].c;
        return e > 0.0 ? static_cast<float>(e) : 0.0f;
    }

    void push_best(std::int32_t u)
    {
        if (locked(u) || first[u] < 0) {
            heap.remove(u);
            return;
        }
        std::vector<std::int32_t>& n = scratch;
        neighbours(u, n);
        float best = 0.0f;
        std::int32_t to = -1;
        for (std::size_t i = 0; i < n.size(); ++i) {
            const std::int32_t v = n[i];
            if (i < 32 && (tried[u] >> i & 1u) != 0) continue;
            if (!may_go(u, v)) continue;
            const float c = cost(u, v);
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

    // The checks of u into v; on success, fu holds u's faces, gathered the
    // points to place and best_face the face of the fan each goes to.
    bool allowed(std::int32_t u, std::int32_t v)
    {
        // The two faces of the edge, and the vertices across it.
        std::int32_t across[2] = {-1, -1};
        int shared = 0;
        changed.clear();
        faces_of(u, fu);
        for (std::int32_t f : fu) {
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
        std::size_t fan_v = 0;
        for (std::int32_t k = first[v]; k >= 0; k = corner_next[k]) ++fan_v;
        if (fu.size() + fan_v - 4 > static_cast<std::size_t>(fan_room)) return false;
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
            if (!(n0[0] * n1[0] + n0[1] * n1[1] + n0[2] * n1[2] > most_turn * l0 * l1)) return false;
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
        if (rim(v))
            for (std::int32_t x : nu)
                if (rim(x) && x != v && std::find(nvv.begin(), nvv.end(), x) == nvv.end()) return false;
        // ... and on the edge between the two across: in both links, the
        // collapse would fold a closed piece flat.
        auto has_edge = [&](std::int32_t x, std::int32_t a, std::int32_t b) {
            for (std::int32_t k = first[x]; k >= 0; k = corner_next[k]) {
                const std::int32_t* t = &fv[3 * (k / 3)];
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
            for (std::int32_t f : fu) {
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
        for (std::int32_t f : fu)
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

    // u into v, after allowed(u, v).
    void collapse(std::int32_t u, std::int32_t v)
    {
        // Place the gathered points and u itself on their faces of the fan.
        for (std::int32_t f : fu) head[f] = -1;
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
        // The edge's faces go, u's other faces turn to v (their corners at u
        // join v's list, in u's order).
        for (std::int32_t f : fu) {
            const std::int32_t* t = &fv[3 * f];
            if (t[0] != v && t[1] != v && t[2] != v) continue;
            face_alive[f] = 0;
            --alive;
            for (int c = 0; c < 3; ++c)
                if (t[c] != u) unlink(t[c], f);
        }
        for (std::size_t i = fu.size(); i-- > 0;) {
            const std::int32_t f = fu[i];
            if (face_alive[f] == 0) continue;
            std::int32_t k = 3 * f;
            while (fv[k] != u) ++k;
            fv[k] = v;
            corner_next[k] = first[v];
            first[v] = k;
        }
        first[u] = -1;
        heap.remove(u);
        volume[piece[v]] += volume_change;
        {
            double pu[3], pv[3];
            pos(u, pu);
            pos(v, pv);
            const double d[3] = {pv[0] - pu[0], pv[1] - pu[1], pv[2] - pu[2]};
            q[v].add(q[u], d);
        }
        ++collapses;
        // v and its ring change: new candidates.
        // v's candidates all change; a neighbour's only where it went to u or
        // v, or where v is now its cheapest.
        std::vector<std::int32_t>& ring = nu;
        neighbours(v, ring);
        tried[v] = 0;
        push_best(v);
        for (std::int32_t x : ring) {
            if (locked(x)) continue;
            const std::int32_t was = heap.at[x] >= 0 ? heap.to[x] : -1;
            if (was < 0 || was == u || was == v) {
                tried[x] = 0;
                push_best(x);
            } else if (may_go(x, v)) {
                const float c = cost(x, v);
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
    collapse_result r;
    const long nv = static_cast<long>(w->xyz.size() / 3);
    const long nf = static_cast<long>(w->faces.size() / 3);
    r.faces_before = nf;
    r.faces_after = nf;
    if (nf <= lim.target_faces) {
        r.largest_distance = largest_held(*w);
        return r;
    }
    // What the whole-window check compares the result with: the open edges
    // (their vertices are the rim) and the pieces. A window that fails it as
    // it comes is left so.
    std::vector<std::uint64_t> open_before, open_after;
    bool in_range = true;
    for (std::int32_t x : w->faces) in_range = in_range && x >= 0 && x < nv;
    if (!in_range || !edge_facts(w->faces, &open_before)) {
        r.sound = false;
        r.largest_distance = largest_held(*w);
        return r;
    }
    const long pieces_before = pieces(w->faces, nv);
    const bool has_points = w->point_start.size() == static_cast<std::size_t>(nf) + 1;
    collapser k;
    k.w = w;
    k.lim = lim;
    k.nv = nv;
    k.nf = nf;
    k.fv = w->faces;
    k.face_alive.assign(static_cast<std::size_t>(nf), 1);
    k.alive = nf;
    k.marks.assign(static_cast<std::size_t>(nv), 0);
    if (w->fixed.size() == static_cast<std::size_t>(nv))
        for (long x = 0; x < nv; ++x)
            if (w->fixed[x] != 0) k.marks[x] |= mark_locked;
    for (std::uint64_t e : open_before) {
        k.marks[static_cast<std::size_t>(e >> 32)] |= mark_rim | mark_locked;
        k.marks[static_cast<std::size_t>(e & 0xffffffffu)] |= mark_rim | mark_locked;
    }
    // Each vertex's corners as a list, in face order; a vertex of more faces
    // than a fan holds keeps them all.
    k.first.assign(static_cast<std::size_t>(nv), -1);
    k.corner_next.assign(3 * static_cast<std::size_t>(nf), -1);
    {
        std::vector<std::uint8_t> count(static_cast<std::size_t>(nv), 0);
        for (std::int32_t c = static_cast<std::int32_t>(3 * nf); c-- > 0;) {
            const std::int32_t x = k.fv[c];
            k.corner_next[c] = k.first[x];
            k.first[x] = c;
            if (count[x] <= fan_room) ++count[x];
            if (count[x] > fan_room) k.marks[x] |= mark_full | mark_locked;
        }
    }
    k.planes.assign(static_cast<std::size_t>(nv), 0);
    if (w->planes.size() == static_cast<std::size_t>(nv)) k.planes = w->planes;
    // The pieces, and the volumes of those without a rim vertex.
    {
        std::vector<std::int32_t> parent(static_cast<std::size_t>(nv));
        for (long x = 0; x < nv; ++x) parent[x] = static_cast<std::int32_t>(x);
        auto root = [&](std::int32_t x) {
            while (parent[x] != x) x = parent[x] = parent[parent[x]];
            return x;
        };
        for (long f = 0; f < nf; ++f)
            for (int c = 1; c < 3; ++c) {
                const std::int32_t a = root(k.fv[3 * f]), b = root(k.fv[3 * f + c]);
                if (a != b) parent[std::max(a, b)] = std::min(a, b);
            }
        // Pieces numbered in order of their least vertex.
        k.piece.resize(static_cast<std::size_t>(nv));
        std::int32_t npieces = 0;
        for (long x = 0; x < nv; ++x) {
            const std::int32_t rx = root(static_cast<std::int32_t>(x));
            k.piece[x] = rx == x ? npieces++ : k.piece[rx];
        }
        std::vector<std::int32_t>().swap(parent);
        k.volume.assign(static_cast<std::size_t>(npieces), 0.0);
        for (long x = 0; x < nv; ++x)
            if (k.rim(static_cast<std::int32_t>(x))) k.volume[k.piece[x]] = std::nan("");
        std::vector<std::int32_t> faces_in(static_cast<std::size_t>(npieces), 0);
        for (long f = 0; f < nf; ++f) {
            k.volume[k.piece[k.fv[3 * f]]] += k.volume_of(k.fv[3 * f], k.fv[3 * f + 1], k.fv[3 * f + 2]);
            ++faces_in[k.piece[k.fv[3 * f]]];
        }
        // A small piece that reaches the rim may be a small closed one cut by
        // the window, whose volume no window sees whole: it is kept as it is.
        for (long x = 0; x < nv; ++x) {
            const std::int32_t p = k.piece[x];
            if (k.volume[p] != k.volume[p] && faces_in[p] < small_piece) k.marks[x] |= mark_locked;
        }
    }
    // Quadrics of the faces' planes, each about its corners.
    k.q.resize(static_cast<std::size_t>(nv));
    for (long f = 0; f < nf; ++f) {
        double n[3];
        k.cross_of(k.fv[3 * f], k.fv[3 * f + 1], k.fv[3 * f + 2], n);
        const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (!(l > 0.0)) continue;
        const double a = n[0] / l, b = n[1] / l, c = n[2] / l;
        const double wgt = 0.5 * l;
        const double fa[6] = {wgt * a * a, wgt * a * b, wgt * a * c, wgt * b * b, wgt * b * c, wgt * c * c};
        for (int c0 = 0; c0 < 3; ++c0) {
            quadric& qx = k.q[k.fv[3 * f + c0]];
            for (int i = 0; i < 6; ++i) qx.a[i] = static_cast<float>(static_cast<double>(qx.a[i]) + fa[i]);
        }
    }
    // The points the faces hold.
    k.head.assign(static_cast<std::size_t>(nf), -1);
    if (has_points) {
        k.pts = w->points;
        k.next.assign(k.pts.size() / 3, -1);
        for (long f = nf - 1; f >= 0; --f)
            for (std::int32_t p = w->point_start[f + 1] - 1; p >= w->point_start[f]; --p) {
                k.next[p] = k.head[f];
                k.head[f] = p;
            }
    }
    k.area_floor = 1e-6 * lim.scale * lim.scale;
    k.tried.assign(static_cast<std::size_t>(nv), 0);
    k.heap.cost.assign(static_cast<std::size_t>(nv), 0.0f);
    k.heap.to.assign(static_cast<std::size_t>(nv), -1);
    k.heap.at.assign(static_cast<std::size_t>(nv), -1);
    for (std::int32_t u = 0; u < nv; ++u) k.push_best(u);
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
    std::vector<std::int32_t> kept, start;
    std::vector<float> points;
    kept.reserve(3 * static_cast<std::size_t>(k.alive));
    start.reserve(static_cast<std::size_t>(k.alive) + 1);
    points.reserve(k.pts.size());
    start.push_back(0);
    double largest = 0.0;
    for (long f = 0; f < nf; ++f) {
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
    k = collapser{}; // its tables go before the check sorts the edges
    if (!edge_facts(kept, &open_after) || open_after != open_before || pieces(kept, nv) != pieces_before) {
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
