#include "run/segmentation_run.h"
#include "memory_counter.h"
#include "tests/support/synthetic_picture.h"

#include <benchmark/benchmark.h>

#include <map>

namespace qelt {
namespace {

// A mosaic of flat tiles in random colours: with a strict Q nearly every tile stays a
// region of its own after the merging pass, so the tile count sets the region count.
std::vector<std::uint8_t> mosaicPicture(int tilesAcross, int tileSide)
{
    const int side = tilesAcross * tileSide;
    std::vector<std::uint8_t> image(static_cast<std::size_t>(side) * side * 3);
    std::uint32_t seed = 2024;
    std::vector<std::uint8_t> tileColour(static_cast<std::size_t>(tilesAcross) * tilesAcross * 3);
    for (std::uint8_t& channel : tileColour) {
        seed = seed * 1664525u + 1013904223u;
        channel = static_cast<std::uint8_t>(seed >> 24);
    }
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            const std::size_t tile = static_cast<std::size_t>(r / tileSide) * tilesAcross + c / tileSide;
            const std::size_t at = (static_cast<std::size_t>(r) * side + c) * 3;
            for (int k = 0; k < 3; ++k)
                image[at + k] = tileColour[tile * 3 + k];
        }
    return image;
}

ImageState loaded(const std::vector<std::uint8_t>& image, int side)
{
    ImageState state;
    loadPicture(state, side, side, ImageBuffer(image.begin(), image.end()));
    return state;
}

// Runs the segmentation over and over on one picture and reports the stage times of the
// last run, the regions before the occlusion step and after the run, and the peak memory
// per pixel.
void runRepeatedly(benchmark::State& state, const std::vector<std::uint8_t>& image, int side,
                   const SegmentationSettings& settings)
{
    ImageState imageState = loaded(image, side);
    RandomStream random;
    SegmentationSettings passOnly = settings;
    passOnly.occlusions = Occlusions::NoMerge;
    runSegmentation(imageState, passOnly, random, RunContext{});
    state.counters["regions_pass"] = imageState.regionCount;
    StageTimes times;
    std::size_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        imageState.grid.reset();
        bench::resetPeakAllocatedBytes();
        const std::size_t before = bench::allocatedBytes();
        state.ResumeTiming();
        times = runSegmentation(imageState, settings, random, RunContext{}).seconds;
        peak = bench::peakAllocatedBytes() - before;
    }
    state.counters["regions"] = imageState.regionCount;
    state.counters["merging_s"] = times.merging;
    state.counters["occlusions_s"] = times.occlusions;
    state.counters["painting_s"] = times.painting;
    state.counters["peak_B/pixel"] = static_cast<double>(peak) / (double(side) * side);
}

// Planar, no noise, no occlusions, no export, on a photo-like picture.
void WholeRun(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const std::vector<std::uint8_t> image = test::syntheticPicture(side, side);
    runRepeatedly(state, image, side, SegmentationSettings{});
}

// An occlusion mode on a mosaic of tilesAcross^2 tiles of 6 x 6 pixels, with Q = 1024.
void OcclusionRun(benchmark::State& state)
{
    const int tilesAcross = static_cast<int>(state.range(0));
    const int tileSide = 6;
    SegmentationSettings settings;
    settings.q = 1024;
    settings.occlusions = static_cast<Occlusions>(state.range(1));
    runRepeatedly(state, mosaicPicture(tilesAcross, tileSide), tilesAcross * tileSide, settings);
}

BENCHMARK(WholeRun)->Arg(512)->Arg(2048)->ArgName("side")->Unit(benchmark::kMillisecond);
// Merge (1) and MergeSort (2) with about 1,000 and 5,000 regions after the pass.
BENCHMARK(OcclusionRun)
    ->Args({32, 1})
    ->Args({71, 1})
    ->Args({34, 2})
    ->Args({71, 2})
    ->ArgNames({"tiles", "mode"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qelt
