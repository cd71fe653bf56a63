/*
 * Builds an RGB picture in memory, row by row, three bytes per pixel. Each pixel starts from the
 * gradients, is blended with three discs in turn, then gets noise from a generator with a fixed
 * seed.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace qelt::test {

// A photo-like test picture: smooth colour gradients, a few flat shapes with soft edges
// and mild noise, deterministic for a given size.
inline std::vector<std::uint8_t> syntheticPicture(int width, int height)
{
    std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height * 3);
    std::uint32_t noise = 12345;
    auto jitter = [&noise]() {
        noise = noise * 1664525u + 1013904223u;
        // Gives -3 to 3: a top byte of 200 leaves 4 after the modulo, so 1.
        return static_cast<int>((noise >> 24) % 7) - 3;
    };
    const double cx[3] = {0.3 * width, 0.7 * width, 0.5 * width};
    const double cy[3] = {0.35 * height, 0.6 * height, 0.8 * height};
    const double radius[3] = {0.18 * width, 0.12 * width, 0.08 * width};
    const int shade[3][3] = {{200, 60, 40}, {40, 160, 90}, {230, 220, 50}};
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            double red = 40.0 + 150.0 * c / width;
            double green = 80.0 + 100.0 * r / height;
            double blue = 160.0 - 90.0 * (c + r) / (width + height);
            for (int s = 0; s < 3; ++s) {
                const double d = std::hypot(c - cx[s], r - cy[s]) - radius[s];
                // Full inside the disc, fading to nothing over 4 pixels outside its rim: d = 1
                // gives 0.75.
                const double weight = d < 0 ? 1.0 : (d < 4 ? 1.0 - d / 4 : 0.0);
                // Later discs blend over earlier ones, so their order matters where they overlap.
                red += weight * (shade[s][0] - red);
                green += weight * (shade[s][1] - green);
                blue += weight * (shade[s][2] - blue);
            }
            const std::size_t at = (static_cast<std::size_t>(r) * width + c) * 3;
            const double channel[3] = {red, green, blue};
            for (int k = 0; k < 3; ++k) {
                // One draw per channel, so changing the loop order changes the picture.
                const int value = static_cast<int>(channel[k]) + jitter();
                image[at + k] = static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
            }
        }
    return image;
}

}  // namespace qelt::test
