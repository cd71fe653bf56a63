/*
 * Times the engine's steps one by one and then together on square synthetic pictures, reporting
 * nanoseconds per pixel. Merging and absorption change the grid they work on, so their benchmarks
 * make a new one for each iteration with the clock paused. The whole-engine benchmark keeps the
 * grid build inside the timing and also reads the peak from the allocation counter.
 */
#include "engine/couples.h"
#include "engine/merging.h"
#include "engine/pixel_grid.h"
#include "memory_counter.h"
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
    // Fills the picture cache before the loop, so the first iteration does not pay for making the
    // picture.
    pictureOf(side);
    for (auto _ : state) {
        PixelGrid grid = freshGrid(side);
        benchmark::DoNotOptimize(grid.link.data());
    }
    setPixelCounters(state, side);
}

void CouplesAndSort(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const Connexity connexity = static_cast<Connexity>(state.range(1));
    // One grid serves all iterations, since listing the couples only reads it.
    const PixelGrid grid = freshGrid(side);
    for (auto _ : state) {
        SortedCouples list = buildSortedCouples(grid, connexity, {});
        benchmark::DoNotOptimize(list.code.data());
    }
    setPixelCounters(state, side);
}

void MergingPass(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const Connexity connexity = static_cast<Connexity>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        PixelGrid grid = freshGrid(side);
        state.ResumeTiming();
        runMergingPass(grid, 32.0, connexity, {});
        benchmark::DoNotOptimize(grid.link.data());
    }
    setPixelCounters(state, side);
}

void Absorption(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        PixelGrid grid = freshGrid(side);
        // Absorption starts from merged regions, so the pass is part of the untimed preparation.
        runMergingPass(grid, 32.0, Connexity::Planar, {});
        state.ResumeTiming();
        absorbSmallRegions(grid);
        benchmark::DoNotOptimize(grid.link.data());
    }
    setPixelCounters(state, side);
}

// Grid, pass and absorption together, with the peak memory they need per pixel; every run
// faults its memory in afresh, as the first run of a program does.
void WholeEngine(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const Connexity connexity = static_cast<Connexity>(state.range(1));
    // Cached ahead of the baseline below, so the picture counts neither in the time nor in the
    // peak.
    pictureOf(side);
    int regions = 0;
    std::size_t peak = 0;
    // Released blocks are handed back at once, so that the peak shows what a run needs.
    setBlockCacheLimit(0);
    for (auto _ : state) {
        // What is already allocated, the cached picture included, is subtracted from the peak
        // afterwards.
        const std::size_t before = bench::allocatedBytes();
        bench::resetPeakAllocatedBytes();
        PixelGrid grid = freshGrid(side);
        runMergingPass(grid, 32.0, connexity, {});
        absorbSmallRegions(grid);
        peak = std::max(peak, bench::peakAllocatedBytes() - before);
        // The peak has been read by now, so labelling enters neither the time nor the memory
        // figure.
        state.PauseTiming();
        regions = labelRegions(grid);
        state.ResumeTiming();
    }
    // Undoes the limit of 0 for whatever benchmark runs next.
    setBlockCacheLimit(defaultBlockCacheLimit());
    setPixelCounters(state, side);
    state.counters["regions"] = regions;
    state.counters["peak bytes/pixel"] = double(peak) / (double(side) * side);
}

void Sizes(benchmark::internal::Benchmark* b)
{
    // Gives four runs per benchmark. The order matters: range(0) is read as the side and range(1)
    // is cast to Connexity.
    for (int side : {512, 2048})
        for (int connexity : {0, 2})
            b->Args({side, connexity});
    b->ArgNames({"side", "connexity"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(GridBuild)->Arg(512)->Arg(2048)->ArgName("side")->Unit(benchmark::kMillisecond);
BENCHMARK(CouplesAndSort)->Apply(Sizes);
BENCHMARK(MergingPass)->Apply(Sizes);
BENCHMARK(Absorption)->Arg(512)->Arg(2048)->ArgName("side")->Unit(benchmark::kMillisecond);
BENCHMARK(WholeEngine)->Apply(Sizes);

}  // namespace
}  // namespace qelt
