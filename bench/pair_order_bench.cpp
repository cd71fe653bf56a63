#include "engine/pair_order.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// The fewest regions k whose k(k-1)/2 pairs reach the given count.
std::size_t regionsFor(std::size_t pairs)
{
    std::size_t k = 2;
    while (k * (k - 1) / 2 < pairs)
        ++k;
    return k;
}

// The measures of every pair of k regions of random sizes and mean colours, in
// lexicographic pair order: the largest channel difference of the colour sums.
std::vector<std::int64_t> regionPairMeasures(std::size_t k)
{
    std::mt19937_64 random(12345);
    // Sizes spread over several orders of magnitude, as after a merging pass.
    std::uniform_real_distribution<double> logSize(0.0, std::log(20000.0));
    std::uniform_int_distribution<int> mean(0, 255);
    std::vector<std::int64_t> sums(3 * k);
    for (std::size_t i = 0; i < k; ++i) {
        const auto size = static_cast<std::int64_t>(std::exp(logSize(random)));
        for (std::size_t c = 0; c < 3; ++c)
            sums[3 * i + c] = size * mean(random);
    }
    std::vector<std::int64_t> measures;
    measures.reserve(k * (k - 1) / 2);
    for (std::size_t i = 0; i + 1 < k; ++i)
        for (std::size_t j = i + 1; j < k; ++j) {
            std::int64_t d = 0;
            for (std::size_t c = 0; c < 3; ++c)
                d = std::max(d, std::abs(sums[3 * i + c] - sums[3 * j + c]));
            measures.push_back(d);
        }
    return measures;
}

// Pair measures of region sums, the case the program meets.
void BM_ExchangeSortOrderRegionPairs(benchmark::State& state)
{
    const auto measures = regionPairMeasures(regionsFor(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(qelt::exchangeSortOrder(measures));
    state.counters["pairs"] = static_cast<double>(measures.size());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(measures.size()));
}
BENCHMARK(BM_ExchangeSortOrderRegionPairs)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

// Few distinct measures, so that a few groups of ties hold millions of pairs each.
void BM_ExchangeSortOrderFewLevels(benchmark::State& state)
{
    std::mt19937_64 random(6789);
    std::uniform_int_distribution<std::int64_t> level(0, 3);
    std::vector<std::int64_t> measures(static_cast<std::size_t>(state.range(0)));
    for (auto& m : measures)
        m = level(random);
    for (auto _ : state)
        benchmark::DoNotOptimize(qelt::exchangeSortOrder(measures));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExchangeSortOrderFewLevels)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

// Measures spread over the whole 64-bit range, all distinct.
void BM_ExchangeSortOrderWideDistinct(benchmark::State& state)
{
    std::mt19937_64 random(4242);
    std::vector<std::int64_t> measures(static_cast<std::size_t>(state.range(0)));
    for (auto& m : measures)
        m = static_cast<std::int64_t>(random());
    for (auto _ : state)
        benchmark::DoNotOptimize(qelt::exchangeSortOrder(measures));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExchangeSortOrderWideDistinct)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

}  // namespace
