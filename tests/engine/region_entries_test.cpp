/*
 * Checks the list of region entries that labelAndListRegions returns while it labels a grid. One
 * test compares it with a list written by hand; the other merges two equal grids in step and
 * compares the single pass with labelRegions followed by a scan.
 */
#include "engine/region_entries.h"
#include "test_pictures.h"
#include "tests/support/region_entries_by_scan.h"

#include <gtest/gtest.h>

#include <random>

namespace qelt {
namespace {

TEST(RegionEntries, NameEachRegionsFirstPixelLabelAndSize)
{
    const auto image = test::uniformPicture(3, 2, 0, 0, 0);
    PixelGrid grid = test::gridOf(image, 3, 2);
    uniteRegions(grid, findRoot(grid, 1), findRoot(grid, 5));  // (0,1) with (1,2)
    uniteRegions(grid, findRoot(grid, 3), findRoot(grid, 4));  // (1,0) with (1,1)
    // Pixels 1 and 5 form one region whose root is 5, yet its entry stands at pixel 1, where the
    // region is first met.
    const std::vector<RegionEntry> expected = {{0, 0, 1}, {1, 1, 2}, {2, 2, 1}, {3, 3, 2}};
    EXPECT_EQ(labelAndListRegions(grid), expected);
}

// One pass or two give the same labels and entries, also when a labelled grid merges further
// and is labelled again (its old labels are stale then).
TEST(RegionEntries, OnePassMatchesLabellingThenScanning)
{
    std::mt19937 gen(11);
    const auto image = test::noisyPicture(23, 17, 3, 4);
    PixelGrid onePass = test::gridOf(image, 23, 17);
    PixelGrid twoSteps = test::gridOf(image, 23, 17);
    for (int round = 0; round < 4; ++round) {
        for (int merge = 0; merge < 60; ++merge) {
            // 391 is 23 * 17, the pixel count. Both grids get the same pair, which may already lie
            // in one region.
            const std::uint32_t x = gen() % 391;
            const std::uint32_t y = gen() % 391;
            uniteRegions(onePass, findRoot(onePass, x), findRoot(onePass, y));
            uniteRegions(twoSteps, findRoot(twoSteps, x), findRoot(twoSteps, y));
        }
        const std::vector<RegionEntry> entries = labelAndListRegions(onePass);
        const int k = labelRegions(twoSteps);
        // The scan reads the labels, so labelRegions has to run on twoSteps first.
        EXPECT_EQ(entries, test::regionEntriesByScan(twoSteps, k)) << "round " << round;
        for (std::uint32_t i = 0; i < 391; ++i)
            ASSERT_EQ(onePass.label[findRoot(onePass, i)], twoSteps.label[findRoot(twoSteps, i)]) << "round " << round;
    }
}

}  // namespace
}  // namespace qelt
