#pragma once

#include "engine/pixel_grid.h"

#include <cstdint>
#include <vector>

namespace qelt {

// One region of a labelled grid: its first pixel in row-major order, its label and its size.
struct RegionEntry {
    std::uint32_t firstPixel = 0;
    std::int32_t label = -1;
    std::int32_t size = 0;

    friend bool operator==(const RegionEntry&, const RegionEntry&) = default;
};

// Numbers the regions, as labelRegions does, and returns their entries, one per region in
// label order.
std::vector<RegionEntry> labelAndListRegions(PixelGrid& grid);

// Sorts entries by increasing size with the couples' own sort, so that regions of equal
// size end in the same order as couples of equal key would: the ranking of regions, and so
// the region files' names and the region shown for a rank, depend on that order.
void sortRegionEntries(std::vector<RegionEntry>& entries);

}  // namespace qelt
