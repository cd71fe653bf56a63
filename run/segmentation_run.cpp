#include "run/segmentation_run.h"

#include "engine/merging.h"
#include "engine/non_adjacent.h"
#include "engine/parallel.h"
#include "run/noise.h"
#include "run/region_export.h"
#include "run/result_images.h"

#include <chrono>
#include <memory>

namespace qelt {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

RunResult runSegmentation(ImageState& state, const SegmentationSettings& settings, RandomStream& random,
                          const RunContext& context)
{
    RunResult result;
    StageTimes& times = result.seconds;
    const ProgressSink& progress = context.progress;
    const int threads = threadsFor(context.threads);

    // A fresh grid of one-pixel regions replaces the last run's. The buffers this run paints
    // at its end are let go first, so that their memory is not held through the merging.
    Clock::time_point start = Clock::now();
    state.grid.reset();
    state.outputBuffer = ImageBuffer();
    if (context.paintsRegion)
        state.regionBuffer = ImageBuffer();
    auto grid = std::make_unique<PixelGrid>();
    buildPixelGrid(state.inputBuffer.data(), *grid, state.imageWidth, state.imageHeight, random, threads);
    state.grid = std::move(grid);
    PixelGrid& g = *state.grid;
    times.grid = secondsSince(start);

    // Noise changes the working colours; the noise buffer then shows them.
    start = Clock::now();
    if (settings.noise != Noise::None) {
        switch (settings.noise) {
        case Noise::Transmission: addTransmissionNoise(g, settings.noiseAmount, random, progress); break;
        case Noise::SaltPepper: addSaltPepperNoise(g, settings.noiseAmount, random, progress); break;
        case Noise::Normal: addNormalNoise(g, 0.0f, static_cast<float>(settings.noiseAmount), random, progress); break;
        case Noise::None: break;
        }
        paintBuffer(state.noiseBuffer, g, PaintMode::MeanColour, threads);
    }
    times.noise = secondsSince(start);

    start = Clock::now();
    runMergingPass(g, settings.q, settings.connexity, progress, threads);
    times.merging = secondsSince(start);

    start = Clock::now();
    absorbSmallRegions(g);
    times.absorption = secondsSince(start);

    start = Clock::now();
    if (settings.occlusions == Occlusions::Merge)
        mergeNonAdjacent(g, settings.q, progress);
    else if (settings.occlusions == Occlusions::MergeSort)
        result.mergeSortSkipped = mergeNonAdjacentSorted(g, settings.q, progress, context.pairMemoryLimit);
    times.occlusions = secondsSince(start);

    start = Clock::now();
    if (settings.exportRegions == 1)
        result.regionFiles = exportLargestRegions(g, state.inputBuffer.data(), settings.regionIndex,
                                                  RegionFileOptions{context.exportDirectory}, progress);
    times.exporting = secondsSince(start);

    start = Clock::now();
    if (context.paintsRegion)
        showRegion(state, state.chosenRegion, threads);
    paintBuffer(state.outputBuffer, g, PaintMode::RandomColour, threads);
    times.painting = secondsSince(start);
    result.regionCount = countRegions(g);
    return result;
}

}  // namespace qelt
