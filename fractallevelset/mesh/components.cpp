#include "fractallevelset/mesh/components.hpp"

#include "qorbase/messages.hpp"

#include <algorithm>
#include <new>

namespace qorcuda {
namespace fractallevelset {

namespace {

std::int64_t find_root(std::vector<std::int64_t>& p, std::int64_t x)
{
    while (p[x] != x) {
        p[x] = p[p[x]];
        x = p[x];
    }
    return x;
}

void join(std::vector<std::int64_t>& p, std::int64_t a, std::int64_t b)
{
    a = find_root(p, a);
    b = find_root(p, b);
    if (a == b) return;
    if (b < a) std::swap(a, b);
    p[b] = a;
}

bool on_box(component_labeller const& l, const float* v)
{
    for (int c = 0; c < 3; ++c)
        if (v[c] == l.face_lo[c] || v[c] == l.face_hi[c]) return true;
    return false;
}

void merge_into(component_stats& to, component_stats const& from)
{
    to.triangles += from.triangles;
    to.volume += from.volume;
    to.open = to.open || from.open;
    if (from.first_vertex >= 0 && (to.first_vertex < 0 || from.first_vertex < to.first_vertex))
        to.first_vertex = from.first_vertex;
}

} // namespace

void component_begin(component_labeller* l, const float lo[3], const float hi[3])
{
    *l = component_labeller();
    for (int c = 0; c < 3; ++c) {
        l->face_lo[c] = lo[c];
        l->face_hi[c] = hi[c];
    }
}

double face_signed_volume(const float* a, const float* b, const float* c)
{
    const double x[3] = {
        static_cast<double>(b[1]) * c[2] - static_cast<double>(b[2]) * c[1],
        static_cast<double>(b[2]) * c[0] - static_cast<double>(b[0]) * c[2],
        static_cast<double>(b[0]) * c[1] - static_cast<double>(b[1]) * c[0],
    };
    return (a[0] * x[0] + a[1] * x[1] + a[2] * x[2]) / 6.0;
}

std::int64_t component_vertex_label(component_labeller const& l, std::int64_t id)
{
    const std::int64_t nb = static_cast<std::int64_t>(l.below_labels.size());
    const std::int64_t n = static_cast<std::int64_t>(l.labels.size());
    if (id >= l.first && id < l.first + n) return l.labels[id - l.first];
    if (id >= l.below_first && id < l.below_first + nb) return l.below_labels[id - l.below_first];
    return -1;
}

int component_label_slab(component_labeller* l, slab_mesh const& s, std::vector<std::int64_t>* face_labels)
{
    try {
        // The slab labelled last becomes the slab below.
        if (l->slabs++ > 0) {
            l->below_first = l->first;
            l->below_labels.swap(l->labels);
            l->below_xyz.swap(l->xyz);
        }
        const long nv = s.nvertices;
        const float* xyz = s.vertices;
        l->first = s.first_vertex;
        std::vector<std::int64_t>& p = l->scratch;
        p.resize(static_cast<std::size_t>(nv));
        for (long i = 0; i < nv; ++i) p[i] = i;
        const std::int64_t lo = l->below_first, hi = s.first_vertex + nv;
        const std::int64_t nbelow = static_cast<std::int64_t>(l->below_labels.size());
        for (long f = 0; f < s.nfaces; ++f) {
            const std::int64_t* v = s.faces + 3 * f;
            for (int c = 0; c < 3; ++c)
                if (v[c] < lo || v[c] >= hi || (v[c] < s.first_vertex && v[c] >= lo + nbelow)) {
                    qor::error_line("error: slab %ld: face %ld names vertex %lld, neither of the slab nor of the "
                                    "one below",
                                    s.slab, f, static_cast<long long>(v[c]));
                    return -1;
                }
            std::int64_t a = -1;
            for (int c = 0; c < 3; ++c)
                if (v[c] >= s.first_vertex) {
                    if (a >= 0) join(p, a, v[c] - s.first_vertex);
                    a = v[c] - s.first_vertex;
                }
        }
        // One label per piece of the slab, in the order of its first vertex.
        l->labels.assign(static_cast<std::size_t>(nv), -1);
        for (long i = 0; i < nv; ++i) {
            const std::int64_t r = find_root(p, i);
            if (l->labels[r] < 0) {
                l->labels[r] = static_cast<std::int64_t>(l->parent.size());
                l->parent.push_back(l->labels[r]);
                component_stats st;
                st.first_vertex = s.first_vertex + i;
                l->stats.push_back(st);
            }
            l->labels[i] = l->labels[r];
            if (on_box(*l, xyz + 3 * i)) l->stats[l->labels[i]].open = true;
        }
        if (face_labels != nullptr) face_labels->resize(static_cast<std::size_t>(s.nfaces));
        for (long f = 0; f < s.nfaces; ++f) {
            const std::int64_t* v = s.faces + 3 * f;
            const std::int64_t a = component_vertex_label(*l, v[0]);
            join(l->parent, a, component_vertex_label(*l, v[1]));
            join(l->parent, a, component_vertex_label(*l, v[2]));
            const float* q[3];
            for (int c = 0; c < 3; ++c)
                q[c] = v[c] >= s.first_vertex ? xyz + 3 * (v[c] - s.first_vertex)
                                              : l->below_xyz.data() + 3 * (v[c] - l->below_first);
            component_stats& st = l->stats[a];
            st.triangles += 1;
            st.volume += face_signed_volume(q[0], q[1], q[2]);
            if (face_labels != nullptr) (*face_labels)[f] = a;
        }
        // Positions of this slab's vertices, for the faces of the next.
        l->xyz.assign(xyz, xyz + 3 * nv);
        return 1;
    } catch (std::bad_alloc const&) {
        qor::error_line("error: out of host memory labelling the components of slab %ld", s.slab);
        return -1;
    }
}

component_tally component_finish(component_labeller* l, component_choice choice, long min_triangles)
{
    const std::int64_t n = static_cast<std::int64_t>(l->parent.size());
    l->roots.clear();
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t r = find_root(l->parent, i);
        if (r == i)
            l->roots.push_back(i);
        else
            merge_into(l->stats[r], l->stats[i]);
    }
    l->kept.assign(static_cast<std::size_t>(n), 1);
    std::int64_t largest = -1;
    for (std::int64_t r : l->roots) {
        const component_stats& s = l->stats[r];
        if (largest < 0 || s.triangles > l->stats[largest].triangles ||
            (s.triangles == l->stats[largest].triangles && s.first_vertex < l->stats[largest].first_vertex))
            largest = r;
    }
    component_tally t;
    for (std::int64_t r : l->roots) {
        const component_stats& s = l->stats[r];
        bool keep = true;
        if (choice == component_choice::largest) keep = r == largest;
        if (choice == component_choice::outer) keep = s.open || s.volume >= 0.0;
        if (s.triangles < min_triangles) keep = false;
        l->kept[r] = keep ? 1 : 0;
        ++t.components;
        if (keep)
            ++t.kept;
        else {
            ++t.dropped;
            t.dropped_triangles += s.triangles;
        }
    }
    return t;
}

std::int64_t component_root(component_labeller& l, std::int64_t label) { return find_root(l.parent, label); }

bool component_kept(component_labeller& l, std::int64_t label)
{
    if (label < 0 || label >= static_cast<std::int64_t>(l.parent.size())) return false;
    return l.kept[find_root(l.parent, label)] != 0;
}

std::vector<component_stats> component_list(component_labeller& l)
{
    std::vector<component_stats> v;
    for (std::int64_t r : l.roots) v.push_back(l.stats[r]);
    return v;
}

} // namespace fractallevelset
} // namespace qorcuda
