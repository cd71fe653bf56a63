/*
 * Exports regions of small hand-built pixel grids as TIFF files, then checks the file names, the
 * results and messages handed back, and the bytes read again through libtiff. The plain tests
 * build a one-row grid whose region sizes rise with their labels, so the expected files follow
 * from arithmetic. The fixture tests use a small two-region picture with known colours and compare
 * tags and pixels. Output goes to scratch directories whose listing is compared whole, so a stray
 * temporary file fails a test. libtiff's message handlers are global to the process, so code that
 * silences one puts the previous one back.
 */
#include "run/region_export.h"
#include "run_fixtures.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace qelt {
namespace {

// Lets a unique_ptr close the handle on every way out of a test, including a failed ASSERT. A null
// handle from a failed TIFFOpen never reaches it, since unique_ptr skips the deleter for null.
struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffFile = std::unique_ptr<TIFF, TiffCloser>;

// A picture one row high of n regions, region i (label i) being i + 1 pixels long, so
// that the larger a region, the higher its label.
PixelGrid growingRegions(int n)
{
    // 1 + 2 + ... + n pixels: n = 4 gives 10, split as 0, 1..2, 3..5 and 6..9.
    const int width = n * (n + 1) / 2;
    auto image = test::uniformPicture(width, 1, 0, 0, 0);
    PixelGrid grid = test::gridOf(image, width, 1);
    std::uint32_t start = 0;
    for (int i = 0; i < n; ++i) {
        // Region i spans i + 1 pixels, so its last pixel is start + i; for i = 0 the loop below
        // does nothing and the pixel stays a region by itself.
        const std::uint32_t last = start + static_cast<std::uint32_t>(i);
        for (std::uint32_t p = start; p < last; ++p)
            uniteRegions(grid, findRoot(grid, p), findRoot(grid, last));
        start = last + 1;
    }
    return grid;
}

// Sorted as text to match a directory listing, not by number: for labels 90 to 104,
// "QELT-Region100.tif" comes before "QELT-Region90.tif".
std::vector<std::string> namesOfLabels(int from, int to)
{
    std::vector<std::string> names;
    for (int label = from; label <= to; ++label)
        names.push_back(regionFileName(label));
    std::sort(names.begin(), names.end());
    return names;
}

// The label is padded to two digits at least, and a longer one is kept whole.
TEST(RegionExport, FileNames)
{
    EXPECT_EQ(regionFileName(0), "QELT-Region00.tif");
    EXPECT_EQ(regionFileName(7), "QELT-Region07.tif");
    EXPECT_EQ(regionFileName(42), "QELT-Region42.tif");
    EXPECT_EQ(regionFileName(123), "QELT-Region123.tif");
}

TEST(RegionExport, WritesTheLargestRegionsNamedByLabel)
{
    struct Case {
        int regions;
        int regionIndex;
        std::vector<std::string> files;
    };
    // Index -1 exports up to 15 regions, the largest first: of 20 regions, labels 5 to 19. An
    // index from 0 up picks one region by size rank, so with 20 regions rank 3 is label 19 - 3 =
    // 16. A rank past the end, or another negative index such as -2, writes nothing and is not a
    // failure.
    const Case cases[] = {
        {4, -1, namesOfLabels(0, 3)},
        {15, -1, namesOfLabels(0, 14)},
        {20, -1, namesOfLabels(5, 19)},
        {105, -1, namesOfLabels(90, 104)},
        {20, 0, {regionFileName(19)}},
        {20, 3, {regionFileName(16)}},
        {20, 20, {}},
        {20, -2, {}},
    };
    for (const Case& c : cases) {
        // A fresh directory for each case, so files of an earlier case cannot satisfy or spoil the
        // listing.
        test::ScratchDirectory dir;
        PixelGrid grid = growingRegions(c.regions);
        const auto picture = test::uniformPicture(grid.width, 1, 0, 0, 0);
        test::Output out;
        const ExportResult result =
            exportLargestRegions(grid, picture.data(), c.regionIndex, RegionFileOptions{.directory = dir.path().string()}, out.sink());
        EXPECT_EQ(dir.fileNames(), c.files) << c.regions << " regions, index " << c.regionIndex;
        EXPECT_EQ(result.written.size(), c.files.size());
        EXPECT_TRUE(result.failed.empty());
        EXPECT_EQ(out.text(), "");
    }
}

TEST(RegionExport, UnopenableFilesAreReportedAndTheExportGoesOn)
{
    test::ScratchDirectory dir;
    const std::string missing = (dir.path() / "missing").string();
    PixelGrid grid = growingRegions(3);
    const auto picture = test::uniformPicture(grid.width, 1, 0, 0, 0);
    test::Output out;
    // Silences libtiff's own error output. No ASSERT stands between this and the restoring call,
    // so the handler is put back even when a check fails.
    TIFFErrorHandler previous = TIFFSetErrorHandler(nullptr);
    const ExportResult result = exportLargestRegions(grid, picture.data(), -1, RegionFileOptions{.directory = missing}, out.sink());
    TIFFSetErrorHandler(previous);
    // Labels come in the order 02, 01, 00 because regions are tried from the largest down; one
    // message for each shows that a failure does not stop the loop.
    EXPECT_EQ(out.text(), "Error in opening file " + missing + "/QELT-Region02.tif\n" + "Error in opening file " + missing +
                              "/QELT-Region01.tif\n" + "Error in opening file " + missing + "/QELT-Region00.tif\n");
    // The missing directory is not created on the way.
    EXPECT_TRUE(dir.fileNames().empty());
    EXPECT_TRUE(result.written.empty());
    ASSERT_EQ(result.failed.size(), 3u);
    for (const FileFailure& failure : result.failed)
        EXPECT_EQ(failure.reason, "No such file or directory") << failure.path;
    EXPECT_EQ(result.failed.front().path, missing + "/QELT-Region02.tif");
}

// A 6 x 5 picture whose every pixel has a colour of its own, two regions: columns 2..4 of
// rows 1..3, and the rest. The working colours are noisy; the file shows the clean ones.
class RegionFile : public ::testing::Test {
protected:
    static constexpr int kWidth = 6;
    static constexpr int kHeight = 5;

    void SetUp() override
    {
        // The files carry four samples without ExtraSamples, which the reader remarks upon.
        previousWarnings_ = TIFFSetWarningHandler(nullptr);
        image = test::uniformPicture(kWidth, kHeight, 0, 0, 0);
        for (int r = 0; r < kHeight; ++r)
            for (int c = 0; c < kWidth; ++c)
                test::setPixel(image, kWidth, r, c, static_cast<std::uint8_t>(10 * r + c), static_cast<std::uint8_t>(100 + c),
                               static_cast<std::uint8_t>(200 + r));
        grid = test::gridOf(image, kWidth, kHeight);
        // The first pixel of each region serves as its seed; the loop below joins the other pixels
        // to one seed or the other.
        const std::uint32_t block = grid.index(1, 2);
        const std::uint32_t rest = grid.index(0, 0);
        for (int r = 0; r < kHeight; ++r)
            for (int c = 0; c < kWidth; ++c) {
                const std::uint32_t node = grid.index(r, c);
                // Magenta occurs nowhere in the picture, so a writer that took its colours from
                // the grid instead of the picture would be caught.
                grid.colour[node] = Rgb{255, 0, 255};
                const bool inBlock = r >= 1 && r <= 3 && c >= 2 && c <= 4;
                // Roots are looked up anew for each pixel, as a merge can change which node is the
                // root. At the two seeds both arguments are the same root.
                uniteRegions(grid, findRoot(grid, node), findRoot(grid, inBlock ? block : rest));
            }
        // The tests read grid.label directly, so labels must be assigned after the last merge.
        ASSERT_EQ(labelRegions(grid), 2);
    }

    // GoogleTest runs this even when the ASSERT in SetUp fails, so the handler is restored then
    // too.
    void TearDown() override { TIFFSetWarningHandler(previousWarnings_); }

    // The four bytes the file holds for grid row r, column c, when the region with the
    // block is the one written.
    static std::vector<std::uint8_t> expectedPixel(int r, int c)
    {
        // The black frame is tested first and wins over region colours. Of the inner pixels only
        // column 1 is outside the block and comes out white; (2, 3) gives 23, 103, 202, 0.
        if (r == 0 || r == kHeight - 1 || c == 0 || c == kWidth - 1)
            return {0, 0, 0, 0};
        if (r >= 1 && r <= 3 && c >= 2 && c <= 4)
            return {static_cast<std::uint8_t>(10 * r + c), static_cast<std::uint8_t>(100 + c), static_cast<std::uint8_t>(200 + r), 0};
        return {255, 255, 255, 0};
    }

    std::vector<std::uint8_t> image;  // the picture the grid was built from
    PixelGrid grid;

private:
    TIFFErrorHandler previousWarnings_ = nullptr;
};

TEST_F(RegionFile, HoldsItsTagsAndTheTopRowFirst)
{
    test::ScratchDirectory dir;
    // Taken from the grid rather than written as a number, so the test does not depend on the
    // numbering order.
    const int label = grid.label[findRoot(grid, grid.index(1, 2))];
    EXPECT_TRUE(writeRegionImage(label, grid, image.data(), RegionFileOptions{.directory = dir.path().string()}, {}).ok());
    ASSERT_EQ(dir.fileNames(), std::vector<std::string>{regionFileName(label)});
    const std::string path = (dir.path() / regionFileName(label)).string();

    TiffFile tif(TIFFOpen(path.c_str(), "r"));
    ASSERT_TRUE(tif);
    std::uint32_t width = 0, length = 0, rowsPerStrip = 0;
    std::uint16_t bits = 0, compression = 0, photometric = 0, samples = 0, planar = 0;
    // Points into memory owned by the open TIFF handle, as does offsets below; neither may be used
    // after tif is reset.
    char* description = nullptr;
    ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width), 1);
    ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &length), 1);
    ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits), 1);
    ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &compression), 1);
    ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric), 1);
    ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples), 1);
    ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_PLANARCONFIG, &planar), 1);
    ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_ROWSPERSTRIP, &rowsPerStrip), 1);
    ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_IMAGEDESCRIPTION, &description), 1);
    EXPECT_EQ(width, 6u);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(compression, COMPRESSION_NONE);
    EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(samples, 4);
    EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
    // One row per strip is what makes strip numbers equal scanline numbers in the offset check
    // below.
    EXPECT_EQ(rowsPerStrip, 1u);
    EXPECT_STREQ(description, "QELT, Dorvane");
    ASSERT_EQ(TIFFNumberOfStrips(tif.get()), 5u);
    // The strips lie in the order they were written: the last scanline first.
    std::uint64_t* offsets = nullptr;
    ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_STRIPOFFSETS, &offsets), 1);
    for (int strip = 0; strip + 1 < kHeight; ++strip)
        EXPECT_GT(offsets[strip], offsets[strip + 1]) << "strip " << strip;
    ASSERT_EQ(TIFFScanlineSize(tif.get()), 6 * 4);

    // Scanline s is grid row H - 1 - s: the first scanline is the top of the picture.
    std::vector<std::uint8_t> line(6 * 4);
    for (int s = 0; s < kHeight; ++s) {
        ASSERT_EQ(TIFFReadScanline(tif.get(), line.data(), static_cast<std::uint32_t>(s), 0), 1);
        // Scanline 0 is compared with grid row 4 and scanline 4 with grid row 0.
        const int row = kHeight - 1 - s;
        for (int c = 0; c < kWidth; ++c) {
            const std::vector<std::uint8_t> got(line.begin() + 4 * c, line.begin() + 4 * c + 4);
            EXPECT_EQ(got, expectedPixel(row, c)) << "scanline " << s << " column " << c;
        }
    }
    tif.reset();

    // A second, independent reader accepts the file.
    if (std::system("command -v tiffinfo > /dev/null 2>&1") == 0) {
        // The quotes keep a path with spaces in one piece for the shell.
        const std::string command = "tiffinfo '" + path + "' > /dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << "tiffinfo rejects " << path;
    }
}

TEST_F(RegionFile, ReplacesAnEarlierFileAndLeavesNothingElse)
{
    test::ScratchDirectory dir;
    const std::string path = (dir.path() / "picture.tif").string();
    {
        // Old content that is no TIFF: if it survived, the TIFFOpen below would fail.
        std::FILE* old = std::fopen(path.c_str(), "w");
        ASSERT_NE(old, nullptr);
        std::fputs("an earlier file", old);
        std::fclose(old);
    }
    // Width 3, height 2, four bytes a pixel: 24 bytes, all 9, so row order plays no part here.
    const std::vector<std::uint8_t> pixels(3 * 2 * 4, 9);
    EXPECT_TRUE(writeRgbaTiff(path, 3, 2, pixels, {}).ok());
    EXPECT_EQ(dir.fileNames(), std::vector<std::string>{"picture.tif"});
    TiffFile tif(TIFFOpen(path.c_str(), "r"));
    ASSERT_TRUE(tif);
    std::vector<std::uint8_t> line(3 * 4);
    // Row 1 is the last of the two, so reading it shows the picture was written to its end.
    ASSERT_EQ(TIFFReadScanline(tif.get(), line.data(), 1, 0), 1);
    EXPECT_EQ(line, std::vector<std::uint8_t>(12, 9));
}

TEST(RegionExport, AFileThatCannotTakeItsNameLeavesNothingBehind)
{
    // A directory stands where the file should go: the whole file is written, then the
    // rename into place fails.
    test::ScratchDirectory dir;
    const std::string path = (dir.path() / "QELT-Region00.tif").string();
    std::filesystem::create_directory(path);
    test::Output out;
    TIFFErrorHandler previous = TIFFSetErrorHandler(nullptr);
    // The error text is the system's reason, while the sink gets a message naming the path.
    EXPECT_EQ(writeRgbaTiff(path, 2, 2, std::vector<std::uint8_t>(16, 0), out.sink()).error(), "Is a directory");
    TIFFSetErrorHandler(previous);
    EXPECT_EQ(out.text(), "Error in writing file " + path + "\n");
    // Only the directory made above remains, so the finished temporary file was removed after the
    // failed rename.
    EXPECT_EQ(dir.fileNames(), std::vector<std::string>{"QELT-Region00.tif"});
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

}  // namespace
}  // namespace qelt
