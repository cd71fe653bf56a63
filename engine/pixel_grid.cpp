/*
 * Sets up the union-find forest with each pixel as its own region, restores that state later, and
 * counts or numbers the regions. A link of -1 means a root of size one, so link and sums are
 * always reset together. Each band of rows writes only its own pixels' entries, so the threads
 * need no locks.
 */
#include "engine/pixel_grid.h"

#include "engine/parallel.h"

namespace qelt {

void buildPixelGrid(const std::uint8_t* image, PixelGrid& grid, int width, int height, RandomStream& random,
                    int threads)
{
    // Emptied first, so a width or height of zero or less leaves an empty grid and the stream
    // unmoved.
    grid = PixelGrid{};
    if (width <= 0 || height <= 0)
        return;
    grid.width = width;
    grid.height = height;
    const std::size_t n = grid.pixelCount();
    grid.link = PixelArray<std::int32_t>(n);
    grid.sums = RegionSums(n);
    grid.colour = PixelArray<Rgb>(n);
    // Must be saved before the skip below, since randomColour counts its draws from here.
    grid.randomStart = random.state;

    // Bands of whole rows, on up to `threads` threads.
    const std::size_t w = static_cast<std::size_t>(width);
    parallelFor(threads, static_cast<std::size_t>(height), [&](std::size_t firstRow, std::size_t endRow) {
        for (std::size_t i = firstRow * w; i < endRow * w; ++i) {
            const Rgb c{image[3 * i], image[3 * i + 1], image[3 * i + 2]};
            grid.link[i] = -1;
            grid.sums.set(i, ColourSums{c.red, c.green, c.blue});
            grid.colour[i] = c;
        }
    });
    // Passes over the draws without making them: a 2 x 2 picture moves the stream 12 on.
    random.skip(3 * static_cast<std::uint64_t>(n));
}

void resetRegions(PixelGrid& grid, int threads)
{
    const std::size_t w = static_cast<std::size_t>(grid.width);
    parallelFor(threads, static_cast<std::size_t>(grid.height), [&](std::size_t firstRow, std::size_t endRow) {
        for (std::size_t i = firstRow * w; i < endRow * w; ++i) {
            const Rgb c = grid.colour[i];
            grid.link[i] = -1;
            grid.sums.set(i, ColourSums{c.red, c.green, c.blue});
        }
    });
}

Rgb randomColour(const PixelGrid& grid, std::uint32_t node)
{
    Rgb found{};
    forRandomColours(grid, node, node + 1, [&found](std::uint32_t, Rgb c) { found = c; });
    return found;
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
    // Roots hold minus their size: links -2, 0, -1 count as 2 regions.
    for (std::size_t i = 0; i < grid.pixelCount(); ++i)
        roots += grid.link[i] < 0;
    return roots;
}

}  // namespace qelt
