/*
 * Gives a one-process run the same set of operations as a run of many ranks, and builds the dist_
 * helpers on those operations. The single_ functions answer from the caller's own data, and
 * single_process_distribution puts them in the table. The helpers call only through that table, so
 * they work the same for one rank or many. Where a helper makes several collective calls, it
 * chooses its early returns from values every rank has received, which keeps the ranks in step.
 */
#include "fractallevelset/distribution/run_distribution.hpp"
#include "qorbase/messages.hpp"

#include <cstdio>
#include <cstring>

namespace qorcuda {
namespace fractallevelset {

namespace {

int single_exscan(void*, const std::uint64_t* mine, std::uint64_t* before, std::uint64_t* total, int n)
{
    for (int i = 0; i < n; ++i) {
        before[i] = 0;
        total[i] = mine[i];
    }
    return 1;
}

int single_broadcast(void*, void*, std::size_t) { return 1; }

int single_all_ok(void*, int mine, int* all)
{
    *all = mine != 0 ? 1 : 0;
    return 1;
}

int single_pass_up(void*, const void*, std::size_t, std::vector<unsigned char>* from_below)
{
    // Nothing lies below the only rank, so whatever the caller's vector held must go, or it would
    // be read as a received layer.
    from_below->clear();
    return 1;
}

int single_gather(void*, const double* mine, long n, double* all)
{
    if (n > 0) std::memcpy(all, mine, static_cast<std::size_t>(n) * sizeof(double));
    return 1;
}

// One process has no other rank to send to or hear from.
int single_send_to_root(void*, const void*, std::size_t)
{
    qor::error_line("error: a run of one process has no rank 0 to send to");
    return -1;
}

int single_receive_from(void*, int from, std::vector<unsigned char>*)
{
    qor::error_line("error: a run of one process has no rank %d to hear from", from);
    return -1;
}

} // namespace

run_distribution single_process_distribution()
{
    run_distribution d;
    d.ctx = nullptr;
    d.rank = 0;
    d.size = 1;
    d.exscan = single_exscan;
    d.broadcast = single_broadcast;
    d.all_ok = single_all_ok;
    d.pass_up = single_pass_up;
    d.gather = single_gather;
    d.send_to_root = single_send_to_root;
    d.receive_from = single_receive_from;
    return d;
}

int dist_exclusive_scan(run_distribution const& d, std::uint64_t mine, std::uint64_t* before, std::uint64_t* total)
{
    return d.exscan(d.ctx, &mine, before, total, 1);
}

int dist_sum(run_distribution const& d, std::uint64_t mine, std::uint64_t* total)
{
    std::uint64_t before = 0;
    return d.exscan(d.ctx, &mine, &before, total, 1);
}

bool dist_all_ok(run_distribution const& d, bool mine)
{
    int all = 0;
    if (d.all_ok(d.ctx, mine ? 1 : 0, &all) < 0) return false;
    return all == 1;
}

int dist_barrier(run_distribution const& d)
{
    int all = 0;
    return d.all_ok(d.ctx, 1, &all);
}

int dist_broadcast_text(run_distribution const& d, std::string* text, bool root_ok)
{
    // Rank 0's status and length first, then the bytes.
    std::uint64_t head[2] = {root_ok ? 1u : 0u, static_cast<std::uint64_t>(text->size())};
    // On ranks above 0 this overwrites their own head, so from here every rank decides by rank 0's
    // status and length.
    if (d.broadcast(d.ctx, head, sizeof head) < 0) return -1;
    if (head[0] != 1) return -1;
    // Makes room for the second broadcast: for a text of 3 bytes head is {1, 3} and the other
    // ranks write into 3 zero bytes.
    if (d.rank != 0) text->assign(static_cast<std::size_t>(head[1]), '\0');
    if (head[1] > 0 && d.broadcast(d.ctx, &(*text)[0], static_cast<std::size_t>(head[1])) < 0) return -1;
    return 1;
}

int dist_exchange_boundary(run_distribution const& d, const boundary_vertex* top, std::size_t n,
                           std::vector<boundary_vertex>* from_below)
{
    std::vector<unsigned char> bytes;
    // The vertices travel as raw bytes, so all ranks must share one layout of boundary_vertex.
    if (d.pass_up(d.ctx, top, n * sizeof(boundary_vertex), &bytes) < 0) return -1;
    if (bytes.size() % sizeof(boundary_vertex) != 0) {
        qor::error_line("error: boundary layer from rank %d is %zu bytes, not whole vertices", d.rank - 1,
                        bytes.size());
        return -1;
    }
    from_below->resize(bytes.size() / sizeof(boundary_vertex));
    if (!bytes.empty()) std::memcpy(from_below->data(), bytes.data(), bytes.size());
    return 1;
}

int dist_slab_area_sum(run_distribution const& d, const double* areas, long n, long nslabs, double* total)
{
    std::uint64_t before = 0, count = 0;
    if (dist_exclusive_scan(d, static_cast<std::uint64_t>(n), &before, &count) < 0) return -1;
    // Every rank compares the same total, so all leave together before the gather. Equality also
    // guarantees that all has room: ranks holding 3, 3 and 2 areas need nslabs to be 8.
    if (count != static_cast<std::uint64_t>(nslabs)) {
        if (d.rank == 0)
            qor::error_line("error: the ranks hold %llu slab areas, the run has %ld slabs",
                            static_cast<unsigned long long>(count), nslabs);
        return -1;
    }
    std::vector<double> all(d.rank == 0 ? static_cast<std::size_t>(nslabs) : 0);
    if (d.gather(d.ctx, areas, n, d.rank == 0 ? all.data() : nullptr) < 0) return -1;
    double sum = 0.0;
    for (double a : all) sum += a;
    // Above rank 0 all is empty and sum is still 0.0 until this call replaces it.
    if (d.broadcast(d.ctx, &sum, sizeof sum) < 0) return -1;
    *total = sum;
    return 1;
}

} // namespace fractallevelset
} // namespace qorcuda
