/*
 * Checks how many threads are chosen for a job and how a run of indices is shared out among them.
 * The first two tests compare returned counts with expected ones, a request of 0 standing for the
 * usable cores. The last runs a callback that records its visits, range and thread, then judges
 * those records once parallelFor has returned.
 */
#include "base/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qelt {
namespace {

TEST(Parallel, ThreadsForTakesTheRequestOrOnePerCore)
{
    EXPECT_EQ(threadsFor(0), usableCores());
    EXPECT_EQ(threadsFor(1), 1);
    EXPECT_EQ(threadsFor(3), 3);
    EXPECT_EQ(threadsFor(1024), 1024);
}

TEST(Parallel, ThreadsForPictureGivesEachThreadItsShareOfPixels)
{
    struct Case {
        int requested;
        int width;
        int height;
        std::size_t pixelsPerThread;
        int expected;
    };
    // The expected count is the pixels divided by the share, rounded down and held between 1 and
    // the request: 29 x 100 is 2900 pixels, so a share of 1000 gives 2 threads. A share of 0
    // leaves the request as it is, and a zero or negative side gives 1.
    const Case cases[] = {
        {8, 0, 0, 1000, 1},        {8, -5, 10, 1000, 1},   {8, 10, 10, 1000, 1},     {8, 10, 100, 1000, 1},
        {8, 20, 100, 1000, 2},     {8, 29, 100, 1000, 2},  {8, 1000, 1000, 1000, 8}, {3, 1000, 1000, 1000, 3},
        {1, 1000, 1000, 1000, 1},  {8, 3, 3, 0, 8},        {8, 3, 2, 1, 6},
        {2, 512, 512, kPixelsPerThread, 2}, {2, 256, 256, kPixelsPerThread, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(threadsForPicture(c.requested, c.width, c.height, c.pixelsPerThread), c.expected)
            << c.requested << " threads, " << c.width << "x" << c.height << ", " << c.pixelsPerThread << " per thread";
    EXPECT_EQ(threadsForPicture(0, 1 << 14, 1 << 14, 1), usableCores());
}

TEST(Parallel, ParallelForCoversEveryIndexOnceInContiguousRanges)
{
    struct Case {
        int threads;
        std::size_t count;
    };
    const Case cases[] = {{1, 0}, {4, 0}, {1, 1}, {8, 1}, {1, 10}, {2, 10}, {3, 10}, {8, 3}, {3, 1000}, {16, 17}};
    for (const Case& c : cases) {
        // Atomic counters make an index visited by two threads show up as a 2 instead of a data
        // race.
        std::vector<std::atomic<int>> visits(c.count);
        std::mutex lock;
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        std::vector<std::thread::id> runners;
        parallelFor(c.threads, c.count, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
                ++visits[i];
            const std::lock_guard<std::mutex> held(lock);
            ranges.emplace_back(begin, end);
            runners.push_back(std::this_thread::get_id());
        });
        for (std::size_t i = 0; i < c.count; ++i)
            EXPECT_EQ(visits[i], 1) << "threads " << c.threads << " count " << c.count << " index " << i;
        EXPECT_LE(ranges.size(), static_cast<std::size_t>(c.threads)) << "threads " << c.threads << " count " << c.count;
        // Lengths may differ by at most one, so 10 indices in 3 ranges must fall as 3, 3 and 4.
        std::size_t shortest = c.count;
        std::size_t longest = 0;
        for (const auto& [begin, end] : ranges) {
            shortest = std::min(shortest, end - begin);
            longest = std::max(longest, end - begin);
        }
        if (!ranges.empty()) {
            EXPECT_GE(shortest, 1u) << "threads " << c.threads << " count " << c.count;
            EXPECT_LE(longest - shortest, 1u) << "threads " << c.threads << " count " << c.count;
        }
        // The calling thread takes a range; with one range it takes it alone.
        EXPECT_EQ(c.count == 0 ? 0 : 1, std::count(runners.begin(), runners.end(), std::this_thread::get_id()))
            << "threads " << c.threads << " count " << c.count;
    }
}

}  // namespace
}  // namespace qelt
