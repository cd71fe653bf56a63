/*
 * Checks that BMP, PNG, PPM and JPEG data decode to the right colours, as packed RGB rows with the
 * bottom row first, and that bad input is refused with a useful message. BMP inputs are built from
 * a layout and known pixel values, together with the bytes they must decode to; the other formats,
 * and some BMPs, are written by Qt and compared with the pixels of the image that was written.
 * Most decoding tests pass bytes straight to readPictureData, while the fixtures with a scratch
 * folder go through ReadBitmapFile and so cover paths, file types and system errors too. The
 * parameterised tests take their cases from the tables that follow them.
 */
#include "picture/picture_file.h"

#include "tests/support/bmp_builder.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

#include "tests/support/scratch_directory.h"

#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace qelt {
namespace {

namespace fs = std::filesystem;
using test::BmpLayout;
using test::Rgb;
// Decoded pixels as a read returns them.
using ImageBytes = PixelVector<std::uint8_t>;

constexpr int kWidth = 5;  // odd, so that every depth pads its rows
// With 16 colours the top row has colours 0, 3, 6, 9, 12 and the bottom row 14, 3, 8, 13, 2, so a
// picture read upside down does not match.
constexpr int kHeight = 3;

// Distinct colours: palette entries, and the colours of direct-colour pictures.
Rgb colourNumber(int k)
{
    // The casts wrap values outside 0 to 255: k = 15 gives 566, stored as 54, and -90, stored as
    // 166. Since 37 is odd, the first channel alone differs for each k below 256, so no two
    // palette entries coincide.
    return {static_cast<std::uint8_t>(k * 37 + 11), static_cast<std::uint8_t>(255 - k * 23),
            static_cast<std::uint8_t>((k * 61 + 200) % 256)};
}

// Which colour the pixel of a top-down row and column has, out of n.
int colourAt(int topRow, int col, int n) { return (topRow * 7 + col * 3 + topRow * col) % n; }

// A colour as a field value of a mask, and back as the 8 bits the decoder gives (the
// field's bits shifted to the top of the byte).
std::uint32_t toField(std::uint8_t value, std::uint32_t mask)
{
    // The field may be at most 8 bits wide, or the shift count goes negative, and the mask must
    // not be 0, as the left shift would then be by 32. For value 200 and mask 0x07E0 there are 6
    // bits: 200 >> 2 is 50, moved up by 5 to 0x0640.
    const int bits = std::popcount(mask);
    return (static_cast<std::uint32_t>(value) >> (8 - bits)) << std::countr_zero(mask);
}

// A field of fewer than 8 bits read back over the full range: its largest value is 255.
std::uint8_t fromField(std::uint8_t value, std::uint32_t mask)
{
    const int bits = std::popcount(mask);
    // Adding half of the largest value before dividing rounds to the nearest step. For value 200
    // in a 6-bit field, 50 of 63 is kept, and (50 * 255 + 31) / 63 gives 202, not the original
    // 200. A field of 8 bits gives its value back unchanged.
    const unsigned largest = (1u << bits) - 1;
    return static_cast<std::uint8_t>(((value >> (8 - bits)) * 255u + largest / 2) / largest);
}

// One row of the BMP table. A palette size other than 0 makes makeSample store palette indices as
// pixel values; 0 makes it store the colours themselves.
struct Variant {
    const char* name;
    BmpLayout layout;
    int paletteSize;  // 0 for direct colour
};

// A BMP of the variant and the pixels it must decode to (row 0 the bottom row).
struct Sample {
    std::vector<std::uint8_t> file;
    ImageBytes expected;
};

// Walks the picture from the top row down and fills two things at once: the pixel values handed to
// the builder, in that top-down order, and the expected bytes, placed bottom row first. Both come
// from the same colour number, so the expected result doesn't depend on the decoder under test.
Sample makeSample(const Variant& v)
{
    std::vector<Rgb> palette;
    for (int k = 0; k < v.paletteSize; ++k)
        palette.push_back(colourNumber(k));
    // Direct colour has no palette to limit the choice, so it uses 16 colours. With a palette, the
    // remainder taken in colourAt keeps each index inside it.
    const int n = v.paletteSize ? v.paletteSize : 16;
    const auto& m = v.layout.masks;
    Sample s;
    std::vector<std::uint32_t> values;
    // Three bytes for each pixel and no padding between rows, unlike the rows in a BMP file.
    s.expected.resize(kWidth * kHeight * 3);
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c) {
            const int k = colourAt(r, c, n);
            const Rgb colour = colourNumber(k);
            // Palette, 24-bit and unmasked 32-bit pixels keep all 8 bits of each channel, so the
            // colour comes back as it went in. Only the mask branch below replaces this with a
            // value that has lost bits.
            Rgb decoded = colour;
            if (v.paletteSize)
                values.push_back(static_cast<std::uint32_t>(k));
            else if (v.layout.bitCount == 24 || (v.layout.bitCount == 32 && m[0] == 0))
                values.push_back((static_cast<std::uint32_t>(colour[0]) << 16) | (colour[1] << 8) | colour[2]);
            else {
                // Varying alpha (0 included) must not change the colours.
                const std::uint32_t alpha = m[3] ? toField(static_cast<std::uint8_t>(k * 17), m[3]) : 0;
                // The masks for red, green and blue must be set here, since toField can't take a
                // mask of 0. Alpha is the one that may be absent, which is why it alone is tested
                // for 0 first.
                values.push_back(toField(colour[0], m[0]) | toField(colour[1], m[1]) | toField(colour[2], m[2]) | alpha);
                decoded = {fromField(colour[0], m[0]), fromField(colour[1], m[1]), fromField(colour[2], m[2])};
            }
            // Turns the top-down row into a bottom-up one: r = 0 goes to row 2 and starts at byte
            // (2 * 5 + 0) * 3 = 30, while r = 2 starts at byte 0.
            const std::size_t at = (static_cast<std::size_t>(kHeight - 1 - r) * kWidth + c) * 3;
            std::copy(decoded.begin(), decoded.end(), s.expected.begin() + static_cast<std::ptrdiff_t>(at));
        }
    s.file = test::buildBmp(v.layout, kWidth, kHeight, values, palette);
    return s;
}

// Masks are in the order red, green, blue, alpha, which is how makeSample indexes them; 0 in the
// last place means there is no alpha field.
constexpr std::array<std::uint32_t, 4> k555{0x7C00, 0x03E0, 0x001F, 0};
constexpr std::array<std::uint32_t, 4> k565{0xF800, 0x07E0, 0x001F, 0};
constexpr std::array<std::uint32_t, 4> kXrgb{0x00FF0000, 0x0000FF00, 0x000000FF, 0};
constexpr std::array<std::uint32_t, 4> kArgb{0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
constexpr std::array<std::uint32_t, 4> kRgba{0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF};

class BmpVariants : public testing::TestWithParam<Variant> {};

// The whole buffer is compared, so stray row padding, swapped channels or an extra alpha byte
// would show as a difference. The ASSERT stops the test before a failed result is read.
TEST_P(BmpVariants, DecodeToTheirPixelsBottomRowFirst)
{
    const Sample s = makeSample(GetParam());
    const Outcome<DecodedPicture> result = readPictureData(s.file.data(), s.file.size(), "variant.bmp");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->width, kWidth);
    EXPECT_EQ(result->height, kHeight);
    EXPECT_EQ(result->data, s.expected);
}

// Each layout gives the header size, bits per pixel, compression, whether rows are stored
// top-down, and the masks; the number after it is the palette size. The 16-bit entry without bit
// fields still passes k555, because makeSample packs every 16-bit pixel through the masks.
// Top-down files must give the same bottom-up result as the others.
INSTANTIATE_TEST_SUITE_P(
    Picture, BmpVariants,
    testing::Values(
        Variant{"Palette1", {40, 1, test::kBiRgb, false, {}}, 2},
        Variant{"Palette4", {40, 4, test::kBiRgb, false, {}}, 16},
        Variant{"Palette8", {40, 8, test::kBiRgb, false, {}}, 16},
        Variant{"Palette8TopDown", {40, 8, test::kBiRgb, true, {}}, 16},
        Variant{"Rle8", {40, 8, test::kBiRle8, false, {}}, 16},
        Variant{"Rle4", {40, 4, test::kBiRle4, false, {}}, 16},
        Variant{"Rgb16Implicit555", {40, 16, test::kBiRgb, false, k555}, 0},
        Variant{"BitFields16_555", {40, 16, test::kBiBitFields, false, k555}, 0},
        Variant{"BitFields16_565", {40, 16, test::kBiBitFields, false, k565}, 0},
        Variant{"V4BitFields16_565", {108, 16, test::kBiBitFields, false, k565}, 0},
        Variant{"Rgb24", {40, 24, test::kBiRgb, false, {}}, 0},
        Variant{"Rgb24TopDown", {40, 24, test::kBiRgb, true, {}}, 0},
        Variant{"Rgb32", {40, 32, test::kBiRgb, false, {}}, 0},
        Variant{"BitFields32", {40, 32, test::kBiBitFields, false, kXrgb}, 0},
        Variant{"V4Alpha32", {108, 32, test::kBiBitFields, false, kArgb}, 0},
        Variant{"V5Alpha32", {124, 32, test::kBiBitFields, false, kArgb}, 0},
        Variant{"V5Alpha32TopDown", {124, 32, test::kBiBitFields, true, kArgb}, 0},
        Variant{"V4RgbaOrder32", {108, 32, test::kBiBitFields, false, kRgba}, 0},
        Variant{"V5Rgb24", {124, 24, test::kBiRgb, false, {}}, 0},
        Variant{"Os2v1Palette8", {12, 8, test::kBiRgb, false, {}}, 16},
        Variant{"Os2v1Rgb24", {12, 24, test::kBiRgb, false, {}}, 0},
        Variant{"Os2v2Rgb24", {64, 24, test::kBiRgb, false, {}}, 0}),
    [](const testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

// Bit-field colours over the full range: the largest value of a field narrower than 8 bits is
// 255, not 248 or 252, in 16- and 32-bit pixels alike; a wider field gives its top 8 bits.
struct BitFieldCase {
    const char* name;
    BmpLayout layout;
    // The raw pixel as stored in the file, with all fields already in place. It bypasses toField,
    // which can't handle fields wider than 8 bits, and the expected colour is written out by hand
    // instead of coming from fromField.
    std::uint32_t value;
    Rgb expected;
};

class BitFieldColours : public testing::TestWithParam<BitFieldCase> {};

TEST_P(BitFieldColours, SpanTheFullRange)
{
    const BitFieldCase& c = GetParam();
    // Two equal pixels in a single row: row order plays no part, and the second pixel shows that
    // the decoder steps on by the right number of bytes.
    const std::vector<std::uint8_t> file = test::buildBmp(c.layout, 2, 1, {c.value, c.value}, {});
    const Outcome<DecodedPicture> result = readPictureData(file.data(), file.size(), "sixteen.bmp");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->data,
              ImageBytes({c.expected[0], c.expected[1], c.expected[2], c.expected[0], c.expected[1], c.expected[2]}));
}

const BmpLayout kImplicit555{40, 16, test::kBiRgb, false, k555};
const BmpLayout kFields565{40, 16, test::kBiBitFields, false, k565};
// Red has 9 bits, green 4 and blue 3, so one pixel needs both narrowing and widening.
const BmpLayout kFields943{40, 16, test::kBiBitFields, false, {0xFF80, 0x0078, 0x0007, 0}};
const BmpLayout kFields101010{40, 32, test::kBiBitFields, false, {0x3FF00000, 0x000FFC00, 0x000003FF, 0}};
// Red and green have 11 bits each and blue 10. Together they fill all 32 bits and leave none for
// alpha.
const BmpLayout kFields111110{124, 32, test::kBiBitFields, false, {0xFFE00000, 0x001FFC00, 0x000003FF, 0}};
const BmpLayout kFields555In32{40, 32, test::kBiBitFields, false, k555};

// Narrow fields are scaled and rounded: 16 of 31 gives 131.6, so 132, and 1 of 63 gives 4. Wide
// fields drop their low bits: 0x8000 in the 9-bit red field is 256, whose top 8 bits are 128,
// while 0x0080 is 1 and becomes 0. In the same way 3 in a 10-bit field becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Picture, BitFieldColours,
    testing::Values(BitFieldCase{"White555", kImplicit555, 0x7FFF, {255, 255, 255}},
                    BitFieldCase{"Black555", kImplicit555, 0x0000, {0, 0, 0}},
                    BitFieldCase{"Red555", kImplicit555, 0x7C00, {255, 0, 0}},
                    BitFieldCase{"Ones555", kImplicit555, 0x0421, {8, 8, 8}},
                    BitFieldCase{"Middle555", kImplicit555, 0x4210, {132, 132, 132}},
                    BitFieldCase{"White565", kFields565, 0xFFFF, {255, 255, 255}},
                    BitFieldCase{"Black565", kFields565, 0x0000, {0, 0, 0}},
                    BitFieldCase{"Green565", kFields565, 0x07E0, {0, 255, 0}},
                    BitFieldCase{"Ones565", kFields565, 0x0821, {8, 4, 8}},
                    BitFieldCase{"Blue565", kFields565, 0x001F, {0, 0, 255}},
                    BitFieldCase{"White943", kFields943, 0xFFFF, {255, 255, 255}},
                    BitFieldCase{"RedTopBit943", kFields943, 0x8000, {128, 0, 0}},
                    BitFieldCase{"RedLowBit943", kFields943, 0x0080, {0, 0, 0}},
                    BitFieldCase{"White101010", kFields101010, 0x3FFFFFFF, {255, 255, 255}},
                    BitFieldCase{"Halves101010", kFields101010, 0x20080200, {128, 128, 128}},
                    BitFieldCase{"LowBits101010", kFields101010, 0x00300C03, {0, 0, 0}},
                    BitFieldCase{"White111110", kFields111110, 0xFFFFFFFF, {255, 255, 255}},
                    BitFieldCase{"Green111110", kFields111110, 0x001FFC00, {0, 255, 0}},
                    BitFieldCase{"White555In32", kFields555In32, 0x7FFF, {255, 255, 255}},
                    BitFieldCase{"Ones555In32", kFields555In32, 0x0421, {8, 8, 8}}),
    [](const testing::TestParamInfo<BitFieldCase>& info) { return std::string(info.param.name); });

// The pixels of a QImage as ReadBitmapFile lays them out, alpha dropped.
ImageBytes packedBottomUp(const QImage& image)
{
    ImageBytes out;
    for (int y = image.height() - 1; y >= 0; --y)
        for (int x = 0; x < image.width(); ++x) {
            // pixel() looks up the colour table of indexed and mono images, so one loop serves
            // every format in the table of Qt cases.
            const QRgb p = image.pixel(x, y);
            out.insert(out.end(), {static_cast<std::uint8_t>(qRed(p)), static_cast<std::uint8_t>(qGreen(p)),
                                   static_cast<std::uint8_t>(qBlue(p))});
        }
    return out;
}

// Draws in ARGB32 first, because setPixel with a colour value doesn't fit indexed formats, and
// converts at the end. The conversion may change colours, as with the two of Format_Mono, so tests
// must compare with the returned image and not with colourNumber.
QImage colourfulImage(QImage::Format format)
{
    QImage image(kWidth, kHeight, QImage::Format_ARGB32);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const Rgb c = colourNumber(colourAt(y, x, 16));
            image.setPixel(x, y, qRgba(c[0], c[1], c[2], 255));
        }
    return image.convertToFormat(format);
}

std::vector<std::uint8_t> encode(const QImage& image, const char* format)
{
    QByteArray bytes;
    // The buffer writes into bytes without owning it, so bytes is declared first and outlives both
    // the buffer and the writer.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // A fatal ASSERT can't be used in a function that returns a value. A failed write is recorded
    // here and the caller goes on with whatever bytes there are.
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return {bytes.begin(), bytes.end()};
}

// The image format decides what Qt is given to write, which for BMP selects the bit depth;
// fileFormat is the name of the Qt writer.
struct Written {
    const char* name;
    QImage::Format format;
    const char* fileFormat;
};

class WrittenByQt : public testing::TestWithParam<Written> {};

TEST_P(WrittenByQt, LoadsExactly)
{
    const QImage image = colourfulImage(GetParam().format);
    const auto bytes = encode(image, GetParam().fileFormat);
    const Outcome<DecodedPicture> result = readPictureData(bytes.data(), bytes.size(), "written");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->width, kWidth);
    EXPECT_EQ(result->height, kHeight);
    EXPECT_EQ(result->data, packedBottomUp(image));
}

// Exact comparison is possible because these formats are lossless. JPEG has a test of its own with
// a tolerance.
INSTANTIATE_TEST_SUITE_P(Picture, WrittenByQt,
                         testing::Values(Written{"Bmp1", QImage::Format_Mono, "bmp"},
                                         Written{"Bmp8", QImage::Format_Indexed8, "bmp"},
                                         Written{"Bmp24", QImage::Format_RGB32, "bmp"},
                                         Written{"Bmp32", QImage::Format_ARGB32, "bmp"},
                                         Written{"Png", QImage::Format_RGB888, "png"},
                                         Written{"PngAlpha", QImage::Format_ARGB32, "png"},
                                         Written{"Ppm", QImage::Format_RGB32, "ppm"}),
                         [](const testing::TestParamInfo<Written>& info) { return std::string(info.param.name); });

// The first pixel is fully transparent and must still give 200, 100, 50. Blending with a
// background or multiplying by alpha would turn it into something else, and would change the
// half-transparent second pixel too.
TEST(Picture, TransparentPngKeepsItsColours)
{
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(200, 100, 50, 0));
    image.setPixel(1, 0, qRgba(10, 20, 30, 128));
    const auto bytes = encode(image, "png");
    const Outcome<DecodedPicture> result = readPictureData(bytes.data(), bytes.size(), "alpha.png");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->data, (ImageBytes{200, 100, 50, 10, 20, 30}));
}

TEST(Picture, JpegLoadsCloseToItsColours)
{
    // One flat colour leaves no edges for the compression to blur, so a small tolerance is enough.
    // The size is checked before the first three bytes are read, so that the indexing stays within
    // the data.
    QImage image(16, 8, QImage::Format_RGB32);
    image.fill(qRgb(200, 40, 90));
    const auto bytes = encode(image, "jpeg");
    const Outcome<DecodedPicture> result = readPictureData(bytes.data(), bytes.size(), "photo.jpg");
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(result->data.size(), 16u * 8u * 3u);
    EXPECT_NEAR(result->data[0], 200, 6);
    EXPECT_NEAR(result->data[1], 40, 6);
    EXPECT_NEAR(result->data[2], 90, 6);
}

// Files in a fresh folder of their own.
class PictureFiles : public testing::Test {
protected:
    // Returns the full path, ready for ReadBitmapFile. An empty vector still creates a file, of
    // length 0.
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        const fs::path path = scratch_.path() / name;
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before the path is returned.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    // Google Test makes a new fixture object for each test, so files with the same name in
    // different tests don't meet.
    test::ScratchDirectory scratch_;
};

TEST_F(PictureFiles, ReadsAFileLikeTheSameBytesInMemory)
{
    const Sample s = makeSample(Variant{"Rgb24", {40, 24, test::kBiRgb, false, {}}, 0});
    const Outcome<DecodedPicture> result = ReadBitmapFile(write("picture.bmp", s.file));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->data, s.expected);
}

TEST_F(PictureFiles, ReadsANameThatIsNotUtf8)
{
    const Sample s = makeSample(Variant{"Rgb24", {40, 24, test::kBiRgb, false, {}}, 0});
    // In UTF-8 the byte 0xE9 must be followed by continuation bytes, and here a dot follows. A
    // reader that converted the path to Unicode text and back could end up looking for a different
    // name.
    const Outcome<DecodedPicture> result = ReadBitmapFile(write("caf\xe9.bmp", s.file));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->data, s.expected);
}

// Overwrites the width at offset 18 and the height at offset 22, both little-endian 32-bit, and
// leaves the pixels as they are, so that the header no longer agrees with the data. It suits the
// 40-byte header used here, not the 12-byte one, whose dimensions have 16 bits. 20000 is 0x4E20
// and is stored as 20 4E 00 00; a negative height marks a top-down picture.
std::vector<std::uint8_t> withDimensions(std::vector<std::uint8_t> file, std::int32_t width, std::int32_t height)
{
    for (int i = 0; i < 4; ++i) {
        file[18 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(width) >> (8 * i));
        file[22 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(height) >> (8 * i));
    }
    return file;
}

// Writes the length, type, data and checksum of one chunk. The type must have at least four
// characters, as exactly four are read.
void appendPngChunk(std::vector<std::uint8_t>& file, const char* type, const std::vector<std::uint8_t>& data)
{
    // PNG numbers have their high byte first. The length counts the data alone, without type or
    // checksum.
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(static_cast<std::uint8_t>(data.size() >> shift));
    std::vector<std::uint8_t> chunk(type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    // The CRC-32 that PNG uses, taken over the type and the data but not the length. It must be
    // right, or a decoder could refuse the chunk for its checksum before it looks at the
    // dimensions.
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::uint8_t byte : chunk) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFF;
    file.insert(file.end(), chunk.begin(), chunk.end());
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(static_cast<std::uint8_t>(crc >> shift));
}

// A small PNG file whose header announces width x height pixels.
std::vector<std::uint8_t> pngClaiming(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> header;
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back(static_cast<std::uint8_t>(v >> shift));
    // After the two dimensions come bit depth 8, colour type 2 for RGB, and 0 for compression,
    // filter and interlace, which makes the 13 bytes an IHDR chunk must have.
    header.insert(header.end(), {8, 2, 0, 0, 0});
    std::vector<std::uint8_t> file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    appendPngChunk(file, "IHDR", header);
    // An empty stored zlib stream: the decoder would run out of rows, had it been allowed to start.
    appendPngChunk(file, "IDAT", {0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01});
    appendPngChunk(file, "IEND", {});
    return file;
}

// The name selects the branch of the test that prepares the input. fileName is empty where that
// branch sets a path of its own.
struct BadInput {
    const char* name;
    const char* fileName;
    const char* reason;  // a part of the message, after the file's name
};

// The parameter comes through WithParamInterface, as PictureFiles already derives from
// testing::Test and TestWithParam would bring in a second copy of that base.
class BadInputs : public PictureFiles, public testing::WithParamInterface<BadInput> {};

// Prepares the path according to the case name, reads it once and checks the message. A new case
// needs a branch here as well as a table entry: a name without a branch leaves no file behind and
// acts like Missing.
TEST_P(BadInputs, FailWithTheFileAndTheReason)
{
    const BadInput& bad = GetParam();
    const auto good = makeSample(Variant{"Rgb24", {40, 24, test::kBiRgb, false, {}}, 0}).file;
    // A std::string, so that the comparisons below compare text and not pointers.
    const std::string name = bad.name;
    std::string path = (scratch_.path() / bad.fileName).string();
    if (name == "Missing") {
    } else if (name == "Directory")
        fs::create_directories(path);
    else if (name == "Empty")
        write(bad.fileName, {});
    else if (name == "Text") {
        const std::string text = "these are words, not pixels\n";
        write(bad.fileName, {text.begin(), text.end()});
    } else if (name == "HugeText") {
        // 64 GiB (sparse) of which only the first bytes are written: refused from them, unread.
        const std::string text = "these are words, not pixels\n";
        write(bad.fileName, {text.begin(), text.end()});
        // The shift is done in uintmax_t because 64 << 30 doesn't fit a 32-bit int. Growing the
        // file this way adds zeros after the text without writing them.
        fs::resize_file(path, std::uintmax_t{64} << 30);
    } else if (name == "TruncatedPixels")
        write(bad.fileName, {good.begin(), good.end() - 10});
    else if (name == "TruncatedHeader")
        write(bad.fileName, {good.begin(), good.begin() + 30});
    else if (name == "TruncatedRle") {
        auto rle = makeSample(Variant{"Rle8", {40, 8, test::kBiRle8, false, {}}, 16}).file;
        // Bytes 34 to 37 hold the image size, 20 bytes into the header that follows the 14-byte
        // file header. With it cleared, the missing 12 bytes can't be found by comparing that size
        // with the file's length.
        std::fill(rle.begin() + 34, rle.begin() + 38, 0);  // no data size in the header
        write(bad.fileName, {rle.begin(), rle.end() - 12});
    } else if (name == "HugeBmp")
        write(bad.fileName, withDimensions(good, 20000, 20000));
    else if (name == "HugeTopDownBmp")
        write(bad.fileName, withDimensions(good, 10001, -10000));
    else if (name == "ZeroWidth")
        write(bad.fileName, withDimensions(good, 0, 3));
    else if (name == "NegativeWidth")
        write(bad.fileName, withDimensions(good, -5, 3));
    else if (name == "TallerThanTheFile")
        write(bad.fileName, withDimensions(good, 5, 300));
    else if (name == "HugePng")
        write(bad.fileName, pngClaiming(10001, 10000));
    else if (name == "TruncatedJpeg") {
        const auto jpeg = encode(colourfulImage(QImage::Format_RGB32), "jpeg");
        write(bad.fileName, {jpeg.begin(), jpeg.end() - 40});
    } else if (name == "TruncatedPng") {
        const auto png = encode(colourfulImage(QImage::Format_RGB32), "png");
        // Half of the file keeps the signature and the start, so the data is still recognised as
        // PNG and fails for its length.
        write(bad.fileName, {png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)});
    } else if (name == "Fifo") {
        // Nobody writes to it: a reader that waited for a writer would hang here.
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    } else if (name == "SymlinkLoop") {
        // The link's target is its own name, looked up in the same folder, so following it never
        // ends and the system gives up with an error.
        fs::create_symlink(bad.fileName, path);
    } else if (name == "LongName") {
        // The name has 304 bytes, above the usual limit of 255 for one path component, so opening
        // fails whether or not such a file exists.
        path = (scratch_.path() / std::string(300, 'n')).string() + ".bmp";
    } else if (name == "Device") {
        // Reading this device never reaches an end, so it has to be refused for its type and not
        // after an attempt to load it.
        path = "/dev/zero";
    }

    const Outcome<DecodedPicture> result = ReadBitmapFile(path);
    EXPECT_FALSE(result.ok());
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the message begins with the path and a colon.
    EXPECT_EQ(result.error().rfind(path + ": ", 0), 0u) << result.error();
    EXPECT_NE(result.error().find(bad.reason), std::string::npos) << result.error();
}

// The limits are tested closely: 10001 x 10000 is 100010000 pixels, just over 100000000, and the
// negative height is reported as 10000. The 5 x 300 picture is far below that limit and fails only
// because the file holds 3 rows. The texts in brackets for the link loop and the long name are the
// system's own error messages.
INSTANTIATE_TEST_SUITE_P(
    Picture, BadInputs,
    testing::Values(BadInput{"Missing", "missing.bmp", "no such file"},
                    BadInput{"Directory", "folder.bmp", "is a directory"},
                    BadInput{"Empty", "empty.bmp", "the file is empty"},
                    BadInput{"Text", "words.bmp", "not a picture that can be read"},
                    BadInput{"HugeText", "huge-words.bmp", "not a picture that can be read (not one of the formats read"},
                    BadInput{"TruncatedPixels", "cut.bmp", "the file is truncated"},
                    BadInput{"TruncatedHeader", "head.bmp", "the file is truncated"},
                    BadInput{"TruncatedRle", "cut-rle.bmp", "the file is truncated"},
                    BadInput{"HugeBmp", "huge.bmp", "20000 x 20000 pixels, more than the 100000000"},
                    BadInput{"HugeTopDownBmp", "huge-top-down.bmp", "10001 x 10000 pixels, more than"},
                    BadInput{"ZeroWidth", "zero.bmp", "impossible dimensions 0 x 3"},
                    BadInput{"NegativeWidth", "negative.bmp", "impossible dimensions -5 x 3"},
                    BadInput{"TallerThanTheFile", "tall.bmp", "the file is truncated"},
                    BadInput{"HugePng", "huge.png", "10001 x 10000 pixels, more than"},
                    BadInput{"TruncatedPng", "cut.png", "the file is truncated"},
                    BadInput{"TruncatedJpeg", "cut.jpg", "the file is truncated"},
                    BadInput{"Fifo", "pipe.bmp", "not a regular file"},
                    BadInput{"Device", "", "not a regular file"},
                    BadInput{"SymlinkLoop", "loop.bmp", "cannot be opened (Too many levels of symbolic links)"},
                    BadInput{"LongName", "", "cannot be opened (File name too long)"}),
    [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

TEST(Picture, EmptyPathIsRefused)
{
    const Outcome<DecodedPicture> result = ReadBitmapFile("");
    EXPECT_FALSE(result.ok());
    // With no file name to begin the message, the test asks only that there is one.
    EXPECT_FALSE(result.error().empty());
}

}  // namespace
}  // namespace qelt
