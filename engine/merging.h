#pragma once

#include "engine/couples.h"
#include "engine/pixel_grid.h"
#include "base/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qelt {

// The statistical merge test for one picture size and one Q. A region's bound depends only
// on its size, so bounds are computed once per size and remembered.
class MergeTest {
public:
    MergeTest(int width, int height, double q);

    // b^2 of a region of n pixels.
    double bound(std::int64_t n)
    {
        const std::size_t at = static_cast<std::size_t>(n);
        if (at < bounds_.size() && !std::isnan(bounds_[at]))
            return bounds_[at];
        return newBound(n);
    }
    // Whether the regions of the two different roots a and b are to be merged.
    bool accepts(const PixelGrid& grid, std::uint32_t a, std::uint32_t b)
    {
        return accepts(grid.size(a), grid.sums[a], grid.size(b), grid.sums[b]);
    }
    // The same for two regions given by their sizes and colour sums: acceptsSurely, which
    // decides most couples of a merging pass cheaply, else acceptsExactly.
    bool accepts(std::int64_t na, const ColourSums& sa, std::int64_t nb, const ColourSums& sb)
    {
        return acceptsSurely(na, sa, nb, sb) || acceptsExactly(na, sa, nb, sb);
    }
    // The test itself, in doubles from the means.
    bool acceptsExactly(std::int64_t na, const ColourSums& sa, std::int64_t nb, const ColourSums& sb);
    // True only where acceptsExactly() is true, decided in integers from remembered bounds;
    // false says nothing.
    bool acceptsSurely(std::int64_t na, const ColourSums& sa, std::int64_t nb, const ColourSums& sb) const;

    double q() const { return q_; }

    // How many sizes the test remembers bounds for, and remembering those of sizes [from, to)
    // now. Once every one is remembered, the test writes nothing and threads may share it.
    std::size_t rememberedSizes() const { return bounds_.size(); }
    void remember(std::size_t from, std::size_t to);

private:
    double computeBound(std::int64_t n) const;
    // Computes the bound of a size not yet remembered, and remembers it if the table holds it.
    double newBound(std::int64_t n);
    // The bound of a size that the table holds, or 0.
    double rememberedBound(std::int64_t n) { return static_cast<std::size_t>(n) < bounds_.size() ? bound(n) : 0.0; }

    double q_;
    double logPictureSize_;
    // By size; NaN until computed. Pixel arrays, so that a run after the first finds the
    // memory of the last run's tables instead of having the system fault it in again.
    PixelArray<double> bounds_;
    // By size, once its bound is remembered: a whole number t with t * t <= bound - 1, at most
    // 256, or 0. Empty where the products of acceptsSurely could leave 64 bits.
    PixelArray<std::int16_t> limits_;
};

inline bool MergeTest::acceptsSurely(std::int64_t na, const ColourSums& sa, std::int64_t nb, const ColourSums& sb) const
{
    // Let t be the larger limit of the two sizes. |sa/na - sb/nb| < t in every channel is,
    // multiplied out, |sa * nb - sb * na| < t * na * nb. Then the difference acceptsExactly()
    // computes with rounded divisions is within 1e-13 of the exact one (the means lie in
    // 0..255), so its square is below t * t + 1e-9 < bound: acceptsExactly() passes it by its
    // remembered-bound rule. With t = 0 nothing passes here.
    const std::size_t sizes = limits_.size();
    const std::int64_t ta = static_cast<std::size_t>(na) < sizes ? limits_[static_cast<std::size_t>(na)] : 0;
    const std::int64_t tb = static_cast<std::size_t>(nb) < sizes ? limits_[static_cast<std::size_t>(nb)] : 0;
    const std::int64_t span = std::max(ta, tb) * na * nb;
    const auto within = [&](std::int64_t x, std::int64_t y) {
        const std::int64_t d = x * nb - y * na;
        return (d < span) & (-d < span);
    };
    return within(sa.red, sb.red) & within(sa.green, sb.green) & within(sa.blue, sb.blue);
}

inline bool MergeTest::acceptsExactly(std::int64_t na, const ColourSums& sa, std::int64_t nb, const ColourSums& sb)
{
    // The six means, two divisions per instruction. Each lane is rounded exactly as a single
    // division would be, so the differences are the same to the last bit.
    typedef double Pair __attribute__((vector_size(16)));
    const double da = static_cast<double>(na);
    const double db = static_cast<double>(nb);
    const Pair redGreenA = Pair{static_cast<double>(sa.red), static_cast<double>(sa.green)} / Pair{da, da};
    const Pair blueARedB = Pair{static_cast<double>(sa.blue), static_cast<double>(sb.red)} / Pair{da, db};
    const Pair greenBlueB = Pair{static_cast<double>(sb.green), static_cast<double>(sb.blue)} / Pair{db, db};
    const double red = redGreenA[0] - blueARedB[1];
    const double green = redGreenA[1] - greenBlueB[0];
    const double blue = blueARedB[0] - greenBlueB[1];
    const double largest = std::max(red * red, std::max(green * green, blue * blue));

    // With Q > 0 both bounds are positive, and the rounded sum of two such numbers is never
    // below either of them. So a difference under the remembered bound of one region passes
    // the test whatever the other's bound: a large region, whose bound would cost three
    // logarithms at a new size on nearly every merge, is then not asked for its bound at all.
    if (q_ > 0) {
        const double known = std::max(rememberedBound(na), rememberedBound(nb));
        if (largest < known)
            return true;
    }
    // The threshold; every channel's squared mean difference must be strictly below it.
    const double v = bound(na) + bound(nb);
    return red * red < v && green * green < v && blue * blue < v;
}

// Whether the merge test at q passes two regions of one mean colour, whatever their sizes up
// to `pixels`: their difference is 0, and the test's bound, 65536 / (2 q n) times a factor of
// at least log(3 / 2), stays above 0 as long as 2 q n is far from overflowing.
inline bool mergesEqualColours(double q, std::size_t pixels)
{
    return q > 0 && q * static_cast<double>(pixels) <= 1e299;
}

// Builds and sorts the couples of the connexity, then walks them once, merging the regions
// of every couple that passes the test. The second pixel's region always absorbs the first's:
// its root stays the root. The label array serves as scratch and is left at -1 throughout.
// The couples are built and sorted on up to `threads` threads, and walked in bands of the
// picture on as many; the couples that meet a region across a band's edge are walked in list
// order on one thread, alongside the bands from three threads on, else after them. The result
// is the same for every number of threads. Returns the sorted couples without their keys, for a later pass over the same
// working colours.
SortedCouples runMergingPass(PixelGrid& grid, double q, Connexity connexity, const ProgressSink& progress,
                             int threads = 1);

// The line a merging pass starts with; it ends with "done" and a line break.
void printPassStart(const PixelGrid& grid, const ProgressSink& progress);

// The same pass over couples sorted earlier, walked instead of sorted anew: `sorted` must be the
// list that runMergingPass or sortCouplesForWalks gave for the same working colours, its
// connexity the pass's. Prints the same lines, the sort's included, and merges the same regions.
void runMergingPass(PixelGrid& grid, double q, const SortedCouples& sorted, const ProgressSink& progress,
                    int threads = 1);

// The two halves of runMergingPass, for segmenting one picture at several Qs: the couples and
// their order do not depend on Q, so they are sorted once (the list is returned without its
// keys, which the walk does not read) and walked once per Q. walkSortedCouples needs a grid
// whose roots hold their regions' sizes and sums: as built, after resetRegions, or after a walk
// of other couples (where a region already spans two bands, the whole walk is on one thread).
// It prints no progress line.
SortedCouples sortCouplesForWalks(const PixelGrid& grid, Connexity connexity, const ProgressSink& progress,
                                  int threads = 1);
void walkSortedCouples(PixelGrid& grid, const SortedCouples& list, double q, int threads = 1);

// The size up to which absorbSmallRegions merges a region into its left neighbour.
int absorptionThreshold(int width, int height);

// Merges every region of at most absorptionThreshold pixels into the region of its left
// neighbour, scanning rows from 0 and columns from 1, whatever the colours. With four threads
// or more the regions above the threshold are found on them first; the scan, whose order
// decides the result, then visits only the pixels of the others. The result is the same for
// every number of threads.
void absorbSmallRegions(PixelGrid& grid, int threads = 1);
// Its form for several threads, on `threads` whatever the picture's size; the same result on
// any number.
void absorbSmallRegionsInParallel(PixelGrid& grid, int threads);

}  // namespace qelt
