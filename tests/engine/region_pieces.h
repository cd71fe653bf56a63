#pragma once

#include "engine/couples.h"
#include "engine/pixel_grid.h"

#include <cstdint>
#include <numeric>
#include <vector>

namespace qelt::test {

// The number of connected pieces of all regions together in the domain of the connexity
// (4-neighbours, the wrap couple of each row for Cylindrical and Spherical, the pole couples
// of the first and last rows for Spherical): equal to the region count exactly when every
// region is connected.
inline int connectedPieces(PixelGrid& grid, Connexity connexity)
{
    const int w = grid.width;
    const int h = grid.height;
    std::vector<std::uint32_t> parent(grid.pixelCount());
    std::iota(parent.begin(), parent.end(), 0u);
    auto find = [&](std::uint32_t x) {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    };
    auto joinIfSameRegion = [&](int r1, int c1, int r2, int c2) {
        const std::uint32_t a = grid.index(r1, c1);
        const std::uint32_t b = grid.index(r2, c2);
        if (findRoot(grid, a) == findRoot(grid, b))
            parent[find(a)] = find(b);
    };
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            if (c + 1 < w)
                joinIfSameRegion(r, c, r, c + 1);
            else if (connexity != Connexity::Planar)
                joinIfSameRegion(r, c, r, 0);
            if (r + 1 < h)
                joinIfSameRegion(r, c, r + 1, c);
        }
    if (connexity == Connexity::Spherical)
        for (int c = 0; c < w; ++c) {
            joinIfSameRegion(0, c, 0, polePartnerColumn(w, c));
            joinIfSameRegion(h - 1, c, h - 1, polePartnerColumn(w, c));
        }
    int count = 0;
    for (std::uint32_t i = 0; i < grid.pixelCount(); ++i)
        count += find(i) == i ? 1 : 0;
    return count;
}

}  // namespace qelt::test
