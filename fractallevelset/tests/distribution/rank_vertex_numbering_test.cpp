// Welding across a rank boundary, seen from one rank with a scripted rank
// below: the bottom vertices the rank below already wrote are found by key
// whatever order either side lists them in, and refer to its file indices.

#include "fractallevelset/distribution/rank_vertex_numbering.hpp"
#include "testsupport/stderr_capture.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

namespace fls = qorcuda::fractallevelset;

// Rank 1 of 2: what the rank below sends is scripted, one message per call.
struct scripted_below {
    std::vector<std::vector<fls::boundary_vertex>> messages;
    std::size_t next = 0;
    std::uint64_t before = 0; // vertices the rank below writes
};

int scan(void* ctx, const std::uint64_t* mine, std::uint64_t* before, std::uint64_t* total, int n)
{
    auto* s = static_cast<scripted_below*>(ctx);
    for (int i = 0; i < n; ++i) {
        before[i] = s->before;
        total[i] = s->before + mine[i];
    }
    return 1;
}
int broadcast(void*, void*, std::size_t) { return 1; }
int all_ok(void*, int mine, int* all)
{
    *all = mine;
    return 1;
}
int pass_up(void* ctx, const void*, std::size_t, std::vector<unsigned char>* from_below)
{
    auto* s = static_cast<scripted_below*>(ctx);
    if (s->next >= s->messages.size()) return -1;
    const std::vector<fls::boundary_vertex>& m = s->messages[s->next++];
    from_below->resize(m.size() * sizeof(fls::boundary_vertex));
    if (!m.empty()) std::memcpy(from_below->data(), m.data(), from_below->size());
    return 1;
}
int gather(void*, const double*, long, double*) { return 1; }

fls::run_distribution second_of_two(scripted_below* s)
{
    return fls::run_distribution{s, 1, 2, scan, broadcast, all_ok, pass_up, gather, nullptr, nullptr};
}

fls::weld_key key(std::uint64_t a) { return fls::weld_key{a, a + 1}; }

TEST(RankVertexNumbering, BottomVerticesAreFoundByKeyInAnyOrder)
{
    // The rank below's top layer, in no order of keys: its local indices, then its file indices.
    const std::vector<fls::boundary_vertex> below_local = {
        {key(50), 0}, {key(90), 1}, {key(10), 2}, {key(70), 3}, {key(30), 4}};
    const std::vector<fls::boundary_vertex> below_file = {
        {key(50), 17}, {key(90), 19}, {key(10), 11}, {key(70), 15}, {key(30), 13}};
    scripted_below s{{below_local, below_file}, 0, 20};
    // This rank's bottom layer, listed neither by key nor by index; key 60 is its own.
    const fls::boundary_vertex bottom[] = {{key(70), 5}, {key(10), 1}, {key(60), 0}, {key(30), 3}};
    fls::rank_vertex_numbering n;
    ASSERT_EQ(fls::number_vertices_across_ranks(second_of_two(&s), 8, bottom, 4, nullptr, 0, &n), 1);
    EXPECT_EQ(n.found_local, (std::vector<std::uint64_t>{1, 3, 5}));
    EXPECT_EQ(n.found_global, (std::vector<std::uint64_t>{11, 13, 15}));
    EXPECT_EQ(n.written, 5u);
    EXPECT_EQ(n.base, 20u);
    EXPECT_EQ(n.total, 25u);
    // Every local vertex: the found ones refer below, the rest count on from the base in order.
    const std::uint64_t file[8] = {20, 11, 21, 13, 22, 15, 23, 24};
    for (std::uint64_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const bool found = i == 1 || i == 3 || i == 5;
        EXPECT_EQ(fls::vertex_written_here(n, i), !found);
        EXPECT_EQ(fls::vertex_file_index(n, i), file[i]);
    }
}

TEST(RankVertexNumbering, ABottomIndexBeyondTheRanksVerticesFailsTheRun)
{
    const std::vector<fls::boundary_vertex> below = {{key(10), 0}};
    scripted_below s{{below, below}, 0, 1};
    const fls::boundary_vertex bottom[] = {{key(10), 9}};
    fls::rank_vertex_numbering n;
    int rc = 0;
    const std::string err = qorcu_test::captured_stderr(
        [&] { rc = fls::number_vertices_across_ranks(second_of_two(&s), 4, bottom, 1, nullptr, 0, &n); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, "error: rank 1: bottom layer vertices outside its 4 vertices\n");
}

} // namespace
