#pragma once

#include "engine/pixel_grid.h"
#include "run/settings.h"

#include <cstdint>

namespace qelt::test {

// An FNV-1a digest of what runs leave behind, to hold results to figures recorded once.
class Digest {
public:
    void add(std::uint64_t value)
    {
        for (int byte = 0; byte < 8; ++byte) {
            hash_ ^= (value >> (8 * byte)) & 0xFFu;
            hash_ *= 1099511628211ull;
        }
    }
    void add(const ImageBuffer& buffer)
    {
        add(buffer.size());
        for (std::uint8_t byte : buffer) {
            hash_ ^= byte;
            hash_ *= 1099511628211ull;
        }
    }
    // What a run left in the image state: its labels, the three painted buffers and the
    // region count.
    void addRun(ImageState& state)
    {
        PixelGrid& grid = *state.grid;
        add(static_cast<std::uint64_t>(labelRegions(grid)));
        for (std::uint32_t i = 0; i < grid.pixelCount(); ++i)
            add(static_cast<std::uint64_t>(grid.label[findRoot(grid, i)]));
        add(state.outputBuffer);
        add(state.noiseBuffer);
        add(state.regionBuffer);
        add(static_cast<std::uint64_t>(state.regionCount));
    }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 14695981039346656037ull;
};

}  // namespace qelt::test
