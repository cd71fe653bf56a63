#include "engine/merging.h"
#include "test_pictures.h"
#include "tests/support/literal_merge_test.h"
#include "tests/support/progress_capture.h"
#include "tests/support/synthetic_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <random>
#include <limits>
#include <string>

namespace qelt {
namespace {

// Two regions a = node 0 and b = node 1 of the given sizes and mean red levels, tested
// as if they were part of a W x H picture.
bool twoRegionsMerge(int w, int h, double q, std::int32_t size, double meanA, double meanB)
{
    const auto image = test::uniformPicture(2, 1, 0, 0, 0);
    PixelGrid grid = test::gridOf(image, 2, 1);
    grid.link[0] = -size;
    grid.link[1] = -size;
    grid.sums.set(0, ColourSums{static_cast<std::int64_t>(meanA * size), 0, 0});
    grid.sums.set(1, ColourSums{static_cast<std::int64_t>(meanB * size), 0, 0});
    MergeTest test(w, h, q);
    const bool forward = test.accepts(grid, 0, 1);
    EXPECT_EQ(forward, test.accepts(grid, 1, 0)) << "the test must be symmetric";
    return forward;
}

TEST(MergePredicate, Thresholds)
{
    struct Case {
        const char* what;
        double q;
        std::int32_t size;
        double meanA, meanB;
        bool merges;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"single pixels 227 apart", 32, 1, 0, 227, true},
        {"single pixels 228 apart", 32, 1, 0, 228, false},
        {"300-pixel regions 100.5 apart", 32, 300, 10, 110.5, true},
        {"300-pixel regions 100.6 apart", 32, 300, 10, 110.6, false},
        {"Q = 0 merges anything", 0, 1, 0, 255, true},
        {"negative Q merges nothing", -1, 1, 50, 50, false},
        {"infinite Q merges nothing", inf, 1, 50, 50, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(twoRegionsMerge(512, 512, c.q, c.size, c.meanA, c.meanB), c.merges) << c.what;
}

// The integer shortcut may only pass what the full test passes, most of all near the bound,
// and it must pass clear cases or it would be no shortcut.
TEST(MergePredicate, IntegerShortcutNeverPassesWhatTheTestRefuses)
{
    std::mt19937 gen(7);
    const std::int64_t sizes[] = {1, 2, 3, 10, 255, 256, 257, 1000, 16383};
    for (double q : {0.5, 32.0, 256.0, 1e6}) {
        MergeTest test(512, 512, q);
        for (std::int64_t n : sizes)
            test.bound(n);  // remembered, as the merging pass would have them
        int sure = 0;
        for (int trial = 0; trial < 20000; ++trial) {
            const std::int64_t na = sizes[gen() % std::size(sizes)];
            const std::int64_t nb = sizes[gen() % std::size(sizes)];
            // Mean differences spread around the larger bound's square root.
            const double edge = std::sqrt(std::max(test.bound(na), test.bound(nb)));
            std::uniform_real_distribution<double> mean(0, 255);
            std::uniform_real_distribution<double> offset(-1.5, 1.5);
            auto sumsNear = [&](std::int64_t n, double m) {
                return static_cast<std::int64_t>(std::clamp(std::llround(m * double(n)), 0LL, 255LL * n));
            };
            const double mb = mean(gen);
            const double ma = std::clamp(mb + (gen() % 2 ? 1 : -1) * (edge + offset(gen)), 0.0, 255.0);
            const ColourSums sa{sumsNear(na, ma), sumsNear(na, mb), sumsNear(na, mb)};
            const ColourSums sb{sumsNear(nb, mb), sumsNear(nb, mb), sumsNear(nb, mb)};
            if (test.acceptsSurely(na, sa, nb, sb)) {
                ++sure;
                ASSERT_TRUE(test.acceptsExactly(na, sa, nb, sb)) << "Q " << q << " sizes " << na << ", " << nb << " means " << ma << ", " << mb;
            }
        }
        if (q < 1e6) {
            EXPECT_GT(sure, 1000) << "Q " << q;
        }
    }
    MergeTest refusing(512, 512, -1);
    refusing.bound(1);
    EXPECT_FALSE(refusing.acceptsSurely(1, ColourSums{5, 5, 5}, 1, ColourSums{5, 5, 5}));
}

TEST(MergePredicate, EveryChannelMustPass)
{
    auto image = test::uniformPicture(2, 1, 0, 0, 0);
    test::setPixel(image, 2, 0, 1, 0, 0, 250);
    const PixelGrid grid = test::gridOf(image, 2, 1);
    for (const double q : {32.0, 0.0}) {
        MergeTest merge(2, 1, q);
        EXPECT_EQ(merge.accepts(grid, 0, 1), q == 0.0) << "Q " << q;
        EXPECT_EQ(test::literalMergeTest(grid, 0, 1, q), q == 0.0) << "Q " << q;
    }
}

TEST(Absorption, Threshold)
{
    struct Case {
        int w, h, threshold;
    };
    const Case cases[] = {{512, 512, 40}, {512, 100, 10}, {1000, 300, 70}, {128, 1000, 10}, {129, 129, 10}, {300, 1000, 20}};
    for (const Case& c : cases)
        EXPECT_EQ(absorptionThreshold(c.w, c.h), c.threshold) << c.w << "x" << c.h;
}

TEST(Absorption, SmallRegionsJoinTheirLeftNeighbour)
{
    // Row 0: pixels 1..11 form one region of 11 (> 10); pixel 0 stays alone because it is
    // never the current pixel. Row 1: a one-pixel region of another colour right of a large
    // region is absorbed into it.
    const int w = 12;
    auto image = test::uniformPicture(w, 2, 0, 0, 0);
    test::setPixel(image, w, 1, 11, 255, 255, 255);
    PixelGrid grid = test::gridOf(image, w, 2);
    for (std::uint32_t c = 1; c + 1 < static_cast<std::uint32_t>(w); ++c)
        uniteRegions(grid, findRoot(grid, c), findRoot(grid, c + 1));
    for (std::uint32_t c = 0; c + 1 < 11; ++c)
        uniteRegions(grid, findRoot(grid, grid.index(1, static_cast<int>(c))), findRoot(grid, grid.index(1, static_cast<int>(c) + 1)));

    absorbSmallRegions(grid);
    EXPECT_TRUE(isRoot(grid, 0));
    EXPECT_EQ(grid.size(0), 1);
    const std::uint32_t lower = findRoot(grid, grid.index(1, 0));
    EXPECT_EQ(findRoot(grid, grid.index(1, 11)), lower);
    EXPECT_EQ(grid.size(lower), 12);
    EXPECT_EQ(grid.sums[lower].red, 255);
}

TEST(MergingPass, SmallPictures)
{
    struct Case {
        const char* what;
        int w, h;
        Connexity connexity;
        double q;
        int regions;
    };
    const Case cases[] = {
        {"1x1 planar", 1, 1, Connexity::Planar, 32, 1},
        {"1x1 cylindrical visits the pixel with itself", 1, 1, Connexity::Cylindrical, 32, 1},
        {"uniform picture, planar", 9, 7, Connexity::Planar, 32, 1},
        {"uniform picture, spherical", 9, 7, Connexity::Spherical, 32, 1},
        {"one column, spherical", 1, 6, Connexity::Spherical, 32, 1},
        {"negative Q merges nothing", 9, 7, Connexity::Planar, -5, 63},
    };
    for (const Case& c : cases) {
        const auto image = test::uniformPicture(c.w, c.h, 40, 50, 60);
        PixelGrid grid = test::gridOf(image, c.w, c.h);
        runMergingPass(grid, c.q, c.connexity, {});
        EXPECT_EQ(labelRegions(grid), c.regions) << c.what;
    }
}

TEST(MergingPass, SecondPixelKeepsTheRootAndAbsorptionMendsARejectedCouple)
{
    auto image = test::uniformPicture(2, 1, 0, 0, 0);
    test::setPixel(image, 2, 0, 1, 255, 255, 255);
    PixelGrid grid = test::gridOf(image, 2, 1);
    runMergingPass(grid, 32, Connexity::Planar, {});
    EXPECT_EQ(labelRegions(grid), 2);
    absorbSmallRegions(grid);
    EXPECT_EQ(labelRegions(grid), 1);
    EXPECT_TRUE(isRoot(grid, 0));

    const auto same = test::uniformPicture(2, 1, 3, 3, 3);
    grid = test::gridOf(same, 2, 1);
    runMergingPass(grid, 32, Connexity::Planar, {});
    EXPECT_TRUE(isRoot(grid, 1));
    EXPECT_EQ(grid.size(1), 2);
}

TEST(MergingPass, PrintsItsProgressLine)
{
    const auto image = test::uniformPicture(5, 3, 0, 0, 0);
    PixelGrid grid = test::gridOf(image, 5, 3);
    test::Output out;
    runMergingPass(grid, 32, Connexity::Planar, out.sink());
    EXPECT_EQ(out.text(), "QELT on a 5x3 image...done\n");
}

// Whether two grids hold the same regions: every pixel's root, and each root's size and sums.
::testing::AssertionResult sameRegions(PixelGrid& a, PixelGrid& b)
{
    for (std::uint32_t i = 0; i < a.pixelCount(); ++i) {
        const std::uint32_t root = findRoot(a, i);
        if (findRoot(b, i) != root)
            return ::testing::AssertionFailure() << "pixel " << i << " has root " << findRoot(b, i) << ", not " << root;
        if (root == i && (a.size(i) != b.size(i) || a.sums[i].red != b.sums[i].red ||
                          a.sums[i].green != b.sums[i].green || a.sums[i].blue != b.sums[i].blue))
            return ::testing::AssertionFailure() << "root " << i << " differs in size or sums";
    }
    return ::testing::AssertionSuccess();
}

// Sorting once and walking at several Qs, resetting the regions between walks, gives what a
// merging pass at each Q gives, for every connexity and number of threads.
TEST(MergingPass, OneSortWalkedAtSeveralQsGivesEachQsPass)
{
    const int w = 211, h = 173;
    const auto image = test::syntheticPicture(w, h);
    const double qs[] = {32, 1, 256, 32, 5000, -1};
    for (const Connexity connexity : {Connexity::Planar, Connexity::Cylindrical, Connexity::Spherical}) {
        for (const int threads : {1, 2, 3}) {
            PixelGrid walked = test::gridOf(image, w, h);
            const SortedCouples list = sortCouplesForWalks(walked, connexity, {}, threads);
            for (const double q : qs) {
                const std::string what = "connexity " + std::to_string(int(connexity)) + " threads " +
                                         std::to_string(threads) + " Q " + std::to_string(q);
                resetRegions(walked, threads);
                walkSortedCouples(walked, list, q, threads);
                PixelGrid alone = test::gridOf(image, w, h);
                runMergingPass(alone, q, connexity, {}, threads);
                EXPECT_TRUE(sameRegions(walked, alone)) << what;
            }
        }
    }
}

// Flat patches of a few colours, painted over each other, with single pixels of other
// colours sprinkled in: many couples of equal colours, in regions of every size, that cross
// the bands the walk cuts the picture into in every way.
std::vector<std::uint8_t> patchesPicture(int w, int h, unsigned seed, int patches)
{
    std::mt19937 gen(seed);
    const auto below = [&gen](int n) { return static_cast<int>(gen() % static_cast<unsigned>(n)); };
    auto image = test::uniformPicture(w, h, 10, 20, 30);
    for (int p = 0; p < patches; ++p) {
        const int top = below(h), left = below(w);
        const int bottom = std::min(h, top + 1 + below(h / 3)), right = std::min(w, left + 1 + below(w / 3));
        const auto level = static_cast<std::uint8_t>(40 * below(4));
        for (int r = top; r < bottom; ++r)
            for (int c = left; c < right; ++c)
                test::setPixel(image, w, r, c, level, static_cast<std::uint8_t>(255 - level), 128);
    }
    for (int i = 0; i < w * h / 50; ++i)
        test::setPixel(image, w, below(h), below(w), static_cast<std::uint8_t>(below(256)), 0, 0);
    return image;
}

// Stripes of slowly changing colour, one per `period` columns, across every row: every region
// reaches from the first row to the last and so across every band's edge, and its couples of
// unequal colours are decided by the test, not by equal colours alone.
std::vector<std::uint8_t> stripesPicture(int w, int h, int period)
{
    auto image = test::uniformPicture(w, h, 0, 0, 0);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const auto base = static_cast<std::uint8_t>(60 * (c / period % 4));
            test::setPixel(image, w, r, c, static_cast<std::uint8_t>(base + (r * 7 + c * 3) % 17),
                           static_cast<std::uint8_t>(200 - base + (r % 5)), static_cast<std::uint8_t>((r + c) % 11));
        }
    return image;
}

// The walk in bands on several threads leaves the regions, their owners, sizes and sums of the
// walk on one thread: with one region across every band, with patches (the widths put band
// edges inside rows, where wrapping and pole couples cross them too), with stripes across
// every edge whose merges the test decides, with pixels of every colour, and at a Q so large
// that even equal colours are refused. Also from a grid whose regions already span bands, as
// a walk of the rest of a list after its first couples finds it.
TEST(MergingPass, WalkInBandsGivesTheOneThreadWalk)
{
    struct Case {
        const char* name;
        int w, h;
        std::vector<std::uint8_t> image;
    };
    const Case cases[] = {
        {"one colour", 300, 280, test::uniformPicture(300, 280, 90, 90, 90)},
        {"patches", 277, 245, patchesPicture(277, 245, 7, 60)},
        {"many small patches", 301, 240, patchesPicture(301, 240, 11, 600)},
        {"stripes", 263, 231, stripesPicture(263, 231, 9)},
        {"pixels of every colour", 190, 170, test::syntheticPicture(190, 170)},
    };
    for (const Case& c : cases) {
        for (const Connexity connexity : {Connexity::Planar, Connexity::Cylindrical, Connexity::Spherical}) {
            for (const double q : {32.0, 4096.0, 1e308}) {
                PixelGrid alone = test::gridOf(c.image, c.w, c.h);
                const SortedCouples list = runMergingPass(alone, q, connexity, {}, 1);
                for (const int threads : {2, 3, 8, 15}) {
                    const std::string what = std::string(c.name) + ", connexity " + std::to_string(int(connexity)) +
                                             ", Q " + std::to_string(q) + ", " + std::to_string(threads) + " threads";
                    PixelGrid banded = test::gridOf(c.image, c.w, c.h);
                    runMergingPass(banded, q, connexity, {}, threads);
                    EXPECT_TRUE(sameRegions(banded, alone)) << what;

                    // The first third of the list on one thread, then the rest on several.
                    SortedCouples head, rest;
                    for (SortedCouples* part : {&head, &rest}) {
                        part->connexity = list.connexity;
                        part->width = list.width;
                        part->height = list.height;
                    }
                    const std::size_t cut = list.count() / 3;
                    head.code = PixelArray<std::uint32_t>(cut);
                    rest.code = PixelArray<std::uint32_t>(list.count() - cut);
                    std::copy(list.code.begin(), list.code.begin() + cut, head.code.begin());
                    std::copy(list.code.begin() + cut, list.code.end(), rest.code.begin());
                    head.equalColours = std::min(cut, list.equalColours);
                    PixelGrid split = test::gridOf(c.image, c.w, c.h);
                    walkSortedCouples(split, head, q, 1);
                    walkSortedCouples(split, rest, q, threads);
                    EXPECT_TRUE(sameRegions(split, alone)) << what << ", after a third on one thread";
                }
            }
        }
    }
}

TEST(MergingPass, LargeWhitePictureBecomesOneRegionOfMean255)
{
    const int side = 3000;
    const auto image = test::uniformPicture(side, side, 255, 255, 255);
    PixelGrid grid = test::gridOf(image, side, side);
    runMergingPass(grid, 32, Connexity::Planar, {});
    absorbSmallRegions(grid);
    ASSERT_EQ(labelRegions(grid), 1);
    const std::uint32_t root = findRoot(grid, 0);
    EXPECT_EQ(grid.size(root), std::int64_t{side} * side);
    EXPECT_EQ(grid.sums[root].red / grid.size(root), 255);
    EXPECT_EQ(grid.sums[root].blue, std::int64_t{255} * side * side);
}

}  // namespace
}  // namespace qelt
