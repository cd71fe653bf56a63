/*
 * Lists a grid's regions in label order and sorts such a list in place by size.
 */
#include "engine/region_entries.h"

#include "engine/partition_sort.h"

#include <algorithm>
#include <utility>

namespace qelt {

std::vector<RegionEntry> labelAndListRegions(PixelGrid& grid)
{
    std::vector<RegionEntry> entries;
    labelRegionsWith(grid, [&](std::uint32_t root, std::uint32_t first, int label) {
        // Labels are given out from 0 upwards, so entries[k] holds label k until the list is
        // sorted.
        entries.push_back({first, label, static_cast<std::int32_t>(grid.size(root))});
    });
    return entries;
}

void sortRegionEntries(std::vector<RegionEntry>& entries)
{
    if (entries.size() < 2)
        return;
    RegionEntry* data = entries.data();
    // Both bounds are inclusive, but std::reverse excludes its end: from 2 to 4 needs data + 5.
    partitionSort(
        0, static_cast<std::ptrdiff_t>(entries.size()) - 1, [data](std::ptrdiff_t p) { return data[p].size; },
        [data](std::ptrdiff_t p, std::ptrdiff_t r) { std::swap(data[p], data[r]); },
        [data](std::ptrdiff_t from, std::ptrdiff_t to) { std::reverse(data + from, data + to + 1); });
}

}  // namespace qelt
