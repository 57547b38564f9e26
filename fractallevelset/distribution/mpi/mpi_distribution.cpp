/*
 * Carries a run's exchanges between ranks over MPI_COMM_WORLD. mpi_world_distribution puts the
 * functions above it into a run_distribution, so callers reach MPI through its pointers; those
 * functions ignore their context argument and return 1, or -1 after one printed line. The scan,
 * broadcast, all_ok, pass_up and gather must be entered by all ranks in the same order, while
 * send_to_root and receive_from pair one sender with rank 0. MPI must be running before any of
 * this, which mpi_start and mpi_stop arrange through the two variables they share.
 */
#include "fractallevelset/distribution/mpi/mpi_distribution.hpp"
#include "qorbase/messages.hpp"

#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace qorcuda {
namespace fractallevelset {

namespace {

bool started_here = false; // mpi_start initialised MPI
int starts = 0;            // mpi_start calls not yet stopped

// Returns -1 so that a caller can report and fail in one return statement.
int mpi_failed(const char* call, int err)
{
    char text[MPI_MAX_ERROR_STRING];
    int len = 0;
    MPI_Error_string(err, text, &len);
    qor::error_line("error: %s failed: %.*s", call, len, text);
    return -1;
}

// before gets the sum over the lower ranks and total the sum over all ranks, element by element.
// With 5, 3 and 4 on three ranks, before is 0, 5 and 8, and total is 12 on each.
int mpi_exscan(void*, const std::uint64_t* mine, std::uint64_t* before, std::uint64_t* total, int n)
{
    // MPI_Exscan leaves rank 0's result undefined; it is 0 there.
    std::vector<std::uint64_t> out(static_cast<std::size_t>(n), 0);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    int err = MPI_Exscan(mine, out.data(), n, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
    if (err != MPI_SUCCESS) return mpi_failed("MPI_Exscan", err);
    for (int i = 0; i < n; ++i) before[i] = rank == 0 ? 0 : out[static_cast<std::size_t>(i)];
    err = MPI_Allreduce(mine, total, n, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
    if (err != MPI_SUCCESS) return mpi_failed("MPI_Allreduce", err);
    return 1;
}

int mpi_broadcast(void*, void* data, std::size_t n)
{
    char* p = static_cast<char*>(data);
    while (n > 0) {
        // MPI counts are ints, so the data goes in pieces of at most 2^30 bytes: 2.5 GiB takes
        // three broadcasts. Every rank must pass the same n, or the ranks would make different
        // numbers of calls.
        const int chunk = static_cast<int>(std::min<std::size_t>(n, 1u << 30));
        const int err = MPI_Bcast(p, chunk, MPI_BYTE, 0, MPI_COMM_WORLD);
        if (err != MPI_SUCCESS) return mpi_failed("MPI_Bcast", err);
        p += chunk;
        n -= static_cast<std::size_t>(chunk);
    }
    return 1;
}

int mpi_all_ok(void*, int mine, int* all)
{
    // Reduced to 0 or 1 first, so that the minimum over the ranks is a logical and; a negative
    // value counts as ok here.
    int v = mine != 0 ? 1 : 0;
    const int err = MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (err != MPI_SUCCESS) return mpi_failed("MPI_Allreduce", err);
    *all = v;
    return 1;
}

int mpi_pass_up(void*, const void* data, std::size_t n, std::vector<unsigned char>* from_below)
{
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    // The end ranks get MPI_PROC_NULL, which turns that half of the exchange into a no-op, so all
    // ranks can make the same calls.
    const int up = rank + 1 < size ? rank + 1 : MPI_PROC_NULL;
    const int down = rank > 0 ? rank - 1 : MPI_PROC_NULL;
    if (n > static_cast<std::size_t>(INT_MAX)) {
        qor::error_line("error: boundary layer of %zu bytes is too large to send", n);
        return -1;
    }
    // Sizes first, then the bytes.
    unsigned long long sent = n, got = 0;
    // Send and receive are one call, so the chain of ranks cannot deadlock with everyone sending
    // first.
    int err = MPI_Sendrecv(&sent, 1, MPI_UNSIGNED_LONG_LONG, up, 1, &got, 1, MPI_UNSIGNED_LONG_LONG, down, 1,
                           MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    if (err != MPI_SUCCESS) return mpi_failed("MPI_Sendrecv", err);
    if (down == MPI_PROC_NULL) got = 0;
    // The size just received makes the room for the bytes; rank 0 has nobody below and ends with
    // an empty vector.
    from_below->assign(static_cast<std::size_t>(got), 0);
    err = MPI_Sendrecv(data, static_cast<int>(n), MPI_BYTE, up, 2, from_below->data(), static_cast<int>(got), MPI_BYTE,
                       down, 2, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    if (err != MPI_SUCCESS) return mpi_failed("MPI_Sendrecv", err);
    return 1;
}

int mpi_gather(void*, const double* mine, long n, double* all)
{
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    int count = static_cast<int>(n);
    // Only rank 0 needs the counts and offsets; MPI ignores these arguments on the other ranks.
    std::vector<int> counts(rank == 0 ? static_cast<std::size_t>(size) : 0), displs(counts.size());
    int err = MPI_Gather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (err != MPI_SUCCESS) return mpi_failed("MPI_Gather", err);
    // The ranks' parts lie back to back in rank order, whatever their lengths: counts 2, 0, 3 give
    // offsets 0, 2, 2.
    for (std::size_t r = 1; r < displs.size(); ++r) displs[r] = displs[r - 1] + counts[r - 1];
    err = MPI_Gatherv(mine, count, MPI_DOUBLE, all, counts.data(), displs.data(), MPI_DOUBLE, 0, MPI_COMM_WORLD);
    if (err != MPI_SUCCESS) return mpi_failed("MPI_Gatherv", err);
    return 1;
}

// The tag of the messages to rank 0 (the collectives use none).
constexpr int to_root_tag = 3;

int mpi_send_to_root(void*, const void* data, std::size_t n)
{
    if (n > static_cast<std::size_t>(INT_MAX)) {
        qor::error_line("error: a message of %zu bytes is too large to send", n);
        return -1;
    }
    // Synchronous: done once rank 0 takes it, so rank 0 holds no backlog.
    const int err = MPI_Ssend(data, static_cast<int>(n), MPI_BYTE, 0, to_root_tag, MPI_COMM_WORLD);
    if (err != MPI_SUCCESS) return mpi_failed("MPI_Ssend", err);
    return 1;
}

int mpi_receive_from(void*, int from, std::vector<unsigned char>* data)
{
    MPI_Status status;
    // The probe waits for a message without taking it, so its size is known before the buffer is
    // made.
    int err = MPI_Probe(from, to_root_tag, MPI_COMM_WORLD, &status);
    if (err != MPI_SUCCESS) return mpi_failed("MPI_Probe", err);
    int count = 0;
    err = MPI_Get_count(&status, MPI_BYTE, &count);
    if (err != MPI_SUCCESS) return mpi_failed("MPI_Get_count", err);
    data->resize(static_cast<std::size_t>(count));
    err = MPI_Recv(data->data(), count, MPI_BYTE, from, to_root_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    if (err != MPI_SUCCESS) return mpi_failed("MPI_Recv", err);
    return 1;
}

} // namespace

run_distribution mpi_world_distribution()
{
    run_distribution d;
    d.ctx = nullptr;
    MPI_Comm_rank(MPI_COMM_WORLD, &d.rank);
    MPI_Comm_size(MPI_COMM_WORLD, &d.size);
    d.exscan = mpi_exscan;
    d.broadcast = mpi_broadcast;
    d.all_ok = mpi_all_ok;
    d.pass_up = mpi_pass_up;
    d.gather = mpi_gather;
    d.send_to_root = mpi_send_to_root;
    d.receive_from = mpi_receive_from;
    return d;
}

int mpi_start(int* argc, char*** argv)
{
    int initialised = 0;
    MPI_Initialized(&initialised);
    if (!initialised) {
        const int err = MPI_Init(argc, argv);
        if (err != MPI_SUCCESS) return mpi_failed("MPI_Init", err);
        // A failed communication stops every rank (MPI's default on the world
        // communicator): no rank is left waiting in a collective.
        started_here = true;
    }
    // Counted also when MPI was already initialised elsewhere; started_here then stays false and
    // mpi_stop leaves the finalising to whoever initialised it.
    ++starts;
    return 1;
}

void mpi_stop()
{
    if (starts == 0) return;
    // After two starts, the first stop takes the count from 2 to 1 and returns here; the second
    // reaches 0 and goes on to finalise.
    if (--starts > 0 || !started_here) return;
    started_here = false;
    std::fflush(stdout);
    MPI_Finalize();
}

bool mpi_running()
{
    // MPI_Initialized stays true after MPI_Finalize, so both questions are needed. Both may be
    // asked at any time, even before MPI_Init.
    int initialised = 0, finalised = 0;
    MPI_Initialized(&initialised);
    MPI_Finalized(&finalised);
    return initialised != 0 && finalised == 0;
}

} // namespace fractallevelset
} // namespace qorcuda
