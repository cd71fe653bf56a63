/*
 * Pins down the exact output of the batch writers: NPY label files, picture and label PNGs, and
 * the JSON text for a picture. The file tests write into a scratch directory and read the result
 * back, as raw bytes or through an image reader, and some also list the directory to catch
 * leftovers. Picture buffers start at the bottom row while label maps start at the top, so the two
 * PNG writers are checked for opposite row handling. The JSON tests compare strings and touch no
 * files.
 */
#include "batch/json_line.h"
#include "picture/picture_file.h"
#include "run/npy_file.h"
#include "run/png_file.h"

#include <QImage>

#include <gtest/gtest.h>

#include "tests/support/scratch_directory.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace qelt::batch {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so each one gets its own ScratchDirectory
// object.
class Folder : public testing::Test {
protected:
    std::string path(const char* name) const { return (dir() / name).string(); }
    // A file that cannot be opened reads as an empty string, which the callers' size check then
    // reports.
    std::string slurp(const char* name) const
    {
        std::ifstream in(dir() / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Directory iteration has no defined order, so a test that expects several names must sort
    // them first.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir()))
            out.push_back(entry.path().filename().string());
        return out;
    }

    const fs::path& dir() const { return scratch_.path(); }
    test::ScratchDirectory scratch_;
};

TEST(Npy, HeaderIsVersion1AlignedAndDescribesTheArray)
{
    const std::string header = npyHeader(3, 5);
    // The length 8 is given because the literal contains a zero byte, where a plain C string would
    // end.
    EXPECT_EQ(header.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
    ASSERT_EQ(header.size() % 64, 0u);
    // Bytes 8 and 9 hold the length of what follows the first 10 bytes, low byte first: a 128-byte
    // header stores 118.
    EXPECT_EQ(static_cast<unsigned char>(header[8]) | (static_cast<unsigned char>(header[9]) << 8), header.size() - 10);
    // With the brace at position p, the text from 10 through p is p - 9 characters long.
    EXPECT_EQ(header.substr(10, header.find('}') - 9), "{'descr': '<i4', 'fortran_order': False, 'shape': (3, 5), }");
    EXPECT_EQ(header.back(), '\n');
    // A longer shape text must still be padded to a multiple of 64.
    EXPECT_EQ(npyHeader(100000, 100000).size() % 64, 0u);
}

TEST_F(Folder, NpyFileHoldsTheValuesLittleEndianAfterTheHeader)
{
    const std::vector<std::int32_t> values{0, 1, -1, 0x01020304, 7, 65536};
    ASSERT_TRUE(writeNpyFile(path("a.npy"), values, 2, 3).ok());
    const std::string bytes = slurp("a.npy");
    const std::string header = npyHeader(2, 3);
    ASSERT_EQ(bytes.size(), header.size() + 24);
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    const std::string data = bytes.substr(header.size());
    // Bytes 4 to 11 are the second and third values, 1 and -1; the fourth starts at byte 12 and
    // shows the byte order, as its four bytes all differ.
    EXPECT_EQ(data.substr(4, 8), std::string("\x01\0\0\0\xff\xff\xff\xff", 8));
    EXPECT_EQ(data.substr(12, 4), "\x04\x03\x02\x01");
}

TEST_F(Folder, PngIsUprightAndReplacesAnOlderFile)
{
    std::ofstream(dir() / "p.png") << "old contents";
    // Two rows: the buffer's row 0 (bottom) is red, row 1 (top) is blue.
    const std::vector<std::uint8_t> buffer{255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255};
    ASSERT_TRUE(writePngFile(path("p.png"), buffer, 2, 2).ok());
    const QImage image(QString::fromStdString(path("p.png")));
    ASSERT_FALSE(image.isNull());
    // QImage counts rows from the top, so y = 0 must show the buffer's last row, the blue one.
    EXPECT_EQ(image.pixel(1, 0), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(0, 1), qRgb(255, 0, 0));
    // A single name proves that the old file was replaced and no temporary file stayed beside it.
    EXPECT_EQ(names(), std::vector<std::string>{"p.png"});
}

TEST_F(Folder, LabelPngHoldsEachLabelTopRowFirst)
{
    // Row 0 of the map is the top row; 16-bit samples take labels up to 65535.
    const std::vector<std::int32_t> labels{0, 1, 258, 65535, 7, 7};
    // Label 258 is 0x0102, so swapped sample bytes would read back as 513.
    ASSERT_TRUE(writeLabelPngFile(path("l.png"), labels, 2, 3).ok());
    const QImage image(QString::fromStdString(path("l.png")));
    // Must hold before the scan lines are read as 16-bit samples; an image that failed to load has
    // another format and stops here too.
    ASSERT_EQ(image.format(), QImage::Format_Grayscale16);
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 3; ++col)
            EXPECT_EQ(reinterpret_cast<const std::uint16_t*>(image.constScanLine(row))[col], labels[row * 3 + col]);
}

// libpng's own limit is 1,000,000 pixels a side; the programs write and read back any shape
// of picture up to their pixel limit.
TEST_F(Folder, PngMoreThanAMillionPixelsOnASideIsWrittenAndReadBack)
{
    for (const auto& [width, height] : {std::pair{1'000'001, 1}, std::pair{1, 1'000'001}}) {
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(width) * height * 3, 40);
        // In the one-pixel-wide picture this mark shows a reversed row order, which an even grey
        // would hide.
        buffer[0] = 200;  // the bottom row's first pixel
        ASSERT_TRUE(writePngFile(path("long.png"), buffer, width, height).ok()) << width << " x " << height;
        const Outcome<DecodedPicture> read = ReadBitmapFile(path("long.png"));
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(read->width, width);
        EXPECT_EQ(read->height, height);
        // The four-iterator form also fails when the lengths differ.
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), read->data.begin(), read->data.end()));
    }
}

TEST_F(Folder, FailedWritesNameTheFileAndLeaveNothingBehind)
{
    // A directory under the final name makes the write fail even for root, whom permissions would
    // not stop.
    fs::create_directories(dir() / "taken.png");
    fs::create_directories(dir() / "taken.npy");
    const std::vector<std::uint8_t> buffer(12, 9);
    const auto png = writePngFile(path("taken.png"), buffer, 2, 2);
    const auto npy = writeNpyFile(path("taken.npy"), std::vector<std::int32_t>{1, 2, 3, 4}, 2, 2);
    const auto missing = writeNpyFile(path("no/such/folder.npy"), std::vector<std::int32_t>{1}, 1, 1);
    // 65536 is one more than a 16-bit sample can hold.
    const auto wide = writeLabelPngFile(path("wide.png"), std::vector<std::int32_t>{0, 65536}, 1, 2);
    ASSERT_FALSE(wide.ok());
    EXPECT_NE(wide.error().find("label 65536 does not fit a 16-bit PNG"), std::string::npos) << wide.error();
    for (const auto& [error, name] :
         {std::pair{png, "taken.png"}, {npy, "taken.npy"}, {missing, "folder.npy"}, {wide, "wide.png"}}) {
        ASSERT_FALSE(error.ok()) << name;
        EXPECT_NE(error.error().find(name), std::string::npos) << error.error();
        EXPECT_NE(error.error().find("cannot be written"), std::string::npos) << error.error();
    }
    // Only the two directories made above may remain: no temporary file, no wide.png and no newly
    // created "no" folder.
    auto left = names();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"taken.npy", "taken.png"}));
}

TEST(Json, StringsAreEscaped)
{
    // Quotes, backslashes and control characters are escaped, while the two UTF-8 bytes of the
    // accented letter pass through as they are.
    const std::pair<std::string, std::string> cases[] = {
        {"plain.bmp", "\"plain.bmp\""},
        {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
        {"line\nbreak\ttab", "\"line\\nbreak\\ttab\""},
        {std::string("\x01", 1), "\"\\u0001\""},
        {"caf\xc3\xa9.png", "\"caf\xc3\xa9.png\""},
    };
    for (const auto& [text, json] : cases)
        EXPECT_EQ(jsonString(text), json);
}

TEST(Json, NumbersReadBackExactly)
{
    EXPECT_EQ(jsonNumber(32.0), "32");
    EXPECT_EQ(jsonNumber(-0.125), "-0.125");
    // 0.1 has no exact binary form, so the text needs enough digits to give the same double again.
    EXPECT_EQ(std::stod(jsonNumber(0.1)), 0.1);
}

TEST(Json, FailedPictureGivesFileAndError)
{
    PictureResult result;
    // The whole line is compared, so a failed picture must carry no sizes, settings or timings.
    result.path = "x.bmp";
    result.outcome = Failure{"x.bmp: no such file"};
    EXPECT_EQ(pictureJson(result, PictureJob{}), "{\"file\":\"x.bmp\",\"error\":\"x.bmp: no such file\"}");
}

TEST(Json, ResultLineCarriesEveryField)
{
    PictureResult result;
    result.path = "a.bmp";
    result.width = 4;
    result.height = 2;
    result.regionCount = 2;
    result.largestRegions = {5, 3};
    // 0.5 is exact in binary and prints briefly; the read and write times stay unset and must
    // appear as 0.
    result.seconds.run.merging = 0.5;
    result.written = {"out/segments.png"};
    PictureJob job;
    applyDefaultSettings(job.request.settings);
    job.request.settings.connexity = Connexity::Cylindrical;
    job.request.settings.noise = Noise::Normal;
    job.request.settings.noiseAmount = 20;
    job.request.seed = 9;
    const std::string line = pictureJson(result, job);
    // Each piece is searched for separately, so the order between pieces is not checked. Literals
    // without a comma between them join into one piece, as the settings object does.
    for (const char* part :
         {"{\"file\":\"a.bmp\",\"width\":4,\"height\":2,", "\"settings\":{\"q\":32,\"connexity\":\"cylindrical\","
          "\"noise\":\"normal\",\"amount\":20,\"occlusions\":\"none\",\"export_regions\":false,\"seed\":9,\"region\":0}",
          "\"regions\":2,\"largest_regions\":[5,3]", "\"merging\":0.5", "\"read\":0,", "\"write\":0}",
          "\"written\":[\"out/segments.png\"]}"})
        EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << line;
    // A newline inside the text would split one picture's record over two lines.
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace qelt::cli
