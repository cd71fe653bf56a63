#pragma once

#include "base/pixel_array.h"
#include "engine/pixel_grid.h"
#include "base/progress.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qelt {

// Shape of the image domain: which pixels are neighbours.
enum class Connexity : int {
    Planar = 0,       // a flat rectangle
    Cylindrical = 1,  // the last column also touches the first
    Spherical = 2,    // as Cylindrical, and each pixel of the first and last row touches another of its row
};

// A couple of pixels with its key. A fresh record holds -1 in every field; the placeholder of the Cylindrical and
// Spherical lists keeps those values.
struct Couple {
    std::int32_t row1 = -1;
    std::int32_t col1 = -1;
    std::int32_t row2 = -1;
    std::int32_t col2 = -1;
    std::int32_t key = -1;

    friend bool operator==(const Couple&, const Couple&) = default;
};

// The key of a couple: the largest channel difference of the two pixels' working colours.
int pixelDissimilarity(const PixelGrid& grid, int row1, int col1, int row2, int col2);

// The sorted couple list in compact form, as the merging pass walks it: couple p is
// code[p] (the first pixel's index shifted left by three, and the kind of the couple in
// the low three bits) with key key[p]. The placeholder of the Cylindrical and Spherical
// lists is not stored: it always sorts to the front and is never visited.
struct SortedCouples {
    enum Kind : std::uint32_t {
        Right = 0,         // (r, c) with (r, c + 1)
        WrapRight = 1,     // (r, W - 1) with (r, 0)
        Up = 2,            // (r, c) with (r + 1, c)
        FirstRowPole = 3,  // (0, c) with (0, partner column)
        LastRowPole = 4,   // (H - 1, c) with (H - 1, partner column)
    };
    static constexpr unsigned kindBits = 3;

    Connexity connexity = Connexity::Planar;
    int width = 0;
    int height = 0;
    PixelArray<std::uint32_t> code;
    PixelArray<std::uint8_t> key;
    // How many couples at the front of a sorted list have key 0 (set by the sort): couples of
    // two pixels of one colour.
    std::size_t equalColours = 0;

    std::size_t count() const { return code.size(); }
    bool hasPlaceholder() const { return connexity != Connexity::Planar; }
};

// The partner column of a pole couple. For a picture one column wide the remainder by
// W - 1 = 0 is undefined; there every pole couple pairs the pixel with itself (column 0),
// a couple that the merging pass visits and passes over.
int polePartnerColumn(int width, int column);

// The two pixels of a couple code.
inline void couplePixels(const SortedCouples& list, std::uint32_t code, std::uint32_t& first, std::uint32_t& second)
{
    const std::uint32_t kind = code & 7u;
    first = code >> SortedCouples::kindBits;
    const std::uint32_t w = static_cast<std::uint32_t>(list.width);
    switch (kind) {
    case SortedCouples::Right: second = first + 1; break;
    case SortedCouples::WrapRight: second = first - (w - 1); break;
    case SortedCouples::Up: second = first + w; break;
    default: {
        const std::uint32_t rowStart = first - first % w;
        second = rowStart + static_cast<std::uint32_t>(polePartnerColumn(list.width, static_cast<int>(first - rowStart)));
        break;
    }
    }
}

// Number of couples N of a connexity for a W x H picture (0 for an empty picture).
std::size_t coupleCount(Connexity connexity, int width, int height);

// Builds the couple list of a connexity, computes every key and sorts it. Before the sort
// the list holds, in this order: each row's horizontal couples (r, c)-(r, c + 1) left to
// right, rows from 0, with the wrapping couple (r, W - 1)-(r, 0) at the end of each row
// unless Planar; then the vertical couples (r, c)-(r + 1, c) row by row; for Spherical the
// first row's couples (0, c)-(0, partner column), then the last row's; and, unless Planar,
// a placeholder record at the very end. The Cylindrical list announces its sort on the
// progress sink. Bands of rows are written, and the parts of the sort sorted, on up to
// `threads` threads; the list is the same whatever their number.
SortedCouples buildSortedCouples(const PixelGrid& grid, Connexity connexity, const ProgressSink& progress,
                                 int threads = 1);

// The lines buildSortedCouples prints before and after sorting a list of `count` couples:
// only the Cylindrical list announces its sort. A pass that walks a list sorted earlier
// prints them all the same.
void printSortStart(Connexity connexity, std::size_t count, const ProgressSink& progress);
void printSortEnd(Connexity connexity, const ProgressSink& progress);

// The two halves of buildSortedCouples, for measuring each: the list in the order above with
// every key, unsorted; then its sort, which leaves the placeholder out.
SortedCouples unsortedCouples(const PixelGrid& grid, Connexity connexity, int threads = 1);
void sortCoupleList(SortedCouples& list, int threads = 1);

// The same lists as plain records, placeholder included at position 0 of the Cylindrical
// and Spherical lists: for inspection and tests. The merging pass uses the compact form.
std::vector<Couple> buildPlanarCouples(const PixelGrid& grid, const ProgressSink& progress = {});
std::vector<Couple> buildCylindricalCouples(const PixelGrid& grid, const ProgressSink& progress = {});
std::vector<Couple> buildSphericalCouples(const PixelGrid& grid, const ProgressSink& progress = {});
std::vector<Couple> expandCouples(const SortedCouples& list);

// Sorts the records at positions lo..hi of a list by increasing key (see partitionSort).
void sortCouples(std::vector<Couple>& list, std::ptrdiff_t lo, std::ptrdiff_t hi);

}  // namespace qelt
