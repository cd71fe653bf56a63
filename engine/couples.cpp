/*
 * Lists the pairs of pixels that a connexity couples, each with a colour distance as its key, and
 * sorts them by that key. unsortedCouples sizes two parallel arrays with coupleCount and fills
 * them; sortCoupleList sorts code and key together, and buildSortedCouples chains the two. Couples
 * of equal key are put in a fixed arrangement too, for short ranges by table. expandCouples
 * unpacks the compact list into Couple records with rows and columns. The count and the writing
 * positions depend on each other and must change together.
 */
#include "engine/couples.h"

#include "base/parallel.h"
#include "engine/partition_sort.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace qelt {

namespace {

// The largest of the three channel differences, not their sum: differences of 3, 2 and 50 give 50.
inline std::uint8_t colourDistance(const Rgb& a, const Rgb& b)
{
    const int dr = std::abs(int(a.red) - int(b.red));
    const int dg = std::abs(int(a.green) - int(b.green));
    const int db = std::abs(int(a.blue) - int(b.blue));
    return static_cast<std::uint8_t>(std::max(dr, std::max(dg, db)));
}

// Writes couples into the compact list from a given position on, computing each key as it goes.
class CoupleWriter {
public:
    CoupleWriter(const PixelGrid& grid, SortedCouples& list, std::size_t from) : grid_(grid), list_(list), next_(from) {}

    void add(std::uint32_t first, std::uint32_t second, SortedCouples::Kind kind)
    {
        // Only the first pixel is stored; couplePixels later finds the second from the kind. The
        // shift drops the top kindBits bits, so a pixel index has to fit in the remaining ones.
        list_.code[next_] = (first << SortedCouples::kindBits) | kind;
        list_.key[next_] = colourDistance(grid_.colour[first], grid_.colour[second]);
        ++next_;
    }

    // Horizontal couples of rows first..end-1; with wrap, the last column is coupled with column 0.
    void horizontal(bool wrap, int first, int end)
    {
        const std::uint32_t w = static_cast<std::uint32_t>(grid_.width);
        for (int r = first; r < end; ++r) {
            const std::uint32_t row = grid_.index(r, 0);
            for (std::uint32_t c = 0; c + 1 < w; ++c)
                add(row + c, row + c + 1, SortedCouples::Right);
            if (wrap)
                add(row + w - 1, row, SortedCouples::WrapRight);
        }
    }

    // Vertical couples from rows first..end-1 to the row above each.
    void vertical(int first, int end)
    {
        // The second pixel lies one width further on, so the grid's last row must not be among
        // these rows.
        const std::uint32_t w = static_cast<std::uint32_t>(grid_.width);
        for (int r = first; r < end; ++r) {
            const std::uint32_t row = grid_.index(r, 0);
            for (std::uint32_t c = 0; c < w; ++c)
                add(row + c, row + c + w, SortedCouples::Up);
        }
    }

    void poles(int r, SortedCouples::Kind kind)
    {
        const std::uint32_t row = grid_.index(r, 0);
        for (int c = 0; c < grid_.width; ++c)
            add(row + static_cast<std::uint32_t>(c), row + static_cast<std::uint32_t>(polePartnerColumn(grid_.width, c)), kind);
    }

private:
    const PixelGrid& grid_;
    SortedCouples& list_;
    std::size_t next_;
};

// Writes the couples in the order buildSortedCouples describes. Every row has as many
// horizontal and as many vertical couples as the next, so each band of rows knows where its
// couples go and writes its own slices of the two sections.
void writeCouples(const PixelGrid& grid, SortedCouples& list, int threads)
{
    const bool wrap = list.connexity != Connexity::Planar;
    const std::size_t w = static_cast<std::size_t>(grid.width);
    // In a planar grid of width 4 and height 3 this is 3, so the vertical section starts at 9; a
    // band beginning at row 1 writes horizontals from 3 and verticals from 9 + 4 = 13. No two
    // bands share a position, so they need no lock and the list is the same for any number of
    // threads.
    const std::size_t perRow = w - 1 + (wrap ? 1 : 0);
    const std::size_t verticalStart = perRow * static_cast<std::size_t>(grid.height);
    const int lastVerticalRow = grid.height - 1;
    parallelFor(threads, static_cast<std::size_t>(grid.height), [&](std::size_t first, std::size_t end) {
        const int r0 = static_cast<int>(first);
        const int r1 = static_cast<int>(end);
        CoupleWriter(grid, list, first * perRow).horizontal(wrap, r0, r1);
        // A band that holds only the last row writes no vertical couples, and one that reaches it
        // stops before it.
        if (r0 < lastVerticalRow)
            CoupleWriter(grid, list, verticalStart + first * w).vertical(r0, std::min(r1, lastVerticalRow));
    });
    if (list.connexity == Connexity::Spherical) {
        // Pole couples follow the last vertical one and fill the final 2 * width positions.
        CoupleWriter poles(grid, list, verticalStart + w * static_cast<std::size_t>(lastVerticalRow));
        poles.poles(0, SortedCouples::FirstRowPole);
        poles.poles(grid.height - 1, SortedCouples::LastRowPole);
    }
}

// Ranges of equal keys up to this length are arranged by a table.
constexpr std::ptrdiff_t kTabledEqualRange = 64;

// For each length m of 2..kTabledEqualRange, where the arrangement of m equal keys takes each
// record from: position k receives the record at table[m][k].
const std::vector<std::vector<std::uint8_t>>& equalRangeTables()
{
    static const std::vector<std::vector<std::uint8_t>> tables = [] {
        std::vector<std::vector<std::uint8_t>> made(kTabledEqualRange + 1);
        for (std::ptrdiff_t m = 2; m <= kTabledEqualRange; ++m) {
            std::vector<std::uint8_t>& from = made[static_cast<std::size_t>(m)];
            for (std::ptrdiff_t k = 0; k < m; ++k)
                from.push_back(static_cast<std::uint8_t>(k));
            auto exchange = [&](std::ptrdiff_t p, std::ptrdiff_t r) { std::swap(from[p], from[r]); };
            auto reverse = [&](std::ptrdiff_t a, std::ptrdiff_t b) { std::reverse(from.begin() + a, from.begin() + b + 1); };
            // Running the real arrangement on the numbers 0..m-1 records where each place takes
            // its record from. The result serves any codes, because the moves are given as
            // positions only.
            detail::arrangeEqualKeys(0, m - 1, exchange, reverse);
        }
        return made;
    }();
    return tables;
}

// detail::arrangeEqualKeys on the codes alone (the keys are equal): long ranges level by
// level, the short parts they end in by table.
void arrangeEqualCodes(std::uint32_t* code, std::ptrdiff_t lo, std::ptrdiff_t hi,
                       const std::vector<std::vector<std::uint8_t>>& tables)
{
    // One level of the arrangement: for lo 0 and hi 99, positions 0..98 are reversed and 49 and 99
    // exchanged; then 0..48 goes to the recursive call and 50..99 is left for the table below.
    // These steps must agree with detail::arrangeEqualKeys, which made the tables, or the order
    // would depend on the range's length.
    while (hi - lo + 1 > kTabledEqualRange) {
        const std::ptrdiff_t j = lo + (hi - lo) / 2;
        std::reverse(code + lo, code + hi);
        std::swap(code[j], code[hi]);
        arrangeEqualCodes(code, lo, j - 1, tables);
        lo = j + 1;
    }
    const std::ptrdiff_t m = hi - lo + 1;
    if (m < 2)
        return;
    // The copy is needed because writing in place would overwrite codes that later positions still
    // read.
    std::uint32_t held[kTabledEqualRange];
    std::copy(code + lo, code + hi + 1, held);
    const std::uint8_t* from = tables[static_cast<std::size_t>(m)].data();
    for (std::ptrdiff_t k = 0; k < m; ++k)
        code[lo + k] = held[from[k]];
}

void sortCompact(SortedCouples& list, std::size_t lo, std::size_t count, int threads)
{
    if (count < 2)
        return;
    std::uint32_t* code = list.code.data();
    std::uint8_t* key = list.key.data();
    const auto& tables = equalRangeTables();
    parallelPartitionSortWith(
        threads, static_cast<std::ptrdiff_t>(lo), static_cast<std::ptrdiff_t>(lo + count - 1),
        [key](std::ptrdiff_t p) { return key[p]; },
        [code, key](std::ptrdiff_t p, std::ptrdiff_t r) {
            // Code and key of one couple stand in separate arrays and have to move together.
            std::swap(code[p], code[r]);
            std::swap(key[p], key[r]);
        },
        // Equal ranges keep their keys; only the codes move.
        [code, &tables](std::ptrdiff_t from, std::ptrdiff_t to) { arrangeEqualCodes(code, from, to, tables); }, key);
}

Couple toCouple(const SortedCouples& list, std::size_t position)
{
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    couplePixels(list, list.code[position], first, second);
    const std::uint32_t w = static_cast<std::uint32_t>(list.width);
    // Pixel indices run row by row: at width 10, index 23 is row 2, column 3.
    return Couple{static_cast<std::int32_t>(first / w), static_cast<std::int32_t>(first % w),
                  static_cast<std::int32_t>(second / w), static_cast<std::int32_t>(second % w),
                  list.key[position]};
}

}  // namespace

int polePartnerColumn(int width, int column)
{
    // Also avoids a remainder by zero at width 1. At width 8, column 0 is paired with 4 and column
    // 3 with 7 % 7 = 0.
    if (width <= 1)
        return 0;
    return (width / 2 + column) % (width - 1);
}

int pixelDissimilarity(const PixelGrid& grid, int row1, int col1, int row2, int col2)
{
    return colourDistance(grid.colour[grid.index(row1, col1)], grid.colour[grid.index(row2, col2)]);
}

std::size_t coupleCount(Connexity connexity, int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    // These must equal what writeCouples writes. At width 4 and height 3: planar 9 + 8 = 17,
    // cylindrical 12 + 8 = 20 with the wrap couples, spherical 28 with 4 more at each pole.
    switch (connexity) {
    case Connexity::Cylindrical: return w * (2 * h - 1);
    case Connexity::Spherical: return w * (2 * h + 1);
    case Connexity::Planar: break;
    }
    return h * (w - 1) + w * (h - 1);
}

SortedCouples unsortedCouples(const PixelGrid& grid, Connexity connexity, int threads)
{
    SortedCouples list;
    list.connexity = connexity;
    list.width = grid.width;
    list.height = grid.height;
    const std::size_t n = coupleCount(connexity, grid.width, grid.height);
    list.code = PixelArray<std::uint32_t>(n);
    list.key = PixelArray<std::uint8_t>(n);
    // For width 0 the w - 1 in writeCouples would wrap around; the count is then 0 and the call is
    // left out.
    if (n > 0)
        writeCouples(grid, list, threads);
    return list;
}

void sortCoupleList(SortedCouples& list, int threads)
{
    const std::size_t n = list.count();
    if (list.hasPlaceholder() && n > 0) {
        // The first partition of the full list has the placeholder (key -1) as pivot:
        // nothing is smaller, so the placeholder changes places with the couple at
        // position 0, which thereby becomes the last couple. The rest is sorted as usual.
        std::rotate(list.code.begin(), list.code.begin() + 1, list.code.end());
        std::rotate(list.key.begin(), list.key.begin() + 1, list.key.end());
    }
    sortCompact(list, 0, n, threads);
    // Sorted keys have the zeros in front, so a binary search finds how many couples have distance
    // 0: keys 0, 0, 3, 7 give 2.
    list.equalColours = static_cast<std::size_t>(
        std::partition_point(list.key.begin(), list.key.end(), [](std::uint8_t key) { return key == 0; }) -
        list.key.begin());
}

void printSortStart(Connexity connexity, std::size_t count, const ProgressSink& progress)
{
    if (connexity != Connexity::Cylindrical)
        return;
    progress.print("\nReady to sort\n%zu %zu\n", count, count + 1);
    progress.flush();
}

void printSortEnd(Connexity connexity, const ProgressSink& progress)
{
    if (connexity != Connexity::Cylindrical)
        return;
    progress.print("DONE!\n");
    progress.flush();
}

SortedCouples buildSortedCouples(const PixelGrid& grid, Connexity connexity, const ProgressSink& progress, int threads)
{
    SortedCouples list = unsortedCouples(grid, connexity, threads);
    printSortStart(connexity, list.count(), progress);
    sortCoupleList(list, threads);
    printSortEnd(connexity, progress);
    return list;
}

std::vector<Couple> expandCouples(const SortedCouples& list)
{
    std::vector<Couple> out;
    out.reserve(list.count() + (list.hasPlaceholder() ? 1 : 0));
    // The placeholder is a default Couple at index 0, which moves every real couple up by one:
    // position p of the compact list is p + 1 here.
    if (list.hasPlaceholder() && list.count() > 0)
        out.emplace_back();
    for (std::size_t p = 0; p < list.count(); ++p)
        out.push_back(toCouple(list, p));
    return out;
}

std::vector<Couple> buildPlanarCouples(const PixelGrid& grid, const ProgressSink& progress)
{
    return expandCouples(buildSortedCouples(grid, Connexity::Planar, progress));
}

std::vector<Couple> buildCylindricalCouples(const PixelGrid& grid, const ProgressSink& progress)
{
    return expandCouples(buildSortedCouples(grid, Connexity::Cylindrical, progress));
}

std::vector<Couple> buildSphericalCouples(const PixelGrid& grid, const ProgressSink& progress)
{
    return expandCouples(buildSortedCouples(grid, Connexity::Spherical, progress));
}

// Sorts lo..hi with both ends included. The last callback reverses a range whole, hence the + 1
// for the exclusive end, and each key moves inside its Couple.
void sortCouples(std::vector<Couple>& list, std::ptrdiff_t lo, std::ptrdiff_t hi)
{
    if (lo >= hi)
        return;
    Couple* data = list.data();
    partitionSort(
        lo, hi, [data](std::ptrdiff_t p) { return data[p].key; },
        [data](std::ptrdiff_t p, std::ptrdiff_t r) { std::swap(data[p], data[r]); },
        [data](std::ptrdiff_t from, std::ptrdiff_t to) { std::reverse(data + from, data + to + 1); });
}

}  // namespace qelt
