#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace qelt {

// Sorts positions lo..hi (both included) by increasing key with the one quicksort whose
// treatment of equal keys the segmentation depends on: the pivot is the last key, both
// scans stop at keys equal to it, and equal keys are exchanged across the partition.
// Any other sort puts equal keys in another order and so changes which regions meet first.
//
// The two parts of a partition never touch each other, so the order in which they are
// sorted does not matter: we keep the larger part on a stack and go on with the smaller,
// which bounds the stack by log2 of the length.
//
// keyAt(p) reads the key at position p; exchange(p, r) swaps the records at p and r.
template <typename KeyAt, typename Exchange>
void partitionSort(std::ptrdiff_t lo, std::ptrdiff_t hi, KeyAt&& keyAt, Exchange&& exchange)
{
    std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> pending;
    for (;;) {
        while (lo < hi) {
            const auto pivot = keyAt(hi);
            std::ptrdiff_t j = lo - 1;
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
            exchange(j, hi);
            // Left part lo..j-1, right part j+1..hi.
            if (j - lo > hi - j) {
                pending.emplace_back(lo, j - 1);
                lo = j + 1;
            } else {
                pending.emplace_back(j + 1, hi);
                hi = j - 1;
            }
        }
        if (pending.empty())
            return;
        lo = pending.back().first;
        hi = pending.back().second;
        pending.pop_back();
    }
}

}  // namespace qelt
