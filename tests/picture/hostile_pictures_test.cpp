// Broken and hostile picture files: each must give a correct picture or a clear failure,
// and never crash, hang or take memory out of proportion to the picture it announces.
// Every read runs in a child process, so that a crash or a hang fails one case, and the
// child's peak memory can be measured on its own.
#include "picture/picture_file.h"

#include "tests/support/bmp_builder.h"
#include "tests/support/digest.h"
#include "tests/support/png_builder.h"
#include "tests/support/qt_saved_picture.h"
#include "tests/support/tiff_builder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qelt {
namespace {

using test::BmpLayout;
using test::Rgb;
using Bytes = std::vector<std::uint8_t>;

// A read that takes longer than this is taken for a hang (generous: sanitizer builds are slow).
constexpr auto kHangLimit = std::chrono::seconds(120);
// Memory a read may take besides the picture it decodes: decoder state, the file's copy.
constexpr long kSlackKiB = 64 * 1024;
// Memory per decoded pixel: the decoder's image, its 32-bit conversion and our 3-byte copy.
constexpr long kBytesPerPixel = 32;

enum class Expect { Picture, Failure, Either };

struct ChildRead {
    bool finished = false;  // the child exited normally
    std::string how;        // how it ended otherwise
    bool ok = false;
    int width = 0;
    int height = 0;
    std::size_t dataSize = 0;
    std::uint64_t digest = 0;
    long growthKiB = 0;  // peak memory during the read, above the memory before it
    std::string error;
};

std::uint64_t digestOf(std::span<const std::uint8_t> data)
{
    test::Digest digest;
    digest.add(data);
    return digest.value();
}

// A field of /proc/self/status, in KiB.
long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::stol(line.substr(length + 1));
    return -1;
}

// Reads the bytes in a child process and reports what came of it.
ChildRead readInChild(const Bytes& file)
{
    int channel[2];
    ChildRead outcome;
    if (pipe(channel) != 0) {
        outcome.how = "no pipe";
        return outcome;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // Reset the peak so that it measures the read alone.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = statusKiB("VmRSS");
        const Outcome<DecodedPicture> result = readPictureData(file.data(), file.size(), "hostile.bmp");
        const long peak = statusKiB("VmHWM");
        const DecodedPicture none;
        const DecodedPicture& picture = result ? result.value() : none;
        std::ostringstream out;
        out << result.ok() << ' ' << picture.width << ' ' << picture.height << ' ' << picture.data.size() << ' '
            << digestOf(picture.data) << ' ' << peak - before << ' ' << result.error();
        const std::string text = out.str();
        std::size_t written = 0;
        while (written < text.size()) {
            const ssize_t n = write(channel[1], text.data() + written, text.size() - written);
            if (n <= 0)
                break;
            written += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(channel[1]);
    if (child < 0) {
        close(channel[0]);
        outcome.how = "no child process";
        return outcome;
    }

    // Wait for the child, or kill it once it has run too long.
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            close(channel[0]);
            outcome.how = "hung";
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(channel[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        outcome.how = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                          : "exited with " + std::to_string(WEXITSTATUS(status));
        return outcome;
    }
    std::istringstream in(text);
    in >> outcome.ok >> outcome.width >> outcome.height >> outcome.dataSize >> outcome.digest >> outcome.growthKiB;
    in.get();
    std::getline(in, outcome.error, '\0');
    outcome.finished = static_cast<bool>(in) || in.eof();
    return outcome;
}

void putU32At(Bytes& file, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Offsets of the v3 info header's fields.
constexpr std::size_t kWidthAt = 18, kHeightAt = 22, kBitCountAt = 28, kCompressionAt = 30, kSizeImageAt = 34,
                      kColoursUsedAt = 46, kOffBitsAt = 10, kInfoSizeAt = 14;

std::vector<Rgb> palette(int n)
{
    std::vector<Rgb> entries;
    for (int k = 0; k < n; ++k)
        entries.push_back(Rgb{static_cast<std::uint8_t>(k * 40), static_cast<std::uint8_t>(255 - k * 30),
                              static_cast<std::uint8_t>(k * 70)});
    return entries;
}

// A 5 x 3 picture of the layout, pixel values from the palette (or colours from the index).
Bytes smallBmp(const BmpLayout& layout, int paletteSize, std::uint32_t maxValue = 0)
{
    std::vector<std::uint32_t> values;
    for (int i = 0; i < 15; ++i)
        values.push_back(paletteSize ? static_cast<std::uint32_t>(i % paletteSize)
                                     : static_cast<std::uint32_t>(i * 0x10A3B7u) & (maxValue ? maxValue : 0xFFFFFFu));
    return test::buildBmp(layout, 5, 3, values, palette(paletteSize));
}

const BmpLayout kRgb24{40, 24, test::kBiRgb, false, {}};
const BmpLayout kPal8{40, 8, test::kBiRgb, false, {}};
const BmpLayout kPal4{40, 4, test::kBiRgb, false, {}};
const BmpLayout kRle8{40, 8, test::kBiRle8, false, {}};
const BmpLayout kRle4{40, 4, test::kBiRle4, false, {}};

// The 5 x 3 24-bit picture with one header field changed: a 32-bit field, or one byte.
Bytes rgb24WithField(std::size_t at, std::uint32_t value)
{
    Bytes file = smallBmp(kRgb24, 0);
    putU32At(file, at, value);
    return file;
}

Bytes rgb24WithByte(std::size_t at, std::uint8_t value)
{
    Bytes file = smallBmp(kRgb24, 0);
    file[at] = value;
    return file;
}

Bytes withDimensions(Bytes file, std::uint32_t width, std::uint32_t height)
{
    putU32At(file, kWidthAt, width);
    putU32At(file, kHeightAt, height);
    return file;
}

// An RLE8 file of the given dimensions whose pixel data is the given run-length codes.
Bytes rle8(std::uint32_t width, std::uint32_t height, const Bytes& codes)
{
    Bytes file = smallBmp(kRle8, 4);
    const std::uint32_t offBits = 14 + 40 + 4 * 4;
    file.resize(offBits);
    file.insert(file.end(), codes.begin(), codes.end());
    putU32At(file, 2, static_cast<std::uint32_t>(file.size()));
    putU32At(file, kSizeImageAt, static_cast<std::uint32_t>(codes.size()));
    return withDimensions(file, width, height);
}

// A 24-bit picture of width x height whose pixels follow a pattern, and the pixels it must
// decode to (row 0 the bottom row).
struct Long {
    Bytes file;
    Bytes expected;
};

Long patterned(int width, int height)
{
    std::vector<std::uint32_t> values;
    Long out;
    out.expected.resize(static_cast<std::size_t>(width) * height * 3);
    for (int top = 0; top < height; ++top)
        for (int c = 0; c < width; ++c) {
            const std::uint32_t i = static_cast<std::uint32_t>(top * width + c);
            const Rgb colour{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8),
                             static_cast<std::uint8_t>(i * 7)};
            values.push_back((static_cast<std::uint32_t>(colour[0]) << 16) | (colour[1] << 8) | colour[2]);
            const std::size_t at = (static_cast<std::size_t>(height - 1 - top) * width + c) * 3;
            std::copy(colour.begin(), colour.end(), out.expected.begin() + static_cast<std::ptrdiff_t>(at));
        }
    out.file = test::buildBmp(kRgb24, width, height, values, {});
    return out;
}

// Tiny TIFF files whose fields announce far more than their bytes hold: refused before
// anything of the announced size is made.
Bytes tiffAnnouncing(std::uint32_t width, std::uint32_t height, std::uint32_t samples, std::uint32_t bits,
                     std::uint32_t compression, std::uint32_t stripBytes)
{
    std::vector<test::TiffField> fields = test::oneStripTiff(width, height, 3, 2, stripBytes);
    fields = test::with(fields, {258, test::kTiffShort, {bits}});
    fields = test::with(fields, {259, test::kTiffShort, {compression}});
    fields = test::with(fields, {277, test::kTiffShort, {samples}});
    return test::buildTiff(fields, Bytes{0x78, 0x9C, 0x63, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0});
}

// A 10 x 10 page of one uncompressed tile of 65520 x 65520 pixels.
Bytes tiffOfHugeTile()
{
    std::vector<test::TiffField> fields = test::without(test::oneStripTiff(10, 10, 3, 2, 16), 278);
    fields = test::without(test::without(fields, 273), 279);
    fields.push_back({322, test::kTiffLong, {65520}});
    fields.push_back({323, test::kTiffLong, {65520}});
    fields.push_back({324, test::kTiffLong, {test::kTiffDataAt}});
    fields.push_back({325, test::kTiffLong, {16}});
    return test::buildTiff(fields, Bytes(16, 7));
}

struct Hostile {
    std::string name;
    std::function<Bytes()> make;
    Expect expect;
    int width = 0;  // for a picture: the size it must have (0: any)
    int height = 0;
    std::function<Bytes()> pixels = {};  // for a picture: the pixels it must have (empty: any)
    long announcedPixels = 0;  // pixels the headers announce, for the memory ceiling
};

void PrintTo(const Hostile& hostile, std::ostream* out) { *out << hostile.name; }

std::vector<Hostile> hostileFiles()
{
    std::vector<Hostile> cases = {
        {"ZeroWidth", [] { return withDimensions(smallBmp(kRgb24, 0), 0, 3); }, Expect::Failure},
        {"ZeroHeight", [] { return withDimensions(smallBmp(kRgb24, 0), 5, 0); }, Expect::Failure},
        {"NegativeWidth", [] { return withDimensions(smallBmp(kRgb24, 0), static_cast<std::uint32_t>(-5), 3); },
         Expect::Failure},
        {"MostNegativeHeight", [] { return withDimensions(smallBmp(kRgb24, 0), 5, 0x80000000u); }, Expect::Failure},
        {"AbsurdDimensions", [] { return withDimensions(smallBmp(kRgb24, 0), 0x7FFFFFFF, 0x7FFFFFFF); },
         Expect::Failure},
        {"ProductOverflows32Bits", [] { return withDimensions(smallBmp(kRgb24, 0), 65536, 65536); }, Expect::Failure},
        {"Os2AbsurdDimensions",
         [] {
             Bytes file = smallBmp(BmpLayout{12, 24, test::kBiRgb, false, {}}, 0);
             file[18] = file[19] = file[20] = file[21] = 0xFF;
             return file;
         },
         Expect::Failure},
        {"InfoHeaderLargerThanTheFile",
         [] { return rgb24WithField(kInfoSizeAt, 0xFFFFFFF0u); },
         Expect::Failure},
        {"PixelsOffsetBeyondTheFile",
         [] { return rgb24WithField(kOffBitsAt, 0xFFFFFF00u); },
         Expect::Failure},
        // Pixel data said to start inside the headers.
        {"PixelsOffsetZero", [] { return rgb24WithField(kOffBitsAt, 0); }, Expect::Failure},
        {"PixelsOffsetInsideTheInfoHeader", [] { return rgb24WithField(kOffBitsAt, 30); }, Expect::Failure},
        {"PixelsOffsetOneBeforeTheirStart", [] { return rgb24WithField(kOffBitsAt, 53); }, Expect::Failure},
        // Other formats whose few bytes announce a huge picture.
        {"TiffSamplesPerPixelHuge", [] { return tiffAnnouncing(4096, 4096, 65535, 8, 5, 16); }, Expect::Failure},
        {"TiffDeflate16BitsHuge", [] { return tiffAnnouncing(10000, 10000, 3, 16, 8, 16); }, Expect::Failure},
        {"TiffUncompressedHuge", [] { return tiffAnnouncing(10000, 10000, 3, 8, 1, 16); }, Expect::Failure},
        {"TiffZstdHuge", [] { return tiffAnnouncing(10000, 10000, 4, 16, 50000, 16); }, Expect::Failure},
        {"TiffTileHuge", tiffOfHugeTile, Expect::Failure},
        {"Png16Huge", [] { return test::buildPng({10000, 10000, 16, 2, {}, Bytes(7, 0)}); }, Expect::Failure},
        {"PngPaletteHuge",
         [] { return test::buildPng({10000, 10000, 8, 3, {0, 0, 0, 255, 255, 255}, Bytes(9, 0)}); },
         Expect::Failure},
        {"JpegHuge",
         [] {
             // A small JPEG whose frame header is made to announce 10000 x 10000 pixels.
             Bytes file = test::savedByQt("JPG");
             for (std::size_t i = 0; i + 8 < file.size(); ++i)
                 if (file[i] == 0xFF && file[i + 1] == 0xC0) {
                     file[i + 5] = file[i + 7] = 0x27;
                     file[i + 6] = file[i + 8] = 0x10;
                     break;
                 }
             return file;
         },
         Expect::Failure},
        {"PaletteIndexBeyondPalette8",
         [] {
             Bytes file = smallBmp(kPal8, 4);
             // Indices 200 and 255 in a palette of 4 entries.
             file[file.size() - 4] = 200;
             file[file.size() - 8] = 255;
             return file;
         },
         Expect::Either, 5, 3},
        {"PaletteIndexBeyondPalette4",
         [] {
             Bytes file = smallBmp(kPal4, 2);
             file[file.size() - 4] = 0xFF;
             return file;
         },
         Expect::Either, 5, 3},
        {"PaletteCountAbsurd",
         [] {
             Bytes file = smallBmp(kPal8, 4);
             putU32At(file, kColoursUsedAt, 0x40000000u);
             return file;
         },
         Expect::Either, 5, 3},
        {"Rle8RunOverrunsTheRow", [] { return rle8(5, 3, {250, 1, 0, 0, 3, 2, 0, 0, 0, 1}); }, Expect::Either, 5, 3},
        {"Rle8RunsOverrunTheRows",
         [] {
             Bytes codes;
             for (int row = 0; row < 10; ++row)
                 codes.insert(codes.end(), {255, 3, 255, 2, 0, 0});
             codes.insert(codes.end(), {0, 1});
             return rle8(5, 3, codes);
         },
         Expect::Either, 5, 3},
        {"Rle8AbsoluteRunOverrunsTheData", [] { return rle8(5, 3, {0, 255, 1, 2, 3}); }, Expect::Either, 5, 3},
        {"Rle8DeltaBeyondThePicture", [] { return rle8(5, 3, {2, 1, 0, 2, 255, 255, 4, 2, 0, 1}); }, Expect::Either,
         5, 3},
        {"Rle8WithoutEndOfPicture", [] { return rle8(5, 3, {5, 1}); }, Expect::Either, 5, 3},
        {"Rle4AbsoluteRunOverruns",
         [] {
             Bytes file = smallBmp(kRle4, 16);
             const std::size_t pixels = 14 + 40 + 16 * 4;
             file[pixels] = 0;
             file[pixels + 1] = 0xFF;
             return file;
         },
         Expect::Either, 5, 3},
        // A few bytes of run-length codes may announce a large, mostly empty picture.
        {"Rle8LargeAndEmpty", [] { return rle8(4000, 4000, {0, 1}); }, Expect::Either, 4000, 4000, {}, 16'000'000},
        {"Rle8OverTheLimit", [] { return rle8(10001, 10000, {0, 1}); }, Expect::Failure},
        {"BitFieldsOfZero",
         [] { return smallBmp(BmpLayout{40, 16, test::kBiBitFields, false, {0, 0, 0, 0}}, 0, 0xFFFF); },
         Expect::Either, 5, 3},
        {"BitFieldsOverlapping",
         [] {
             return smallBmp(BmpLayout{40, 32, test::kBiBitFields, false, {0xFFFF0000, 0x00FFFF00, 0x0000FFFF, 0}},
                             0);
         },
         Expect::Either, 5, 3},
        {"BitFieldsAllOnes",
         [] {
             return smallBmp(BmpLayout{40, 32, test::kBiBitFields, false, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0}},
                             0);
         },
         Expect::Either, 5, 3},
        {"BitFieldsNotContiguous",
         [] { return smallBmp(BmpLayout{40, 16, test::kBiBitFields, false, {0x5555, 0xAAAA, 0x0101, 0}}, 0, 0xFFFF); },
         Expect::Either, 5, 3},
        {"BitCountZero",
         [] { return rgb24WithByte(kBitCountAt, 0); },
         Expect::Either, 5, 3},
        {"BitCountSeven",
         [] { return rgb24WithByte(kBitCountAt, 7); },
         Expect::Either, 5, 3},
        {"BitCountSixtyFour",
         [] { return rgb24WithByte(kBitCountAt, 64); },
         Expect::Either, 5, 3},
        {"UnknownCompression",
         [] { return rgb24WithField(kCompressionAt, 0x7FFFFFFF); },
         Expect::Either, 5, 3},
        {"OneByHundredThousand", [] { return patterned(1, 100000).file; }, Expect::Picture, 1, 100000,
         [] { return patterned(1, 100000).expected; }},
        {"HundredThousandByOne", [] { return patterned(100000, 1).file; }, Expect::Picture, 100000, 1,
         [] { return patterned(100000, 1).expected; }},
        {"OverTheLimitWithItsPixels",
         [] {
             // The headers of a 10001 x 10000 picture with a first row of pixels: refused
             // before anything of the picture's size is made.
             Bytes file = withDimensions(smallBmp(kRgb24, 0), 10001, 10000);
             file.resize(file.size() + 30004, 0x5A);
             return file;
         },
         Expect::Failure},
    };

    // Files cut short at every boundary of their headers and palettes.
    struct Cut {
        const char* name;
        Bytes file;
        std::vector<std::size_t> at;
    };
    const std::vector<std::size_t> fileHeader{1, 2, 6, 10, 14};
    const std::vector<std::size_t> infoV3{18, 22, 26, 28, 30, 34, 38, 42, 46, 50};
    std::vector<Cut> cuts{
        {"Rgb24", smallBmp(kRgb24, 0), {54, 54 + 15}},
        {"Pal8", smallBmp(kPal8, 4), {54, 58, 66, 70}},
        {"Rle8", smallBmp(kRle8, 4), {54, 58, 70}},
        {"BitFields16", smallBmp(BmpLayout{40, 16, test::kBiBitFields, false, {0xF800, 0x07E0, 0x001F, 0}}, 0, 0xFFFF),
         {54, 58, 62, 66}},
        {"V5Argb",
         smallBmp(BmpLayout{124, 32, test::kBiBitFields, false, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}}, 0),
         {54, 58, 62, 66, 70, 74, 78, 114, 122, 138}},
        {"Os2Pal8", smallBmp(BmpLayout{12, 8, test::kBiRgb, false, {}}, 4), {16, 18, 20, 22, 24, 26, 29, 26 + 768}},
    };
    for (Cut& cut : cuts) {
        std::vector<std::size_t> at = fileHeader;
        if (std::string(cut.name) != "Os2Pal8")
            at.insert(at.end(), infoV3.begin(), infoV3.end());
        at.insert(at.end(), cut.at.begin(), cut.at.end());
        for (std::size_t length : at) {
            const Bytes whole = cut.file;
            cases.push_back({std::string("Cut") + cut.name + "At" + std::to_string(length),
                             [whole, length] { return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)); },
                             Expect::Failure});
        }
    }
    return cases;
}

class HostilePictures : public testing::TestWithParam<Hostile> {};

TEST_P(HostilePictures, GiveAPictureOrAClearFailure)
{
    const Hostile& hostile = GetParam();
    const Bytes file = hostile.make();
    const ChildRead outcome = readInChild(file);
    ASSERT_TRUE(outcome.finished) << "the read " << outcome.how;
    RecordProperty("outcome", outcome.ok ? std::to_string(outcome.width) + " x " + std::to_string(outcome.height)
                                         : outcome.error);
    RecordProperty("growthKiB", std::to_string(outcome.growthKiB));

    if (hostile.expect == Expect::Picture) {
        EXPECT_TRUE(outcome.ok) << outcome.error;
    }
    if (hostile.expect == Expect::Failure) {
        EXPECT_FALSE(outcome.ok) << outcome.width << " x " << outcome.height;
    }
    if (outcome.ok) {
        EXPECT_GT(outcome.width, 0);
        EXPECT_GT(outcome.height, 0);
        EXPECT_EQ(outcome.dataSize, static_cast<std::size_t>(outcome.width) * outcome.height * 3);
        if (hostile.width) {
            EXPECT_EQ(outcome.width, hostile.width);
            EXPECT_EQ(outcome.height, hostile.height);
        }
        if (hostile.pixels) {
            EXPECT_EQ(outcome.digest, digestOf(hostile.pixels()));
        }
        EXPECT_TRUE(outcome.error.empty()) << outcome.error;
    } else {
        EXPECT_EQ(outcome.dataSize, 0u);
        // The message names the file and gives a reason.
        EXPECT_EQ(outcome.error.rfind("hostile.bmp: ", 0), 0u) << outcome.error;
        EXPECT_GT(outcome.error.size(), std::string("hostile.bmp: ").size());
    }

    // Memory in proportion to the picture that came out, or that the headers announce.
    const long pixels = outcome.ok ? static_cast<long>(outcome.width) * outcome.height : hostile.announcedPixels;
    EXPECT_LE(outcome.growthKiB, kSlackKiB + pixels * kBytesPerPixel / 1024 + static_cast<long>(file.size()) / 1024)
        << "KiB taken by the read";
}

INSTANTIATE_TEST_SUITE_P(Picture, HostilePictures, testing::ValuesIn(hostileFiles()),
                         [](const testing::TestParamInfo<Hostile>& info) { return info.param.name; });

}  // namespace
}  // namespace qelt
