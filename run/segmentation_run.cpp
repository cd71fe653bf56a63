#include "run/segmentation_run.h"

#include "engine/couples.h"
#include "engine/merging.h"
#include "engine/non_adjacent.h"
#include "base/parallel.h"
#include "run/noise.h"
#include "run/region_export.h"
#include "run/result_images.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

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

// The stages after the merging pass at q: small regions absorbed, regions that do not touch
// merged as the settings ask, and the regions ranked (timed as painting).
void finishRegions(Segmentation& result, const SegmentationSettings& settings, double q, const RunContext& context)
{
    PixelGrid& g = *result.grid;
    StageTimes& times = result.seconds;
    Clock::time_point start = Clock::now();
    absorbSmallRegions(g, threadsForPicture(context.threads, g.width, g.height, context.pixelsPerThread));
    times.absorption = secondsSince(start);

    start = Clock::now();
    if (auto skipped = mergeOcclusions(g, settings, q, context))
        result.warnings.push_back("MergeSort skipped: " + *skipped);
    times.occlusions = secondsSince(start);

    start = Clock::now();
    result.ranked = rankRegions(g);
    result.regionCount = static_cast<int>(result.ranked.size());
    times.painting = secondsSince(start);
}

}  // namespace

Segmentation segment(const ImageBuffer& picture, int width, int height, const SegmentationSettings& settings,
                     RandomStream& random, const RunContext& context, KeptSort* kept)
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

    // Without noise the working colours are the picture's, so a sort kept from a run of it with
    // this connexity is the sort this run would make.
    start = Clock::now();
    const bool keeps = kept != nullptr && settings.noise == Noise::None;
    const SortedCouples* sorted = keeps ? kept->couples.get() : nullptr;
    if (sorted != nullptr &&
        (sorted->connexity != settings.connexity || sorted->width != width || sorted->height != height)) {
        kept->couples.reset();
        sorted = nullptr;
    }
    if (sorted != nullptr) {
        runMergingPass(g, settings.q, *sorted, progress, threads);
        result.sortReused = true;
    } else {
        SortedCouples list = runMergingPass(g, settings.q, settings.connexity, progress, threads);
        if (keeps)
            kept->couples = std::make_shared<const SortedCouples>(std::move(list));
    }
    times.merging = secondsSince(start);

    // The regions are ranked once; the export and every painting of a region use the ranking.
    finishRegions(result, settings, settings.q, context);

    start = Clock::now();
    if (settings.exportRegions == 1)
        result.regionFiles = exportRankedRegions(g, result.ranked, picture.data(), settings.regionIndex,
                                                 RegionFileOptions{context.exportDirectory}, progress);
    times.exporting = secondsSince(start);
    return result;
}

ImageBuffer runRequest(const ImageBuffer& picture, int width, int height, const RunRequest& request,
                       RandomStream& random, const RunContext& context,
                       const std::function<void(SegmentationAtQ&)>& each, KeptSort* kept)
{
    RunContext run = context;
    run.threads = request.threads;
    if (!request.qs.empty())
        return segmentAtQs(picture, width, height, request.settings, request.qs, random, run, each);
    SegmentationAtQ found;
    found.segmentation = segment(picture, width, height, request.settings, random, run, kept);
    found.threads = threadsForPicture(run.threads, width, height, run.pixelsPerThread);
    ImageBuffer noisy = std::move(found.segmentation.noisy);
    each(found);
    return noisy;
}

RunResult runSegmentation(ImageState& state, const SegmentationSettings& settings, RandomStream& random,
                          const RunContext& context, KeptSort* kept)
{
    if (kept != nullptr && kept->picture != state.pictureNumber)
        *kept = KeptSort{state.pictureNumber, nullptr};
    const bool paintsRegion = state.chosenRegion >= 0;
    // The last run's grid and the buffers this run paints anew are let go first, so that
    // their memory is not held through the merging.
    state.grid.reset();
    state.outputBuffer = ImageBuffer();
    if (paintsRegion)
        state.regionBuffer = ImageBuffer();
    if (settings.noise != Noise::None)
        state.noiseBuffer = ImageBuffer();

    Segmentation run;
    RunRequest request;
    request.settings = settings;
    request.threads = context.threads;
    ImageBuffer noisy = runRequest(state.inputBuffer, state.imageWidth, state.imageHeight, request, random, context,
                                   [&](SegmentationAtQ& found) { run = std::move(found.segmentation); }, kept);
    state.grid = std::move(run.grid);
    if (settings.noise != Noise::None)
        state.noiseBuffer = std::move(noisy);

    const int threads = threadsForPicture(context.threads, state.imageWidth, state.imageHeight, context.pixelsPerThread);
    const Clock::time_point start = Clock::now();
    if (paintsRegion)
        showRankedRegion(state, run.ranked, state.chosenRegion, threads);
    paintBuffer(state.outputBuffer, *state.grid, PaintMode::RandomColour, threads);
    run.seconds.painting += secondsSince(start);
    return RunResult{run.regionCount,           std::move(run.ranked),   run.seconds,
                     std::move(run.regionFiles), std::move(run.warnings), run.sortReused};
}

namespace {

// What the Qs of segmentAtQs share: the grid of one-pixel regions after its noise, the sorted
// couples and the seconds they took, each already divided among the Qs.
struct SharedStages {
    const PixelGrid& grid;
    const SortedCouples& list;
    StageTimes shares;
};

// The regions of the shared grid, in a grid of their own: what a Q's merging walk starts from.
// Without the working colours, which only the couples' keys read.
void copyRegions(const PixelGrid& from, PixelGrid& to, int threads)
{
    to.width = from.width;
    to.height = from.height;
    to.randomStart = from.randomStart;
    const std::size_t n = from.pixelCount();
    to.link = PixelArray<std::int32_t>(n);
    to.sums = RegionSums(n, from.sums.isWide());
    const std::size_t w = static_cast<std::size_t>(from.width);
    parallelFor(threads, static_cast<std::size_t>(from.height), [&](std::size_t firstRow, std::size_t endRow) {
        for (std::size_t i = firstRow * w; i < endRow * w; ++i) {
            to.link[i] = from.link[i];
            to.sums.set(i, from.sums[i]);
        }
    });
}

// Couples [begin, end) of a sorted list, as a list of their own without keys.
SortedCouples couplesBetween(const SortedCouples& list, std::size_t begin, std::size_t end)
{
    SortedCouples part;
    part.connexity = list.connexity;
    part.width = list.width;
    part.height = list.height;
    part.equalColours = begin == 0 ? std::min(list.equalColours, end) : 0;
    part.code = PixelArray<std::uint32_t>(end - begin);
    std::copy(list.code.begin() + static_cast<std::ptrdiff_t>(begin), list.code.begin() + static_cast<std::ptrdiff_t>(end),
              part.code.begin());
    return part;
}

// The couples of key 0 come first. Their two pixels have one colour, and as long as every
// region has one colour, merging two regions through such a couple keeps it so; so the walk
// of every Q in qs merges each of them whose regions differ, and the state after them is the
// same for all. They are walked once on the shared grid, and the list keeps the others.
void mergeEqualColoursOnce(PixelGrid& grid, SortedCouples& list, const std::vector<double>& qs, int threads)
{
    const std::size_t equal = list.equalColours;
    const bool everyQ = std::all_of(qs.begin(), qs.end(),
                                    [&grid](double q) { return mergesEqualColours(q, grid.pixelCount()); });
    if (qs.size() < 2 || equal == 0 || !everyQ)
        return;
    walkSortedCouples(grid, couplesBetween(list, 0, equal), qs.front(), threads);
    list = couplesBetween(list, equal, list.count());
}

// One Q's stages of segmentAtQs, from the shared ones.
SegmentationAtQ segmentOneQ(const SharedStages& shared, const SegmentationSettings& settings, double q,
                            const RunContext& context, int threads)
{
    SegmentationAtQ one;
    one.threads = threads;
    Segmentation& result = one.segmentation;
    StageTimes& times = result.seconds;
    times = shared.shares;
    RunContext own = context;
    own.progress = ProgressSink([&one](std::string_view text) { one.log.append(text); });

    Clock::time_point start = Clock::now();
    result.grid = std::make_unique<PixelGrid>();
    PixelGrid& g = *result.grid;
    copyRegions(shared.grid, g, threads);
    printPassStart(g, own.progress);
    walkSortedCouples(g, shared.list, q, threads);
    own.progress.print("done\n");
    times.merging += secondsSince(start);

    finishRegions(result, settings, q, own);
    return one;
}

}  // namespace

ImageBuffer segmentAtQs(const ImageBuffer& picture, int width, int height, const SegmentationSettings& settings,
                        const std::vector<double>& qs, RandomStream& random, const RunContext& context,
                        const std::function<void(SegmentationAtQ&)>& done)
{
    // The shared stages take threads as a run of the picture would; the Qs side by side are
    // whole walks, worth a thread each whatever the picture.
    const int threads = threadsForPicture(context.threads, width, height, context.pixelsPerThread);
    const int qThreads = threadsFor(context.threads);
    const double count = static_cast<double>(std::max<std::size_t>(qs.size(), 1));
    StageTimes shares;
    ImageBuffer noisy;

    // The stages every Q shares: the grid, its noise, the couples in their order.
    Clock::time_point start = Clock::now();
    PixelGrid grid;
    buildPixelGrid(picture.data(), grid, width, height, random, threads);
    shares.grid = secondsSince(start) / count;

    start = Clock::now();
    if (settings.noise != Noise::None) {
        addNoise(grid, settings, random, context.progress);
        paintBuffer(noisy, grid, PaintMode::MeanColour, threads);
    }
    shares.noise = secondsSince(start) / count;
    if (qs.empty())
        return noisy;

    start = Clock::now();
    SortedCouples list = buildSortedCouples(grid, settings.connexity, context.progress, threads);
    mergeEqualColoursOnce(grid, list, qs, threads);
    list.key = {};
    grid.colour = {};
    grid.label = {};
    shares.merging = secondsSince(start) / count;

    // Qs side by side, each on its own copy of the regions: as many as there are threads, as
    // long as their copies fit in kSideBySideBytes beyond the first.
    const std::uint64_t perQ = grid.pixelCount() * (2 * sizeof(std::int32_t) + (grid.sums.isWide() ? 16 : 12));
    const std::uint64_t fitting = 1 + kSideBySideBytes / std::max<std::uint64_t>(perQ, 1);
    const std::size_t sideBySide = static_cast<std::size_t>(
        std::min<std::uint64_t>({static_cast<std::uint64_t>(qThreads), qs.size(), fitting}));
    const int threadsPerQ = std::max(1, threads / static_cast<int>(std::max<std::size_t>(sideBySide, 1)));

    const SharedStages shared{grid, list, shares};
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex failure;
    std::exception_ptr thrown;
    parallelFor(static_cast<int>(sideBySide), sideBySide, [&](std::size_t, std::size_t) {
        for (std::size_t i; !failed.load() && (i = next.fetch_add(1)) < qs.size();) {
            try {
                SegmentationAtQ one = segmentOneQ(shared, settings, qs[i], context, threadsPerQ);
                one.index = i;
                done(one);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failure);
                if (!thrown)
                    thrown = std::current_exception();
                failed.store(true);
            }
        }
    });
    if (thrown)
        std::rethrow_exception(thrown);
    return noisy;
}

}  // namespace qelt
