/*
 * Runs the built qelt-segment program as a separate process and judges it by its exit status, its
 * two output streams and the files it leaves. Most tests save small synthetic pictures with known
 * regions into the fixture's work folder, run the tool there, then read the results back with
 * helpers that compare pixels, bytes or whole folder trees. The status tells how a run ended: 0
 * for success, 1 when a picture failed, 2 when the arguments were refused before any picture was
 * processed. One parameterised suite compares options with a run lacking them; the other tests
 * cover several Qs, parallel jobs, folders, standard input and failures.
 */
#include "batch/names.h"
#include "batch/picture_inputs.h"
#include "run/npy_file.h"

#include <QImage>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "tests/support/program_process.h"
#include "tests/support/scratch_directory.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qelt::cli {
namespace {

namespace fs = std::filesystem;

using test::readWholeFile;

// What one run of the tool did.
using Outcome = test::ProgramRun;

// Test pictures, described top row first.
QImage filled(int w, int h, const std::function<QRgb(int x, int y)>& colour)
{
    // This format has no transparency, so pixel() returns opaque colours that compare equal to
    // values made with qRgb.
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, colour(x, y));
    return image;
}

// Flat areas of these colours are what gives the pictures below their known region counts, so a
// change of colour may change the counts the tests expect.
const QRgb kRed = qRgb(200, 30, 30);
const QRgb kBlue = qRgb(30, 30, 200);
const QRgb kGreen = qRgb(30, 180, 60);

// Three vertical stripes, 12, 8 and 10 columns: red, blue, red. The two red stripes meet
// only across the left and right edges.
QImage stripes() { return filled(30, 20, [](int x, int) { return x < 12 || x >= 20 ? kRed : kBlue; }); }

// Three horizontal bands, 8, 6 and 6 rows: red, blue, red.
QImage bands() { return filled(30, 20, [](int, int y) { return y < 8 || y >= 14 ? kRed : kBlue; }); }

// Four vertical stripes, 8, 7, 8 and 7 columns: red, blue, red, blue. Across the left and
// right edges red meets blue; within the top and bottom rows, the column half a turn away
// has the same colour.
QImage fourStripes()
{
    // Red fills columns 0-7 and 15-22, blue the others. Half a turn is 15 columns: column 3 meets
    // column 18, both red, and column 10 meets column 25, both blue.
    return filled(30, 20, [](int x, int) { return x < 8 || (x >= 15 && x < 23) ? kRed : kBlue; });
}

// Small-scale texture that gives many regions.
QImage texture()
{
    // The colours follow from the position alone, so separate calls give identical pictures and
    // tests may compare a result with a fresh texture().
    return filled(24, 16, [](int x, int y) {
        // At (1, 1) v is 73 + 151 + 17 = 241, which gives red 241, green 1687 % 256 = 151 and blue
        // 3133 % 256 = 61.
        const unsigned v = static_cast<unsigned>(x * 73 + y * 151 + x * y * 17);
        return qRgb(static_cast<int>(v % 256), static_cast<int>((v * 7) % 256), static_cast<int>((v * 13) % 256));
    });
}

// Top half one colour, bottom half another.
QImage halves() { return filled(30, 20, [](int, int y) { return y < 10 ? kBlue : kGreen; }); }

// Gives each test a work folder that is also the tool's current folder, so a name means the same
// file in the test and in the tool's arguments. The helpers take names relative to that folder.
class Tool : public testing::Test {
public:
    // Makes the folder before the test body, as run needs it for its current folder even when a
    // test saves no picture.
    void SetUp() override { fs::create_directories(work()); }

    fs::path work() const { return scratch_.path() / "work"; }

    // Writes BMP data whatever the suffix of the name, so "photos/a.png" holds a bitmap. A failed
    // ASSERT_TRUE ends this helper but not the test that called it.
    void save(const QImage& image, const std::string& name) const
    {
        // Lets tests name pictures in subfolders, such as "x/p.bmp", without making the folders
        // first.
        fs::create_directories((work() / name).parent_path());
        ASSERT_TRUE(image.save(QString::fromStdString((work() / name).string()), "BMP"));
    }

    // Makes no folders, so the folder of the name must exist already.
    void writeBytes(const std::string& name, const std::string& bytes) const
    {
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before the tool is run. Binary mode keeps them as given.
        std::ofstream(work() / name, std::ios::binary) << bytes;
    }

    // Runs the tool in the work folder, its standard input empty or a file of the work folder.
    Outcome run(const std::vector<std::string>& args, const std::string& input = {}) const
    {
        // Joining an absolute path to the work folder yields the absolute path itself, which is
        // how the input "/dev/zero" reaches the device and not a file of the work folder.
        return test::runProgram(QELT_SEGMENT_PATH, work(), args, {}, input.empty() ? "/dev/null" : work() / input);
    }

    // Gives a null image when the file is missing or cannot be decoded; QImage does not throw, so
    // callers notice it through their checks.
    QImage png(const std::string& name) const { return QImage(QString::fromStdString((work() / name).string())); }

    // True for folders as well as files, which the tests use to show that no result folder was
    // made.
    bool exists(const std::string& name) const { return fs::exists(work() / name); }

    // Every file below a folder of the work folder, with its contents.
    std::map<std::string, std::string> tree(const std::string& dir) const
    {
        // Keyed by the path relative to dir, so trees under different folders can be compared with
        // ==. The map also sorts the names, as directory iteration has no fixed order.
        std::map<std::string, std::string> files;
        // Throws when the folder does not exist, which fails the test. Folders get no entry of
        // their own, so empty ones go unseen.
        for (const auto& entry : fs::recursive_directory_iterator(work() / dir))
            if (entry.is_regular_file())
                files[fs::relative(entry.path(), work() / dir).string()] = readWholeFile(entry.path());
        return files;
    }

    // A member of the fixture, which gtest constructs anew for each test, so no test works through
    // the ScratchDirectory of another.
    test::ScratchDirectory scratch_;
};

// Reads the count from a --json report: "regions":3, gives 3, as atoi stops at the comma. It takes
// the first match, so it suits runs of one picture at one Q, and returns -1 when the key is
// absent.
int regionCount(const Outcome& o)
{
    const std::string key = "\"regions\":";
    const std::size_t at = o.out.find(key);
    return at == std::string::npos ? -1 : std::atoi(o.out.c_str() + at + key.size());
}

bool allPixels(const QImage& image, const std::function<bool(QRgb)>& holds)
{
    // A null image has no pixels, so without this check the loops would find nothing wrong and
    // return true for a missing file.
    if (image.isNull())
        return false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!holds(image.pixel(x, y)))
                return false;
    return true;
}

bool samePixels(const QImage& a, const QImage& b)
{
    // A picture read from a PNG may come in another pixel format than the one made by filled, and
    // QImage's == does not look past the format, so both sides are converted first. The null check
    // keeps two missing files from counting as equal.
    return !a.isNull() && a.convertToFormat(QImage::Format_RGB32) == b.convertToFormat(QImage::Format_RGB32);
}

// One option and what it must change, seen against a run without it. Both runs write
// segments.png, noisy.png and labels.npy and report in JSON; `base` ran in base/, `with`
// in with/.
struct OptionEffect {
    const char* name;
    // A function and not an image, so the picture is made when the test runs.
    std::function<QImage()> picture;
    // Added after the arguments both runs share, so an option given there as well, such as -w,
    // appears a second time.
    std::vector<std::string> args;
    // Gets the fixture for reading files and both outcomes; it runs after both exit statuses have
    // been found to be 0.
    std::function<void(const Tool&, const Outcome& base, const Outcome& with)> check;
};

// Takes its parameter from WithParamInterface because Tool already derives from testing::Test, and
// TestWithParam would bring in a second Test base.
class OptionEffects : public Tool, public testing::WithParamInterface<OptionEffect> {};

TEST_P(OptionEffects, ReachTheRun)
{
    const OptionEffect& effect = GetParam();
    save(effect.picture(), "p.bmp");
    // Both runs ask for noisy as well, so checks can see the input after noise, and for JSON,
    // which regionCount reads.
    const std::vector<std::string> common{"p.bmp", "--json", "-w", "segments,noisy,labels"};
    std::vector<std::string> baseArgs = common, withArgs = common;
    baseArgs.insert(baseArgs.end(), {"-o", "base"});
    withArgs.insert(withArgs.end(), {"-o", "with"});
    withArgs.insert(withArgs.end(), effect.args.begin(), effect.args.end());
    const Outcome base = run(baseArgs);
    const Outcome with = run(withArgs);
    // The checks open files of both folders, so a failed run stops the test here with its error
    // text.
    ASSERT_EQ(base.status, 0) << base.err;
    ASSERT_EQ(with.status, 0) << with.err;
    effect.check(*this, base, with);
}

auto moreRegions = [](const Tool&, const Outcome& base, const Outcome& with) {
    EXPECT_GT(regionCount(with), regionCount(base)) << base.out << with.out;
};
// For stripes(): without the option the two red stripes and the blue one are 3 regions. The reds
// become one either by touching across the left and right edges or by the merging of occlusions,
// which leaves 2.
auto threeBecomeTwo = [](const Tool&, const Outcome& base, const Outcome& with) {
    EXPECT_EQ(regionCount(base), 3) << base.out;
    EXPECT_EQ(regionCount(with), 2) << with.out;
};

INSTANTIATE_TEST_SUITE_P(
    Cli, OptionEffects,
    testing::Values(
        OptionEffect{"LargerQ", texture, {"-q", "100000"}, moreRegions},
        OptionEffect{"Cylindrical", stripes, {"-c", "cylindrical"}, threeBecomeTwo},
        OptionEffect{"Spherical", fourStripes, {"--connexity", "spherical"},
                     [](const Tool&, const Outcome& base, const Outcome& with) {
                         // The top and bottom rows link columns half a turn apart, so the two reds
                         // join and so do the two blues: 4 regions become 2.
                         EXPECT_EQ(regionCount(base), 4) << base.out;
                         EXPECT_EQ(regionCount(with), 2) << with.out;
                     }},
        OptionEffect{"CylindricalIsNotSpherical", fourStripes, {"--connexity", "cylindrical"},
                     [](const Tool&, const Outcome& base, const Outcome& with) {
                         // Only the left and right edges meet here, and they put red column 0 next
                         // to blue column 29, so nothing joins and the count stays 4.
                         EXPECT_EQ(regionCount(base), 4) << base.out;
                         EXPECT_EQ(regionCount(with), 4) << with.out;
                     }},
        OptionEffect{"Merge", stripes, {"-m", "merge"}, threeBecomeTwo},
        OptionEffect{"MergeSort", stripes, {"--occlusions", "merge-sort"}, threeBecomeTwo},
        OptionEffect{"SaltPepper", texture, {"-n", "salt-pepper", "-a", "100"},
                     [](const Tool& t, const Outcome&, const Outcome&) {
                         // With an amount of 100 no pixel keeps its colour: each must be pure
                         // black or pure white.
                         EXPECT_TRUE(allPixels(t.png("with/noisy.png"),
                                               [](QRgb p) { return p == qRgb(0, 0, 0) || p == qRgb(255, 255, 255); }));
                         // Without noise, noisy.png is the input itself.
                         EXPECT_TRUE(samePixels(t.png("base/noisy.png"), texture()));
                     }},
        OptionEffect{"Transmission", texture, {"--noise", "transmission", "--amount", "100"},
                     [](const Tool& t, const Outcome&, const Outcome&) {
                         // With an amount of 100 each pixel must be a grey, with three equal
                         // channels; texture() is full of pixels that are not.
                         EXPECT_TRUE(allPixels(t.png("with/noisy.png"),
                                               [](QRgb p) { return qRed(p) == qGreen(p) && qGreen(p) == qBlue(p); }));
                     }},
        OptionEffect{"Normal", stripes, {"-n", "normal", "-a", "40"},
                     [](const Tool& t, const Outcome&, const Outcome&) {
                         const QImage noisy = t.png("with/noisy.png");
                         EXPECT_FALSE(samePixels(noisy, stripes()));
                         // One pixel with unequal red and green is enough, which sets this noise
                         // apart from the greys of the transmission row.
                         EXPECT_FALSE(allPixels(noisy, [](QRgb p) { return qRed(p) == qGreen(p); }));
                     }},
        OptionEffect{"NoiseWithoutAmount", texture, {"-n", "salt-pepper"},
                     [](const Tool& t, const Outcome&, const Outcome&) {
                         // The amount defaults to 0, so naming a noise alone leaves the pixels as
                         // they were, and the run still ends with status 0.
                         EXPECT_TRUE(samePixels(t.png("with/noisy.png"), texture()));
                     }},
        OptionEffect{"ExportRegions", stripes, {"-x"},
                     [](const Tool& t, const Outcome&, const Outcome& with) {
                         // stripes() has 3 regions, so the files are numbered 00 to 02. Each must
                         // exist and also be listed in the report.
                         for (const char* name : {"QELT-Region00.tif", "QELT-Region01.tif", "QELT-Region02.tif"}) {
                             EXPECT_TRUE(t.exists(std::string("with/") + name)) << name;
                             EXPECT_NE(with.out.find(std::string("with/") + name), std::string::npos) << with.out;
                         }
                         // A fourth file would mean a count past the last region; the run without
                         // -x must not write even the first.
                         EXPECT_FALSE(t.exists("with/QELT-Region03.tif"));
                         EXPECT_FALSE(t.exists("base/QELT-Region00.tif"));
                     }},
        // A second -w adds to the first.
        OptionEffect{"Write", stripes, {"-w", "mean"},
                     [](const Tool& t, const Outcome&, const Outcome&) {
                         // The shared arguments ask for segments, noisy and labels, so with mean
                         // added there must be exactly four files.
                         std::vector<std::string> names;
                         for (const auto& [name, contents] : t.tree("with"))
                             names.push_back(name);
                         EXPECT_EQ(names, (std::vector<std::string>{"labels.npy", "mean.png", "noisy.png", "segments.png"}));
                         // The stripes are flat, so the mean colour of each region is its own
                         // colour and the picture comes back unchanged.
                         EXPECT_TRUE(samePixels(t.png("with/mean.png"), stripes()));
                     }},
        OptionEffect{"RegionRank", stripes, {"-w", "region", "--region", "1"},
                     [](const Tool& t, const Outcome&, const Outcome&) {
                         // Ranks: left red (240 pixels), right red (200), blue (160).
                         const QImage region = t.png("with/region.png");
                         // Leaves the lambda before any pixel of a missing picture is read.
                         ASSERT_FALSE(region.isNull());
                         // Rank 1 is the second largest region, columns 20 to 29. Its pixels keep
                         // their colour, while the left red and the blue stripe turn white.
                         EXPECT_EQ(region.pixel(25, 5), kRed);
                         EXPECT_EQ(region.pixel(5, 5), qRgb(255, 255, 255));
                         EXPECT_EQ(region.pixel(15, 5), qRgb(255, 255, 255));
                         // Column 29 belongs to the region too, but lies on the picture's edge,
                         // where it is drawn black. The colour checks above therefore use points
                         // well inside the stripes.
                         EXPECT_EQ(region.pixel(29, 5), qRgb(0, 0, 0));
                     }},
        OptionEffect{"Seed", texture, {"--seed", "2"},
                     [](const Tool& t, const Outcome&, const Outcome&) {
                         // Without noise the seed changes how segments.png looks but not the
                         // segmentation: the label files must match byte for byte.
                         EXPECT_NE(readWholeFile(t.work() / "with/segments.png"), readWholeFile(t.work() / "base/segments.png"));
                         EXPECT_EQ(readWholeFile(t.work() / "with/labels.npy"), readWholeFile(t.work() / "base/labels.npy"));
                     }},
        OptionEffect{"Verbose", stripes, {"-v"},
                     [](const Tool&, const Outcome& base, const Outcome& with) {
                         // Progress goes to standard error only on request; standard output stays
                         // free for the report.
                         EXPECT_EQ(base.err, "");
                         EXPECT_NE(with.err.find("QELT on a 30x20 image..."), std::string::npos) << with.err;
                     }}),
    [](const testing::TestParamInfo<OptionEffect>& info) { return std::string(info.param.name); });

TEST_F(Tool, LabelsNpyIsTheRegionNumberOfEveryPixelTopRowFirst)
{
    save(halves(), "p.bmp");
    ASSERT_EQ(run({"p.bmp"}).status, 0);
    const std::string bytes = readWholeFile(work() / "labels.npy");
    const std::string header = bytes.substr(0, 128);
    // The length 8 is given because the text ends in a zero byte, which would otherwise cut the
    // string short.
    ASSERT_EQ(bytes.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
    // Bytes 8 and 9 hold the length of the text header, low byte first, and the text starts at
    // byte 10. A length of 118 gives 118 + 10 = 128. The casts keep bytes above 127 from turning
    // negative.
    const std::size_t headerSize = 10 + (static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8));
    EXPECT_EQ(headerSize % 64, 0u);
    EXPECT_NE(header.find("'descr': '<i4'"), std::string::npos);
    EXPECT_NE(header.find("'fortran_order': False"), std::string::npos);
    EXPECT_NE(header.find("'shape': (20, 30)"), std::string::npos);
    // Nothing may follow the labels: 20 rows of 30 four-byte numbers are 2400 bytes after the
    // header. The reads below rely on this size.
    ASSERT_EQ(bytes.size(), headerSize + 20 * 30 * 4);
    // Rows count from the top, so label(10, 0) is read 300 x 4 = 1200 bytes after the header.
    // Copying with memcpy avoids reading an int through a misaligned char pointer.
    auto label = [&](int row, int col) {
        std::int32_t v;
        std::memcpy(&v, bytes.data() + headerSize + (static_cast<std::size_t>(row) * 30 + col) * 4, 4);
        return v;
    };
    // Regions are numbered from the bottom row up, so the top half is region 1.
    EXPECT_EQ(label(0, 0), 1);
    // Rows 9 and 10 lie on the two sides of the border, so a shift by one row or a flipped picture
    // shows here.
    EXPECT_EQ(label(9, 29), 1);
    EXPECT_EQ(label(10, 0), 0);
    EXPECT_EQ(label(19, 29), 0);
}

// Takes labels.npy as the reference and compares the PNG and the TIFF with it pixel by pixel.
TEST_F(Tool, LabelMapsOfEveryFormatHoldTheSameNumbers)
{
    save(halves(), "p.bmp");
    const Outcome o = run({"p.bmp", "-w", "labels,labels-png,labels-tiff"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("; wrote labels.npy, labels.png, labels.tif\n"), std::string::npos) << o.out;
    const std::string npy = readWholeFile(work() / "labels.npy");
    // Found from the end of the file: whatever precedes the last 2400 bytes is header.
    const std::size_t headerSize = npy.size() - 20 * 30 * 4;
    const QImage png16 = png("labels.png");
    // Must hold before the loop, which reads each scan line as 16-bit numbers.
    ASSERT_EQ(png16.format(), QImage::Format_Grayscale16);
    TIFF* tif = TIFFOpen((work() / "labels.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // Has to hold a full scan line of 30 labels of 32 bits, as TIFFReadScanline is not told how
    // large the buffer is.
    std::vector<std::uint32_t> tiffRow(30);
    for (int y = 0; y < 20; ++y) {
        // Returns 1 on success. Rows are read in rising order, the order in which scan lines of a
        // TIFF can be read whatever its compression.
        ASSERT_EQ(TIFFReadScanline(tif, tiffRow.data(), static_cast<std::uint32_t>(y), 0), 1);
        for (int x = 0; x < 30; ++x) {
            std::int32_t label;
            std::memcpy(&label, npy.data() + headerSize + (static_cast<std::size_t>(y) * 30 + x) * 4, 4);
            // Checks the reference itself, so three files that agree on wrong numbers would still
            // fail.
            EXPECT_EQ(label, y < 10 ? 1 : 0);
            EXPECT_EQ(reinterpret_cast<const std::uint16_t*>(png16.constScanLine(y))[x], label) << y << ", " << x;
            EXPECT_EQ(tiffRow[static_cast<std::size_t>(x)], static_cast<std::uint32_t>(label)) << y << ", " << x;
        }
    }
    TIFFClose(tif);
}

// A pixel is drawn when its neighbour above or to the right is of another region. Row 10 has the
// upper half above it and turns yellow; row 9 has its own region above and to the right and stays
// blue, so the line is one pixel thick.
TEST_F(Tool, BoundariesAreDrawnOverThePictureWhereTheRegionAboveOrRightDiffers)
{
    save(halves(), "p.bmp");
    ASSERT_EQ(run({"p.bmp", "-w", "boundaries"}).status, 0);
    const QImage drawn = png("boundaries.png");
    // Must hold before the loop, as pixel() needs coordinates inside the picture.
    ASSERT_EQ(drawn.size(), QSize(30, 20));
    // The lower half's top row lies under the upper region: it alone is drawn.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            EXPECT_EQ(drawn.pixel(x, y), y == 10 ? qRgb(255, 255, 0) : y < 10 ? kBlue : kGreen) << x << ", " << y;
}

// Several Qs from one sort write, in a folder per Q, the files of a run at that Q alone.
TEST_F(Tool, SeveralQsWriteEachQsFilesInItsFolderAsARunOfThatQ)
{
    save(texture(), "p.bmp");
    // Noise is switched on so that each Q has to work on the same noisy pixels as a run of that Q
    // alone.
    const std::vector<std::string> files{"-w", "segments,mean,noisy,region,labels,labels-png,boundaries", "-n",
                                         "normal", "-a", "20"};
    // Takes its list by value, so each call builds a new one: the picture first, then the
    // arguments given, then the shared options.
    auto args = [&](std::vector<std::string> more) {
        more.insert(more.begin(), "p.bmp");
        more.insert(more.end(), files.begin(), files.end());
        return more;
    };
    const Outcome several = run(args({"-q", "16,4096,0.5", "-o", "several", "--json"}));
    ASSERT_EQ(several.status, 0) << several.err;
    for (const char* q : {"16", "4096", "0.5"}) {
        // A single Q writes straight into its -o folder, so the folder is named here as the other
        // run names its own: alone/q16 matches several/q16.
        const Outcome one = run(args({"-q", q, "-o", std::string("alone/q") + q}));
        ASSERT_EQ(one.status, 0) << one.err;
    }
    // Compares relative paths and contents together, so a missing file, an extra one or a single
    // differing byte fails.
    EXPECT_EQ(tree("several"), tree("alone"));
    // One line: the Qs as a list among the settings, then each Q's results in their order.
    EXPECT_EQ(std::count(several.out.begin(), several.out.end(), '\n'), 1) << several.out;
    // The Qs keep the order of the command line, 16, 4096, 0.5, and are not sorted.
    EXPECT_NE(several.out.find("\"settings\":{\"q\":[16,4096,0.5],"), std::string::npos) << several.out;
    const std::size_t first = several.out.find("\"qs\":[{\"q\":16,\"regions\":");
    const std::size_t second = several.out.find("{\"q\":4096,\"regions\":");
    const std::size_t third = several.out.find("{\"q\":0.5,\"regions\":");
    ASSERT_NE(first, std::string::npos) << several.out;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    // Paths in the report include the -o folder and the folder of the Q.
    EXPECT_NE(several.out.find("\"written\":[\"several/q0.5/segments.png\","), std::string::npos) << several.out;
    // Without --json, one summary line says each Q's count.
    const Outcome quiet = run({"p.bmp", "-q", "16,4096", "-o", "quiet"});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_NE(quiet.out.find("pixels, Q 16: "), std::string::npos) << quiet.out;
    EXPECT_NE(quiet.out.find("; wrote quiet/q16/segments.png, quiet/q16/labels.npy, quiet/q4096/segments.png"),
              std::string::npos)
        << quiet.out;
}

TEST_F(Tool, SheetShowsEachQsSegmentsSideBySideUnderItsQ)
{
    save(texture(), "p.bmp");
    const Outcome o = run({"p.bmp", "-q", "16,4096", "-w", "segments,sheet"});
    ASSERT_EQ(o.status, 0) << o.err;
    // sheet.png covers both Qs, so it lies outside their folders and is named last.
    EXPECT_NE(o.out.find(", q4096/segments.png, sheet.png\n"), std::string::npos) << o.out;
    // 4-pixel gaps on white; a caption strip of 5 rows and a gap above the panels.
    const QImage sheet = png("sheet.png");
    // Two panels of 24 columns, each with a gap of 4, and one gap more make 60 columns. The height
    // is 33: a gap of 4, 5 caption rows, a gap of 4, 16 rows of panel and a gap of 4.
    ASSERT_EQ(sheet.size(), QSize(2 * (24 + 4) + 4, 9 + 16 + 8));
    for (int p = 0; p < 2; ++p) {
        const QImage panel = png(p == 0 ? "q16/segments.png" : "q4096/segments.png");
        // The first panel starts at column 4 and the second at 4 + 28 = 32; both start at row 13,
        // below the caption.
        const int left = 4 + p * 28;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 24; ++x)
                ASSERT_EQ(sheet.pixel(left + x, 13 + y), panel.pixel(x, y)) << p << ": " << x << ", " << y;
        // Counts dark pixels in caption rows 4 to 8, which shows that something is written there
        // without fixing the shape of the digits.
        int black = 0;
        for (int y = 4; y < 9; ++y)
            for (int x = left; x < left + 24; ++x)
                black += sheet.pixel(x, y) == qRgb(0, 0, 0);
        EXPECT_GT(black, 10) << "the caption of panel " << p;
        // The column just left of each panel, 3 or 31, belongs to a gap and must stay white.
        EXPECT_EQ(sheet.pixel(left - 1, 20), qRgb(255, 255, 255));
    }
    // A sheet alone makes no folders of the Qs.
    ASSERT_EQ(run({"p.bmp", "-q", "16,4096", "-w", "sheet", "-o", "alone"}).status, 0);
    // The sheet is the one file asked for, so the segments it shows must not be left behind as
    // files.
    EXPECT_EQ(tree("alone").size(), 1u);
    EXPECT_TRUE(exists("alone/sheet.png"));
}

TEST_F(Tool, SeveralQsRefuseTheRegionFilesOfASingleQ)
{
    save(halves(), "p.bmp");
    const Outcome o = run({"p.bmp", "-q", "16,64", "-x"});
    // Status 1 and the picture's name in the message: this counts as a failure of the picture,
    // where a bad argument list gives 2.
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("p.bmp: --export-regions takes a single Q, not 2"), std::string::npos) << o.err;
    // Shows that the refusal comes before any folder of a Q is made.
    EXPECT_FALSE(exists("q16"));
}

TEST_F(Tool, SeveralQsWriteNothingWhenOneHasNoRegionOfTheRank)
{
    // At Q 0.5 the halves merge into one region; at 4096 they stay two.
    save(halves(), "p.bmp");
    // 4096 comes first and has a region of rank 1, so its files would be there if each Q were
    // written as soon as it was done.
    const Outcome o = run({"p.bmp", "-q", "4096,0.5", "-w", "region", "--region", "1"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("p.bmp: --region 1: the segmentation has only 1 regions at Q 0.5"), std::string::npos) << o.err;
    EXPECT_FALSE(exists("q4096"));
}

TEST_F(Tool, WrittenPicturesAreUpright)
{
    save(halves(), "p.bmp");
    ASSERT_EQ(run({"p.bmp", "-w", "segments,mean,noisy,region"}).status, 0);
    // The halves differ in colour, so a picture written bottom row first would come out with blue
    // and green exchanged.
    EXPECT_TRUE(samePixels(png("mean.png"), halves()));
    EXPECT_TRUE(samePixels(png("noisy.png"), halves()));
    const QImage segments = png("segments.png");
    // Segment colours are not known beforehand, so points are compared with each other: two of the
    // upper half must match, and one of the lower half must differ.
    EXPECT_EQ(segments.pixel(3, 3), segments.pixel(20, 9));
    EXPECT_NE(segments.pixel(3, 3), segments.pixel(3, 12));
    // The largest region ties; either half may be rank 0, but its pixels show their own colour.
    const QImage region = png("region.png");
    // Each half has 15 x 20 = 300... pixels in neither order preferred, so the check accepts both
    // outcomes.
    EXPECT_TRUE(region.pixel(5, 5) == kBlue || region.pixel(5, 15) == kGreen);
}

// Runs the same three pictures with one job, with two, and in reverse order with -j 0, then
// compares the folders. With normal noise switched on, a random sequence shared between pictures
// would show as different files.
TEST_F(Tool, JobsAndOrderDoNotChangeTheResults)
{
    save(stripes(), "a.bmp");
    save(bands(), "b.bmp");
    save(texture(), "c.bmp");
    const std::vector<std::string> options{"-n", "normal", "-a", "25", "-w", "segments,mean,noisy,region,labels", "-x"};
    // Works on a copy of the list, so the three runs differ only in the order of pictures, the
    // jobs and the folder.
    auto withOptions = [&](std::vector<std::string> args) {
        args.insert(args.end(), options.begin(), options.end());
        return args;
    };
    const Outcome one = run(withOptions({"a.bmp", "b.bmp", "c.bmp", "-j", "1", "-o", "one"}));
    const Outcome two = run(withOptions({"a.bmp", "b.bmp", "c.bmp", "--jobs", "2", "-o", "two"}));
    const Outcome reversed = run(withOptions({"c.bmp", "b.bmp", "a.bmp", "-j", "0", "-o", "reversed"}));
    for (const Outcome* o : {&one, &two, &reversed})
        ASSERT_EQ(o->status, 0) << o->err;
    // Taken as the reference. With more than one picture, each has a folder named after its stem,
    // such as c/.
    const auto files = tree("one");
    // Five files of each picture, and the region files: three each of a and b, more of c.
    EXPECT_GT(files.size(), 3u * 5u + 3u + 3u);
    EXPECT_TRUE(files.count("c/labels.npy"));
    // Folders are named after pictures and not after their place in the list, so even the reversed
    // run must give the same tree.
    EXPECT_EQ(tree("two"), files);
    EXPECT_EQ(tree("reversed"), files);
    // Results are reported in the order the pictures were given.
    EXPECT_LT(two.out.find("a.bmp"), two.out.find("b.bmp"));
    // Checked on the run with two jobs, where a later picture can be done before an earlier one.
    EXPECT_LT(two.out.find("b.bmp"), two.out.find("c.bmp"));
}

TEST_F(Tool, ProgressLinesOfParallelPicturesComeInPictureOrder)
{
    save(texture(), "a.bmp");
    save(stripes(), "b.bmp");
    save(bands(), "c.bmp");
    // The first picture has another size than the other two, so its line can be told apart: it has
    // to come first whichever job ends first.
    const Outcome o = run({"a.bmp", "b.bmp", "c.bmp", "-v", "-j", "3", "-o", "out"});
    ASSERT_EQ(o.status, 0) << o.err;
    // Compared as a whole, so a line broken up by another job's text fails as well as a wrong
    // order.
    EXPECT_EQ(o.err, "QELT on a 24x16 image...done\nQELT on a 30x20 image...done\nQELT on a 30x20 image...done\n");
}

TEST_F(Tool, PicturesSharingAStemGetFoldersOfTheirOwn)
{
    // Both pictures have the stem p and differ in content, so results put in the wrong folder are
    // noticed.
    save(stripes(), "x/p.bmp");
    save(bands(), "y/p.bmp");
    ASSERT_EQ(run({"x/p.bmp", "y/p.bmp", "-o", "out", "-w", "mean"}).status, 0);
    EXPECT_TRUE(samePixels(png("out/p/mean.png"), stripes()));
    // The first picture given keeps the plain stem; the next one of that name gets "-2".
    EXPECT_TRUE(samePixels(png("out/p-2/mean.png"), bands()));
}

TEST_F(Tool, FoldersStandForTheirPicturesInNameOrder)
{
    save(stripes(), "photos/b.bmp");
    // Holds BMP data like the others, so the suffix makes it a picture of the folder while its
    // content decides how it is read.
    save(bands(), "photos/a.png");
    save(halves(), "photos/UPPER.BMP");
    save(texture(), "photos/sub/c.jpeg");
    // Names with a leading dot are left out, both a file and, in the next line, a folder. The
    // second run shows that -r does not bring them back.
    save(texture(), "photos/.hidden.bmp");
    save(texture(), "photos/.cache/d.bmp");
    writeBytes("photos/notes.txt", "not a picture");
    save(halves(), "loose.bmp");
    // Lists the "file" values of a --json report in the order of its lines.
    const auto files = [](const Outcome& o) {
        std::vector<std::string> names;
        for (std::size_t at = 0; (at = o.out.find("{\"file\":\"", at)) != std::string::npos;) {
            // Skips the 9 characters of the key searched for, so that at stands on the first
            // letter of the name, which runs up to the next quote.
            at += 9;
            names.push_back(o.out.substr(at, o.out.find('"', at) - at));
        }
        return names;
    };

    const Outcome flat = run({"loose.bmp", "photos", "-o", "flat", "-w", "mean", "--json"});
    ASSERT_EQ(flat.status, 0) << flat.err;
    // The loose picture keeps its place before the folder. Within the folder capitals sort before
    // small letters, so UPPER.BMP precedes a.png.
    EXPECT_EQ(files(flat), (std::vector<std::string>{"loose.bmp", "photos/UPPER.BMP", "photos/a.png", "photos/b.bmp"}));
    EXPECT_TRUE(samePixels(png("flat/a/mean.png"), bands()));
    // The picture in photos/sub is not taken without -r.
    EXPECT_FALSE(exists("flat/c"));

    // The trailing slash of "photos/" must not show up doubled in the names reported.
    const Outcome deep = run({"photos/", "-r", "-o", "deep", "-w", "mean", "--json"});
    ASSERT_EQ(deep.status, 0) << deep.err;
    EXPECT_EQ(files(deep), (std::vector<std::string>{"photos/UPPER.BMP", "photos/a.png", "photos/b.bmp",
                                                     "photos/sub/c.jpeg"}));

    // A folder's lone picture still gets a folder of its own, so that a second run of the
    // same folder does not take the first one's results for pictures.
    save(stripes(), "solo/p.bmp");
    // Input and output are the same folder. The result goes to solo/p/mean.png, one level down,
    // where a run without -r does not look.
    ASSERT_EQ(run({"solo", "-o", "solo", "-w", "mean"}).status, 0);
    EXPECT_TRUE(samePixels(png("solo/p/mean.png"), stripes()));
    const Outcome again = run({"solo", "-o", "solo", "-w", "mean", "--json"});
    // Had the first run put mean.png straight into solo, it would be listed here as a second
    // picture.
    EXPECT_EQ(files(again), std::vector<std::string>{"solo/p.bmp"}) << again.err;
}

TEST_F(Tool, FolderWithoutPicturesIsRefusedBeforeAnythingRuns)
{
    // Taken from the program's own list, so a new suffix does not break the expected message.
    const std::string kSuffixes = batch::joinedNames(batch::kPictureSuffixes);
    save(stripes(), "a.bmp");
    // The folder does hold a picture, but two levels down, so without -r it is refused like the
    // empty one.
    save(stripes(), "deep/down/b.bmp");
    fs::create_directories(work() / "empty");
    writeBytes("empty/notes.txt", "");
    for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"a.bmp", "empty"}, "empty: the folder holds no picture file (" + kSuffixes + "); -r takes its subfolders too"},
             {{"a.bmp", "deep"}, "deep: the folder holds no picture file (" + kSuffixes + "); -r takes its subfolders too"},
         }) {
        const Outcome o = run(args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, "qelt-segment: " + message + "\n");
        // a.bmp is valid and comes first, yet has no results: neither files beside it nor a folder
        // of its own, so folders are checked before the first picture is run.
        EXPECT_FALSE(exists("segments.png"));
        EXPECT_FALSE(exists("a"));
    }
}

// A run never writes over a picture it reads, whatever the names: it is refused before
// anything is read or written, naming both files.
TEST_F(Tool, RunsThatWouldWriteOverTheirPicturesAreRefused)
{
    struct Case {
        const char* name;
        std::vector<std::string> pictures;  // made before the run, with links as "name=target"
        std::vector<std::string> args;
        std::string input;  // the file on the standard input
        // Without the program's name in front and the "; nothing was run" behind, which the loop
        // adds.
        std::string message;
    };
    // HardLink shows that files are matched by identity and not by path. AnotherPicturesResult has
    // a picture that is what b.bmp would produce. RegionFile is refused although stripes() has
    // just 3 regions and would not reach number 07: the count is unknown before the run, so the
    // name alone decides. StandardInput names the picture as "-" while the file behind it is
    // compared.
    const std::vector<Case> cases{
        {"Segments", {"segments.png"}, {"segments.png"}, "",
         "segments.png would replace the picture segments.png (the same file)"},
        {"Mean", {"mean.png"}, {"mean.png", "-w", "mean"}, "", "mean.png would replace the picture mean.png (the same file)"},
        {"Noisy", {"noisy.png"}, {"-w", "labels", "-w", "noisy", "noisy.png"}, "",
         "noisy.png would replace the picture noisy.png (the same file)"},
        {"Region", {"x/region.png"}, {"x/region.png", "-o", "x", "-w", "region"}, "",
         "x/region.png would replace the picture x/region.png (the same file)"},
        {"Labels", {"labels.npy"}, {"labels.npy"}, "", "labels.npy would replace the picture labels.npy (the same file)"},
        {"HardLink", {"photo.bmp", "out/segments.png=photo.bmp"}, {"photo.bmp", "-o", "out"}, "",
         "out/segments.png would replace the picture photo.bmp (the same file)"},
        {"AnotherPicturesResult", {"a.bmp", "b.bmp", "out/b/segments.png"}, {"a.bmp", "b.bmp", "out/b/segments.png", "-o", "out"},
         "", "out/b/segments.png would replace the picture out/b/segments.png (the same file)"},
        {"RegionFile", {"QELT-Region07.tif"}, {"-x", "QELT-Region07.tif", "-w", "mean"}, "",
         "QELT-Region07.tif would replace the picture QELT-Region07.tif (the same file)"},
        {"StandardInput", {"segments.png"}, {"-"}, "segments.png", "segments.png would replace the picture - (the same file)"},
    };
    for (const Case& c : cases) {
        // Adds the case's name to each failure below, as one test runs through the whole table.
        SCOPED_TRACE(c.name);
        // Starts from an empty folder, so files of the case before cannot cause or hide a clash.
        fs::remove_all(work());
        fs::create_directories(work());
        for (const std::string& picture : c.pictures) {
            // In "out/segments.png=photo.bmp" the new link is on the left and its target on the
            // right. The target has to stand earlier in the list, since a link needs a file to
            // point to.
            const std::size_t eq = picture.find('=');
            if (eq == std::string::npos) {
                save(stripes(), picture);
            } else {
                fs::create_directories((work() / picture.substr(0, eq)).parent_path());
                fs::create_hard_link(work() / picture.substr(eq + 1), work() / picture.substr(0, eq));
            }
        }
        // Taken after the pictures are made, so any file written, changed or removed by the run
        // shows in the comparison at the end.
        const auto before = tree(".");
        const Outcome o = run(c.args, c.input);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, "qelt-segment: " + c.message + "; nothing was run\n");
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(tree("."), before);
    }
    // The same names, not written by the run, are read as any picture.
    fs::remove_all(work());
    // save makes the work folder again, which was removed just above.
    save(stripes(), "segments.png");
    const Outcome o = run({"segments.png", "-w", "mean"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(samePixels(png("mean.png"), stripes()));
}

TEST_F(Tool, DashReadsThePictureFromTheStandardInput)
{
    save(stripes(), "p.bmp");
    save(bands(), "q.bmp");
    const Outcome alone = run({"-", "-o", "alone", "-w", "mean"}, "p.bmp");
    ASSERT_EQ(alone.status, 0) << alone.err;
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with this string. The picture is called "-" in the summary.
    EXPECT_EQ(alone.out.rfind("-: 30 x 20 pixels, 3 regions, ", 0), 0u) << alone.out;
    EXPECT_TRUE(samePixels(png("alone/mean.png"), stripes()));
    // Among other pictures its folder is named stdin.
    ASSERT_EQ(run({"q.bmp", "-", "-o", "several", "-w", "mean"}, "p.bmp").status, 0);
    // A folder named "-" would be awkward, and the input has no stem to take a name from, so
    // "stdin" stands in for it.
    EXPECT_TRUE(samePixels(png("several/stdin/mean.png"), stripes()));
    EXPECT_TRUE(samePixels(png("several/q/mean.png"), bands()));
    // An empty standard input is a picture that cannot be read.
    const Outcome empty = run({"-", "-o", "empty"});
    // Without a second argument, run connects /dev/null, which ends at once.
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "qelt-segment: -: the file is empty\n");
}

// A 16 x 16 16-bit RGBA TIFF in one 512 x 512 tile, as some writers tile every picture: far
// more than 8 bytes a pixel.
void writeTiledTiff(const std::string& path)
{
    // TIFFClose also finishes writing the file, so it is complete only when this pointer goes out
    // of scope. The same holds when an assertion leaves the function early.
    std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(TIFFOpen(path.c_str(), "w"), &TIFFClose);
    ASSERT_NE(tif, nullptr);
    // Tells readers that the fourth sample is an alpha channel not multiplied into the colours.
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, 16);
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, 16);
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif.get(), TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // One tile covers the whole 16 x 16 picture but is stored in full: 512 x 512 pixels of 8 bytes
    // are 2097152 bytes.
    TIFFSetField(tif.get(), TIFFTAG_TILEWIDTH, 512);
    TIFFSetField(tif.get(), TIFFTAG_TILELENGTH, 512);
    // One value for every sample makes the picture a single flat colour, hence the "1 region"
    // expected of it below.
    std::vector<std::uint16_t> tile(512 * 512 * 4, 30000);
    ASSERT_GT(TIFFWriteTile(tif.get(), tile.data(), 0, 0, 0, 0), 0);
}

// The standard input takes as many bytes as a file of its format may hold for a picture of
// --max-pixels pixels, and reads a TIFF as its file reads.
TEST_F(Tool, StandardInputTakesATiffOfManyBytesAPixel)
{
    const std::string path = (work() / "tiled.tif").string();
    writeTiledTiff(path);
    // Makes sure the file is as large as the test needs: 256 pixels at 8 bytes plus 1 MiB come to
    // 1050624 bytes, about half of what the tile takes.
    ASSERT_GT(fs::file_size(path), 256u * 8 + (1u << 20));
    // The limit equals the picture's 16 x 16 = 256 pixels, so a picture right at --max-pixels must
    // pass, first as a file and then through the standard input.
    const Outcome file = run({"tiled.tif", "--max-pixels", "256", "-o", "from-file"});
    ASSERT_EQ(file.status, 0) << file.err;
    const Outcome in = run({"-", "--max-pixels", "256", "-o", "from-input"}, "tiled.tif");
    ASSERT_EQ(in.status, 0) << in.err;
    EXPECT_EQ(in.out.rfind("-: 16 x 16 pixels, 1 region, ", 0), 0u) << in.out;
}

TEST_F(Tool, FolderOfTiffsIsRead)
{
    // Needed because writeTiledTiff, unlike save, makes no folders.
    fs::create_directories(work() / "tiffs");
    writeTiledTiff((work() / "tiffs" / "a.tif").string());
    // The long suffix in capitals must be recognised just like ".tif".
    writeTiledTiff((work() / "tiffs" / "B.TIFF").string());
    const Outcome o = run({"tiffs", "-o", "out", "-w", "mean"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(exists("out/B/mean.png")) << o.out;
    EXPECT_TRUE(exists("out/a/mean.png")) << o.out;
}

// A standard input that is no picture, or longer than any picture --max-pixels allows, is
// refused without being read to its end: both streams below never end.
TEST_F(Tool, EndlessStandardInputIsRefusedEarly)
{
    // Zeros match no picture format, so the tool can refuse them from the first bytes; a tool that
    // read to the end would hang here.
    const Outcome zeros = run({"-", "-o", "zeros"}, "/dev/zero");
    EXPECT_EQ(zeros.status, 1);
    EXPECT_NE(zeros.err.find("qelt-segment: standard input: not a picture that can be read (not one of the formats"),
              std::string::npos)
        << zeros.err;

    // A bitmap's first bytes, then zeros for as long as they are read.
    const fs::path fifo = work() / "endless";
    // A named pipe gives the tool a stream without a length, fed for as long as it reads.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // When the tool exits, the writer's next write hits a pipe without a reader. With the signal
    // ignored the write returns an error instead of killing the test process.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    // Needs a thread of its own: opening a pipe for writing waits until the tool opens the other
    // end, and the writes go on while run waits for the tool.
    std::thread writer([&fifo] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        std::vector<char> block(1 << 16, 0);
        block[0] = 'B';
        block[1] = 'M';
        // The first block carries the letters BM; they are cleared after it, so the rest is zeros.
        // The loop ends when a write fails because the tool has stopped reading.
        while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0)
            block[0] = block[1] = 0;
        if (fd >= 0)
            ::close(fd);
    });
    const Outcome endless = run({"-", "--max-pixels", "1000", "-o", "endless-out"}, "endless");
    // The handler is put back only after the writer has ended, since its last write still relies
    // on the ignored signal.
    writer.join();
    std::signal(SIGPIPE, previous);
    EXPECT_EQ(endless.status, 1);
    EXPECT_EQ(endless.err,
              "qelt-segment: standard input: more than 16781216 bytes, more than a file of its format holding a "
              "picture of at most 1000 pixels takes (see --max-pixels); not read further\n");
}

TEST_F(Tool, OneRegionIsSaidInTheSingular)
{
    save(filled(8, 6, [](int, int) { return kBlue; }), "plain.bmp");
    const Outcome o = run({"plain.bmp"});
    EXPECT_EQ(o.out.rfind("plain.bmp: 8 x 6 pixels, 1 region, ", 0), 0u) << o.out;
}

// A missing picture must not spoil the report: standard output holds one complete JSON line for
// each picture, in the order given, and the status is 1.
TEST_F(Tool, JsonGivesOneLinePerPictureAndOneForEachFailure)
{
    save(stripes(), "a.bmp");
    const Outcome o = run({"a.bmp", "gone.bmp", "--json", "-o", "out"});
    EXPECT_EQ(o.status, 1);
    const std::size_t split = o.out.find('\n');
    ASSERT_NE(split, std::string::npos);
    const std::string first = o.out.substr(0, split), second = o.out.substr(split + 1);
    EXPECT_EQ(first.rfind("{\"file\":\"a.bmp\",\"width\":30,\"height\":20,\"settings\":{\"q\":32,", 0), 0u) << first;
    // The sizes run from largest to smallest: 12, 10 and 8 columns of 20 rows give 240, 200 and
    // 160 pixels.
    EXPECT_NE(first.find("\"regions\":3,\"largest_regions\":[240,200,160]"), std::string::npos) << first;
    // Two pictures were named, so results go to a folder per picture even though the other one
    // cannot be read.
    EXPECT_NE(first.find("\"written\":[\"out/a/segments.png\",\"out/a/labels.npy\"]}"), std::string::npos) << first;
    // Compares all that follows the first line, so a third line would fail too.
    EXPECT_EQ(second, "{\"file\":\"gone.bmp\",\"error\":\"gone.bmp: no such file\"}\n");
}

TEST_F(Tool, BadPicturesFailAloneWithTheirReasons)
{
    save(stripes(), "good.bmp");
    save(bands(), "fine.bmp");
    const std::string good = readWholeFile(work() / "good.bmp");
    writeBytes("empty.bmp", "");
    writeBytes("words.bmp", "these are words, not pixels\n");
    // Loses the last 100 bytes, all of them pixel data, so the header still promises a full 30 x
    // 20 picture.
    writeBytes("cut.bmp", good.substr(0, good.size() - 100));
    std::string huge = good;
    // A BMP header holds the width at byte 18 and the height at byte 22, low byte first. The bytes
    // 00 50 make 0x5000 = 20480; the two higher bytes of each are already zero in a picture this
    // small.
    huge[18] = huge[22] = 0;
    huge[19] = huge[23] = 0x50;  // 20480 x 20480
    writeBytes("huge.bmp", huge);

    // The sound pictures stand first and last, so the run has to get past the bad ones to reach
    // fine.bmp.
    const Outcome o = run({"good.bmp", "missing.bmp", "empty.bmp", "words.bmp", "cut.bmp", "huge.bmp",
                           "fine.bmp", "-o", "out"});
    EXPECT_EQ(o.status, 1);
    for (const char* message :
         {"qelt-segment: missing.bmp: no such file\n",
          "qelt-segment: empty.bmp: the file is empty\n", "qelt-segment: words.bmp: not a picture that can be read",
          "qelt-segment: cut.bmp: the file is truncated", "qelt-segment: huge.bmp: the picture is 20480 x 20480 pixels"})
        EXPECT_NE(o.err.find(message), std::string::npos) << message << "\n" << o.err;
    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator(work() / "out"))
        folders.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order.
    std::sort(folders.begin(), folders.end());
    // A picture that fails to load must not leave even an empty folder.
    EXPECT_EQ(folders, (std::vector<std::string>{"fine", "good"}));
    EXPECT_TRUE(exists("out/good/labels.npy"));
    EXPECT_TRUE(exists("out/fine/segments.png"));
}

TEST_F(Tool, UnwritableOutputFailsThePictureAndLeavesNoPartialFiles)
{
    save(stripes(), "a.bmp");
    save(bands(), "b.bmp");
    // A folder sits where the file labels.npy has to go, which makes that one output impossible to
    // write.
    fs::create_directories(work() / "out/a/labels.npy");
    writeBytes("out/b/segments.png", "an older file");
    const Outcome o = run({"a.bmp", "b.bmp", "-o", "out"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("out/a/labels.npy: cannot be written"), std::string::npos) << o.err;
    // b's older file is replaced, and nothing but finished files is left anywhere.
    EXPECT_TRUE(samePixels(png("out/b/segments.png").convertToFormat(QImage::Format_RGB32),
                           png("out/b/segments.png")));
    EXPECT_NE(readWholeFile(work() / "out/b/segments.png"), "an older file");
    const auto files = tree("out");
    std::vector<std::string> names;
    for (const auto& [name, contents] : files)
        names.push_back(name);
    // tree lists regular files only, so the blocking folder is absent. Any unfinished or temporary
    // file would add a name; the segments.png of the failed picture a is allowed to stay.
    EXPECT_EQ(names, (std::vector<std::string>{"a/segments.png", "b/labels.npy", "b/segments.png"}));
}

TEST_F(Tool, RegionRankBeyondTheLastRegionFailsThePicture)
{
    save(stripes(), "a.bmp");
    // Ranks count from 0, so 3 regions have ranks 0 to 2 and 3 is the first one out of range.
    const Outcome o = run({"a.bmp", "-w", "region", "--region", "3"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("a.bmp: --region 3: the segmentation has only 3 regions"), std::string::npos) << o.err;
    EXPECT_FALSE(exists("region.png"));
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    // The first line of the error text without the program's name in front.
    const char* message;
};

class UsageErrors : public Tool, public testing::WithParamInterface<UsageCase> {};

// Checks through the real program what the parser tests check by a direct call: the message
// reaches standard error with the program's name, and the exit status is 2.
TEST_P(UsageErrors, ExitWith2AndWriteNothing)
{
    // Most rows name this picture, so nothing but the bad argument can stop the run and no result
    // may appear.
    save(stripes(), "a.bmp");
    const Outcome o = run(GetParam().args);
    EXPECT_EQ(o.status, 2);
    // Only the start is compared, so more lines may follow the message.
    EXPECT_EQ(o.err.rfind(std::string("qelt-segment: ") + GetParam().message + "\n", 0), 0u) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_FALSE(exists("segments.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, UsageErrors,
    testing::Values(UsageCase{"Connexity", {"a.bmp", "--connexity", "cubic"},
                              "--connexity: 'cubic' is not one of planar, cylindrical, spherical"},
                    UsageCase{"Q", {"a.bmp", "-q", "inf"}, "--q: 'inf' is not a positive finite number"},
                    UsageCase{"QZero", {"a.bmp", "-q", "0"}, "--q: '0' is not a positive finite number"},
                    UsageCase{"QNegative", {"a.bmp", "--q", "-1"}, "--q: '-1' is not a positive finite number"},
                    UsageCase{"Unknown", {"a.bmp", "--fast"}, "unknown option '--fast'"},
                    UsageCase{"NoPicture", {"-v"}, "no picture given"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

TEST_F(Tool, HelpAndVersion)
{
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    // Help goes to standard output with status 0, where a usage error writes to standard error.
    // Only the first line is fixed.
    EXPECT_EQ(help.out.rfind("Usage: qelt-segment [OPTIONS] PICTURE|FOLDER...\n", 0), 0u);
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    // Stops before the version number, so a new release does not break the test.
    EXPECT_EQ(version.out.rfind("qelt-segment (QELT) ", 0), 0u) << version.out;
}

TEST_F(Tool, QuietRunPrintsOneSummaryLinePerPicture)
{
    save(stripes(), "a.bmp");
    const Outcome o = run({"a.bmp"});
    EXPECT_EQ(o.status, 0);
    // Without -v a successful run says nothing on standard error.
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out.rfind("a.bmp: 30 x 20 pixels, 3 regions, ", 0), 0u) << o.out;
    // A single picture without -o has its results in the current folder, so the names stand
    // without a folder, in the order segments, labels.
    EXPECT_NE(o.out.find("; wrote segments.png, labels.npy\n"), std::string::npos) << o.out;
}

}  // namespace
}  // namespace qelt::cli
