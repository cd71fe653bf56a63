#include "engine/merging.h"
#include "engine/non_adjacent.h"
#include "engine/pair_order.h"
#include "tests/support/progress_capture.h"
#include "test_pictures.h"
#include "tests/support/literal_merge_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace qelt {
namespace {

// A picture one row high whose regions are given as runs of pixels: each run becomes one
// region, its pixels united into the run's last pixel.
struct RegionRun {
    std::vector<std::uint8_t> reds;  // one pixel per value
    std::uint8_t green;
};

PixelGrid gridOfRuns(const std::vector<RegionRun>& runs)
{
    int width = 0;
    for (const RegionRun& run : runs)
        width += static_cast<int>(run.reds.size());
    auto image = test::uniformPicture(width, 1, 0, 0, 0);
    int col = 0;
    for (const RegionRun& run : runs)
        for (const std::uint8_t red : run.reds)
            test::setPixel(image, width, 0, col++, red, run.green, 0);
    PixelGrid grid = test::gridOf(image, width, 1);
    std::uint32_t start = 0;
    for (const RegionRun& run : runs) {
        const std::uint32_t last = start + static_cast<std::uint32_t>(run.reds.size()) - 1;
        for (std::uint32_t i = start; i < last; ++i)
            uniteRegions(grid, findRoot(grid, i), findRoot(grid, last));
        start = last + 1;
    }
    return grid;
}

// Which root every pixel has.
std::vector<std::uint32_t> rootsOf(PixelGrid& grid)
{
    std::vector<std::uint32_t> roots(grid.pixelCount());
    for (std::uint32_t i = 0; i < roots.size(); ++i)
        roots[i] = findRoot(grid, i);
    return roots;
}

// The first pixel of each of the k regions of a labelled grid, found by a plain scan in
// row-major order, apart from the labelling itself.
std::vector<std::uint32_t> firstPixelsByScan(PixelGrid& grid, int k)
{
    std::vector<std::uint32_t> first(static_cast<std::size_t>(k), 0);
    std::vector<bool> seen(static_cast<std::size_t>(k), false);
    for (std::uint32_t i = 0; i < grid.pixelCount(); ++i) {
        const auto label = static_cast<std::size_t>(grid.label[findRoot(grid, i)]);
        if (!seen[label]) {
            seen[label] = true;
            first[label] = i;
        }
    }
    return first;
}

// MergeSort step by step in its plain form: every pair of regions (i < j, in label order)
// in two arrays, sorted by exchanging any later pair whose measure is smaller than the
// pair at the current position, then the walk that merges the pairs that pass the test.
int referenceMergeSort(PixelGrid& grid, double q)
{
    const int k = labelRegions(grid);
    const std::vector<std::uint32_t> firsts = firstPixelsByScan(grid, k);
    std::vector<int> first;
    std::vector<int> second;
    for (int i = 0; i + 1 < k; ++i)
        for (int j = i + 1; j < k; ++j) {
            first.push_back(i);
            second.push_back(j);
        }
    auto rootOf = [&](int region) { return findRoot(grid, firsts[static_cast<std::size_t>(region)]); };
    auto measure = [&](std::size_t p) { return regionSumDistance(grid, rootOf(first[p]), rootOf(second[p])); };
    for (std::size_t p = 0; p + 1 < first.size(); ++p)
        for (std::size_t r = p + 1; r < first.size(); ++r)
            if (measure(r) < measure(p)) {
                std::swap(first[p], first[r]);
                std::swap(second[p], second[r]);
            }
    int merges = 0;
    for (std::size_t p = 0; p < first.size(); ++p) {
        const std::uint32_t a = rootOf(first[p]);
        const std::uint32_t b = rootOf(second[p]);
        if (a != b && test::literalMergeTest(grid, a, b, q)) {
            uniteRegions(grid, a, b);
            ++merges;
        }
    }
    return merges;
}

TEST(NonAdjacent, RegionSumDistanceComparesSumsNotMeans)
{
    // Ten pixels of 100 against one pixel of 100: equal means, measure 900.
    PixelGrid grid = gridOfRuns({{std::vector<std::uint8_t>(10, 100), 0}, {{100}, 0}});
    const std::uint32_t a = findRoot(grid, 0);
    const std::uint32_t b = findRoot(grid, 10);
    EXPECT_EQ(regionSumDistance(grid, a, b), 900);
    EXPECT_EQ(regionSumDistance(grid, b, a), 900);
    // Sums of a picture far beyond 2^31 pixel levels.
    grid.sums.set(a, ColourSums{0, 3'000'000'000, 7});
    grid.sums.set(b, ColourSums{5, 0, 7});
    EXPECT_EQ(regionSumDistance(grid, a, b), 3'000'000'000);
}

TEST(NonAdjacent, PairCountIsSixtyFourBit)
{
    EXPECT_EQ(regionPairCount(0), 0u);
    EXPECT_EQ(regionPairCount(1), 0u);
    EXPECT_EQ(regionPairCount(4), 6u);
    EXPECT_EQ(regionPairCount(46'341), 1'073'720'970u);
    EXPECT_EQ(regionPairCount(100'000), 4'999'950'000u);
}

TEST(NonAdjacent, OneRegionPrintsEveryMessage)
{
    struct Case {
        bool sorted;
        const char* text;
    };
    const Case cases[] = {
        {false,
         "Executing region merging between nonadjacent regions\n\n"
         "the number of initial regions is 1\n"
         "Beware, this is the beginning of non-adjacent region merging  !\n"
         "Number of merges Done 0\n"},
        {true,
         "Executing region merging between nonadjacent regions, with preliminary sorting of couples\n\n"
         "the number of initial regions is 1\n"
         "Beware, this is the beginning of non-adjacent region merging  !\n"
         "Number of merges Done 0\n"},
    };
    for (const Case& c : cases) {
        PixelGrid grid = gridOfRuns({{{1, 2, 3}, 0}});
        test::Output out;
        if (c.sorted)
            mergeNonAdjacentSorted(grid, 32, out.sink());
        else
            mergeNonAdjacent(grid, 32, out.sink());
        EXPECT_EQ(out.text(), c.text);
    }
}

// Three one-pixel regions of a 3 x 1 picture with Q = 32: single pixels merge when every
// channel differs by less than 73.0, a single pixel and a two-pixel region by less than 68.2.
TEST(NonAdjacent, MergeVisitsPairsInNumberOrder)
{
    struct Case {
        const char* what;
        std::vector<RegionRun> runs;
        int regionsAfter;
        int merges;
    };
    const Case cases[] = {
        // (0, 1) fails, (0, 2) merges, then (1, 2) passes only against the joined region.
        {"joined region tested later", {{{0}, 70}, {{75}, 75}, {{70}, 0}}, 1, 2},
        // (0, 1) and (0, 2) merge, so (1, 2) is passed over.
        {"pair inside one region passed over", {{{0}, 0}, {{30}, 0}, {{60}, 0}}, 1, 2},
        {"nothing close", {{{0}, 0}, {{100}, 0}, {{200}, 0}}, 3, 0},
    };
    for (const Case& c : cases) {
        PixelGrid grid = gridOfRuns(c.runs);
        test::Output out;
        mergeNonAdjacent(grid, 32, out.sink());
        EXPECT_EQ(labelRegions(grid), c.regionsAfter) << c.what;
        EXPECT_NE(out.text().find("Number of merges Done " + std::to_string(c.merges) + "\n"), std::string::npos) << c.what;
    }
    // The higher-numbered entry's region keeps its root.
    PixelGrid grid = gridOfRuns({{{0}, 0}, {{30}, 0}, {{60}, 0}});
    mergeNonAdjacent(grid, 32, {});
    EXPECT_EQ(findRoot(grid, 0), 2u);
}

// Four regions whose pairs (0,1), (0,2), (0,3), (1,2), (1,3), (2,3) have the measures
// 2, 1, 2, 1, 4, 3. The exchange procedure visits (0,2), (1,2), (0,3), (0,1), (2,3), (1,3);
// region 2's mean lies far from the others, so (0,3) merges first and (0,1) then leaves
// region 1's root in charge. Any order that keeps ties in first order would visit (0,1)
// before (0,3) and leave region 3's root in charge.
TEST(NonAdjacent, MergeSortKeepsTheExchangeOrderOfTies)
{
    std::vector<std::uint8_t> region0(10, 100);
    region0[0] = 102;
    std::vector<std::uint8_t> region1(10, 100);
    region1[0] = 104;
    PixelGrid grid = gridOfRuns({{region0, 0}, {region1, 0}, {{250, 251, 251, 251}, 0}, {std::vector<std::uint8_t>(10, 100), 0}});
    const std::uint32_t root1 = findRoot(grid, 10);
    const std::uint32_t root2 = findRoot(grid, 20);
    test::Output out;
    mergeNonAdjacentSorted(grid, 32, out.sink());
    EXPECT_NE(out.text().find("the number of initial regions is 4\n"), std::string::npos);
    EXPECT_NE(out.text().find("Number of merges Done 2\n"), std::string::npos);
    for (const std::uint32_t pixel : {0u, 9u, 10u, 19u, 24u, 33u})
        EXPECT_EQ(findRoot(grid, pixel), root1) << "pixel " << pixel;
    EXPECT_EQ(findRoot(grid, 21), root2);
}

// Pictures with many regions and many equal measures, against MergeSort done step by step.
// Odd trials draw every region's sums from {120, 240} over sizes 1 to 4, so that nearly all
// measures tie while the means differ.
TEST(NonAdjacent, MergeSortMatchesItsPlainForm)
{
    std::mt19937 rng(7);
    for (int trial = 0; trial < 24; ++trial) {
        std::vector<RegionRun> runs;
        const int regions = 2 + (trial / 2) * 4;
        std::uniform_int_distribution<int> length(1, 4);
        std::uniform_int_distribution<int> level(0, 40);
        for (int r = 0; r < regions; ++r) {
            const int n = length(rng);
            RegionRun run{{}, 0};
            if (trial % 2 == 1) {
                const int sum = level(rng) < 20 ? 120 : 240;
                run.reds.assign(static_cast<std::size_t>(n), static_cast<std::uint8_t>(sum / n));
            } else {
                run.green = static_cast<std::uint8_t>(level(rng) * 6);
                for (int p = 0; p < n; ++p)
                    run.reds.push_back(static_cast<std::uint8_t>(level(rng) * 5));
            }
            runs.push_back(run);
        }
        const double q = trial % 3 == 0 ? 32 : (trial % 3 == 1 ? 4 : 1);
        PixelGrid fast = gridOfRuns(runs);
        PixelGrid reference = gridOfRuns(runs);
        test::Output out;
        mergeNonAdjacentSorted(fast, q, out.sink());
        const int merges = referenceMergeSort(reference, q);
        EXPECT_EQ(rootsOf(fast), rootsOf(reference)) << "trial " << trial;
        EXPECT_NE(out.text().find("Number of merges Done " + std::to_string(merges) + "\n"), std::string::npos)
            << "trial " << trial;
    }
}

TEST(NonAdjacent, MergeSortBeyondItsMemoryLimitLeavesTheRegions)
{
    // Three regions make 3 pairs; a limit below their need skips the mode.
    PixelGrid grid = gridOfRuns({{{0}, 0}, {{30}, 0}, {{60}, 0}});
    test::Output out;
    mergeNonAdjacentSorted(grid, 32, out.sink(), pairOrderBytes(3) - 1);
    EXPECT_EQ(labelRegions(grid), 3);
    const std::string text = out.text();
    EXPECT_EQ(text.rfind("Executing region merging between nonadjacent regions, with preliminary sorting of couples\n\n"
                         "the number of initial regions is 3\n"
                         "MergeSort skipped: 3 regions make 3 pairs, which would need ",
                         0),
              0u)
        << text;
    EXPECT_EQ(text.find("Beware"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);

    // Exactly at the limit the mode runs.
    PixelGrid again = gridOfRuns({{{0}, 0}, {{30}, 0}, {{60}, 0}});
    mergeNonAdjacentSorted(again, 32, {}, pairOrderBytes(3));
    EXPECT_EQ(labelRegions(again), 1);
}

}  // namespace
}  // namespace qelt
