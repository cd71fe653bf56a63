#pragma once

#include <cstddef>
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
// keyAt(p) reads the key at position p; exchange(p, r) swaps the records at p and r;
// reverse(lo, hi) reverses the records at positions lo..hi.
template <typename KeyAt, typename Exchange, typename Reverse>
void partitionSort(std::ptrdiff_t lo, std::ptrdiff_t hi, KeyAt&& keyAt, Exchange&& exchange, Reverse&& reverse)
{
    struct Part {
        std::ptrdiff_t lo;
        std::ptrdiff_t hi;
        bool allEqual;
    };
    std::vector<Part> pending;
    bool allEqual = false;
    for (;;) {
        while (lo < hi) {
            const auto pivot = keyAt(hi);
            if (!allEqual) {
                std::ptrdiff_t p = lo;
                while (p < hi && keyAt(p) == pivot)
                    ++p;
                allEqual = p == hi;
            }
            std::ptrdiff_t j;
            if (allEqual) {
                // On equal keys both scans stop at every record: the partition reverses
                // lo..hi-1 and meets in its middle. Every part of such a range is again
                // all-equal, so the keys need no more reading below it.
                j = lo + (hi - lo) / 2;
                reverse(lo, hi - 1);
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
                pending.push_back(Part{lo, j - 1, allEqual});
                lo = j + 1;
            } else {
                pending.push_back(Part{j + 1, hi, allEqual});
                hi = j - 1;
            }
        }
        if (pending.empty())
            return;
        lo = pending.back().lo;
        hi = pending.back().hi;
        allEqual = pending.back().allEqual;
        pending.pop_back();
    }
}

}  // namespace qelt
