#pragma once

#include "engine/pixel_grid.h"
#include "engine/region_entries.h"

#include <cstdint>
#include <vector>

namespace qelt::test {

// The entries of the k regions of a grid that labelRegions has just numbered, found by a
// plain scan in row-major order apart from the labelling: the oracle for the one-pass
// labelling and listing of the engine.
inline std::vector<RegionEntry> regionEntriesByScan(PixelGrid& grid, int k)
{
    std::vector<RegionEntry> entries(static_cast<std::size_t>(k));
    for (std::uint32_t i = 0; i < grid.pixelCount(); ++i) {
        const std::uint32_t root = findRoot(grid, i);
        RegionEntry& entry = entries[static_cast<std::size_t>(grid.label[root])];
        if (entry.label < 0)
            entry = {i, grid.label[root], static_cast<std::int32_t>(grid.size(root))};
    }
    return entries;
}

}  // namespace qelt::test
