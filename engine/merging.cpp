#include "engine/merging.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qelt {

namespace {

// Bounds are remembered for the sizes of most regions: up to a sixteenth of the picture,
// and never more than 65536 sizes. A large region grows by a pixel or a few at each merge,
// so its next test asks for a new size anyway.
std::size_t boundTableSize(int width, int height)
{
    const std::size_t pixels = static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
    return std::clamp<std::size_t>(pixels / 16, 256, std::size_t{1} << 16);
}

}  // namespace

MergeTest::MergeTest(int width, int height, double q)
    : q_(q), bounds_(boundTableSize(width, height), std::numeric_limits<double>::quiet_NaN())
{
    const double w = width;
    const double h = height;
    logPictureSize_ = std::log(w * w * h * h);
}

double MergeTest::computeBound(std::int64_t n) const
{
    const double size = static_cast<double>(n);
    const double capped = n > 256 ? 256.0 : size;
    return 65536.0 / (2.0 * q_ * size) * (capped * std::log(size + 2.0) - std::log(size + 1.0) + logPictureSize_);
}

double MergeTest::bound(std::int64_t n)
{
    const std::size_t at = static_cast<std::size_t>(n);
    if (at >= bounds_.size())
        return computeBound(n);
    double& b = bounds_[at];
    if (std::isnan(b))
        b = computeBound(n);
    return b;
}

bool MergeTest::accepts(const PixelGrid& grid, std::uint32_t a, std::uint32_t b)
{
    const std::int64_t na = grid.size(a);
    const std::int64_t nb = grid.size(b);
    const ColourSums& sa = grid.sums[a];
    const ColourSums& sb = grid.sums[b];
    const double da = static_cast<double>(na);
    const double db = static_cast<double>(nb);
    const double red = static_cast<double>(sa.red) / da - static_cast<double>(sb.red) / db;
    const double green = static_cast<double>(sa.green) / da - static_cast<double>(sb.green) / db;
    const double blue = static_cast<double>(sa.blue) / da - static_cast<double>(sb.blue) / db;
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

double MergeTest::rememberedBound(std::int64_t n)
{
    return static_cast<std::size_t>(n) < bounds_.size() ? bound(n) : 0.0;
}

bool mergePredicate(const PixelGrid& grid, std::uint32_t a, std::uint32_t b, double q)
{
    MergeTest test(grid.width, grid.height, q);
    return test.accepts(grid, a, b);
}

void runMergingPass(PixelGrid& grid, double q, Connexity connexity, const ProgressSink& progress)
{
    progress.print("QELT on a %dx%d image...", grid.width, grid.height);
    const SortedCouples list = buildSortedCouples(grid, connexity, progress);
    MergeTest test(grid.width, grid.height, q);
    const std::size_t n = list.count();

    // The sorted couples jump all over the picture, so the walk is bound by memory latency.
    // The couples ahead are known: their pixels' links are fetched kLinkAhead couples early,
    // and the sums of what those links point to (usually the root) kSumsAhead couples early.
    constexpr std::size_t kLinkAhead = 24;
    constexpr std::size_t kSumsAhead = 8;
    constexpr std::size_t kRing = 32;
    static_assert((kRing & (kRing - 1)) == 0 && kRing > kLinkAhead);
    std::uint32_t firsts[kRing];
    std::uint32_t seconds[kRing];
    const std::int32_t* link = grid.link.data();
    const ColourSums* sums = grid.sums.data();
    auto decodeAhead = [&](std::size_t p) {
        couplePixels(list, list.code[p], firsts[p % kRing], seconds[p % kRing]);
        __builtin_prefetch(link + firsts[p % kRing]);
        __builtin_prefetch(link + seconds[p % kRing]);
    };
    auto fetchSums = [&](std::uint32_t pixel) {
        const std::int32_t up = link[pixel];
        __builtin_prefetch(sums + (up < 0 ? pixel : static_cast<std::uint32_t>(up)));
    };
    for (std::size_t p = 0; p < std::min(n, kLinkAhead); ++p)
        decodeAhead(p);
    for (std::size_t p = 0; p < n; ++p) {
        if (p + kLinkAhead < n)
            decodeAhead(p + kLinkAhead);
        if (p + kSumsAhead < n) {
            fetchSums(firsts[(p + kSumsAhead) % kRing]);
            fetchSums(seconds[(p + kSumsAhead) % kRing]);
        }
        const std::uint32_t a = findRoot(grid, firsts[p % kRing]);
        const std::uint32_t b = findRoot(grid, seconds[p % kRing]);
        if (a != b && test.accepts(grid, a, b))
            uniteRegions(grid, a, b);
    }
    progress.print("done\n");
}

int absorptionThreshold(int width, int height)
{
    if (width <= 128 || height <= 128)
        return 10;
    return 10 * (width / 128);
}

void absorbSmallRegions(PixelGrid& grid)
{
    const std::int64_t threshold = absorptionThreshold(grid.width, grid.height);
    for (int r = 0; r < grid.height; ++r) {
        const std::uint32_t row = grid.index(r, 0);
        for (int c = 1; c < grid.width; ++c) {
            const std::uint32_t a = findRoot(grid, row + static_cast<std::uint32_t>(c));
            const std::uint32_t b = findRoot(grid, row + static_cast<std::uint32_t>(c) - 1);
            if (a != b && grid.size(a) <= threshold)
                uniteRegions(grid, a, b);
        }
    }
}

}  // namespace qelt
