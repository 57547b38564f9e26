#include "fractallevelset/distribution/mpi/mpi_output.hpp"
#include "qorbase/messages.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace qorcuda {
namespace fractallevelset {

namespace {

int io_failed(mpi_output const* o, const char* doing, int err)
{
    char text[MPI_MAX_ERROR_STRING];
    int len = 0;
    MPI_Error_string(err, text, &len);
    qor::error_line("error: cannot write %s: %s failed on rank %d: %.*s", o->path.c_str(), doing, o->dist.rank, len,
                    text);
    return -1;
}

int flush_failed(mpi_output const* o, int err)
{
    qor::error_line("error: cannot write %s: fdatasync failed on rank %d: %s", o->path.c_str(), o->dist.rank,
                    std::strerror(err));
    return -1;
}

// Stops the flushing behind this rank's writes: with ok, after the flush
// asked for. False when not ok, or when a flush failed (reported).
bool stop_flushing(mpi_output* o, bool ok)
{
    const int err = ok ? flush_finish(&o->flush) : 0;
    flush_cancel(&o->flush);
    if (o->flush_fd >= 0) ::close(o->flush_fd);
    o->flush_fd = -1;
    return ok && (err == 0 || flush_failed(o, err) > 0);
}

int mpi_output_write(void* ctx, int section, const void* data, std::size_t n)
{
    return spool_write(&static_cast<mpi_output*>(ctx)->spool, section, data, n);
}

struct placed_copy {
    mpi_output* o;
    MPI_Offset base; // where this rank's part of the section starts in the file
};

int write_at_offset(void* ctx, const void* data, std::size_t n, std::uint64_t at)
{
    placed_copy* c = static_cast<placed_copy*>(ctx);
    const char* p = static_cast<const char*>(data);
    MPI_Offset where = c->base + static_cast<MPI_Offset>(at);
    while (n > 0) {
        const int chunk = static_cast<int>(std::min<std::size_t>(n, std::size_t(1) << 28));
        MPI_Status status;
        const int err = MPI_File_write_at(c->o->fh, where, p, chunk, MPI_BYTE, &status);
        if (err != MPI_SUCCESS) return io_failed(c->o, "MPI_File_write_at", err);
        int written = 0;
        MPI_Get_count(&status, MPI_BYTE, &written);
        if (written != chunk) {
            qor::error_line("error: cannot write %s: rank %d wrote %d of %d bytes at offset %lld", c->o->path.c_str(),
                            c->o->dist.rank, written, chunk, static_cast<long long>(where));
            return -1;
        }
        p += chunk;
        where += chunk;
        n -= static_cast<std::size_t>(chunk);
        if (c->o->flush_fd >= 0) {
            if (const int err = flush_note_written(&c->o->flush, c->o->flush_fd, chunk)) return flush_failed(c->o, err);
        }
    }
    return 1;
}

// Every rank's parts into the shared temporary file; false on this rank's failure.
bool write_parts(mpi_output* o, bool ok)
{
    run_distribution const& d = o->dist;
    const int ns = static_cast<int>(o->spool.sections.size());
    // Group numbers start at 0 and rise by at most one, so the last one gives the count: groups 0,
    // 0, 1 make ng 2.
    const int ng = ns > 0 ? o->group[static_cast<std::size_t>(ns - 1)] + 1 : 0;
    // This rank's bytes in each group; their offsets from the scan.
    std::vector<std::uint64_t> sizes(static_cast<std::size_t>(ng), 0), before(sizes.size()), totals(sizes.size());
    for (int i = 0; i < ns; ++i)
        sizes[static_cast<std::size_t>(o->group[static_cast<std::size_t>(i)])] += spool_size(o->spool, i);
    // The scan runs even when ok is already false, because the other ranks enter it too; the ranks
    // compare their ok only afterwards, before anything is written.
    if (d.exscan(d.ctx, sizes.data(), before.data(), totals.data(), ng) < 0) return false;
    if (!dist_all_ok(d, ok)) return false;
    std::vector<MPI_Offset> at(static_cast<std::size_t>(ng));
    MPI_Offset group_start = 0;
    // Groups follow one another in the file, and within a group the ranks follow in order. With
    // totals 100 and 40 and 30 and 10 bytes before this rank, its parts start at 30 and 100 + 10 =
    // 110.
    for (int g = 0; g < ng; ++g) {
        at[static_cast<std::size_t>(g)] = group_start + static_cast<MPI_Offset>(before[static_cast<std::size_t>(g)]);
        group_start += static_cast<MPI_Offset>(totals[static_cast<std::size_t>(g)]);
    }
    for (int i = 0; i < ns && ok; ++i) {
        // A reference, so that a later section of the same group starts where this one ended
        // within the rank's part.
        MPI_Offset& next = at[static_cast<std::size_t>(o->group[static_cast<std::size_t>(i)])];
        placed_copy c{o, next};
        ok = spool_read(&o->spool, i, write_at_offset, &c) > 0;
        next += static_cast<MPI_Offset>(spool_size(o->spool, i));
    }
    return ok;
}

int mpi_output_finish(void* ctx, bool ok)
{
    mpi_output* o = static_cast<mpi_output*>(ctx);
    run_distribution const& d = o->dist;
    ok = write_parts(o, ok && !o->spool.failed);
    ok = stop_flushing(o, ok);
    spool_close(&o->spool);
    // Collective: every rank syncs and closes, whatever happened.
    int err = MPI_File_sync(o->fh);
    if (err != MPI_SUCCESS && ok) ok = io_failed(o, "MPI_File_sync", err) > 0;
    err = MPI_File_close(&o->fh);
    if (err != MPI_SUCCESS && ok) ok = io_failed(o, "MPI_File_close", err) > 0;
    const bool all = dist_all_ok(d, ok);
    int replaced = 1;
    if (d.rank == 0) {
        if (all)
            replaced = output_commit(&o->file);
        else
            output_abort(&o->file);
    }
    return dist_all_ok(d, all && replaced > 0) ? 1 : -1;
}

} // namespace

int mpi_output_open(run_distribution const& d, const char* path, int nsections, const int* groups,
                    const char* spool_dir, mpi_output* o, output_target* t)
{
    o->group.assign(static_cast<std::size_t>(std::max(0, nsections)), 0);
    for (int i = 0; i < nsections; ++i) {
        const int g = groups != nullptr ? groups[i] : i;
        const int prev = i > 0 ? o->group[static_cast<std::size_t>(i - 1)] : -1;
        if (g != prev + 1 && (i == 0 || g != prev)) {
            if (d.rank == 0)
                qor::error_line("error: output sections must be grouped in order: section %d in group %d", i, g);
            return -1;
        }
        o->group[static_cast<std::size_t>(i)] = g;
    }
    o->dist = d;
    o->path = path != nullptr ? path : "";
    o->fh = MPI_FILE_NULL;
    // Rank 0 creates the temporary file and tells the others its name.
    bool ok = true;
    if (d.rank == 0) {
        ok = output_open(path, &o->file) > 0;
        if (ok && o->file.tmp.empty()) {
            qor::error_line("error: cannot write %s: an MPI run writes a regular file, not a pipe or device",
                            o->path.c_str());
            output_abort(&o->file);
            ok = false;
        }
        if (ok) o->tmp = o->file.tmp;
    }
    if (dist_broadcast_text(d, &o->tmp, ok) < 0) return -1;
    const int err = MPI_File_open(MPI_COMM_WORLD, o->tmp.c_str(), MPI_MODE_WRONLY, MPI_INFO_NULL, &o->fh);
    ok = err == MPI_SUCCESS || io_failed(o, "MPI_File_open", err) > 0;
    if (!dist_all_ok(d, ok)) {
        // A rank that cannot see the file (no shared file system) fails
        // alone; closing is collective, so the others keep their handle
        // rather than wait in a close the failed rank never makes.
        if (d.rank == 0) output_abort(&o->file);
        return -1;
    }
    // This rank's own descriptor of the file, for flushing behind its writes
    // (none where the file system has no such path: the sync does it all).
    o->flush_fd = ::open(o->tmp.c_str(), O_WRONLY | O_CLOEXEC);
    spool_open(&o->spool, nsections, path, spool_dir, 0);
    t->ctx = o;
    t->nsections = nsections;
    t->write = mpi_output_write;
    t->finish = mpi_output_finish;
    return 1;
}

} // namespace fractallevelset
} // namespace qorcuda
