// Fuzz target: random slab meshes through the welder and every format's
// writer. The bytes choose the slabs (none to four, some empty), their
// reference and welded triangles, the weld keys (from a small pool, so that
// vertices are shared, repeated within a triangle and met again in later
// slabs), the coordinates (coincident ones, zero of either sign, denormals,
// the float range's ends, NaN and infinities), and limits standing in for
// huge counts: a small binary STL triangle limit, and vertex ids offset past
// what PLY can index. Each file written must parse back with the counts the
// writer reports, every drop accounted for; a refusal must be the expected one
// and leave no file behind.

#include "fractallevelset/formats/mesh_writer.hpp"
#include "fractallevelset/mesh/welder.hpp"
#include "qorbase/messages.hpp"
#include "qorcuda/qorcu_device.hpp"
#include "testsupport/files.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace qorcuda::fractallevelset;

// The scratch directory every output goes into. LLVMFuzzerInitialize sets it once; write_and_check
// counts its entries, so it has to be empty between formats.
std::string dir;

// Aborting is what makes the fuzzer record the input as a crash. The message goes to stderr
// because stdout is sent to /dev/null at start-up.
void require(bool ok, const char* format, const char* what)
{
    if (ok) return;
    std::fprintf(stderr, "writer %s breaks: %s\n", format, what);
    std::abort();
}

// Reads the fuzzer's bytes; zeros once they run out.
struct bytes_in {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t byte()
    {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    std::uint32_t word()
    {
        // The first byte read ends up highest: 01 02 03 04 gives 0x01020304, and an input that
        // ends after 01 02 gives 0x01020000.
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w = w << 8 | byte();
        return w;
    }
};

const float pool[] = {0.0f,
                      -0.0f,
                      1.0f,
                      -1.0f,
                      0.5f,
                      1.2f,
                      2.5e-3f,
                      1e-7f,
                      std::numeric_limits<float>::denorm_min(),
                      std::numeric_limits<float>::min(),
                      std::numeric_limits<float>::max(),
                      -std::numeric_limits<float>::max(),
                      std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity(),
                      123456.78f};

float coordinate(bytes_in& in)
{
    const std::uint8_t b = in.byte();
    // The 240 values below 0xf0 spread evenly over the 16 pool entries, 15 each; b = 28 picks
    // entry 12, the NaN. An exhausted input reads b = 0 and so gives 0.0f.
    if (b < 0xf0) return pool[b % (sizeof pool / sizeof pool[0])];
    const std::uint32_t w = in.word(); // any bits at all
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// One slab's input: reference triangles, welded triangles with their keys.
struct slab_input {
    // Both hold nine floats a triangle. The keys run parallel to welded, one a corner, so keys[i]
    // belongs to the floats from welded[3 * i] on.
    std::vector<float> triangles, welded;
    std::vector<weld_key> keys;
};

struct run_input {
    std::vector<slab_input> slabs;
    std::uint64_t stl_limit = 4294967295u; // binary STL's triangle limit
    std::int64_t id_offset = 0;            // added to every vertex id
    long reference = 0, welded = 0;        // triangles given
};

// Any byte string is a valid input, the empty one included: its flags read as 0, which means no
// slabs, no small limit and no offset.
run_input read_input(bytes_in& in)
{
    run_input r;
    // A key has one position over the run, as the lattice computes it once
    // from its two samples.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::array<float, 3>> positions;
    const std::uint8_t flags = in.byte();
    // The slab count and the two flag bits come from the same byte: 0x31 is 49, so it gives 49 % 5
    // = 4 slabs with both the small limit and the offset on.
    const int nslabs = flags % 5;
    // A limit from 0 to 255. A run has at most 4 * 23 = 92 welded triangles, so a limit of 92 or
    // more refuses nothing.
    if (flags & 0x10) r.stl_limit = in.byte();
    // Gives 2147483644 to 2147483647. With the lowest of them three vertices still end exactly at
    // 2147483647 and are accepted, while a fourth must be refused.
    if (flags & 0x20) r.id_offset = 2147483647LL - (in.byte() % 4); // past PLY's int ids once vertices come
    for (int k = 0; k < nslabs; ++k) {
        slab_input s;
        const int nref = in.byte() % 24, nwel = in.byte() % 24;
        for (int t = 0; t < nref; ++t)
            for (int c = 0; c < 9; ++c) s.triangles.push_back(coordinate(in));
        for (int t = 0; t < nwel; ++t)
            for (int c = 0; c < 3; ++c) {
                // Keys of a small pool, numbered by slab so that neighbours share some.
                const std::uint8_t a = in.byte(), b = in.byte();
                // Slab 0 draws from 0 to 23, slab 1 from 8 to 31, slab 2 from 16 to 39 and slab 3
                // from 24 to 47, so slabs up to two apart can share keys.
                weld_key key{static_cast<std::uint64_t>(k * 8 + a % 24), static_cast<std::uint64_t>(k * 8 + b % 24)};
                // The pair is put in order so that (5, 3) and (3, 5) name the same vertex, both
                // here and in the positions map.
                if (key.a > key.b) std::swap(key.a, key.b);
                s.keys.push_back(key);
                auto at = positions.find({key.a, key.b});
                // Only the first meeting of a key reads coordinate bytes; later ones reuse the
                // stored position. The braces evaluate the three calls left to right, so the same
                // input replays as the same x, y, z.
                if (at == positions.end())
                    at = positions
                             .emplace(std::make_pair(key.a, key.b),
                                      std::array<float, 3>{coordinate(in), coordinate(in), coordinate(in)})
                             .first;
                s.welded.insert(s.welded.end(), at->second.begin(), at->second.end());
            }
        // These totals are what the checkers balance the writer's written and dropped counts
        // against.
        r.reference += nref;
        r.welded += nwel;
        r.slabs.push_back(s);
    }
    return r;
}

bool finite3(const float* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// This format takes the reference triangles as they come, without the welder, so not being finite
// is the only drop allowed in the balance.
void check_ascii_stl(const std::string& text, sink_counts const& c, run_input const& r)
{
    const char* f = "stl";
    require(c.written + c.nonfinite == r.reference, f, "every reference triangle written or dropped as not finite");
    require(static_cast<long long>(text.size()) == c.bytes, f, "the bytes reported");
    std::istringstream in(text);
    std::string line;
    long lines = 0, facets = 0;
    std::getline(in, line);
    require(line == "solid levelset", f, "the first line");
    std::string last;
    // The count starts after the "solid" line: two facets give 14 lines and the closing one, 15 in
    // all, and an empty mesh gives just 1.
    while (std::getline(in, line)) {
        ++lines;
        last = line;
        if (line.rfind("facet normal ", 0) == 0) ++facets;
        const std::size_t v = line.find("vertex ");
        if (v == std::string::npos) continue;
        const char* p = line.c_str() + v + 7;
        for (int i = 0; i < 3; ++i) {
            char* end = nullptr;
            const double x = std::strtod(p, &end);
            // strtod also accepts the words nan and inf, so parsing alone is not enough and the
            // value has to be tested too.
            require(end != p && std::isfinite(x), f, "finite vertex numbers");
            p = end;
        }
    }
    require(last == "endsolid levelset", f, "the last line");
    // One line is taken off for the closing line: 15 lines leave 14, which is 2 facets of 7.
    require((lines - 1) % 7 == 0 && facets == (lines - 1) / 7, f, "seven lines a facet");
    require(facets == c.written, f, "the facets reported");
}

void check_binary_stl(const std::string& b, sink_counts const& c, run_input const& r)
{
    const char* f = "binary-stl";
    require(c.written + c.degenerate + c.duplicate + c.nonfinite == r.welded, f, "every welded triangle accounted for");
    // Must come before the count is copied from offset 80, since a shorter file would be read past
    // its end.
    require(b.size() >= 84 && static_cast<long long>(b.size()) == c.bytes, f, "the bytes reported");
    std::uint32_t count = 0;
    std::memcpy(&count, b.data() + 80, 4);
    require(count == static_cast<std::uint64_t>(c.written), f, "the count field is the triangles reported");
    // Ties the size to the count field before the loop relies on it: 3 triangles need 84 + 150 =
    // 234 bytes.
    require(b.size() == 84 + 50 * static_cast<std::size_t>(count), f, "50 bytes a record");
    for (std::uint32_t i = 0; i < count; ++i) {
        float p[12];
        std::memcpy(p, b.data() + 84 + 50 * static_cast<std::size_t>(i), 48);
        // A record opens with the normal in p[0] to p[2], which is not checked; the corners start
        // at p[3], p[6] and p[9].
        require(finite3(p + 3) && finite3(p + 6) && finite3(p + 9), f, "finite corners");
        // Holds because write_and_check turns on the welder's drop_coincident for this format.
        require(std::memcmp(p + 3, p + 6, 12) != 0 && std::memcmp(p + 6, p + 9, 12) != 0 &&
                    std::memcmp(p + 3, p + 9, 12) != 0,
                f, "no two corners at the same coordinates");
    }
}

// r.id_offset, when PLY took it, shifts every id of the file.
void check_ply(const std::string& b, bool ascii, sink_counts const& c, run_input const& r)
{
    const char* f = ascii ? "ascii-ply" : "ply";
    require(c.written + c.degenerate + c.duplicate + c.nonfinite == r.welded, f, "every welded triangle accounted for");
    require(static_cast<long long>(b.size()) == c.bytes, f, "the bytes reported");
    const std::size_t end = b.find("end_header\n");
    require(end != std::string::npos, f, "a header");
    // Starting at -1 keeps a missing element line from passing as a count of zero.
    long long nv = -1, nf = -1;
    std::istringstream header(b.substr(0, end));
    std::string line;
    while (std::getline(header, line)) {
        if (line.rfind("element vertex ", 0) == 0) nv = std::atoll(line.c_str() + 15);
        if (line.rfind("element face ", 0) == 0) nf = std::atoll(line.c_str() + 13);
    }
    require(nv == c.vertices && nf == c.written, f, "the header's counts are those reported");
    // Skips the 11 characters of "end_header" and its newline.
    const std::size_t body = end + 11;
    std::vector<float> v(3 * static_cast<std::size_t>(nv));
    std::vector<long long> faces(3 * static_cast<std::size_t>(nf));
    if (!ascii) {
        // Proves the body is long enough for the copies below: 4 vertices and 2 faces need 48 + 26
        // = 74 bytes after the header.
        require(b.size() == body + 12 * static_cast<std::size_t>(nv) + 13 * static_cast<std::size_t>(nf), f,
                "12 bytes a vertex, 13 a face");
        if (nv > 0) std::memcpy(v.data(), b.data() + body, 12 * static_cast<std::size_t>(nv));
        for (long long i = 0; i < nf; ++i) {
            // Each face is one count byte followed by three 4-byte ids, so the ids sit unaligned
            // and are copied out with memcpy.
            const char* p = b.data() + body + 12 * nv + 13 * i;
            require(p[0] == 3, f, "three corners a face");
            std::int32_t id[3];
            std::memcpy(id, p + 1, 12);
            for (int k = 0; k < 3; ++k) faces[3 * i + k] = id[k];
        }
    } else {
        std::istringstream in(b.substr(body));
        for (float& x : v) {
            std::string word;
            in >> word;
            char* e = nullptr;
            // The whole word must be consumed, and an empty word means the file ended early. A
            // number beyond the float range turns infinite here and fails the finite test below.
            x = std::strtof(word.c_str(), &e);
            require(!word.empty() && *e == '\0', f, "a number for every coordinate");
        }
        for (long long i = 0; i < nf; ++i) {
            int n = 0;
            in >> n >> faces[3 * i] >> faces[3 * i + 1] >> faces[3 * i + 2];
            require(!in.fail() && n == 3, f, "three corners a face");
        }
        std::string rest;
        in >> rest;
        require(rest.empty(), f, "nothing after the faces");
    }
    for (long long i = 0; i < nv; ++i) require(finite3(&v[3 * i]), f, "finite vertices");
    for (long long i = 0; i < nf; ++i) {
        const long long* id = &faces[3 * i];
        // The offset is taken back off before the range test: with offset 2147483644, id
        // 2147483646 is vertex 2.
        for (int k = 0; k < 3; ++k)
            require(id[k] - r.id_offset >= 0 && id[k] - r.id_offset < nv, f, "face ids name vertices of the file");
        require(id[0] != id[1] && id[1] != id[2] && id[0] != id[2], f, "three distinct vertices a face");
    }
}

// Writes r in format through a fresh welder (welded formats) and checks what
// the writer left.
void write_and_check(run_input const& r, mesh_format format)
{
    const char* name = mesh_format_name(format);
    const std::string path = dir + "/out";
    const bool welded = mesh_format_needs_welded(format);
    mesh_writer w;
    mesh_writer_init(&w, format, path.c_str(), sink_progress{nullptr, nullptr});
    if (format == mesh_format::binary_stl) w.max_triangles = r.stl_limit;
    mesh_welder welder;
    welder.drop_coincident = format == mesh_format::binary_stl;
    mesh_sink sink = mesh_writer_sink(&w);
    const long nslabs = static_cast<long>(r.slabs.size());
    mesh_run_info info{nslabs, nslabs, !welded, welded};
    bool ok = sink.begin(sink.ctx, info) == 1;
    require(ok, name, "begin");
    bool expect_refusal = false;
    long long faces = 0;
    for (long k = 0; ok && k < nslabs; ++k) {
        slab_input const& in = r.slabs[static_cast<std::size_t>(k)];
        slab_mesh s{};
        s.slab = k;
        s.k0 = static_cast<int>(k);
        s.k1 = static_cast<int>(k + 1);
        s.ntriangles = static_cast<long>(in.triangles.size() / 9);
        s.triangles = in.triangles.data();
        s.nwelded = static_cast<long>(in.welded.size() / 9);
        s.welded = in.welded.data();
        s.keys = in.keys.data();
        std::vector<std::int64_t> ids;
        if (welded) {
            require(weld_into_slab(&welder, &s) == 1, name, "the welder");
            // Ids past what PLY can index: the offset standing in for a huge count.
            if (r.id_offset != 0) {
                ids.assign(s.faces, s.faces + 3 * s.nfaces);
                for (std::int64_t& id : ids) id += r.id_offset;
                s.faces = ids.data();
                s.first_vertex += r.id_offset;
            }
            faces += s.nfaces;
            if (format == mesh_format::binary_stl && static_cast<std::uint64_t>(faces) > r.stl_limit)
                expect_refusal = true;
            if ((format == mesh_format::ply || format == mesh_format::ascii_ply) &&
                s.first_vertex + s.nvertices > 2147483647LL)
                expect_refusal = true;
        }
        ok = sink.slab(sink.ctx, s) == 1;
        require(ok != expect_refusal, name, expect_refusal ? "a refusal of a count beyond the format" : "a slab");
    }
    const int ended = sink.end(sink.ctx, ok);
    weld_reset(&welder);
    if (!ok) {
        require(ended == 1, name, "an abandoned run ends cleanly");
        require(qorcu_test::count_entries(dir) == 0, name, "nothing left after a refusal");
        return;
    }
    require(ended == 1, name, "end");
    const std::string file = qorcu_test::read_all(path);
    sink_counts const& c = mesh_writer_counts(w);
    switch (format) {
    case mesh_format::stl: check_ascii_stl(file, c, r); break;
    case mesh_format::binary_stl: check_binary_stl(file, c, r); break;
    case mesh_format::ply: check_ply(file, false, c, r); break;
    case mesh_format::ascii_ply: check_ply(file, true, c, r); break;
    }
    ::unlink(path.c_str());
    require(qorcu_test::count_entries(dir) == 0, name, "no temporary file left");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every file is flushed to its disk when committed: memory-backed when there is one.
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = ::access("/dev/shm", W_OK) == 0    ? "/dev/shm"
                             : tmp != nullptr && tmp[0] != '\0' ? tmp
                                                                : "/tmp";
    // mkdtemp replaces the six X characters in place, which is why it is given the string's own
    // buffer.
    std::string tmpl = base + "/writers_fuzz_XXXXXX";
    if (::mkdtemp(&tmpl[0]) == nullptr) std::abort();
    dir = tmpl;
    // Works only on an empty directory. The string dir was constructed before this registration,
    // so the handler runs before it is destroyed.
    std::atexit([] { ::rmdir(dir.c_str()); });
    qorcuda::device::set_host_workers(2);
    // The refusals are what the fuzzer provokes: none of them is printed.
    qor::set_messages_muted(true);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    bytes_in in{data, size};
    // The bytes are decoded once, so the four formats are tested on exactly the same slabs, limit
    // and offset.
    const run_input r = read_input(in);
    for (mesh_format f : {mesh_format::stl, mesh_format::binary_stl, mesh_format::ply, mesh_format::ascii_ply})
        write_and_check(r, f);
    return 0;
}
