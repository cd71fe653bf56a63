/*
 * Checks that the batch path and the desktop path give identical results for the same picture,
 * settings and seed, and that turning row order is its own inverse. The main test first runs the
 * desktop path into an ImageState, then compares that state with what runPicture hands to its
 * callback. The other tests cover a chosen rank past the last region and a small buffer turned
 * twice.
 */
#include "batch/picture_job.h"
#include "base/row_order.h"
#include "run/result_images.h"
#include "tests/support/synthetic_picture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qelt::batch {
namespace {

// The tool and Python run a picture through runPicture, the desktop program through
// runSegmentation: with the same stream they find and paint the same things.
TEST(PictureRun, PaintsWhatTheDesktopRunPaints)
{
    const int w = 48, h = 40;
    const std::vector<std::uint8_t> image = test::syntheticPicture(w, h);
    struct Case {
        Noise noise;
        int amount;
        Occlusions occlusions;
        int chosenRegion;
    };
    const Case cases[] = {
        {Noise::None, 0, Occlusions::NoMerge, 0},
        {Noise::Transmission, 10, Occlusions::Merge, 2},
        {Noise::Normal, 12, Occlusions::MergeSort, 1},
    };
    for (const Case& c : cases) {
        const std::string what = "noise " + std::to_string(static_cast<int>(c.noise)) + ", region " +
                                 std::to_string(c.chosenRegion);
        const SegmentationSettings settings{.occlusions = c.occlusions, .noise = c.noise, .noiseAmount = c.amount};

        ImageState state;
        loadPicture(state, w, h, ImageBuffer(image.begin(), image.end()));
        state.chosenRegion = c.chosenRegion;
        // The seed has to equal request.seed below, or the two noisy cases would draw different
        // numbers and could not be compared.
        RandomStream random(7);
        const RunResult desktop = runSegmentation(state, settings, random, RunContext{});

        RunRequest request;
        request.settings = settings;
        request.seed = 7;
        const Paints paints{.segments = true, .mean = true, .region = true, .chosenRegion = c.chosenRegion};
        const ImageBuffer picture(image.begin(), image.end());
        // Counted because the expectations inside the callback would pass unnoticed if it never
        // ran.
        int calls = 0;
        const ImageBuffer noisy = runPicture(picture, w, h, request, paints, {}, ".", [&](PictureRunAtQ& run) {
            ++calls;
            const Segmentation& found = run.found.segmentation;
            EXPECT_EQ(found.regionCount, desktop.regionCount) << what;
            EXPECT_EQ(found.ranked, desktop.ranked) << what;
            EXPECT_EQ(run.segments, state.outputBuffer) << what;
            EXPECT_EQ(run.region, state.regionBuffer) << what;
            // The mean colours are painted here from the grid that the desktop run left in the
            // state.
            ImageBuffer mean;
            paintBuffer(mean, *state.grid, PaintMode::MeanColour);
            EXPECT_EQ(run.mean, mean) << what;
        });
        EXPECT_EQ(calls, 1) << what;
        // An empty return is read as the picture being unchanged, so the input itself is then
        // compared with the desktop's noise buffer.
        EXPECT_EQ(noisy.empty() ? picture : noisy, state.noiseBuffer) << what;
    }
}

TEST(PictureRun, ARankBeyondTheRegionsPaintsNoRegion)
{
    // A flat 4 x 3 picture is one region, with rank 0, so rank 1 is the first one past the end.
    const std::vector<std::uint8_t> flat(4 * 3 * 3, 90);
    const Paints paints{.region = true, .chosenRegion = 1};
    runPicture(ImageBuffer(flat.begin(), flat.end()), 4, 3, RunRequest{}, paints, {}, ".", [](PictureRunAtQ& run) {
        EXPECT_EQ(run.found.segmentation.regionCount, 1);
        EXPECT_TRUE(run.region.empty());
    });
}

TEST(RowOrder, TurnsRowsEitherWay)
{
    const std::vector<std::uint8_t> bottomFirst{1, 2, 3, 4, 5, 6};
    std::vector<std::uint8_t> topFirst(6), back(6);
    // Rows of 2 bytes, 3 of them: {1,2} {3,4} {5,6} becomes {5,6} {3,4} {1,2}.
    copyRowsTurned(bottomFirst.data(), topFirst.data(), 2, 3);
    EXPECT_EQ(topFirst, (std::vector<std::uint8_t>{5, 6, 3, 4, 1, 2}));
    copyRowsTurned(topFirst.data(), back.data(), 2, 3);
    EXPECT_EQ(back, bottomFirst);
}

}  // namespace
}  // namespace qelt::batch
