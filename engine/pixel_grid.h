#pragma once

#include "engine/pixel_array.h"
#include "engine/random_stream.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qelt {

struct Rgb {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
};

// The colour of pixel i of a picture of rows of R, G, B bytes, in the grid's order.
inline Rgb pictureColour(const std::uint8_t* picture, std::uint32_t i)
{
    const std::uint8_t* p = picture + 3 * static_cast<std::size_t>(i);
    return Rgb{p[0], p[1], p[2]};
}

// Colour sums of a region, as the merge test and the painting read them.
struct ColourSums {
    std::int64_t red;
    std::int64_t green;
    std::int64_t blue;
};

// Colour sums as stored for a picture of at most RegionSums::kNarrowPixels pixels: a region
// of such a picture sums to at most 255 * 16,843,009 = 2^32 - 1 per channel.
struct NarrowSums {
    std::uint32_t red;
    std::uint32_t green;
    std::uint32_t blue;
};

// Colour sums as stored for a larger picture: the three sums in 42 bits each of one 128-bit
// number (red from bit 0, green from bit 42, blue from bit 84). A region of up to 2^28 pixels
// sums to less than 2^36 per channel, so adding two records as numbers adds each channel
// without a carry into the next.
struct PackedSums {
    unsigned __int128 bits;

    static constexpr unsigned kChannelBits = 42;
    static PackedSums of(const ColourSums& s)
    {
        return PackedSums{static_cast<unsigned __int128>(static_cast<std::uint64_t>(s.red)) |
                          static_cast<unsigned __int128>(static_cast<std::uint64_t>(s.green)) << kChannelBits |
                          static_cast<unsigned __int128>(static_cast<std::uint64_t>(s.blue)) << (2 * kChannelBits)};
    }
    std::int64_t channel(unsigned index) const
    {
        constexpr std::uint64_t mask = (std::uint64_t{1} << kChannelBits) - 1;
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> (index * kChannelBits)) & mask);
    }
};

// The value of a stored record.
inline ColourSums sumsValue(const NarrowSums& s) { return ColourSums{s.red, s.green, s.blue}; }
inline ColourSums sumsValue(const PackedSums& s) { return ColourSums{s.channel(0), s.channel(1), s.channel(2)}; }

// The colour sums of every node: 12 bytes a pixel where 32 bits hold any region's sums, 16
// beyond. The merging walk reads the stored records directly (narrow() or wide()); everything
// else goes through the values.
class RegionSums {
public:
    static constexpr std::size_t kNarrowPixels = 16'843'009;

    RegionSums() = default;
    // Sums for n nodes, narrow unless n exceeds kNarrowPixels or wide is asked for.
    explicit RegionSums(std::size_t n, bool wide = false)
    {
        if (wide || n > kNarrowPixels)
            wide_ = PixelArray<PackedSums>(n);
        else
            narrow_ = PixelArray<NarrowSums>(n);
    }

    bool isWide() const { return !wide_.empty(); }
    std::size_t size() const { return isWide() ? wide_.size() : narrow_.size(); }
    NarrowSums* narrow() { return narrow_.data(); }
    PackedSums* wide() { return wide_.data(); }

    ColourSums operator[](std::size_t i) const { return isWide() ? sumsValue(wide_[i]) : sumsValue(narrow_[i]); }
    void set(std::size_t i, const ColourSums& s)
    {
        if (isWide())
            wide_[i] = PackedSums::of(s);
        else
            narrow_[i] = NarrowSums{static_cast<std::uint32_t>(s.red), static_cast<std::uint32_t>(s.green),
                                    static_cast<std::uint32_t>(s.blue)};
    }
    // Adds the sums of node from to those of node to.
    void add(std::size_t to, std::size_t from)
    {
        if (isWide())
            addTo(wide_[to], wide_[from]);
        else
            addTo(narrow_[to], narrow_[from]);
    }
    // The same sums stored packed, as a picture beyond kNarrowPixels stores them.
    RegionSums widened() const
    {
        RegionSums copy(size(), true);
        for (std::size_t i = 0; i < size(); ++i)
            copy.wide_[i] = PackedSums::of((*this)[i]);
        return copy;
    }

    template <typename Sums>
    static void addTo(Sums& to, const Sums& from)
    {
        to.red += from.red;
        to.green += from.green;
        to.blue += from.blue;
    }
    static void addTo(PackedSums& to, const PackedSums& from) { to.bits += from.bits; }

private:
    PixelArray<NarrowSums> narrow_;
    PixelArray<PackedSums> wide_;
};

// The union-find forest of a W x H picture, one node per pixel in row-major order
// (index r * W + c; row 0 is the bottom row of the picture). The fields live in
// separate contiguous arrays so that the merging pass touches only what it needs.
// A node is named by its index, which stays valid for the grid's whole life.
struct PixelGrid {
    int width = 0;
    int height = 0;

    // For a non-root, the index of its parent; for a root, minus the region's size.
    // Keeping the size in the root's link saves one array on the hottest path.
    PixelArray<std::int32_t> link;
    // Colour sums of the region (meaningful on a root).
    RegionSums sums;
    // Region number from the last labelling (meaningful on a root). Made by the first
    // labelling or merging pass, not with the grid: until then no pixel needs it.
    PixelArray<std::int32_t> label;
    // Working colour: what couple keys are computed from; the noise models change it.
    PixelArray<Rgb> colour;
    // The random stream's state before the grid's draws: pixel i's display colour, which a
    // region shows while i is its root, is the stream's draws 3i, 3i + 1 and 3i + 2 from here.
    // Drawn when painted rather than kept, which saves three bytes a pixel.
    std::uint32_t randomStart = 1;

    std::size_t pixelCount() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
    std::uint32_t index(int row, int col) const
    {
        return static_cast<std::uint32_t>(row) * static_cast<std::uint32_t>(width) + static_cast<std::uint32_t>(col);
    }
    bool isRoot(std::uint32_t node) const { return link[node] < 0; }
    // Size of the region of a root.
    std::int64_t size(std::uint32_t root) const { return -static_cast<std::int64_t>(link[root]); }
};

// Builds a grid of one-pixel regions from an image buffer (rows of 3 * width bytes, R, G, B)
// and takes each pixel's random colour from the stream: three draws per pixel, in row-major
// order, which leaves the stream 3 * width * height draws on.
void buildPixelGrid(const std::uint8_t* image, PixelGrid& grid, int width, int height, RandomStream& random,
                    int threads = 1);

// Makes every pixel a region of its own again, with its working colour as its sums: the grid as
// built (and given its noise), ready for another merging walk. Bands of rows on up to `threads`
// threads.
void resetRegions(PixelGrid& grid, int threads = 1);

// The random colour of a node: draws 3i, 3i + 1 and 3i + 2 of the grid's stream, each kept
// modulo 256.
Rgb randomColour(const PixelGrid& grid, std::uint32_t node);

// Calls colour(i, rgb) with the random colour of every node i of [first, end) in turn, drawing
// the stream once from the range's start.
template <typename Colour>
void forRandomColours(const PixelGrid& grid, std::uint32_t first, std::uint32_t end, Colour&& colour)
{
    RandomStream stream(grid.randomStart);
    stream.skip(3 * static_cast<std::uint64_t>(first));
    for (std::uint32_t i = first; i < end; ++i) {
        int r, g, b;
        stream.nextThree(r, g, b);
        colour(i, Rgb{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)});
    }
}

bool isRoot(const PixelGrid& grid, std::uint32_t node);

// Makes the grid's label array unless it has one; its values are left to the caller.
inline void makeLabelArray(PixelGrid& grid)
{
    if (grid.label.size() != grid.pixelCount())
        grid.label = PixelArray<std::int32_t>(grid.pixelCount());
}

// The root of a node's region; every node on the way is then linked straight to it.
inline std::uint32_t findRoot(PixelGrid& grid, std::uint32_t node)
{
    std::int32_t* link = grid.link.data();
    std::uint32_t root = node;
    while (link[root] >= 0)
        root = static_cast<std::uint32_t>(link[root]);
    while (link[node] >= 0) {
        const std::uint32_t next = static_cast<std::uint32_t>(link[node]);
        link[node] = static_cast<std::int32_t>(root);
        node = next;
    }
    return root;
}

// findRoot for threads that look up roots of one grid side by side while no region changes.
// Links are read and written as relaxed atomics: a link only ever moves to a node higher in
// the same tree, so every thread still reaches the same root, and a root's link is never
// written. Leaves the links as findRoot would.
inline std::uint32_t findRootConcurrently(PixelGrid& grid, std::uint32_t node)
{
    const auto link = [&grid](std::uint32_t at) { return std::atomic_ref<std::int32_t>(grid.link[at]); };
    std::uint32_t root = node;
    for (std::int32_t up; (up = link(root).load(std::memory_order_relaxed)) >= 0;)
        root = static_cast<std::uint32_t>(up);
    for (std::int32_t up; (up = link(node).load(std::memory_order_relaxed)) >= 0;) {
        link(node).store(static_cast<std::int32_t>(root), std::memory_order_relaxed);
        node = static_cast<std::uint32_t>(up);
    }
    return root;
}

// Merges the region of root a into the region of root b. b always stays the root: the
// caller's choice of b decides which random colour the merged region shows.
inline void uniteRegions(PixelGrid& grid, std::uint32_t a, std::uint32_t b)
{
    if (a == b)
        return;
    grid.sums.add(b, a);
    grid.link[b] += grid.link[a];
    grid.link[a] = static_cast<std::int32_t>(b);
}

// Numbers the regions 0..k-1 in the row-major order of their first pixels and returns k.
// Afterwards every node links straight to its root.
int labelRegions(PixelGrid& grid);

// The number of regions (roots) of the grid, without labelling it.
int countRegions(const PixelGrid& grid);

// labelRegions, calling numbered(root, firstPixel, label) as each region gets its number.
template <typename Numbered>
int labelRegionsWith(PixelGrid& grid, Numbered&& numbered)
{
    const std::uint32_t n = static_cast<std::uint32_t>(grid.pixelCount());
    makeLabelArray(grid);
    // Only a root's label is ever read: clear those of the last labelling.
    for (std::uint32_t i = 0; i < n; ++i)
        if (grid.link[i] < 0)
            grid.label[i] = -1;
    int count = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t root = findRoot(grid, i);
        if (grid.label[root] == -1) {
            grid.label[root] = count;
            numbered(root, i, count);
            ++count;
        }
    }
    return count;
}

}  // namespace qelt
