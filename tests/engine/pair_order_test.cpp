/*
 * Checks the order that exchange sorting leaves a list of 64-bit measures in, where equal measures
 * do not simply keep their first order. The result is a list of starting positions, smallest
 * measure first. Small lists with written-out answers pin both the plain procedure and the fast
 * one; the plain one then serves as the reference for random lists drawn by makeMeasures. A list
 * too long for that comparison is checked for being a sorted permutation, which says nothing about
 * its ties.
 */
#include "engine/pair_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

namespace qelt {
namespace {

using Measures = std::vector<std::int64_t>;
using Order = std::vector<std::uint32_t>;

TEST(ExchangeSortOrder, HandCases)
{
    struct Case {
        const char* what;
        Measures measures;
        Order order;
    };
    // The full 64-bit range is used because highest - lowest does not fit in 64 bits, so an
    // ordering that subtracts measures would fail here.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    // Take {1, 1, 1, 0, 0}. The first 0, at position 3, changes places with position 0, giving 3,
    // 1, 2, 0, 4. At the next place the other 0 changes places with position 1, giving 3, 4, 2, 0,
    // 1. Each smaller measure thus sends the front tie behind the others.
    const Case cases[] = {
        {"no pairs", {}, {}},
        {"one pair", {7}, {0}},
        {"two measures, each twice", {2, 1, 2, 1}, {1, 3, 2, 0}},
        {"negative measures", {-5, -7, -5, -7}, {1, 3, 2, 0}},
        {"extreme measures", {highest, lowest, 0, lowest}, {1, 3, 2, 0}},
        {"ties after every smaller measure keep their order", {0, 1, 1}, {0, 1, 2}},
        {"a smaller measure turns the ties before it once", {1, 1, 1, 0}, {3, 1, 2, 0}},
        {"each later smaller measure turns them again", {1, 1, 1, 0, 0}, {3, 4, 2, 0, 1}},
        {"more turns than ties wrap round", {1, 1, 0, 0, 0}, {2, 3, 4, 1, 0}},
        {"a tie joins at the back after the turns before it", {1, 1, 0, 0, 0, 1}, {2, 3, 4, 1, 0, 5}},
        {"a tie after an empty start is not turned", {0, 1, 0, 1, 1}, {0, 2, 1, 3, 4}},
        {"three measures", {2, 1, 0}, {2, 1, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exchangeSortOrderLiteral(c.measures), c.order) << c.what;
        EXPECT_EQ(exchangeSortOrder(c.measures), c.order) << c.what;
    }
}

enum class Shape { Uniform, Blocks, Sorted, Reversed, Equal, WidePool, RegionSums };

// A list of the given length and shape with measures from values distinct levels, so
// that few levels give many ties.
Measures makeMeasures(Shape shape, std::size_t length, int values, std::mt19937_64& random)
{
    // Needs values to be at least 1, even for the shapes that never draw a level.
    std::uniform_int_distribution<int> level(0, values - 1);
    Measures m(length);
    switch (shape) {
    case Shape::Uniform:
    case Shape::Sorted:
    case Shape::Reversed:
        for (auto& v : m)
            v = level(random);
        if (shape == Shape::Sorted)
            std::sort(m.begin(), m.end());
        if (shape == Shape::Reversed)
            std::sort(m.begin(), m.end(), std::greater<>());
        break;
    case Shape::Blocks: {
        // Stretches of one level, so that ties come in long runs.
        std::uniform_int_distribution<std::size_t> stretch(1, 12);
        for (std::size_t p = 0; p < length;) {
            // The last stretch is cut at the list's end. Neighbouring stretches may draw the same
            // level and so form a run longer than 12.
            const std::size_t end = std::min(length, p + stretch(random));
            const int v = level(random);
            for (; p < end; ++p)
                m[p] = v;
        }
        break;
    }
    case Shape::Equal:
        std::fill(m.begin(), m.end(), 42);
        break;
    case Shape::WidePool: {
        // Levels far apart, with negative ones, so they cannot be ranked by a small table.
        std::uniform_int_distribution<std::int64_t> wide(std::numeric_limits<std::int64_t>::min() / 2,
                                                         std::numeric_limits<std::int64_t>::max() / 2);
        Measures pool(static_cast<std::size_t>(values));
        for (auto& v : pool)
            v = wide(random);
        // Measures are picked from the pool rather than drawn afresh, so a list longer than the
        // pool must contain ties.
        for (auto& v : m)
            v = pool[static_cast<std::size_t>(level(random))];
        break;
    }
    case Shape::RegionSums: {
        // What the program orders: the largest channel difference of the colour sums of
        // every pair of k regions, pairs in lexicographic order; the list holds length
        // pairs at most.
        std::size_t k = 1;
        // Stops at the largest k whose k(k - 1)/2 pairs fit. For length 1500 that is k = 55 with
        // 1485 pairs, as 56 regions would make 1540.
        while ((k + 1) * k / 2 <= length)
            ++k;
        std::uniform_int_distribution<std::int64_t> sum(0, values);
        std::vector<std::int64_t> sums(3 * k);
        for (auto& s : sums)
            s = sum(random);
        // The list already holds length zeros, which would otherwise stay in front of the pairs.
        m.clear();
        for (std::size_t i = 0; i + 1 < k; ++i) {
            for (std::size_t j = i + 1; j < k; ++j) {
                std::int64_t d = 0;
                for (std::size_t c = 0; c < 3; ++c)
                    d = std::max(d, std::abs(sums[3 * i + c] - sums[3 * j + c]));
                m.push_back(d);
            }
        }
        break;
    }
    }
    return m;
}

TEST(ExchangeSortOrder, MatchesTheExchangeProcedure)
{
    // Lengths are drawn from shortest to longest, both included. The meaning of values depends on
    // the shape: a number of levels, or the largest colour sum for RegionSums.
    struct Case {
        const char* what;
        Shape shape;
        std::size_t shortest, longest;
        int values;
        int lists;
    };
    const Case cases[] = {
        {"short, two levels", Shape::Uniform, 0, 24, 2, 3000},
        {"short, three levels", Shape::Uniform, 0, 24, 3, 3000},
        {"short, five levels", Shape::Uniform, 0, 40, 5, 1500},
        {"short stretches of ties", Shape::Blocks, 1, 60, 3, 1000},
        {"medium, ten levels", Shape::Uniform, 100, 400, 10, 60},
        {"medium, many levels", Shape::Uniform, 100, 400, 1000, 20},
        {"medium, far-apart levels", Shape::WidePool, 100, 400, 6, 20},
        {"medium, many far-apart levels", Shape::WidePool, 300, 1000, 300, 10},
        {"long, two levels", Shape::Uniform, 3000, 3000, 2, 2},
        {"long, four levels", Shape::Uniform, 3000, 3000, 4, 2},
        {"long stretches of ties", Shape::Blocks, 3000, 3000, 4, 2},
        {"long, far-apart levels", Shape::WidePool, 2000, 2000, 20, 2},
        {"all equal", Shape::Equal, 2000, 2000, 1, 1},
        {"sorted", Shape::Sorted, 2000, 2000, 30, 1},
        {"reverse sorted", Shape::Reversed, 2000, 2000, 30, 1},
        {"region pairs, small sums", Shape::RegionSums, 1500, 1500, 40, 3},
        {"region pairs, large sums", Shape::RegionSums, 1500, 1500, 100000, 2},
    };
    // One generator runs through all cases, so adding or moving a case changes the lists of those
    // after it.
    std::mt19937_64 random(20261215);
    for (const Case& c : cases) {
        std::uniform_int_distribution<std::size_t> length(c.shortest, c.longest);
        for (int list = 0; list < c.lists; ++list) {
            const Measures m = makeMeasures(c.shape, length(random), c.values, random);
            const Order expected = exchangeSortOrderLiteral(m);
            ASSERT_EQ(exchangeSortOrder(m), expected) << c.what << ", list " << list << " of " << m.size();
        }
    }
}

TEST(ExchangeSortOrder, EndsSortedByMeasure)
{
    std::mt19937_64 random(7);
    // Exchanging step by step would take 4,999,950,000 comparisons at this length, hence no
    // reference order here.
    const Measures m = makeMeasures(Shape::Uniform, 100000, 50, random);
    const Order order = exchangeSortOrder(m);
    ASSERT_EQ(order.size(), m.size());
    std::vector<bool> seen(m.size(), false);
    for (std::size_t i = 0; i < order.size(); ++i) {
        // The range check must come before the lookup in seen. Together with the equal sizes and
        // the absence of repeats, it proves that every position occurs exactly once.
        ASSERT_LT(order[i], m.size());
        ASSERT_FALSE(seen[order[i]]) << "position " << order[i] << " twice";
        seen[order[i]] = true;
        if (i > 0) {
            ASSERT_LE(m[order[i - 1]], m[order[i]]) << "at " << i;
        }
    }
}

}  // namespace
}  // namespace qelt
