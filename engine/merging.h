#pragma once

#include "engine/couples.h"
#include "engine/pixel_grid.h"
#include "engine/progress.h"

#include <cstdint>
#include <vector>

namespace qelt {

// The statistical merge test for one picture size and one Q. A region's bound depends only
// on its size, so bounds are computed once per size and remembered.
class MergeTest {
public:
    MergeTest(int width, int height, double q);

    // b^2 of a region of n pixels.
    double bound(std::int64_t n);
    // Whether the regions of the two different roots a and b are to be merged.
    bool accepts(const PixelGrid& grid, std::uint32_t a, std::uint32_t b);

    double q() const { return q_; }

private:
    double computeBound(std::int64_t n) const;
    // The bound of a size that the table holds, or 0.
    double rememberedBound(std::int64_t n);

    double q_;
    double logPictureSize_;
    std::vector<double> bounds_;  // by size; NaN until computed
};

// The merge test of two different roots of the grid, with Q = q.
bool mergePredicate(const PixelGrid& grid, std::uint32_t a, std::uint32_t b, double q);

// Builds and sorts the couples of the connexity, then walks them once, merging the regions
// of every couple that passes the test. The second pixel's region always absorbs the first's:
// its root stays the root. The label array serves as scratch and is left at -1 throughout.
void runMergingPass(PixelGrid& grid, double q, Connexity connexity, const ProgressSink& progress);

// The size up to which absorbSmallRegions merges a region into its left neighbour.
int absorptionThreshold(int width, int height);

// Merges every region of at most absorptionThreshold pixels into the region of its left
// neighbour, scanning rows from 0 and columns from 1, whatever the colours.
void absorbSmallRegions(PixelGrid& grid);

}  // namespace qelt
