#pragma once

#include <cstddef>
#include <cstring>

namespace qelt {

// Our pixel arrays keep row 0 as the bottom row of the picture; files and the Python arrays
// keep the top row first. Row r of one order is row turnedRow(r, height) of the other.
constexpr int turnedRow(int row, int height) { return height - 1 - row; }

// Copies `height` rows of rowBytes bytes from one row order into the other.
inline void copyRowsTurned(const void* from, void* to, std::size_t rowBytes, int height)
{
    const auto* in = static_cast<const unsigned char*>(from);
    auto* out = static_cast<unsigned char*>(to);
    for (int row = 0; row < height; ++row)
        std::memcpy(out + static_cast<std::size_t>(turnedRow(row, height)) * rowBytes,
                    in + static_cast<std::size_t>(row) * rowBytes, rowBytes);
}

}  // namespace qelt
