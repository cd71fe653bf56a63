#include "engine/merging.h"

#include "base/parallel.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qelt {

// A region above the threshold is never absorbed: its size only grows, and as the absorbing
// side of a union its root stays the root. So a pixel whose region is above the threshold
// before the scan only ever makes its own, fixed, root the left neighbour's; the scan needs
// its root only where the next pixel is one of the small regions'.
void absorbSmallRegionsInParallel(PixelGrid& grid, int threads)
{
    const std::int64_t threshold = absorptionThreshold(grid.width, grid.height);
    const std::size_t n = grid.pixelCount();
    if (grid.width < 2 || n == 0)
        return;
    // Bit i set where pixel i's region has at most `threshold` pixels before the scan.
    const std::size_t words = (n + 63) / 64;
    std::vector<std::uint64_t> small(words, 0);
    parallelFor(threads, words, [&](std::size_t first, std::size_t end) {
        for (std::size_t word = first; word < end; ++word) {
            std::uint64_t bits = 0;
            const std::size_t to = std::min(n, 64 * word + 64);
            for (std::size_t i = 64 * word; i < to; ++i) {
                const std::uint32_t root = findRootConcurrently(grid, static_cast<std::uint32_t>(i));
                bits |= static_cast<std::uint64_t>(grid.size(root) <= threshold) << (i - 64 * word);
            }
            small[word] = bits;
        }
    });

    for (int r = 0; r < grid.height; ++r) {
        const std::uint32_t row = grid.index(r, 0);
        const std::uint32_t rowEnd = row + static_cast<std::uint32_t>(grid.width);
        // The root of the left neighbour, carried from the pixel scanned last, `carried` it.
        std::uint32_t left = 0;
        std::uint32_t carried = row;
        for (std::uint32_t word = (row + 1) / 64; word <= (rowEnd - 1) / 64; ++word) {
            std::uint64_t bits = small[word];
            // Only the row's pixels from column 1 on.
            if (64 * word < row + 1)
                bits &= ~std::uint64_t{0} << (row + 1 - 64 * word);
            if (64 * word + 64 > rowEnd)
                bits &= ~std::uint64_t{0} >> (64 * word + 64 - rowEnd);
            for (; bits != 0; bits &= bits - 1) {
                const std::uint32_t i = 64 * word + static_cast<std::uint32_t>(__builtin_ctzll(bits));
                // The pixel before was not scanned (it is the row's first, or of a large
                // region): its root is what the scan would have carried.
                if (carried != i - 1 || i - 1 == row)
                    left = findRoot(grid, i - 1);
                const std::uint32_t a = findRoot(grid, i);
                if (a != left && grid.size(a) <= threshold)
                    uniteRegions(grid, a, left);
                else
                    left = a;
                carried = i;
            }
        }
    }
}

}  // namespace qelt
