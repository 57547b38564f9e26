/*
 * Finds the connected components of a mesh that arrives in slabs, by union-find over labels, and
 * gathers each one's triangle count, signed volume and contact with the box. A slab is first
 * joined within itself, so that one label for each piece enters the run's table; its faces then
 * join labels across slabs through a window of recent vertices. Compaction folds components the
 * window no longer names into running totals, and component_finish decides the rest. Labels change
 * at a compaction while serials last, and the fate table leads from a serial to its component's
 * decision.
 */
#include "fractallevelset/mesh/components.hpp"

#include "qorbase/messages.hpp"

#include <algorithm>
#include <new>

namespace qorcuda {
namespace fractallevelset {

namespace {

// Halves the path as it climbs: with parents 3 to 2 to 1 to 0, a search from 3 points 3 at 1,
// steps there and then reaches 0. Later searches are shorter, which is why p is not const.
std::int64_t find_root(std::vector<std::int64_t>& p, std::int64_t x)
{
    while (p[x] != x) {
        p[x] = p[p[x]];
        x = p[x];
    }
    return x;
}

// The smaller root wins, so a root is the smallest label of its set: joining roots 5 and 2 sets
// p[5] = 2. Figures are not moved here; flatten does that.
void join(std::vector<std::int64_t>& p, std::int64_t a, std::int64_t b)
{
    a = find_root(p, a);
    b = find_root(p, b);
    if (a == b) return;
    if (b < a) std::swap(a, b);
    p[b] = a;
}

// Compares floats exactly, so lo and hi must be the very values the box vertices carry; one
// matching coordinate is enough.
bool on_box(component_labeller const& l, const float* v)
{
    for (int c = 0; c < 3; ++c)
        if (v[c] == l.face_lo[c] || v[c] == l.face_hi[c]) return true;
    return false;
}

// A negative first_vertex means none yet, so it must not win the minimum.
void merge_into(component_stats& to, component_stats const& from)
{
    to.triangles += from.triangles;
    to.volume += from.volume;
    to.open = to.open || from.open;
    if (from.first_vertex >= 0 && (to.first_vertex < 0 || from.first_vertex < to.first_vertex))
        to.first_vertex = from.first_vertex;
}

} // namespace

void component_begin(component_labeller* l, const float lo[3], const float hi[3], component_choice choice,
                     long min_triangles)
{
    *l = component_labeller();
    for (int c = 0; c < 3; ++c) {
        l->face_lo[c] = lo[c];
        l->face_hi[c] = hi[c];
    }
    // Kept here because compaction decides finished components before component_finish is called;
    // the choice and minimum passed there should be these same ones.
    l->choice = choice;
    l->min_triangles = min_triangles;
}

// A sixth of a . (b x c), the signed volume of the tetrahedron from the origin to the face. Over a
// closed, consistently oriented surface the terms sum to the enclosed volume, wherever the origin
// lies. The unit points on x, y and z, in that order, give 1/6, and swapping two corners gives
// -1/6.
double face_signed_volume(const float* a, const float* b, const float* c)
{
    const double x[3] = {
        static_cast<double>(b[1]) * c[2] - static_cast<double>(b[2]) * c[1],
        static_cast<double>(b[2]) * c[0] - static_cast<double>(b[0]) * c[2],
        static_cast<double>(b[0]) * c[1] - static_cast<double>(b[1]) * c[0],
    };
    return (a[0] * x[0] + a[1] * x[1] + a[2] * x[2]) / 6.0;
}

// The label may be one that has been joined to another, so it need not be a root; -1 for an id
// outside the window.
std::int64_t component_vertex_label(component_labeller const& l, std::int64_t id)
{
    const std::int64_t* v = l.labels.at(id);
    return v != nullptr ? *v : -1;
}

std::int64_t component_vertex_serial(component_labeller const& l, std::int64_t id)
{
    const std::int64_t a = component_vertex_label(l, id);
    return a >= 0 ? l.serial[static_cast<std::size_t>(a)] : -1;
}

namespace {

// Equal counts go to the smaller first vertex, so the result does not depend on the order of
// comparison: of two components with 100 triangles, the one starting at vertex 7 beats the one
// starting at 30.
bool larger(component_stats const& a, component_stats const& b)
{
    return a.triangles > b.triangles || (a.triangles == b.triangles && a.first_vertex < b.first_vertex);
}

// Folds a finished component into the running figures; its ordinal.
std::int64_t fold(component_labeller* l, component_stats const& s)
{
    // The ordinal is the count before this component, which is also the index its flag gets in
    // ordinal_kept below.
    const std::int64_t ordinal = l->finished.components++;
    l->finished_triangles += s.triangles;
    if (l->finished_largest_ordinal < 0 || larger(s, l->finished_largest)) {
        l->finished_largest = s;
        l->finished_largest_ordinal = ordinal;
    }
    bool keep = false;
    if (l->choice != component_choice::largest) {
        // Under all and outer a finished component is decided now; under largest at the end.
        keep = component_kept(l->choice, l->min_triangles, s, false);
        if (keep)
            ++l->finished.kept;
        else {
            ++l->finished.dropped;
            l->finished.dropped_triangles += s.triangles;
        }
    }
    // Under largest this 0 is provisional: component_finish sets the flag of the winner to 1.
    if (l->keep_fates) l->ordinal_kept.push_back(keep ? 1 : 0);
    return ordinal;
}

// Points every label at its root and gathers the figures there (once: a
// label's figures are emptied as they move).
void flatten(component_labeller* l)
{
    const std::size_t n = l->parent.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t r = find_root(l->parent, static_cast<std::int64_t>(i));
        l->parent[i] = r;
        if (r == static_cast<std::int64_t>(i)) continue;
        // The label's own figures go straight to the root, and emptying them next lets flatten run
        // again without counting twice.
        merge_into(l->stats[static_cast<std::size_t>(r)], l->stats[i]);
        l->stats[i] = component_stats();
    }
}

// With keep_fates: each label that is not a root names its root's serial.
void note_joined_fates(component_labeller* l)
{
    if (!l->keep_fates) return;
    for (std::size_t i = 0; i < l->parent.size(); ++i) {
        const std::size_t r = static_cast<std::size_t>(l->parent[i]);
        // Needs the parents flattened, so that r is a root. Serial 0 is stored as -2 and serial 3
        // as -5, leaving -1 for undecided and values from 0 up for ordinals.
        if (r != i) l->fate[static_cast<std::size_t>(l->serial[i])] = -2 - l->serial[r];
    }
}

} // namespace

// Shrinks the table to the components that vertices in the window still name. With roots 0, 2 and
// 5 and the window naming only 0 and 5, component 2 is folded, 0 stays 0, 5 becomes 1 and live is
// 2.
void component_compact(component_labeller* l)
{
    flatten(l);
    note_joined_fates(l);
    const std::size_t n = l->parent.size();
    std::vector<std::int64_t>& to = l->renumber;
    to.assign(n, -1);
    std::vector<std::int64_t>& v = l->labels.values;
    // Marks with 0 each root the window still reaches; the true new index replaces the mark below.
    for (std::int64_t a : v) to[static_cast<std::size_t>(l->parent[static_cast<std::size_t>(a)])] = 0;
    std::size_t live = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (l->parent[i] != static_cast<std::int64_t>(i)) continue;
        if (to[i] < 0) {
            // Later faces can name only ids in the window or newer, so this component can gain
            // nothing more and its figures are final.
            const std::int64_t ordinal = fold(l, l->stats[i]);
            if (l->keep_fates) l->fate[static_cast<std::size_t>(l->serial[i])] = ordinal;
            continue;
        }
        // Live roots keep their order (and a root stays the smallest label of its component).
        to[i] = static_cast<std::int64_t>(live);
        // Moving in place works because live never exceeds i, so no entry is overwritten before it
        // has been read.
        l->stats[live] = l->stats[i];
        l->serial[live] = l->serial[i];
        ++live;
    }
    // Looks up the old parents, so it has to come before the table is cut down.
    for (std::int64_t& a : v) a = to[static_cast<std::size_t>(l->parent[static_cast<std::size_t>(a)])];
    l->parent.resize(live);
    for (std::size_t i = 0; i < live; ++i) l->parent[i] = static_cast<std::int64_t>(i);
    l->stats.resize(live);
    l->serial.resize(live);
    l->live = live;
}

// Slabs are to come in id order. Returns 1, or -1 after an error line.
int component_label_slab(component_labeller* l, slab_mesh const& s, std::vector<std::int64_t>* face_serials)
{
    try {
        const long nv = s.nvertices;
        if ((nv > 0 && s.vertices == nullptr) || (s.nfaces > 0 && s.faces == nullptr)) {
            qor::error_line("error: slab %ld has no indexed mesh to label", s.slab);
            return -1;
        }
        // The ids the faces may name: the window's from the slab's oldest on,
        // when the slab's ids follow the window's, and the slab's own.
        const bool follows = l->slabs == 0 || s.first_vertex == l->labels.end();
        // For a first slab, or one whose ids do not follow the window's, this stays and its faces
        // may name its own vertices only.
        std::int64_t oldest = s.first_vertex;
        if (follows && l->slabs > 0) {
            oldest = slab_oldest_vertex(s, l->labels.previous);
            // The two clamps keep the bound between the window's first id and the slab's first.
            if (oldest < l->labels.first) oldest = l->labels.first;
            if (oldest > s.first_vertex) oldest = s.first_vertex;
        }
        const std::int64_t hi = s.first_vertex + nv;
        // All faces are checked before any label or figure changes, so the lookups further down
        // cannot miss.
        for (long f = 0; f < s.nfaces; ++f) {
            const std::int64_t* v = s.faces + 3 * f;
            for (int c = 0; c < 3; ++c)
                if (v[c] < oldest || v[c] >= hi) {
                    qor::error_line("error: slab %ld: face %ld names vertex %lld, outside the vertices %lld to %lld "
                                    "its faces may name",
                                    s.slab, f, static_cast<long long>(v[c]), static_cast<long long>(oldest),
                                    static_cast<long long>(hi - 1));
                    return -1;
                }
        }
        ++l->slabs;
        l->oldest = oldest;
        const float* xyz = s.vertices;
        std::vector<std::int64_t>& p = l->scratch;
        p.resize(static_cast<std::size_t>(nv));
        // A union-find of this slab alone, indexed from 0 at first_vertex.
        for (long i = 0; i < nv; ++i) p[i] = i;
        for (long f = 0; f < s.nfaces; ++f) {
            const std::int64_t* v = s.faces + 3 * f;
            std::int64_t a = -1;
            for (int c = 0; c < 3; ++c)
                if (v[c] >= s.first_vertex) {
                    // Corners from earlier slabs are passed over for now. With first_vertex 10, a
                    // face 12, 9, 14 joins local 2 and 4.
                    if (a >= 0) join(p, a, v[c] - s.first_vertex);
                    a = v[c] - s.first_vertex;
                }
        }
        // One label per piece of the slab, in the order of its first vertex.
        std::vector<std::int64_t>& labels = l->renumber;
        labels.assign(static_cast<std::size_t>(nv), -1);
        for (long i = 0; i < nv; ++i) {
            const std::int64_t r = find_root(p, i);
            // Roots are the smallest index of their piece, so the root is met before its other
            // vertices and first_vertex below is the piece's smallest id.
            if (labels[r] < 0) {
                labels[r] = static_cast<std::int64_t>(l->parent.size());
                l->parent.push_back(labels[r]);
                component_stats st;
                st.first_vertex = s.first_vertex + i;
                l->stats.push_back(st);
                // Serials are not reused. With keep_fates, fate grows by one entry for each, so a
                // serial is its own index there.
                l->serial.push_back(l->serials++);
                if (l->keep_fates) l->fate.push_back(-1);
            }
            labels[i] = labels[r];
            if (on_box(*l, xyz + 3 * i)) l->stats[labels[i]].open = true;
        }
        // The window drops what no face of this slab names and takes its vertices.
        slab_mesh w = s;
        w.oldest_vertex = oldest;
        // Both windows move together and before the faces are read, since the loop below looks up
        // labels and positions of this slab's vertices in them.
        if (!l->labels.take(w, labels.data()) || !l->xyz.take(w, xyz)) throw std::bad_alloc();
        if (face_serials != nullptr) face_serials->resize(static_cast<std::size_t>(s.nfaces));
        for (long f = 0; f < s.nfaces; ++f) {
            const std::int64_t* v = s.faces + 3 * f;
            const std::int64_t a = component_vertex_label(*l, v[0]);
            join(l->parent, a, component_vertex_label(*l, v[1]));
            join(l->parent, a, component_vertex_label(*l, v[2]));
            // Counted at the first corner's label, root or not; flatten later carries the figures
            // to the root.
            component_stats& st = l->stats[a];
            st.triangles += 1;
            st.volume += face_signed_volume(l->xyz.at(v[0]), l->xyz.at(v[1]), l->xyz.at(v[2]));
            if (face_serials != nullptr) (*face_serials)[f] = l->serial[static_cast<std::size_t>(a)];
        }
        if (l->parent.size() > l->largest_table) l->largest_table = l->parent.size();
        // Waiting until the table has at least doubled since the last compaction, plus a slack,
        // keeps the cost of compacting in proportion to the labels added.
        const bool due =
            l->compaction == component_compaction::every ||
            (l->compaction == component_compaction::grown && l->parent.size() >= 2 * l->live + component_compact_slack);
        if (due) component_compact(l);
        return 1;
    } catch (std::bad_alloc const&) {
        qor::error_line("error: out of host memory labelling the components of slab %ld", s.slab);
        return -1;
    }
}

// Decides the components still live, adds them to the finished ones and resolves the fates. A
// joined serial takes the fate of its root's serial, which is smaller and so already resolved in
// an ascending pass: if serial 4 has ordinal 1, serial 7 holding -6 becomes 1.
component_tally component_finish(component_labeller* l, component_choice choice, long min_triangles)
{
    flatten(l);
    note_joined_fates(l);
    const std::int64_t n = static_cast<std::int64_t>(l->parent.size());
    l->roots.clear();
    for (std::int64_t i = 0; i < n; ++i)
        if (l->parent[static_cast<std::size_t>(i)] == i) l->roots.push_back(i);
    l->kept.assign(static_cast<std::size_t>(n), 1);
    // The largest of the live components and the finished ones.
    std::int64_t largest = -1;
    for (std::int64_t r : l->roots)
        if (largest < 0 || larger(l->stats[r], l->stats[largest])) largest = r;
    const bool largest_finished =
        l->finished_largest_ordinal >= 0 && (largest < 0 || larger(l->finished_largest, l->stats[largest]));
    // With a finished component the largest, no live root can match -1, so all of them are judged
    // as not the largest.
    if (largest_finished) largest = -1;
    component_tally t = l->finished;
    if (choice == component_choice::largest) {
        // Of the finished ones only the largest may be kept.
        t.dropped = t.components;
        t.dropped_triangles = l->finished_triangles;
        // With 5 finished components of 300 triangles in all and the largest, of 200, kept, the
        // tally becomes 1 kept and 4 dropped with 100 triangles.
        if (largest_finished && component_kept(choice, min_triangles, l->finished_largest, true)) {
            --t.dropped;
            ++t.kept;
            t.dropped_triangles -= l->finished_largest.triangles;
            if (l->keep_fates) l->ordinal_kept[static_cast<std::size_t>(l->finished_largest_ordinal)] = 1;
        }
    }
    for (std::int64_t r : l->roots) {
        const component_stats& s = l->stats[r];
        const bool keep = component_kept(choice, min_triangles, s, r == largest);
        l->kept[r] = keep ? 1 : 0;
        ++t.components;
        if (keep)
            ++t.kept;
        else {
            ++t.dropped;
            t.dropped_triangles += s.triangles;
        }
        if (l->keep_fates) {
            // Live components take the ordinals after the finished ones, read before the flag is
            // appended.
            l->fate[static_cast<std::size_t>(l->serial[r])] = static_cast<std::int64_t>(l->ordinal_kept.size());
            l->ordinal_kept.push_back(keep ? 1 : 0);
        }
    }
    // Every serial to its component's ordinal: a joined serial names a smaller one.
    for (std::int64_t& f : l->fate)
        if (f < -1) f = l->fate[static_cast<std::size_t>(-2 - f)];
    return t;
}

std::int64_t component_root(component_labeller& l, std::int64_t label) { return find_root(l.parent, label); }

// Meaningful after component_finish has filled kept; takes a label of the table as it stands then.
bool component_kept(component_labeller& l, std::int64_t label)
{
    if (label < 0 || label >= static_cast<std::int64_t>(l.parent.size())) return false;
    return l.kept[find_root(l.parent, label)] != 0;
}

bool component_serial_kept(component_labeller& l, std::int64_t serial)
{
    // Without fates the serial is used as a label, which holds only while the table has not been
    // compacted.
    if (!l.keep_fates) return component_kept(l, serial);
    if (serial < 0 || serial >= static_cast<std::int64_t>(l.fate.size())) return false;
    const std::int64_t ordinal = l.fate[static_cast<std::size_t>(serial)];
    // An undecided serial still has fate -1 and counts as not kept.
    return ordinal >= 0 && ordinal < static_cast<std::int64_t>(l.ordinal_kept.size()) &&
           l.ordinal_kept[static_cast<std::size_t>(ordinal)] != 0;
}

// The components still live at component_finish, in label order; those folded by a compaction are
// not among them.
std::vector<component_stats> component_list(component_labeller& l)
{
    std::vector<component_stats> v;
    for (std::int64_t r : l.roots) v.push_back(l.stats[r]);
    return v;
}

} // namespace fractallevelset
} // namespace qorcuda
