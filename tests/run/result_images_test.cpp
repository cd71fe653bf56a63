#include "run/result_images.h"
#include "run_fixtures.h"

#include <gtest/gtest.h>

#include <memory>

namespace qelt {
namespace {

Rgb pixelAt(const ImageBuffer& buffer, int width, int row, int col)
{
    const std::size_t at = (static_cast<std::size_t>(row) * width + col) * 3;
    return Rgb{buffer[at], buffer[at + 1], buffer[at + 2]};
}

bool operator==(Rgb a, Rgb b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// Unites every pixel of the block into the region of its first pixel (row-major).
void uniteBlock(PixelGrid& grid, int r0, int r1, int c0, int c1)
{
    const std::uint32_t into = findRoot(grid, grid.index(r0, c0));
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c)
            uniteRegions(grid, findRoot(grid, grid.index(r, c)), into);
}

TEST(PaintBuffer, MeanColourTruncatesAndRandomColourIsTheRoots)
{
    // Row 0 of a 3 x 1 picture: (10, 0, 255), (11, 1, 254) merged into pixel 1, then (7, 7, 7).
    auto image = test::uniformPicture(3, 1, 7, 7, 7);
    test::setPixel(image, 3, 0, 0, 10, 0, 255);
    test::setPixel(image, 3, 0, 1, 11, 1, 254);
    PixelGrid grid = test::gridOf(image, 3, 1);
    uniteRegions(grid, 0, 1);
    ImageBuffer buffer;
    paintBuffer(buffer, grid, PaintMode::MeanColour);
    EXPECT_EQ(buffer, (ImageBuffer{10, 0, 254, 10, 0, 254, 7, 7, 7}));
    paintBuffer(buffer, grid, PaintMode::RandomColour);
    const Rgb root = randomColour(grid, 1);
    const Rgb alone = randomColour(grid, 2);
    EXPECT_EQ(buffer, (ImageBuffer{root.red, root.green, root.blue, root.red, root.green, root.blue, alone.red, alone.green,
                                   alone.blue}));
}

TEST(RankRegions, LargestFirstAndEqualSizesInTheCoupleSortsOrder)
{
    // A 6 x 2 picture of three 2 x 2 regions (labels 0, 1, 2 from the left): the couple sort
    // leaves equal sizes as labels 1, 2, 0 and the reversal makes that 0, 2, 1.
    const auto image = test::uniformPicture(6, 2, 0, 0, 0);
    PixelGrid equal = test::gridOf(image, 6, 2);
    uniteBlock(equal, 0, 1, 0, 1);
    uniteBlock(equal, 0, 1, 2, 3);
    uniteBlock(equal, 0, 1, 4, 5);
    std::vector<int> labels;
    for (const RegionEntry& entry : rankRegions(equal))
        labels.push_back(entry.label);
    EXPECT_EQ(labels, (std::vector<int>{0, 2, 1}));

    // Sizes 2, 6, 4: ranked by size, each entry naming its region's first pixel.
    PixelGrid sized = test::gridOf(image, 6, 2);
    uniteBlock(sized, 0, 1, 0, 0);
    uniteBlock(sized, 0, 1, 1, 3);
    uniteBlock(sized, 0, 1, 4, 5);
    const std::vector<RegionEntry> expected = {{1, 1, 6}, {4, 2, 4}, {0, 0, 2}};
    EXPECT_EQ(rankRegions(sized), expected);
}

class ShowRegion : public ::testing::Test {
protected:
    // 5 x 4: a region of 4 pixels at rows 1..2, columns 1..2, on a background of 16.
    void SetUp() override
    {
        image = test::uniformPicture(5, 4, 50, 60, 70);
        test::fillBlock(image, 5, 1, 2, 1, 2, Rgb{200, 10, 20});
        state = test::loadedState(image, 5, 4);
        state.grid = std::make_unique<PixelGrid>(test::gridOf(image, 5, 4));
        PixelGrid& grid = *state.grid;
        uniteBlock(grid, 1, 2, 1, 2);
        const std::uint32_t background = grid.index(0, 0);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 5; ++c)
                if (!(r >= 1 && r <= 2 && c >= 1 && c <= 2))
                    uniteRegions(grid, findRoot(grid, grid.index(r, c)), findRoot(grid, background));
        // Noise changes the working colour only; the region view shows the clean one.
        grid.colour[grid.index(1, 1)] = Rgb{1, 2, 3};
    }

    std::vector<std::uint8_t> image;
    ImageState state;
};

TEST_F(ShowRegion, PaintsTheRankedRegionInItsCleanColoursInsideABlackFrame)
{
    struct Case {
        int rank;
        bool innerShown;
    };
    // Rank 0 is the background, 1 the block; ranks beyond the last show the last.
    const Case cases[] = {{0, false}, {1, true}, {2, true}, {57, true}};
    for (const Case& c : cases) {
        showRegion(state, c.rank);
        EXPECT_EQ(state.regionCount, 2);
        for (int r = 0; r < 4; ++r)
            for (int col = 0; col < 5; ++col) {
                const bool frame = r == 0 || r == 3 || col == 0 || col == 4;
                const bool inner = r >= 1 && r <= 2 && col >= 1 && col <= 2;
                Rgb expected{255, 255, 255};
                if (frame)
                    expected = Rgb{0, 0, 0};
                else if (inner == c.innerShown)
                    expected = inner ? Rgb{200, 10, 20} : Rgb{50, 60, 70};
                EXPECT_TRUE(pixelAt(state.regionBuffer, 5, r, col) == expected)
                    << "rank " << c.rank << " at " << r << "," << col;
            }
    }
}

TEST(ShowRegionEdges, OneRowOrOneColumnIsAllFrame)
{
    struct Case {
        int width, height;
    };
    for (const Case& c : {Case{7, 1}, Case{1, 6}}) {
        const auto image = test::uniformPicture(c.width, c.height, 90, 90, 90);
        ImageState state = test::loadedState(image, c.width, c.height);
        state.grid = std::make_unique<PixelGrid>(test::gridOf(image, c.width, c.height));
        std::fill(state.regionBuffer.begin(), state.regionBuffer.end(), 77);
        showRegion(state, 0);
        EXPECT_EQ(state.regionCount, c.width * c.height);
        EXPECT_EQ(state.regionBuffer, ImageBuffer(image.size(), 0));
    }
}

}  // namespace
}  // namespace qelt
