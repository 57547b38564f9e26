/*
 * Joins the connected components that cross rank boundaries, so that the component filter chooses
 * among those of the whole run. Each slab goes through the wrapped filter first, and its labels on
 * the boundary layers are then noted. When the filter asks for its decision, decide_over_ranks
 * sends each rank's component figures and joins to rank 0, which unites them and broadcasts a kept
 * flag for every rank's component. At the end the kept area is added up again over all ranks. The
 * exchanges are collective, so the ranks must reach them in the same order.
 */
#include "fractallevelset/distribution/ranked_components.hpp"

#include "qorbase/messages.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>
#include <utility>

namespace qorcuda {
namespace fractallevelset {

namespace {

// Orders by key and not by index, because the key is what two ranks' copies of a vertex have in
// common.
bool vertex_key_less(boundary_vertex const& l, boundary_vertex const& r) { return key_less(l.key, r.key); }

int components_begin(void* ctx, mesh_run_info const& info)
{
    // The notes of an earlier run are emptied before the filter begins a new one.
    ranked_components* c = static_cast<ranked_components*>(ctx);
    c->seen_first = false;
    c->bottom.clear();
    c->bottom_faces.clear();
    c->top.clear();
    c->top_faces.clear();
    return c->filter_sink.begin(c->filter_sink.ctx, info);
}

// After the filter labelled slab s: the vertices and faces of its top layer
// (and in the rank's first slab of its bottom layer) with their labels.
int note_layers(ranked_components* c, slab_mesh const& s)
{
    // Without keys the layers cannot be told apart; a slab with no vertices needs none.
    if (s.nvertices > 0 && s.vertex_keys == nullptr) {
        qor::error_line("error: slab %ld has no weld keys to join the ranks' components", s.slab);
        return -1;
    }
    component_labeller const& l = c->filter.labeller;
    const bool first = !c->seen_first;
    c->seen_first = true;
    c->top.clear();
    c->top_faces.clear();
    for (long i = 0; i < s.nvertices; ++i) {
        const weld_key k = s.vertex_keys[i];
        // This is the label as it stands now. Labels may still be united by later slabs, so
        // decide_over_ranks maps each one to its root before use.
        const std::uint64_t label = static_cast<std::uint64_t>(component_vertex_label(l, s.first_vertex + i));
        if (key_on_layer(c->nx, c->ny, k, s.k1)) c->top.push_back(boundary_vertex{k, label});
        if (first && key_on_layer(c->nx, c->ny, k, s.k0)) c->bottom.push_back(boundary_vertex{k, label});
    }
    // Vertices of the slab below lie on neither layer.
    const weld_key off_layers{~std::uint64_t(0), ~std::uint64_t(0)};
    for (long i = 0; i < s.nfaces; ++i) {
        const std::int64_t* v = s.faces + 3 * i;
        weld_key k[3];
        bool all_top = true, all_bottom = first;
        for (int j = 0; j < 3; ++j) {
            // A corner numbered before this slab has no key here, so its face is taken to lie on
            // neither layer.
            k[j] = v[j] >= s.first_vertex ? s.vertex_keys[v[j] - s.first_vertex] : off_layers;
            all_top = all_top && key_on_layer(c->nx, c->ny, k[j], s.k1);
            all_bottom = all_bottom && key_on_layer(c->nx, c->ny, k[j], s.k0);
        }
        if (all_top) c->top_faces.push_back(turned_face(k));
        if (all_bottom) {
            const float* p = s.vertices;
            // The subtractions stay within this slab's vertices: a face gets here only with all
            // corners on the bottom layer, which corners from earlier slabs are not.
            const double volume = face_signed_volume(p + 3 * (v[0] - s.first_vertex), p + 3 * (v[1] - s.first_vertex),
                                                     p + 3 * (v[2] - s.first_vertex));
            // The label and volume are kept along with the keys so that local_table can take this
            // face out of its component again.
            c->bottom_faces.push_back(bottom_layer_face{turned_face(k), component_vertex_label(l, v[0]), volume});
        }
    }
    return 1;
}

int components_slab(void* ctx, slab_mesh const& s)
{
    ranked_components* c = static_cast<ranked_components*>(ctx);
    // The filter must come first, since note_layers reads the labels it gives to this slab's
    // vertices.
    if (c->filter_sink.slab(c->filter_sink.ctx, s) < 0) return -1;
    try {
        return note_layers(c, s);
    } catch (std::bad_alloc const&) {
        qor::error_line("error: out of host memory noting the boundary layers of slab %ld", s.slab);
        return -1;
    }
}

// Every rank ends, also after a failure: when components were dropped and
// every rank's second pass went through, the kept faces' area is the ranks'
// slab sums added in slab order, as one process adds them.
int components_end(void* ctx, bool ok)
{
    ranked_components* c = static_cast<ranked_components*>(ctx);
    const int rc = c->filter_sink.end(c->filter_sink.ctx, ok);
    component_filter& f = c->filter;
    // dist_all_ok is collective, so filtering has to agree on all ranks. The dropped count was
    // broadcast by decide_over_ranks, so the ranks also agree on whether to go on to the sums
    // below.
    if (!f.filtering || !dist_all_ok(c->dist, rc > 0 && ok) || f.tally.dropped == 0) return rc;
    // A rank knows only its own number of slabs; the area sum needs the number over all ranks.
    std::uint64_t nslabs = 0;
    if (dist_sum(c->dist, f.kept_areas.size(), &nslabs) < 0 ||
        dist_slab_area_sum(c->dist, f.kept_areas.data(), static_cast<long>(f.kept_areas.size()),
                           static_cast<long>(nslabs), &f.tally.kept_area) < 0)
        return -1;
    return rc;
}

// A component of the run on rank 0: what it gathered, and where its first
// vertex comes in the file (rank, then the rank's own id).
struct global_component {
    component_stats stats;
    int rank;
};

bool before_in_file(global_component const& l, global_component const& r)
{
    // Ids are local to a rank, so the rank is compared first: vertex 90 of rank 0 comes before
    // vertex 5 of rank 1.
    return l.rank < r.rank || (l.rank == r.rank && l.stats.first_vertex < r.stats.first_vertex);
}

std::int64_t find_root(std::vector<std::int64_t>& p, std::int64_t x)
{
    while (p[x] != x) {
        // Points x at its grandparent on the way up, which shortens later searches. In the chain
        // 3, 2, 1, 0, a search from 3 links 3 to 1, moves to 1 and then reaches the root 0.
        p[x] = p[p[x]];
        x = p[x];
    }
    return x;
}

// Rank 0: the ranks' component tables (4 doubles each: triangles, volume,
// open, first vertex) and joins (2 each: the rank below's component, the
// rank's), sizes[2 r] and sizes[2 r + 1] of them from rank r, joined; the
// kept flag of every rank's component in rank order, and the tally.
void choose_globally(std::vector<double> const& sizes, std::vector<double> const& table, component_choice choice,
                     long min_triangles, std::vector<unsigned char>* kept, component_tally* tally)
{
    const std::size_t nranks = sizes.size() / 2;
    std::vector<std::size_t> offset(nranks + 1, 0);
    // Components are numbered through all ranks in rank order. With 3 on rank 0 and 2 on rank 1
    // the offsets are 0, 3, 5, and component 1 of rank 1 is number 4.
    for (std::size_t r = 0; r < nranks; ++r) offset[r + 1] = offset[r] + static_cast<std::size_t>(sizes[2 * r]);
    const std::size_t n = offset[nranks];
    std::vector<global_component> all(n);
    std::vector<std::int64_t> parent(n);
    std::iota(parent.begin(), parent.end(), std::int64_t(0));
    // Walks the table once, taking each rank's components and then its joins, the order in which
    // decide_over_ranks put them together.
    std::size_t at = 0;
    for (std::size_t r = 0; r < nranks; ++r) {
        for (std::size_t i = offset[r]; i < offset[r + 1]; ++i, at += 4) {
            all[i].stats.triangles = static_cast<long>(table[at]);
            all[i].stats.volume = table[at + 1];
            all[i].stats.open = table[at + 2] != 0.0;
            all[i].stats.first_vertex = static_cast<std::int64_t>(table[at + 3]);
            all[i].rank = static_cast<int>(r);
        }
        const std::size_t joins = static_cast<std::size_t>(sizes[2 * r + 1]);
        for (std::size_t j = 0; j < joins && r > 0; ++j, at += 2) {
            // The first number of a join counts in the rank below, the second in this rank. With
            // offsets 0 and 3, the join 2, 0 unites components 2 and 3.
            std::int64_t a = find_root(parent, static_cast<std::int64_t>(offset[r - 1] + table[at]));
            std::int64_t b = find_root(parent, static_cast<std::int64_t>(offset[r] + table[at + 1]));
            // The smaller number becomes the root. A pair already united, as when several vertices
            // give the same join, changes nothing.
            if (b < a) std::swap(a, b);
            if (a != b) parent[b] = a;
        }
    }
    std::vector<std::int64_t> roots;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t r = find_root(parent, static_cast<std::int64_t>(i));
        if (r == static_cast<std::int64_t>(i)) {
            roots.push_back(r);
            continue;
        }
        // Adds a member's figures to its root. Only roots are changed, so each member is counted
        // once, with its own figures.
        global_component& to = all[r];
        global_component const& from = all[i];
        to.stats.triangles += from.stats.triangles;
        to.stats.volume += from.stats.volume;
        to.stats.open = to.stats.open || from.stats.open;
        // The united component begins at the earliest of its members' first vertices, so the rank
        // and the id must move together.
        if (before_in_file(from, to)) {
            to.stats.first_vertex = from.stats.first_vertex;
            to.rank = from.rank;
        }
    }
    std::int64_t largest = -1;
    for (std::int64_t r : roots) {
        global_component const& g = all[r];
        // Equal triangle counts go to the component that comes first in the file, so the choice
        // does not hang on how the numbering or the joins fell out.
        if (largest < 0 || g.stats.triangles > all[largest].stats.triangles ||
            (g.stats.triangles == all[largest].stats.triangles && before_in_file(g, all[largest])))
            largest = r;
    }
    std::vector<unsigned char> keep_root(n, 1);
    *tally = component_tally();
    for (std::int64_t r : roots) {
        component_stats const& s = all[r].stats;
        const bool keep = component_kept(choice, min_triangles, s, r == largest);
        keep_root[r] = keep ? 1 : 0;
        ++tally->components;
        if (keep) {
            ++tally->kept;
        } else {
            ++tally->dropped;
            tally->dropped_triangles += s.triangles;
        }
    }
    kept->resize(n);
    // Looks up the root's flag, so all parts of a united component are kept or dropped together on
    // every rank.
    for (std::size_t i = 0; i < n; ++i) (*kept)[i] = keep_root[find_root(parent, static_cast<std::int64_t>(i))];
}

// This rank's components (after component_finish): their figures with the
// bottom layer's faces the rank below made too taken out, and the joins of
// its bottom layer's vertices with the rank below's components. Collective.
int local_table(ranked_components* c, std::vector<std::int64_t> const& index_of, std::vector<double>* table,
                std::vector<double>* joins)
{
    run_distribution const& d = c->dist;
    // index_of gives places in l.roots, so this list must be in that same order.
    std::vector<component_stats> mine = component_list(c->filter.labeller);
    std::vector<unsigned char> bytes;
    if (d.pass_up(d.ctx, c->top_faces.data(), c->top_faces.size() * sizeof(face_keys), &bytes) < 0) return -1;
    std::vector<face_keys> below(bytes.size() / sizeof(face_keys));
    if (!below.empty()) std::memcpy(below.data(), bytes.data(), below.size() * sizeof(face_keys));
    std::sort(below.begin(), below.end(), face_less);
    for (bottom_layer_face const& f : c->bottom_faces)
        if (std::binary_search(below.begin(), below.end(), f.keys, face_less)) {
            // Both ranks counted this face. Taking it from the upper rank's figures makes the sum
            // right: a component of 10 triangles, 2 of them also made below, enters the table with
            // 8.
            component_stats& s = mine[static_cast<std::size_t>(index_of[static_cast<std::size_t>(f.label)])];
            s.triangles -= 1;
            s.volume -= f.volume;
        }
    for (component_stats const& s : mine)
        table->insert(table->end(), {static_cast<double>(s.triangles), s.volume, s.open ? 1.0 : 0.0,
                                     static_cast<double>(s.first_vertex)});

    std::vector<boundary_vertex> top = c->top;
    // Labels mean nothing to another rank, so each is replaced by its place in this rank's table
    // before sending. The change is made to a copy, and c->top keeps its labels.
    for (boundary_vertex& v : top) v.index = static_cast<std::uint64_t>(index_of[v.index]);
    std::vector<boundary_vertex> from_below;
    if (dist_exchange_boundary(d, top.data(), top.size(), &from_below) < 0) return -1;
    std::sort(from_below.begin(), from_below.end(), vertex_key_less);
    for (boundary_vertex const& v : c->bottom) {
        auto it = std::lower_bound(from_below.begin(), from_below.end(), v, vertex_key_less);
        // A vertex the rank below does not have joins nothing.
        if (it == from_below.end() || !(it->key == v.key)) continue;
        joins->push_back(static_cast<double>(it->index));
        joins->push_back(static_cast<double>(index_of[v.index]));
    }
    return 1;
}

int decide_over_ranks(void* ctx, component_filter* f, bool ok)
{
    ranked_components* c = static_cast<ranked_components*>(ctx);
    run_distribution const& d = c->dist;
    // A failure on one rank takes all of them out here, before any exchange that the others would
    // wait in.
    if (!dist_all_ok(d, ok)) return -1;
    component_labeller& l = f->labeller;
    // Every label's place among this rank's components.
    std::vector<std::int64_t> index_of;
    bool local_ok = true;
    try {
        // Everything is kept for now: a piece too small on this rank may belong to a large
        // component of the run, which only rank 0 can judge.
        component_finish(&l, component_choice::all, 0);
        index_of.assign(l.parent.size(), -1);
        // Roots get their places first, then every other label takes its root's. With labels 0 to
        // 3, roots 0 and 2, 1 under 0 and 3 under 2, the list goes from 0, -1, 1, -1 to 0, 0, 1,
        // 1.
        for (std::size_t i = 0; i < l.roots.size(); ++i) index_of[static_cast<std::size_t>(l.roots[i])] = i;
        for (std::size_t i = 0; i < index_of.size(); ++i)
            index_of[i] = index_of[static_cast<std::size_t>(component_root(l, static_cast<std::int64_t>(i)))];
    } catch (std::bad_alloc const&) {
        qor::error_line("error: out of host memory joining the ranks' components");
        local_ok = false;
    }
    if (!dist_all_ok(d, local_ok)) return -1;
    std::vector<double> table, joins;
    if (local_table(c, index_of, &table, &joins) < 0) return -1;
    const std::uint64_t ncomponents = l.roots.size();
    std::uint64_t base = 0, total = 0;
    if (dist_exclusive_scan(d, ncomponents, &base, &total) < 0) return -1;
    // joins holds two doubles for each pair, hence the half.
    const double sizes[2] = {static_cast<double>(ncomponents), static_cast<double>(joins.size() / 2)};
    const bool root = d.rank == 0;
    std::vector<double> all_sizes(root ? 2 * static_cast<std::size_t>(d.size) : 0);
    if (d.gather(d.ctx, sizes, 2, root ? all_sizes.data() : nullptr) < 0) return -1;
    // Appending the joins lets one gather carry both, laid out as choose_globally reads them.
    table.insert(table.end(), joins.begin(), joins.end());
    std::size_t all_count = 0;
    // A rank with 3 components and 2 joins sends 12 + 4 = 16 doubles. Away from rank 0 all_sizes
    // is empty and the count stays 0.
    for (std::size_t r = 0; r < all_sizes.size(); r += 2)
        all_count += 4 * static_cast<std::size_t>(all_sizes[r]) + 2 * static_cast<std::size_t>(all_sizes[r + 1]);
    std::vector<double> all_tables(all_count);
    if (d.gather(d.ctx, table.data(), static_cast<long>(table.size()), root ? all_tables.data() : nullptr) < 0)
        return -1;
    std::vector<unsigned char> kept;
    component_tally tally;
    if (root) choose_globally(all_sizes, all_tables, f->choice, f->min_triangles, &kept, &tally);
    // Makes room for the broadcast on the other ranks; on rank 0 the size is already total.
    kept.resize(static_cast<std::size_t>(total));
    std::int64_t figures[4] = {tally.components, tally.kept, tally.dropped, tally.dropped_triangles};
    if (d.broadcast(d.ctx, figures, sizeof figures) < 0) return -1;
    if (total > 0 && d.broadcast(d.ctx, kept.data(), kept.size()) < 0) return -1;
    // The kept area stays 0 for now; components_end works it out once the second pass has gone
    // through, if anything was dropped.
    f->tally = component_tally{static_cast<long>(figures[0]), static_cast<long>(figures[1]),
                               static_cast<long>(figures[2]), static_cast<long>(figures[3]), 0.0};
    // base counts the components of the lower ranks, so this rank's flags start there, in the
    // order of l.roots.
    for (std::size_t i = 0; i < l.roots.size(); ++i)
        l.kept[static_cast<std::size_t>(l.roots[i])] = static_cast<char>(kept[static_cast<std::size_t>(base) + i]);
    return 1;
}

} // namespace

mesh_sink ranked_components_sink(ranked_components* c, run_distribution const& d, int nx, int ny)
{
    // The sink and the decision hook both hold c's address, so c must stay in place for as long as
    // the sink is used.
    c->dist = d;
    c->nx = nx;
    c->ny = ny;
    c->filter_sink = component_filter_sink(&c->filter);
    c->filter.decide = decide_over_ranks;
    c->filter.decide_ctx = c;
    return mesh_sink{c, components_begin, components_slab, components_end};
}

} // namespace fractallevelset
} // namespace qorcuda
