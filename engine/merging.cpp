#include "engine/merging.h"

#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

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
    : q_(q), bounds_(boundTableSize(width, height))
{
    std::fill(bounds_.begin(), bounds_.end(), std::numeric_limits<double>::quiet_NaN());
    const double w = width;
    const double h = height;
    logPictureSize_ = std::log(w * w * h * h);
    // The sums are at most 255 per pixel, so every product of acceptsSurely is at most
    // 256 * na * nb <= 64 * pixels^2, within 63 bits up to 2^28 pixels.
    const std::int64_t pixels = static_cast<std::int64_t>(std::max(width, 0)) * std::max(height, 0);
    if (q_ > 0 && pixels <= (std::int64_t{1} << 28)) {
        limits_ = PixelArray<std::int16_t>(bounds_.size());
        std::fill(limits_.begin(), limits_.end(), std::int16_t{0});
    }
}

double MergeTest::computeBound(std::int64_t n) const
{
    const double size = static_cast<double>(n);
    const double capped = n > 256 ? 256.0 : size;
    return 65536.0 / (2.0 * q_ * size) * (capped * std::log(size + 2.0) - std::log(size + 1.0) + logPictureSize_);
}

double MergeTest::newBound(std::int64_t n)
{
    const double b = computeBound(n);
    const std::size_t at = static_cast<std::size_t>(n);
    if (at < bounds_.size())
        bounds_[at] = b;
    if (at < limits_.size() && b > 1.0) {
        // The largest t <= 256 with t * t <= b - 1; the squares are exact in double.
        std::int32_t t = static_cast<std::int32_t>(std::sqrt(std::min(b - 1.0, 65536.0)));
        while (t > 0 && static_cast<double>(t) * t > b - 1.0)
            --t;
        while (t < 256 && static_cast<double>(t + 1) * (t + 1) <= b - 1.0)
            ++t;
        limits_[at] = static_cast<std::int16_t>(t);
    }
    return b;
}

namespace {

// The links of the pixel grid: a node's parent, or minus its region's size at a tree root.
struct Links {
    std::int32_t* at;
    std::int32_t operator[](std::uint32_t i) const { return at[i]; }
    void set(std::uint32_t i, std::int32_t value) const { at[i] = value; }
};

// The root of a node's region, halving the path on the way: every node passed is linked to
// its grandparent.
inline std::uint32_t findRootHalving(Links link, std::uint32_t node)
{
    while (link[node] >= 0) {
        const std::uint32_t parent = static_cast<std::uint32_t>(link[node]);
        const std::int32_t grandparent = link[parent];
        if (grandparent < 0)
            return parent;
        link.set(node, grandparent);
        node = static_cast<std::uint32_t>(grandparent);
    }
    return node;
}

// The same, for the walk: a pixel is nearly always its own root, a root's child or grandchild,
// so those cases are decided by selection rather than by branches that the processor would
// mispredict half the time. The node is then linked straight to the root.
inline std::uint32_t findRootShort(Links link, std::uint32_t node)
{
    // rootOr(up, x, y) is x where the link up marks a root, else y. Written with a mask, since
    // compilers turn the equivalent conditional expression back into a branch.
    const auto rootOr = [](std::int32_t up, std::uint32_t x, std::uint32_t y) {
        return y + ((x - y) & static_cast<std::uint32_t>(up >> 31));
    };
    const std::int32_t up = link[node];
    const std::uint32_t parent = rootOr(up, node, static_cast<std::uint32_t>(up));
    const std::int32_t upUp = link[parent];
    std::uint32_t root = rootOr(upUp, parent, static_cast<std::uint32_t>(upUp));
    if (link[root] >= 0) [[unlikely]]
        root = findRootHalving(link, root);
    // A root keeps its link; anything else now links straight to the root.
    link.set(node, static_cast<std::int32_t>(rootOr(up, static_cast<std::uint32_t>(up), root)));
    return root;
}

// The pixels of couple p, decoded fast for the kinds every connexity has.
struct CoupleDecoder {
    const SortedCouples& list;
    std::uint32_t steps[3];

    explicit CoupleDecoder(const SortedCouples& l)
        : list(l), steps{1u, 1u - static_cast<std::uint32_t>(l.width), static_cast<std::uint32_t>(l.width)}
    {
    }
    void operator()(std::size_t p, std::uint32_t& first, std::uint32_t& second) const
    {
        const std::uint32_t code = list.code[p];
        const std::uint32_t kind = code & 7u;
        if (kind <= SortedCouples::Up) {
            first = code >> SortedCouples::kindBits;
            second = first + steps[kind];
        } else {
            couplePixels(list, code, first, second);
        }
    }
};

// The result asks that the second region's root stays the root of a merged region. Linking
// that way makes long chains (a large region hung under a single pixel), and the walk then
// spends its time climbing them. So the walk links the smaller region under the larger, and
// each tree root remembers which pixel the result wants as root: its owner, kept in the label
// array (-1: the tree root itself). Sizes and sums live on tree roots, so the merge test sees
// exactly the regions it would see otherwise; the owners take over at the end (handToOwners).
//
// Merges the regions of the different tree roots a (the first pixel's) and b (the second's).
template <typename Sums>
inline void uniteOwned(Links link, std::int32_t* owner, Sums* sums, std::uint32_t a, std::uint32_t b)
{
    // The larger tree keeps its root. When that is a's, the merged region's owner is b's:
    // b itself while it is a single pixel (never an owner then), else what b remembers.
    if (link[a] < link[b]) {
        owner[a] = link[b] == -1 || owner[b] < 0 ? static_cast<std::int32_t>(b) : owner[b];
        std::swap(a, b);
    }
    RegionSums::addTo(sums[b], sums[a]);
    link.set(b, link[b] + link[a]);
    link.set(a, static_cast<std::int32_t>(b));
}

// The walk over the sorted couples from position `begin` on, for sums stored as Sums records.
template <typename Sums>
void walkCouples(PixelGrid& grid, const SortedCouples& list, std::size_t begin, MergeTest& test, Sums* sums)
{
    const std::size_t n = list.count();
    const Links link{grid.link.data()};
    std::int32_t* owner = grid.label.data();

    // The sorted couples jump all over the picture, so the walk is bound by memory latency.
    // The couples ahead are known: their pixels' links and sums (a pixel not yet merged is its
    // own root) are fetched kAhead couples early.
    constexpr std::size_t kAhead = 32;
    constexpr std::size_t kRing = 64;
    static_assert((kRing & (kRing - 1)) == 0 && kRing > kAhead);
    std::uint32_t firsts[kRing];
    std::uint32_t seconds[kRing];
    const CoupleDecoder decode(list);
    auto decodeAhead = [&](std::size_t p) {
        std::uint32_t& first = firsts[p % kRing];
        std::uint32_t& second = seconds[p % kRing];
        decode(p, first, second);
        __builtin_prefetch(link.at + first);
        __builtin_prefetch(link.at + second);
        __builtin_prefetch(sums + first);
        __builtin_prefetch(sums + second);
    };
    for (std::size_t p = begin; p < std::min(n, begin + kAhead); ++p)
        decodeAhead(p);
    for (std::size_t p = begin; p < n; ++p) {
        if (p + kAhead < n)
            decodeAhead(p + kAhead);
        const std::uint32_t a = findRootShort(link, firsts[p % kRing]);
        const std::uint32_t b = findRootShort(link, seconds[p % kRing]);
        if (a == b ||
            !test.accepts(-std::int64_t{link[a]}, sumsValue(sums[a]), -std::int64_t{link[b]}, sumsValue(sums[b])))
            continue;
        uniteOwned(link, owner, sums, a, b);
    }
}

// Bit i of a bit set of words.
inline bool bitAt(const std::uint64_t* bits, std::size_t i)
{
    return (bits[i / 64] >> (i % 64)) & 1u;
}
inline void setBit(std::uint64_t* bits, std::size_t i)
{
    bits[i / 64] |= std::uint64_t{1} << (i % 64);
}

// Where the bands of walkEqualColoursInBands begin, and the end of the last: whole 64-pixel
// blocks near the start of a row. Each band holds about as many couples of equal colours as
// the others, and its first row is, of the rows near there, the one with the fewest such
// couples up from the row below: a region across a band's edge is left for later from its
// first couple across on. Both are judged from every 16th couple.
std::vector<std::uint32_t> bandEdges(const SortedCouples& list, std::size_t pixels, int bands)
{
    const std::size_t rows = static_cast<std::size_t>(std::max(list.height, 1));
    const std::uint32_t width = static_cast<std::uint32_t>(std::max(list.width, 1));
    std::vector<std::size_t> perRow(rows + 1, 0);
    std::vector<std::size_t> upFrom(rows, 0);
    for (std::size_t p = 0; p < list.equalColours; p += 16) {
        const std::uint32_t code = list.code[p];
        const std::uint32_t row = (code >> SortedCouples::kindBits) / width;
        ++perRow[row + 1];
        upFrom[row] += (code & 7u) == SortedCouples::Up;
    }
    std::partial_sum(perRow.begin(), perRow.end(), perRow.begin());
    const std::size_t reach = rows / (8 * static_cast<std::size_t>(bands));
    std::vector<std::uint32_t> edges(static_cast<std::size_t>(bands) + 1, 0);
    for (std::size_t band = 1; band < edges.size(); ++band) {
        const std::size_t share = perRow.back() * band / static_cast<std::size_t>(bands);
        const std::size_t even = static_cast<std::size_t>(std::lower_bound(perRow.begin(), perRow.end(), share) - perRow.begin());
        std::size_t best = std::clamp<std::size_t>(even, 1, rows - 1);
        for (std::size_t row = std::max<std::size_t>(even, reach + 1) - reach; row <= std::min(even + reach, rows - 1); ++row)
            if (upFrom[row - 1] < upFrom[best - 1])
                best = row;
        edges[band] = std::max(edges[band - 1], static_cast<std::uint32_t>(std::min(pixels, best * width / 64 * 64)));
    }
    edges.back() = static_cast<std::uint32_t>(pixels);
    return edges;
}

// The couples of equal colours on several threads, with the sequential walk's result.
//
// The couples of key 0 come first in the list. Starting from one-pixel regions, every such
// couple whose two regions differ merges (mergesEqualColours), so only the order of the merges
// matters, through the owners. The picture is cut into bands of whole 64-pixel blocks, one per
// thread, and each thread walks the couples inside its band in list order, on the links, sums,
// owners and marks of its own pixels only. A couple that leaves the band (at a band's edge)
// taints, at its turn, the region it touches in each band, and is left for later, as is every
// couple that meets a tainted region: its regions are tainted in turn. An untainted region has
// then only ever met couples of its band and merged as the sequential walk merges it; a
// tainted one stopped changing when it was tainted, in the state the sequential walk had given
// it. The couples left for later, replayed in list order on one thread, bring the tainted
// regions to the end of the sequential walk too. Returns the couples walked.
template <typename Sums>
std::size_t walkEqualColoursInBands(PixelGrid& grid, const SortedCouples& list, Sums* sums, int bands)
{
    const std::size_t equal = list.equalColours;
    const std::size_t pixels = grid.pixelCount();
    const std::size_t blocks = (pixels + 63) / 64;
    const Links link{grid.link.data()};
    std::int32_t* owner = grid.label.data();
    // Tainted tree roots, by pixel; each band's words are its own, as its pixels are.
    PixelArray<std::uint64_t> tainted(blocks);
    // Couples left for later, by position; written by every band, so atomically.
    PixelArray<std::uint64_t> later((equal + 63) / 64);
    std::fill(tainted.begin(), tainted.end(), std::uint64_t{0});
    std::fill(later.begin(), later.end(), std::uint64_t{0});
    const auto leaveForLater = [&later](std::size_t p) {
        std::atomic_ref<std::uint64_t>(later[p / 64]).fetch_or(std::uint64_t{1} << (p % 64), std::memory_order_relaxed);
    };
    const CoupleDecoder decode(list);

    const std::vector<std::uint32_t> edges = bandEdges(list, pixels, bands);
    parallelFor(bands, static_cast<std::size_t>(bands), [&](std::size_t band, std::size_t) {
        const std::uint32_t lo = edges[band];
        const std::uint32_t span = edges[band + 1] - lo;
        std::uint64_t* marks = tainted.data();
        // The couples that touch the band, found and fetched kAhead of their turn.
        constexpr std::size_t kAhead = 32;
        constexpr std::size_t kRing = 64;
        static_assert((kRing & (kRing - 1)) == 0 && kRing > kAhead);
        std::uint32_t firsts[kRing];
        std::uint32_t seconds[kRing];
        std::size_t positions[kRing];
        std::size_t found = 0;
        std::size_t scan = 0;
        const auto findNext = [&] {
            for (; scan < equal; ++scan) {
                std::uint32_t first, second;
                decode(scan, first, second);
                const bool firstIn = first - lo < span;
                const bool secondIn = second - lo < span;
                if (!firstIn && !secondIn)
                    continue;
                const std::size_t slot = found++ % kRing;
                firsts[slot] = first;
                seconds[slot] = second;
                positions[slot] = scan++;
                if (firstIn && secondIn) {
                    __builtin_prefetch(link.at + first);
                    __builtin_prefetch(link.at + second);
                    __builtin_prefetch(sums + first);
                    __builtin_prefetch(sums + second);
                }
                return;
            }
        };
        while (found < kAhead && scan < equal)
            findNext();
        for (std::size_t done = 0; done < found; ++done) {
            findNext();
            const std::size_t slot = done % kRing;
            const std::uint32_t first = firsts[slot];
            const std::uint32_t second = seconds[slot];
            const bool firstIn = first - lo < span;
            const bool secondIn = second - lo < span;
            if (!(firstIn && secondIn)) {
                // A couple across the band's edge: the band's side is tainted from now on; the
                // band of the first pixel leaves the couple for later.
                setBit(marks, findRootShort(link, firstIn ? first : second));
                if (firstIn)
                    leaveForLater(positions[slot]);
                continue;
            }
            const std::uint32_t a = findRootShort(link, first);
            const std::uint32_t b = findRootShort(link, second);
            if (a == b)
                continue;
            if (bitAt(marks, a) || bitAt(marks, b)) {
                setBit(marks, a);
                setBit(marks, b);
                leaveForLater(positions[slot]);
                continue;
            }
            uniteOwned(link, owner, sums, a, b);
        }
    });

    // The couples left for later, in list order.
    for (std::size_t word = 0; word < later.size(); ++word) {
        for (std::uint64_t bits = later[word]; bits != 0; bits &= bits - 1) {
            std::uint32_t first, second;
            decode(word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)), first, second);
            const std::uint32_t a = findRootShort(link, first);
            const std::uint32_t b = findRootShort(link, second);
            if (a != b)
                uniteOwned(link, owner, sums, a, b);
        }
    }
    return equal;
}

// Hands each region to its owner: the owner takes the size and sums and the tree root links
// to it. The owner's own old link is dropped, which leaves a valid forest: whatever led to
// the owner still does, and everything else leads to the old tree root and on to the owner.
template <typename Sums>
void handToOwners(PixelGrid& grid, Sums* sums)
{
    std::int32_t* link = grid.link.data();
    std::int32_t* owner = grid.label.data();
    const std::size_t pixels = grid.pixelCount();
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::int32_t to = owner[i];
        if (to < 0)
            continue;
        owner[i] = -1;
        if (link[i] >= 0)
            continue;
        owner[to] = -1;
        link[to] = link[i];
        sums[to] = sums[i];
        link[i] = to;
    }
}

// A thread walks the couples of equal colours of a band of the picture when there are at
// least this many of them per thread; fewer would not repay starting it and moving its
// band's regions back to the cache of the thread that walks on (measured on 2 cores: a
// 640 x 427 photo with 191,010 such couples walked slower in two bands than in one).
constexpr std::size_t kEqualColoursPerBand = std::size_t{1} << 17;

// The walk: the couples of equal colours in bands on up to `threads` threads, when the test
// passes any two regions of one colour; then the rest of the couples in order on one thread,
// since each decision there depends on the ones before.
template <typename Sums>
void walkAndHand(PixelGrid& grid, const SortedCouples& list, MergeTest& test, Sums* sums, int threads)
{
    std::fill(grid.label.begin(), grid.label.end(), -1);
    const int bands = static_cast<int>(std::clamp<std::size_t>(list.equalColours / kEqualColoursPerBand, 1,
                                                                static_cast<std::size_t>(std::max(threads, 1))));
    std::size_t begin = 0;
    if (bands > 1 && mergesEqualColours(test.q(), grid.pixelCount()))
        begin = walkEqualColoursInBands(grid, list, sums, bands);
    walkCouples(grid, list, begin, test, sums);
    handToOwners(grid, sums);
}

}  // namespace

void printPassStart(const PixelGrid& grid, const ProgressSink& progress)
{
    progress.print("QELT on a %dx%d image...", grid.width, grid.height);
}

SortedCouples sortCouplesForWalks(const PixelGrid& grid, Connexity connexity, const ProgressSink& progress,
                                  int threads)
{
    SortedCouples list = buildSortedCouples(grid, connexity, progress, threads);
    // The keys have done their work once the couples are sorted; the walk's scratch is made
    // only later, so that the two never take memory at the same time.
    list.key = {};
    return list;
}

void walkSortedCouples(PixelGrid& grid, const SortedCouples& list, double q, int threads)
{
    makeLabelArray(grid);
    MergeTest test(grid.width, grid.height, q);
    if (grid.sums.isWide())
        walkAndHand(grid, list, test, grid.sums.wide(), threads);
    else
        walkAndHand(grid, list, test, grid.sums.narrow(), threads);
}

SortedCouples runMergingPass(PixelGrid& grid, double q, Connexity connexity, const ProgressSink& progress, int threads)
{
    printPassStart(grid, progress);
    SortedCouples list = sortCouplesForWalks(grid, connexity, progress, threads);
    walkSortedCouples(grid, list, q, threads);
    progress.print("done\n");
    return list;
}

void runMergingPass(PixelGrid& grid, double q, const SortedCouples& sorted, const ProgressSink& progress, int threads)
{
    printPassStart(grid, progress);
    printSortStart(sorted.connexity, sorted.count(), progress);
    printSortEnd(sorted.connexity, progress);
    walkSortedCouples(grid, sorted, q, threads);
    progress.print("done\n");
}

int absorptionThreshold(int width, int height)
{
    if (width <= 128 || height <= 128)
        return 10;
    return 10 * (width / 128);
}

void absorbSmallRegions(PixelGrid& grid, int threads)
{
    // On four threads or more the regions above the threshold are found first (absorption.cpp);
    // on two, finding them costs about what the scan then saves.
    if (const int workers = threadsForPicture(threads, grid.width, grid.height); workers >= 4) {
        absorbSmallRegionsInParallel(grid, workers);
        return;
    }
    const std::int64_t threshold = absorptionThreshold(grid.width, grid.height);
    const Links link{grid.link.data()};
    for (int r = 0; r < grid.height; ++r) {
        const std::uint32_t row = grid.index(r, 0);
        // The root of the left neighbour: the last pixel's root, or the root it was merged into.
        std::uint32_t left = findRootShort(link, row);
        for (int c = 1; c < grid.width; ++c) {
            const std::uint32_t a = findRootShort(link, row + static_cast<std::uint32_t>(c));
            if (a != left && grid.size(a) <= threshold)
                uniteRegions(grid, a, left);
            else
                left = a;
        }
    }
}

}  // namespace qelt
