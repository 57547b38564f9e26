// A control group's CPU quota as whole CPUs, read from made-up cgroup trees.
#include "qorbase/cpu_quota.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(CpuQuota, WholeCpusRoundedUp)
{
    const struct {
        long long quota, period;
        // The last case would give 2^62 CPUs and checks the cap.
        int cpus;
    } cases[] = {{400000, 100000, 4}, {150000, 100000, 2}, {50000, 100000, 1}, {100000, 100000, 1},
                 {-1, 100000, 0},     {0, 100000, 0},      {100000, 0, 0},     {1LL << 62, 1, 1 << 20}};
    for (auto const& c : cases) EXPECT_EQ(qor::cpus_of_quota(c.quota, c.period), c.cpus) << c.quota << "/" << c.period;
}

// Gives each test an empty folder to pass as root, filled with put and deleted afterwards.
class CgroupTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, since mkdtemp replaces the X's in place.
        char name[] = "/tmp/cpu-quota-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
    }
    void TearDown() override { fs::remove_all(root_); }
    void put(const std::string& path, const std::string& text)
    {
        // Joined as strings: path starts with '/', and the path operator / would let it replace
        // root_.
        fs::create_directories(fs::path(root_ + path).parent_path());
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the code under test reads it; a second put to the same path replaces the first.
        std::ofstream(root_ + path) << text;
    }
    std::string root_;
};

TEST_F(CgroupTree, NoGroupsOrNoQuotaIsNoLimit)
{
    EXPECT_EQ(qor::cgroup_cpu_limit(root_), 0);
    put("/proc/self/cgroup", "0::/user.slice\n");
    put("/sys/fs/cgroup/user.slice/cpu.max", "max 100000\n");
    EXPECT_EQ(qor::cgroup_cpu_limit(root_), 0);
    // Three words, so the check for exactly two rejects the file.
    put("/sys/fs/cgroup/user.slice/cpu.max", "not a quota\n");
    EXPECT_EQ(qor::cgroup_cpu_limit(root_), 0);
}

TEST_F(CgroupTree, VersionTwoTakesTheTightestOfTheGroupAndItsAncestors)
{
    put("/proc/self/cgroup", "0::/a/b\n");
    put("/sys/fs/cgroup/a/b/cpu.max", "600000 100000\n");
    put("/sys/fs/cgroup/a/cpu.max", "250000 100000\n");
    // The group allows 6 CPUs and its parent 2.5, rounded up to 3, so the parent decides.
    EXPECT_EQ(qor::cgroup_cpu_limit(root_), 3);
    put("/sys/fs/cgroup/a/b/cpu.max", "100000 100000\n");
    // Now the group's own 1 is below the parent's 3.
    EXPECT_EQ(qor::cgroup_cpu_limit(root_), 1);
}

TEST_F(CgroupTree, AContainersOwnMountStandsForAGroupNamedFromTheMachinesRoot)
{
    put("/proc/self/cgroup", "0::/docker/0123abcd\n");
    put("/sys/fs/cgroup/cpu.max", "200000 100000\n");
    // Neither /docker/0123abcd nor /docker exists under the mount, so the walk ends at the mount's
    // own cpu.max.
    EXPECT_EQ(qor::cgroup_cpu_limit(root_), 2);
}

TEST_F(CgroupTree, VersionOneReadsTheCpuControllersQuotaAndPeriod)
{
    // The memory line is passed over for lack of the cpu controller, and the v2 line finds no
    // cpu.max.
    put("/proc/self/cgroup", "4:memory:/m\n3:cpu,cpuacct:/job\n0::/\n");
    put("/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "350000\n");
    put("/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n");
    put("/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n");
    put("/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n");
    // 3.5 CPUs round up to 4; the -1 at the top of the hierarchy sets no limit and must not win as
    // the smaller number.
    EXPECT_EQ(qor::cgroup_cpu_limit(root_), 4);
    // Mounted by one controller's name only.
    fs::rename(root_ + "/sys/fs/cgroup/cpu,cpuacct", root_ + "/sys/fs/cgroup/cpu");
    // The folder named by the controller list is gone, so this result comes from the second lookup
    // under "cpu".
    EXPECT_EQ(qor::cgroup_cpu_limit(root_), 4);
}

} // namespace
