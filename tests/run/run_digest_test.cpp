#include "tests/support/run_digest.h"
#include "tests/support/synthetic_picture.h"
#include "engine/pixel_grid.h"
#include "run/segmentation_run.h"

#include <gtest/gtest.h>

namespace qelt {
namespace {

using test::addRun;
using test::Digest;

// Whole runs as the desktop program makes them, two in a row on one random stream, with
// their labels, the three painted buffers and the region count digested. The figures were
// recorded before the engine was tuned for speed; every later change must keep them.
TEST(RunDigest, ResultsStayTheSame)
{
    struct Case {
        int w, h;
        SegmentationSettings settings;
        std::uint64_t digest;
    };
    const Case cases[] = {
        {160, 120,
         {.q = 32.0, .connexity = Connexity::Planar, .occlusions = Occlusions::NoMerge,
          .noise = Noise::None, .noiseAmount = 0},
         0xf4cb5bcaf571bf88ull},
        {160, 120,
         {.q = 64.0, .connexity = Connexity::Cylindrical, .occlusions = Occlusions::Merge,
          .noise = Noise::Transmission, .noiseAmount = 10},
         0x416e2cd5533d590cull},
        {97, 80,
         {.q = 256.0, .connexity = Connexity::Spherical, .occlusions = Occlusions::MergeSort,
          .noise = Noise::Normal, .noiseAmount = 20},
         0x21c564ed89c99e6cull},
        {128, 96,
         {.q = 1024.0, .connexity = Connexity::Planar, .occlusions = Occlusions::MergeSort,
          .noise = Noise::SaltPepper, .noiseAmount = 5},
         0x6f0eb02c02503f7bull},
        {128, 96,
         {.q = 4096.0, .connexity = Connexity::Cylindrical, .occlusions = Occlusions::Merge,
          .noise = Noise::None, .noiseAmount = 0},
         0x1bfee4e6b366b5e1ull},
    };
    // Every number of threads paints the same buffers from the same segmentation.
    for (const int threads : {1, 2, 3, 8, 15}) {
        for (const Case& c : cases) {
            const auto image = test::syntheticPicture(c.w, c.h);
            ImageState state;
            loadPicture(state, c.w, c.h, ImageBuffer(image.begin(), image.end()));
            RandomStream random;
            Digest digest;
            RunContext context;
            context.threads = threads;
            context.pixelsPerThread = 1;  // small as the pictures are, every thread takes part
            for (int run = 0; run < 2; ++run) {
                state.chosenRegion = run;
                runSegmentation(state, c.settings, random, context);
                addRun(digest, state);
            }
            EXPECT_EQ(digest.value(), c.digest) << c.w << "x" << c.h << " Q " << c.settings.q << " threads " << threads;
        }
    }
}

}  // namespace
}  // namespace qelt
