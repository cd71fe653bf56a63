#pragma once

#include "base/parallel.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qelt {

namespace detail {

// One partition of lo..hi (lo < hi, not all keys equal) around the key at hi; returns the
// position j where the scans met, before the pivot is exchanged into it.
//
// The plain partition moves j right to the next key not below the pivot (a left stop)
// and i left to the next key not above it (a right stop, or lo), and exchanges the two
// while j < i. Every exchange happens between the t-th left stop and the t-th right stop
// of the keys as they were, so the stops can be gathered ahead, a block at a time, without
// a branch per key. Once the t-th stops cross, the scans would have met at
// min(t-th left stop, previous right stop): the previous right position now holds a key
// not below the pivot, and the previous left position one not above it.
template <typename KeyAt, typename Exchange>
std::ptrdiff_t blockPartition(std::ptrdiff_t lo, std::ptrdiff_t hi, KeyAt& keyAt, Exchange& exchange)
{
    constexpr int kBlock = 128;
    const auto pivot = keyAt(hi);
    std::ptrdiff_t lefts[kBlock];
    std::ptrdiff_t rights[kBlock];
    int leftCount = 0, leftNext = 0, rightCount = 0, rightNext = 0;
    std::ptrdiff_t leftScan = lo;       // next position to look at for left stops, upwards
    std::ptrdiff_t rightScan = hi - 1;  // next position to look at for right stops, downwards
    std::ptrdiff_t lastLeft = lo - 1;
    std::ptrdiff_t lastRight = hi;
    for (;;) {
        if (leftNext == leftCount) {
            leftCount = leftNext = 0;
            const std::ptrdiff_t end = std::min(leftScan + kBlock, hi + 1);
            for (std::ptrdiff_t p = leftScan; p < end; ++p) {
                lefts[leftCount] = p;
                leftCount += !(keyAt(p) < pivot);
            }
            leftScan = end;
        }
        if (rightNext == rightCount && rightScan >= lo) {
            rightCount = rightNext = 0;
            const std::ptrdiff_t end = std::max(rightScan - kBlock, lo - 1);
            for (std::ptrdiff_t p = rightScan; p > end; --p) {
                rights[rightCount] = p;
                rightCount += !(pivot < keyAt(p));
            }
            rightScan = end;
        }
        // The key at hi is the pivot, so left stops never run out; once every position has
        // been looked at for right stops, the right scan stops at lo.
        while (leftNext < leftCount && (rightNext < rightCount || rightScan < lo)) {
            const std::ptrdiff_t j = std::min(lefts[leftNext], lastRight);
            const std::ptrdiff_t i = std::max(rightNext < rightCount ? rights[rightNext] : lo, lastLeft);
            if (j >= i)
                return j;
            exchange(j, i);
            lastLeft = j;
            lastRight = i;
            ++leftNext;
            ++rightNext;
        }
    }
}

// Bit b set where the key at base + b is not below the pivot (left stops) or not above it
// (right stops), for the positions from..to (within base..base+63) only.
template <bool kLeftStops>
std::uint64_t stopMask(const std::uint8_t* key, std::ptrdiff_t base, std::ptrdiff_t from, std::ptrdiff_t to, std::uint8_t pivot)
{
    std::uint64_t mask = 0;
#if defined(__SSE2__)
    if (from == base && to == base + 63) {
        const __m128i p = _mm_set1_epi8(static_cast<char>(pivot));
        for (int chunk = 0; chunk < 4; ++chunk) {
            const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + base + 16 * chunk));
            const __m128i bound = kLeftStops ? _mm_max_epu8(k, p) : _mm_min_epu8(k, p);
            const std::uint64_t bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bound, k)));
            mask |= bits << (16 * chunk);
        }
        return mask;
    }
#endif
    for (std::ptrdiff_t q = from; q <= to; ++q) {
        const bool stop = kLeftStops ? !(key[q] < pivot) : !(pivot < key[q]);
        mask |= static_cast<std::uint64_t>(stop) << (q - base);
    }
    return mask;
}

// blockPartition for keys that are bytes in one array: the stops of 64 positions are found
// at once as a bit mask, and taken from it as the exchanges need them.
template <typename Exchange>
std::ptrdiff_t blockPartitionBytes(std::ptrdiff_t lo, std::ptrdiff_t hi, const std::uint8_t* key, Exchange& exchange)
{
    const std::uint8_t pivot = key[hi];
    // Left stops of leftBase..leftBase+63 not yet taken, lowest first.
    std::ptrdiff_t leftBase = lo;
    std::uint64_t left = stopMask<true>(key, leftBase, lo, std::min(lo + 63, hi), pivot);
    // Right stops of rightBase..rightBase+63 not yet taken, highest first.
    std::ptrdiff_t rightBase = hi - 64;
    std::uint64_t right = stopMask<false>(key, rightBase, std::max(rightBase, lo), hi - 1, pivot);
    std::ptrdiff_t lastRight = hi;
    for (;;) {
        // The key at hi is the pivot, so left stops never run out.
        while (left == 0) {
            leftBase += 64;
            left = stopMask<true>(key, leftBase, leftBase, std::min(leftBase + 63, hi), pivot);
        }
        const std::ptrdiff_t leftStop = leftBase + __builtin_ctzll(left);
        left &= left - 1;
        // Once every position has been looked at for right stops, the right scan stops at lo.
        while (right == 0 && rightBase > lo) {
            rightBase -= 64;
            right = stopMask<false>(key, rightBase, std::max(rightBase, lo), rightBase + 63, pivot);
        }
        std::ptrdiff_t rightStop = lo;
        if (right != 0) {
            const int bit = 63 - __builtin_clzll(right);
            rightStop = rightBase + bit;
            right &= ~(std::uint64_t{1} << bit);
        }
        // Stops only move inwards, so the last exchange's positions lie beyond both new
        // stops; the scans have met as soon as the stops cross (see blockPartition).
        if (leftStop >= rightStop)
            return std::min(leftStop, lastRight);
        exchange(leftStop, rightStop);
        lastRight = rightStop;
    }
}

// The left stops (keys not below the pivot) and the right stops (keys not above it) of
// key[from..to-1], 16 keys at a time.
inline void countStopsBytes(const std::uint8_t* key, std::ptrdiff_t from, std::ptrdiff_t to, std::uint8_t pivot,
                            std::ptrdiff_t& lefts, std::ptrdiff_t& rights)
{
    std::ptrdiff_t p = from;
#if defined(__SSE2__)
    // Each of the 16 byte lanes counts up to 255 stops; then the lanes are summed.
    const __m128i v = _mm_set1_epi8(static_cast<char>(pivot));
    const __m128i zero = _mm_setzero_si128();
    const auto total = [&zero](__m128i lanes) {
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        return static_cast<std::ptrdiff_t>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    };
    while (p + 16 <= to) {
        __m128i leftLanes = zero, rightLanes = zero;
        for (int round = 0; round < 255 && p + 16 <= to; ++round, p += 16) {
            const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + p));
            // A lane that compares true is all ones, -1: subtracting it counts one.
            leftLanes = _mm_sub_epi8(leftLanes, _mm_cmpeq_epi8(_mm_max_epu8(k, v), k));
            rightLanes = _mm_sub_epi8(rightLanes, _mm_cmpeq_epi8(_mm_min_epu8(k, v), k));
        }
        lefts += total(leftLanes);
        rights += total(rightLanes);
    }
#endif
    for (; p < to; ++p) {
        lefts += !(key[p] < pivot);
        rights += !(pivot < key[p]);
    }
}

// exchangeRun for keys that are bytes in one array, the stops taken from bit masks of 64
// positions (see blockPartitionBytes).
template <typename Exchange>
void exchangeRunBytes(std::ptrdiff_t leftFrom, std::ptrdiff_t leftTo, std::ptrdiff_t rightFrom, std::ptrdiff_t rightTo,
                      std::ptrdiff_t count, std::uint8_t pivot, const std::uint8_t* key, Exchange& exchange)
{
    std::ptrdiff_t leftBase = leftFrom;
    std::uint64_t left = stopMask<true>(key, leftBase, leftBase, std::min(leftBase + 63, leftTo - 1), pivot);
    std::ptrdiff_t rightBase = rightFrom - 63;
    std::uint64_t right = stopMask<false>(key, rightBase, std::max(rightBase, rightTo + 1), rightFrom, pivot);
    for (; count > 0; --count) {
        while (left == 0) {
            leftBase += 64;
            left = stopMask<true>(key, leftBase, leftBase, std::min(leftBase + 63, leftTo - 1), pivot);
        }
        while (right == 0) {
            rightBase -= 64;
            right = stopMask<false>(key, rightBase, std::max(rightBase, rightTo + 1), rightBase + 63, pivot);
        }
        const std::ptrdiff_t leftStop = leftBase + __builtin_ctzll(left);
        left &= left - 1;
        const int bit = 63 - __builtin_clzll(right);
        right &= ~(std::uint64_t{1} << bit);
        exchange(leftStop, rightBase + bit);
    }
}

// Exchanges the first `count` left stops of leftFrom..leftTo-1 (upwards) with the first
// `count` right stops of rightFrom down to rightTo+1, pair by pair, gathering the stops a
// block at a time without a branch per key (see blockPartition). Reads no key outside the
// two stretches.
template <typename Key, typename KeyAt, typename Exchange>
void exchangeRun(std::ptrdiff_t leftFrom, std::ptrdiff_t leftTo, std::ptrdiff_t rightFrom, std::ptrdiff_t rightTo,
                 std::ptrdiff_t count, const Key& pivot, KeyAt& keyAt, Exchange& exchange)
{
    constexpr int kBlock = 128;
    std::ptrdiff_t lefts[kBlock];
    std::ptrdiff_t rights[kBlock];
    int leftCount = 0, leftNext = 0, rightCount = 0, rightNext = 0;
    while (count > 0) {
        if (leftNext == leftCount) {
            leftCount = leftNext = 0;
            const std::ptrdiff_t end = std::min<std::ptrdiff_t>(leftFrom + kBlock, leftTo);
            for (std::ptrdiff_t p = leftFrom; p < end; ++p) {
                lefts[leftCount] = p;
                leftCount += !(keyAt(p) < pivot);
            }
            leftFrom = end;
        }
        if (rightNext == rightCount) {
            rightCount = rightNext = 0;
            const std::ptrdiff_t end = std::max<std::ptrdiff_t>(rightFrom - kBlock, rightTo);
            for (std::ptrdiff_t p = rightFrom; p > end; --p) {
                rights[rightCount] = p;
                rightCount += !(pivot < keyAt(p));
            }
            rightFrom = end;
        }
        for (; leftNext < leftCount && rightNext < rightCount && count > 0; --count)
            exchange(lefts[leftNext++], rights[rightNext++]);
    }
}

// blockPartition on up to `threads` threads, with the same exchanges and the same result.
// The t-th exchange pairs the t-th left stop with the t-th right stop, and exactly those
// pairs whose left stop lies below their right stop are exchanged: T of them, T being the
// largest over positions m of min(left stops below m, right stops from m up). So each thread
// counts the stops of its chunks, the counts summed chunk by chunk find the chunk where T is
// reached (a scan of that chunk alone gives T), and the T pairs are exchanged in parallel,
// each thread taking a run of them: their positions lie in disjoint stretches of the range,
// the left ones below every right one. The scans would have met at min(the (T+1)-th left
// stop, the T-th right stop), hi standing for the 0-th.
//
// Three passes, each on all threads and each finished before the next starts: the counts;
// each run's first left and right stop, found from the counts and a scan of one chunk; the
// exchanges. Chunks hold `chunk` positions (the last may hold fewer).
//
// keyBytes, when given, holds the keys as bytes, keyAt(p) being keyBytes[p].
template <typename KeyAt, typename Exchange>
std::ptrdiff_t parallelPartition(int threads, std::ptrdiff_t lo, std::ptrdiff_t hi, KeyAt& keyAt, Exchange& exchange,
                                 std::ptrdiff_t chunk, const std::uint8_t* keyBytes = nullptr)
{
    const auto pivot = keyAt(hi);
    const auto isLeft = [&](std::ptrdiff_t p) { return !(keyAt(p) < pivot); };
    const auto isRight = [&](std::ptrdiff_t p) { return p < hi && !(pivot < keyAt(p)); };
    chunk = std::max<std::ptrdiff_t>(chunk, 1);
    const std::size_t chunks = static_cast<std::size_t>((hi - lo + 1 + chunk - 1) / chunk);
    const auto chunkBegin = [&](std::size_t c) { return std::min(lo + static_cast<std::ptrdiff_t>(c) * chunk, hi + 1); };

    // left[c]: the left stops below chunk c; right[c]: the right stops from chunk c up.
    std::vector<std::ptrdiff_t> left(chunks + 1, 0);
    std::vector<std::ptrdiff_t> right(chunks + 1, 0);
    parallelFor(threads, chunks, [&](std::size_t first, std::size_t end) {
        for (std::size_t c = first; c < end; ++c) {
            std::ptrdiff_t lefts = 0, rights = 0;
            const std::ptrdiff_t to = chunkBegin(c + 1);
            if (keyBytes) {
                countStopsBytes(keyBytes, chunkBegin(c), to, keyBytes[hi], lefts, rights);
            } else {
                for (std::ptrdiff_t p = chunkBegin(c); p < to; ++p) {
                    const auto k = keyAt(p);
                    lefts += !(k < pivot);
                    rights += !(pivot < k);
                }
            }
            // The pivot's own position is no right stop.
            left[c + 1] = lefts;
            right[c] = rights - (to == hi + 1);
        }
    });
    for (std::size_t c = 0; c < chunks; ++c)
        left[c + 1] += left[c];
    for (std::size_t c = chunks; c-- > 0;)
        right[c] += right[c + 1];

    // min(left, right) is largest in the last chunk at whose start the left count has not
    // passed the right count: before it the left count is no larger, after it the right count
    // is smaller. (At the end of the range the left count is at least 1, the right count 0.)
    std::size_t crossing = 0;
    while (crossing + 1 < chunks && left[crossing + 1] <= right[crossing + 1])
        ++crossing;
    std::ptrdiff_t exchanges = std::min(left[crossing], right[crossing]);
    {
        std::ptrdiff_t lefts = left[crossing], rights = right[crossing];
        for (std::ptrdiff_t p = chunkBegin(crossing); p < chunkBegin(crossing + 1) && lefts <= rights; ++p) {
            lefts += isLeft(p);
            rights -= isRight(p);
            exchanges = std::max(exchanges, std::min(lefts, rights));
        }
    }
    // The position of the k-th left stop, and of the k-th right stop from the top (k >= 1).
    const auto leftStop = [&](std::ptrdiff_t k) {
        const std::size_t c = static_cast<std::size_t>(std::lower_bound(left.begin(), left.end(), k) - left.begin()) - 1;
        std::ptrdiff_t seen = left[c];
        std::ptrdiff_t p = chunkBegin(c);
        for (;; ++p)
            if (isLeft(p) && ++seen == k)
                return p;
    };
    const auto rightStop = [&](std::ptrdiff_t k) {
        std::size_t c = 0;
        while (right[c + 1] >= k)
            ++c;
        std::ptrdiff_t seen = right[c + 1];
        std::ptrdiff_t p = chunkBegin(c + 1) - 1;
        for (;; --p)
            if (isRight(p) && ++seen == k)
                return p;
    };
    const std::ptrdiff_t met = std::min(leftStop(exchanges + 1), exchanges > 0 ? rightStop(exchanges) : hi);
    if (exchanges == 0)
        return met;

    // Runs of exchanges, one a thread: run k takes the pairs firstPair(k)+1..firstPair(k+1).
    // Its left stops lie in runLeft[k]..runLeft[k+1]-1 and its right stops in
    // runRight[k+1]+1..runRight[k], with runLeft[runs] one past the T-th left stop and
    // runRight[runs] one before the T-th right stop; it reads no key outside these stretches.
    const std::ptrdiff_t runCount = std::min<std::ptrdiff_t>(std::max(threads, 1), exchanges);
    const std::size_t runs = static_cast<std::size_t>(runCount);
    const auto firstPair = [&](std::size_t k) {
        const auto at = static_cast<std::ptrdiff_t>(k);
        return exchanges / runCount * at + std::min(at, exchanges % runCount);
    };
    std::vector<std::ptrdiff_t> runLeft(runs + 1), runRight(runs + 1);
    runLeft[runs] = leftStop(exchanges) + 1;
    runRight[runs] = rightStop(exchanges) - 1;
    parallelFor(threads, runs, [&](std::size_t first, std::size_t end) {
        for (std::size_t k = first; k < end; ++k) {
            runLeft[k] = leftStop(firstPair(k) + 1);
            runRight[k] = rightStop(firstPair(k) + 1);
        }
    });
    parallelFor(threads, runs, [&](std::size_t first, std::size_t end) {
        for (std::size_t k = first; k < end; ++k) {
            const std::ptrdiff_t count = firstPair(k + 1) - firstPair(k);
            if (keyBytes)
                exchangeRunBytes(runLeft[k], runLeft[k + 1], runRight[k], runRight[k + 1], count, keyBytes[hi], keyBytes,
                                 exchange);
            else
                exchangeRun(runLeft[k], runLeft[k + 1], runRight[k], runRight[k + 1], count, pivot, keyAt, exchange);
        }
    });
    return met;
}

// What the partition does to a range lo..hi of equal keys: both scans stop at every record,
// so lo..hi-1 is reversed and the scans meet in its middle, which then changes places with
// hi. Both parts are again ranges of equal keys, so no key needs reading. The parts are
// independent: the left one is arranged by recursion (depth log2 of the length), the right
// one by the loop.
template <typename Exchange, typename Reverse>
void arrangeEqualKeys(std::ptrdiff_t lo, std::ptrdiff_t hi, Exchange& exchange, Reverse& reverse)
{
    while (lo < hi) {
        if (hi - lo == 1) {
            exchange(lo, hi);
            return;
        }
        if (hi - lo == 2) {
            // x y z: reversing the first two gives y x z, and the middle changes with z: y z x.
            exchange(lo, lo + 1);
            exchange(lo + 1, hi);
            return;
        }
        const std::ptrdiff_t j = lo + (hi - lo) / 2;
        reverse(lo, hi - 1);
        exchange(j, hi);
        arrangeEqualKeys(lo, j - 1, exchange, reverse);
        lo = j + 1;
    }
}

}  // namespace detail

namespace detail {

// One step of partitionSortWith on lo..hi (lo < hi): a range of equal keys is arranged and
// false returned; otherwise the range is partitioned around the key at hi, the pivot ends
// at j and true is returned, the parts lo..j-1 and j+1..hi being left to sort.
//
// With more than one thread the partition itself runs on `threads` (see parallelPartition).
template <typename KeyAt, typename Exchange, typename ArrangeEqual>
bool partitionStep(std::ptrdiff_t lo, std::ptrdiff_t hi, KeyAt& keyAt, Exchange& exchange, ArrangeEqual& arrangeEqual,
                   const std::uint8_t* keyBytes, std::ptrdiff_t& j, int threads = 1)
{
    // Shorter ranges are partitioned key by key; gathering stops ahead does not pay there.
    constexpr std::ptrdiff_t kBlockPartitionFrom = 256;
    const auto pivot = keyAt(hi);
    std::ptrdiff_t p = lo;
    while (p < hi && keyAt(p) == pivot)
        ++p;
    if (p == hi) {
        arrangeEqual(lo, hi);
        return false;
    }
    if (threads > 1) {
        // Some 256 chunks a thread, for balance and a short scan of the chunk where the
        // stops cross, of at least a page each.
        const std::ptrdiff_t chunk =
            std::max<std::ptrdiff_t>(4096, (hi - lo + 1) / (256 * static_cast<std::ptrdiff_t>(threads)));
        j = parallelPartition(threads, lo, hi, keyAt, exchange, chunk, keyBytes);
    } else if (hi - lo >= kBlockPartitionFrom) {
        j = keyBytes ? blockPartitionBytes(lo, hi, keyBytes, exchange) : blockPartition(lo, hi, keyAt, exchange);
    } else {
        j = lo - 1;
        std::ptrdiff_t i = hi;
        for (;;) {
            ++j;
            while (keyAt(j) < pivot && j < hi)
                ++j;
            --i;
            while (keyAt(i) > pivot && i > lo)
                --i;
            if (j >= i)
                break;
            exchange(j, i);
        }
    }
    exchange(j, hi);
    return true;
}

}  // namespace detail

// Sorts positions lo..hi (both included) by increasing key with the one quicksort whose
// treatment of equal keys the segmentation depends on: the pivot is the last key, both
// scans stop at keys equal to it, and equal keys are exchanged across the partition.
// Any other sort puts equal keys in another order and so changes which regions meet first.
//
// The two parts of a partition never touch each other, so the order in which they are
// sorted does not matter: we keep the larger part on a stack and go on with the smaller,
// which bounds the stack by log2 of the length.
//
// keyAt(p) reads the key at position p; exchange(p, r) swaps the records at p and r;
// reverse(lo, hi) reverses the records at positions lo..hi.
//
// partitionSortWith takes instead arrangeEqual(lo, hi), which arranges a range of equal keys
// as the partitions would (partitionSort gives detail::arrangeEqualKeys), and keyBytes which,
// when given, holds the keys as bytes, keyAt(p) being keyBytes[p].
template <typename KeyAt, typename Exchange, typename ArrangeEqual>
void partitionSortWith(std::ptrdiff_t lo, std::ptrdiff_t hi, KeyAt&& keyAt, Exchange&& exchange,
                       ArrangeEqual&& arrangeEqual, const std::uint8_t* keyBytes = nullptr)
{
    struct Part {
        std::ptrdiff_t lo;
        std::ptrdiff_t hi;
    };
    std::vector<Part> pending;
    for (;;) {
        while (lo < hi) {
            std::ptrdiff_t j = 0;
            if (!detail::partitionStep(lo, hi, keyAt, exchange, arrangeEqual, keyBytes, j))
                break;
            // Left part lo..j-1, right part j+1..hi.
            if (j - lo > hi - j) {
                pending.push_back(Part{lo, j - 1});
                lo = j + 1;
            } else {
                pending.push_back(Part{j + 1, hi});
                hi = j - 1;
            }
        }
        if (pending.empty())
            return;
        lo = pending.back().lo;
        hi = pending.back().hi;
        pending.pop_back();
    }
}

// partitionSortWith on up to `threads` threads, with the very same result. Ranges longer than
// a thread's share of the whole are partitioned by all threads together; ranges longer than
// a smaller share are partitioned one step at a time and their parts queued; shorter ones
// are sorted whole by whichever thread takes them. Since parts never touch each other, which
// thread takes which part changes no record's final position. The callbacks are called from
// several threads at once, on disjoint positions.
template <typename KeyAt, typename Exchange, typename ArrangeEqual>
void parallelPartitionSortWith(int threads, std::ptrdiff_t lo, std::ptrdiff_t hi, KeyAt&& keyAt, Exchange&& exchange,
                               ArrangeEqual&& arrangeEqual, const std::uint8_t* keyBytes = nullptr)
{
    // Below this many records a thread of its own does not pay.
    constexpr std::ptrdiff_t kParallelFrom = 8192;
    // Below this many, partitioning a range on every thread does not pay: each of its three
    // passes starts and joins the threads.
    constexpr std::ptrdiff_t kParallelPartitionFrom = std::ptrdiff_t{1} << 18;
    const std::ptrdiff_t length = hi - lo + 1;
    if (threads <= 1 || length < 2 * kParallelFrom) {
        partitionSortWith(lo, hi, keyAt, exchange, arrangeEqual, keyBytes);
        return;
    }
    // Ranges up to this length are sorted whole: some eight per thread, for balance.
    const std::ptrdiff_t wholeUpTo = std::max(kParallelFrom, length / (8 * static_cast<std::ptrdiff_t>(threads)));
    struct Part {
        std::ptrdiff_t lo;
        std::ptrdiff_t hi;
    };
    // First the ranges longer than a thread's share are partitioned one at a time, each by
    // every thread (see parallelPartition); then the threads take ranges of their own. On
    // fewer than four threads reading the keys twice costs what the second thread saves.
    const std::ptrdiff_t togetherFrom =
        threads < 4 ? length : std::max(kParallelPartitionFrom, length / static_cast<std::ptrdiff_t>(threads));
    std::vector<Part> queued{Part{lo, hi}};
    for (;;) {
        const auto longest = std::max_element(queued.begin(), queued.end(),
                                              [](const Part& a, const Part& b) { return a.hi - a.lo < b.hi - b.lo; });
        if (longest->hi - longest->lo + 1 <= togetherFrom)
            break;
        const Part part = *longest;
        queued.erase(longest);
        std::ptrdiff_t j = 0;
        if (detail::partitionStep(part.lo, part.hi, keyAt, exchange, arrangeEqual, keyBytes, j, threads))
            for (const Part next : {Part{part.lo, j - 1}, Part{j + 1, part.hi}})
                if (next.lo < next.hi)
                    queued.push_back(next);
        if (queued.empty())
            return;
    }
    // Queued ranges are disjoint; those the threads queue are longer than wholeUpTo.
    queued.reserve(queued.size() + static_cast<std::size_t>(length / wholeUpTo) + 1);
    std::mutex lock;
    std::condition_variable changed;
    int working = 0;

    const auto worker = [&](std::size_t, std::size_t) {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            changed.wait(held, [&] { return !queued.empty() || working == 0; });
            if (queued.empty())
                return;
            // The longest queued range first, so that the long ones split early.
            auto longest = std::max_element(queued.begin(), queued.end(),
                                            [](const Part& a, const Part& b) { return a.hi - a.lo < b.hi - b.lo; });
            Part part = *longest;
            queued.erase(longest);
            ++working;
            held.unlock();

            Part small[2];
            int smallCount = 0;
            Part large[2];
            int largeCount = 0;
            std::ptrdiff_t j = 0;
            if (detail::partitionStep(part.lo, part.hi, keyAt, exchange, arrangeEqual, keyBytes, j)) {
                for (const Part next : {Part{part.lo, j - 1}, Part{j + 1, part.hi}}) {
                    if (next.hi - next.lo + 1 > wholeUpTo)
                        large[largeCount++] = next;
                    else if (next.lo < next.hi)
                        small[smallCount++] = next;
                }
            }
            held.lock();
            queued.insert(queued.end(), large, large + largeCount);
            if (largeCount > 0)
                changed.notify_all();
            // Short parts are sorted at once, after the long ones are offered to the others.
            if (smallCount > 0) {
                held.unlock();
                for (int k = 0; k < smallCount; ++k)
                    partitionSortWith(small[k].lo, small[k].hi, keyAt, exchange, arrangeEqual, keyBytes);
                held.lock();
            }
            if (--working == 0 && queued.empty())
                changed.notify_all();
        }
    };
    parallelFor(threads, static_cast<std::size_t>(threads), worker);
}

template <typename KeyAt, typename Exchange, typename Reverse>
void partitionSort(std::ptrdiff_t lo, std::ptrdiff_t hi, KeyAt&& keyAt, Exchange&& exchange, Reverse&& reverse)
{
    partitionSortWith(lo, hi, keyAt, exchange,
                      [&](std::ptrdiff_t from, std::ptrdiff_t to) { detail::arrangeEqualKeys(from, to, exchange, reverse); });
}

}  // namespace qelt
