#include "tests/support/digest.h"
#include "tests/support/synthetic_picture.h"
#include "engine/merging.h"
#include "engine/pixel_grid.h"

#include <gtest/gtest.h>

#include <string>

namespace qelt {
namespace {

// Digests recorded from the first straightforward engine: later speed work must keep every
// one of them.
TEST(EngineDigest, ResultsStayTheSame)
{
    struct Case {
        int w, h;
        double q;
        Connexity connexity;
        int regions;
        std::uint64_t digest;
    };
    const Case cases[] = {
        {256, 256, 32, Connexity::Planar, 9, 0x984a282907f34b2bull},
        {256, 256, 32, Connexity::Cylindrical, 8, 0x7f00e1c59b647b6cull},
        {256, 256, 32, Connexity::Spherical, 8, 0x7f00e1c59b647b6cull},
        {256, 256, 256, Connexity::Planar, 32, 0x7b87599533745dadull},
        {300, 200, 4, Connexity::Planar, 5, 0x9a22eb62789fd889ull},
        {97, 61, 1000, Connexity::Spherical, 40, 0xb286c77f52cb8463ull},
        {128, 128, 5000, Connexity::Planar, 86, 0x6bd9245dd23f7fedull},
        {128, 128, 5000, Connexity::Cylindrical, 87, 0x2b532142724884b9ull},
    };
    // Every number of threads builds the same couples in the same sorted order; sums stored
    // packed in 42 bits a channel, as pictures beyond 16,843,009 pixels keep them, merge as the
    // 32-bit ones do.
    for (const bool wide : {false, true}) {
        for (const int threads : {1, 2, 3, 8, 15}) {
            for (const Case& c : cases) {
                const auto image = test::syntheticPicture(c.w, c.h);
                PixelGrid grid;
                RandomStream random;
                buildPixelGrid(image.data(), grid, c.w, c.h, random, threads);
                if (wide)
                    grid.sums = grid.sums.widened();
                runMergingPass(grid, c.q, c.connexity, {}, threads);
                absorbSmallRegions(grid);
                const int regions = labelRegions(grid);
                test::Digest digest;
                digest.addSegmentation(grid);
                const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " Q " + std::to_string(c.q) +
                                         " connexity " + std::to_string(int(c.connexity)) + " threads " +
                                         std::to_string(threads) + (wide ? " wide sums" : "");
                EXPECT_EQ(regions, c.regions) << what;
                EXPECT_EQ(digest.value(), c.digest) << what;
            }
        }
    }
}

}  // namespace
}  // namespace qelt
