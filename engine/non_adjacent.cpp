#include "engine/non_adjacent.h"

#include "engine/couples.h"
#include "engine/merging.h"
#include "engine/pair_order.h"
#include "engine/region_entries.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace qelt {

namespace {

// Per pair: its measure (8 bytes), its place in the order (4) and the ordering's own
// working arrays (at most 20).
constexpr std::uint64_t kBytesPerPair = 32;

// The first pixel of every region, after a fresh labelling; writes the count to k.
std::vector<std::uint32_t> regionFirstPixels(PixelGrid& grid, int& k, const ProgressSink& progress)
{
    const std::vector<RegionEntry> entries = labelAndListRegions(grid);
    k = static_cast<int>(entries.size());
    progress.print("the number of initial regions is %d\n", k);
    std::vector<std::uint32_t> first(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        first[i] = entries[i].firstPixel;
    return first;
}

// Position of the first pair (i, i + 1) of row i in the lexicographic list of k regions.
std::uint64_t rowStart(std::uint64_t k, std::uint64_t i)
{
    return i * (2 * k - i - 1) / 2;
}

// The regions (i, j) of the pair at position p of the lexicographic list of k regions.
void pairAt(std::uint64_t k, std::uint64_t p, std::uint32_t& i, std::uint32_t& j)
{
    // Row i is the largest with rowStart(i) <= p; the root of the quadratic gives it up to rounding.
    const double half = static_cast<double>(k) - 0.5;
    const double estimate = half - std::sqrt(half * half - 2.0 * static_cast<double>(p));
    std::uint64_t row = estimate > 0 ? static_cast<std::uint64_t>(estimate) : 0;
    if (row > k - 2)
        row = k - 2;
    while (row > 0 && rowStart(k, row) > p)
        --row;
    while (row + 1 <= k - 2 && rowStart(k, row + 1) <= p)
        ++row;
    i = static_cast<std::uint32_t>(row);
    j = static_cast<std::uint32_t>(p - rowStart(k, row) + row + 1);
}

}  // namespace

std::int64_t regionSumDistance(const PixelGrid& grid, std::uint32_t a, std::uint32_t b)
{
    const ColourSums sa = grid.sums[a];
    const ColourSums sb = grid.sums[b];
    const std::int64_t red = std::abs(sa.red - sb.red);
    const std::int64_t green = std::abs(sa.green - sb.green);
    const std::int64_t blue = std::abs(sa.blue - sb.blue);
    return std::max(red, std::max(green, blue));
}

std::uint64_t regionPairCount(std::int64_t k)
{
    if (k < 2)
        return 0;
    const std::uint64_t n = static_cast<std::uint64_t>(k);
    return n * (n - 1) / 2;
}

std::uint64_t pairOrderBytes(std::uint64_t pairs)
{
    if (pairs > std::numeric_limits<std::uint64_t>::max() / kBytesPerPair)
        return std::numeric_limits<std::uint64_t>::max();
    return pairs * kBytesPerPair;
}

void mergeNonAdjacent(PixelGrid& grid, double q, const ProgressSink& progress)
{
    progress.print("Executing region merging between nonadjacent regions\n\n");
    int k = 0;
    const std::vector<std::uint32_t> first = regionFirstPixels(grid, k, progress);
    progress.print("Beware, this is the beginning of non-adjacent region merging  !\n");
    MergeTest test(grid.width, grid.height, q);
    int merges = 0;
    for (int i = 0; i + 1 < k; ++i) {
        for (int j = i + 1; j < k; ++j) {
            const std::uint32_t a = findRoot(grid, first[static_cast<std::size_t>(i)]);
            const std::uint32_t b = findRoot(grid, first[static_cast<std::size_t>(j)]);
            if (a != b && test.accepts(grid, a, b)) {
                uniteRegions(grid, a, b);
                ++merges;
            }
        }
    }
    progress.print("Number of merges Done %d\n", merges);
}

std::optional<std::string> mergeNonAdjacentSorted(PixelGrid& grid, double q, const ProgressSink& progress,
                                                  std::uint64_t memoryLimit)
{
    progress.print("Executing region merging between nonadjacent regions, with preliminary sorting of couples\n\n");
    int k = 0;
    const std::vector<std::uint32_t> first = regionFirstPixels(grid, k, progress);

    // The pair list must be indexable by 32 bits and fit in the memory allowed.
    const std::uint64_t pairs = regionPairCount(k);
    const std::uint64_t bytes = pairOrderBytes(pairs);
    if (pairs > std::numeric_limits<std::uint32_t>::max() || bytes > memoryLimit) {
        char reason[160];
        std::snprintf(reason, sizeof reason,
                      "%d regions make %llu pairs, which would need %.1f MiB, more than the %.1f MiB allowed", k,
                      static_cast<unsigned long long>(pairs), static_cast<double>(bytes) / (1024.0 * 1024.0),
                      static_cast<double>(memoryLimit) / (1024.0 * 1024.0));
        progress.print("MergeSort skipped: %s\n", reason);
        return std::string(reason);
    }

    // No region changes while the pairs are ordered, so each measure is taken once, in
    // lexicographic pair order, from the roots as they stand now.
    std::vector<std::uint32_t> order;
    {
        std::vector<std::uint32_t> roots(first.size());
        for (std::size_t i = 0; i < first.size(); ++i)
            roots[i] = findRoot(grid, first[i]);
        std::vector<std::int64_t> measures;
        measures.reserve(static_cast<std::size_t>(pairs));
        for (std::size_t i = 0; i + 1 < roots.size(); ++i)
            for (std::size_t j = i + 1; j < roots.size(); ++j)
                measures.push_back(regionSumDistance(grid, roots[i], roots[j]));
        order = exchangeSortOrder(measures);
    }

    progress.print("Beware, this is the beginning of non-adjacent region merging  !\n");
    MergeTest test(grid.width, grid.height, q);
    int merges = 0;
    const std::uint64_t regions = static_cast<std::uint64_t>(k);
    for (const std::uint32_t p : order) {
        std::uint32_t i = 0;
        std::uint32_t j = 0;
        pairAt(regions, p, i, j);
        const std::uint32_t a = findRoot(grid, first[i]);
        const std::uint32_t b = findRoot(grid, first[j]);
        if (a != b && test.accepts(grid, a, b)) {
            uniteRegions(grid, a, b);
            ++merges;
        }
    }
    progress.print("Number of merges Done %d\n", merges);
    return std::nullopt;
}

}  // namespace qelt
