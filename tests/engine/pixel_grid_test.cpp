/*
 * Checks the random stream and the pixel grid built on it, from single draws up to labelled
 * regions. The stream tests compare next and skip with known values and with a step-by-step walk.
 * The grid tests build small pictures, merge pixels with uniteRegions, and read back roots,
 * counters and labels. Per-region values are read at a region's root, so the tests go through
 * findRoot or use a node known to be one.
 */
#include "engine/pixel_grid.h"
#include "test_pictures.h"

#include <gtest/gtest.h>

namespace qelt {
namespace {

TEST(RandomStream, FollowsTheClassicRunTimeSequence)
{
    RandomStream random;
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
    for (int value : expected)
        EXPECT_EQ(random.next(), value);
}

// The state after n single draws, walking back 2^32 - n draws for n near the period 2^32 (the
// stream returns to its start after 2^32 draws: odd increment, multiplier 1 mod 4).
std::uint32_t stateAfterSingleSteps(std::uint32_t start, std::uint64_t n)
{
    RandomStream random(start);
    // Short distances are walked forward; from 2^31 on, walking back from the end of the period
    // takes no more steps.
    if (n < (std::uint64_t{1} << 31)) {
        for (std::uint64_t k = 0; k < n; ++k)
            random.next();
        return random.state;
    }
    // The multiplier's inverse modulo 2^32 by Newton's iteration, five steps from 1 bit.
    std::uint32_t inverse = RandomStream::kMultiplier;
    // Each step doubles the number of correct low bits: 1, 2, 4, 8, 16, 32. Unsigned overflow does
    // the reduction modulo 2^32.
    for (int k = 0; k < 5; ++k)
        inverse *= 2u - RandomStream::kMultiplier * inverse;
    std::uint32_t state = start;
    // Undoes one draw by taking off the increment before multiplying by the inverse. For n = 2^32
    // - 1 the loop runs once, for n = 2^32 not at all, which returns the start.
    for (std::uint64_t k = n; k < (std::uint64_t{1} << 32); ++k)
        state = inverse * (state - RandomStream::kIncrement);
    return state;
}

TEST(RandomStream, SkipLandsWhereSingleDrawsDo)
{
    const std::uint64_t counts[] = {0, 1, 2, 3, 64, 1000003, (std::uint64_t{1} << 32) - 1, std::uint64_t{1} << 32};
    for (const std::uint32_t start : {1u, 0u, 0xDEADBEEFu})
        for (const std::uint64_t n : counts) {
            RandomStream skipped(start);
            skipped.skip(n);
            EXPECT_EQ(skipped.state, stateAfterSingleSteps(start, n)) << "start " << start << " n " << n;
        }
}

TEST(PixelGrid, FreshGridHasOneRegionPerPixelLabelledInRowMajorOrder)
{
    const int w = 4, h = 3;
    std::vector<std::uint8_t> image(w * h * 3);
    // The 36 bytes run from 0 to 35 * 7 = 245 without wrapping, so no two are equal and a swapped
    // pixel or channel shows up.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7);
    PixelGrid grid = test::gridOf(image, w, h);
    ASSERT_EQ(labelRegions(grid), w * h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const std::uint32_t node = grid.index(r, c);
            const std::size_t at = (static_cast<std::size_t>(r) * w + c) * 3;
            EXPECT_EQ(grid.label[node], r * w + c);
            EXPECT_TRUE(grid.isRoot(node));
            EXPECT_EQ(grid.size(node), 1);
            EXPECT_EQ(grid.sums[node].red, image[at]);
            EXPECT_EQ(grid.colour[node].green, image[at + 1]);
        }
}

TEST(PixelGrid, RandomColoursAreThreeDrawsPerPixelAndContinueTheStream)
{
    // Seven rows, so that bands of one, two and three rows start their draws mid-stream.
    const int w = 3, h = 7;
    const auto image = test::uniformPicture(w, h, 0, 0, 0);
    for (const int threads : {1, 2, 3, 8}) {
        // Both builds share one stream, so the second grid must begin at draw 64, after the 21 * 3
        // = 63 draws of the first.
        RandomStream random;
        PixelGrid first;
        PixelGrid second;
        buildPixelGrid(image.data(), first, w, h, random, threads);
        buildPixelGrid(image.data(), second, w, h, random, threads);

        RandomStream expected;
        for (PixelGrid* grid : {&first, &second})
            for (std::uint32_t i = 0; i < w * h; ++i) {
                // A colour channel is the low byte of a draw, taken in the order red, green, blue
                // whatever the number of threads.
                EXPECT_EQ(randomColour(*grid, i).red, expected.next() % 256) << "threads " << threads << " pixel " << i;
                EXPECT_EQ(randomColour(*grid, i).green, expected.next() % 256) << "threads " << threads << " pixel " << i;
                EXPECT_EQ(randomColour(*grid, i).blue, expected.next() % 256) << "threads " << threads << " pixel " << i;
            }
        // Equal states show that the builds used up exactly the draws compared above, with none
        // extra.
        EXPECT_EQ(random.state, expected.state) << "threads " << threads;
    }
}

TEST(PixelGrid, EmptyAndSinglePixelPictures)
{
    RandomStream random;
    PixelGrid grid;
    // With a width of 0 there are no pixels, so a null picture pointer must do.
    buildPixelGrid(nullptr, grid, 0, 5, random);
    EXPECT_EQ(labelRegions(grid), 0);

    const auto one = test::uniformPicture(1, 1, 9, 8, 7);
    grid = test::gridOf(one, 1, 1);
    EXPECT_EQ(labelRegions(grid), 1);
    EXPECT_EQ(grid.label[0], 0);
}

TEST(PixelGrid, UniteKeepsTheSecondRootAndAddsTheCounters)
{
    auto image = test::uniformPicture(3, 1, 10, 20, 30);
    // Only the last pixel has another colour, so the sums show which pixels were added.
    test::setPixel(image, 3, 0, 2, 100, 110, 120);
    PixelGrid grid = test::gridOf(image, 3, 1);

    // Region 0 goes into 1, then 1 into 2: the second argument stays the root, which is why 1 can
    // be passed on as a root.
    uniteRegions(grid, 0, 1);
    uniteRegions(grid, 1, 2);
    for (std::uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(findRoot(grid, i), 2u);
    EXPECT_EQ(grid.size(2), 3);
    EXPECT_EQ(grid.sums[2].red, 10 + 10 + 100);
    EXPECT_EQ(grid.sums[2].blue, 30 + 30 + 120);
    // The absorbed region keeps its own (stale) sums.
    EXPECT_EQ(grid.sums[0].red, 10);

    // Uniting a region with itself must change nothing; adding its counters again would give a
    // size of 6.
    uniteRegions(grid, 2, 2);
    EXPECT_EQ(grid.size(2), 3);
}

TEST(PixelGrid, FindRootCompressesLongChains)
{
    const int n = 100000;
    const auto image = test::uniformPicture(n, 1, 1, 1, 1);
    PixelGrid grid = test::gridOf(image, n, 1);
    // Each union hangs root i below i + 1, which makes one chain with pixel 0 at its far end.
    for (std::uint32_t i = 0; i + 1 < static_cast<std::uint32_t>(n); ++i)
        uniteRegions(grid, i, i + 1);
    EXPECT_EQ(findRoot(grid, 0), static_cast<std::uint32_t>(n - 1));
    // The single search from pixel 0 passed the whole chain, so each link on it must now lead
    // straight to the last pixel.
    for (std::uint32_t i = 0; i + 1 < static_cast<std::uint32_t>(n); ++i)
        EXPECT_EQ(grid.link[i], n - 1);
}

TEST(PixelGrid, LabelsFollowTheFirstPixelOfEachRegion)
{
    // Row 0: A B A; row 1: C B C, where A and C are one region each after the unions.
    const auto image = test::uniformPicture(3, 2, 0, 0, 0);
    PixelGrid grid = test::gridOf(image, 3, 2);
    // Pixels are numbered row * 3 + column. The roots become 2 for A, 1 for B and 3 for C, so
    // labels given in root order would start with B; by first pixel A comes first.
    uniteRegions(grid, findRoot(grid, 0), findRoot(grid, 2));  // A: (0,0), (0,2)
    uniteRegions(grid, findRoot(grid, 4), findRoot(grid, 1));  // B: (0,1), (1,1)
    uniteRegions(grid, findRoot(grid, 5), findRoot(grid, 3));  // C: (1,0), (1,2)
    ASSERT_EQ(labelRegions(grid), 3);
    const int expected[] = {0, 1, 0, 2, 1, 2};
    for (std::uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(grid.label[findRoot(grid, i)], expected[i]) << "pixel " << i;
        // Labelling must also leave the links flat: each is negative or leads to a root in one
        // step.
        EXPECT_TRUE(grid.link[i] < 0 || isRoot(grid, static_cast<std::uint32_t>(grid.link[i])));
    }
}

}  // namespace
}  // namespace qelt
