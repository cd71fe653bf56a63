#include "engine/pair_order.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <numeric>
#include <utility>

namespace qelt {

namespace {

// Fenwick trees over 32-bit counts, stored 1-based: tree[i] covers (i - lowbit(i), i].

// Adds one at index i (0-based).
void fenwickIncrement(std::vector<std::uint32_t>& tree, std::size_t i)
{
    for (std::size_t at = i + 1; at < tree.size(); at += at & (~at + 1))
        ++tree[at];
}

// Sum over the indices 0..i-1.
std::uint32_t fenwickPrefix(const std::vector<std::uint32_t>& tree, std::size_t i)
{
    std::uint32_t sum = 0;
    for (std::size_t at = i; at > 0; at &= at - 1)
        sum += tree[at];
    return sum;
}

// A tree over n slots that all hold one.
void fenwickAllOnes(std::vector<std::uint32_t>& tree, std::size_t n)
{
    tree.resize(n + 1);
    tree[0] = 0;
    for (std::size_t at = 1; at <= n; ++at)
        tree[at] = static_cast<std::uint32_t>(at & (~at + 1));
}

// Index of the slot that holds the k-th one (0-based), which is then set to zero.
// Requires more than k ones in the tree.
std::size_t fenwickTakeKth(std::vector<std::uint32_t>& tree, std::uint32_t k)
{
    const std::size_t n = tree.size() - 1;
    // Descend to the largest prefix whose sum is at most k; the slot after it is the one.
    std::size_t at = 0;
    for (std::size_t step = std::bit_floor(n); step > 0; step /= 2) {
        if (at + step <= n && tree[at + step] <= k) {
            at += step;
            k -= tree[at];
        }
    }
    for (std::size_t up = at + 1; up <= n; up += up & (~up + 1))
        --tree[up];
    return at;
}

// Rank of every measure among the distinct measures, in increasing order; sets count
// to the number of distinct measures.
std::vector<std::uint32_t> measureRanks(std::span<const std::int64_t> measures, std::size_t& count)
{
    const std::size_t n = measures.size();
    std::vector<std::uint32_t> rank(n);
    const auto [low, high] = std::minmax_element(measures.begin(), measures.end());
    const std::uint64_t base = static_cast<std::uint64_t>(*low);
    const std::uint64_t span = static_cast<std::uint64_t>(*high) - base;

    // Measures that lie close together are ranked through a bit per value of their range
    // and the number of set bits before each word: about 0.2 bytes per value, and lookups
    // that mostly stay in the cache.
    if (span / 32 < n) {
        const std::size_t words = static_cast<std::size_t>(span / 64) + 1;
        std::vector<std::uint64_t> present(words, 0);
        for (const std::int64_t m : measures) {
            const std::uint64_t offset = static_cast<std::uint64_t>(m) - base;
            present[offset / 64] |= std::uint64_t{1} << (offset % 64);
        }
        std::vector<std::uint32_t> before(words);
        std::uint32_t total = 0;
        for (std::size_t w = 0; w < words; ++w) {
            before[w] = total;
            total += static_cast<std::uint32_t>(std::popcount(present[w]));
        }
        count = total;
        for (std::size_t p = 0; p < n; ++p) {
            const std::uint64_t offset = static_cast<std::uint64_t>(measures[p]) - base;
            const std::uint64_t lower = present[offset / 64] & ((std::uint64_t{1} << (offset % 64)) - 1);
            rank[p] = before[offset / 64] + static_cast<std::uint32_t>(std::popcount(lower));
        }
        return rank;
    }

    // Otherwise by a search in the sorted distinct measures.
    std::vector<std::int64_t> distinct(measures.begin(), measures.end());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    count = distinct.size();
    // Every 64th distinct measure, small enough to stay in the cache, narrows each search
    // to one stretch of 64.
    constexpr std::size_t stretch = 64;
    std::vector<std::int64_t> sample((count + stretch - 1) / stretch);
    for (std::size_t s = 0; s < sample.size(); ++s)
        sample[s] = distinct[s * stretch];
    for (std::size_t p = 0; p < n; ++p) {
        const std::size_t s = static_cast<std::size_t>(std::upper_bound(sample.begin(), sample.end(), measures[p]) - sample.begin()) - 1;
        const auto first = distinct.begin() + static_cast<std::ptrdiff_t>(s * stretch);
        const auto last = distinct.begin() + static_cast<std::ptrdiff_t>(std::min(count, (s + 1) * stretch));
        rank[p] = static_cast<std::uint32_t>(std::lower_bound(first, last, measures[p]) - distinct.begin());
    }
    return rank;
}

// Working arrays shared by all groups, so that each is allocated once.
struct GroupScratch {
    std::vector<std::uint32_t> insertAt;  // per run: the index in the queue's array where it went in
    std::vector<std::uint32_t> slots;     // the queue's array
    std::vector<std::uint32_t> tree;      // free slots of that array
};

// Puts the pairs of one measure into their final order.
//
// On entry members lists them in first order, and smaller[i] counts the pairs of smaller
// measure before the pair members[i], so smaller is non-decreasing; below is the number
// of pairs of smaller measure in all. The pairs of equal measure that have the same count
// form a run. The exchange procedure moves a pair of this measure only when a smaller
// one is found after it, and then the first such pair still waiting is taken to the front
// while the first pair of this measure before it, if any, goes to its place. So the runs
// gather in a queue: for each smaller pair, the queue built so far turns by one (its front
// goes to its back), and each run joins at the back once the smaller pairs before it have
// been passed; the queue's final order is the pairs' final order.
//
// The queue is kept as a circular array with a head index: turning moves the head, and a
// run that joins at the back goes in just before the head. The array's final layout
// follows offline: taking the runs from last to first, each run occupies, in order, the
// free slots counted from its index, since only later runs went in before or among them.
void arrangeGroup(std::span<std::uint32_t> members, std::span<const std::uint32_t> smaller, std::uint64_t below,
                  GroupScratch& scratch)
{
    const std::size_t n = members.size();
    if (n < 2)
        return;

    // Follow the queue's length and head through the runs.
    scratch.insertAt.clear();
    scratch.insertAt.reserve(n);
    std::uint64_t length = 0;
    std::uint64_t head = 0;
    std::uint64_t passed = 0;
    for (std::size_t begin = 0; begin < n;) {
        const std::uint32_t count = smaller[begin];
        std::size_t end = begin + 1;
        while (end < n && smaller[end] == count)
            ++end;
        if (length > 0)
            head = (head + (count - passed)) % length;
        const std::uint64_t at = head == 0 ? length : head;
        scratch.insertAt.push_back(static_cast<std::uint32_t>(at));
        if (head > 0)
            head += end - begin;
        length += end - begin;
        passed = count;
        begin = end;
    }
    head = (head + (below - passed)) % length;

    // One run: the queue's array is the run itself.
    if (scratch.insertAt.size() == 1) {
        std::rotate(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(head), members.end());
        return;
    }

    // Lay out the array from the last run to the first.
    scratch.slots.resize(n);
    fenwickAllOnes(scratch.tree, n);
    std::size_t run = scratch.insertAt.size();
    for (std::size_t end = n; end > 0;) {
        const std::uint32_t count = smaller[end - 1];
        std::size_t begin = end - 1;
        while (begin > 0 && smaller[begin - 1] == count)
            --begin;
        const std::uint32_t at = scratch.insertAt[--run];
        for (std::size_t i = begin; i < end; ++i)
            scratch.slots[fenwickTakeKth(scratch.tree, at)] = members[i];
        end = begin;
    }

    // Read the array from the head round.
    for (std::size_t i = 0; i < n; ++i)
        members[i] = scratch.slots[(head + i) % n];
}

}  // namespace

std::vector<std::uint32_t> exchangeSortOrder(std::span<const std::int64_t> measures)
{
    const std::size_t n = measures.size();
    if (n == 0)
        return {};

    std::size_t groups = 0;
    std::vector<std::uint32_t> rank = measureRanks(measures, groups);

    // Group the pairs by measure, each group in first order, and count for each pair the
    // pairs of smaller measure before it; the counts follow the grouped order.
    std::vector<std::uint32_t> groupStart(groups + 1, 0);
    for (const std::uint32_t r : rank)
        ++groupStart[r + 1];
    std::partial_sum(groupStart.begin(), groupStart.end(), groupStart.begin());
    std::vector<std::uint32_t> order(n);
    std::vector<std::uint32_t> smaller(n);
    {
        // Each group's start serves as its fill point and so ends as the next one's start.
        std::vector<std::uint32_t> seen(groups + 1, 0);
        for (std::size_t p = 0; p < n; ++p) {
            const std::uint32_t r = rank[p];
            const std::uint32_t at = groupStart[r]++;
            order[at] = static_cast<std::uint32_t>(p);
            smaller[at] = fenwickPrefix(seen, r);
            fenwickIncrement(seen, r);
        }
        std::copy_backward(groupStart.begin(), groupStart.end() - 1, groupStart.end());
        groupStart[0] = 0;
    }
    rank = std::vector<std::uint32_t>();

    // Order each group; the groups already follow one another by increasing measure.
    GroupScratch scratch;
    for (std::size_t g = 0; g < groups; ++g) {
        const std::span<std::uint32_t> members(order.data() + groupStart[g], groupStart[g + 1] - groupStart[g]);
        const std::span<const std::uint32_t> counts(smaller.data() + groupStart[g], members.size());
        arrangeGroup(members, counts, groupStart[g], scratch);
    }
    return order;
}

std::vector<std::uint32_t> exchangeSortOrderLiteral(std::span<const std::int64_t> measures)
{
    const std::size_t n = measures.size();
    std::vector<std::int64_t> measure(measures.begin(), measures.end());
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    for (std::size_t p = 0; p + 1 < n; ++p) {
        for (std::size_t r = p + 1; r < n; ++r) {
            if (measure[r] < measure[p]) {
                std::swap(measure[p], measure[r]);
                std::swap(order[p], order[r]);
            }
        }
    }
    return order;
}

}  // namespace qelt
