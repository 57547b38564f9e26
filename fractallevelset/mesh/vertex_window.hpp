#pragma once
// The vertices a sink must still look up: a slab's faces name its own new
// vertices and earlier slabs' vertices from slab_mesh::oldest_vertex on (the
// slab below's, or with tiles those of the layer below and of the tiles before
// in the layer). The window holds n values per vertex for ids [first, end),
// takes each slab's new vertices and lets go of those no later face names.

#include "fractallevelset/mesh/mesh_sink.hpp"

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

// The smallest id slab s's faces may name, given the first new id of the slab
// before it (s's own first id for the first slab).
inline std::int64_t slab_oldest_vertex(slab_mesh const& s, std::int64_t previous_first)
{
    return s.oldest_vertex >= 0 ? s.oldest_vertex : previous_first;
}

template <typename T, int n>
struct vertex_window {
    std::vector<T> values;         // n per vertex, ids [first, end)
    std::int64_t first = 0;        // id of the first vertex held
    std::int64_t previous = -1;    // first new id of the last slab taken (-1: none yet)

    std::int64_t end() const { return first + static_cast<std::int64_t>(values.size() / n); }

    // Lets go of the ids before slab s's oldest and appends its new vertices'
    // values (n each, nvertices of them). False when out of host memory, or
    // when s's ids do not follow the window's (then the window is left empty).
    bool take(slab_mesh const& s, const T* v)
    {
        const std::int64_t oldest = slab_oldest_vertex(s, previous < 0 ? s.first_vertex : previous);
        previous = s.first_vertex;
        if (s.first_vertex != end() || oldest < first) {
            // A new run of ids: nothing earlier is named.
            values.clear();
            first = s.first_vertex;
            if (oldest < s.first_vertex && s.nfaces > 0) return false;
        } else if (oldest > first) {
            const std::int64_t drop = (oldest < end() ? oldest : end()) - first;
            values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(drop * n));
            first += drop;
        }
        try {
            values.insert(values.end(), v, v + static_cast<std::ptrdiff_t>(n) * s.nvertices);
        } catch (std::bad_alloc const&) {
            values.clear();
            return false;
        }
        return true;
    }

    // The values of vertex id, or null when the window does not hold it.
    const T* at(std::int64_t id) const
    {
        if (id < first || id >= end()) return nullptr;
        return values.data() + static_cast<std::size_t>(id - first) * n;
    }

    void clear()
    {
        std::vector<T>().swap(values);
        first = 0;
        previous = -1;
    }
};

} // namespace fractallevelset
} // namespace qorcuda
