/*
 * Carries one slab from sampling to a host mesh, a step at a time; a step returns 1, or -1 after
 * an error line. Lattices are placed and sampled, pass buffers placed, cubes counted, vertices
 * numbered in welded runs, then cubes filled and the results taken to the host. Each step leaves
 * pointers and counts in slab_work for the next, so the order matters. Across slabs, samples and
 * vertices hold what the next slab reuses, and r gathers the totals.
 */
#include "fractallevelset/lattice/detail/slab_steps.hpp"

#include "qorbase/messages.hpp"

#include <cstring>

namespace qorcuda {
namespace fractallevelset {

// plan starts out value-initialised and has to be set before place_lattices, which looks up the
// slab's position in it.
slab_steps::slab_steps(lattice_request const& q) : req(q), pars(q.mesh), plan(), r()
{
    meshing = q.triangles || q.welded;
    pars.fpars = q.field.fp;
}

int slab_steps::fail(const char* what) const
{
    qor::error_line("lattice_run error: %s", what);
    return -1;
}

// The slab's lattices, in their own buffer: the next slab's are sampled while
// this one's cubes are walked.
int slab_steps::place_lattices(long slab, device_buffer<char>& lattices, slab_work& w) const
{
    slab_lattices& s = w.s;
    // The reset clears pointers left from an earlier slab; the sizes must be set before the layout
    // is computed from them.
    s = slab_lattices{};
    const lattice_slab_place place = lattice_place_of(plan, pars, slab);
    s.nx = pars.Nx;
    s.ny = place.ny;
    s.k0 = place.k0;
    s.nl = place.nl;
    s.j0 = place.j0;
    const lattice_layout LL = lattice_layout_for(s);
    if (!lattices.fit(LL.total)) return fail("failed to allocate the slab's sample lattices");
    place_lattice_arrays(s, LL, lattices.p);
    return 1;
}

// The field at every sample point of the slab not carried from the layer
// below; the top plane kept for the layer above (has_next: it is in the run).
int slab_steps::sample_slab(slab_work& w, bool has_next)
{
    slab_lattices const& s = w.s;
    const bool carried = z_carried(w);
    // The carried layer fills the bottom of the lattices, and sampling then starts at layer 1 and
    // leaves it alone.
    if (carried && !samples.take_in(s)) return fail("failed to copy the carried layer to the device");
    // lattice_sample is not given pars, so the axis tables must be filled before it runs.
    if (lattice_fill_axes(pars, s) != 1) return -1;
    if (lattice_sample(req.field, s, carried ? 1 : 0) != 1) return -1;
    // Carried points are left out, so a layer shared by two slabs counts once. No other step here
    // writes this field, which matters when sampling overlaps the cube steps of another slab.
    r.evaluations += lattice_sample_points(s, carried ? 1 : 0);
    // The flag is true for the last tile of a layer: with Ny = 100, a tile at j0 = 64 with ny = 36
    // ends at 100.
    if (has_next && !samples.keep_top(s, s.j0 + s.ny == pars.Ny))
        return fail("failed to copy the slab's top layer to the host");
    return 1;
}

// The parts of the slab's work buffer: chunk arrays and vertex table.
int slab_steps::place_passes(slab_buffers& b, slab_work& w) const
{
    slab_lattices const& s = w.s;
    // For nx = 40, ny = 10 and nl = 2 a row has 3 chunks, the last of 8 cubes, so the slab has 60.
    w.nchunks = lattice_chunks_per_layer(s.nx, s.ny) * s.nl;
    w.L = slab_layout_for(s, w.nchunks, req.welded);
    if (!b.work.fit(w.L.total)) return fail("failed to allocate the slab's pass buffers");
    // Read after fit, which may have moved the buffer.
    char* at = b.work.p;
    slab_pass_buffers& p = w.p;
    // Null members switch parts of the passes off, so everything starts null and only what this
    // run needs is set.
    p = slab_pass_buffers{};
    p.nchunks = w.nchunks;
    p.counts = reinterpret_cast<int*>(at + w.L.ints[c_counts]);
    p.nan = reinterpret_cast<int*>(at + w.L.ints[c_nan]);
    // Null rather than the layout's offset, because in unwelded runs that offset is the one of
    // counts.
    p.wcounts = req.welded ? reinterpret_cast<int*>(at + w.L.ints[c_wcounts]) : nullptr;
    p.cap = req.welded && req.weld_cap;
    p.area = reinterpret_cast<double*>(at + w.L.area);
    const std::size_t n = static_cast<std::size_t>(w.nchunks);
    for (auto& a : b.ints)
        if (!a.fit(n)) return fail("failed to allocate the slab's chunk arrays");
    if (!b.offsets.fit(n) || !b.woffsets.fit(n) || !b.area.fit(n))
        return fail("failed to allocate the slab's chunk arrays");
    w.ntriangles = w.nwelded = 0;
    return 1;
}

// The count pass and the chunks' offsets.
int slab_steps::count_cubes(slab_work& w, slab_buffers& b)
{
    if (lattice_count(pars, w.s, w.p) != 1) return -1;
    const std::size_t n = static_cast<std::size_t>(w.nchunks);
    if (!copy_to_host(b.ints[c_counts].p, w.p.counts, sizeof(int) * n) ||
        (req.welded && !copy_to_host(b.ints[c_wcounts].p, w.p.wcounts, sizeof(int) * n)))
        return fail("failed to copy the slab's triangle counts");
    long ntri = 0, nwel = 0;
    for (std::size_t c = 0; c < n; ++c) {
        // Offsets are running sums taken before the chunk's own count is added. Counts 2, 0, 3
        // give float offsets 0, 18, 18 and a total of 5 triangles; woffsets stay in whole
        // triangles, so the same counts there give 0, 2, 2.
        b.offsets.p[c] = 9 * ntri;
        ntri += b.ints[c_counts].p[c];
        b.woffsets.p[c] = nwel;
        nwel += req.welded ? b.ints[c_wcounts].p[c] : 0;
    }
    w.ntriangles = ntri;
    w.nwelded = nwel;
    return 1;
}

// Marks the slots holding vertices, scans the row parts' counts into ids in
// id order, and computes the new vertices in id order. Sheet 0 comes from the
// layer below when it was carried, row 0's lower parts from the tile before;
// the top plane and the last row's lower parts are kept for the slabs after.
int slab_steps::number_vertices(slab_work& w, slab_buffers& b, slab_mesh& m, bool has_next)
{
    slab_lattices const& s = w.s;
    char* at = b.work.p;
    vertex_pass_buffers& v = w.v;
    v = vertex_pass_buffers{};
    v.t = vertex_table_for(s.nx, s.ny, s.nl);
    // The cap limits come from the whole mesh, not from this tile; -1 stands for no cap.
    v.t.cap_ny = req.welded && req.weld_cap ? req.mesh.Ny : -1;
    v.t.cap_nz = req.welded && req.weld_cap ? req.mesh.Nz : -1;
    v.t.bits = reinterpret_cast<std::uint64_t*>(at + w.L.vbits);
    v.t.base = reinterpret_cast<std::int64_t*>(at + w.L.vbase);
    v.rows = vertex_rows(s.ny, s.nl);
    v.z_carried = z_carried(w);
    v.y_carried = y_carried(w);
    v.wcounts = w.p.wcounts;
    v.row_counts = reinterpret_cast<long*>(at + w.L.row_counts);
    // Only points at the device array here; scan_vertex_rows fills it before
    // lattice_number_vertices runs.
    v.row_base = reinterpret_cast<const std::int64_t*>(at + w.L.row_base);
    v.first_vertex = vertices.next_vertex;
    vertices.enter_layer(s.k0);
    // Carried ids go in before marking.
    if (!vertices.take_in(v.t, s, v.z_carried, v.y_carried))
        return fail("failed to copy the carried vertex ids to the device");
    if (lattice_mark_vertices(s, v) != 1) return -1;
    std::int64_t id = 0;
    // Needs the row counts that marking has just written, and yields the id after the slab's last
    // vertex.
    if (scan_vertex_rows(w, b, &id) != 1) return -1;

    // The slab's new vertices only: from next id 1000 to end id 1250 makes 250.
    const long nv = static_cast<long>(id - vertices.next_vertex);
    const std::size_t n3 = 3 * static_cast<std::size_t>(nv), n1 = static_cast<std::size_t>(nv);
    // fit allocates at least one element, so a slab without new vertices still gets non-null
    // buffers.
    if (!b.dvertices.fit(n3, with_headroom(n3)) || !b.dvertex_keys.fit(n1, with_headroom(n1)))
        return fail("failed to allocate the slab's vertices");
    v.vertices = b.dvertices.p;
    v.keys = b.dvertex_keys.p;
    // The fill reads the slab's own vertices from here.
    v.t.positions = v.vertices;
    v.t.keys = v.keys;
    v.t.first = vertices.next_vertex;
    if (lattice_number_vertices(pars, s, v) != 1) return -1;
    float* positions = nullptr;
    weld_key* vertex_keys = nullptr;
    int got = host_view(b.vertices, b.dvertices, n3, &positions);
    // The second view is tried only if the first succeeded, so got keeps the code of the first
    // failure: -1 for memory, -2 for the copy.
    if (got == 1) got = host_view(b.vertex_keys, b.dvertex_keys, n1, &vertex_keys);
    if (got != 1)
        return fail(got == -1 ? "failed to allocate the slab's host vertices" : "failed to copy the slab's vertices");
    // The ids to carry are in this slab's work buffer, which a later slab may reuse, so they are
    // saved now.
    if (keep_vertex_carries(w, has_next) != 1) return -1;
    m.first_vertex = vertices.next_vertex;
    m.oldest_vertex = vertices.oldest_vertex(v.z_carried, v.y_carried);
    m.nvertices = nv;
    m.vertices = positions;
    m.vertex_keys = vertex_keys;
    // Moved on last, because first_vertex and the carries above belong to the ids before it.
    vertices.next_vertex = id;
    return 1;
}

// The row parts' ids: an exclusive scan of their counts in id order, from the
// next vertex's id; end_id is the id after the slab's last vertex.
int slab_steps::scan_vertex_rows(slab_work& w, slab_buffers& b, std::int64_t* end_id)
{
    vertex_pass_buffers const& v = w.v;
    const std::size_t rows = static_cast<std::size_t>(v.rows);
    if (!b.row_counts.fit(rows) || !b.row_base.fit(rows)) return fail("failed to allocate the slab's vertex rows");
    if (!copy_to_host(b.row_counts.p, v.row_counts, sizeof(long) * rows))
        return fail("failed to copy the slab's vertex counts");
    std::int64_t id = vertices.next_vertex;
    // The host arrays are indexed by entry but visited in id order. With next id 100 and counts 4,
    // 0, 3 in that order, the bases are 100, 104, 104 and the end id is 107.
    vertex_id_order(w.s.ny, w.s.nl, v.z_carried, v.y_carried, [&](long entry) {
        b.row_base.p[entry] = id;
        id += b.row_counts.p[entry];
    });
    if (!copy_to_device(b.work.p + w.L.row_base, b.row_base.p, sizeof(std::int64_t) * rows))
        return fail("failed to copy the slab's vertex ids");
    *end_id = id;
    return 1;
}

// The top plane's parts this slab numbered, for the layer above; the last
// row's lower parts, for the next tile of the layer.
int slab_steps::keep_vertex_carries(slab_work const& w, bool has_next)
{
    // 1 stands for nothing to keep, as when no slab follows above.
    const int top = has_next ? vertices.keep_top(w.v.t, w.s, pars.Ny, w.v.y_carried) : 1;
    if (top != 1)
        return fail(top == -1 ? "failed to allocate the carried vertex ids"
                              : "failed to copy the slab's top vertex ids to the host");
    // Only a tile that ends short of Ny has a neighbour in the same layer to keep the row for.
    const int row = w.s.j0 + w.s.ny < pars.Ny ? vertices.keep_last_row(w.v.t, w.s) : 1;
    if (row != 1)
        return fail(row == -1 ? "failed to allocate the carried vertex ids"
                              : "failed to copy the slab's last vertex row to the host");
    return 1;
}

// The fill pass into buffers of the counted sizes.
int slab_steps::fill_cubes(slab_work& w, slab_buffers& b) const
{
    char* at = b.work.p;
    slab_pass_buffers& p = w.p;
    const std::size_t n = static_cast<std::size_t>(w.nchunks);
    // With nothing to write, p.triangles stays null from place_passes; take_mesh tests that
    // pointer. The welded branch does the same with p.faces.
    if (req.triangles && w.ntriangles > 0) {
        p.offsets = reinterpret_cast<long*>(at + w.L.offsets);
        if (!copy_to_device(at + w.L.offsets, b.offsets.p, sizeof(long) * n))
            return fail("failed to copy the slab's offsets");
        // Room for each counted triangle: 5 triangles need 45 floats, and a reallocation takes 56.
        const std::size_t nf = 9 * static_cast<std::size_t>(w.ntriangles);
        if (!b.dtriangles.fit(nf, with_headroom(nf))) return fail("failed to allocate the slab's triangle buffer");
        p.triangles = b.dtriangles.p;
    }
    if (req.welded && w.nwelded > 0) {
        p.woffsets = reinterpret_cast<long*>(at + w.L.woffsets);
        if (!copy_to_device(at + w.L.woffsets, b.woffsets.p, sizeof(long) * n))
            return fail("failed to copy the slab's offsets");
        // Three ids or keys and nine floats per face, for the count before drops, since how many
        // are dropped is known only after the fill.
        const std::size_t n3 = 3 * static_cast<std::size_t>(w.nwelded), n9 = 3 * n3;
        if (!b.dfaces.fit(n3, with_headroom(n3))) return fail("failed to allocate the slab's welded face buffer");
        p.faces = b.dfaces.p;
        // The table has to be complete here, with the positions and keys number_vertices put in
        // it, so numbering comes before filling.
        p.vertices = w.v.t;
        if (req.weld_corners) {
            if (!b.dcorners.fit(n9, with_headroom(n9)) || !b.dkeys.fit(n3, with_headroom(n3)))
                return fail("failed to allocate the slab's welded triangle buffer");
            p.welded = b.dcorners.p;
            p.keys = b.dkeys.p;
        }
        // These offsets are distinct arrays only in welded runs, which this branch guarantees.
        p.wkept = reinterpret_cast<int*>(at + w.L.ints[c_wkept]);
        p.wflat = reinterpret_cast<int*>(at + w.L.ints[c_wflat]);
        p.wcoincident = reinterpret_cast<int*>(at + w.L.ints[c_wcoincident]);
        p.wnonfinite = reinterpret_cast<int*>(at + w.L.ints[c_wnonfinite]);
        p.wlost = reinterpret_cast<int*>(at + w.L.ints[c_wlost]);
        p.drop_flat = req.weld_drop_flat;
        p.drop_coincident = req.weld_drop_coincident;
    }
    // Runs even when there are no triangles to write, as the pass also produces the chunk areas.
    return lattice_fill(pars, w.s, p);
}
// The slab's reference triangles and welded faces to the host, the chunks'
// gaps closed, the counts summed.
int slab_steps::take_mesh(slab_work& w, slab_buffers& b, slab_mesh& m)
{
    slab_pass_buffers const& p = w.p;
    const std::size_t n = static_cast<std::size_t>(w.nchunks);
    float* triangles = nullptr;
    if (p.triangles != nullptr) {
        const int got = host_view(b.triangles, b.dtriangles, 9 * static_cast<std::size_t>(w.ntriangles), &triangles);
        if (got != 1)
            return fail(got == -1 ? "failed to allocate the slab's host triangle buffer"
                                  : "failed to copy the slab's triangles");
    }
    // The total counts triangles even if the request leaves them out; the mesh then reports 0 and
    // a null pointer.
    r.triangles += w.ntriangles;
    m.ntriangles = req.triangles ? w.ntriangles : 0;
    m.triangles = triangles;
    if (!req.welded) return 1;
    long kept = 0;
    std::int64_t* faces = nullptr;
    float* corners = nullptr;
    weld_key* keys = nullptr;
    if (p.faces != nullptr) {
        const std::size_t n3 = 3 * static_cast<std::size_t>(w.nwelded), n9 = 3 * n3;
        // The counts come over before the faces, so a lost vertex stops the slab before any mesh
        // is copied.
        for (int a : {c_wkept, c_wflat, c_wcoincident, c_wnonfinite, c_wlost})
            if (!copy_to_host(b.ints[a].p, b.work.p + w.L.ints[a], sizeof(int) * n))
                return fail("failed to copy the slab's welded counts");
        for (std::size_t c = 0; c < n; ++c)
            if (b.ints[c_wlost].p[c] != 0) return fail("a welded face names a vertex the numbering left out");
        int got = host_view(b.faces, b.dfaces, n3, &faces);
        if (got == 1 && p.welded != nullptr) got = host_view(b.corners, b.dcorners, n9, &corners);
        if (got == 1 && p.welded != nullptr) got = host_view(b.keys, b.dkeys, n3, &keys);
        if (got != 1)
            return fail(got == -1 ? "failed to allocate the slab's host welded buffer"
                                  : "failed to copy the slab's welded faces");
        // Close the gaps the dropped triangles left, chunk by chunk.
        for (std::size_t c = 0; c < n; ++c) {
            // from is where the fill began the chunk, kept where its faces belong. With offsets 0,
            // 4, 7 and 3, 3, 2 faces written, chunk 0 stays, chunk 1 moves from 4 to 3, chunk 2
            // from 7 to 6, and 8 faces remain. Source and target may overlap, hence memmove; going
            // upwards is right because kept never passes from.
            const long from = b.woffsets.p[c], k = b.ints[c_wkept].p[c];
            if (from != kept && k > 0) {
                std::memmove(faces + 3 * kept, faces + 3 * from, sizeof(std::int64_t) * 3 * k);
                // Corners and keys move by the same distance, so entry i of each still belongs to
                // face i.
                if (p.welded != nullptr) {
                    std::memmove(corners + 9 * kept, corners + 9 * from, sizeof(float) * 9 * k);
                    std::memmove(keys + 3 * kept, keys + 3 * from, sizeof(weld_key) * 3 * k);
                }
            }
            kept += k;
            r.welded_flat += b.ints[c_wflat].p[c];
            // Added to what m holds, and the totals below read it back, so m must come in with
            // these counts at zero.
            m.ndegenerate += b.ints[c_wcoincident].p[c];
            m.nnonfinite += b.ints[c_wnonfinite].p[c];
        }
    }
    // Coincident and non-finite triangles count as welded though they are left out of the faces;
    // welded_dropped takes the rest. Of 20 counted with 15 kept, 2 coincident and 1 non-finite, 18
    // are welded and 2 dropped.
    r.welded += kept + m.ndegenerate + m.nnonfinite;
    r.welded_dropped += w.nwelded - (kept + m.ndegenerate + m.nnonfinite);
    m.nfaces = kept;
    m.faces = faces;
    // Nonzero only when corners were asked for, and then equal to nfaces.
    m.nwelded = p.welded != nullptr ? kept : 0;
    m.welded = corners;
    m.keys = keys;
    return 1;
}

// The slab's per-chunk areas to the host.
int slab_steps::take_area(slab_work& w, slab_buffers& b, slab_mesh& m)
{
    const std::size_t n = static_cast<std::size_t>(w.nchunks);
    // Needs a pass that has written the areas and NaN counts on the device.
    if (!copy_to_host(b.area.p, w.p.area, sizeof(double) * n) ||
        !copy_to_host(b.ints[c_nan].p, w.p.nan, sizeof(int) * n))
        return fail("failed to copy the slab's areas");
    double area = 0.0;
    for (std::size_t c = 0; c < n; ++c) {
        area += b.area.p[c];
        // Added chunk by chunk, not as the slab's sum: double addition rounds at each step, so
        // grouping could change the last digits.
        r.area += b.area.p[c];
        r.nan_samples += b.ints[c_nan].p[c];
    }
    m.area = area;
    return 1;
}

} // namespace fractallevelset
} // namespace qorcuda
