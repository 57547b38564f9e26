// Binary STL and PLY of the welded mesh: what is read back is what the welder
// kept, for any slab height and worker count, and real readers load it whole.
#include "fractallevelset/formats/mesh_writer.hpp"
#include "fractallevelset/formats/ply.hpp"
#include "fractallevelset/formats/stl_binary.hpp"
#include "testsupport/output.hpp"
#include "qorcuda/qorcu_device.hpp"
#include "testsupport/stdout_capture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace output_test;

// Each test gets a scratch directory from the base class and write(), which sends prepared slabs
// through a mesh writer into a file there. The tests then read that file back, with the readers
// here or with outside programs, and compare it with the figures the ring_sphere fixture states
// for the same mesh.
class WeldedFormats : public ScratchDir {
protected:
    void TearDown() override
    {
        // The worker count lives outside the fixture, and a failed ASSERT returns from the middle
        // of a worker loop. Resetting it here, which runs after a failure too, keeps one test's
        // setting from reaching the next.
        qorcuda::device::set_host_workers(0);
        ScratchDir::TearDown();
    }
    // Writes the slabs in format through the factory; returns end's result.
    int write(fls::mesh_format format, const std::string& out, std::vector<fixture_slab> const& slabs,
              fls::sink_counts* counts = nullptr)
    {
        fls::mesh_writer w;
        // The pair of nulls takes the place of a progress hook and its context, so these writes
        // report to nobody.
        fls::mesh_writer_init(&w, format, out.c_str(), {nullptr, nullptr});
        const int rc = run_welded(fls::mesh_writer_sink(&w), slabs, format == fls::mesh_format::binary_stl);
        // The counts are filled in whatever the result, so a caller has to check rc before relying
        // on them.
        if (counts != nullptr) *counts = fls::mesh_writer_counts(w);
        return rc;
    }
};

// The triangles of a binary STL file (9 floats each) and its normals.
bool read_binary_stl(const std::string& path, std::vector<float>& tris, std::vector<float>& normals,
                     std::string* header = nullptr)
{
    const std::string b = read_all(path);
    // The shortest file is 84 bytes, an 80-byte header and a 4-byte triangle count. Without this
    // test the copy of the count could read past the end.
    if (b.size() < 84) return false;
    if (header != nullptr) *header = b.substr(0, 80);
    std::uint32_t n;
    std::memcpy(&n, b.data() + 80, 4);
    // The size must match the count exactly: 2 triangles make 84 + 100 = 184 bytes. This also
    // keeps the copies below inside the buffer. The 50ull makes the product 64-bit, so a large
    // count cannot wrap around and pass.
    if (b.size() != 84 + 50ull * n) return false;
    tris.resize(9ull * n);
    normals.resize(3ull * n);
    for (std::uint32_t t = 0; t < n; ++t) {
        // A record is 12 bytes of normal, 36 of corners and 2 of attribute. Triangle 1 starts at
        // byte 134, with its corners at 146 and its attribute at 182. Copying with memcpy matters
        // because 50-byte records leave floats at unaligned addresses.
        std::memcpy(&normals[3ull * t], b.data() + 84 + 50ull * t, 12);
        std::memcpy(&tris[9ull * t], b.data() + 84 + 50ull * t + 12, 36);
        // A nonzero attribute byte rejects the file, and by then both vectors are partly filled,
        // so they mean something only when the result is true.
        if (b[84 + 50ull * t + 48] != 0 || b[84 + 50ull * t + 49] != 0) return false;
    }
    return true;
}

// Replaces every face index by its three coordinates, so index 2 copies floats 6 to 8. Face and
// corner order are kept, which lets the result be compared directly with the corners of a binary
// STL.
std::vector<float> triangles_of(indexed_mesh const& m)
{
    std::vector<float> t;
    for (std::int64_t v : m.faces) t.insert(t.end(), &m.xyz[3 * v], &m.xyz[3 * v] + 3);
    return t;
}

TEST_F(WeldedFormats, BinaryStlHoldsTheWeldedTriangles)
{
    const ring_sphere sphere{12, 20};
    const std::string out = path("s.stl");
    fls::sink_counts counts;
    ASSERT_EQ(write(fls::mesh_format::binary_stl, out, sphere.slabs(5), &counts), 1);
    std::vector<float> tris, normals;
    std::string header;
    ASSERT_TRUE(read_binary_stl(out, tris, normals, &header));
    EXPECT_NE(header.compare(0, 5, "solid"), 0) << "a binary header must not look like ASCII STL";
    EXPECT_EQ(static_cast<long>(tris.size() / 9), sphere.faces());
    EXPECT_EQ(counts.written, sphere.faces());
    EXPECT_EQ(counts.bytes, static_cast<long long>(read_all(out).size()));
    std::vector<float> expect;
    // The expected corners come from the sphere cut at 12 layers while the file was written at 5,
    // so equality also shows that the cut changes neither the triangles nor their order.
    for (auto const& s : sphere.slabs(12)) expect.insert(expect.end(), s.welded.begin(), s.welded.end());
    EXPECT_EQ(tris, expect);
    for (std::size_t t = 0; t < normals.size() / 3; ++t) {
        const float* p = &tris[9 * t];
        // The sphere lies around the origin, so a facet's centroid points outward. A positive dot
        // product with the normal then means that the normal does too, and that the corners were
        // not taken in the wrong order.
        const float c[3] = {(p[0] + p[3] + p[6]) / 3, (p[1] + p[4] + p[7]) / 3, (p[2] + p[5] + p[8]) / 3};
        const float* n = &normals[3 * t];
        EXPECT_GT(n[0] * c[0] + n[1] * c[1] + n[2] * c[2], 0.0f) << "outward normal of facet " << t;
        EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-5f);
    }
}

TEST_F(WeldedFormats, PlyHoldsTheWeldedMeshForAnySlabHeightAndWorkers)
{
    const ring_sphere sphere{16, 24};
    for (fls::mesh_format f : {fls::mesh_format::ply, fls::mesh_format::ascii_ply}) {
        std::string first;
        for (int workers : {1, 0})
            for (int layers : {1, 3, 16}) {
                qorcuda::device::set_host_workers(workers);
                const std::string out = path("s.ply");
                fls::sink_counts counts;
                ASSERT_EQ(write(f, out, sphere.slabs(layers), &counts), 1);
                const std::string bytes = read_all(out);
                // The first combination of workers and layers becomes the reference for the other
                // five of this format.
                if (first.empty()) first = bytes;
                // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole files; the
                // layers and workers are enough to repeat it.
                EXPECT_TRUE(bytes == first) << "layers " << layers << ", workers " << workers;
                indexed_mesh m;
                std::string header;
                ASSERT_TRUE(read_ply(out, m, &header));
                // The reserved size is computed from the form of the file and not from the mesh,
                // so the header must have this length whatever counts it holds.
                EXPECT_EQ(header.size(), fls::ply_header_reserved(f == fls::mesh_format::ascii_ply));
                EXPECT_EQ(m.nv(), sphere.vertices());
                EXPECT_EQ(m.nf(), sphere.faces());
                EXPECT_EQ(counts.vertices, m.nv());
                EXPECT_EQ(counts.written, m.nf());
                EXPECT_EQ(counts.bytes, static_cast<long long>(bytes.size()));
                const edge_report e = check_edges(m);
                // Vertices minus edges plus faces is 2 for a closed sphere, as in a tetrahedron's
                // 4 - 6 + 4. Vertices left double along a slab boundary would show up here or as
                // open edges.
                EXPECT_EQ(e.euler, 2);
                EXPECT_EQ(e.open, 0);
                EXPECT_EQ(e.repeated, 0);
            }
    }
}

// The face spool (here over 5 MiB, more than one piece of the user-space
// copy) reaches the file the same whether the kernel appends it or not.
TEST_F(WeldedFormats, PlyIsTheSameThroughTheKernelCopyAndTheUserSpaceCopy)
{
    const ring_sphere sphere{200, 1000};
    const auto slabs = sphere.slabs(50);
    std::string bytes[2];
    for (bool kernel : {true, false}) {
        fls::output_set_kernel_copy(kernel);
        const int rc = write(fls::mesh_format::ply, path("k.ply"), slabs);
        // The switch outlives this test, so it is set back before the ASSERT below can return.
        fls::output_set_kernel_copy(true);
        ASSERT_EQ(rc, 1);
        // The bool is the index: bytes[1] is from the kernel copy and bytes[0] from the user-space
        // one. The user-space run comes last, so its k.ply is the one read back below.
        bytes[kernel] = read_all(path("k.ply"));
    }
    // A binary face takes 13 bytes, a count byte and three 4-byte indices. The sphere therefore
    // needs at least 322639 faces to pass 4 MiB, and a smaller one would not test the step from
    // one piece to the next.
    EXPECT_GT(13 * sphere.faces(), 4L << 20) << "the faces fill more than one piece";
    EXPECT_TRUE(bytes[0] == bytes[1]) << bytes[0].size() << " and " << bytes[1].size() << " bytes";
    indexed_mesh m;
    ASSERT_TRUE(read_ply(path("k.ply"), m));
    EXPECT_EQ(m.nv(), sphere.vertices());
    EXPECT_EQ(m.nf(), sphere.faces());
    const edge_report e = check_edges(m);
    EXPECT_EQ(e.open, 0);
    EXPECT_EQ(e.repeated, 0);
}

TEST_F(WeldedFormats, TextAndBinaryPlyAndBinaryStlAgree)
{
    const ring_sphere sphere{9, 13};
    // Each format gets its own slab height, so the agreement below cannot come from identical
    // cuts.
    ASSERT_EQ(write(fls::mesh_format::ply, path("b.ply"), sphere.slabs(2)), 1);
    ASSERT_EQ(write(fls::mesh_format::ascii_ply, path("a.ply"), sphere.slabs(4)), 1);
    ASSERT_EQ(write(fls::mesh_format::binary_stl, path("b.stl"), sphere.slabs(3)), 1);
    indexed_mesh b, a;
    ASSERT_TRUE(read_ply(path("b.ply"), b));
    ASSERT_TRUE(read_ply(path("a.ply"), a));
    // The comparison is exact, with no tolerance, so the text must carry enough digits for each
    // float to come back unchanged.
    EXPECT_EQ(a.xyz, b.xyz) << "the text form reads back as the same floats";
    EXPECT_EQ(a.faces, b.faces);
    std::vector<float> tris, normals;
    ASSERT_TRUE(read_binary_stl(path("b.stl"), tris, normals));
    EXPECT_EQ(triangles_of(b), tris);
}

TEST_F(WeldedFormats, CoincidingCornersLeaveStlButStayInPly)
{
    // Two neighbouring vertices of ring 3 at one position: the two faces
    // that hold both have coinciding corners.
    const ring_sphere sphere{8, 10};
    std::vector<fixture_slab> slabs = sphere.slabs(2);
    float at[3];
    sphere.point(3, 0, at);
    const fls::weld_key moved = ring_sphere::key(sphere.id(3, 1));
    // A vertex is stored once for every corner that uses it, possibly in several slabs, so each
    // copy with this key has to move. Corner v holds floats 3v to 3v + 2. The keys stay as they
    // are, so by index the two vertices remain distinct.
    for (auto& s : slabs)
        for (std::size_t v = 0; v < s.keys.size(); ++v)
            if (s.keys[v] == moved) std::copy(at, at + 3, s.welded.begin() + 3 * v);
    fls::sink_counts stl, ply;
    ASSERT_EQ(write(fls::mesh_format::binary_stl, path("c.stl"), slabs, &stl), 1);
    ASSERT_EQ(write(fls::mesh_format::ply, path("c.ply"), slabs, &ply), 1);
    // The edge between the two vertices is shared by two faces, and those are the ones that
    // collapse. STL knows corners only by position and drops them, while PLY keeps both.
    EXPECT_EQ(stl.degenerate, 2);
    EXPECT_EQ(stl.written, sphere.faces() - 2);
    EXPECT_EQ(ply.degenerate, 0);
    indexed_mesh m;
    ASSERT_TRUE(read_ply(path("c.ply"), m));
    EXPECT_EQ(m.nf(), sphere.faces());
    EXPECT_EQ(check_edges(m).open, 0) << "by index the mesh stays closed";
}

TEST_F(WeldedFormats, EmptyMeshFiles)
{
    std::vector<fixture_slab> none(2);
    for (fls::mesh_format f : {fls::mesh_format::ply, fls::mesh_format::ascii_ply, fls::mesh_format::binary_stl})
        ASSERT_EQ(write(f, path("e"), none), 1) << fls::mesh_format_name(f);
    // All three formats were written to the same path, and binary STL came last, so that is the
    // file read here.
    std::vector<float> tris, normals;
    ASSERT_TRUE(read_binary_stl(path("e"), tris, normals));
    EXPECT_TRUE(tris.empty());
    ASSERT_EQ(write(fls::mesh_format::ply, path("e.ply"), none), 1);
    indexed_mesh m;
    ASSERT_TRUE(read_ply(path("e.ply"), m));
    EXPECT_EQ(m.nv() + m.nf(), 0);
}

TEST_F(WeldedFormats, CountsLineOfAnIndexedFormat)
{
    const ring_sphere sphere{4, 5};
    std::vector<fixture_slab> slabs = sphere.slabs(2);
    // Repeats the slab's first triangle with the same corners and keys. The counts line must
    // report it as the one duplicate while the written total stays at the sphere's own faces.
    slabs[0].add(slabs[0].welded.data(), slabs[0].welded.data() + 3, slabs[0].welded.data() + 6, slabs[0].keys[0],
                 slabs[0].keys[1], slabs[0].keys[2]);
    fls::mesh_writer w;
    fls::mesh_writer_init(&w, fls::mesh_format::ply, path("c.ply").c_str(), {nullptr, nullptr});
    ASSERT_EQ(run_welded(fls::mesh_writer_sink(&w), slabs), 1);
    // The capture starts after the mesh is written, so it holds just what the counts function
    // prints.
    qorcu_test::stdout_capture cap;
    fls::print_mesh_writer_counts(w);
    EXPECT_EQ(cap.text(), std::to_string(sphere.faces()) + " triangles written, " + std::to_string(sphere.vertices()) +
                              " vertices, 1 dropped (0 degenerate, 1 duplicate, 0 not finite)\n");
}

struct progress_log {
    std::vector<long> slabs;
    std::vector<long long> bytes;
    static void hook(void* ctx, long done, long total, long long bytes)
    {
        auto* p = static_cast<progress_log*>(ctx);
        // Packs both numbers into one: slab 2 of 3 is logged as 2003. This is unambiguous while
        // the total stays below 1000.
        p->slabs.push_back(done * 1000 + total);
        p->bytes.push_back(bytes);
    }
};

TEST_F(WeldedFormats, ProgressSeesEverySlabAndTheFinalSize)
{
    const ring_sphere sphere{6, 8};
    for (fls::mesh_format f : {fls::mesh_format::stl, fls::mesh_format::binary_stl, fls::mesh_format::ply}) {
        progress_log log;
        fls::mesh_writer w;
        const std::string out = path("p");
        fls::mesh_writer_init(&w, f, out.c_str(), {progress_log::hook, &log});
        if (f == fls::mesh_format::stl) {
            const std::vector<float> t = {0, 0, 0, 1, 0, 0, 0, 1, 0};
            ASSERT_EQ(fls::write_triangles_through(fls::mesh_writer_sink(&w), t.data(), 1, 0.0), 1);
            // One call follows the single slab and another comes at the end with the same slab
            // numbers, hence 1001 twice. The 6 layers cut at 2 give three slabs below, and there
            // 3003 is repeated in the same way.
            EXPECT_EQ(log.slabs, (std::vector<long>{1001, 1001}));
        } else {
            ASSERT_EQ(run_welded(fls::mesh_writer_sink(&w), sphere.slabs(2)), 1);
            EXPECT_EQ(log.slabs, (std::vector<long>{1003, 2003, 3003, 3003}));
        }
        // Only the last report has to equal the finished file's size; the earlier ones just may
        // not decrease.
        EXPECT_EQ(log.bytes.back(), static_cast<long long>(read_all(out).size())) << fls::mesh_format_name(f);
        for (std::size_t i = 1; i < log.bytes.size(); ++i) EXPECT_GE(log.bytes[i], log.bytes[i - 1]);
    }
}

TEST_F(WeldedFormats, VtkLoadsThePlyWholeAndTheStl)
{
    if (!have_python_module("vtk")) GTEST_SKIP() << "VTK for /usr/bin/python3 is not installed";
    const ring_sphere sphere{10, 14};
    ASSERT_EQ(write(fls::mesh_format::ply, path("v.ply"), sphere.slabs(3)), 1);
    ASSERT_EQ(write(fls::mesh_format::ascii_ply, path("a.ply"), sphere.slabs(3)), 1);
    ASSERT_EQ(write(fls::mesh_format::binary_stl, path("v.stl"), sphere.slabs(3)), 1);
    // For each file the script prints points, polygons, and the number of boundary or non-manifold
    // edges, which is 0 for a closed mesh. STL stores no shared vertices, so its reader must merge
    // equal points before the same vertex count can appear.
    const std::string script = path("check.py");
    write_all(script, "import sys, vtk\n"
                      "def report(r, name):\n"
                      "    r.SetFileName(name); r.Update(); m = r.GetOutput()\n"
                      "    e = vtk.vtkFeatureEdges(); e.SetInputData(m); e.BoundaryEdgesOn(); e.NonManifoldEdgesOn()\n"
                      "    e.FeatureEdgesOff(); e.ManifoldEdgesOff(); e.Update()\n"
                      "    print(m.GetNumberOfPoints(), m.GetNumberOfPolys(), e.GetOutput().GetNumberOfCells())\n"
                      "report(vtk.vtkPLYReader(), sys.argv[1])\n"
                      "report(vtk.vtkPLYReader(), sys.argv[2])\n"
                      "s = vtk.vtkSTLReader(); s.MergingOn(); report(s, sys.argv[3])\n");
    const std::string out = run_command("/usr/bin/python3 " + script + " " + path("v.ply") + " " + path("a.ply") + " " +
                                        path("v.stl") + " 2>/dev/null");
    const std::string line = std::to_string(sphere.vertices()) + " " + std::to_string(sphere.faces()) + " 0\n";
    EXPECT_EQ(out, line + line + line);
}

// Hands the slabs on with a normal (the direction of the position, the ring
// sphere's own) and a colour (of the position) on every new vertex.
struct attribute_adder {
    // The sink that receives the slabs after the attributes are added. Whatever its context points
    // to must outlive the run.
    fls::mesh_sink down;
    std::vector<float> normals;
    std::vector<std::uint8_t> colours;
    // Zero counts as not positive and gives 50. The Python check further down uses the same rule,
    // so the two must change together.
    static std::uint8_t channel(float v) { return v > 0.0f ? 200 : 50; }
    static int begin(void* ctx, fls::mesh_run_info const& info)
    {
        auto* a = static_cast<attribute_adder*>(ctx);
        // The info arrives const, so a copy carries the two flags. They go down in begin, ahead of
        // the first slab that has the arrays.
        fls::mesh_run_info i = info;
        i.has_normals = i.has_colours = true;
        return a->down.begin(a->down.ctx, i);
    }
    static int slab(void* ctx, fls::slab_mesh const& s)
    {
        auto* a = static_cast<attribute_adder*>(ctx);
        a->normals.assign(3 * static_cast<std::size_t>(s.nvertices), 0.0f);
        a->colours.assign(3 * static_cast<std::size_t>(s.nvertices), 0);
        for (long v = 0; v < s.nvertices; ++v) {
            const float* p = s.vertices + 3 * v;
            // The position must not be the origin, or the division gives NaN. For (3, 0, 4) r is
            // 5, the normal is (0.6, 0, 0.8) and the colour (200, 50, 200).
            const float r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            for (int c = 0; c < 3; ++c) {
                a->normals[3 * v + c] = p[c] / r;
                a->colours[3 * v + c] = channel(p[c]);
            }
        }
        // Copies the slab's description and points it at this object's buffers. The next slab
        // overwrites them, so the sink below may use these pointers only during the call.
        fls::slab_mesh t = s;
        t.normals = a->normals.data();
        t.colours = a->colours.data();
        return a->down.slab(a->down.ctx, t);
    }
    static int end(void* ctx, bool ok)
    {
        auto* a = static_cast<attribute_adder*>(ctx);
        return a->down.end(a->down.ctx, ok);
    }
    // The sink keeps the address of this object, so the adder must neither move nor go away before
    // end has run.
    fls::mesh_sink sink() { return fls::mesh_sink{this, begin, slab, end}; }
};

TEST_F(WeldedFormats, PlyCarriesVertexNormalsAndColoursForAnySlabHeightAndWorkers)
{
    const ring_sphere sphere{12, 16};
    for (fls::mesh_format f : {fls::mesh_format::ply, fls::mesh_format::ascii_ply}) {
        std::string first;
        for (int workers : {1, 0})
            for (int layers : {1, 5, 12}) {
                qorcuda::device::set_host_workers(workers);
                fls::mesh_writer w;
                fls::mesh_writer_init(&w, f, path("n.ply").c_str(), {nullptr, nullptr});
                attribute_adder add{fls::mesh_writer_sink(&w), {}, {}};
                ASSERT_EQ(run_welded(add.sink(), sphere.slabs(layers)), 1);
                const std::string bytes = read_all(path("n.ply"));
                if (first.empty()) first = bytes;
                EXPECT_TRUE(bytes == first) << "layers " << layers << ", workers " << workers;
                EXPECT_EQ(fls::mesh_writer_counts(w).bytes, static_cast<long long>(bytes.size()));
            }
        // The 11 is the length of "end_header" with its newline, so the header includes that whole
        // line.
        const std::string header = first.substr(0, first.find("end_header\n") + 11);
        EXPECT_EQ(header.size(), fls::ply_header_reserved(f == fls::mesh_format::ascii_ply, {true, true}));
        EXPECT_NE(header.find("property float z\nproperty float nx\nproperty float ny\nproperty float nz\n"
                              "property uchar red\nproperty uchar green\nproperty uchar blue\nelement face"),
                  std::string::npos)
            << header;
        if (f == fls::mesh_format::ply) {
            const long nv = sphere.vertices(), nf = sphere.faces();
            // A vertex is 12 bytes of position, 12 of normal and 3 of colour, 27 in all; a face is
            // 13.
            EXPECT_EQ(first.size(), header.size() + 27 * nv + 13 * nf);
        }
        // Moves on instead of skipping the test, because the checks above need no VTK and must
        // still run for the other format.
        if (!have_python_module("vtk")) continue;
        const std::string script = path("attributes.py");
        // The value worst is the largest deviation from 1 of the normal's dot product with the
        // unit position, and wrong counts the vertices whose colour breaks the sign rule.
        write_all(script, "import sys, vtk, math\n"
                          "r = vtk.vtkPLYReader(); r.SetFileName(sys.argv[1]); r.Update(); m = r.GetOutput()\n"
                          "n = m.GetPointData().GetNormals(); c = m.GetPointData().GetScalars()\n"
                          "worst = 0.0; wrong = 0\n"
                          "for i in range(m.GetNumberOfPoints()):\n"
                          "    p = m.GetPoint(i); q = n.GetTuple3(i); rgb = c.GetTuple3(i)\n"
                          "    r0 = math.sqrt(sum(x * x for x in p))\n"
                          "    worst = max(worst, abs(sum(a * b for a, b in zip(p, q)) / r0 - 1))\n"
                          "    wrong += any(int(v) != (200 if x > 0 else 50) for v, x in zip(rgb, p))\n"
                          "print(m.GetNumberOfPoints(), m.GetNumberOfPolys(), n.GetNumberOfComponents(),\n"
                          "      c.GetNumberOfComponents(), c.GetDataTypeAsString(), worst < 1e-6, wrong)\n");
        const std::string out = run_command("/usr/bin/python3 " + script + " " + path("n.ply") + " 2>/dev/null");
        EXPECT_EQ(out, std::to_string(sphere.vertices()) + " " + std::to_string(sphere.faces()) +
                           " 3 3 unsigned char True 0\n");
    }
}

TEST_F(WeldedFormats, NumpyStlReadsTheBinaryStl)
{
    if (!have_python_module("stl")) GTEST_SKIP() << "numpy-stl for /usr/bin/python3 is not installed";
    const ring_sphere sphere{8, 10};
    ASSERT_EQ(write(fls::mesh_format::binary_stl, path("n.stl"), sphere.slabs(3)), 1);
    std::vector<float> tris, normals;
    ASSERT_TRUE(read_binary_stl(path("n.stl"), tris, normals));
    // The corners are widened to double before they are added, as in the loop below, so the two
    // sums differ by no more than double rounding. Error output is kept so that a failure shows in
    // the test message.
    const std::string out =
        run_command("/usr/bin/python3 -W ignore -c 'import stl,sys; m=stl.mesh.Mesh.from_file(sys.argv[1]); "
                    "print(len(m.vectors), repr(float(m.vectors.astype(\"float64\").sum())))' " +
                    path("n.stl") + " 2>&1");
    double sum = 0;
    for (float x : tris) sum += x;
    char expect[64];
    // The trailing space ends the number, so a count of 12 cannot match 120. The length of this
    // string is also where the sum begins in the output.
    std::snprintf(expect, sizeof expect, "%ld ", sphere.faces());
    EXPECT_EQ(out.substr(0, std::strlen(expect)), expect) << out;
    EXPECT_NEAR(std::strtod(out.c_str() + std::strlen(expect), nullptr), sum, 1e-9);
}

TEST_F(WeldedFormats, AdmeshFindsNothingToRepairInTheClosedBinaryStl)
{
    if (!have_admesh()) GTEST_SKIP() << "admesh is not installed";
    const ring_sphere sphere{12, 18};
    ASSERT_EQ(write(fls::mesh_format::binary_stl, path("a.stl"), sphere.slabs(4)), 1);
    const std::string r = run_command("admesh " + path("a.stl") + " 2>&1");
    EXPECT_EQ(admesh_figure(r, "Number of facets"), sphere.faces()) << r;
    // Admesh has to find neighbouring facets from their coordinates, so corners shared across a
    // slab boundary must agree for this to be 0.
    EXPECT_EQ(admesh_figure(r, "Total disconnected facets"), 0) << r;
    EXPECT_EQ(admesh_figure(r, "Number of parts"), 1) << r;
    EXPECT_EQ(admesh_repairs(r), std::vector<std::string>{}) << r;
}

} // namespace
