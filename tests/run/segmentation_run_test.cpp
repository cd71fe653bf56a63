#include "engine/couples.h"
#include "run/segmentation_run.h"
#include "run_fixtures.h"
#include "tests/engine/region_pieces.h"
#include "tests/support/region_invariants.h"
#include "tests/support/synthetic_picture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qelt {
namespace {

constexpr Rgb kGrey{128, 128, 128};
constexpr Rgb kRed{250, 10, 10};
constexpr Rgb kBlue{10, 10, 250};

// 32 x 16: a grey background, two red rectangles that do not touch, and blue stripes in the
// first and the last column, which touch only across the wrap of the cylinder and sphere.
ImageBuffer shapesPicture()
{
    const int w = 32;
    auto image = test::uniformPicture(w, 16, kGrey.red, kGrey.green, kGrey.blue);
    test::fillBlock(image, w, 2, 6, 3, 8, kRed);
    test::fillBlock(image, w, 9, 13, 20, 27, kRed);
    test::fillBlock(image, w, 0, 15, 0, 0, kBlue);
    test::fillBlock(image, w, 0, 15, w - 1, w - 1, kBlue);
    return ImageBuffer(image.begin(), image.end());
}

// The label of every pixel's region after a fresh labelling: equal for two grids exactly
// when they hold the same regions.
std::vector<int> partition(PixelGrid& grid)
{
    labelRegions(grid);
    std::vector<int> labels(grid.pixelCount());
    for (std::uint32_t i = 0; i < labels.size(); ++i)
        labels[i] = grid.label[findRoot(grid, i)];
    return labels;
}

TEST(SegmentationRun, EveryConnexityOcclusionAndNoise)
{
    struct NoiseCase {
        Noise model;
        int amount;
    };
    const Connexity connexities[] = {Connexity::Planar, Connexity::Cylindrical, Connexity::Spherical};
    const NoiseCase noises[] = {{Noise::None, 0}, {Noise::Transmission, 10}, {Noise::SaltPepper, 5}, {Noise::Normal, 12}};
    // Regions without noise, by connexity and occlusion mode.
    const int expectedRegions[3][3] = {{5, 3, 3}, {4, 3, 3}, {4, 3, 3}};

    const int w = 32;
    const int h = 16;
    const auto image = shapesPicture();
    for (int ci = 0; ci < 3; ++ci)
        for (int occlusions = 0; occlusions < 3; ++occlusions)
            for (const NoiseCase& noise : noises) {
                const std::string what = "connexity " + std::to_string(ci) + ", occlusions " +
                                         std::to_string(occlusions) + ", noise " +
                                         std::to_string(static_cast<int>(noise.model));
                ImageState state = test::loadedState(image, w, h);
                const ImageBuffer sentinel(image.size(), 33);
                state.noiseBuffer = sentinel;
                SegmentationSettings settings;
                settings.connexity = connexities[ci];
                settings.occlusions = static_cast<Occlusions>(occlusions);
                settings.noise = noise.model;
                settings.noiseAmount = noise.amount;
                RandomStream random;
                runSegmentation(state, settings, random, RunContext{});

                ASSERT_TRUE(state.grid) << what;
                PixelGrid& grid = *state.grid;
                const int k = state.regionCount;
                if (noise.model == Noise::None) {
                    EXPECT_EQ(k, expectedRegions[ci][occlusions]) << what;
                }
                // Labels 0..k-1, sizes that add up, sums of the working colours.
                const char* fault = test::regionInvariantFault(grid, k);
                EXPECT_EQ(fault, nullptr) << what << ": " << (fault ? fault : "");
                EXPECT_EQ(countRegions(grid), k) << what;
                if (occlusions == 0) {
                    EXPECT_EQ(test::connectedPieces(grid, connexities[ci]), k) << what;
                }
                // The buffers: noise as segmented (or untouched), output in the roots' colours.
                for (std::uint32_t i = 0; i < grid.pixelCount(); ++i) {
                    const Rgb noisy = grid.colour[i];
                    const Rgb shown = randomColour(grid, findRoot(grid, i));
                    const std::uint8_t* n = state.noiseBuffer.data() + 3 * i;
                    const std::uint8_t* o = state.outputBuffer.data() + 3 * i;
                    if (noise.model == Noise::None) {
                        EXPECT_TRUE(n[0] == 33 && n[1] == 33 && n[2] == 33) << what;
                    }
                    else
                        EXPECT_TRUE(n[0] == noisy.red && n[1] == noisy.green && n[2] == noisy.blue) << what;
                    ASSERT_TRUE(o[0] == shown.red && o[1] == shown.green && o[2] == shown.blue) << what;
                }
            }
}

TEST(SegmentationRun, SameRegionsInOtherColoursWithoutNoise)
{
    const auto image = shapesPicture();
    ImageState state = test::loadedState(image, 32, 16);
    SegmentationSettings settings;
    settings.connexity = Connexity::Spherical;
    RandomStream random;
    runSegmentation(state, settings, random, RunContext{});
    const std::vector<int> first = partition(*state.grid);
    const ImageBuffer firstOutput = state.outputBuffer;
    runSegmentation(state, settings, random, RunContext{});
    EXPECT_EQ(partition(*state.grid), first);
    EXPECT_NE(state.outputBuffer, firstOutput);
}

TEST(SegmentationRun, PrintsOnlyWhatItsStepsPrint)
{
    const auto image = shapesPicture();
    ImageState state = test::loadedState(image, 32, 16);
    test::Output out;
    RandomStream random;
    runSegmentation(state, SegmentationSettings{}, random, RunContext{.progress = out.sink()});
    EXPECT_EQ(out.text(), "QELT on a 32x16 image...done\n");
}

TEST(SegmentationRun, NoiseBuffer)
{
    struct Case {
        const char* what;
        Noise noise;
        int amount;
        const char* message;  // the start of what the run prints
    };
    const Case cases[] = {
        {"Transmission 0", Noise::Transmission, 0, "\n\n\n -> Noisification: Generation de (random) transmission noise sur 0 percents"},
        {"Salt/Pepper 0", Noise::SaltPepper, 0, "\n\n\n ->Noisification: Generation de salt and pepper noise sur 0 percents"},
        {"Normal deviation 0", Noise::Normal, 0, "\n\n\n -> Noisification: Generation de additive Gaussian noise"},
    };
    const auto image = shapesPicture();
    for (const Case& c : cases) {
        ImageState state = test::loadedState(image, 32, 16);
        state.noiseBuffer.assign(image.size(), 33);
        SegmentationSettings settings;
        settings.noise = c.noise;
        settings.noiseAmount = c.amount;
        test::Output out;
        RandomStream random;
        runSegmentation(state, settings, random, RunContext{.progress = out.sink()});
        EXPECT_EQ(state.noiseBuffer, image) << c.what;
        EXPECT_EQ(out.text().rfind(c.message, 0), 0u) << c.what;
    }

    // A run without noise leaves the noisy picture of the run before.
    ImageState state = test::loadedState(image, 32, 16);
    SegmentationSettings settings;
    settings.noise = Noise::SaltPepper;
    settings.noiseAmount = 50;
    RandomStream random;
    runSegmentation(state, settings, random, RunContext{});
    const ImageBuffer noisy = state.noiseBuffer;
    EXPECT_NE(noisy, image);
    settings.noise = Noise::None;
    runSegmentation(state, settings, random, RunContext{});
    EXPECT_EQ(state.noiseBuffer, noisy);
}

TEST(SegmentationRun, RegionBufferFollowsChosenRegion)
{
    const auto image = shapesPicture();
    RandomStream random;

    // Beyond the last region: the smallest (a blue stripe, all frame but for its inner end).
    ImageState state = test::loadedState(image, 32, 16);
    state.chosenRegion = 40;
    runSegmentation(state, SegmentationSettings{}, random, RunContext{});
    EXPECT_EQ(state.regionCount, 5);
    ImageState smallest = test::loadedState(image, 32, 16);
    smallest.chosenRegion = 4;
    runSegmentation(smallest, SegmentationSettings{}, random, RunContext{});
    EXPECT_EQ(state.regionBuffer, smallest.regionBuffer);

    // A negative chosen region leaves the region buffer and the count alone.
    ImageState untouched = test::loadedState(image, 32, 16);
    untouched.chosenRegion = -1;
    untouched.regionCount = 99;
    untouched.regionBuffer.assign(image.size(), 5);
    runSegmentation(untouched, SegmentationSettings{}, random, RunContext{});
    EXPECT_EQ(untouched.regionCount, 99);
    EXPECT_EQ(untouched.regionBuffer, ImageBuffer(image.size(), 5));

    // One row: every pixel lies on the frame.
    const auto row = test::uniformPicture(9, 1, 40, 50, 60);
    ImageState flat = test::loadedState(row, 9, 1);
    flat.regionBuffer.assign(row.size(), 5);
    runSegmentation(flat, SegmentationSettings{}, random, RunContext{});
    EXPECT_EQ(flat.regionBuffer, ImageBuffer(row.size(), 0));
}

// 40 x 20 on black: regions A, B, C, D side by side in rows 2..5 (labels 1..4) whose colour
// sums make the pairs (A,B) ... (C,D) measure 2, 1, 2, 1, 4, 3, and C's mean is far from the
// others. With Q = 64 only A, B and D can join. Merge takes (A,B) first and leaves D's root
// in charge; MergeSort takes (A,C), (B,C), (A,D), (A,B), so B's root ends in charge.
TEST(SegmentationRun, OcclusionModesVisitPairsInTheirOrder)
{
    const int w = 40;
    auto image = test::uniformPicture(w, 20, 0, 0, 0);
    test::fillBlock(image, w, 2, 5, 2, 6, Rgb{100, 0, 0});
    test::setPixel(image, w, 5, 6, 102, 0, 0);
    test::fillBlock(image, w, 2, 5, 9, 13, Rgb{100, 0, 0});
    test::setPixel(image, w, 5, 13, 104, 0, 0);
    test::fillBlock(image, w, 2, 2, 16, 26, Rgb{182, 0, 0});
    test::setPixel(image, w, 2, 26, 183, 0, 0);
    test::fillBlock(image, w, 2, 5, 29, 33, Rgb{100, 0, 0});

    SegmentationSettings settings;
    settings.q = 64;
    RandomStream random;
    ImageState passOnly = test::loadedState(image, w, 20);
    runSegmentation(passOnly, settings, random, RunContext{});
    ASSERT_EQ(passOnly.regionCount, 5);
    const std::uint32_t rootB = findRoot(*passOnly.grid, passOnly.grid->index(2, 9));
    const std::uint32_t rootD = findRoot(*passOnly.grid, passOnly.grid->index(2, 29));

    struct Case {
        Occlusions occlusions;
        std::uint32_t root;
    };
    for (const Case& c : {Case{Occlusions::Merge, rootD}, Case{Occlusions::MergeSort, rootB}}) {
        settings.occlusions = c.occlusions;
        ImageState state = test::loadedState(image, w, 20);
        runSegmentation(state, settings, random, RunContext{});
        EXPECT_EQ(state.regionCount, 3) << "occlusions " << static_cast<int>(c.occlusions);
        PixelGrid& grid = *state.grid;
        for (const int col : {2, 9, 29})
            EXPECT_EQ(findRoot(grid, grid.index(3, col)), c.root) << "occlusions " << static_cast<int>(c.occlusions) << " column " << col;
        const Rgb shown = randomColour(grid, c.root);
        const std::uint8_t* o = state.outputBuffer.data() + 3 * grid.index(3, 2);
        EXPECT_TRUE(o[0] == shown.red && o[1] == shown.green && o[2] == shown.blue);
    }
}

TEST(SegmentationRun, MergeSortBeyondItsLimitIsSkippedAndTheRunGoesOn)
{
    const auto image = shapesPicture();
    ImageState state = test::loadedState(image, 32, 16);
    SegmentationSettings settings;
    settings.occlusions = Occlusions::MergeSort;
    test::Output out;
    RunContext context{out.sink()};
    context.pairMemoryLimit = 100;
    RandomStream random;
    const RunResult result = runSegmentation(state, settings, random, context);
    EXPECT_EQ(state.regionCount, 5);
    EXPECT_EQ(result.regionCount, 5);
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0].rfind("MergeSort skipped: 5 regions make 10 pairs, which would need ", 0), 0u);
    const std::string text = out.text();
    EXPECT_NE(text.find("the number of initial regions is 5\nMergeSort skipped: 5 regions make 10 pairs, which would need "),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Beware"), std::string::npos);
}

// What a segmentation found, in a form that outlives its grid.
struct Found {
    std::vector<int> regions;  // partition
    std::vector<std::uint32_t> roots;
    std::vector<std::int64_t> greenSums;  // of each pixel's root
    std::vector<std::int64_t> rankedSizes;
    int regionCount = 0;
    std::vector<std::string> warnings;

    explicit Found(Segmentation& s) : regionCount(s.regionCount), warnings(s.warnings)
    {
        PixelGrid& grid = *s.grid;
        for (const RegionEntry& entry : s.ranked)
            rankedSizes.push_back(entry.size);
        regions = partition(grid);
        for (std::uint32_t p = 0; p < grid.pixelCount(); ++p) {
            roots.push_back(findRoot(grid, p));
            greenSums.push_back(grid.sums[roots.back()].green);
        }
    }
    bool operator==(const Found&) const = default;
};

// One picture at several Qs gives, Q by Q, the regions, roots, sums, ranking and MergeSort skip
// of a separate run, and the same noisy picture, on any number of threads (Qs then run side by
// side); the random stream ends where a run leaves it. The posterized picture has many couples
// of equal colours, which the Qs merge once for all, unless a Q so large that its test refuses
// even equal colours is among them.
TEST(SegmentationRun, SeveralQsGiveTheRunsOfEachQ)
{
    struct Case {
        const char* what;
        Connexity connexity;
        Occlusions occlusions;
        Noise noise;
        int amount;
        std::uint64_t pairMemoryLimit;
    };
    const Case cases[] = {
        {"planar", Connexity::Planar, Occlusions::NoMerge, Noise::None, 0, kDefaultPairMemoryLimit},
        {"cylindrical, normal noise, merge", Connexity::Cylindrical, Occlusions::Merge, Noise::Normal, 12,
         kDefaultPairMemoryLimit},
        {"spherical, salt-pepper, merge-sort", Connexity::Spherical, Occlusions::MergeSort, Noise::SaltPepper, 5,
         kDefaultPairMemoryLimit},
        {"merge-sort beyond its limit", Connexity::Planar, Occlusions::MergeSort, Noise::Transmission, 10, 100},
    };
    const int w = 190, h = 180;
    const auto raw = test::syntheticPicture(w, h);
    std::vector<std::uint8_t> posterized = raw;
    for (std::uint8_t& value : posterized)
        value = static_cast<std::uint8_t>(value / 24 * 24);
    const std::vector<ImageBuffer> pictures{ImageBuffer(raw.begin(), raw.end()),
                                            ImageBuffer(posterized.begin(), posterized.end())};
    const std::vector<std::vector<double>> qLists{{32, 2, 32, 600}, {32, 1e308}};
    for (const Case& c : cases)
    for (std::size_t picture = 0; picture < pictures.size(); ++picture)
    for (const std::vector<double>& qs : qLists) {
        const ImageBuffer& pixels = pictures[picture];
        SegmentationSettings settings;
        settings.connexity = c.connexity;
        settings.occlusions = c.occlusions;
        settings.noise = c.noise;
        settings.noiseAmount = c.amount;
        RunContext context;
        context.pairMemoryLimit = c.pairMemoryLimit;
        context.pixelsPerThread = 1;

        std::vector<std::optional<Found>> expected;
        ImageBuffer expectedNoisy;
        RandomStream alone(7);
        for (const double q : qs) {
            alone = RandomStream(7);
            settings.q = q;
            Segmentation run = segment(pixels, w, h, settings, alone, context);
            expected.emplace_back(run);
            expectedNoisy = std::move(run.noisy);
        }
        for (const int threads : {1, 2, 3}) {
            const std::string what = std::string(c.what) + (picture ? ", posterized" : "") + ", " +
                                     std::to_string(qs.size()) + " Qs, threads " + std::to_string(threads);
            context.threads = threads;
            std::vector<std::optional<Found>> found(qs.size());
            std::mutex guard;
            RandomStream random(7);
            const ImageBuffer noisy = segmentAtQs(pixels, w, h, settings, qs, random, context, [&](SegmentationAtQ& one) {
                Found got(one.segmentation);
                const std::lock_guard<std::mutex> lock(guard);
                EXPECT_FALSE(found.at(one.index).has_value()) << what << ": Q " << one.index << " twice";
                found.at(one.index) = std::move(got);
            });
            EXPECT_EQ(random.state, alone.state) << what;
            EXPECT_EQ(noisy, expectedNoisy) << what;
            for (std::size_t i = 0; i < qs.size(); ++i) {
                ASSERT_TRUE(found[i].has_value()) << what << ", Q " << qs[i];
                EXPECT_TRUE(*found[i] == *expected[i]) << what << ", Q " << qs[i];
                EXPECT_EQ(found[i]->warnings, expected[i]->warnings) << what << ", Q " << qs[i];
            }
        }
    }
}

// Everything one run leaves, to compare two runs exactly: the grid's links (regions and
// roots), sums and labels, the painted buffers, the count, the warnings and the random stream.
struct RunTrace {
    std::vector<std::int32_t> link, label;
    std::vector<std::int64_t> sums;
    ImageBuffer output, noise, region;
    int regionCount = 0;
    std::vector<std::string> warnings;
    std::uint32_t randomAfter = 0;

    RunTrace(const ImageState& state, const RunResult& result, const RandomStream& random)
        : output(state.outputBuffer), noise(state.noiseBuffer), region(state.regionBuffer),
          regionCount(result.regionCount), warnings(result.warnings), randomAfter(random.state)
    {
        const PixelGrid& grid = *state.grid;
        link.assign(grid.link.begin(), grid.link.end());
        label.assign(grid.label.begin(), grid.label.end());
        for (std::size_t i = 0; i < grid.pixelCount(); ++i)
            sums.insert(sums.end(), {grid.sums[i].red, grid.sums[i].green, grid.sums[i].blue});
    }
    bool operator==(const RunTrace&) const = default;
};

// Runs of one picture that walk the sort kept by the runs before give and print, step by step,
// what runs that sort do, whatever the connexity, Q, occlusion mode and chosen region. The sort is
// walked again only without noise and while the picture and the connexity stay: another
// connexity, another picture of the same size or noise sorts anew. The posterized picture has
// many couples of one key, whose order a wrong sort would change first.
TEST(SegmentationRun, AKeptSortGivesWhatASortGives)
{
    struct Step {
        const char* what;
        double q;
        Occlusions occlusions;
        int chosenRegion;
        int connexityShift;  // added to the case's connexity, modulo 3
        bool otherPicture;   // the step loads the other picture first
        bool reusesWithoutNoise;
    };
    const Step steps[] = {
        {"first run", 32, Occlusions::NoMerge, 0, 0, false, false},
        {"Q only", 2, Occlusions::NoMerge, 0, 0, false, true},
        {"Q, merge-sort and region", 600, Occlusions::MergeSort, 1, 0, false, true},
        {"Q and merge", 32, Occlusions::Merge, -1, 0, false, true},
        {"other connexity", 32, Occlusions::NoMerge, 0, 1, false, false},
        {"Q on the other connexity", 90, Occlusions::NoMerge, 0, 1, false, true},
        {"back to the first connexity", 90, Occlusions::NoMerge, 0, 0, false, false},
        {"other picture of the same size", 90, Occlusions::NoMerge, 0, 0, true, false},
        {"Q on the other picture", 16, Occlusions::NoMerge, 0, 0, false, true},
    };
    const int w = 96, h = 64;
    const auto raw = test::syntheticPicture(w, h);
    std::vector<std::uint8_t> posterized = raw;
    for (std::uint8_t& value : posterized)
        value = static_cast<std::uint8_t>(value / 24 * 24);
    const std::vector<std::uint8_t>* pictures[2] = {&raw, &posterized};
    for (const int connexity : {0, 1, 2})
    for (const Noise noise : {Noise::None, Noise::Normal}) {
        ImageState sorting = test::loadedState(raw, w, h);
        ImageState keeping = test::loadedState(raw, w, h);
        RandomStream sortingRandom(5);
        RandomStream keepingRandom(5);
        KeptSort kept;
        int picture = 0;
        for (const Step& step : steps) {
            const std::string what = "connexity " + std::to_string(connexity) +
                                     (noise == Noise::None ? "" : ", noise") + ": " + step.what;
            if (step.otherPicture) {
                picture = 1 - picture;
                sorting = test::loadedState(*pictures[picture], w, h);
                loadPicture(keeping, w, h, ImageBuffer(pictures[picture]->begin(), pictures[picture]->end()));
            }
            SegmentationSettings settings;
            settings.q = step.q;
            settings.connexity = static_cast<Connexity>((connexity + step.connexityShift) % 3);
            settings.occlusions = step.occlusions;
            settings.noise = noise;
            settings.noiseAmount = 12;
            sorting.chosenRegion = keeping.chosenRegion = step.chosenRegion;
            // The merge-sort mode is skipped, with a warning.
            RunContext context;
            context.pairMemoryLimit = 100;

            test::Output sortingOut, keepingOut;
            context.progress = sortingOut.sink();
            const RunResult sorted = runSegmentation(sorting, settings, sortingRandom, context);
            context.progress = keepingOut.sink();
            const std::shared_ptr<const SortedCouples> before = kept.couples;
            const RunResult reused = runSegmentation(keeping, settings, keepingRandom, context, &kept);

            EXPECT_FALSE(sorted.sortReused) << what;
            EXPECT_EQ(reused.sortReused, noise == Noise::None && step.reusesWithoutNoise) << what;
            EXPECT_TRUE(RunTrace(keeping, reused, keepingRandom) == RunTrace(sorting, sorted, sortingRandom)) << what;
            EXPECT_EQ(keepingOut.text(), sortingOut.text()) << what;
            if (noise != Noise::None) {
                // Runs with noise keep nothing.
                EXPECT_EQ(kept.couples, nullptr) << what;
            } else {
                ASSERT_NE(kept.couples, nullptr) << what;
                EXPECT_EQ(kept.picture, keeping.pictureNumber) << what;
                EXPECT_EQ(kept.couples->connexity, settings.connexity) << what;
                EXPECT_EQ(kept.couples == before, reused.sortReused) << what;
            }
        }
    }
}

// What a Q's caller throws comes out of the multi-Q run once the Qs under way have ended, and
// no further Q starts.
TEST(SegmentationRun, AFailingQEndsTheMultiQRun)
{
    const int w = 40, h = 30;
    const auto raw = test::syntheticPicture(w, h);
    const ImageBuffer pixels(raw.begin(), raw.end());
    const std::vector<double> qs(12, 32.0);
    for (const int threads : {1, 2}) {
        RunContext context;
        context.threads = threads;
        RandomStream random(1);
        std::atomic<int> calls{0};
        EXPECT_THROW(segmentAtQs(pixels, w, h, SegmentationSettings{}, qs, random, context,
                                 [&](SegmentationAtQ&) {
                                     ++calls;
                                     throw std::runtime_error("the caller failed");
                                 }),
                     std::runtime_error);
        EXPECT_LE(calls.load(), threads) << threads << " threads";
    }
}

TEST(SegmentationRun, ExportWritesOneFilePerRegion)
{
    const auto image = shapesPicture();
    test::ScratchDirectory dir;
    ImageState state = test::loadedState(image, 32, 16);
    SegmentationSettings settings;
    settings.exportRegions = 1;
    RunContext context;
    context.exportDirectory = dir.path().string();
    RandomStream random;
    const RunResult result = runSegmentation(state, settings, random, context);
    const std::vector<std::string> names{"QELT-Region00.tif", "QELT-Region01.tif", "QELT-Region02.tif",
                                         "QELT-Region03.tif", "QELT-Region04.tif"};
    EXPECT_EQ(dir.fileNames(), names);
    EXPECT_EQ(result.regionFiles.written.size(), names.size());
    EXPECT_TRUE(result.regionFiles.failed.empty());
}

}  // namespace
}  // namespace qelt
