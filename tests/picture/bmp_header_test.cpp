/*
 * Tests two checks on BMP files: that the file is as long as its headers need, and that run-length
 * codes give each pixel a value. Files are built in memory by bmp(), then shortened, overwritten
 * or given other codes. Header cases go through check(), which can be told a size other than the
 * real one. Run-length cases go through checkWhole(), where the header check must succeed first
 * because it supplies the offset of the codes.
 */
#include "picture/bmp_header.h"

#include "tests/support/bmp_builder.h"

#include <gtest/gtest.h>

#include <string>

namespace qelt {
namespace {

// The size is passed apart from the bytes, so a case can claim a shorter file than it holds. The
// limit is 1000 pixels: 40 x 25 just fits, 41 x 25 makes 1025 and is refused.
Outcome<BmpHeaderCheck> check(const std::vector<std::uint8_t>& file, std::uint64_t fileSize)
{
    return checkBmpHeaders(file.data(), std::min(file.size(), kBmpHeadBytes), fileSize, 1000);
}

// Each pixel has the value 1. In depths up to 8 bits that is a palette index, so two colours are
// needed for it to be valid.
std::vector<std::uint8_t> bmp(test::BmpLayout layout, int width, int height)
{
    std::vector<std::uint32_t> values(static_cast<std::size_t>(width) * height, 1);
    std::vector<test::Rgb> palette;
    if (layout.bitCount <= 8)
        palette.assign(2, test::Rgb{1, 2, 3});
    return test::buildBmp(layout, width, height, values, palette);
}

struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::int64_t sizeChange;  // added to the file's real size
    const char* problem;      // part of the reason, or nullptr when the file passes
};

class BmpHeaders : public testing::TestWithParam<Case> {};

TEST_P(BmpHeaders, AreCheckedAgainstTheFileSize)
{
    const Case& c = GetParam();
    // The sum is signed because sizeChange may be negative. The whole 5 x 3 file has 54 bytes of
    // headers and 3 rows of 16, 102 in all; -1 leaves the 101 that suffice, -2 leaves 100 and
    // fails.
    const auto problem = check(c.file, static_cast<std::uint64_t>(static_cast<std::int64_t>(c.file.size()) + c.sizeChange));
    if (c.problem == nullptr)
        EXPECT_TRUE(problem.ok()) << problem.error();
    else {
        ASSERT_FALSE(problem.ok());
        EXPECT_NE(problem.error().find(c.problem), std::string::npos) << problem.error();
    }
}

// 24-bit rows of 5 pixels carry one byte of padding; the last row's may be missing.
INSTANTIATE_TEST_SUITE_P(
    Picture, BmpHeaders,
    testing::Values(Case{"Whole", bmp({40, 24}, 5, 3), 0, nullptr},
                    Case{"LastPaddingMissing", bmp({40, 24}, 5, 3), -1, nullptr},
                    Case{"LastPixelByteMissing", bmp({40, 24}, 5, 3), -2, "truncated: its headers announce 101 bytes"},
                    Case{"TopDownCut", bmp({40, 24, test::kBiRgb, true}, 5, 3), -20, "truncated"},
                    Case{"Os2Cut", bmp({12, 8}, 5, 3), -5, "truncated"},
                    Case{"Palette1Cut", bmp({40, 1}, 5, 3), -4, "truncated"},
                    Case{"RleCut", bmp({40, 8, test::kBiRle8}, 5, 3), -3, "truncated"},
                    Case{"RleWhole", bmp({40, 8, test::kBiRle8}, 5, 3), 0, nullptr},
                    Case{"AtTheLimit", bmp({40, 24}, 40, 25), 0, nullptr},
                    Case{"OverTheLimit", bmp({40, 24}, 41, 25), 0, "41 x 25 pixels, more than the 1000"},
                    Case{"NotABmp", {'P', '6', '\n', '1', ' ', '1'}, 0, nullptr},
                    Case{"OnlyTheMagic", {'B', 'M'}, 0, "truncated"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A run-length file as some writers leave it: no data size in its header.
std::vector<std::uint8_t> rleWithoutSize(std::uint32_t compression, int bitCount, int width, int height)
{
    auto file = bmp({40, bitCount, compression}, width, height);
    // The size field lies 20 bytes into the info header, which follows the 14-byte file header.
    // With 0 there, the codes themselves have to be walked to find a cut.
    std::fill(file.begin() + 34, file.begin() + 38, 0);
    return file;
}

Outcome<> checkWhole(const std::vector<std::uint8_t>& file)
{
    const Outcome<BmpHeaderCheck> headers =
        checkBmpHeaders(file.data(), std::min(file.size(), kBmpHeadBytes), file.size(), 1000);
    if (!headers)
        return Failure{headers.error()};
    const BmpHeaderCheck& check = headers.value();
    if (!check.runLength)
        return {};
    return checkRunLengthData(check, file.data() + check.runLengthOffset, file.size() - check.runLengthOffset);
}

struct RunCase {
    const char* name;
    std::vector<std::uint8_t> file;
    const char* problem;  // part of the reason, or nullptr when the data is complete
};

class RunLengthData : public testing::TestWithParam<RunCase> {};

TEST_P(RunLengthData, IsWalkedToItsEnd)
{
    const RunCase& c = GetParam();
    const auto problem = checkWhole(c.file);
    if (c.problem == nullptr)
        EXPECT_TRUE(problem.ok()) << problem.error();
    else {
        ASSERT_FALSE(problem.ok());
        EXPECT_NE(problem.error().find(c.problem), std::string::npos) << problem.error();
    }
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> file, std::size_t bytes)
{
    // bytes must not exceed the file's size, or the unsigned subtraction wraps.
    file.resize(file.size() - bytes);
    return file;
}

// Hand-made data of a 4 x 3 RLE8 picture after a given prefix of codes.
std::vector<std::uint8_t> rle8With(const std::vector<std::uint8_t>& codes)
{
    auto file = rleWithoutSize(test::kBiRle8, 8, 4, 3);
    // The offset of the pixel data is stored low byte first; its lower two bytes are enough for
    // headers and a palette this small.
    const std::size_t offset = file[10] | (file[11] << 8);
    file.resize(offset);
    file.insert(file.end(), codes.begin(), codes.end());
    return file;
}

// A count and a value form a run, 0 0 ends a row, 0 1 ends the picture, 0 2 jumps by the next two
// bytes, and 0 n from n = 3 starts n literal pixels. LiteralShortOfTheRows thus sets 3 of 12
// pixels and leaves 9. JumpWithinARow sets one pixel, skips 2, sets the fourth and fills two rows,
// so 2 are left.
INSTANTIATE_TEST_SUITE_P(
    Picture, RunLengthData,
    testing::Values(RunCase{"Rle8Whole", rleWithoutSize(test::kBiRle8, 8, 5, 3), nullptr},
                    RunCase{"Rle4Whole", rleWithoutSize(test::kBiRle4, 4, 5, 3), nullptr},
                    RunCase{"Rle8WithoutEndMark", cut(rleWithoutSize(test::kBiRle8, 8, 5, 3), 2), nullptr},
                    RunCase{"Rle8Cut", cut(rleWithoutSize(test::kBiRle8, 8, 5, 3), 5), "ends at row 2 of 3"},
                    RunCase{"Rle4Cut", cut(rleWithoutSize(test::kBiRle4, 4, 5, 3), 12), "ends at row 1 of 3"},
                    RunCase{"LiteralCut", rle8With({0, 4, 1, 2}), "ends inside a row"},
                    RunCase{"EveryPixelByRunsAndLiterals",
                            rle8With({4, 7, 0, 0, 0, 4, 1, 2, 3, 4, 0, 0, 2, 1, 2, 2, 0, 1}), nullptr},
                    RunCase{"RunsBeyondTheRowsEnd", rle8With({9, 7, 0, 0, 9, 7, 0, 0, 9, 7, 0, 1}), nullptr},
                    // Pixels that no code gives a value would be made up by the decoder.
                    RunCase{"LiteralShortOfTheRows",
                            rle8With({0, 3, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0}), "no value to 9 of its 12 pixels"},
                    RunCase{"JumpOverRows", rle8With({0, 2, 0, 3}), "no value to 12 of its 12 pixels"},
                    RunCase{"JumpWithinARow", rle8With({1, 7, 0, 2, 2, 0, 1, 7, 0, 0, 4, 7, 0, 0, 4, 7, 0, 1}),
                            "no value to 2 of its 12 pixels"},
                    RunCase{"JumpCut", rle8With({0, 2, 0}), "ends inside a jump"},
                    RunCase{"EarlyEndMark", rle8With({0, 1}), "no value to 12 of its 12 pixels"}),
    [](const testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelt
