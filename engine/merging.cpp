#include "engine/merging.h"

#include "base/parallel.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif


#include <algorithm>
#include <atomic>
#include <barrier>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>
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

void MergeTest::remember(std::size_t from, std::size_t to)
{
    for (std::size_t n = std::max<std::size_t>(from, 1); n < std::min(to, bounds_.size()); ++n)
        if (std::isnan(bounds_[n]))
            newBound(static_cast<std::int64_t>(n));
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

// The same links, read and written as relaxed atomics, for a walk whose threads may meet in
// the links of one tree: every write links a node to a node higher in its tree (or changes a
// root's size, which only the thread that owns the root writes), so any value read leads to
// the same root. On the common processors these are the plain loads and stores.
struct SharedLinks {
    std::int32_t* at;
    std::int32_t operator[](std::uint32_t i) const
    {
        return std::atomic_ref<std::int32_t>(at[i]).load(std::memory_order_relaxed);
    }
    void set(std::uint32_t i, std::int32_t value) const
    {
        std::atomic_ref<std::int32_t>(at[i]).store(value, std::memory_order_relaxed);
    }
};

// The root of a node's region, halving the path on the way: every node passed is linked to
// its grandparent.
template <typename L>
inline std::uint32_t findRootHalving(L link, std::uint32_t node)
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
template <typename L>
inline std::uint32_t findRootShort(L link, std::uint32_t node)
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
    // A root keeps its link; anything else now links straight to the root. Where another
    // thread may change a root's size meanwhile, a root's link is not written back at all.
    if constexpr (std::is_same_v<L, SharedLinks>) {
        if (up >= 0)
            link.set(node, static_cast<std::int32_t>(root));
    } else {
        link.set(node, static_cast<std::int32_t>(rootOr(up, static_cast<std::uint32_t>(up), root)));
    }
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
template <typename Sums, typename L>
inline void uniteOwned(L link, std::int32_t* owner, Sums* sums, std::uint32_t a, std::uint32_t b)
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

// The positions from `begin` to the end of a list, in order.
struct AllFrom {
    std::size_t at;
    std::size_t end;
    bool next(std::size_t& p)
    {
        if (at >= end)
            return false;
        p = at++;
        return true;
    }
};

// The positions whose bits are set in a bit set of words, in order.
struct SetBits {
    const std::uint64_t* words;
    std::size_t count;
    std::size_t word = 0;
    std::uint64_t bits = 0;
    bool next(std::size_t& p)
    {
        while (bits == 0) {
            if (word >= count)
                return false;
            bits = words[word++];
        }
        p = (word - 1) * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
        bits &= bits - 1;
        return true;
    }
};

// The positions from `at` to `end` of a list whose first pixel lies in [low, low + reach),
// counted modulo 2^32: a superset of the couples that touch a band, where low and reach take in
// a row more on either side. Eight codes are judged at a time.
struct FirstPixelsNear {
    const std::uint32_t* code;
    std::size_t at;
    std::size_t end;
    std::uint32_t low;
    std::uint32_t reach;
    std::uint32_t hits = 0;
    std::size_t base = 0;
    bool next(std::size_t& p)
    {
        while (hits == 0) {
            if (at >= end)
                return false;
            base = at;
#ifdef __SSE2__
            if (at + 8 <= end) {
                const __m128i sign = _mm_set1_epi32(static_cast<int>(0x80000000u));
                const __m128i from = _mm_set1_epi32(static_cast<int>(low));
                const __m128i limit = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(reach)), sign);
                const auto near = [&](const std::uint32_t* c) {
                    const __m128i first = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)), 3);
                    const __m128i offset = _mm_xor_si128(_mm_sub_epi32(first, from), sign);
                    return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(offset, limit)));
                };
                hits = static_cast<std::uint32_t>(near(code + at) | near(code + at + 4) << 4);
                at += 8;
                continue;
            }
#endif
            hits = (code[at] >> SortedCouples::kindBits) - low < reach;
            ++at;
        }
        p = base + static_cast<std::size_t>(__builtin_ctz(hits));
        hits &= hits - 1;
        return true;
    }
};

// The walk over the couples at the positions that `positions` gives, in list order, for sums
// stored as Sums records.
template <typename Sums, typename Positions, typename L = Links>
void walkCouples(PixelGrid& grid, const SortedCouples& list, MergeTest& test, Sums* sums, Positions positions)
{
    const L link{grid.link.data()};
    std::int32_t* owner = grid.label.data();

    // The sorted couples jump all over the picture, so the walk is bound by memory latency.
    // The couples ahead are known: their pixels' links and sums (a pixel not yet merged is its
    // own root) are fetched kAhead couples early. Fetching the parents of merged pixels too,
    // half as early, measured within 1 % either way, and keeping each pixel's link and sums in
    // one 16-byte record measured slower (astronaut enlarged to 4096 x 4096 on one thread of a
    // loaded 15-core machine: 863 ms as it is, 855 ms with the parents' fetch, 893 ms in
    // records with it, 955 ms in records without).
    constexpr std::size_t kAhead = 32;
    constexpr std::size_t kRing = 64;
    static_assert((kRing & (kRing - 1)) == 0 && kRing > kAhead);
    std::uint32_t firsts[kRing];
    std::uint32_t seconds[kRing];
    const CoupleDecoder decode(list);
    const auto fetch = [&](std::size_t slot, std::size_t p) {
        decode(p, firsts[slot], seconds[slot]);
        __builtin_prefetch(link.at + firsts[slot]);
        __builtin_prefetch(link.at + seconds[slot]);
        __builtin_prefetch(sums + firsts[slot]);
        __builtin_prefetch(sums + seconds[slot]);
    };
    const auto step = [&](std::size_t slot) {
        const std::uint32_t a = findRootShort(link, firsts[slot]);
        const std::uint32_t b = findRootShort(link, seconds[slot]);
        if (a == b ||
            !test.accepts(-std::int64_t{link[a]}, sumsValue(sums[a]), -std::int64_t{link[b]}, sumsValue(sums[b])))
            return;
        uniteOwned(link, owner, sums, a, b);
    };
    if constexpr (std::is_same_v<Positions, AllFrom>) {
        // A run of positions, counted directly: the one-thread walk's loop.
        const std::size_t begin = positions.at;
        const std::size_t end = positions.end;
        for (std::size_t p = begin; p < std::min(end, begin + kAhead); ++p)
            fetch(p % kRing, p);
        for (std::size_t p = begin; p < end; ++p) {
            if (p + kAhead < end)
                fetch((p + kAhead) % kRing, p + kAhead);
            step(p % kRing);
        }
    } else {
        std::size_t queued = 0;
        const auto fetchNext = [&] {
            std::size_t p;
            if (!positions.next(p))
                return false;
            fetch(queued++ % kRing, p);
            return true;
        };
        while (queued < kAhead && fetchNext()) {
        }
        for (std::size_t done = 0; done < queued; ++done) {
            fetchNext();
            step(done % kRing);
        }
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

// The walk in bands on several threads, with the sequential walk's result.
//
// The picture is cut into bands of whole 64-pixel blocks, one per thread, and each thread
// walks the couples inside its band in list order, on the links, sums, owners and marks of its
// own pixels only. A couple that leaves the band (at a band's edge) taints, at its turn, the
// region it touches in each band, and is left for later, as is every couple that meets a
// tainted region: its regions are tainted in turn. The merge test depends only on the two
// regions' sizes and sums. So an untainted region has only ever met couples of its band, in
// list order, and every decision on it was the sequential walk's; a tainted region stopped
// changing when it was tainted, in the state the sequential walk had given it at that couple's
// turn. Every couple left for later meets only tainted regions, so walking those couples in
// list order on one thread is the rest of the sequential walk: it brings the tainted regions to
// the sequential walk's end.
//
// That thread walks alongside the bands, each couple once every band has walked past it (so
// that every couple before it has been left for later or not, and every region it meets was
// tainted in the state the sequential walk gives it there). It changes only tainted regions,
// which no band changes or tests again: a band that finds a tainted root, even one that
// thread has meanwhile joined to another band's region, leaves its couple for later. The two
// still meet in the links of tainted trees, which both shorten, so links are shared atomics
// there and a root's link is written only by the thread whose region it is.
//
// Each band's thread reads the list on its own (eight codes at a time, for the couples near its
// band), so that no band waits for another; the couples left for later are gathered in a bit
// set by position. Walking those again in bands of two bands each, and so on, decides the same,
// but measured slower than the one thread: most of them touch the few large regions tainted
// at an edge, so they are left for later once more, after every band has read them all.
class BandedWalk {
public:
    // At most this many bands. More bands leave more couples for later: at 8 bands 20 % of them
    // on astronaut enlarged to 4096 x 4096, 27 % at 2048 x 2048, 38 % on the 512 x 512 photo; at
    // 15 bands 26, 32 and 44 %, so the walk on one thread afterwards grows by about what the
    // bands save (measured no faster on 15 threads than on 8). Choosing each edge at the row
    // of most contrast nearby changed those shares by a point or two at most.
    static constexpr int kMaxBands = 8;
    // A band has at least this many couples to walk. The caller decides how many threads a
    // picture is worth; this only keeps tiny lists on one thread.
    static constexpr std::size_t kCouplesPerBand = 1024;

    // The bands for a walk of the list on up to `threads` threads (1: none). From three threads
    // on, one of them walks the couples left for later alongside the bands.
    static int bandsFor(const SortedCouples& list, std::size_t pixels, int threads)
    {
        if (pixels < 64 * 2)
            return 1;
        const int walkers = threads >= 3 ? threads - 1 : threads;
        return static_cast<int>(std::clamp<std::size_t>(list.count() / kCouplesPerBand, 1,
                                                        std::min<std::size_t>(std::max(walkers, 1), kMaxBands)));
    }

    BandedWalk(PixelGrid& grid, const SortedCouples& list, int bands)
        : grid_(grid), list_(list), bands_(bands), edges_(static_cast<std::size_t>(bands) + 1),
          tainted_((grid.pixelCount() + 63) / 64), later_((list.count() + 63) / 64),
          progress_(std::make_unique<Progress[]>(static_cast<std::size_t>(bands))), sync_(bands)
    {
        const std::size_t blocks = tainted_.size();
        for (int b = 0; b < bands; ++b)
            edges_[static_cast<std::size_t>(b)] = static_cast<std::uint32_t>(blocks * static_cast<std::size_t>(b) /
                                                                              static_cast<std::size_t>(bands) * 64);
        edges_.back() = static_cast<std::uint32_t>(grid.pixelCount());
    }

    // Walks the list in bands and the couples they leave for later, with `test`, alongside them
    // on a thread of its own if `alongside`, else afterwards. False, with nothing changed, where
    // the bands cannot be walked apart (a region of the grid already spans two of them) or a
    // thread for a band could not be had.
    template <typename Sums>
    bool walk(Sums* sums, MergeTest& test, bool alongside)
    {
        test_ = &test;
        std::vector<std::jthread> helpers;
        helpers.reserve(static_cast<std::size_t>(bands_));
        for (int band = 1; band < bands_; ++band) {
            try {
                helpers.emplace_back([this, sums, band] { work(sums, band); });
            } catch (const std::system_error&) {
                abandoned_.store(true, std::memory_order_relaxed);
                for (int missing = band; missing < bands_; ++missing)
                    sync_.arrive_and_drop();
                break;
            }
        }
        bool replaying = false;
        if (alongside && helpers.size() + 1 == static_cast<std::size_t>(bands_)) {
            try {
                helpers.emplace_back([this, sums, &test] { replay(sums, test); });
                replaying = true;
            } catch (const std::system_error&) {
            }
        }
        work(sums, 0);
        helpers.clear();
        if (abandoned_.load(std::memory_order_relaxed))
            return false;
        if (!replaying)
            walkCouples(grid_, list_, test, sums, SetBits{later_.data(), later_.size()});
        return true;
    }

private:
    // Whether every link of the band's pixels leads to a pixel of the band.
    bool closed(std::uint32_t lo, std::uint32_t span) const
    {
        const std::int32_t* link = grid_.link.data();
        bool inside = true;
        for (std::uint32_t i = lo; i < lo + span; ++i)
            inside &= link[i] < 0 || static_cast<std::uint32_t>(link[i]) - lo < span;
        return inside;
    }

    template <typename Sums>
    void work(Sums* sums, int worker)
    {
        const std::size_t band = static_cast<std::size_t>(worker);
        const std::uint32_t lo = edges_[band];
        const std::uint32_t span = edges_[band + 1] - lo;
        if (!closed(lo, span))
            abandoned_.store(true, std::memory_order_relaxed);
        // Each thread clears its share of the marks.
        const std::size_t parts = static_cast<std::size_t>(bands_);
        std::fill(later_.begin() + static_cast<std::ptrdiff_t>(later_.size() * band / parts),
                  later_.begin() + static_cast<std::ptrdiff_t>(later_.size() * (band + 1) / parts), std::uint64_t{0});
        std::fill(tainted_.begin() + lo / 64, tainted_.begin() + (lo + span + 63) / 64, std::uint64_t{0});
        // The bounds of every size the test remembers, a share on each thread: the test is then
        // only read, by all threads at once, and one table serves them all.
        const std::size_t sizes = test_->rememberedSizes();
        test_->remember(sizes * band / parts, sizes * (band + 1) / parts);
        sync_.arrive_and_wait();
        if (worker == 0) {
            start_.store(abandoned_.load(std::memory_order_relaxed) ? 2 : 1, std::memory_order_release);
            start_.notify_all();
        }
        if (abandoned_.load(std::memory_order_relaxed))
            return;
        const std::uint32_t w = static_cast<std::uint32_t>(list_.width);
        walkBand(sums, *test_, FirstPixelsNear{list_.code.data(), 0, list_.count(), lo - w, span + 2 * w}, lo, span,
                 progress_[band].at);
        progress_[band].at.store(list_.count(), std::memory_order_release);
    }

    // The positions whose bits are set in later(), in order, each once every band has walked
    // past it.
    struct ReadyBits {
        const BandedWalk& walk;
        std::size_t word = 0;
        std::uint64_t bits = 0;
        std::size_t ready = 0;
        bool next(std::size_t& p)
        {
            const std::size_t count = walk.later_.size();
            while (bits == 0) {
                if (word >= count)
                    return false;
                while (ready < std::min((word + 1) * 64, walk.list_.count())) {
                    ready = walk.walkedBy();
                    if (ready < std::min((word + 1) * 64, walk.list_.count()))
                        std::this_thread::yield();
                }
                bits = std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(walk.later_[word]))
                           .load(std::memory_order_relaxed);
                ++word;
            }
            p = (word - 1) * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
            bits &= bits - 1;
            return true;
        }
    };

    // The position up to which every band has walked.
    std::size_t walkedBy() const
    {
        std::size_t least = list_.count();
        for (int band = 0; band < bands_; ++band)
            least = std::min(least, progress_[static_cast<std::size_t>(band)].at.load(std::memory_order_acquire));
        return least;
    }

    // The couples left for later, walked in list order as the bands leave them. The regions they
    // meet are tainted, which the bands no longer change; the bands still read the links of
    // their trees, so all links are shared.
    template <typename Sums>
    void replay(Sums* sums, MergeTest& test)
    {
        start_.wait(0, std::memory_order_acquire);
        if (start_.load(std::memory_order_acquire) != 1)
            return;
        walkCouples<Sums, ReadyBits, SharedLinks>(grid_, list_, test, sums, ReadyBits{*this});
    }

    // The couples that `positions` gives which touch the band of pixels [lo, lo + span),
    // walked in list order.
    template <typename Sums, typename Positions>
    void walkBand(Sums* sums, MergeTest& test, Positions positions, std::uint32_t lo, std::uint32_t span,
                  std::atomic<std::size_t>& walked)
    {
        const SharedLinks link{grid_.link.data()};
        std::int32_t* owner = grid_.label.data();
        std::uint64_t* marks = tainted_.data();
        const CoupleDecoder decode(list_);
        // A root outside the band is a tainted one that the couples left for later have joined
        // to another band's; its marks are that band's.
        const auto isTainted = [&](std::uint32_t root) { return root - lo >= span || bitAt(marks, root); };
        const auto taint = [&](std::uint32_t root) {
            if (root - lo < span)
                setBit(marks, root);
        };
        // Written by every band, so atomically.
        const auto leaveForLater = [this](std::size_t p) {
            std::atomic_ref<std::uint64_t>(later_[p / 64]).fetch_or(std::uint64_t{1} << (p % 64), std::memory_order_relaxed);
        };

        // The couples that touch the band, found and fetched kAhead of their turn.
        constexpr std::size_t kAhead = 32;
        constexpr std::size_t kRing = 64;
        static_assert((kRing & (kRing - 1)) == 0 && kRing > kAhead);
        std::uint32_t firsts[kRing];
        std::uint32_t seconds[kRing];
        std::size_t at[kRing];
        std::size_t found = 0;
        bool more = true;
        const auto findNext = [&] {
            std::size_t p;
            while (more && (more = positions.next(p))) {
                std::uint32_t first, second;
                decode(p, first, second);
                const bool firstIn = first - lo < span;
                const bool secondIn = second - lo < span;
                if (!firstIn && !secondIn)
                    continue;
                const std::size_t slot = found++ % kRing;
                firsts[slot] = first;
                seconds[slot] = second;
                at[slot] = p;
                if (firstIn) {
                    __builtin_prefetch(link.at + first);
                    __builtin_prefetch(sums + first);
                }
                if (secondIn) {
                    __builtin_prefetch(link.at + second);
                    __builtin_prefetch(sums + second);
                }
                return;
            }
        };
        while (found < kAhead && more)
            findNext();
        for (std::size_t done = 0; done < found; ++done) {
            findNext();
            const std::size_t slot = done % kRing;
            const std::uint32_t first = firsts[slot];
            const std::uint32_t second = seconds[slot];
            const bool firstIn = first - lo < span;
            const bool secondIn = second - lo < span;
            if (done % 64 == 0)
                walked.store(at[slot], std::memory_order_release);
            if (!(firstIn && secondIn)) {
                // A couple across the band's edge: the band's side is tainted from now on; the
                // band of the first pixel leaves the couple for later.
                taint(findRootShort(link, firstIn ? first : second));
                if (firstIn)
                    leaveForLater(at[slot]);
                continue;
            }
            const std::uint32_t a = findRootShort(link, first);
            const std::uint32_t b = findRootShort(link, second);
            if (a == b)
                continue;
            if (isTainted(a) || isTainted(b)) {
                taint(a);
                taint(b);
                leaveForLater(at[slot]);
                continue;
            }
            if (test.accepts(-std::int64_t{link[a]}, sumsValue(sums[a]), -std::int64_t{link[b]}, sumsValue(sums[b])))
                uniteOwned(link, owner, sums, a, b);
        }
    }

    PixelGrid& grid_;
    const SortedCouples& list_;
    int bands_;
    // Where the bands begin, and the end of the last.
    std::vector<std::uint32_t> edges_;
    // Tainted tree roots, by pixel; each band's words are its own, as its pixels are.
    PixelArray<std::uint64_t> tainted_;
    // The couples left for later, by position.
    PixelArray<std::uint64_t> later_;
    // How far each band has walked: every couple before it that touches the band is walked.
    struct alignas(64) Progress {
        std::atomic<std::size_t> at{0};
    };
    std::unique_ptr<Progress[]> progress_;
    MergeTest* test_ = nullptr;
    std::barrier<> sync_;
    std::atomic<bool> abandoned_{false};
    // 1 once the bands walk, 2 if they do not.
    std::atomic<int> start_{0};
};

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

// The walk: in bands on up to `threads` threads where the list is long enough to repay them,
// then what the bands left for later in list order on one thread, since each decision there
// depends on the ones before; or the whole list in order on one thread.
template <typename Sums>
void walkAndHand(PixelGrid& grid, const SortedCouples& list, MergeTest& test, Sums* sums, int threads)
{
    std::fill(grid.label.begin(), grid.label.end(), -1);
    const int bands = BandedWalk::bandsFor(list, grid.pixelCount(), threads);
    bool banded = false;
    if (bands > 1) {
        BandedWalk walk(grid, list, bands);
        banded = walk.walk(sums, test, threads > bands);
    }
    if (!banded)
        walkCouples(grid, list, test, sums, AllFrom{0, list.count()});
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
