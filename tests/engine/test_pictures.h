/*
 * Makes small RGB pictures and grids for the engine tests. Pictures are row-major byte vectors
 * with three bytes per pixel, the layout that gridOf hands to buildPixelGrid.
 */
#pragma once

#include "engine/pixel_grid.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace qelt::test {

// A W x H picture of one colour.
inline std::vector<std::uint8_t> uniformPicture(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < image.size(); i += 3) {
        image[i] = r;
        image[i + 1] = g;
        image[i + 2] = b;
    }
    return image;
}

inline void setPixel(std::vector<std::uint8_t>& image, int width, int row, int col, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    // Nothing checks the range: width must be the one the picture was made with, and row and col
    // must lie inside it.
    const std::size_t at = (static_cast<std::size_t>(row) * width + col) * 3;
    image[at] = r;
    image[at + 1] = g;
    image[at + 2] = b;
}

inline PixelGrid gridOf(const std::vector<std::uint8_t>& image, int width, int height)
{
    PixelGrid grid;
    // A new stream for each call, so equal pictures get equal random colours.
    RandomStream random;
    buildPixelGrid(image.data(), grid, width, height, random);
    return grid;
}

// A picture of random levels (levels values per channel, spread over 0..255) from a seed.
inline std::vector<std::uint8_t> noisyPicture(int w, int h, unsigned seed, int levels)
{
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> value(0, levels - 1);
    std::vector<std::uint8_t> image(static_cast<std::size_t>(w) * h * 3);
    // Four levels step by 255 / 3 = 85 and give 0, 85, 170, 255. With one level the divisor is
    // held at 1 and all bytes are 0.
    for (auto& byte : image)
        byte = static_cast<std::uint8_t>(value(gen) * (255 / std::max(levels - 1, 1)));
    return image;
}

}  // namespace qelt::test
