#include "engine/merging.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>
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

// The walk's access to the links: plain, or as relaxed atomics while look-ahead threads read
// them. A link only ever moves up its tree (a root is linked under another root, a node is
// linked to its root), so a reader sees some valid forest at every step.
template <bool Shared>
struct Links {
    std::int32_t* at;
    std::int32_t operator[](std::uint32_t i) const
    {
        if constexpr (Shared)
            return std::atomic_ref<std::int32_t>(at[i]).load(std::memory_order_relaxed);
        else
            return at[i];
    }
    void set(std::uint32_t i, std::int32_t value) const
    {
        if constexpr (Shared)
            std::atomic_ref<std::int32_t>(at[i]).store(value, std::memory_order_relaxed);
        else
            at[i] = value;
    }
};

// The root of a node's region, halving the path on the way: every node passed is linked to
// its grandparent.
template <bool Shared>
inline std::uint32_t findRootHalving(Links<Shared> link, std::uint32_t node)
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
template <bool Shared>
inline std::uint32_t findRootShort(Links<Shared> link, std::uint32_t node)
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

// Couples found to be no-ops ahead of the walk by look-ahead threads: bit p % 64 of word
// p / 64 is set once couple p's two pixels are known to lie in one region. Regions only grow,
// so a set bit is true whenever the walk reads it, and the walk needs no ordering with the
// threads that set it; a clear bit says nothing. The result is thus the sequential walk's
// whatever the threads manage to find.
struct LookAhead {
    // How many blocks of 64 couples ahead of the walk the look-ahead threads work at most:
    // the further ahead, the fewer of the couples that will be no-ops are settled yet.
    static constexpr std::size_t kLead = 24;

    explicit LookAhead(std::size_t couples) : blocks((couples + 63) / 64), noops(blocks)
    {
        std::fill(noops.begin(), noops.end(), std::uint64_t{0});
    }
    std::uint64_t word(std::size_t block)
    {
        return std::atomic_ref<std::uint64_t>(noops[block]).load(std::memory_order_relaxed);
    }

    std::size_t blocks;
    PixelArray<std::uint64_t> noops;
    std::atomic<std::size_t> walked{0};  // the block the walk is in
    std::atomic<std::size_t> next{1};    // the next block for a look-ahead thread
    std::atomic<bool> finished{false};
};

// What a look-ahead thread does until the walk ends: takes the next block ahead of the walk,
// skipping those the walk has reached, and marks the couples whose pixels have one root. The
// roots are looked up without changing a link.
void lookAhead(LookAhead& ahead, const SortedCouples& list, std::int32_t* linkArray)
{
    const Links<true> link{linkArray};
    const CoupleDecoder decode(list);
    const auto root = [&link](std::uint32_t node) {
        for (std::int32_t up; (up = link[node]) >= 0;)
            node = static_cast<std::uint32_t>(up);
        return node;
    };
    while (!ahead.finished.load(std::memory_order_relaxed)) {
        const std::size_t walked = ahead.walked.load(std::memory_order_relaxed);
        std::size_t block = ahead.next.load(std::memory_order_relaxed);
        if (block >= ahead.blocks)
            return;
        if (block <= walked) {
            ahead.next.compare_exchange_weak(block, walked + 1, std::memory_order_relaxed);
            continue;
        }
        if (block > walked + LookAhead::kLead) {
            std::this_thread::yield();
            continue;
        }
        if (!ahead.next.compare_exchange_weak(block, block + 1, std::memory_order_relaxed))
            continue;
        const std::size_t begin = block * 64;
        const std::size_t end = std::min(begin + 64, list.count());
        std::uint64_t mask = 0;
        for (std::size_t p = begin; p < end; ++p) {
            std::uint32_t first, second;
            decode(p, first, second);
            mask |= std::uint64_t{root(first) == root(second)} << (p - begin);
        }
        if (mask != 0)
            std::atomic_ref<std::uint64_t>(ahead.noops[block]).store(mask, std::memory_order_relaxed);
    }
}

// The walk over the sorted couples, for sums stored as Sums records; with look-ahead threads
// when `ahead` is given (Shared).
template <bool Shared, typename Sums>
void walkCouples(PixelGrid& grid, const SortedCouples& list, MergeTest& test, Sums* sums, LookAhead* ahead)
{
    const std::size_t n = list.count();

    // The result asks that the second region's root stays the root of a merged region. Linking
    // that way makes long chains (a large region hung under a single pixel), and the walk then
    // spends its time climbing them. So the walk links the smaller region under the larger, and
    // each tree root remembers which pixel the result wants as root: its owner, kept in the
    // label array (-1: the tree root itself). Sizes and sums live on tree roots, so the merge
    // test sees exactly the regions it would see otherwise; the owners take over at the end.
    const Links<Shared> link{grid.link.data()};
    std::int32_t* owner = grid.label.data();
    std::fill(grid.label.begin(), grid.label.end(), -1);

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
        if constexpr (Shared) {
            if ((ahead->word(p / 64) >> (p % 64)) & 1u)
                return;
        }
        __builtin_prefetch(link.at + first);
        __builtin_prefetch(link.at + second);
        __builtin_prefetch(sums + first);
        __builtin_prefetch(sums + second);
    };
    for (std::size_t p = 0; p < std::min(n, kAhead); ++p)
        decodeAhead(p);
    std::uint64_t noops = 0;
    for (std::size_t p = 0; p < n; ++p) {
        if (p + kAhead < n)
            decodeAhead(p + kAhead);
        if constexpr (Shared) {
            // Each block: say where the walk is, and take what the look-ahead found in it.
            if (p % 64 == 0) {
                ahead->walked.store(p / 64, std::memory_order_relaxed);
                noops = ahead->word(p / 64);
            }
            if ((noops >> (p % 64)) & 1u)
                continue;
        }
        std::uint32_t a = findRootShort(link, firsts[p % kRing]);
        std::uint32_t b = findRootShort(link, seconds[p % kRing]);
        if (a == b ||
            !test.accepts(-std::int64_t{link[a]}, sumsValue(sums[a]), -std::int64_t{link[b]}, sumsValue(sums[b])))
            continue;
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
    if constexpr (Shared)
        ahead->finished.store(true, std::memory_order_relaxed);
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

// Look-ahead threads are off: measured on 2 cores they made astronaut (512 x 512) up to 1.6
// times slower on 2 threads than on 1, and gained nothing at 2048 x 2048. A look-ahead thread
// reads the links the walk writes, so the walk must take each such cache line back from the
// other core before writing it again: its own processor time grew by a fifth or more, while
// the thread had marked only a small share of the couples by the time the walk reached them.
// The walk keeps them for study (bench/walk_study); their marks never change a result.
constexpr std::size_t kLookAheadCouples = std::size_t{1} << 62;

// The walk, with threads - 1 look-ahead threads where the list is long enough to repay them.
template <typename Sums>
void walkAndHand(PixelGrid& grid, const SortedCouples& list, MergeTest& test, Sums* sums, int threads)
{
    if (threads <= 1 || list.count() < kLookAheadCouples) {
        walkCouples<false>(grid, list, test, sums, nullptr);
    } else {
        LookAhead ahead(list.count());
        std::vector<std::jthread> helpers;
        for (int t = 1; t < threads; ++t) {
            // The walk does without a look-ahead thread that the system refuses.
            try {
                helpers.emplace_back([&ahead, &list, &grid] { lookAhead(ahead, list, grid.link.data()); });
            } catch (const std::system_error&) {
                break;
            }
        }
        walkCouples<true>(grid, list, test, sums, &ahead);
    }
    handToOwners(grid, sums);
}

// The line a merging pass starts with; it ends with "done".
void printPassStart(const PixelGrid& grid, const ProgressSink& progress)
{
    progress.print("QELT on a %dx%d image...", grid.width, grid.height);
}

}  // namespace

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

void absorbSmallRegions(PixelGrid& grid)
{
    const std::int64_t threshold = absorptionThreshold(grid.width, grid.height);
    const Links<false> link{grid.link.data()};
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
