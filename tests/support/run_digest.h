#pragma once

#include "run/settings.h"
#include "tests/support/digest.h"

#include <cstdint>

namespace qelt::test {

// What a run left in the image state: its labels, the three painted buffers and the region
// count.
inline void addRun(Digest& digest, ImageState& state)
{
    PixelGrid& grid = *state.grid;
    digest.add(static_cast<std::uint64_t>(labelRegions(grid)));
    for (std::uint32_t i = 0; i < grid.pixelCount(); ++i)
        digest.add(static_cast<std::uint64_t>(grid.label[findRoot(grid, i)]));
    digest.add(state.outputBuffer);
    digest.add(state.noiseBuffer);
    digest.add(state.regionBuffer);
    digest.add(static_cast<std::uint64_t>(state.regionCount));
}

}  // namespace qelt::test
