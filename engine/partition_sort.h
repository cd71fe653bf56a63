#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace qelt {

namespace detail {

// One partition of lo..hi (lo < hi, not all keys equal) around the key at hi; returns the
// position j where the scans met, before the pivot is exchanged into it.
//
// The documented partition moves j right to the next key not below the pivot (a left stop)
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
template <typename KeyAt, typename Exchange, typename Reverse>
void partitionSort(std::ptrdiff_t lo, std::ptrdiff_t hi, KeyAt&& keyAt, Exchange&& exchange, Reverse&& reverse)
{
    // Shorter ranges are partitioned key by key; gathering stops ahead does not pay there.
    constexpr std::ptrdiff_t kBlockPartitionFrom = 256;
    struct Part {
        std::ptrdiff_t lo;
        std::ptrdiff_t hi;
    };
    std::vector<Part> pending;
    for (;;) {
        while (lo < hi) {
            const auto pivot = keyAt(hi);
            std::ptrdiff_t p = lo;
            while (p < hi && keyAt(p) == pivot)
                ++p;
            if (p == hi) {
                detail::arrangeEqualKeys(lo, hi, exchange, reverse);
                break;
            }
            std::ptrdiff_t j;
            if (hi - lo >= kBlockPartitionFrom) {
                j = detail::blockPartition(lo, hi, keyAt, exchange);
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

}  // namespace qelt
