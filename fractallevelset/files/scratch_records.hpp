#pragma once
// A nameless scratch file of records a stage writes in full and then reads
// back once, in order (the slabs or windows a filter must see twice). It is
// buffered, for many small records, and unlinked as soon as it is made, so
// nothing is left behind whatever happens to the run.

#include <cstddef>
#include <cstdio>
#include <string>

namespace qorcuda {
namespace fractallevelset {

struct scratch_records {
    std::FILE* file = nullptr;
    std::string dir;   // where it lives, for messages
    std::string owner; // whose it is, for messages ("components'")
};

// Makes the scratch file in dir, named from tag until it is unlinked. owner
// names it in messages: "error: the <owner> scratch file in <dir> could not
// be ...". Returns 1, or -1 after one printed line.
int scratch_open(scratch_records* s, std::string const& dir, const char* owner, const char* tag);
// Appends n items of size bytes. Returns 1, or -1 after one printed line.
int scratch_put(scratch_records* s, const void* p, std::size_t size, std::size_t n);
// Turns from writing to reading, at the first record. Returns 1, or -1 after
// one printed line.
int scratch_rewind(scratch_records* s);
// Reads the next n items of size bytes. Returns 1, or -1 after one printed line.
int scratch_get(scratch_records* s, void* p, std::size_t size, std::size_t n);
// Closes and releases the scratch file (nothing when it is not open).
void scratch_close(scratch_records* s);

} // namespace fractallevelset
} // namespace qorcuda
