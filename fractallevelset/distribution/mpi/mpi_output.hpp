#pragma once
// The output_target of an MPI run: one file written by all ranks. Rank 0
// creates the temporary file beside the target and all ranks open it with
// MPI-IO; each rank spools its parts of the sections locally while it meshes.
// At the finish an exclusive scan of the parts' sizes gives every part its
// offset, each rank writes its parts there with MPI_File_write_at (its data
// flushed to the disk behind it, files/flush_behind.hpp), and rank 0
// renames the temporary file over the target once every rank has written
// and closed its parts. Any rank's failure: the temporary file is removed,
// the target stays as it was and every rank's finish returns -1.

#include "fractallevelset/distribution/run_distribution.hpp"
#include "fractallevelset/files/output_target.hpp"
#include "fractallevelset/files/section_spool.hpp"
#include "fractallevelset/files/output_file.hpp"

#include <mpi.h>

#include <string>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

struct mpi_output {
    run_distribution dist;
    output_file file; // rank 0: the temporary file and the target
    std::string tmp;  // the temporary file, on every rank
    std::string path; // as the user gave it, for messages
    MPI_File fh = MPI_FILE_NULL;
    int flush_fd = -1; // the temporary file, for its data flushed behind this rank's writes
    flush_behind flush;
    section_spool spool;
    std::vector<int> group; // each section's group
};

// Collective: opens the output for path with nsections sections and points *t
// at it. groups: each section's group number, not decreasing (null: every
// section its own group). The target must be a regular file (or not exist
// yet) on a file system every rank sees at the same path. spool_dir null: the
// default spool directory. Returns 1 on every rank, or -1 on every rank after
// one line.
int mpi_output_open(run_distribution const& d, const char* path, int nsections, const int* groups,
                    const char* spool_dir, mpi_output* o, output_target* t);

} // namespace fractallevelset
} // namespace qorcuda
