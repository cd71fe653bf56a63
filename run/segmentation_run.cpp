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

// Adds the settings' noise to the grid's working colours.
void addNoise(PixelGrid& g, const SegmentationSettings& settings, RandomStream& random, const ProgressSink& progress)
{
    switch (settings.noise) {
    case Noise::Transmission: addTransmissionNoise(g, settings.noiseAmount, random, progress); break;
    case Noise::SaltPepper: addSaltPepperNoise(g, settings.noiseAmount, random, progress); break;
    case Noise::Normal: addNormalNoise(g, 0.0f, static_cast<float>(settings.noiseAmount), random, progress); break;
    case Noise::None: break;
    }
}

// Merges regions that do not touch, as the settings ask; why MergeSort was skipped, if it was.
std::optional<std::string> mergeOcclusions(PixelGrid& g, const SegmentationSettings& settings, double q,
                                           const RunContext& context)
{
    if (settings.occlusions == Occlusions::Merge)
        mergeNonAdjacent(g, q, context.progress);
    else if (settings.occlusions == Occlusions::MergeSort)
        return mergeNonAdjacentSorted(g, q, context.progress, context.pairMemoryLimit);
    return std::nullopt;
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
        addNoise(g, settings, random, progress);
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
    result.mergeSortSkipped = mergeOcclusions(g, settings, settings.q, context);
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

void runSegmentationsAtQs(ImageState& state, const SegmentationSettings& settings, const std::vector<double>& qs,
                          RandomStream& random, const RunContext& context,
                          const std::function<void(std::size_t, PixelGrid&, const std::optional<std::string>&)>& done)
{
    const int threads = threadsFor(context.threads);
    state.grid.reset();
    PixelGrid grid;
    buildPixelGrid(state.inputBuffer.data(), grid, state.imageWidth, state.imageHeight, random, threads);
    if (settings.noise != Noise::None)
        addNoise(grid, settings, random, context.progress);
    const SortedCouples list = sortCouplesForWalks(grid, settings.connexity, context.progress, threads);
    for (std::size_t i = 0; i < qs.size(); ++i) {
        if (i > 0)
            resetRegions(grid, threads);
        context.progress.print("QELT on a %dx%d image...", grid.width, grid.height);
        walkSortedCouples(grid, list, qs[i], threads);
        context.progress.print("done\n");
        absorbSmallRegions(grid);
        const std::optional<std::string> skipped = mergeOcclusions(grid, settings, qs[i], context);
        labelRegions(grid);
        done(i, grid, skipped);
    }
}

}  // namespace qelt
