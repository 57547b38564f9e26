// The components labeller and filter: faces may name any vertex of the window
// (from a slab's oldest vertex on); the tally and the kept faces are the same
// whether the label table is compacted after every slab or never, and match a
// union-find over the whole mesh; a face outside the window fails the run;
// the table stays bounded over many slabs of small closed components.
#include "fractallevelset/mesh/component_filter.hpp"
#include "fractallevelset/mesh/components.hpp"
#include "testsupport/lattice.hpp"
#include "testsupport/stderr_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace fls = qorcuda::fractallevelset;
using qorcu_test::stderr_capture;

namespace {

// A slab of the fixtures: new vertices at integer positions (so every volume
// sums exactly in any order) and faces by id.
struct fixture_slab {
    // Id of the slab's first new vertex. Vertex i of xyz has id first + i, and faces hold these
    // run-wide ids, not positions within the slab.
    std::int64_t first = 0;
    // Minus one means the slab names no oldest vertex. The window's start then has to come from
    // the first id of the slab below, which captured::slab hands to slab_oldest_vertex.
    std::int64_t oldest = -1;
    std::vector<float> xyz;
    std::vector<std::int64_t> faces;
};

// The returned slab_mesh borrows the fixture's arrays, so the fixture must outlive it and its
// vectors must not grow while it is in use.
fls::slab_mesh view(fixture_slab const& f, long index)
{
    fls::slab_mesh s{};
    s.slab = index;
    // Each fixture slab is presented as one layer, also when it was recorded from a lattice run
    // with several layers per slab.
    s.k0 = static_cast<int>(index);
    s.k1 = static_cast<int>(index) + 1;
    s.first_vertex = f.first;
    s.oldest_vertex = f.oldest;
    s.nvertices = static_cast<long>(f.xyz.size() / 3);
    s.vertices = f.xyz.data();
    s.nfaces = static_cast<long>(f.faces.size() / 3);
    s.faces = f.faces.data();
    return s;
}

// A vertex with a coordinate exactly equal to one of these bounds makes its component open. The
// random tetrahedra reach at most 14, so they touch the box only at x = 0 or y = 0, while loose
// vertices can also land on x = 16.
const float box_lo[3] = {0, 0, 0};
const float box_hi[3] = {16, 16, 16};

// Small generator with a fixed seed, so a failing case comes back the same on the next run. The
// product wraps modulo 2^64, and the low bits of such a sequence repeat quickly, hence the shift
// by 33 before the remainder. n must not be zero.
struct lcg {
    std::uint64_t x;
    unsigned next(unsigned n)
    {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<unsigned>((x >> 33) % n);
    }
};

// Slabs whose faces name vertices up to back slabs below (oldest_vertex set
// to the first of those), with closed tetrahedra of either turn (cavities
// among them), vertices on the box and lone vertices.
std::vector<fixture_slab> window_slabs(int nslabs, int back, std::uint64_t seed)
{
    lcg r{seed};
    std::vector<fixture_slab> v;
    std::int64_t next = 0;
    for (int s = 0; s < nslabs; ++s) {
        fixture_slab f;
        f.first = next;
        // Until back slabs exist the window reaches down to vertex 0. With back 2, slab 1 gets 0
        // and slab 3 gets the first id of slab 1. This is read before the current slab is pushed,
        // so v.size() equals s here.
        f.oldest = v.size() >= static_cast<std::size_t>(back) ? v[v.size() - back].first : 0;
        const int ntet = 1 + static_cast<int>(r.next(4));
        for (int t = 0; t < ntet; ++t) {
            // xyz already holds the slab's earlier tetrahedra, so its length gives the next free
            // id.
            const std::int64_t a = next + static_cast<std::int64_t>(f.xyz.size() / 3);
            // z starts at 1 to keep tetrahedra off the z = 0 face; otherwise far fewer of them
            // would stay closed and the sign of their volume would matter less often.
            const float x = static_cast<float>(r.next(12)), y = static_cast<float>(r.next(12)),
                        z = static_cast<float>(1 + r.next(12));
            f.xyz.insert(f.xyz.end(), {x, y, z, x + 2, y, z, x, y + 2, z, x, y, z + 2});
            const bool inverted = r.next(3) == 0;
            // Wound outward: the first face (a, a + 2, a + 1) lies in the plane of z and its
            // normal points to -z, away from the apex a + 3.
            const std::int64_t tet[12] = {a, a + 2, a + 1, a, a + 1, a + 3, a, a + 3, a + 2, a + 1, a + 2, a + 3};
            for (int i = 0; i < 12; i += 3) {
                // Swapping the last two corners on all four faces turns the whole surface inside
                // out but leaves it closed. Its signed volume becomes negative, which is what
                // makes it a cavity.
                f.faces.insert(f.faces.end(), {tet[i], tet[i + (inverted ? 2 : 1)], tet[i + (inverted ? 1 : 2)]});
            }
        }
        // Two to six vertices that no tetrahedron uses. Those not picked by a face below stay
        // components of their own with zero triangles, which a minimum of 1 must drop.
        const int loose = 2 + static_cast<int>(r.next(5));
        for (int i = 0; i < loose; ++i)
            f.xyz.insert(f.xyz.end(), {static_cast<float>(r.next(17)), static_cast<float>(r.next(16)),
                                       static_cast<float>(r.next(3) == 0 ? 0 : 1 + r.next(15))});
        const std::int64_t end = next + static_cast<std::int64_t>(f.xyz.size() / 3);
        // Faces across the window: one corner new, the others anywhere from the oldest on.
        const int nacross = static_cast<int>(r.next(4));
        // These faces join components within and across slabs. The corners may coincide, since
        // nothing keeps the draws apart; such a face has no area but still counts as a triangle.
        for (int i = 0; i < nacross; ++i) {
            // A slab has at least one tetrahedron and two loose vertices, so the span is 6 or more
            // and the remainder in next is well defined. The same minimum makes oldest + 1 and
            // oldest + 2 valid ids for the face of old vertices.
            const std::int64_t span = end - f.oldest;
            const std::int64_t c0 = next + static_cast<std::int64_t>(r.next(static_cast<unsigned>(end - next)));
            const std::int64_t c1 = f.oldest + static_cast<std::int64_t>(r.next(static_cast<unsigned>(span)));
            const std::int64_t c2 = f.oldest + static_cast<std::int64_t>(r.next(static_cast<unsigned>(span)));
            f.faces.insert(f.faces.end(), {c0, c1, c2});
        }
        // Now and then a face of old vertices only.
        if (s >= back && r.next(4) == 0) f.faces.insert(f.faces.end(), {f.oldest, f.oldest + 1, f.oldest + 2});
        next = end;
        v.push_back(f);
    }
    return v;
}

// One filter setting. The minimum applies on top of the choice, so a component the choice keeps
// can still be dropped for having too few triangles.
struct choice_case {
    const char* name;
    fls::component_choice choice;
    long min_triangles;
};

// The order matters: other tests take choices[0] and choices[1] as "all" and "largest". A minimum
// of 4 just keeps a lone tetrahedron, and a million is more than the random slabs hold, so there
// the last case keeps nothing.
const choice_case choices[] = {
    {"all", fls::component_choice::all, 0},
    {"largest", fls::component_choice::largest, 0},
    {"outer", fls::component_choice::outer, 0},
    {"min_component 4", fls::component_choice::all, 4},
    {"outer, min_component 1", fls::component_choice::outer, 1},
    {"largest, min_component 1000000", fls::component_choice::largest, 1000000},
};

const fls::component_compaction compactions[] = {fls::component_compaction::never, fls::component_compaction::every,
                                                 fls::component_compaction::grown};

// The tally and the kept faces (as positions, in order) of a union-find over
// the whole mesh of slabs.
struct reference {
    fls::component_tally tally;
    std::vector<float> kept_faces;
    std::vector<float> kept_vertices;
};

// Half the length of the cross product, with the differences taken in double. The indices i and j
// run cyclically after k, so k = 0 uses components 1 and 2.
double triangle_area(const float* a, const float* b, const float* c)
{
    double n[3];
    for (int k = 0; k < 3; ++k) {
        const int i = (k + 1) % 3, j = (k + 2) % 3;
        n[k] = (double(b[i]) - a[i]) * (double(c[j]) - a[j]) - (double(b[j]) - a[j]) * (double(c[i]) - a[i]);
    }
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// Halves the path on the way up by pointing visited entries at their grandparents, so it changes p
// even when used as a lookup.
std::int64_t root_of(std::vector<std::int64_t>& p, std::int64_t x)
{
    while (p[x] != x) x = p[x] = p[p[x]];
    return x;
}

// Independent answer for the filter to match: it joins all slabs first and needs neither a window
// nor compaction. It tests openness against box_lo and box_hi, so it suits only fixtures made for
// that box.
reference whole_mesh(std::vector<fixture_slab> const& slabs, choice_case const& c)
{
    std::vector<float> xyz;
    std::vector<std::int64_t> faces;
    for (fixture_slab const& s : slabs) {
        xyz.insert(xyz.end(), s.xyz.begin(), s.xyz.end());
        faces.insert(faces.end(), s.faces.begin(), s.faces.end());
    }
    // A vertex's place in the joined array doubles as its id, which holds only if the slabs' ids
    // run on from 0 without gaps.
    const std::int64_t n = static_cast<std::int64_t>(xyz.size() / 3);
    std::vector<std::int64_t> p(n);
    std::iota(p.begin(), p.end(), std::int64_t(0));
    for (std::size_t f = 0; f < faces.size(); f += 3)
        for (int k = 1; k < 3; ++k) {
            std::int64_t a = root_of(p, faces[f]), b = root_of(p, faces[f + k]);
            // The smaller root wins, so a root is the smallest vertex id of its component. A face
            // {9, 4, 6} first hangs 9 under 4, then 6 under 4. The tie rule for the largest
            // component below rests on this.
            if (b < a) std::swap(a, b);
            p[b] = a;
        }
    std::vector<fls::component_stats> st(n);
    for (std::int64_t i = 0; i < n; ++i) {
        fls::component_stats& s = st[root_of(p, i)];
        // Vertices are visited in rising order, so the first one to reach an unset entry is the
        // component's smallest.
        if (s.first_vertex < 0) s.first_vertex = i;
        for (int k = 0; k < 3; ++k)
            if (xyz[3 * i + k] == box_lo[k] || xyz[3 * i + k] == box_hi[k]) s.open = true;
    }
    for (std::size_t f = 0; f < faces.size(); f += 3) {
        // The first corner is enough, since the unions above gave all three corners the same root.
        fls::component_stats& s = st[root_of(p, faces[f])];
        s.triangles += 1;
        s.volume += fls::face_signed_volume(&xyz[3 * faces[f]], &xyz[3 * faces[f + 1]], &xyz[3 * faces[f + 2]]);
    }
    std::int64_t largest = -1;
    // The strict comparison keeps the earlier root on a tie, so among equal components the one
    // with the smallest first vertex is the largest.
    for (std::int64_t i = 0; i < n; ++i)
        if (root_of(p, i) == i && (largest < 0 || st[i].triangles > st[largest].triangles)) largest = i;
    std::vector<char> keep(n, 0);
    reference r;
    for (std::int64_t i = 0; i < n; ++i) {
        if (root_of(p, i) != i) continue;
        bool k = c.choice != fls::component_choice::largest || i == largest;
        // An open component is kept whatever its volume, as its surface does not close. A closed
        // one is dropped when its volume is negative; a lone vertex has volume 0 and passes.
        if (c.choice == fls::component_choice::outer) k = st[i].open || st[i].volume >= 0.0;
        // Applied last, so it can also remove the component that largest had picked, leaving
        // nothing kept.
        if (st[i].triangles < c.min_triangles) k = false;
        keep[i] = k ? 1 : 0;
        ++r.tally.components;
        if (k)
            ++r.tally.kept;
        else {
            ++r.tally.dropped;
            r.tally.dropped_triangles += st[i].triangles;
        }
    }
    // Positions are collected rather than ids because dropping vertices shifts the ids of the
    // later ones; the order of vertices and faces stays that of the input.
    for (std::int64_t i = 0; i < n; ++i)
        if (keep[root_of(p, i)]) r.kept_vertices.insert(r.kept_vertices.end(), &xyz[3 * i], &xyz[3 * i + 3]);
    double kept_area = 0.0;
    for (std::size_t f = 0; f < faces.size(); f += 3)
        if (keep[root_of(p, faces[f])]) {
            for (int k = 0; k < 3; ++k)
                r.kept_faces.insert(r.kept_faces.end(), &xyz[3 * faces[f + k]], &xyz[3 * faces[f + k] + 3]);
            kept_area += triangle_area(&xyz[3 * faces[f]], &xyz[3 * faces[f + 1]], &xyz[3 * faces[f + 2]]);
        }
    // With nothing dropped the area keeps its default, and expect_tally then holds the filter to
    // that same default.
    if (r.tally.dropped > 0) r.tally.kept_area = kept_area;
    return r;
}

// What the filter hands on: every slab's ids and vertices, its faces as
// positions, and whether each face named only ids its slab allowed.
struct captured {
    std::vector<std::int64_t> firsts, oldests, faces;
    std::vector<float> vertices, face_xyz;
    // Once false it stays false, so a single check after the run covers all slabs.
    bool within = true;
    static int begin(void*, fls::mesh_run_info const&) { return 1; }
    static int slab(void* ctx, fls::slab_mesh const& s)
    {
        auto* c = static_cast<captured*>(ctx);
        // The first slab has none below it, so its own first id stands in. This must be read
        // before firsts grows, or back() would be the current slab.
        const std::int64_t previous = c->firsts.empty() ? s.first_vertex : c->firsts.back();
        const std::int64_t oldest = fls::slab_oldest_vertex(s, previous);
        c->firsts.push_back(s.first_vertex);
        c->oldests.push_back(s.oldest_vertex);
        // Ids handed on must be dense: a slab's first id equals the number of vertices received so
        // far. After a slab of 8 kept vertices the next has to start at 8, even if the input had
        // more.
        if (s.first_vertex != static_cast<std::int64_t>(c->vertices.size() / 3)) c->within = false;
        // Appended before the faces are resolved, because faces may name vertices of their own
        // slab.
        c->vertices.insert(c->vertices.end(), s.vertices, s.vertices + 3 * s.nvertices);
        for (long i = 0; i < 3 * s.nfaces; ++i) {
            const std::int64_t id = s.faces[i];
            c->faces.push_back(id);
            if (id < oldest || id >= s.first_vertex + s.nvertices) {
                // Skips the lookup as well as noting the failure, since a bad id would index
                // outside the vertices received.
                c->within = false;
                continue;
            }
            c->face_xyz.insert(c->face_xyz.end(), &c->vertices[3 * id], &c->vertices[3 * id + 3]);
        }
        return 1;
    }
    static int end(void*, bool) { return 1; }
    // The sink carries a bare pointer to this object, which must stay in place until the run has
    // ended.
    fls::mesh_sink sink() { return fls::mesh_sink{this, begin, slab, end}; }
};

struct filtered {
    int rc = 0;
    fls::component_tally tally;
    captured out;
    std::size_t largest_table = 0;
};

// Runs slabs through a filter the way a mesh producer would: begin, one call per slab, then end.
// The bounds default to the fixtures' box, and lattice runs pass their own.
filtered filter_slabs(std::vector<fixture_slab> const& slabs, choice_case const& c, fls::component_compaction mode,
                      const float* lo = box_lo, const float* hi = box_hi)
{
    filtered r;
    fls::component_filter f;
    fls::component_filter_init(&f, c.choice, c.min_triangles, lo, hi, r.out.sink(), false, nullptr);
    // Set after init and before the first slab, so one mode governs the whole run.
    f.labeller.compaction = mode;
    const fls::mesh_sink s = fls::component_filter_sink(&f);
    r.rc = s.begin(s.ctx, fls::mesh_run_info{static_cast<long>(slabs.size()), 0, false, true});
    for (std::size_t i = 0; i < slabs.size() && r.rc > 0; ++i)
        r.rc = s.slab(s.ctx, view(slabs[i], static_cast<long>(i)));
    // end is called even after a failed slab, with a flag telling it so. Its result counts only if
    // all went well before, which keeps the slab's own error code.
    const int end = s.end(s.ctx, r.rc > 0);
    if (r.rc > 0) r.rc = end;
    r.tally = f.tally;
    r.largest_table = f.labeller.largest_table;
    return r;
}

void expect_tally(fls::component_tally const& want, fls::component_tally const& got)
{
    EXPECT_EQ(want.components, got.components);
    EXPECT_EQ(want.kept, got.kept);
    EXPECT_EQ(want.dropped, got.dropped);
    EXPECT_EQ(want.dropped_triangles, got.dropped_triangles);
    // The kept faces' area, when some were dropped, up to the order of the sum.
    EXPECT_NEAR(want.kept_area, got.kept_area, 1e-12 * (1.0 + want.kept_area));
}

std::string mode_name(fls::component_compaction m)
{
    return m == fls::component_compaction::never ? "never" : m == fls::component_compaction::every ? "every" : "grown";
}

TEST(Components, FacesAcrossTheWindowLabelledAndFilteredAsTheWholeMesh)
{
    // Each window depth gets its own seed (18, 19 and 20), and the count of over 100 components
    // below guards against a fixture that has merged into a few pieces.
    for (int back : {1, 2, 3}) {
        const std::vector<fixture_slab> slabs = window_slabs(60, back, 17 + back);
        for (choice_case const& c : choices) {
            const reference want = whole_mesh(slabs, c);
            ASSERT_GT(want.tally.components, 100);
            for (fls::component_compaction mode : compactions) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(back) + " back, compaction " +
                             mode_name(mode));
                const filtered got = filter_slabs(slabs, c, mode);
                ASSERT_EQ(got.rc, 1);
                expect_tally(want.tally, got.tally);
                EXPECT_TRUE(got.out.within);
                // Compared exactly: the filter passes positions on and has no cause to recompute
                // them.
                EXPECT_EQ(got.out.vertices, want.kept_vertices);
                EXPECT_EQ(got.out.face_xyz, want.kept_faces);
            }
        }
    }
}

TEST(Components, CompactionKeepsTheTallyAndTheFacesOfTies)
{
    // Equal closed components: largest keeps the one of the smallest first vertex
    // whether it finished long before the run's end or not.
    std::vector<fixture_slab> slabs;
    std::int64_t next = 0;
    // Forty separate tetrahedra of 4 faces each, all clear of the box. Under "largest" the one
    // with ids 0 to 3 must survive, with 39 components and 156 triangles dropped, although its
    // slab is the first of the run.
    for (int s = 0; s < 40; ++s) {
        fixture_slab f;
        f.first = next;
        const float z = static_cast<float>(1 + s % 10);
        f.xyz = {1, 1, z, 3, 1, z, 1, 3, z, 1, 1, z + 2};
        const std::int64_t a = next;
        f.faces = {a, a + 2, a + 1, a, a + 1, a + 3, a, a + 3, a + 2, a + 1, a + 2, a + 3};
        next += 4;
        slabs.push_back(f);
    }
    for (choice_case const& c : choices) {
        const reference want = whole_mesh(slabs, c);
        for (fls::component_compaction mode : compactions) {
            SCOPED_TRACE(std::string(c.name) + ", compaction " + mode_name(mode));
            const filtered got = filter_slabs(slabs, c, mode);
            ASSERT_EQ(got.rc, 1);
            expect_tally(want.tally, got.tally);
            EXPECT_EQ(got.out.vertices, want.kept_vertices);
            EXPECT_EQ(got.out.face_xyz, want.kept_faces);
        }
    }
}

TEST(Components, FaceOutsideTheWindowFailsWithOneLine)
{
    struct bad_case {
        const char* name;
        std::int64_t oldest; // of the second slab
        std::int64_t named;  // an id one of its faces names
        std::int64_t first;  // the second slab's first id
    };
    // The first slab holds ids 0..7, the second 8..15.
    const bad_case cases[] = {
        {"before the oldest", 4, 3, 8},
        {"past the slab's vertices", 0, 16, 8},
        {"negative", -1, -1, 8},
        {"the slab below after a gap in the ids", -1, 7, 9},
    };
    for (bad_case const& b : cases) {
        SCOPED_TRACE(b.name);
        // The generator only supplies two slabs to overwrite. Their vertices and faces are
        // replaced below so that the bad id is the one fault in the run.
        std::vector<fixture_slab> slabs = window_slabs(2, 1, 5);
        fixture_slab& s1 = slabs[1];
        s1.first = b.first;
        s1.oldest = b.oldest;
        s1.xyz.assign(3 * 8, 1.0f);
        for (int i = 0; i < 8; ++i) s1.xyz[3 * i] = static_cast<float>(i);
        // Cuts or pads the first slab to ids 0 to 7. Its faces are replaced too, as the random
        // ones could name vertices that are now gone.
        slabs[0].xyz.resize(3 * 8, 1.0f);
        slabs[0].faces = {0, 1, 2};
        // One valid face comes first, then one whose last corner is the bad id, so the check has
        // to look beyond a slab's first face and a face's first corner.
        s1.faces = {b.first, b.first + 1, b.first + 2, b.first, b.first + 1, b.named};
        // With a minimum of 0 the choice "all" can drop nothing, with 2 it can; the failure must
        // be reported the same way in both.
        for (bool filtering : {false, true}) {
            stderr_capture cap;
            const filtered got = filter_slabs(slabs, {"", fls::component_choice::all, filtering ? 2 : 0},
                                              fls::component_compaction::every);
            const std::string err = cap.text();
            EXPECT_EQ(got.rc, -1);
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_NE(err.find("names vertex " + std::to_string(b.named)), std::string::npos) << err;
        }
    }
    // The same ids inside the window are fine.
    std::vector<fixture_slab> ok = window_slabs(8, 3, 9);
    EXPECT_EQ(filter_slabs(ok, choices[0], fls::component_compaction::every).rc, 1);
}

TEST(Components, TableStaysBoundedOverManySlabsOfSmallClosedComponents)
{
    // Two live slabs hold 60 components; twice that is 120, and one more slab makes 150, the 5 *
    // per_slab in the bound below.
    constexpr int per_slab = 30;
    // The run grows fortyfold while the bound stays the same, so a table that kept finished
    // components would exceed it.
    for (int nslabs : {200, 2000, 8000}) {
        SCOPED_TRACE(std::to_string(nslabs) + " slabs");
        std::vector<fixture_slab> slabs;
        std::int64_t next = 0;
        for (int s = 0; s < nslabs; ++s) {
            fixture_slab f;
            f.first = next;
            for (int t = 0; t < per_slab; ++t) {
                const std::int64_t a = next + 4 * t;
                // x repeats after ten tetrahedra, so some coincide in space. They still count as
                // separate components, because faces connect by id and not by position.
                const float x = static_cast<float>(1 + t % 10), z = static_cast<float>(1 + s % 10);
                f.xyz.insert(f.xyz.end(), {x, 1, z, x + 1, 1, z, x, 2, z, x, 1, z + 1});
                f.faces.insert(f.faces.end(), {a, a + 2, a + 1, a, a + 1, a + 3, a, a + 3, a + 2, a + 1, a + 2, a + 3});
            }
            next += 4 * per_slab;
            slabs.push_back(f);
        }
        for (choice_case const& c : {choices[0], choices[1]}) {
            const filtered got = filter_slabs(slabs, c, fls::component_compaction::grown);
            ASSERT_EQ(got.rc, 1);
            EXPECT_EQ(got.tally.components, static_cast<long>(per_slab) * nslabs);
            // Live: at most two slabs' pieces; the table grows past twice that by the slack and one slab.
            EXPECT_LE(got.largest_table, fls::component_compact_slack + 5 * per_slab) << c.name;
        }
    }
}

// Real lattice runs of the bulb with many components: the same tally and the
// same file content whether the table is compacted after every slab or never.
using ComponentsLattice = mesher_test::DeviceTest;

// The upper face is rebuilt from the cell size instead of copied: in float, n * (extent / n) + min
// can differ from the given maximum by a rounding step, and a vertex is on the box only if its
// coordinate matches exactly.
void box_faces(fls::marchingtet_pars const& mp, float lo[3], float hi[3])
{
    const float mn[3] = {mp.xyz_min.x, mp.xyz_min.y, mp.xyz_min.z}, mx[3] = {mp.xyz_max.x, mp.xyz_max.y, mp.xyz_max.z};
    const int n[3] = {mp.Nx, mp.Ny, mp.Nz};
    for (int c = 0; c < 3; ++c) {
        lo[c] = mn[c];
        hi[c] = static_cast<float>(n[c]) * ((mx[c] - mn[c]) / static_cast<float>(n[c])) + mn[c];
    }
}

TEST_F(ComponentsLattice, TallyAndFacesSameWithCompactionEverySlabAndNever)
{
    struct run_case {
        bool cap;
        int layers;
        int tile_rows; // 0: whole layers
    };
    const run_case runs[] = {{false, 1, 0}, {false, 3, 0}, {true, 1, 0}, {true, 3, 0}, {false, 1, 7}, {true, 2, 5}};
    for (run_case const& rc : runs) {
        fls::lattice_request req = lattice_test::request(mesher_test::fractal_grid(40, 64), rc.layers, false, true);
        req.weld_cap = rc.cap;
        req.tile_rows = rc.tile_rows;
        lattice_test::keeping_sink k;
        // Kept beside the sink's slabs, index for index, to rebuild each fixture's window below.
        std::vector<std::int64_t> oldests;
        k.on_slab = [&](fls::slab_mesh const& m) {
            oldests.push_back(m.oldest_vertex);
            return 1;
        };
        fls::lattice_result res{};
        ASSERT_EQ(lattice_test::run_into(req, k, &res), 1);
        std::vector<fixture_slab> slabs;
        for (std::size_t i = 0; i < k.slabs.size(); ++i) {
            fixture_slab f;
            f.first = k.slabs[i].first_vertex;
            f.oldest = oldests[i];
            f.xyz = k.slabs[i].vertices;
            f.faces = k.slabs[i].faces;
            slabs.push_back(f);
        }
        // Tiles name vertices of slabs before the one below.
        bool far_back = false;
        // Looks for a face that reaches below the first id of the slab before it. Expecting this
        // exactly for tiled runs shows that those cases do exercise a deeper window.
        for (std::size_t i = 1; i < slabs.size(); ++i)
            for (std::int64_t id : slabs[i].faces) far_back = far_back || id < slabs[i - 1].first;
        EXPECT_EQ(far_back, rc.tile_rows > 0);
        float lo[3], hi[3];
        box_faces(req.mesh, lo, hi);
        for (choice_case const& c : choices) {
            SCOPED_TRACE(std::string(c.name) + (rc.cap ? ", caps" : "") + ", " + std::to_string(rc.layers) +
                         " layers, tile rows " + std::to_string(rc.tile_rows));
            // The uncompacted run is the reference here, since whole_mesh knows only the fixtures'
            // box.
            const filtered never = filter_slabs(slabs, c, fls::component_compaction::never, lo, hi);
            ASSERT_EQ(never.rc, 1);
            ASSERT_GT(never.tally.components, 100);
            for (fls::component_compaction mode :
                 {fls::component_compaction::every, fls::component_compaction::grown}) {
                const filtered got = filter_slabs(slabs, c, mode, lo, hi);
                ASSERT_EQ(got.rc, 1);
                expect_tally(never.tally, got.tally);
                EXPECT_TRUE(got.out.within);
                // Unlike the comparison with whole_mesh, this one includes the ids, so compaction
                // may not change how kept vertices are renumbered.
                EXPECT_EQ(got.out.firsts, never.out.firsts);
                EXPECT_EQ(got.out.vertices, never.out.vertices);
                EXPECT_EQ(got.out.faces, never.out.faces);
            }
        }
    }
}

} // namespace
