/*
 * Works out how many cores the process can really use, by lowering the count in its affinity mask
 * to the tightest CPU quota among its cgroups. usableCores reads the mask and two files under
 * /proc, then hands their text to cgroupQuotaCores, which finds the cgroup mounts, walks from each
 * cgroup up to the mount point and turns the quota texts into cores through coresOf. Within the
 * quota code 0 means no limit, so text that does not parse leaves the count as it was. Nothing is
 * cached: each call of usableCores reads everything afresh.
 */
#include "base/cores.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

namespace qelt {

namespace {

std::string_view trimmed(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

// A whole decimal number, sign allowed, nothing else around it but blanks.
std::optional<std::int64_t> number(std::string_view text)
{
    text = trimmed(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for 64 bits is an error too, and so ends as no limit. The check of end
    // rejects text with a tail, such as "12x".
    if (error != std::errc{} || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// quota / period rounded up, at least 1; 0 where either is not a positive number.
int coresOf(std::optional<std::int64_t> quota, std::optional<std::int64_t> period)
{
    if (!quota || !period || *quota <= 0 || *period <= 0)
        return 0;
    // Subtracting first rounds up without the sum quota + period, which could overflow: 150000 and
    // 100000 give 149999 / 100000 + 1 = 2, while 100000 and 100000 give 0 + 1 = 1.
    const std::int64_t cores = (*quota - 1) / *period + 1;
    return static_cast<int>(std::min<std::int64_t>(cores, std::numeric_limits<int>::max()));
}

// The path and its ancestors, "/a/b" giving "/a/b", "/a" and "".
std::vector<std::string> withAncestors(std::string_view path)
{
    std::string at(trimmed(path));
    // The root path "/" becomes empty here, so its list is the single entry "".
    while (!at.empty() && at.back() == '/')
        at.pop_back();
    std::vector<std::string> paths;
    for (;;) {
        paths.push_back(at);
        if (at.empty())
            return paths;
        const std::size_t slash = at.rfind('/');
        at.erase(slash == std::string::npos ? 0 : slash);
    }
}

// Whether a comma-separated list holds the name.
bool hasName(const std::string& list, std::string_view name)
{
    // Whole items are compared, so "cpuset,cpuacct" does not count as holding "cpu".
    std::istringstream names(list);
    for (std::string each; std::getline(names, each, ',');)
        if (each == name)
            return true;
    return false;
}

std::optional<std::string> fileText(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    // Read up to the end of the stream, because files under /proc report a size of 0.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return text;
}

}  // namespace

int coresOfCpuMax(std::string_view cpuMax)
{
    cpuMax = trimmed(cpuMax);
    const std::size_t space = cpuMax.find(' ');
    if (space == std::string_view::npos)
        return 0;
    // The word "max" is not a number, so an unlimited cgroup gives 0.
    return coresOf(number(cpuMax.substr(0, space)), number(cpuMax.substr(space + 1)));
}

int coresOfCfsQuota(std::string_view quota, std::string_view period)
{
    // A quota of -1 parses, and coresOf then turns it into 0.
    return coresOf(number(quota), number(period));
}

int cgroupQuotaCores(std::string_view membership, std::string_view mounts,
                     const std::function<std::optional<std::string>(const std::string&)>& readFile)
{
    // Where each hierarchy is mounted: its mount point and the cgroup that is its root there.
    struct Mount {
        std::string point;
        std::string root;
    };
    std::optional<Mount> unified;
    std::optional<Mount> cpu;
    std::istringstream mountLines{std::string(mounts)};
    for (std::string line; std::getline(mountLines, line);) {
        // id parent major:minor root point options [optional fields] - type source super-options
        const std::size_t dash = line.find(" - ");
        // The number of optional fields varies, so the separator, not a field count, shows where
        // the type starts.
        if (dash == std::string::npos)
            continue;
        std::istringstream head(line.substr(0, dash));
        std::istringstream tail(line.substr(dash + 3));
        std::string id, parent, device, root, point, type, source, options;
        if (!(head >> id >> parent >> device >> root >> point) || !(tail >> type >> source >> options))
            continue;
        // The first matching mount wins; later ones are ignored.
        if (type == "cgroup2" && !unified)
            unified = Mount{point, root};
        if (type == "cgroup" && !cpu && hasName(options, "cpu"))
            cpu = Mount{point, root};
    }

    // 0 stands for no quota found yet, so the first positive count replaces it instead of being
    // compared with it.
    int smallest = 0;
    const auto take = [&smallest](int cores) {
        if (cores > 0)
            smallest = smallest == 0 ? cores : std::min(smallest, cores);
    };
    // The folders of a cgroup and of its ancestors within a mount, the cgroup's own first.
    const auto folders = [](const Mount& mount, const std::string& path) {
        std::string within = path;
        // With root "/a" mounted at "/m", the cgroup "/a/b" becomes "/b" and gives the folders
        // "/m/b" and "/m".
        if (mount.root != "/" && within.compare(0, mount.root.size(), mount.root) == 0)
            within.erase(0, mount.root.size());
        std::vector<std::string> all;
        for (const std::string& at : withAncestors(within))
            all.push_back(mount.point + at);
        return all;
    };
    // Each line is hierarchy-id:controllers:path; the unified (v2) hierarchy is 0 with no controllers.
    std::istringstream lines{std::string(membership)};
    for (std::string line; std::getline(lines, line);) {
        const std::size_t first = line.find(':');
        // Only the first two colons split the line, so a path may hold colons itself.
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (controllers.empty() && unified) {
            // A quota on an ancestor also binds the cgroups below it, so each level counts. A
            // level without the file is passed over.
            for (const std::string& folder : folders(*unified, path))
                if (const auto text = readFile(folder + "/cpu.max"))
                    take(coresOfCpuMax(*text));
        } else if (cpu && hasName(controllers, "cpu")) {
            for (const std::string& folder : folders(*cpu, path)) {
                const auto quota = readFile(folder + "/cpu.cfs_quota_us");
                const auto period = readFile(folder + "/cpu.cfs_period_us");
                if (quota && period)
                    take(coresOfCfsQuota(*quota, *period));
            }
        }
    }
    return smallest;
}

int usableCores()
{
    // Used only if the mask cannot be read; it may be 0 when the number is unknown.
    int cores = static_cast<int>(std::thread::hardware_concurrency());
    // The mask may name more cores than the 1024 of a cpu_set_t; then the larger set is asked.
    for (int size = CPU_SETSIZE; size <= (1 << 20); size *= 2) {
        cpu_set_t* set = CPU_ALLOC(static_cast<unsigned>(size));
        if (set == nullptr)
            break;
        const std::size_t bytes = CPU_ALLOC_SIZE(static_cast<unsigned>(size));
        CPU_ZERO_S(bytes, set);
        const bool read = sched_getaffinity(0, bytes, set) == 0;
        const int count = read ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (read) {
            cores = count;
            break;
        }
        // EINVAL says the set is smaller than the kernel's mask, so a doubled one is tried;
        // another error would not go away with size.
        if (errno != EINVAL)
            break;
    }
    const std::optional<std::string> membership = fileText("/proc/self/cgroup");
    const std::optional<std::string> mounts = fileText("/proc/self/mountinfo");
    if (membership && mounts) {
        const int quota = cgroupQuotaCores(*membership, *mounts, fileText);
        // A mask of 16 cores with a quota of 2 gives 2; a quota of 32 leaves 16.
        if (quota > 0)
            cores = cores > 0 ? std::min(cores, quota) : quota;
    }
    return std::max(cores, 1);
}

}  // namespace qelt
