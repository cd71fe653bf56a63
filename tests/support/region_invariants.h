#pragma once

#include "engine/pixel_grid.h"

#include <cstdint>
#include <vector>

namespace qelt::test {

// The invariants of a labelled grid with k regions, checked against its pixels: labels are
// exactly 0..k-1, numbered in the order of each region's first pixel; every root's size and
// colour sums are those of its pixels' working colours; the sizes add up to the pixel
// count. Returns the first invariant that does not hold, or null when all hold. Shared by
// the run tests and the engine's fuzz target.
inline const char* regionInvariantFault(PixelGrid& grid, int k)
{
    const std::size_t n = grid.pixelCount();
    std::int32_t nextLabel = 0;
    std::vector<std::int64_t> pixels(n, 0);
    std::vector<ColourSums> sums(n, ColourSums{0, 0, 0});
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint32_t root = findRoot(grid, p);
        const std::int32_t label = grid.label[root];
        if (label < 0 || label > nextLabel)
            return "a label skips ahead of the first-pixel order";
        nextLabel += label == nextLabel;
        ++pixels[root];
        sums[root].red += grid.colour[p].red;
        sums[root].green += grid.colour[p].green;
        sums[root].blue += grid.colour[p].blue;
    }
    if (nextLabel != k)
        return "labels are not exactly 0..k-1";
    std::int64_t total = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        if (!grid.isRoot(p))
            continue;
        total += grid.size(p);
        if (grid.size(p) != pixels[p])
            return "a root's size is not its pixel count";
        if (grid.sums[p].red != sums[p].red || grid.sums[p].green != sums[p].green || grid.sums[p].blue != sums[p].blue)
            return "a root's sums are not the sums of its pixels' working colours";
    }
    if (total != static_cast<std::int64_t>(n))
        return "region sizes do not add up to the pixel count";
    return nullptr;
}

}  // namespace qelt::test
