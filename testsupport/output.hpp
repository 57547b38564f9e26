#pragma once
// Helpers of the output sink tests: a scratch directory, a closed mesh with
// weld keys cut into z-slabs, readers of what the sinks write, and the
// outside clients (admesh, numpy-stl, VTK).

#include "fractallevelset/mesh/mesh_sink.hpp"
#include "fractallevelset/mesh/welder.hpp"
#include "testsupport/files.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace output_test {

namespace fls = qorcuda::fractallevelset;

using qorcu_test::entries;
using qorcu_test::read_all;
using qorcu_test::write_all;

class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/qorcu_output_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    std::string dir_;
};

// One slab's worth of welded triangles, owned.
struct fixture_slab {
    int k0 = 0, k1 = 0;
    std::vector<float> welded;
    std::vector<fls::weld_key> keys;
    void add(const float* p0, const float* p1, const float* p2, fls::weld_key a, fls::weld_key b, fls::weld_key c)
    {
        for (const float* p : {p0, p1, p2}) welded.insert(welded.end(), p, p + 3);
        keys.push_back(a);
        keys.push_back(b);
        keys.push_back(c);
    }
    long n() const { return static_cast<long>(keys.size() / 3); }
};

// A closed, outward latitude-longitude sphere: the south pole, rings 1 ..
// bands - 1 of m vertices, the north pole. Band b (between rings b and b + 1)
// is cube layer b. Vertex ids grow with z; the key of id is (2 id, 2 id + 1).
struct ring_sphere {
    int bands = 0, m = 0;
    long vertices() const { return 2 + static_cast<long>(bands - 1) * m; }
    long faces() const { return 2L * m * (bands - 1); }
    std::uint64_t id(int ring, int j) const
    {
        if (ring == 0) return 0;
        if (ring == bands) return 1 + static_cast<std::uint64_t>(bands - 1) * m;
        return 1 + static_cast<std::uint64_t>(ring - 1) * m + static_cast<std::uint64_t>((j % m + m) % m);
    }
    int ring_of(std::uint64_t id) const
    {
        if (id == 0) return 0;
        if (id >= 1 + static_cast<std::uint64_t>(bands - 1) * m) return bands;
        return 1 + static_cast<int>((id - 1) / m);
    }
    static fls::weld_key key(std::uint64_t id) { return {2 * id, 2 * id + 1}; }
    void point(int ring, int j, float* p) const
    {
        const double th = M_PI * ring / bands - M_PI / 2, ph = 2 * M_PI * ((j % m + m) % m) / m;
        p[0] = static_cast<float>(std::cos(th) * std::cos(ph));
        p[1] = static_cast<float>(std::cos(th) * std::sin(ph));
        p[2] = static_cast<float>(std::sin(th));
        if (ring == 0 || ring == bands) p[0] = p[1] = 0.0f;
    }
    void band(int b, fixture_slab& s) const
    {
        for (int j = 0; j < m; ++j) {
            float l0[3], l1[3], u0[3], u1[3];
            point(b, j, l0);
            point(b, j + 1, l1);
            point(b + 1, j, u0);
            point(b + 1, j + 1, u1);
            const fls::weld_key kl0 = key(id(b, j)), kl1 = key(id(b, j + 1)), ku0 = key(id(b + 1, j)),
                                ku1 = key(id(b + 1, j + 1));
            if (b > 0) s.add(l0, l1, u1, kl0, kl1, ku1);
            if (b + 1 < bands) s.add(l0, u1, u0, kl0, ku1, ku0);
        }
    }
    // The bands cut into slabs of height layers (the last may be lower).
    std::vector<fixture_slab> slabs(int layers) const
    {
        std::vector<fixture_slab> out;
        for (int k0 = 0; k0 < bands; k0 += layers) {
            fixture_slab s;
            s.k0 = k0;
            s.k1 = std::min(bands, k0 + layers);
            for (int b = s.k0; b < s.k1; ++b) band(b, s);
            out.push_back(std::move(s));
        }
        return out;
    }
};

// The carry rule of the ring sphere: a key is needed next when it is on the
// slab's top ring.
inline bool ring_sphere_carried(void* ctx, fls::weld_key const& k, int k1)
{
    return static_cast<ring_sphere const*>(ctx)->ring_of(k.a / 2) == k1;
}

inline fls::mesh_run_info welded_info(long nslabs) { return {nslabs, 0, false, true}; }

// Slab i of slabs with its welded triangles, not yet indexed.
inline fls::slab_mesh welded_slab(std::vector<fixture_slab> const& slabs, std::size_t i)
{
    fls::slab_mesh s{};
    s.slab = static_cast<long>(i);
    s.k0 = slabs[i].k0;
    s.k1 = slabs[i].k1;
    s.nwelded = slabs[i].n();
    s.welded = slabs[i].welded.data();
    s.keys = slabs[i].keys.data();
    return s;
}

// Runs sink over the slabs, each indexed by the welder as the lattice run
// indexes it (drop_coincident as a binary STL run asks); returns what end
// returned, or -1.
inline int run_welded(fls::mesh_sink sink, std::vector<fixture_slab> const& slabs, bool drop_coincident = false)
{
    if (sink.begin(sink.ctx, welded_info(static_cast<long>(slabs.size()))) < 0) {
        sink.end(sink.ctx, false);
        return -1;
    }
    fls::mesh_welder welder;
    welder.drop_coincident = drop_coincident;
    for (std::size_t i = 0; i < slabs.size(); ++i) {
        fls::slab_mesh s = welded_slab(slabs, i);
        if (fls::weld_into_slab(&welder, &s) < 0 || sink.slab(sink.ctx, s) < 0) {
            sink.end(sink.ctx, false);
            return -1;
        }
    }
    return sink.end(sink.ctx, true);
}

// An indexed mesh read back from a file, with its vertices' normals and
// colours when the file has them.
struct indexed_mesh {
    std::vector<float> xyz;            // 3 per vertex
    std::vector<std::int64_t> faces;   // 3 per face
    std::vector<float> normals;        // 3 per vertex (PLY nx ny nz), or none
    std::vector<std::uint8_t> colours; // 3 per vertex (PLY red green blue), or none
    long nv() const { return static_cast<long>(xyz.size() / 3); }
    long nf() const { return static_cast<long>(faces.size() / 3); }
};

// Reads a PLY of the layout the sinks write (binary little-endian or text):
// float x y z, then optionally float nx ny nz and uchar red green blue.
// Returns false when the file is not of that layout.
inline bool read_ply(const std::string& path, indexed_mesh& m, std::string* header_out = nullptr)
{
    const std::string bytes = read_all(path);
    const std::size_t end = bytes.find("end_header\n");
    if (bytes.compare(0, 4, "ply\n") != 0 || end == std::string::npos) return false;
    const std::string header = bytes.substr(0, end + 11);
    if (header_out != nullptr) *header_out = header;
    std::istringstream hs(header);
    std::string line, fmt, element;
    std::vector<std::string> props;
    long nv = -1, nf = -1;
    while (std::getline(hs, line)) {
        std::istringstream ls(line);
        std::string w, what;
        ls >> w;
        if (w == "format") ls >> fmt;
        if (w == "element") {
            long n;
            ls >> element >> n;
            (element == "vertex" ? nv : nf) = n;
        }
        if (w == "property" && element == "vertex") {
            std::string type, name;
            ls >> type >> name;
            props.push_back(type + " " + name);
        }
    }
    const std::vector<std::string> plain = {"float x", "float y", "float z"};
    std::vector<std::string> with_normals = plain, with_colours = plain, with_both;
    for (const char* n : {"float nx", "float ny", "float nz"}) with_normals.push_back(n);
    for (const char* c : {"uchar red", "uchar green", "uchar blue"}) with_colours.push_back(c);
    with_both = with_normals;
    with_both.insert(with_both.end(), with_colours.begin() + 3, with_colours.end());
    const bool has_normals = props == with_normals || props == with_both;
    const bool has_colours = props == with_colours || props == with_both;
    if (nv < 0 || nf < 0 || (props != plain && !has_normals && !has_colours)) return false;
    m.xyz.assign(3 * nv, 0.0f);
    m.normals.assign(has_normals ? 3 * nv : 0, 0.0f);
    m.colours.assign(has_colours ? 3 * nv : 0, 0);
    m.faces.assign(3 * nf, 0);
    std::size_t at = end + 11;
    if (fmt == "binary_little_endian") {
        const std::size_t record = 12 + (has_normals ? 12 : 0) + (has_colours ? 3 : 0);
        if (bytes.size() != at + record * nv + 13 * nf) return false;
        for (long v = 0; v < nv; ++v, at += record) {
            std::memcpy(&m.xyz[3 * v], bytes.data() + at, 12);
            if (has_normals) std::memcpy(&m.normals[3 * v], bytes.data() + at + 12, 12);
            if (has_colours) std::memcpy(&m.colours[3 * v], bytes.data() + at + record - 3, 3);
        }
        for (long f = 0; f < nf; ++f, at += 13) {
            if (bytes[at] != 3) return false;
            std::int32_t v[3];
            std::memcpy(v, bytes.data() + at + 1, 12);
            for (int j = 0; j < 3; ++j) m.faces[3 * f + j] = v[j];
        }
        return true;
    }
    std::istringstream body(bytes.substr(at));
    for (long v = 0; v < nv; ++v) {
        std::string t;
        for (int c = 0; c < 3; ++c) {
            body >> t;
            m.xyz[3 * v + c] = std::strtof(t.c_str(), nullptr);
        }
        for (int c = 0; has_normals && c < 3; ++c) {
            body >> t;
            m.normals[3 * v + c] = std::strtof(t.c_str(), nullptr);
        }
        for (int c = 0; has_colours && c < 3; ++c) {
            int k = -1;
            body >> k;
            if (k < 0 || k > 255) return false;
            m.colours[3 * v + c] = static_cast<std::uint8_t>(k);
        }
    }
    for (long f = 0; f < nf; ++f) {
        int c;
        body >> c;
        if (c != 3) return false;
        body >> m.faces[3 * f] >> m.faces[3 * f + 1] >> m.faces[3 * f + 2];
    }
    std::string rest;
    return !(body >> rest);
}

// Euler characteristic V - E + F, and the edge checks of a closed, oriented
// 2-manifold: every undirected edge in exactly two faces, once each way.
struct edge_report {
    long euler = 0;
    long open = 0;     // directed edges without their reverse
    long repeated = 0; // directed edges used more than once
};

inline edge_report check_edges(indexed_mesh const& m)
{
    std::map<std::pair<std::int64_t, std::int64_t>, int> directed;
    for (long f = 0; f < m.nf(); ++f)
        for (int j = 0; j < 3; ++j) ++directed[{m.faces[3 * f + j], m.faces[3 * f + (j + 1) % 3]}];
    edge_report r;
    long undirected = 0;
    for (auto const& e : directed) {
        if (e.second > 1) ++r.repeated;
        if (directed.find({e.first.second, e.first.first}) == directed.end()) ++r.open;
        if (e.first.first < e.first.second || directed.find({e.first.second, e.first.first}) == directed.end())
            ++undirected;
    }
    r.euler = m.nv() - undirected + m.nf();
    return r;
}

// Runs a shell command, returns its standard output; *status gets the exit
// status.
inline std::string run_command(const std::string& cmd, int* status = nullptr)
{
    std::string out;
    std::FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = pclose(p);
    if (status != nullptr) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

inline bool have_python_module(const char* module)
{
    int st = 1;
    run_command(std::string("/usr/bin/python3 -c 'import ") + module + "' >/dev/null 2>&1", &st);
    return st == 0;
}

// The first number after the label on admesh's report line, or -1.
inline long admesh_figure(std::string const& report, std::string const& label)
{
    const std::size_t at = report.find(label);
    if (at == std::string::npos) return -1;
    const std::size_t colon = report.find(':', at);
    return colon == std::string::npos ? -1 : std::strtol(report.c_str() + colon + 1, nullptr, 10);
}

// What admesh says it repaired: "label: figure" for each of labels (by
// default every repair it counts) whose figure is not 0; empty when it found
// nothing to repair.
inline std::vector<std::string> admesh_repairs(std::string const& report,
                                               std::vector<std::string> const& labels = {
                                                   "Degenerate facets", "Edges fixed", "Facets removed", "Facets added",
                                                   "Facets reversed", "Backwards edges", "Normals fixed"})
{
    std::vector<std::string> made;
    for (std::string const& label : labels) {
        const long n = admesh_figure(report, label);
        if (n != 0) made.push_back(label + ": " + std::to_string(n));
    }
    return made;
}

inline bool have_admesh()
{
    int st = 1;
    run_command("command -v admesh >/dev/null 2>&1", &st);
    return st == 0;
}

} // namespace output_test
