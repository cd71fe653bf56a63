/*
 * Turns a segmented PixelGrid into pictures and label maps. Every painter takes a pixel to its
 * root and reads the sums, colour or label stored there, so the merging must be finished first.
 * The painters split the rows into bands for parallelFor, and each band writes only its own
 * pixels. Ranking numbers the regions, and painting one region or writing the label map depends on
 * those numbers, while painting the whole buffer does not.
 */
#include "run/result_images.h"

#include "base/parallel.h"
#include "base/row_order.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace qelt {

namespace {

// Three bytes a pixel, so a 4 x 3 grid needs 36. Old bytes can remain in a buffer that already
// fits, so a caller has to write every pixel.
void fitBuffer(ImageBuffer& buffer, const PixelGrid& grid)
{
    const std::size_t bytes = grid.pixelCount() * 3;
    if (buffer.size() != bytes)
        buffer.resize(bytes);
}

// Calls paintRows(firstRow, endRow, root) on bands of rows on up to `threads` threads,
// root(i) giving the root of pixel i and linking the pixel straight to it.
template <typename PaintRows>
void paintInBands(PixelGrid& grid, int threads, PaintRows&& paintRows)
{
    // A pixel's root can lie in a band another thread is working on, hence the concurrent root
    // search.
    parallelFor(threads, static_cast<std::size_t>(grid.height), [&](std::size_t first, std::size_t end) {
        paintRows(first, end, [&grid](std::uint32_t i) { return findRootConcurrently(grid, i); });
    });
}

}  // namespace

void paintBuffer(ImageBuffer& buffer, PixelGrid& grid, PaintMode mode, int threads)
{
    fitBuffer(buffer, grid);
    const std::size_t w = static_cast<std::size_t>(grid.width);
    std::uint8_t* pixels = buffer.data();
    if (mode == PaintMode::MeanColour) {
        paintInBands(grid, threads, [&](std::size_t firstRow, std::size_t endRow, auto&& rootOfPixel) {
            // With a width of 4, a band starting at row 2 begins at pixel 8 and byte 24.
            const std::uint32_t end = static_cast<std::uint32_t>(endRow * w);
            std::uint8_t* out = pixels + 3 * firstRow * w;
            for (std::uint32_t i = static_cast<std::uint32_t>(firstRow * w); i < end; ++i, out += 3) {
                const std::uint32_t root = rootOfPixel(i);
                const ColourSums sums = grid.sums[root];
                const std::int64_t size = grid.size(root);
                // Integer division drops the fraction: a red sum of 500 over 3 pixels gives 166.
                out[0] = static_cast<std::uint8_t>(sums.red / size);
                out[1] = static_cast<std::uint8_t>(sums.green / size);
                out[2] = static_cast<std::uint8_t>(sums.blue / size);
            }
        });
        return;
    }
    // Every root's colour, drawn in row-major order, goes to the root's own pixel; no link
    // changes meanwhile.
    parallelFor(threads, static_cast<std::size_t>(grid.height), [&](std::size_t firstRow, std::size_t endRow) {
        forRandomColours(grid, static_cast<std::uint32_t>(firstRow * w), static_cast<std::uint32_t>(endRow * w),
                         [&](std::uint32_t i, Rgb c) {
                             // Colours that arrive for pixels other than roots are dropped, so a
                             // region shows exactly one of them.
                             if (grid.isRoot(i)) {
                                 std::uint8_t* out = pixels + 3 * static_cast<std::size_t>(i);
                                 out[0] = c.red;
                                 out[1] = c.green;
                                 out[2] = c.blue;
                             }
                         });
    });
    // Then every other pixel takes its root's.
    paintInBands(grid, threads, [&](std::size_t firstRow, std::size_t endRow, auto&& rootOfPixel) {
        const std::uint32_t end = static_cast<std::uint32_t>(endRow * w);
        for (std::uint32_t i = static_cast<std::uint32_t>(firstRow * w); i < end; ++i) {
            const std::uint32_t root = rootOfPixel(i);
            // Root pixels are only read in this pass and other pixels only written, so bands can
            // copy from each other's rows without a race.
            if (root != i)
                std::copy_n(pixels + 3 * static_cast<std::size_t>(root), 3, pixels + 3 * static_cast<std::size_t>(i));
        }
    });
}

std::vector<RegionEntry> rankRegions(PixelGrid& grid)
{
    std::vector<RegionEntry> entries = labelAndListRegions(grid);
    sortRegionEntries(entries);
    // Largest first; regions of equal size end in the reverse of the order the sort left them.
    std::reverse(entries.begin(), entries.end());
    return entries;
}

void showRegion(ImageState& state, int rank, int threads)
{
    if (!state.grid)
        return;
    showRankedRegion(state, rankRegions(*state.grid), rank, threads);
}

// The entries must come from the grid's current numbering, because their labels are compared with
// the grid's. With no entries the count becomes 0 and the region buffer stays as it was.
void showRankedRegion(ImageState& state, const std::vector<RegionEntry>& entries, int rank, int threads)
{
    state.regionCount = static_cast<int>(entries.size());
    if (entries.empty())
        return;
    // A rank chosen for an earlier, finer segmentation may lie beyond the last region.
    const std::size_t at = std::min<std::size_t>(static_cast<std::size_t>(std::max(rank, 0)), entries.size() - 1);
    // With 3 entries, rank 7 is held to entry 2 and rank -4 to entry 0.
    paintRegion(state.regionBuffer, entries[at].label, *state.grid, state.inputBuffer, threads);
}

void paintRegion(ImageBuffer& buffer, int label, PixelGrid& grid, const ImageBuffer& picture, int threads)
{
    fitBuffer(buffer, grid);
    const std::size_t rowBytes = static_cast<std::size_t>(grid.width) * 3;
    std::uint8_t* pixels = buffer.data();
    paintInBands(grid, threads, [&](std::size_t firstRow, std::size_t endRow, auto&& rootOfPixel) {
        std::uint8_t* out = pixels + firstRow * rowBytes;
        for (int r = static_cast<int>(firstRow); r < static_cast<int>(endRow); ++r, out += rowBytes) {
            // The frame: the first and last rows and columns are black.
            std::fill(out, out + rowBytes, std::uint8_t{0});
            if (r == 0 || r == grid.height - 1)
                continue;
            const std::uint32_t row = grid.index(r, 0);
            // Columns 0 and width - 1 keep the black of the fill; at width 5 only columns 1 to 3
            // are painted.
            for (int c = 1; c < grid.width - 1; ++c) {
                const std::uint32_t node = row + static_cast<std::uint32_t>(c);
                Rgb colour{255, 255, 255};
                // Labels are read at the root, and a label that no region carries leaves the
                // inside white.
                if (grid.label[rootOfPixel(node)] == label)
                    colour = pictureColour(picture.data(), node);
                std::uint8_t* pixel = out + 3 * static_cast<std::size_t>(c);
                pixel[0] = colour.red;
                pixel[1] = colour.green;
                pixel[2] = colour.blue;
            }
        }
    });
}

// Needs room for width x height values at out. With 3 rows, the first values written come from
// grid row 2, the last from row 0.
void labelsTopRowFirst(PixelGrid& grid, std::int32_t* out)
{
    const int w = grid.width, h = grid.height;
    for (int y = 0; y < h; ++y)
        for (int c = 0; c < w; ++c)
            *out++ = grid.label[findRoot(grid, grid.index(turnedRow(y, h), c))];
}

}  // namespace qelt
