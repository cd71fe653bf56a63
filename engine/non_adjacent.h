#pragma once

#include "engine/pixel_grid.h"
#include "base/progress.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qelt {

// Memory that MergeSort may take for its pairs unless told otherwise: 4 GiB.
inline constexpr std::uint64_t kDefaultPairMemoryLimit = std::uint64_t{4} << 30;

// The largest channel difference between the colour sums (not the means) of two roots.
std::int64_t regionSumDistance(const PixelGrid& grid, std::uint32_t a, std::uint32_t b);

// Number of pairs of k regions, k * (k - 1) / 2.
std::uint64_t regionPairCount(std::int64_t k);

// Bytes MergeSort needs to order the given number of pairs.
std::uint64_t pairOrderBytes(std::uint64_t pairs);

// Occlusion mode Merge: tests every pair of the current regions, (0, 1), (0, 2), ...,
// (k - 2, k - 1) by region number, with the merge test for Q = q, and merges those that
// pass; the region of the higher-numbered entry keeps its root.
void mergeNonAdjacent(PixelGrid& grid, double q, const ProgressSink& progress);

// Occlusion mode MergeSort: as mergeNonAdjacent, but visits the pairs in increasing order
// of regionSumDistance, ties in the order the exchange procedure leaves them. When the
// pairs would need more than memoryLimit bytes, or there are 2^32 or more of them, it
// says so in one line, leaves the regions as they are and returns why it was skipped.
std::optional<std::string> mergeNonAdjacentSorted(PixelGrid& grid, double q, const ProgressSink& progress,
                                                  std::uint64_t memoryLimit = kDefaultPairMemoryLimit);

}  // namespace qelt
