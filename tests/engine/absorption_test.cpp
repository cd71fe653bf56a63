#include "engine/merging.h"
#include "engine/pixel_grid.h"
#include "test_pictures.h"
#include "tests/support/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace qelt {
namespace {

// The absorption in its plain form: every pixel of every row from column 1, in order.
void referenceAbsorption(PixelGrid& grid)
{
    const std::int64_t threshold = absorptionThreshold(grid.width, grid.height);
    for (int r = 0; r < grid.height; ++r) {
        std::uint32_t left = findRoot(grid, grid.index(r, 0));
        for (int c = 1; c < grid.width; ++c) {
            const std::uint32_t a = findRoot(grid, grid.index(r, c));
            if (a != left && grid.size(a) <= threshold)
                uniteRegions(grid, a, left);
            else
                left = a;
        }
    }
}

TEST(Absorption, EveryNumberOfThreadsAbsorbsAsThePlainScanDoes)
{
    struct Case {
        int w, h, levels;
        double q;
    };
    // Rows that are not whole words of the bit set, regions small and large in every mix,
    // regions that grow past the threshold as they absorb others, and one-column pictures.
    const Case cases[] = {
        {1, 40, 4, 32},      {2, 3, 256, 32},    {63, 5, 256, 1e6},  {65, 9, 3, 8},     {129, 130, 256, 4},
        {130, 129, 256, 64}, {200, 150, 6, 32},  {300, 200, 256, 2}, {517, 389, 40, 16}, {640, 480, 256, 1e4},
    };
    for (const Case& c : cases) {
        const auto image = test::noisyPicture(c.w, c.h, static_cast<unsigned>(c.w * 7 + c.h), c.levels);
        const auto merged = [&] {
            PixelGrid grid = test::gridOf(image, c.w, c.h);
            runMergingPass(grid, c.q, Connexity::Planar, {});
            return grid;
        };
        PixelGrid expected = merged();
        referenceAbsorption(expected);
        test::Digest wanted;
        wanted.addSegmentation(expected);
        // The run's own choice of form, and the form for several threads on pictures of any size.
        for (const bool parallelForm : {false, true})
            for (const int threads : {1, 2, 3, 8, 15}) {
                PixelGrid grid = merged();
                if (parallelForm)
                    absorbSmallRegionsInParallel(grid, threads);
                else
                    absorbSmallRegions(grid, threads);
                test::Digest digest;
                digest.addSegmentation(grid);
                EXPECT_EQ(digest.value(), wanted.value()) << c.w << "x" << c.h << " Q " << c.q << " levels " << c.levels
                                                          << " threads " << threads << (parallelForm ? ", parallel form" : "");
            }
    }
}

}  // namespace
}  // namespace qelt
