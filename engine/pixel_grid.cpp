#include "engine/pixel_grid.h"

#include "engine/parallel.h"

namespace qelt {

void buildPixelGrid(const std::uint8_t* image, PixelGrid& grid, int width, int height, RandomStream& random,
                    int threads)
{
    grid = PixelGrid{};
    if (width <= 0 || height <= 0)
        return;
    grid.width = width;
    grid.height = height;
    const std::size_t n = grid.pixelCount();
    grid.link = PixelArray<std::int32_t>(n);
    grid.sums = RegionSums(n);
    grid.label = PixelArray<std::int32_t>(n);
    grid.colour = PixelArray<Rgb>(n);
    grid.clean = PixelArray<Rgb>(n);
    grid.random = PixelArray<Rgb>(n);

    // Bands of whole rows; each starts its stream 3 draws per pixel after the picture's first.
    const std::size_t w = static_cast<std::size_t>(width);
    parallelFor(threads, static_cast<std::size_t>(height), [&](std::size_t firstRow, std::size_t endRow) {
        RandomStream band(random.state);
        band.skip(3 * firstRow * w);
        for (std::size_t i = firstRow * w; i < endRow * w; ++i) {
            const Rgb c{image[3 * i], image[3 * i + 1], image[3 * i + 2]};
            grid.link[i] = -1;
            grid.sums.set(i, ColourSums{c.red, c.green, c.blue});
            grid.label[i] = -1;
            grid.colour[i] = c;
            grid.clean[i] = c;
            // Three draws per pixel, each kept modulo 256.
            int r, g, b;
            band.nextThree(r, g, b);
            grid.random[i] = Rgb{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
        }
    });
    random.skip(3 * static_cast<std::uint64_t>(n));
}

bool isRoot(const PixelGrid& grid, std::uint32_t node)
{
    return grid.isRoot(node);
}

int labelRegions(PixelGrid& grid)
{
    return labelRegionsWith(grid, [](std::uint32_t, std::uint32_t, int) {});
}

int countRegions(const PixelGrid& grid)
{
    int roots = 0;
    for (std::size_t i = 0; i < grid.pixelCount(); ++i)
        roots += grid.link[i] < 0;
    return roots;
}

}  // namespace qelt
