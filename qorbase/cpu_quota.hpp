#pragma once
// The CPU time a control group lets this process use, as a whole number of
// CPUs: cgroup v2's cpu.max ("QUOTA PERIOD" or "max PERIOD") or cgroup v1's
// cpu.cfs_quota_us over cpu.cfs_period_us, in the process's own group and its
// ancestors, the tightest of them.

#include <string>

namespace qor {

// CPUs a quota of quota microseconds in every period gives, rounded up (a
// quota of 1.5 CPUs lets 2 threads run); 0 when quota or period is not above 0
// (no limit).
int cpus_of_quota(long long quota, long long period);

// The CPUs the control groups of this process allow, 0 when none sets a
// quota. root is prefixed to /proc/self/cgroup and /sys/fs/cgroup (empty for
// the machine's own; a test's folder holds a made-up tree).
int cgroup_cpu_limit(const std::string& root = "");

} // namespace qor
