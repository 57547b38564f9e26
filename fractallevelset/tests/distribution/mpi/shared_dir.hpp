#pragma once
// Helpers of the MPI tests: a scratch directory every rank sees, and whole
// files read and written.

#include "fractallevelset/distribution/run_distribution.hpp"
#include "testsupport/files.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace qorcu_mpi_test {

using qorcuda::fractallevelset::run_distribution;

// A scratch directory every rank sees, made by rank 0, removed with its files.
class shared_dir {
public:
    explicit shared_dir(run_distribution const& d) : d_(d)
    {
        if (d.rank == 0) {
            char name[] = "/tmp/qorcu_mpi_XXXXXX";
            if (mkdtemp(name) == nullptr) std::abort();
            path_ = name;
        }
        dist_broadcast_text(d, &path_, true);
    }
    ~shared_dir()
    {
        dist_barrier(d_);
        if (d_.rank == 0) {
            for (std::string const& f : files()) std::remove((path_ + "/" + f).c_str());
            rmdir(path_.c_str());
        }
    }
    std::string file(const char* name) const { return path_ + "/" + name; }
    std::vector<std::string> files() const { return qorcu_test::entries(path_); }

private:
    run_distribution d_;
    std::string path_;
};

using qorcu_test::read_all;
using qorcu_test::write_all;

} // namespace qorcu_mpi_test
