#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qelt {

// The order in which the sorted non-adjacent merging visits its pairs.
//
// The pairs start in their first order, positions 0..P-1, with measures[p] the measure of
// the pair at p. The exchange procedure walks p = 0..P-2 and, within it, r = p+1..P-1,
// exchanging the pairs at p and r whenever the measure now at r is strictly smaller than
// the measure now at p. The result lists, for each final position, the first position of
// the pair that ends there. Requires P < 2^32.

// Same final order as the exchange procedure, ties included, in O(P log P) time. Besides
// the result (4 bytes per pair) it works in at most 16 bytes per pair.
std::vector<std::uint32_t> exchangeSortOrder(std::span<const std::int64_t> measures);

// The exchange procedure itself, step by step: O(P^2), for tests only.
std::vector<std::uint32_t> exchangeSortOrderLiteral(std::span<const std::int64_t> measures);

}  // namespace qelt
