#include "base/pixel_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace qelt {
namespace {

// Releases every block at once while it lives, so that blocks go back to where they were
// carved from instead of waiting in the cache; the default limit comes back afterwards.
struct NoBlockCache {
    NoBlockCache() { setBlockCacheLimit(0); }
    ~NoBlockCache() { setBlockCacheLimit(defaultBlockCacheLimit()); }
};

// Arrays that live at once never share a byte, and a released array's memory serves later
// ones of any size: each array is filled with its own number and checked after the others
// are written, over orders of allocation and release that split and join free space (the
// sizes run from small blocks through those carved together to those of their own), with
// slabs and without.
TEST(PixelArrays, ArraysAliveTogetherKeepTheirOwnValues)
{
    const NoBlockCache noCache;
    struct Case {
        std::vector<std::size_t> kib;      // the arrays' sizes, made in this order
        std::vector<std::size_t> release;  // then these are released (indices), in this order
        std::vector<std::size_t> again;    // and arrays of these sizes made
    };
    const Case cases[] = {
        {{1, 63, 64, 65, 1000, 2047, 2048, 2049, 4095, 4096, 5000}, {0, 3, 5}, {2047, 64, 1}},
        {{1024, 1024, 3072, 768, 2044, 512, 1024, 128}, {4, 6, 3, 2}, {1024, 3072, 4000, 768}},
        {{3000, 3000, 3000, 3000, 3000, 3000, 3000}, {1, 3, 5, 2, 4}, {4095, 4095, 100, 7000}},
        {{128, 256, 512, 128, 256}, {1, 3, 2}, {900, 64, 64}},
    };
    for (const bool slabs : {true, false}) {
        for (const Case& c : cases) {
            setPixelSlabs(slabs);
            std::vector<std::unique_ptr<PixelArray<std::uint32_t>>> arrays;
            std::uint32_t tag = 1;
            const auto make = [&](std::size_t kib) {
                arrays.push_back(std::make_unique<PixelArray<std::uint32_t>>(kib * 1024 / sizeof(std::uint32_t)));
                std::fill(arrays.back()->begin(), arrays.back()->end(), tag++);
            };
            for (std::size_t kib : c.kib)
                make(kib);
            for (std::size_t i : c.release)
                arrays[i].reset();
            for (std::size_t kib : c.again)
                make(kib);
            for (std::size_t i = 0; i < arrays.size(); ++i) {
                if (!arrays[i])
                    continue;
                const std::uint32_t expected = static_cast<std::uint32_t>(i + 1);
                EXPECT_TRUE(std::all_of(arrays[i]->begin(), arrays[i]->end(), [&](std::uint32_t v) { return v == expected; }))
                    << "array " << i << " of " << arrays[i]->size() * 4 / 1024 << " KiB, slabs " << slabs;
            }
        }
    }
    setPixelSlabs(true);
}

}  // namespace
}  // namespace qelt
