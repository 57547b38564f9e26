/*
 * Stores each rank's welded slabs as raw bytes in a spool and, once the ranks have agreed on
 * vertex ids and shared faces, plays them back through rank 0 to the next sink. head_of and
 * put_slab turn a slab into bytes and read_slabs turns the bytes back, both for the spool and for
 * the messages between ranks. The sink's calls run in the order begin, slabs, end. No slab reaches
 * the next sink before gather_end, since the final ids are not known until the boundary layers
 * have been compared.
 */
#include "fractallevelset/distribution/ranked_gather.hpp"

#include "fractallevelset/distribution/rank_vertex_numbering.hpp"
#include "qorbase/messages.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

namespace {

// A slab in the spool and in the messages to rank 0: this head, then its new
// vertices' positions (3 floats each), their keys, normals (3 floats) and
// colours (3 bytes) when the head says so, and its faces (3 ids each).
struct slab_head {
    std::int64_t slab, first_vertex, oldest_vertex, nvertices, nfaces, ndegenerate, nduplicate, nnonfinite;
    double area;
    std::int32_t k0, k1, j0, j1;
    std::uint8_t keys, normals, colours, unused[5];
};

// The sizes must match what put_slab writes for the same flags. With 4-byte floats, a vertex with
// normals and colours but no keys takes 12 + 12 + 3 = 27 bytes.
std::size_t vertex_bytes(slab_head const& h)
{
    return 3 * sizeof(float) + (h.keys != 0 ? sizeof(weld_key) : 0) + (h.normals != 0 ? 3 * sizeof(float) : 0) +
           (h.colours != 0 ? 3 : 0);
}

// read_slabs waits for this many bytes before it unpacks a slab. Ten vertices with positions alone
// and four faces take 10 * 12 + 4 * 24 = 216 bytes.
std::size_t body_bytes(slab_head const& h)
{
    return static_cast<std::size_t>(h.nvertices) * vertex_bytes(h) +
           static_cast<std::size_t>(h.nfaces) * 3 * sizeof(std::int64_t);
}

slab_head head_of(slab_mesh const& s)
{
    slab_head h{};
    h.slab = s.slab;
    h.first_vertex = s.first_vertex;
    h.oldest_vertex = s.oldest_vertex;
    h.nvertices = s.nvertices;
    h.nfaces = s.nfaces;
    h.ndegenerate = s.ndegenerate;
    h.nduplicate = s.nduplicate;
    h.nnonfinite = s.nnonfinite;
    h.area = s.area;
    h.k0 = s.k0;
    h.k1 = s.k1;
    h.j0 = s.j0;
    h.j1 = s.j1;
    // The flags follow the pointers, not the counts: an array that is null here is left out of the
    // body and comes back as null.
    h.keys = s.vertex_keys != nullptr ? 1 : 0;
    h.normals = s.normals != nullptr ? 1 : 0;
    h.colours = s.colours != nullptr ? 1 : 0;
    return h;
}

// The pieces of slab s in their order, each to put(ctx, data, n).
template <typename Put>
int put_slab(slab_mesh const& s, Put put)
{
    const slab_head h = head_of(s);
    const std::size_t nv = static_cast<std::size_t>(s.nvertices);
    // This order is the format: read_slabs unpacks the arrays in the same order. The chain stops
    // at the first piece that fails.
    if (put(&h, sizeof h) < 0 || put(s.vertices, 3 * nv * sizeof(float)) < 0 ||
        (h.keys != 0 && put(s.vertex_keys, nv * sizeof(weld_key)) < 0) ||
        (h.normals != 0 && put(s.normals, 3 * nv * sizeof(float)) < 0) ||
        (h.colours != 0 && put(s.colours, 3 * nv) < 0) ||
        put(s.faces, 3 * static_cast<std::size_t>(s.nfaces) * sizeof(std::int64_t)) < 0)
        return -1;
    return 1;
}

// Slabs read back from bytes that come in pieces of any size.
struct slab_reader {
    std::vector<unsigned char> carry;
    // The arrays of the slab being handed on. The next slab overwrites them, so on_slab must not
    // keep pointers into them.
    std::vector<float> vertices, normals;
    std::vector<weld_key> keys;
    std::vector<std::uint8_t> colours;
    std::vector<std::int64_t> faces;
};

template <typename T>
const unsigned char* take(const unsigned char* p, std::size_t n, std::vector<T>* out)
{
    out->resize(n);
    // Copied bytewise because p need not be aligned for T: colours take 3 bytes a vertex, so the
    // face ids after them can start at an odd address.
    if (n > 0) std::memcpy(out->data(), p, n * sizeof(T));
    return p + n * sizeof(T);
}

// Adds n bytes to r and hands each slab they complete to on_slab. Returns 1,
// or on_slab's -1.
template <typename OnSlab>
int read_slabs(slab_reader* r, const void* data, std::size_t n, OnSlab on_slab)
{
    r->carry.insert(r->carry.end(), static_cast<const unsigned char*>(data),
                    static_cast<const unsigned char*>(data) + n);
    std::size_t at = 0;
    int rc = 1;
    while (rc > 0 && r->carry.size() - at >= sizeof(slab_head)) {
        slab_head h;
        std::memcpy(&h, &r->carry[at], sizeof h);
        // The head stays in carry with its partial body and is read again when more bytes have
        // come, since at has not moved past it.
        if (r->carry.size() - at - sizeof h < body_bytes(h)) break;
        const unsigned char* p = &r->carry[at + sizeof h];
        const std::size_t nv = static_cast<std::size_t>(h.nvertices);
        p = take(p, 3 * nv, &r->vertices);
        p = take(p, h.keys != 0 ? nv : 0, &r->keys);
        p = take(p, h.normals != 0 ? 3 * nv : 0, &r->normals);
        p = take(p, h.colours != 0 ? 3 * nv : 0, &r->colours);
        take(p, 3 * static_cast<std::size_t>(h.nfaces), &r->faces);
        at += sizeof h + body_bytes(h);
        slab_mesh s{};
        s.slab = static_cast<long>(h.slab);
        s.k0 = h.k0;
        s.k1 = h.k1;
        s.j0 = h.j0;
        s.j1 = h.j1;
        s.area = h.area;
        s.first_vertex = h.first_vertex;
        s.oldest_vertex = h.oldest_vertex;
        s.nvertices = static_cast<long>(h.nvertices);
        s.vertices = r->vertices.data();
        s.vertex_keys = h.keys != 0 ? r->keys.data() : nullptr;
        s.nfaces = static_cast<long>(h.nfaces);
        s.faces = r->faces.data();
        s.ndegenerate = static_cast<long>(h.ndegenerate);
        s.nduplicate = static_cast<long>(h.nduplicate);
        s.nnonfinite = static_cast<long>(h.nnonfinite);
        s.normals = h.normals != 0 ? r->normals.data() : nullptr;
        s.colours = h.colours != 0 ? r->colours.data() : nullptr;
        rc = on_slab(s);
    }
    // The used bytes go in one erase after the loop, so the remaining tail moves once per call. A
    // slab that on_slab refused counts as used too.
    r->carry.erase(r->carry.begin(), r->carry.begin() + static_cast<std::ptrdiff_t>(at));
    return rc;
}

// A rank's slabs in the numbering of one process: the vertices the rank
// below numbered left out and referred to by its ids, the faces it made left
// out (counted as duplicates).
struct renumbering {
    rank_vertex_numbering n;
    std::vector<long> dropped; // the first slab's faces to leave out, ascending
    // next_drop and ordinal run on from slab to slab, so one pass over the ascending list finds
    // the faces to drop without a search.
    std::size_t next_drop = 0;
    long ordinal = 0;         // faces read so far
    std::int64_t next_id = 0; // the next new vertex's id
    std::vector<float> vertices, normals;
    std::vector<weld_key> keys;
    std::vector<std::uint8_t> colours;
    std::vector<std::int64_t> faces;
};

std::int64_t id_of(renumbering const& r, std::int64_t local)
{
    return static_cast<std::int64_t>(vertex_file_index(r.n, static_cast<std::uint64_t>(local)));
}

// Slabs must come in stream order, since next_id, ordinal and next_drop advance with each call.
// The result points into r's vectors and holds until the next call.
slab_mesh renumbered(renumbering* r, slab_mesh const& s)
{
    slab_mesh out = s;
    r->vertices.clear();
    r->keys.clear();
    r->normals.clear();
    r->colours.clear();
    r->faces.clear();
    for (long i = 0; i < s.nvertices; ++i) {
        if (!vertex_written_here(r->n, static_cast<std::uint64_t>(s.first_vertex + i))) continue;
        r->vertices.insert(r->vertices.end(), s.vertices + 3 * i, s.vertices + 3 * i + 3);
        if (s.vertex_keys != nullptr) r->keys.push_back(s.vertex_keys[i]);
        if (s.normals != nullptr) r->normals.insert(r->normals.end(), s.normals + 3 * i, s.normals + 3 * i + 3);
        if (s.colours != nullptr) r->colours.insert(r->colours.end(), s.colours + 3 * i, s.colours + 3 * i + 3);
    }
    // New ids stay consecutive because skipped vertices take none. With next_id 100 and 10
    // vertices of which 3 belong to the rank below, the slab gets first_vertex 100 and 7 vertices,
    // and next_id becomes 107.
    out.first_vertex = r->next_id;
    out.nvertices = static_cast<long>(r->vertices.size() / 3);
    r->next_id += out.nvertices;
    // Ids that lead to the rank below's vertices lie outside this slab's new range, so the oldest
    // vertex is looked for again among the faces' new ids.
    std::int64_t oldest = out.first_vertex;
    long left_out = 0;
    for (long t = 0; t < s.nfaces; ++t, ++r->ordinal) {
        if (r->next_drop < r->dropped.size() && r->dropped[r->next_drop] == r->ordinal) {
            ++r->next_drop;
            ++left_out;
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            r->faces.push_back(id_of(*r, s.faces[3 * t + c]));
            oldest = std::min(oldest, r->faces.back());
        }
    }
    if (s.oldest_vertex >= 0) out.oldest_vertex = std::min(id_of(*r, s.oldest_vertex), oldest);
    out.nfaces = static_cast<long>(r->faces.size() / 3);
    out.nduplicate = s.nduplicate + left_out;
    out.vertices = r->vertices.data();
    out.vertex_keys = s.vertex_keys != nullptr ? r->keys.data() : nullptr;
    out.normals = s.normals != nullptr ? r->normals.data() : nullptr;
    out.colours = s.colours != nullptr ? r->colours.data() : nullptr;
    out.faces = r->faces.data();
    return out;
}

// The rank's spool read back, each slab to on_slab.
struct spool_feed {
    slab_reader reader;
    std::function<int(slab_mesh const&)> on_slab;
};

int feed_spool(void* ctx, const void* data, std::size_t n, std::uint64_t)
{
    spool_feed* f = static_cast<spool_feed*>(ctx);
    return read_slabs(&f->reader, data, n, f->on_slab);
}

// The messages to rank 0: a kind byte, then for data the slabs' bytes.
constexpr unsigned char data_message = 'd', done_message = 'e', failed_message = 'f';
// The size at which a message is sent, 4 * 1048576 = 4194304 bytes. It is tested after a whole
// slab has been added, so a message can be larger than this by about one slab.
constexpr std::size_t message_bytes = std::size_t(4) << 20;

// A rank above 0: its slabs renumbered, to rank 0, then whether all went.
int send_slabs(ranked_gather* g, renumbering* r)
{
    run_distribution const& d = g->dist;
    std::vector<unsigned char> message(1, data_message);
    auto send = [&]() {
        const int rc = d.send_to_root(d.ctx, message.data(), message.size());
        message.resize(1);
        return rc;
    };
    auto append = [&](const void* p, std::size_t n) {
        message.insert(message.end(), static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + n);
        return 1;
    };
    spool_feed f;
    f.on_slab = [&](slab_mesh const& s) {
        if (put_slab(renumbered(r, s), append) < 0) return -1;
        return message.size() >= message_bytes ? send() : 1;
    };
    bool ok = spool_read(&g->spool, 0, feed_spool, &f) > 0 && f.reader.carry.empty();
    if (ok && message.size() > 1) ok = send() > 0;
    // Sent after a failure too, because rank 0 goes on receiving from this rank until a closing
    // message comes.
    const unsigned char end = ok ? done_message : failed_message;
    return d.send_to_root(d.ctx, &end, 1) > 0 && ok ? 1 : -1;
}

// Rank 0: its own slabs, then every other rank's in rank order, handed on.
// The other ranks' messages are all taken, also after a failure, so no rank
// is left waiting.
int hand_on_slabs(ranked_gather* g, renumbering* r)
{
    run_distribution const& d = g->dist;
    bool ok = true;
    auto on_slab = [&](slab_mesh const& s) { return ok ? g->down.slab(g->down.ctx, s) : 1; };
    spool_feed f;
    f.on_slab = [&](slab_mesh const& s) { return on_slab(renumbered(r, s)); };
    ok = spool_read(&g->spool, 0, feed_spool, &f) > 0 && f.reader.carry.empty();
    std::vector<unsigned char> message;
    // Ascending ranks keep the slabs in order. These slabs were renumbered by their sender, so
    // they go on with the ids they carry.
    for (int from = 1; from < d.size; ++from) {
        slab_reader theirs;
        for (;;) {
            if (d.receive_from(d.ctx, from, &message) < 0) return -1;
            // A rank that sends the failed kind has ended its stream, so only an empty message or
            // an unknown kind is reported here.
            if (message.empty() || (message[0] != data_message && message[0] != done_message)) {
                if (message.empty() || message[0] != failed_message)
                    qor::error_line("error: %s: rank %d sent a slab message of no known kind", g->what.c_str(), from);
                ok = false;
                break;
            }
            if (message[0] == done_message) {
                if (ok && !theirs.carry.empty()) {
                    qor::error_line("error: %s: rank %d's slabs ended inside a slab", g->what.c_str(), from);
                    ok = false;
                }
                break;
            }
            // After a failure the rest is still taken, handed on to no one.
            if (!ok) continue;
            // Caught inside the loop so that the messages still to come from this rank and the
            // later ones are received.
            try {
                if (read_slabs(&theirs, message.data() + 1, message.size() - 1, on_slab) < 0) ok = false;
            } catch (std::bad_alloc const&) {
                if (ok) qor::error_line("error: out of host memory taking rank %d's slabs", from);
                ok = false;
                std::vector<unsigned char>().swap(theirs.carry);
            }
        }
    }
    return ok ? 1 : -1;
}

int gather_begin(void* ctx, mesh_run_info const& info)
{
    ranked_gather* g = static_cast<ranked_gather*>(ctx);
    // Closes what an earlier run may have left. The grid size is passed back from boundaries,
    // where ranked_gather_sink put it.
    spool_close(&g->spool);
    spool_open(&g->spool, 1, g->what.c_str(), nullptr, 0);
    rank_boundaries_reset(&g->boundaries, g->boundaries.nx, g->boundaries.ny);
    g->nlocal = 0;
    g->nfaces = 0;
    g->failed = false;
    g->faces_total = -1;
    return g->down.begin(g->down.ctx, info);
}

int gather_slab(void* ctx, slab_mesh const& s)
{
    ranked_gather* g = static_cast<ranked_gather*>(ctx);
    if (g->failed) return -1;
    // Null arrays are accepted with a count of zero. The keys are required because the ranks are
    // joined by them.
    if ((s.nvertices > 0 && (s.vertices == nullptr || s.vertex_keys == nullptr)) ||
        (s.nfaces > 0 && s.faces == nullptr)) {
        qor::error_line("error: %s: slab %ld has no indexed mesh with weld keys to join the ranks", g->what.c_str(),
                        s.slab);
        g->failed = true;
        return -1;
    }
    try {
        note_slab_boundaries(&g->boundaries, s);
    } catch (std::bad_alloc const&) {
        qor::error_line("error: out of host memory noting the boundary layers of slab %ld", s.slab);
        g->failed = true;
        return -1;
    }
    // Local ids run on over the slabs, so the end of the latest slab is the number of vertices so
    // far.
    g->nlocal = s.first_vertex + s.nvertices;
    g->nfaces += s.nfaces;
    // An empty array may be a null pointer, so it does not reach spool_write.
    auto put = [g](const void* p, std::size_t n) { return n == 0 ? 1 : spool_write(&g->spool, 0, p, n); };
    if (put_slab(s, put) < 0) {
        g->failed = true;
        return -1;
    }
    return 1;
}

int gather_end(void* ctx, bool ok)
{
    ranked_gather* g = static_cast<ranked_gather*>(ctx);
    run_distribution const& d = g->dist;
    // The joint calls below need every rank, so the ranks first agree whether all of them got this
    // far.
    bool all = dist_all_ok(d, ok && !g->failed);
    renumbering r;
    if (all) all = first_slab_duplicates(d, g->boundaries, &r.dropped) > 0;
    if (all) {
        rank_boundaries const& b = g->boundaries;
        all = number_vertices_across_ranks(d, static_cast<std::uint64_t>(g->nlocal), b.bottom.data(), b.bottom.size(),
                                           b.top.data(), b.top.size(), &r.n) > 0;
    }
    std::uint64_t total = 0;
    if (all) all = dist_sum(d, static_cast<std::uint64_t>(g->nfaces) - r.dropped.size(), &total) > 0;
    bool handed = false;
    if (all) {
        g->faces_total = static_cast<long>(total);
        r.next_id = static_cast<std::int64_t>(r.n.base);
        try {
            // An exception must not leave here: the cleanup and the next sink's end below have to
            // run on this rank as well.
            handed = (d.rank == 0 ? hand_on_slabs(g, &r) : send_slabs(g, &r)) > 0;
        } catch (std::bad_alloc const&) {
            qor::error_line("error: out of host memory handing the ranks' slabs to rank 0");
        }
    }
    spool_close(&g->spool);
    rank_boundaries_release(&g->boundaries);
    const int rc = g->down.end(g->down.ctx, handed);
    // If handing on failed, the result is -1 whatever the next sink's end returned. If the ranks
    // did not get that far, the next sink's own result stands.
    return all && !handed ? -1 : rc;
}

} // namespace

mesh_sink ranked_gather_sink(ranked_gather* g, run_distribution const& d, int nx, int ny, mesh_sink down,
                             const char* what)
{
    g->dist = d;
    g->down = down;
    g->what = what != nullptr ? what : "";
    rank_boundaries_reset(&g->boundaries, nx, ny);
    return mesh_sink{g, gather_begin, gather_slab, gather_end};
}

} // namespace fractallevelset
} // namespace qorcuda
