#pragma once

#include "engine/pixel_grid.h"

#include <cstdint>
#include <span>

namespace qelt::test {

// An FNV-1a digest of what a segmentation leaves behind, to hold results to figures recorded
// once.
class Digest {
public:
    void add(std::uint64_t value)
    {
        for (int byte = 0; byte < 8; ++byte)
            addByte(static_cast<std::uint8_t>(value >> (8 * byte)));
    }
    // The byte count, then the bytes.
    void add(std::span<const std::uint8_t> bytes)
    {
        add(static_cast<std::uint64_t>(bytes.size()));
        for (std::uint8_t byte : bytes)
            addByte(byte);
    }
    // The grid's region count, then every pixel's root and that root's label, and each root's
    // size and sums: any change in which couples merge, in which pixel stays the root or in
    // the labelling shows.
    void addSegmentation(PixelGrid& grid)
    {
        add(static_cast<std::uint64_t>(labelRegions(grid)));
        for (std::uint32_t i = 0; i < grid.pixelCount(); ++i) {
            const std::uint32_t root = findRoot(grid, i);
            add(root);
            add(static_cast<std::uint64_t>(grid.label[root]));
            if (root == i) {
                add(static_cast<std::uint64_t>(grid.size(i)));
                add(static_cast<std::uint64_t>(grid.sums[i].red));
                add(static_cast<std::uint64_t>(grid.sums[i].green));
                add(static_cast<std::uint64_t>(grid.sums[i].blue));
            }
        }
    }
    std::uint64_t value() const { return hash_; }

private:
    void addByte(std::uint8_t byte)
    {
        hash_ ^= byte;
        hash_ *= 1099511628211ull;
    }

    std::uint64_t hash_ = 14695981039346656037ull;
};

}  // namespace qelt::test
