#pragma once
// What the engine benchmarks share: synthetic pictures made once per side, fresh grids of
// them, and the ns/pixel counter.
#include "engine/pixel_grid.h"
#include "tests/support/synthetic_picture.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <vector>

namespace qelt::bench {

inline const std::vector<std::uint8_t>& pictureOf(int side)
{
    static std::map<int, std::vector<std::uint8_t>> cache;
    auto found = cache.find(side);
    if (found == cache.end())
        found = cache.emplace(side, test::syntheticPicture(side, side)).first;
    return found->second;
}

inline PixelGrid freshGrid(int side, int threads = 1)
{
    PixelGrid grid;
    RandomStream random;
    buildPixelGrid(pictureOf(side).data(), grid, side, side, random, threads);
    return grid;
}

inline void setPixelCounters(benchmark::State& state, int side)
{
    const double pixels = double(side) * side;
    state.counters["ns/pixel"] = benchmark::Counter(pixels * double(state.iterations()) * 1e-9,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace qelt::bench
