/*
 * Turns the quota files of the process's control groups into one CPU count. Each line of
 * /proc/self/cgroup decides which mounts cgroup_cpu_limit searches; tightest then climbs from the
 * group to its mount, and limit_v2 or limit_v1 reads the files of one folder. Throughout, 0 means
 * no limit, so a missing or malformed file drops out of the minimum instead of ending the search.
 */
#include "qorbase/cpu_quota.hpp"

#include <fstream>
#include <sstream>
#include <vector>

namespace qor {

int cpus_of_quota(long long quota, long long period)
{
    if (quota <= 0 || period <= 0) return 0;
    // Rounds up in whole numbers: 250000 over 100000 gives 349999 / 100000 = 3.
    const long long n = (quota + period - 1) / period;
    // The cap comes before the cast, so a huge quota still fits an int.
    return n > 1 << 20 ? 1 << 20 : static_cast<int>(n);
}

namespace {

bool read_words(const std::string& path, std::vector<std::string>* words)
{
    std::ifstream in(path);
    if (!in) return false;
    words->clear();
    for (std::string w; in >> w;) words->push_back(w);
    return !words->empty();
}

bool read_number(const std::string& text, long long* out)
{
    std::istringstream in(text);
    long long v = 0;
    // The number must fill the text: "max" fails at the extraction, "12k" because reading stops
    // before the end.
    if (!(in >> v) || !in.eof()) return false;
    *out = v;
    return true;
}

// cpu.max: "QUOTA PERIOD", QUOTA "max" for none.
int limit_v2(const std::string& dir)
{
    std::vector<std::string> w;
    long long quota = 0, period = 0;
    if (!read_words(dir + "/cpu.max", &w) || w.size() != 2) return 0;
    if (!read_number(w[0], &quota) || !read_number(w[1], &period)) return 0;
    return cpus_of_quota(quota, period);
}

// cpu.cfs_quota_us (-1 for none) over cpu.cfs_period_us.
int limit_v1(const std::string& dir)
{
    std::vector<std::string> q, p;
    long long quota = 0, period = 0;
    if (!read_words(dir + "/cpu.cfs_quota_us", &q) || !read_words(dir + "/cpu.cfs_period_us", &p)) return 0;
    if (q.size() != 1 || p.size() != 1 || !read_number(q[0], &quota) || !read_number(p[0], &period)) return 0;
    return cpus_of_quota(quota, period);
}

// The tightest limit of group and its ancestors under the mount at base. A
// container's mount may be its own group, named from the machine's root: the
// group's folder is then missing and the mount's own files stand for it.
int tightest(const std::string& base, std::string group, int (*limit)(const std::string&))
{
    int best = 0;
    auto take = [&](int n) {
        if (n > 0 && (best == 0 || n < best)) best = n;
    };
    while (!group.empty() && group.back() == '/') group.pop_back();
    for (;;) {
        take(limit(base + group));
        if (group.empty()) break;
        // The caller has checked that the group starts with '/', so rfind finds one: "/a/b"
        // becomes "/a", then "", which reads the mount itself and ends the loop.
        group.erase(group.rfind('/'));
    }
    return best;
}

} // namespace

int cgroup_cpu_limit(const std::string& root)
{
    std::ifstream in(root + "/proc/self/cgroup");
    if (!in) return 0;
    const std::string mounts = root + "/sys/fs/cgroup";
    int best = 0;
    auto take = [&](int n) {
        if (n > 0 && (best == 0 || n < best)) best = n;
    };
    // Lines "ID:CONTROLLERS:PATH"; v2's is "0::PATH".
    for (std::string line; std::getline(in, line);) {
        const auto a = line.find(':');
        const auto b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1), group = line.substr(b + 1);
        if (group.empty() || group[0] != '/') continue;
        if (controllers.empty()) {
            take(tightest(mounts, group, limit_v2));
            // On a machine that also mounts v1 hierarchies, v2 sits in this subfolder.
            take(tightest(mounts + "/unified", group, limit_v2));
            continue;
        }
        bool cpu = false;
        std::istringstream names(controllers);
        // Whole names are compared, so "cpuset" or "cpuacct" alone does not count.
        for (std::string n; std::getline(names, n, ',');) cpu = cpu || n == "cpu";
        if (!cpu) continue;
        take(tightest(mounts + "/" + controllers, group, limit_v1));
        // A joint hierarchy may be reachable under "cpu" alone; the test avoids reading the same
        // folder twice.
        if (controllers != "cpu") take(tightest(mounts + "/cpu", group, limit_v1));
    }
    return best;
}

} // namespace qor
