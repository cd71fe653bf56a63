#include "picture/bmp_header.h"

#include "bmp_builder.h"

#include <gtest/gtest.h>

#include <string>

namespace qelt {
namespace {

std::optional<std::string> check(const std::vector<std::uint8_t>& file, std::uint64_t fileSize)
{
    return checkBmpHeaders(file.data(), std::min(file.size(), kBmpHeadBytes), fileSize, 1000);
}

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
    const auto problem = check(c.file, static_cast<std::uint64_t>(static_cast<std::int64_t>(c.file.size()) + c.sizeChange));
    if (c.problem == nullptr)
        EXPECT_FALSE(problem.has_value()) << *problem;
    else {
        ASSERT_TRUE(problem.has_value());
        EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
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

}  // namespace
}  // namespace qelt
