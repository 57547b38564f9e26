#pragma once
// A rank's parts of an output's sections, held until their offsets in the
// file are known: each section in memory up to a limit, beyond it in an
// unlinked temporary file of the spool directory, so memory stays bounded
// whatever the mesh size and nothing is left behind if the process dies.

#include "fractallevelset/files/output_file.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qorcuda {
namespace fractallevelset {

struct spool_section {
    std::vector<char> mem;        // bytes not yet moved to the file
    int fd = -1;                  // the section's temporary file, once needed
    std::uint64_t file_bytes = 0; // bytes in the file
};

struct section_spool {
    std::vector<spool_section> sections;
    std::string dir;              // where temporary files go
    std::string what;             // the output's name, for messages
    std::size_t memory_limit = 0; // bytes a section keeps in memory
    bool failed = false;          // a write failed (reported once)
};

// The spool directory: $QORCU_SPOOL_DIR, else $TMPDIR, else /tmp.
std::string default_spool_dir();

// Opens an empty spool of nsections sections; what names the output in
// messages; dir null or empty means default_spool_dir(); memory_limit 0
// means 4 MiB per section.
void spool_open(section_spool* s, int nsections, const char* what, const char* dir, std::size_t memory_limit);
// Appends n bytes to a section. Returns 1, or -1 after one printed line
// (temporary file not creatable, disk full); after a failure every call fails.
int spool_write(section_spool* s, int section, const void* data, std::size_t n);
// Bytes held for a section.
std::uint64_t spool_size(section_spool const& s, int section);
// Hands a section's bytes in order, in chunks, to consume(ctx, data, n, at)
// with at their offset in the section. Stops at consume's first -1.
// Returns 1, or -1 (a failed read printed one line; consume prints its own).
int spool_read(section_spool* s, int section,
               int (*consume)(void* ctx, const void* data, std::size_t n, std::uint64_t at), void* ctx);
// Appends a section's bytes to out (its temporary file's through
// output_append_file, copied in the kernel where it can). Returns 1, or -1
// after one printed line.
int spool_append_section(section_spool* s, int section, output_file* out);
// Releases memory and temporary files.
void spool_close(section_spool* s);

} // namespace fractallevelset
} // namespace qorcuda
