/*
 * Checks that partitioning and sorting on several threads leave exactly the permutation that one
 * thread leaves, ties included. Both tests draw byte keys from keysOf and carry an array of
 * original positions through the same exchanges, so that the positions tell equal keys apart. The
 * first compares a single parallelPartition with blockPartition over many lengths, chunk sizes and
 * thread counts; the second compares whole sorts with a one-thread run. Each parallel call is made
 * with and without a direct pointer to the key bytes.
 */
#include "engine/partition_sort.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace qelt {
namespace {

// Keys in a few patterns that stress the partitions: equal runs, one key at an extreme as the
// pivot, sorted and reversed runs, and what pictures give (mostly small dissimilarities).
std::vector<std::uint8_t> keysOf(const std::string& pattern, std::size_t length, unsigned seed)
{
    // The generator's sequence is fixed by the standard, so a pattern, length and seed give the
    // same keys on every run and a failure can be repeated.
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> key(length);
    for (std::size_t p = 0; p < length; ++p) {
        const std::uint32_t draw = gen();
        if (pattern == "random")
            key[p] = static_cast<std::uint8_t>(draw);
        else if (pattern == "three keys")
            key[p] = static_cast<std::uint8_t>(draw % 3);
        else if (pattern == "rising")
            key[p] = static_cast<std::uint8_t>(p * 256 / length);
        else if (pattern == "falling")
            key[p] = static_cast<std::uint8_t>(255 - p * 256 / length);
        else if (pattern == "equal")
            key[p] = 7;
        else if (pattern == "picture-like")
            key[p] = static_cast<std::uint8_t>(draw % 8 == 0 ? draw >> 24 : draw % 5 == 0 ? 0 : (draw >> 8) % 12);
        else if (pattern == "sawtooth")
            key[p] = static_cast<std::uint8_t>(p % 17);
    }
    // These two patterns are filled here, not in the loop above: every third key lies in 100 to
    // 149, the others are 100, and the last key, the pivot, is then set below or above them all.
    if (pattern == "smallest last" || pattern == "largest last") {
        std::fill(key.begin(), key.end(), 100);
        for (std::size_t p = 0; p < length; p += 3)
            key[p] = static_cast<std::uint8_t>(100 + gen() % 50);
        key.back() = pattern == "smallest last" ? 0 : 255;
    }
    return key;
}

const char* const kPatterns[] = {"random",        "three keys",   "rising",       "falling", "equal",
                                 "picture-like",  "sawtooth",     "smallest last", "largest last"};

// Each combination runs blockPartition on copies for the expected meeting position and order, then
// parallelPartition on the originals, which must return the same position and leave the same
// order.
TEST(PartitionSort, OnePartitionOnSeveralThreadsMakesTheExchangesOfOne)
{
    // Tiny chunks put the crossing, the run starts and the stops on every kind of chunk edge.
    for (const char* pattern : kPatterns)
        for (const std::size_t length : {2, 3, 5, 64, 257, 1000, 4099})
            for (const std::ptrdiff_t chunk : {1, 2, 7, 64, 100000})
                for (const int threads : {2, 3, 8}) {
                    // Seeding with the length gives every chunk size and thread count of one
                    // pattern and length the same keys, so only the way the work is split varies.
                    std::vector<std::uint8_t> key = keysOf(pattern, length, static_cast<unsigned>(length));
                    const auto hi = static_cast<std::ptrdiff_t>(length) - 1;
                    // This passes over the whole "equal" pattern, and short draws whose keys
                    // happen to coincide.
                    if (std::all_of(key.begin(), key.end(), [&](std::uint8_t k) { return k == key.back(); }))
                        continue;  // a range of equal keys is never partitioned
                    // The order starts as 0, 1, 2 and so on and moves with the keys. Two exchange
                    // sequences that leave the same keys but swap equal ones differently therefore
                    // still differ here.
                    std::vector<std::uint32_t> order(length);
                    std::iota(order.begin(), order.end(), 0u);
                    std::vector<std::uint8_t> expectedKey = key;
                    std::vector<std::uint32_t> expectedOrder = order;
                    auto keyAt = [&](std::ptrdiff_t p) { return key[static_cast<std::size_t>(p)]; };
                    auto exchange = [&](std::ptrdiff_t p, std::ptrdiff_t r) {
                        std::swap(key[static_cast<std::size_t>(p)], key[static_cast<std::size_t>(r)]);
                        std::swap(order[static_cast<std::size_t>(p)], order[static_cast<std::size_t>(r)]);
                    };
                    auto expectedKeyAt = [&](std::ptrdiff_t p) { return expectedKey[static_cast<std::size_t>(p)]; };
                    auto expectedExchange = [&](std::ptrdiff_t p, std::ptrdiff_t r) {
                        std::swap(expectedKey[static_cast<std::size_t>(p)], expectedKey[static_cast<std::size_t>(r)]);
                        std::swap(expectedOrder[static_cast<std::size_t>(p)], expectedOrder[static_cast<std::size_t>(r)]);
                    };
                    const std::ptrdiff_t expectedMet = detail::blockPartition(0, hi, expectedKeyAt, expectedExchange);
                    const std::string what = std::string(pattern) + ", " + std::to_string(length) + " keys, chunks of " +
                                             std::to_string(chunk) + ", " + std::to_string(threads) + " threads";
                    // With bytes false the keys are reached only through keyAt, and with it true
                    // their address is passed as well; both ways must give the same result.
                    for (const bool bytes : {false, true}) {
                        std::vector<std::uint8_t> keyBefore = key;
                        std::vector<std::uint32_t> orderBefore = order;
                        const std::ptrdiff_t met =
                            detail::parallelPartition(threads, 0, hi, keyAt, exchange, chunk, bytes ? key.data() : nullptr);
                        EXPECT_EQ(met, expectedMet) << what << (bytes ? ", byte keys" : "");
                        EXPECT_EQ(order, expectedOrder) << what << (bytes ? ", byte keys" : "");
                        // Restoring both arrays gives the second pass the same unpartitioned
                        // input. The lambdas hold references to these vectors, so the values are
                        // put back into them.
                        key = keyBefore;
                        order = orderBefore;
                    }
                }
}

// For each case a one-thread sort gives the expected order, and eight more sorts, four thread
// counts with and without the byte pointer, must reproduce it.
TEST(PartitionSort, TheSortOnSeveralThreadsGivesTheSequentialPermutation)
{
    // Long enough for the first partitions to run on every thread at once.
    struct Case {
        const char* pattern;
        std::size_t length;
    };
    // The "equal" pattern stays in, so this test covers the range that the single-partition test
    // passes over.
    std::vector<Case> cases;
    // (Sorted runs are left to the single partitions above: the sort takes quadratic time on them.)
    for (const char* pattern : kPatterns)
        if (std::string(pattern) != "rising" && std::string(pattern) != "falling")
            cases.push_back(Case{pattern, 300000});
    cases.push_back(Case{"picture-like", std::size_t{1} << 21});
    for (const auto& [pattern, length] : cases) {
        const std::vector<std::uint8_t> keys = keysOf(pattern, length, 5);
        // Every call sorts its own copy of the keys from a fresh identity order, so no run sees
        // what another left behind.
        const auto sorted = [&](int threads, bool bytes) {
            std::vector<std::uint8_t> key = keys;
            std::vector<std::uint32_t> order(length);
            std::iota(order.begin(), order.end(), 0u);
            auto keyAt = [&](std::ptrdiff_t p) { return key[static_cast<std::size_t>(p)]; };
            auto exchange = [&](std::ptrdiff_t p, std::ptrdiff_t r) {
                std::swap(key[static_cast<std::size_t>(p)], key[static_cast<std::size_t>(r)]);
                std::swap(order[static_cast<std::size_t>(p)], order[static_cast<std::size_t>(r)]);
            };
            // Both ends are inclusive while std::reverse takes an end past the last element, hence
            // the + 1: from 2 to 5 turns round four entries. Keys and order must be reversed
            // together or positions would no longer match their keys.
            auto reverse = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
                std::reverse(key.begin() + from, key.begin() + to + 1);
                std::reverse(order.begin() + from, order.begin() + to + 1);
            };
            auto arrangeEqual = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
                detail::arrangeEqualKeys(from, to, exchange, reverse);
            };
            const auto hi = static_cast<std::ptrdiff_t>(length) - 1;
            parallelPartitionSortWith(threads, 0, hi, keyAt, exchange, arrangeEqual, bytes ? key.data() : nullptr);
            return order;
        };
        // With 300000 keys and only 256 byte values, some value occurs at least 1172 times, so
        // comparing the orders tests above all where equal keys end up.
        const std::vector<std::uint32_t> expected = sorted(1, true);
        for (const int threads : {2, 4, 8, 15})
            for (const bool bytes : {false, true})
                EXPECT_EQ(sorted(threads, bytes), expected)
                    << pattern << ", " << length << " keys, " << threads << " threads" << (bytes ? ", byte keys" : "");
    }
}

}  // namespace
}  // namespace qelt
