// Each stage that runs on several threads, timed on its own for 1, 2 and 4 threads on a
// synthetic picture: the grid build, the couple list, its sort, the painting and the absorption.
#include "engine/couples.h"
#include "engine/merging.h"
#include "engine/pixel_grid.h"
#include "run/result_images.h"
#include "bench/bench_pictures.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace qelt {
namespace {

using bench::freshGrid;
using bench::pictureOf;
using bench::setPixelCounters;

void GridBuild(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    // The result is dropped here: calling this ahead of the loop keeps its work out of the
    // measured time.
    pictureOf(side);
    for (auto _ : state) {
        // The grid lives for one iteration only, so each build starts from a new object and its
        // destruction is timed too.
        PixelGrid grid = freshGrid(side, threads);
        benchmark::DoNotOptimize(grid.link.data());
    }
    setPixelCounters(state, side);
}

void CoupleList(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    // Built once with a single thread, whatever the thread count under test, so that only the
    // listing varies with it.
    const PixelGrid grid = freshGrid(side, 1);
    for (auto _ : state) {
        SortedCouples list = unsortedCouples(grid, Connexity::Planar, threads);
        benchmark::DoNotOptimize(list.code.data());
    }
    setPixelCounters(state, side);
}

void CoupleSort(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const PixelGrid grid = freshGrid(side, 1);
    for (auto _ : state) {
        // The sort works on the list it is given, so each iteration needs a new unsorted one. It
        // is made with the clock stopped; reusing the list would time the sorting of sorted data
        // from the second iteration on.
        state.PauseTiming();
        SortedCouples list = unsortedCouples(grid, Connexity::Planar, 1);
        state.ResumeTiming();
        sortCoupleList(list, threads);
        benchmark::DoNotOptimize(list.code.data());
    }
    setPixelCounters(state, side);
}

// The output buffer of a segmented grid, its links as the merging leaves them.
void Painting(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    PixelGrid merged = freshGrid(side, 1);
    runMergingPass(merged, 32.0, Connexity::Planar, {});
    absorbSmallRegions(merged);
    // A copy of the links as they stand after the small regions are absorbed. Each iteration puts
    // it back with the clock stopped, so every painting starts from the same links, whatever the
    // one before did to them.
    PixelArray<std::int32_t> links(merged.pixelCount());
    std::copy(merged.link.begin(), merged.link.end(), links.begin());
    ImageBuffer buffer;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(links.begin(), links.end(), merged.link.begin());
        state.ResumeTiming();
        paintBuffer(buffer, merged, PaintMode::RandomColour, threads);
        benchmark::DoNotOptimize(buffer.data());
    }
    setPixelCounters(state, side);
}

// The absorption of small regions after a merging pass at Q 32.
void Absorption(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        PixelGrid grid = freshGrid(side, threads);
        runMergingPass(grid, 32.0, Connexity::Planar, {}, threads);
        state.ResumeTiming();
        absorbSmallRegions(grid, threads);
        benchmark::DoNotOptimize(grid.link.data());
    }
    setPixelCounters(state, side);
}

// Registers 4 sides by 3 thread counts, 12 runs for each benchmark. The order of the arguments
// matters: the benchmarks read the side from range(0) and the threads from range(1).
void SidesAndThreads(benchmark::internal::Benchmark* b)
{
    for (int side : {256, 512, 1024, 3000})
        for (int threads : {1, 2, 4})
            b->Args({side, threads});
    // Real time is needed because the default is the processor time of the main thread, which
    // leaves out the work of the other threads.
    b->ArgNames({"side", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(GridBuild)->Apply(SidesAndThreads);
BENCHMARK(CoupleList)->Apply(SidesAndThreads);
BENCHMARK(CoupleSort)->Apply(SidesAndThreads);
// The sort of the large pictures, on as many threads as machines have.
BENCHMARK(CoupleSort)->ArgsProduct({{4096}, {1, 2, 4, 8, 15}})->ArgNames({"side", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Painting)->Apply(SidesAndThreads);
BENCHMARK(Absorption)->ArgsProduct({{2048, 4096}, {1, 2, 4, 8, 15}})->ArgNames({"side", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qelt
