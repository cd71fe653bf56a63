#include "engine/couples.h"
#include "test_pictures.h"
#include "tests/support/progress_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

namespace qelt {
namespace {

// The quicksort in its plain form: the key at hi is the pivot, j scans right and i left,
// exchanging out-of-place keys until they cross, the pivot goes to j; it recurses into the
// left part and loops on the right. The oracle for the engine's non-recursive version.
void referenceSort(std::vector<Couple>& list, std::ptrdiff_t lo, std::ptrdiff_t hi)
{
    while (lo < hi) {
        const int pivot = list[hi].key;
        std::ptrdiff_t j = lo - 1;
        std::ptrdiff_t i = hi;
        for (;;) {
            ++j;
            while (list[j].key < pivot && j < hi)
                ++j;
            --i;
            while (list[i].key > pivot && i > lo)
                --i;
            if (j >= i)
                break;
            std::swap(list[j], list[i]);
        }
        std::swap(list[j], list[hi]);
        referenceSort(list, lo, j - 1);
        lo = j + 1;
    }
}

// The list of a connexity written out: every couple in build order (horizontal couples row
// by row, then vertical ones, then the two pole rows of Spherical), the placeholder at the
// end, then the whole list sorted by the reference sort.
std::vector<Couple> referenceList(const PixelGrid& grid, Connexity connexity)
{
    const int w = grid.width;
    const int h = grid.height;
    std::vector<Couple> list;
    auto add = [&](int r1, int c1, int r2, int c2) {
        list.push_back(Couple{r1, c1, r2, c2, pixelDissimilarity(grid, r1, c1, r2, c2)});
    };
    const bool wrap = connexity != Connexity::Planar;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < (wrap ? w : w - 1); ++c)
            add(r, c, r, c + 1 < w ? c + 1 : 0);
    for (int r = 0; r + 1 < h; ++r)
        for (int c = 0; c < w; ++c)
            add(r, c, r + 1, c);
    if (connexity == Connexity::Spherical) {
        for (int c = 0; c < w; ++c)
            add(0, c, 0, polePartnerColumn(w, c));
        for (int c = 0; c < w; ++c)
            add(h - 1, c, h - 1, polePartnerColumn(w, c));
    }
    if (wrap)
        list.emplace_back();
    referenceSort(list, 0, static_cast<std::ptrdiff_t>(list.size()) - 1);
    return list;
}

TEST(Couples, ListSizes)
{
    struct Case {
        int w, h;
        Connexity connexity;
        std::size_t records;
    };
    const Case cases[] = {
        {3, 2, Connexity::Planar, 7},
        {3, 2, Connexity::Cylindrical, 10},
        {3, 2, Connexity::Spherical, 16},
        {1, 1, Connexity::Planar, 0},
        {1, 1, Connexity::Cylindrical, 2},
        {5, 1, Connexity::Planar, 4},
        {5, 1, Connexity::Cylindrical, 6},
        {0, 4, Connexity::Spherical, 0},
    };
    for (const Case& c : cases) {
        const auto image = test::uniformPicture(c.w, c.h, 1, 2, 3);
        const PixelGrid grid = test::gridOf(image, c.w, c.h);
        const auto list = expandCouples(buildSortedCouples(grid, c.connexity, {}));
        EXPECT_EQ(list.size(), c.records) << c.w << "x" << c.h << " connexity " << int(c.connexity);
    }
}

TEST(Couples, UniformPicturesSortAsThePlainQuicksortLeavesThem)
{
    struct Case {
        int w, h;
        Connexity connexity;
        std::vector<Couple> expected;
    };
    const Couple placeholder{};
    const std::vector<Case> cases = {
        {2, 2, Connexity::Planar, {{0, 0, 1, 0, 0}, {0, 1, 1, 1, 0}, {1, 0, 1, 1, 0}, {0, 0, 0, 1, 0}}},
        {2, 2, Connexity::Cylindrical,
         {placeholder, {0, 0, 1, 0, 0}, {0, 1, 1, 1, 0}, {0, 0, 0, 1, 0}, {0, 1, 0, 0, 0}, {1, 1, 1, 0, 0}, {1, 0, 1, 1, 0}}},
        {1, 1, Connexity::Cylindrical, {placeholder, {0, 0, 0, 0, 0}}},
        {1, 1, Connexity::Planar, {}},
    };
    for (const Case& c : cases) {
        const auto image = test::uniformPicture(c.w, c.h, 7, 7, 7);
        const PixelGrid grid = test::gridOf(image, c.w, c.h);
        EXPECT_EQ(expandCouples(buildSortedCouples(grid, c.connexity, {})), c.expected)
            << c.w << "x" << c.h << " connexity " << int(c.connexity);
    }
}

TEST(Couples, OneRowPictures)
{
    const auto image = test::uniformPicture(4, 1, 0, 0, 0);
    const PixelGrid grid = test::gridOf(image, 4, 1);
    for (const Couple& c : buildPlanarCouples(grid))
        EXPECT_EQ(c.row2, 0);
    const auto cylinder = buildCylindricalCouples(grid);
    ASSERT_EQ(cylinder.size(), 5u);
    EXPECT_NE(std::find(cylinder.begin(), cylinder.end(), Couple{0, 3, 0, 0, 0}), cylinder.end());
}

TEST(Couples, SphericalPoleCouples)
{
    // Two columns: every pole couple pairs its pixel with column 0; one row: the first and
    // the last row are the same and their pole couples appear twice. One column: the
    // partner is the pixel itself.
    struct Case {
        int w, h;
        std::size_t selfCouples;
    };
    const Case cases[] = {{2, 3, 2}, {2, 1, 2}, {1, 3, 2}, {1, 1, 2}};
    for (const Case& c : cases) {
        const auto image = test::uniformPicture(c.w, c.h, 0, 0, 0);
        const PixelGrid grid = test::gridOf(image, c.w, c.h);
        const auto list = buildSphericalCouples(grid);
        std::size_t self = 0;
        for (const Couple& couple : list)
            if (couple.row1 >= 0 && couple.row1 == couple.row2 && couple.col1 == couple.col2)
                ++self;
        // One column also makes every wrap couple a couple of a pixel with itself.
        const std::size_t wraps = c.w == 1 ? static_cast<std::size_t>(c.h) : 0;
        EXPECT_EQ(self, c.selfCouples + wraps) << c.w << "x" << c.h;
        EXPECT_EQ(list, referenceList(grid, Connexity::Spherical)) << c.w << "x" << c.h;
    }
}

TEST(Couples, CompactListsMatchThePlainSortOnRealisticKeys)
{
    struct Case {
        int w, h, levels;
        unsigned seed;
    };
    // The larger ones give ranges long enough to be partitioned 64 keys at a time, with
    // partial blocks at both ends; the last three are long enough to be sorted on several
    // threads, and the last one to have its first partitions made by every thread at once.
    const Case cases[] = {{7, 5, 2, 1},   {16, 9, 3, 2},     {31, 17, 256, 3}, {40, 40, 5, 4},
                          {3, 50, 2, 5},  {1, 12, 4, 6},     {97, 61, 3, 7},   {130, 70, 40, 8},
                          {83, 45, 256, 9}, {300, 200, 6, 10}, {211, 157, 256, 11}, {600, 480, 40, 12}};
    for (const Case& c : cases)
        for (Connexity connexity : {Connexity::Planar, Connexity::Cylindrical, Connexity::Spherical}) {
            const auto image = test::noisyPicture(c.w, c.h, c.seed, c.levels);
            const PixelGrid grid = test::gridOf(image, c.w, c.h);
            const auto expected = referenceList(grid, connexity);
            for (const int threads : {1, 2, 3, 4, 8, 15}) {
                const auto list = expandCouples(buildSortedCouples(grid, connexity, {}, threads));
                EXPECT_EQ(list, expected) << c.w << "x" << c.h << " connexity " << int(connexity) << " threads " << threads;
                for (std::size_t p = 1; p < list.size(); ++p)
                    ASSERT_LE(list[p - 1].key, list[p].key);
            }
        }
}

TEST(SortCouples, MatchesTheRecursiveSortAndLeavesTinyRangesAlone)
{
    std::mt19937 gen(42);
    for (int length : {0, 1, 2, 3, 10, 100, 1000, 20000}) {
        for (int distinct : {1, 2, 5, 300}) {
            std::uniform_int_distribution<int> key(0, distinct - 1);
            std::vector<Couple> list(static_cast<std::size_t>(length));
            for (int i = 0; i < length; ++i)
                list[static_cast<std::size_t>(i)] = Couple{i, 0, 0, 0, key(gen)};
            std::vector<Couple> expected = list;
            referenceSort(expected, 0, length - 1);
            sortCouples(list, 0, length - 1);
            EXPECT_EQ(list, expected) << length << " records, " << distinct << " keys";
        }
    }
    std::vector<Couple> two{{0, 0, 0, 0, 5}, {1, 0, 0, 0, 1}};
    sortCouples(two, 1, 1);
    sortCouples(two, 1, 0);
    EXPECT_EQ(two[0].key, 5);
}

TEST(Couples, CylindricalListAnnouncesItsSort)
{
    const auto image = test::uniformPicture(3, 2, 0, 0, 0);
    const PixelGrid grid = test::gridOf(image, 3, 2);
    test::Output out;
    buildSortedCouples(grid, Connexity::Cylindrical, out.sink());
    buildSortedCouples(grid, Connexity::Spherical, out.sink());
    buildSortedCouples(grid, Connexity::Planar, out.sink());
    EXPECT_EQ(out.text(), "\nReady to sort\n9 10\nDONE!\n");
}

}  // namespace
}  // namespace qelt
