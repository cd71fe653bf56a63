// A small picture and settings from the input, a whole run, then the invariants of its result.
#include "fuzz_settings.h"

#include "engine/couples.h"
#include "engine/non_adjacent.h"
#include "engine/pair_order.h"
#include "engine/pixel_grid.h"
#include "run/segmentation_run.h"
#include "tests/engine/region_pieces.h"
#include "tests/support/region_invariants.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

using namespace qelt;

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_engine: %s\n", what);
        std::abort();
    }
}

constexpr int kSide = 24;
// Regions whose pairs are put through the step-by-step exchange procedure, which is quadratic.
constexpr std::size_t kOrderedRegions = 48;

// A picture of up to 24 x 24 pixels. The first byte picks how many levels a channel may
// take, so that flat areas and ties in the couple keys are common; the pixels repeat the
// remaining bytes.
ImageBuffer pictureFrom(fuzz::ByteReader& bytes, int width, int height)
{
    static constexpr std::uint8_t kLevelMasks[] = {0x80, 0xC0, 0xF0, 0xFF, 0x01, 0x07};
    const std::uint8_t mask = kLevelMasks[bytes.next() % std::size(kLevelMasks)];
    const std::size_t count = static_cast<std::size_t>(width) * height * 3;
    ImageBuffer pixels(count, 0);
    const std::size_t left = bytes.left();
    for (std::size_t i = 0; i < count && left > 0; ++i)
        pixels[i] = static_cast<std::uint8_t>(bytes.rest()[i % left] & mask);
    return pixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ByteReader bytes(data, size);
    const SegmentationSettings settings = fuzz::settingsFrom(bytes);
    const int width = 1 + bytes.next() % kSide, height = 1 + bytes.next() % kSide;
    const int chosen = fuzz::chosenRegionFrom(bytes.next());
    const std::uint32_t seed = bytes.next();
    ImageState state;
    loadPicture(state, width, height, pictureFrom(bytes, width, height));
    state.chosenRegion = chosen;

    RandomStream random(seed);
    RunContext context;
    runSegmentation(state, settings, random, context);
    PixelGrid& grid = *state.grid;
    const std::size_t n = grid.pixelCount();
    check(state.outputBuffer.size() == n * 3, "the output buffer is not the picture's size");

    // Labels are exactly 0..k-1, numbered in the order of each region's first pixel.
    const int k = labelRegions(grid);
    check(k >= 1 && static_cast<std::size_t>(k) <= n, "the region count is out of range");
    if (chosen >= 0)
        check(state.regionCount == k, "the region count differs from the labelling");
    const char* fault = test::regionInvariantFault(grid, k);
    check(fault == nullptr, fault);
    if (settings.occlusions == Occlusions::NoMerge)
        check(test::connectedPieces(grid, settings.connexity) == k, "a region falls apart without occlusion merging");

    // The first pixel of each region, in label order.
    std::vector<std::uint32_t> firstPixel;
    for (std::uint32_t p = 0; p < n; ++p)
        if (grid.label[findRoot(grid, p)] == static_cast<std::int32_t>(firstPixel.size()))
            firstPixel.push_back(p);

    // MergeSort's fast order equals the exchange procedure's on the measures of this run's regions.
    const std::size_t ordered = std::min(firstPixel.size(), kOrderedRegions);
    std::vector<std::int64_t> measures;
    for (std::size_t i = 0; i + 1 < ordered; ++i)
        for (std::size_t j = i + 1; j < ordered; ++j)
            measures.push_back(regionSumDistance(grid, findRoot(grid, firstPixel[i]), findRoot(grid, firstPixel[j])));
    check(exchangeSortOrder(measures) == exchangeSortOrderLiteral(measures),
          "the fast pair order differs from the exchange procedure's");
    return 0;
}
