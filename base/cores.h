#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qelt {

// The cores this process may use: those of its affinity mask, no more than its cgroup's CPU
// quota allows (rounded up); at least 1. This is what "0 threads" and "0 jobs" mean.
int usableCores();

// The cores a quota allows, rounded up (at least 1); 0 where the text sets no limit or is not
// a quota. coresOfCpuMax reads a cgroup v2 cpu.max ("max 100000", "150000 100000");
// coresOfCfsQuota a cgroup v1 cpu.cfs_quota_us (-1 for none) with its cpu.cfs_period_us.
int coresOfCpuMax(std::string_view cpuMax);
int coresOfCfsQuota(std::string_view quota, std::string_view period);

// The smallest CPU quota, in cores, of the cgroups of a process whose /proc/self/cgroup reads
// `membership` and of their ancestors up to the root its mounts show (`mounts`, the text of
// /proc/self/mountinfo); 0 for none. v2 quotas are read from cpu.max in the cgroup2 mount,
// v1 quotas from cpu.cfs_quota_us and cpu.cfs_period_us in the mount of the cpu controller.
// readFile(path) gives a file's text, or nothing where it cannot be read.
int cgroupQuotaCores(std::string_view membership, std::string_view mounts,
                     const std::function<std::optional<std::string>(const std::string&)>& readFile);

}  // namespace qelt
