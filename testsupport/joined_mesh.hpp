#pragma once
// A mesh file read as the clients read it: every format's triangles, their
// corners joined by position (exact float, or the printed text of an ASCII
// STL), and the checks of a closed, oriented 2-manifold on the joined mesh.

#include "testsupport/files.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qorcu_test {

// Triangles by corner positions, 9 floats each.
struct soup {
    std::vector<float> xyz;
    long n() const { return static_cast<long>(xyz.size() / 9); }
};

// Reads an ASCII STL, a binary STL or a PLY (binary little-endian or text, of
// the layout the program writes). Returns false when the file is none of these.
inline bool read_mesh_file(const std::string& path, soup& s)
{
    const std::string b = read_all(path);
    s.xyz.clear();
    if (b.compare(0, 6, "solid ") == 0) {
        std::istringstream in(b);
        std::string w;
        while (in >> w)
            if (w == "vertex")
                for (int c = 0; c < 3; ++c) {
                    in >> w;
                    s.xyz.push_back(std::strtof(w.c_str(), nullptr));
                }
        return s.xyz.size() % 9 == 0;
    }
    if (b.compare(0, 4, "ply\n") == 0) {
        const std::size_t end = b.find("end_header\n");
        if (end == std::string::npos) return false;
        std::istringstream hs(b.substr(0, end));
        std::string line;
        bool binary = false;
        long nv = -1, nf = -1;
        while (std::getline(hs, line)) {
            std::istringstream ls(line);
            std::string w, what;
            ls >> w;
            if (w == "format") {
                ls >> what;
                binary = what == "binary_little_endian";
            }
            if (w == "element") {
                long n = 0;
                ls >> what >> n;
                (what == "vertex" ? nv : nf) = n;
            }
        }
        if (nv < 0 || nf < 0) return false;
        std::vector<float> v(3 * nv);
        std::size_t at = end + 11;
        auto corner = [&](std::int64_t i) {
            for (int c = 0; c < 3; ++c) s.xyz.push_back(i >= 0 && i < nv ? v[3 * i + c] : NAN);
        };
        if (binary) {
            if (b.size() != at + 12 * nv + 13 * nf) return false;
            if (nv > 0) std::memcpy(v.data(), b.data() + at, 12 * nv);
            at += 12 * nv;
            for (long f = 0; f < nf; ++f, at += 13) {
                std::int32_t id[3];
                std::memcpy(id, b.data() + at + 1, 12);
                for (std::int32_t i : id) corner(i);
            }
            return true;
        }
        std::istringstream body(b.substr(at));
        std::string t;
        for (long i = 0; i < 3 * nv; ++i) {
            body >> t;
            v[i] = std::strtof(t.c_str(), nullptr);
        }
        for (long f = 0; f < nf; ++f) {
            long c = 0, i[3] = {0, 0, 0};
            body >> c >> i[0] >> i[1] >> i[2];
            for (long k : i) corner(k);
        }
        return true;
    }
    if (b.size() < 84) return false;
    std::uint32_t n = 0;
    std::memcpy(&n, b.data() + 80, 4);
    if (b.size() != 84 + 50ull * n) return false;
    s.xyz.resize(9ull * n);
    for (std::uint32_t t = 0; t < n; ++t) std::memcpy(s.xyz.data() + 9ull * t, b.data() + 84 + 50ull * t + 12, 36);
    return true;
}

// The checks of the joined mesh. A boundary edge is a directed edge without
// its reverse; it lies on the box when both ends lie on one box face.
struct joined_report {
    long faces = 0;
    long vertices = 0;    // distinct positions
    long degenerate = 0;  // faces with two corners at one position
    long zero_area = 0;   // faces of three distinct positions and no area
    long nonmanifold = 0; // undirected edges in more than two faces
    long repeated = 0;    // directed edges in more than one face
    long boundary = 0;    // directed edges without their reverse
    long boundary_off_box = 0;
    long euler = 0; // V - E + F
    double area = 0.0;
    double volume = 0.0; // signed, by the divergence theorem
    long components = 0;          // connected through shared vertices
    long smallest_component = -1; // faces of the smallest and the largest
    long largest_component = 0;
    long cavities = 0; // closed components of negative volume
};

// The far face of a grid of n cubes from lo to hi along an axis, as the cubes
// compute it (n steps of (hi - lo) / n from lo; not always hi itself).
inline float grid_far_face(float lo, float hi, int n)
{
    const float d = (hi - lo) / static_cast<float>(n);
    return static_cast<float>(n) * d + lo;
}

// Joins corners whose three coordinates are the same floats (bit for bit); box_lo and box_hi
// name the box faces (boundary edges there are expected).
inline joined_report join_by_position(soup const& s, const float box_lo[3], const float box_hi[3])
{
    joined_report r;
    struct bits_hash {
        std::size_t operator()(std::array<float, 3> const& p) const
        {
            std::uint32_t u[3];
            std::memcpy(u, p.data(), sizeof u);
            return (static_cast<std::size_t>(u[0]) * 0x9E3779B97F4A7C15ull) ^ (u[1] * 0xC2B2AE3D27D4EB4Full) ^ u[2];
        }
    };
    struct pair_hash {
        std::size_t operator()(std::pair<long, long> const& e) const
        {
            return static_cast<std::size_t>(e.first) * 0x9E3779B97F4A7C15ull ^ static_cast<std::size_t>(e.second);
        }
    };
    struct bits_equal {
        bool operator()(std::array<float, 3> const& a, std::array<float, 3> const& b) const
        {
            return std::memcmp(a.data(), b.data(), sizeof(float) * 3) == 0;
        }
    };
    std::unordered_map<std::array<float, 3>, long, bits_hash, bits_equal> ids;
    std::vector<std::array<float, 3>> pos;
    std::vector<std::array<long, 3>> faces;
    ids.reserve(static_cast<std::size_t>(s.n()));
    faces.reserve(static_cast<std::size_t>(s.n()));
    for (long t = 0; t < s.n(); ++t) {
        std::array<long, 3> f{};
        for (int c = 0; c < 3; ++c) {
            const std::array<float, 3> p{s.xyz[9 * t + 3 * c], s.xyz[9 * t + 3 * c + 1], s.xyz[9 * t + 3 * c + 2]};
            auto it = ids.emplace(p, static_cast<long>(pos.size())).first;
            if (it->second == static_cast<long>(pos.size())) pos.push_back(p);
            f[c] = it->second;
        }
        double e1[3], e2[3], x[3];
        for (int c = 0; c < 3; ++c) {
            e1[c] = static_cast<double>(pos[f[1]][c]) - pos[f[0]][c];
            e2[c] = static_cast<double>(pos[f[2]][c]) - pos[f[0]][c];
        }
        x[0] = e1[1] * e2[2] - e1[2] * e2[1];
        x[1] = e1[2] * e2[0] - e1[0] * e2[2];
        x[2] = e1[0] * e2[1] - e1[1] * e2[0];
        const double a = 0.5 * std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
        r.area += a;
        r.volume += (pos[f[0]][0] * x[0] + pos[f[0]][1] * x[1] + pos[f[0]][2] * x[2]) / 6.0;
        if (f[0] == f[1] || f[1] == f[2] || f[0] == f[2]) {
            ++r.degenerate;
            continue;
        }
        if (!(a > 0.0)) ++r.zero_area;
        faces.push_back(f);
    }
    r.faces = s.n();
    r.vertices = static_cast<long>(pos.size());
    std::unordered_map<std::pair<long, long>, int, pair_hash> directed;
    directed.reserve(3 * faces.size());
    for (auto const& f : faces)
        for (int j = 0; j < 3; ++j) ++directed[{f[j], f[(j + 1) % 3]}];
    auto on_box = [&](long u, long v) {
        for (int c = 0; c < 3; ++c)
            for (float face : {box_lo[c], box_hi[c]})
                if (pos[u][c] == face && pos[v][c] == face) return true;
        return false;
    };
    long undirected = 0;
    for (auto const& e : directed) {
        const auto back = directed.find({e.first.second, e.first.first});
        const int both = e.second + (back == directed.end() ? 0 : back->second);
        if (e.first.first < e.first.second || back == directed.end()) {
            ++undirected;
            if (both > 2) ++r.nonmanifold;
        }
        if (e.second > 1) ++r.repeated;
        if (back == directed.end()) {
            ++r.boundary;
            if (!on_box(e.first.first, e.first.second)) ++r.boundary_off_box;
        }
    }
    r.euler = r.vertices - undirected + static_cast<long>(faces.size());
    // Components: faces joined through their vertices.
    std::vector<long> parent(pos.size());
    for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = static_cast<long>(i);
    auto root = [&](long x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    };
    for (auto const& f : faces) {
        parent[root(f[1])] = root(f[0]);
        parent[root(f[2])] = root(f[0]);
    }
    struct part {
        long faces = 0;
        double volume = 0.0;
        bool open = false;
    };
    std::unordered_map<long, part> parts;
    for (auto const& f : faces) {
        part& q = parts[root(f[0])];
        ++q.faces;
        const auto& a = pos[f[0]];
        const auto& b = pos[f[1]];
        const auto& c = pos[f[2]];
        q.volume += (a[0] * (static_cast<double>(b[1]) * c[2] - static_cast<double>(b[2]) * c[1]) +
                     a[1] * (static_cast<double>(b[2]) * c[0] - static_cast<double>(b[0]) * c[2]) +
                     a[2] * (static_cast<double>(b[0]) * c[1] - static_cast<double>(b[1]) * c[0])) /
                    6.0;
    }
    for (auto const& e : directed)
        if (directed.find({e.first.second, e.first.first}) == directed.end()) parts[root(e.first.first)].open = true;
    r.components = static_cast<long>(parts.size());
    for (auto const& kv : parts) {
        if (r.smallest_component < 0 || kv.second.faces < r.smallest_component)
            r.smallest_component = kv.second.faces;
        r.largest_component = std::max(r.largest_component, kv.second.faces);
        if (!kv.second.open && kv.second.volume < 0.0) ++r.cavities;
    }
    return r;
}

} // namespace qorcu_test
