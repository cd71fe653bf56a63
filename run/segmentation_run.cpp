#include "run/segmentation_run.h"

#include "engine/merging.h"
#include "engine/non_adjacent.h"
#include "base/parallel.h"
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

Segmentation segment(const ImageBuffer& picture, int width, int height, const SegmentationSettings& settings,
                     RandomStream& random, const RunContext& context)
{
    Segmentation result;
    StageTimes& times = result.seconds;
    const ProgressSink& progress = context.progress;
    const int threads = threadsForPicture(context.threads, width, height, context.pixelsPerThread);

    // One-pixel regions, each with a random colour from the stream.
    Clock::time_point start = Clock::now();
    result.grid = std::make_unique<PixelGrid>();
    PixelGrid& g = *result.grid;
    buildPixelGrid(picture.data(), g, width, height, random, threads);
    times.grid = secondsSince(start);

    // Noise changes the working colours; the noisy picture then shows them.
    start = Clock::now();
    if (settings.noise != Noise::None) {
        addNoise(g, settings, random, progress);
        paintBuffer(result.noisy, g, PaintMode::MeanColour, threads);
    }
    times.noise = secondsSince(start);

    start = Clock::now();
    runMergingPass(g, settings.q, settings.connexity, progress, threads);
    times.merging = secondsSince(start);

    start = Clock::now();
    absorbSmallRegions(g);
    times.absorption = secondsSince(start);

    start = Clock::now();
    if (auto skipped = mergeOcclusions(g, settings, settings.q, context))
        result.warnings.push_back("MergeSort skipped: " + *skipped);
    times.occlusions = secondsSince(start);

    // The regions are ranked once; the export and every painting of a region use the ranking.
    start = Clock::now();
    result.ranked = rankRegions(g);
    result.regionCount = static_cast<int>(result.ranked.size());
    times.painting = secondsSince(start);

    start = Clock::now();
    if (settings.exportRegions == 1)
        result.regionFiles = exportRankedRegions(g, result.ranked, picture.data(), settings.regionIndex,
                                                 RegionFileOptions{context.exportDirectory}, progress);
    times.exporting = secondsSince(start);
    return result;
}

RunResult runSegmentation(ImageState& state, const SegmentationSettings& settings, RandomStream& random,
                          const RunContext& context)
{
    const bool paintsRegion = state.chosenRegion >= 0;
    // The last run's grid and the buffers this run paints anew are let go first, so that
    // their memory is not held through the merging.
    state.grid.reset();
    state.outputBuffer = ImageBuffer();
    if (paintsRegion)
        state.regionBuffer = ImageBuffer();
    if (settings.noise != Noise::None)
        state.noiseBuffer = ImageBuffer();

    Segmentation run = segment(state.inputBuffer, state.imageWidth, state.imageHeight, settings, random, context);
    state.grid = std::move(run.grid);
    if (settings.noise != Noise::None)
        state.noiseBuffer = std::move(run.noisy);

    const int threads = threadsForPicture(context.threads, state.imageWidth, state.imageHeight, context.pixelsPerThread);
    const Clock::time_point start = Clock::now();
    if (paintsRegion)
        showRankedRegion(state, run.ranked, state.chosenRegion, threads);
    paintBuffer(state.outputBuffer, *state.grid, PaintMode::RandomColour, threads);
    run.seconds.painting += secondsSince(start);
    return RunResult{run.regionCount, run.seconds, std::move(run.regionFiles), std::move(run.warnings)};
}

void runSegmentationsAtQs(ImageState& state, const SegmentationSettings& settings, const std::vector<double>& qs,
                          RandomStream& random, const RunContext& context,
                          const std::function<void(std::size_t, PixelGrid&, const std::optional<std::string>&)>& done)
{
    const int threads = threadsForPicture(context.threads, state.imageWidth, state.imageHeight, context.pixelsPerThread);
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
