/*
 * Gives each rank's vertices their index in the common file. Bottom vertices whose keys occur in
 * the top layer of the rank below count as written there; the rest are counted and scanned into a
 * base per rank. A second exchange then brings the file indices of the shared vertices. The two
 * lookup functions read the finished numbering, relying on found_local being ascending and
 * found_global running parallel to it.
 */
#include "fractallevelset/distribution/rank_vertex_numbering.hpp"
#include "fractallevelset/distribution/boundary_layer.hpp"
#include "qorbase/messages.hpp"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace qorcuda {
namespace fractallevelset {

namespace {

// Position of key in the sorted order of v (order[] indexes v), or -1.
long find_key(std::vector<boundary_vertex> const& v, std::vector<std::size_t> const& order, weld_key const& key)
{
    auto it = std::lower_bound(order.begin(), order.end(), key,
                               [&](std::size_t i, weld_key const& k) { return key_less(v[i].key, k); });
    if (it == order.end() || !(v[*it].key == key)) return -1;
    return static_cast<long>(*it);
}

} // namespace

int number_vertices_across_ranks(run_distribution const& d, std::uint64_t nlocal, const boundary_vertex* bottom,
                                 std::size_t nbottom, const boundary_vertex* top, std::size_t ntop,
                                 rank_vertex_numbering* out)
{
    *out = rank_vertex_numbering();
    out->local = nlocal;
    // The rank below's top layer: which of the bottom vertices it wrote.
    std::vector<boundary_vertex> below;
    if (dist_exchange_boundary(d, top, ntop, &below) < 0) return -1;
    // Sorts positions rather than the vertices, so that a match can still be looked up by position
    // in the second exchange.
    std::vector<std::size_t> order(below.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::sort(order.begin(), order.end(),
              [&](std::size_t l, std::size_t r) { return key_less(below[l].key, below[r].key); });
    std::vector<std::pair<std::uint64_t, std::size_t>> found; // local index, position in below
    for (std::size_t i = 0; i < nbottom; ++i) {
        const long at = find_key(below, order, bottom[i].key);
        if (at >= 0) found.emplace_back(bottom[i].index, static_cast<std::size_t>(at));
    }
    // Ascending local indices are what the binary searches in vertex_written_here and
    // vertex_file_index need.
    std::sort(found.begin(), found.end());
    bool ok = true;
    // Each match must be a different vertex below nlocal, or the subtraction that gives written
    // would miscount.
    for (std::size_t i = 0; i < found.size(); ++i)
        if (found[i].first >= nlocal || (i > 0 && found[i].first == found[i - 1].first)) ok = false;
    if (!ok)
        qor::error_line("error: rank %d: bottom layer vertices outside its %llu vertices", d.rank,
                        static_cast<unsigned long long>(nlocal));
    if (!dist_all_ok(d, ok)) return -1;
    out->written = nlocal - found.size();
    if (dist_exclusive_scan(d, out->written, &out->base, &out->total) < 0) return -1;
    for (auto const& f : found) out->found_local.push_back(f.first);

    // Now the file indices of the top layer, for the rank above.
    std::vector<boundary_vertex> top_indexed(top, top + ntop);
    // found_global is still empty here, so the indices come from base and found_local alone.
    for (boundary_vertex& v : top_indexed) v.index = vertex_file_index(*out, v.index);
    std::vector<boundary_vertex> below_indexed;
    if (dist_exchange_boundary(d, top_indexed.data(), top_indexed.size(), &below_indexed) < 0) return -1;
    // Positions in found refer to the first exchange, so the second must bring equally many
    // vertices, in the same order.
    if (below_indexed.size() != below.size()) return -1;
    for (auto const& f : found) out->found_global.push_back(below_indexed[f.second].index);
    return 1;
}

bool vertex_written_here(rank_vertex_numbering const& n, std::uint64_t i)
{
    return !std::binary_search(n.found_local.begin(), n.found_local.end(), i);
}

std::uint64_t vertex_file_index(rank_vertex_numbering const& n, std::uint64_t i)
{
    auto it = std::lower_bound(n.found_local.begin(), n.found_local.end(), i);
    if (it != n.found_local.end() && *it == i && !n.found_global.empty())
        return n.found_global[static_cast<std::size_t>(it - n.found_local.begin())];
    // Written vertices close up over the found ones before them: with base 100 and found_local 2,
    // 5, local vertex 4 becomes 100 + 4 - 1 = 103, while 5 takes found_global[1].
    return n.base + i - static_cast<std::uint64_t>(it - n.found_local.begin());
}

} // namespace fractallevelset
} // namespace qorcuda
