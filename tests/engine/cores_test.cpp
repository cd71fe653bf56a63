/*
 * Checks how the CPU quotas of Linux cgroups become a whole number of cores, with 0 as the answer
 * when no usable limit is found. The first test gives quota texts straight to the two parsers, one
 * for the v2 pair in cpu.max and one for the separate v1 quota and period. The second runs the
 * whole lookup, where membership and mount texts decide which paths are read and a map stands in
 * for the file system, so the results don't depend on the machine running the tests.
 */
#include "base/cores.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace qelt {
namespace {

TEST(Cores, QuotaTextsGiveTheCoresTheyAllowRoundedUp)
{
    struct Case {
        const char* cpuMax;
        int cores;
    };
    // The quota comes first, then the period: 150000 / 100000 is 1.5 and gives 2, and even a quota
    // of 1 gives 1. A zero or negative quota, a missing or zero period, a stray letter or a third
    // field gives 0. The final newline is optional.
    const Case v2[] = {
        {"max 100000\n", 0},      {"200000 100000\n", 2}, {"150000 100000", 2}, {"50000 100000\n", 1},
        {"100000 100000", 1},     {"1 100000", 1},        {"400000 50000", 8},  {"0 100000", 0},
        {"-1 100000", 0},         {"max", 0},             {"", 0},              {"200000", 0},
        {"200000 0", 0},          {"2x0000 100000", 0},   {"200000 100000 7", 0},
    };
    for (const Case& c : v2)
        EXPECT_EQ(coresOfCpuMax(c.cpuMax), c.cores) << "cpu.max '" << c.cpuMax << "'";

    struct CfsCase {
        const char* quota;
        const char* period;
        int cores;
    };
    // In v1 a quota of -1 means unlimited. Both texts must be usable: an empty one, or a period of
    // 0 that can't be divided by, gives 0.
    const CfsCase v1[] = {
        {"-1\n", "100000\n", 0}, {"300000\n", "100000\n", 3}, {"250000", "100000", 3}, {"20000", "100000", 1},
        {"300000", "", 0},       {"", "100000", 0},           {"300000", "0", 0},      {"three", "100000", 0},
    };
    for (const CfsCase& c : v1)
        EXPECT_EQ(coresOfCfsQuota(c.quota, c.period), c.cores) << "quota '" << c.quota << "', period '" << c.period << "'";
}

// Mount lines of the cgroup hierarchies as /proc/self/mountinfo shows them.
constexpr const char* kUnifiedMount = "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
// The v2 tree sits under unified here, so its path has to come from the mount line. The cpuset
// line catches a controller match that accepts any name beginning with cpu.
constexpr const char* kHybridMounts =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:12 - cgroup cgroup rw,cpu,cpuacct\n"
    "38 36 0:34 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
    "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
// A container's view: its own cgroup is the root of the mount.
constexpr const char* kContainerMount = "700 690 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n";

TEST(Cores, TheSmallestQuotaOfTheCgroupAndItsAncestorsHolds)
{
    using Files = std::map<std::string, std::string>;
    struct Case {
        const char* what;
        const char* membership;
        const char* mounts;
        Files files;
        int cores;
    };
    // For /a/b the limits are 8 cores and, in its parent, 2.5 rounded up to 3, so 3 holds. In the
    // container rows the files lie directly at the mount point, whether the membership repeats the
    // mount's root or is just "/". The last two rows supply a readable one-core limit that must
    // stay unused, so a guessed path or a malformed line taken as membership would show up as 1.
    const Case cases[] = {
        {"v2, no limit anywhere", "0::/user.slice/session-1.scope\n", kUnifiedMount,
         {{"/sys/fs/cgroup/user.slice/session-1.scope/cpu.max", "max 100000\n"},
          {"/sys/fs/cgroup/user.slice/cpu.max", "max 100000\n"}},
         0},
        {"v2, the cgroup's own limit", "0::/job\n", kUnifiedMount, {{"/sys/fs/cgroup/job/cpu.max", "300000 100000\n"}}, 3},
        {"v2, a parent's limit is smaller", "0::/a/b\n", kUnifiedMount,
         {{"/sys/fs/cgroup/a/b/cpu.max", "800000 100000\n"}, {"/sys/fs/cgroup/a/cpu.max", "250000 100000\n"}},
         3},
        {"v2, the root has no cpu.max", "0::/\n", kUnifiedMount, {}, 0},
        {"v2 in a container, its cgroup the mount's root", "0::/docker/abc\n", kContainerMount,
         {{"/sys/fs/cgroup/cpu.max", "200000 100000\n"}}, 2},
        {"v2 in a container with its own namespace", "0::/\n", kContainerMount,
         {{"/sys/fs/cgroup/cpu.max", "150000 100000\n"}}, 2},
        {"v1 cpu,cpuacct", "12:cpu,cpuacct:/batch/one\n11:memory:/batch/one\n0::/\n", kHybridMounts,
         {{"/sys/fs/cgroup/cpu,cpuacct/batch/one/cpu.cfs_quota_us", "-1\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/batch/one/cpu.cfs_period_us", "100000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_quota_us", "400000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_period_us", "100000\n"}},
         4},
        {"v1 quota without its period counts for nothing", "12:cpu,cpuacct:/x\n", kHybridMounts,
         {{"/sys/fs/cgroup/cpu,cpuacct/x/cpu.cfs_quota_us", "100000\n"}}, 0},
        {"hybrid, both hierarchies limit", "12:cpu,cpuacct:/x\n0::/y\n", kHybridMounts,
         {{"/sys/fs/cgroup/cpu,cpuacct/x/cpu.cfs_quota_us", "500000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/x/cpu.cfs_period_us", "100000\n"},
          {"/sys/fs/cgroup/unified/y/cpu.max", "200000 100000\n"}},
         2},
        {"a v1 hierarchy without the cpu controller is not read", "3:cpuset:/x\n", kHybridMounts,
         {{"/sys/fs/cgroup/cpuset/x/cpu.cfs_quota_us", "100000\n"}, {"/sys/fs/cgroup/cpuset/x/cpu.cfs_period_us", "100000\n"}},
         0},
        {"no cgroup mounts", "0::/job\n", "", {{"/sys/fs/cgroup/job/cpu.max", "100000 100000\n"}}, 0},
        {"lines that are not cgroup lines", "garbage\n\n0:\n", kUnifiedMount, {{"/sys/fs/cgroup/cpu.max", "100000 100000"}}, 0},
    };
    for (const Case& c : cases) {
        // A path absent from the map reads as a missing file, which differs from an empty one.
        const auto readFile = [&c](const std::string& path) -> std::optional<std::string> {
            const auto found = c.files.find(path);
            if (found == c.files.end())
                return std::nullopt;
            return found->second;
        };
        EXPECT_EQ(cgroupQuotaCores(c.membership, c.mounts, readFile), c.cores) << c.what;
    }
}

}  // namespace
}  // namespace qelt
