// The readers of each format: every byte of the picture written, 16-bit samples brought to 8
// bits by one rule, BMP palettes checked, and TIFF files of every kind read or refused with
// the codec's reason.
#include "picture/picture_file.h"
#include "picture/decoding.h"

#include "tests/support/bmp_builder.h"
#include "tests/support/codec_builders.h"
#include "tests/support/qt_saved_picture.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/tiff_builder.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace qelt {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Gives the characters as they stand with no terminating zero, so binary samples can follow a
// textual header directly.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The first argument is taken by value and grown in place, so a caller's own bytes are untouched.
// The tests use it to put raw samples or zeros behind a text header.
Bytes join(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// How a TIFF file is made: its samples are given top row first, `samples` per pixel.
struct TiffKind {
    // The cases below initialise this struct by position and leave trailing members at their
    // defaults, so reordering members or adding one in the middle silently changes what those
    // cases mean.
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    // Counts alpha as well: 2 is grey with alpha and 4 is RGB with alpha, and for both makeTiff
    // marks the last sample as an extra one.
    std::uint16_t samples = 3;
    std::uint16_t bits = 8;
    std::uint16_t compression = COMPRESSION_NONE;
    bool tiled = false;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    // Above 1, the same page is written again that many times. TiffKinds looks for a note that
    // says "2 pages", so a kind used there must hold 1 or 2.
    int pages = 1;
    std::uint32_t tileSize = 16;  // of square tiles, or rows a strip
};

// Neither side is a multiple of the default 16. Tiles therefore run over the right and bottom
// edges (3 across by 2 down), and strips come out as one of 16 rows and one of 4.
constexpr std::uint32_t kTiffWidth = 40, kTiffHeight = 20;

// The sample values of a pixel's channel: smooth, so that JPEG keeps them close.
std::uint32_t sampleAt(std::uint32_t x, std::uint32_t y, std::uint32_t c, int bits)
{
    // The remainder keeps the value in 8 bits and also makes it wrap. At x = 39, y = 19, c = 2 the
    // sum is 234 + 95 + 120 = 449, which gives 193.
    const std::uint32_t v = (x * 6 + y * 5 + c * 60) % 256;
    // Multiplying by 257 repeats the byte in both halves of the sample: 193 becomes 49601, or
    // 0xC1C1. The top 8 bits are then the 8-bit value again, so one set of expected pixels serves
    // both depths.
    return bits == 16 ? v * 257 : v;
}

// Writes the picture with libtiff to a scratch file and hands back the file's bytes, since the
// readers under test take memory. A failure to write is recorded as a test failure and not thrown.
// If the file cannot be opened at all the result is empty.
Bytes makeTiff(const TiffKind& kind)
{
    test::ScratchDirectory scratch;
    const std::string path = (scratch.path() / "made.tif").string();
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tiff, nullptr);
    if (tiff == nullptr)
        return {};
    // A new directory starts with no fields, so the whole set is given again for each page.
    for (int page = 0; page < kind.pages; ++page) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kTiffWidth);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kTiffHeight);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, kind.bits);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, kind.samples);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, kind.photometric);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, kind.compression);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, kind.planar);
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, kind.format);
        // Without this field the samples beyond the colour channels would have no stated meaning.
        // Unassociated alpha says the colours are not multiplied by it, so the expected pixels can
        // ignore alpha altogether.
        if (kind.samples == 2 || kind.samples == 4) {
            const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        // These two belong to libtiff's JPEG codec and are known only after the compression has
        // been set, so they must stay below it. The RGB colour mode lets fill hand over plain RGB
        // samples while the codec stores YCbCr.
        if (kind.photometric == PHOTOMETRIC_YCBCR) {
            TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 95);
            TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        // Colour map entries are 16 bits wide, hence the 257. Entry 100 holds 188, 155 and 44 once
        // brought to 8 bits. expectedTiff repeats the three formulas, so both places must change
        // together.
        if (kind.photometric == PHOTOMETRIC_PALETTE) {
            const std::size_t entries = std::size_t{1} << kind.bits;
            std::vector<std::uint16_t> r(entries), g(entries), b(entries);
            for (std::size_t k = 0; k < entries; ++k) {
                r[k] = static_cast<std::uint16_t>((k * 7 % 256) * 257);
                g[k] = static_cast<std::uint16_t>((255 - k % 256) * 257);
                b[k] = static_cast<std::uint16_t>((k * 3 % 256) * 257);
            }
            TIFFSetField(tiff, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
        }
        // One byte for 8-bit samples and two for 16-bit ones. At 32 bits fill sets just the first
        // of the four bytes, which is enough because the 32-bit kinds appear only among the
        // refusals.
        const std::size_t sampleBytes = kind.bits / 8;
        // Lays out a block of w by h pixels whose top-left corner is at (x0, y0) of the picture,
        // samples interleaved. One routine serves both whole tiles and single scanlines.
        auto fill = [&](std::vector<std::uint8_t>& into, std::uint32_t x0, std::uint32_t y0, std::uint32_t w,
                        std::uint32_t h) {
            into.assign(static_cast<std::size_t>(w) * h * kind.samples * sampleBytes, 0);
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x)
                    for (std::uint32_t c = 0; c < kind.samples; ++c) {
                        // Tiles are written whole even where they overhang. The tile at x = 32
                        // covers columns 32 to 47, and columns 40 to 47 get zeros, which must not
                        // turn up in the picture that is read.
                        const std::uint32_t v = x0 + x < kTiffWidth && y0 + y < kTiffHeight
                                                    ? sampleAt(x0 + x, y0 + y, c, kind.bits)
                                                    : 0;
                        // Pixel first, then channel, then bytes: with w = 16 and 3 samples of 2
                        // bytes, channel 1 of the pixel at (2, 1) starts at (18 * 3 + 1) * 2 =
                        // 110.
                        const std::size_t at = ((static_cast<std::size_t>(y) * w + x) * kind.samples + c) * sampleBytes;
                        if (sampleBytes == 2)
                            *reinterpret_cast<std::uint16_t*>(&into[at]) = static_cast<std::uint16_t>(v);
                        else
                            into[at] = static_cast<std::uint8_t>(v);
                    }
        };
        std::vector<std::uint8_t> block;
        const std::uint32_t size = kind.tileSize;
        // The tile size has to be set before the first tile is written, because libtiff works out
        // the number of tiles and their buffer size from it. TIFF also asks for tile sides in
        // multiples of 16.
        if (kind.tiled) {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, size);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, size);
            for (std::uint32_t y = 0; y < kTiffHeight; y += size)
                for (std::uint32_t x = 0; x < kTiffWidth; x += size) {
                    fill(block, x, y, size, size);
                    // The tile is named by the picture coordinates of a pixel inside it, not by
                    // its index.
                    EXPECT_GT(TIFFWriteTile(tiff, block.data(), x, y, 0, 0), 0);
                }
        } else {
            // Rows go in one at a time and libtiff gathers them into strips of this many. Setting
            // it to the picture's height gives a single strip.
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, size);
            for (std::uint32_t y = 0; y < kTiffHeight; ++y) {
                fill(block, 0, y, kTiffWidth, 1);
                EXPECT_EQ(TIFFWriteScanline(tiff, block.data(), y, 0), 1);
            }
        }
        // Closes the page and makes the next round of the loop start another. The directory lands
        // behind the pixel data, an order that TiffCut and damagedLzw depend on.
        EXPECT_EQ(TIFFWriteDirectory(tiff), 1);
    }
    // Closing flushes what libtiff still holds, so the file may only be read back after it. The
    // reading must also be done before the scratch directory goes out of scope.
    TIFFClose(tiff);
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The pixels a TIFF of the kind must read to, row 0 the bottom row.
PixelVector<std::uint8_t> expectedTiff(const TiffKind& kind)
{
    // Sized for three channels whatever the kind stores: grey is spread over all three, a palette
    // index becomes its colour, and alpha is dropped.
    PixelVector<std::uint8_t> out(kTiffWidth * kTiffHeight * 3);
    for (std::uint32_t y = 0; y < kTiffHeight; ++y)
        for (std::uint32_t x = 0; x < kTiffWidth; ++x)
            for (std::uint32_t c = 0; c < 3; ++c) {
                // Depth 8 is asked for even when the kind stores 16 bits, because the stored v *
                // 257 must read back to v. Grey and palette kinds have one meaningful sample, so
                // channel 0 is used for all three.
                std::uint32_t v = sampleAt(x, y, kind.samples >= 3 ? c : 0, 8);
                // In this photometric kind 0 means white, so a stored 10 must come out as 245.
                if (kind.photometric == PHOTOMETRIC_MINISWHITE)
                    v = 255 - v;
                // Here v is the index into the colour map, and each channel applies the formula
                // makeTiff used for that entry.
                if (kind.photometric == PHOTOMETRIC_PALETTE)
                    v = c == 0 ? v * 7 % 256 : c == 1 ? 255 - v : v * 3 % 256;
                // The file's top row goes to the end of the buffer: the pixel at x = 0, y = 0
                // lands at 19 * 40 * 3 = 2280.
                out[((kTiffHeight - 1 - y) * kTiffWidth + x) * 3 + c] = static_cast<std::uint8_t>(v);
            }
    return out;
}

struct TiffCase {
    const char* name;
    TiffKind kind;
    // Averaged over all bytes of the picture, in levels of 0 to 255. Zero demands equality byte
    // for byte, which suits the lossless kinds.
    double tolerance = 0;  // mean difference allowed from the expected pixels (lossy compression)
};

class TiffKinds : public testing::TestWithParam<TiffCase> {};

// Runs each kind from writer to reader: makeTiff produces the bytes, readPictureData decodes them
// from memory, and expectedTiff works out the pixels from the same formulas without going through
// libtiff.
TEST_P(TiffKinds, ReadToTheirPixels)
{
    const TiffCase& c = GetParam();
    const Bytes file = makeTiff(c.kind);
    PictureNotes notes;
    // The size limit is spelled out here only because the notes come after it in the argument
    // list. The other tests pass neither.
    const Outcome<DecodedPicture> read = readPictureData(file.data(), file.size(), "kind.tif", kMaxPicturePixels, &notes);
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_EQ(read->width, static_cast<int>(kTiffWidth));
    ASSERT_EQ(read->height, static_cast<int>(kTiffHeight));
    const PixelVector<std::uint8_t> expected = expectedTiff(c.kind);
    double total = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        total += std::abs(int(read->data[i]) - int(expected[i]));
    // Lossy kinds are judged by the mean, so a few pixels may be far off as long as the picture as
    // a whole is close.
    if (c.tolerance == 0)
        EXPECT_EQ(read->data, expected);
    else
        EXPECT_LE(total / static_cast<double>(expected.size()), c.tolerance);
    // Further pages do not make the reading fail. The picture is the first page, and the reader
    // has to say in its notes that there were more.
    if (c.kind.pages > 1) {
        ASSERT_FALSE(notes.empty());
        EXPECT_NE(notes.back().find("holds 2 pages; the first is read"), std::string::npos) << notes.back();
    }
}

// The kinds vary depth, alpha, compression and layout, with a few pairs to cover how they combine.
// The last argument turns the case's name into the test's name, so names must be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Picture, TiffKinds,
    testing::Values(TiffCase{"Rgb8", {}},
                    TiffCase{"Rgba8Lzw", {PHOTOMETRIC_RGB, 4, 8, COMPRESSION_LZW}},
                    TiffCase{"Grey8Deflate", {PHOTOMETRIC_MINISBLACK, 1, 8, COMPRESSION_ADOBE_DEFLATE}},
                    TiffCase{"GreyAlpha8PackBits", {PHOTOMETRIC_MINISBLACK, 2, 8, COMPRESSION_PACKBITS}},
                    TiffCase{"GreyWhiteIsZero8", {PHOTOMETRIC_MINISWHITE, 1, 8}},
                    TiffCase{"Palette8", {PHOTOMETRIC_PALETTE, 1, 8, COMPRESSION_LZW}},
                    TiffCase{"Rgb8Tiled", {PHOTOMETRIC_RGB, 3, 8, COMPRESSION_ADOBE_DEFLATE, true}},
                    TiffCase{"Rgb16", {PHOTOMETRIC_RGB, 3, 16}},
                    TiffCase{"Rgba16TiledLzw", {PHOTOMETRIC_RGB, 4, 16, COMPRESSION_LZW, true}},
                    TiffCase{"Grey16", {PHOTOMETRIC_MINISBLACK, 1, 16, COMPRESSION_ADOBE_DEFLATE}},
                    TiffCase{"GreyWhiteIsZero16", {PHOTOMETRIC_MINISWHITE, 1, 16}},
                    TiffCase{"YCbCrJpeg", {PHOTOMETRIC_YCBCR, 3, 8, COMPRESSION_JPEG}, 12},
                    TiffCase{"TwoPages", {PHOTOMETRIC_RGB, 3, 8, COMPRESSION_NONE, false, PLANARCONFIG_CONTIG,
                                          SAMPLEFORMAT_UINT, 2}},
                    // Small pictures in the 256 x 256 tiles some writers use by default.
                    TiffCase{"TilesLargerThanThePicture", {PHOTOMETRIC_RGB, 3, 8, COMPRESSION_LZW, true,
                                                           PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, 1, 256}},
                    TiffCase{"GreyTileLargerThanThePictureUncompressed",
                             {PHOTOMETRIC_MINISBLACK, 1, 8, COMPRESSION_NONE, true, PLANARCONFIG_CONTIG,
                              SAMPLEFORMAT_UINT, 1, 64}},
                    TiffCase{"OneStripOfAllRowsUncompressed",
                             {PHOTOMETRIC_RGB, 3, 8, COMPRESSION_NONE, false, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT,
                              1, kTiffHeight}}),
    [](const testing::TestParamInfo<TiffCase>& info) { return std::string(info.param.name); });

struct TiffRefusal {
    const char* name;
    // A function and not ready bytes, so the file is built inside the running test and a failed
    // expectation in makeTiff is counted against that case.
    std::function<Bytes()> make;
    const char* reason;  // a part of the refusal
};

class TiffRefusals : public testing::TestWithParam<TiffRefusal> {};

// A refusal has two parts to check: it begins with the name the caller gave, and somewhere in it
// stands the reason. The rest of the wording is free to change.
TEST_P(TiffRefusals, NameWhatTheFileIs)
{
    const TiffRefusal& c = GetParam();
    const Bytes file = c.make();
    const Outcome<DecodedPicture> read = readPictureData(file.data(), file.size(), "refused.tif");
    ASSERT_FALSE(read.ok());
    // Searching backwards from position 0 can only match at the very start, so this is a test for
    // a prefix.
    EXPECT_EQ(read.error().rfind("refused.tif: ", 0), 0u) << read.error();
    EXPECT_NE(read.error().find(c.reason), std::string::npos) << read.error();
}

// A written file with some of its stored values changed: a field's value, by tag and index.
Bytes changedTiff(const TiffKind& kind, std::uint16_t tag, std::size_t index, std::uint32_t value)
{
    // Only the stored number changes while the pixel data stays as written, so the directory and
    // the data contradict each other. For example, strip 1 holds 4 rows of 120 bytes, 480 in all,
    // and its count is set to 100.
    Bytes file = makeTiff(kind);
    test::setStoredValue(file, tag, index, value);
    return file;
}

// A one-strip RGB page of 4 x 2 pixels, uncompressed, followed by a description whose text a
// reader guessing the strip's size would take for pixels.
Bytes oneStripWithText(std::vector<test::TiffField> (*change)(std::vector<test::TiffField>))
{
    // 4 pixels by 2 rows by 3 samples come to 24 bytes, the same count that the field list is
    // given as the strip's size. The change passed in then spoils or removes that count.
    const Bytes pixels(4 * 2 * 3, 0x40);
    std::vector<test::TiffField> fields = test::oneStripTiff(4, 2, 3, PHOTOMETRIC_RGB, 24);
    Bytes data = pixels;
    const std::string description = "A description that is no pixel data at all.";
    data.insert(data.end(), description.begin(), description.end());
    // The change is a plain function pointer, so the lambdas given for it cannot capture anything.
    return test::buildTiff(change(std::move(fields)), data);
}

// An LZW file with its first strip's codes overwritten.
Bytes damagedLzw()
{
    Bytes file = makeTiff({PHOTOMETRIC_RGB, 3, 8, COMPRESSION_LZW});
    // Libtiff puts the first strip right behind the 8-byte header, so these 32 bytes are its
    // opening codes. LZW starts with codes of 9 bits, and all ones make 511, which no table holds
    // that early.
    for (std::size_t i = 8; i < 40; ++i)
        file[i] = 0xFF;
    return file;
}

// The first group holds kinds that are valid TIFF but not supported, and there the reason names
// the kind. The later ones have fields that contradict the data, and there the reason often
// carries the numbers at odds, so changing the made picture's size means changing these texts too.
INSTANTIATE_TEST_SUITE_P(
    Picture, TiffRefusals,
    testing::Values(
        TiffRefusal{"FloatingPoint",
                    [] {
                        return makeTiff({PHOTOMETRIC_MINISBLACK, 1, 32, COMPRESSION_NONE, false, PLANARCONFIG_CONTIG,
                                         SAMPLEFORMAT_IEEEFP});
                    },
                    "floating-point samples"},
        TiffRefusal{"ThirtyTwoBits", [] { return makeTiff({PHOTOMETRIC_MINISBLACK, 1, 32}); }, "32-bit samples"},
        TiffRefusal{"Cmyk", [] { return makeTiff({PHOTOMETRIC_SEPARATED, 4, 8}); }, "CMYK"},
        TiffRefusal{"SeparatePlanes",
                    [] { return makeTiff({PHOTOMETRIC_RGB, 3, 8, COMPRESSION_NONE, false, PLANARCONFIG_SEPARATE}); },
                    "separate planes"},
        TiffRefusal{"DamagedLzw", damagedLzw, "not a picture that can be read ("},
        // Pixel data that is not all there, or not where the file says.
        TiffRefusal{"StripByteCountShort",
                    [] { return oneStripWithText([](auto f) { return test::with(f, {279, test::kTiffLong, {12}}); }); },
                    "not a picture that can be read (the picture's data is damaged"},
        TiffRefusal{"StripByteCountMissing",
                    [] { return oneStripWithText([](auto f) { return test::without(f, 279); }); },
                    "not a picture that can be read (the picture's data is damaged"},
        TiffRefusal{"OneOfManyStripsShort",
                    [] { return changedTiff({PHOTOMETRIC_RGB, 3, 8}, TIFFTAG_STRIPBYTECOUNTS, 1, 100); },
                    "its strip 1 stores 100 bytes, fewer than the 480 its pixels take"},
        TiffRefusal{"StripAtOffsetZero",
                    [] { return changedTiff({PHOTOMETRIC_RGB, 3, 8}, TIFFTAG_STRIPOFFSETS, 0, 0); },
                    "its strip 0 would start at byte 0, inside the file's header of 8 bytes"},
        TiffRefusal{"StripAtOffsetFour",
                    [] { return changedTiff({PHOTOMETRIC_RGB, 3, 8}, TIFFTAG_STRIPOFFSETS, 1, 4); },
                    "its strip 1 would start at byte 4, inside the file's header of 8 bytes"},
        TiffRefusal{"TileAtOffsetFour",
                    [] { return changedTiff({PHOTOMETRIC_RGB, 3, 8, COMPRESSION_NONE, true}, TIFFTAG_TILEOFFSETS, 2, 4); },
                    "its tile 2 would start at byte 4, inside the file's header of 8 bytes"},
        TiffRefusal{"PaletteWithoutColourMap",
                    [] {
                        // The 8 bytes are one index for each of the 4 x 2 pixels, so the missing
                        // colour map is the one thing absent from the page.
                        return test::buildTiff(test::oneStripTiff(4, 2, 1, PHOTOMETRIC_PALETTE, 8), Bytes(8, 3));
                    },
                    "a palette page without its colour map"},
        // Sizes that the stored bytes cannot fill.
        TiffRefusal{"SamplesPerPixelHuge",
                    [] {
                        // One bits-a-sample value stands for every sample.
                        std::vector<test::TiffField> fields = test::oneStripTiff(4, 2, 3, PHOTOMETRIC_RGB, 24);
                        // Tag 258 is the bits of a sample, 259 the compression and 277 the samples
                        // of a pixel. Each call takes the field list made by the one before, so
                        // the changes add up.
                        fields = test::with(fields, {258, test::kTiffShort, {8}});
                        fields = test::with(fields, {259, test::kTiffShort, {COMPRESSION_LZW}});
                        return test::buildTiff(test::with(fields, {277, test::kTiffShort, {65535}}), Bytes(24, 1));
                    },
                    "an RGB page with 65535 samples a pixel"},
        TiffRefusal{"GreyWithFiveSamples",
                    [] {
                        // The strip's 40 bytes match 4 x 2 pixels of 5 samples exactly, so the
                        // sizes agree and only the number of samples is left to object to.
                        return test::buildTiff(test::oneStripTiff(4, 2, 5, PHOTOMETRIC_MINISBLACK, 40), Bytes(40, 1));
                    },
                    "a grey page with 5 samples a pixel"},
        TiffRefusal{"DeflateStripAnnouncingHuge",
                    [] {
                        // 10000 x 10000 pixels of 3 samples at 2 bytes need 600000000 bytes, while
                        // the strip stores 16. Deflate expands by little more than a thousand to
                        // one, so the claim can be refused from the sizes alone, before memory is
                        // taken for the pixels.
                        std::vector<test::TiffField> fields = test::oneStripTiff(10000, 10000, 3, PHOTOMETRIC_RGB, 16);
                        fields = test::with(fields, {258, test::kTiffShort, {16, 16, 16}});
                        fields = test::with(fields, {259, test::kTiffShort, {COMPRESSION_ADOBE_DEFLATE}});
                        return test::buildTiff(fields, Bytes{0x78, 0x9C, 0x63, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0});
                    },
                    "its strip 0 stores 16 bytes, which cannot give the 600000000 bytes of its pixels"},
        TiffRefusal{"Empty", [] { return join(text("II*"), Bytes(5, 0)); }, "not a picture that can be read ("}),
    [](const testing::TestParamInfo<TiffRefusal>& info) { return std::string(info.param.name); });

// Coded strips and tiles damaged inside, their sizes intact: the codec decodes on past the
// damage (libjpeg with a warning, zlib without looking at the stream's checksum), so every
// damaged file must be refused rather than read to other pixels.
struct TiffDamage {
    const char* name;
    // Has to be a kind that reads well when whole, because the test asserts that before it damages
    // anything.
    TiffKind kind;
    // The damaged files made from the whole one, whose first strip or tile is at
    // `offset`, `bytes` long.
    std::function<std::vector<Bytes>(const Bytes& whole, std::size_t offset, std::size_t bytes)> damage;
};

class TiffDamagedData : public testing::TestWithParam<TiffDamage> {};

// The intact file is read first: if that failed, a refusal of the damaged copies would prove
// nothing. The place and length of the first strip or tile are then taken from the file's own
// directory, and every damaged copy must be refused.
TEST_P(TiffDamagedData, IsRefused)
{
    const TiffDamage& c = GetParam();
    const Bytes whole = makeTiff(c.kind);
    ASSERT_TRUE(readPictureData(whole.data(), whole.size(), "whole.tif").ok());
    const bool tiled = c.kind.tiled;
    // Tiled and stripped files keep these numbers under different tags, and without an index the
    // first entry is meant.
    const std::size_t offset = test::storedValue(whole, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS);
    const std::size_t bytes = test::storedValue(whole, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS);
    const std::vector<Bytes> damaged = c.damage(whole, offset, bytes);
    // An empty list would let the loop below pass without checking a single file.
    ASSERT_FALSE(damaged.empty());
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        const Outcome<DecodedPicture> read = readPictureData(damaged[i].data(), damaged[i].size(), "damaged.tif");
        EXPECT_FALSE(read.ok()) << "damage " << i << " of " << damaged.size() << " read to a picture";
        // The expectation above does not stop the test, and the error text is there to look at
        // only when the reading was refused.
        if (!read.ok()) {
            EXPECT_EQ(read.error().rfind("damaged.tif: not a picture that can be read (", 0), 0u) << read.error();
        }
    }
}

// The second half of the first strip's coded data zeroed, or replaced by the end-of-image mark.
std::vector<Bytes> cutJpegData(const Bytes& whole, std::size_t offset, std::size_t bytes)
{
    // Both copies keep the file's length and the stored byte count, so no check of sizes can
    // notice the damage and it has to be found while decoding.
    Bytes zeroed = whole, ended = whole;
    std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(offset + bytes / 2),
              zeroed.begin() + static_cast<std::ptrdiff_t>(offset + bytes), 0);
    std::fill(ended.begin() + static_cast<std::ptrdiff_t>(offset + bytes / 2),
              ended.begin() + static_cast<std::ptrdiff_t>(offset + bytes), 0);
    // 0xFF 0xD9 is JPEG's end-of-image marker. It makes the stream end in an orderly way with half
    // the picture's data gone, whereas the other copy runs into zeros with no marker.
    ended[offset + bytes / 2] = 0xFF;
    ended[offset + bytes / 2 + 1] = 0xD9;
    return {zeroed, ended};
}

// One byte of the first strip's stream inverted, at each of many places past its header.
std::vector<Bytes> flippedBytes(const Bytes& whole, std::size_t offset, std::size_t bytes)
{
    std::vector<Bytes> out;
    // Makes 59 files with one damaged byte each, spread evenly over the stream. For a strip of 602
    // bytes the places are 12, 22 and so on up to 592 bytes from its start.
    for (std::size_t k = 1; k < 60; ++k) {
        Bytes file = whole;
        // The 2 skips the zlib header, where damage would be noticed at once. Since k stays below
        // 60 the place stays inside the strip, and inverting all eight bits guarantees that the
        // byte really changes.
        file[offset + 2 + (bytes - 2) * k / 60] ^= 0xFF;
        out.push_back(file);
    }
    return out;
}

// JPEG and Deflate are paired with both strips and tiles, and each codec has its own way of being
// damaged.
INSTANTIATE_TEST_SUITE_P(
    Picture, TiffDamagedData,
    testing::Values(TiffDamage{"YCbCrJpegStrips", {PHOTOMETRIC_YCBCR, 3, 8, COMPRESSION_JPEG}, cutJpegData},
                    TiffDamage{"RgbJpegStrips", {PHOTOMETRIC_RGB, 3, 8, COMPRESSION_JPEG}, cutJpegData},
                    TiffDamage{"GreyJpegTiles", {PHOTOMETRIC_MINISBLACK, 1, 8, COMPRESSION_JPEG, true}, cutJpegData},
                    TiffDamage{"DeflateStrips", {PHOTOMETRIC_RGB, 3, 8, COMPRESSION_ADOBE_DEFLATE}, flippedBytes},
                    TiffDamage{"DeflateTiles", {PHOTOMETRIC_MINISBLACK, 1, 16, COMPRESSION_ADOBE_DEFLATE, true},
                               flippedBytes}),
    [](const testing::TestParamInfo<TiffDamage>& info) { return std::string(info.param.name); });

// An old-style JPEG page (compression 6) as older writers made it: a whole JPEG file that the
// page's fields point to. It reads to the pixels of the JPEG file itself.
TEST(OldStyleJpegTiff, ReadsToItsJpegPixelsOrNamesTheScheme)
{
    const Bytes jpeg = test::savedByQt("JPG");
    const auto size = static_cast<std::uint32_t>(jpeg.size());
    // The strip fields (273, 279) and the JPEG interchange fields (513, 514) point to the same
    // bytes, the whole JPEG file. The fields are listed by rising tag, as TIFF requires of a
    // directory.
    const Bytes file = test::buildTiff({{256, test::kTiffLong, {16}},
                                        {257, test::kTiffLong, {12}},
                                        {258, test::kTiffShort, {8, 8, 8}},
                                        {259, test::kTiffShort, {COMPRESSION_OJPEG}},
                                        {262, test::kTiffShort, {PHOTOMETRIC_YCBCR}},
                                        {273, test::kTiffLong, {test::kTiffDataAt}},
                                        {277, test::kTiffShort, {3}},
                                        {278, test::kTiffLong, {12}},
                                        {279, test::kTiffLong, {size}},
                                        {513, test::kTiffLong, {test::kTiffDataAt}},
                                        {514, test::kTiffLong, {size}}},
                                       jpeg);
    const Outcome<DecodedPicture> read = readPictureData(file.data(), file.size(), "old.tif");
    // Support for this compression is a build option of libtiff. Where it is absent, the right
    // result is a refusal that names the scheme, and there are no pixels to compare.
    if (!TIFFIsCODECConfigured(COMPRESSION_OJPEG)) {
        ASSERT_FALSE(read.ok());
        EXPECT_NE(read.error().find("old-style JPEG compression (6)"), std::string::npos) << read.error();
        return;
    }
    ASSERT_TRUE(read.ok()) << read.error();
    // The reference is the same JPEG read on its own, so what the JPEG compression lost is in both
    // pictures and only the difference between the two ways of decoding counts.
    const Outcome<DecodedPicture> alone = readPictureData(jpeg.data(), jpeg.size(), "alone.jpg");
    ASSERT_TRUE(alone.ok()) << alone.error();
    ASSERT_EQ(read->width, 16);
    ASSERT_EQ(read->height, 12);
    double total = 0;
    for (std::size_t i = 0; i < alone->data.size(); ++i)
        total += std::abs(int(read->data[i]) - int(alone->data[i]));
    // libtiff converts YCbCr without the smoothing libjpeg's own conversion does.
    EXPECT_LE(total / static_cast<double>(alone->data.size()), 8.0);
}

TEST(TiffCut, IsRefusedWhereverItIsCut)
{
    // One compressed file in strips and one plain file in tiles, so that both layouts are cut.
    for (const TiffKind& kind : {TiffKind{PHOTOMETRIC_RGB, 3, 8, COMPRESSION_LZW},
                                 TiffKind{PHOTOMETRIC_RGB, 3, 8, COMPRESSION_NONE, true}}) {
        const Bytes file = makeTiff(kind);
        ASSERT_TRUE(readPictureData(file.data(), file.size(), "whole.tif").ok());
        // The directory is written last: every cut loses it or pixel data.
        for (std::size_t length = 1; length < file.size(); length += 7) {
            // Only the length is shortened. Steps of 7 keep the number of readings down while the
            // cuts still fall at varying places: in the header, in the pixel data and in the
            // directory.
            const Outcome<DecodedPicture> cut = readPictureData(file.data(), length, "cut.tif");
            EXPECT_FALSE(cut.ok()) << "cut to " << length << " of " << file.size();
            EXPECT_EQ(cut.error().rfind("cut.tif: ", 0), 0u) << cut.error();
        }
    }
}

// 16-bit samples at the extremes, in each format that has them: kept when none exceeds 255,
// their top 8 bits otherwise.
TEST(SixteenBits, BecomeEightBitsByOneRule)
{
    // A 3 x 1 PGM of maximum 65535.
    auto pgm = [](std::uint16_t a, std::uint16_t b, std::uint16_t c) {
        // PNM stores samples of two bytes with the high byte first, which is why the shift comes
        // before the low byte.
        Bytes file = text("P5\n3 1\n65535\n");
        for (const std::uint16_t v : {a, b, c})
            file.insert(file.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
        return file;
    };
    struct Case {
        const char* name;
        Bytes file;
        std::vector<std::uint8_t> grey;  // the grey levels expected, left to right
    };
    // One sample above 255 changes the treatment of the whole picture: 255 stays 255 in the first
    // case but becomes 0 in the second, beside 256 and 65535. With a smaller maximum the samples
    // are scaled and rounded down: 512 of 1023 gives 127.6 and so 127, and of 1000, 3 gives 0 and
    // 4 gives 1.
    for (const Case& c : {Case{"below 256 kept", pgm(0, 1, 255), {0, 1, 255}},
                          Case{"top 8 bits", pgm(255, 256, 65535), {0, 1, 255}},
                          Case{"just below a step", pgm(511, 65279, 65280), {1, 254, 255}},
                          Case{"maximum below 65535 scaled to 8 bits at once",
                               join(text("P5\n2 1\n1023\n"), {3, 0xFF, 2, 0}), {255, 127}},
                          Case{"dark values of a maximum of 1000 stay dark",
                               join(text("P5\n5 1\n1000\n"), {0, 0, 0, 3, 0, 4, 1, 0xF4, 3, 0xE8}), {0, 0, 1, 127, 255}}}) {
        const Outcome<DecodedPicture> read = readPictureData(c.file.data(), c.file.size(), "wide.pgm");
        ASSERT_TRUE(read.ok()) << c.name << ": " << read.error();
        // Three bytes are written even for a grey pixel. The loop below looks at the first of each
        // three.
        ASSERT_EQ(read->data.size(), c.grey.size() * 3) << c.name;
        for (std::size_t i = 0; i < c.grey.size(); ++i)
            EXPECT_EQ(read->data[i * 3], c.grey[i]) << c.name << ", pixel " << i;
    }

    // PNG and TIFF of samples v * 257 read to v, as their 8-bit forms do.
    const Bytes wide = test::savedByQt("PNG", true), narrow = test::savedByQt("PNG");
    // In a PNG the bit depth is at byte 24, after the 8-byte signature, the chunk's length and
    // type, and the width and height of 4 bytes each. If both files were 8 bits deep, the
    // comparison below would hold without testing anything.
    ASSERT_EQ(wide[24], 16) << "Qt saved an 8-bit PNG";
    const Outcome<DecodedPicture> wideRead = readPictureData(wide.data(), wide.size(), "wide.png");
    const Outcome<DecodedPicture> narrowRead = readPictureData(narrow.data(), narrow.size(), "narrow.png");
    ASSERT_TRUE(wideRead.ok() && narrowRead.ok()) << wideRead.error() << narrowRead.error();
    EXPECT_EQ(wideRead->data, narrowRead->data);
    const Bytes tiff = makeTiff({PHOTOMETRIC_RGB, 3, 16});
    const Outcome<DecodedPicture> tiffRead = readPictureData(tiff.data(), tiff.size(), "wide.tif");
    ASSERT_TRUE(tiffRead.ok()) << tiffRead.error();
    EXPECT_EQ(tiffRead->data, expectedTiff({PHOTOMETRIC_RGB, 3, 16}));
}

// A decoder given memory already holding other bytes must write every byte of the picture:
// decoded over two different patterns, a picture comes out the same.
struct Decoder {
    const char* name;
    // The format's decoder itself and not readPictureData, because only at this level does the
    // caller supply the memory through the sink.
    std::function<Decoding(std::span<const std::uint8_t>, std::int64_t, const PixelSink&)> decode;
    std::function<Bytes()> make;
};

class EveryByteWritten : public testing::TestWithParam<Decoder> {};

// Decodes the same file three times into memory filled with a different byte each time. A byte the
// decoder skips keeps the filling, 0x00 in the first output and 0xFF in the second, and so shows
// up as a difference. Whether the pixels are right is left to other tests.
TEST_P(EveryByteWritten, WhateverTheMemoryHeldBefore)
{
    const Decoder& d = GetParam();
    const Bytes file = d.make();
    std::vector<std::vector<std::uint8_t>> outputs;
    for (const std::uint8_t marker : {0x00, 0xFF, 0xA5}) {
        std::vector<std::uint8_t> memory;
        // The decoder calls this once it knows the size, and writes through the pointer it gets
        // back. The memory belongs to the test and outlives the call, so it can be kept
        // afterwards.
        const PixelSink sink = [&](int width, int height) {
            memory.assign(static_cast<std::size_t>(width) * height * 3, marker);
            return memory.data();
        };
        const Decoding decoding = d.decode(file, kMaxPicturePixels, sink);
        ASSERT_TRUE(decoding.outcome.ok()) << decoding.outcome.error();
        outputs.push_back(memory);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
}

// A 24-bit BMP whose last row lacks its padding, as some writers leave it.
Bytes bmpWithoutLastPadding()
{
    std::vector<std::uint32_t> values;
    // The largest value, 53 * 0x030507, still fits in 24 bits, so no pixel loses its upper part.
    for (std::uint32_t i = 0; i < 9 * 6; ++i)
        values.push_back(i * 0x030507u);
    Bytes file = test::buildBmp({40, 24, test::kBiRgb, false, {}}, 9, 6, values, {});
    // Rows of a BMP are padded to a multiple of 4: 27 bytes become 28. Dropping the final byte
    // removes padding only, so the picture is still complete.
    file.pop_back();  // 9 pixels of 3 bytes: one byte of padding a row
    return file;
}

// A 7 x 5 bitmap in the given layout. A palette size of 0 means that the values are colours in
// themselves; otherwise they are indices.
Bytes bmpOf(test::BmpLayout layout, int paletteSize)
{
    std::vector<test::Rgb> palette;
    for (int k = 0; k < paletteSize; ++k)
        palette.push_back({static_cast<std::uint8_t>(k * 9), static_cast<std::uint8_t>(k * 5), 77});
    std::vector<std::uint32_t> values;
    // The remainder keeps every index inside the palette, so a file made here is sound until a
    // test changes a byte. With 4 colours the indices run 0, 1, 2, 3, 0 and so on.
    for (std::uint32_t i = 0; i < 7 * 5; ++i)
        values.push_back(paletteSize ? i % static_cast<std::uint32_t>(paletteSize) : i * 0x0A0B0Cu);
    return test::buildBmp(layout, 7, 5, values, palette);
}

// Each format's decoder appears at least once, and BMP, PNG, PNM, TIFF and GIF several times, for
// their different depths, packings or row orders.
INSTANTIATE_TEST_SUITE_P(
    Picture, EveryByteWritten,
    testing::Values(
        Decoder{"BmpLastRowUnpadded", decodeBmp, bmpWithoutLastPadding},
        Decoder{"BmpPalette1", decodeBmp, [] { return bmpOf({40, 1, test::kBiRgb, false, {}}, 2); }},
        Decoder{"BmpPalette4", decodeBmp, [] { return bmpOf({40, 4, test::kBiRgb, false, {}}, 16); }},
        Decoder{"BmpRle8", decodeBmp, [] { return bmpOf({40, 8, test::kBiRle8, false, {}}, 20); }},
        Decoder{"BmpRle4TopDown", decodeBmp, [] { return bmpOf({40, 4, test::kBiRle4, true, {}}, 16); }},
        Decoder{"Bmp16", decodeBmp, [] { return bmpOf({40, 16, test::kBiRgb, false, {}}, 0); }},
        Decoder{"Bmp32Fields", decodeBmp,
                [] { return bmpOf({108, 32, test::kBiBitFields, false, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}}, 0); }},
        Decoder{"Png", decodePng, [] { return test::savedByQt("PNG"); }},
        Decoder{"Png16", decodePng, [] { return test::savedByQt("PNG", true); }},
        Decoder{"Jpeg", decodeJpeg, [] { return test::savedByQt("JPG"); }},
        Decoder{"Ppm", decodePnm, [] { return test::savedByQt("PPM"); }},
        Decoder{"Pbm", decodePnm, [] { return test::savedByQt("PBM"); }},
        Decoder{"TiffStrips", decodeTiff, [] { return makeTiff({PHOTOMETRIC_MINISBLACK, 2, 8, COMPRESSION_LZW}); }},
        Decoder{"TiffTiles", decodeTiff, [] { return makeTiff({PHOTOMETRIC_RGB, 3, 8, COMPRESSION_NONE, true}); }},
        Decoder{"Gif", decodeGif, [] { return test::buildGif({}); }},
        Decoder{"GifInterlaced", decodeGif, [] { return test::buildGif({.interlaced = true}); }},
        Decoder{"Webp", decodeWebp, [] { return test::buildWebp(2, 2, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}); }}),
    [](const testing::TestParamInfo<Decoder>& info) { return std::string(info.param.name); });

// GIF: the first frame in its table's colours, whatever the row order and the frames after it.
TEST(Gif, ReadsTheFirstFramesColours)
{
    // The kinds cover the smallest and largest colour tables, a picture of one pixel and extra
    // frames. With 19 rows the interlaced one has rows in all four passes, so a wrong row order
    // cannot pass.
    for (const test::GifKind& kind : {test::GifKind{}, test::GifKind{.width = 5, .height = 19, .interlaced = true},
                                      test::GifKind{.colours = 2}, test::GifKind{.colours = 256, .frames = 3},
                                      test::GifKind{.width = 1, .height = 1, .colours = 1}}) {
        const Bytes file = test::buildGif(kind);
        const Outcome<DecodedPicture> read = readPictureData(file.data(), file.size(), "made.gif");
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(read->width, kind.width);
        EXPECT_EQ(read->height, kind.height);
        // The decoded data is another vector type, so it is copied into plain bytes before the
        // comparison.
        EXPECT_EQ(Bytes(read->data.begin(), read->data.end()), test::gifPixels(kind)) << kind.width << " x " << kind.height;
    }
}

// A GIF whose colour table is cut to `kept` of its first entries (0 for none), the rest of the
// file as it was: its pixels may then name colours that are not there.
Bytes gifWithTableOf(int kept)
{
    Bytes file = test::buildGif({.colours = 4});
    constexpr std::size_t kTable = 13;  // after the header and the screen descriptor
    // The whole table is 4 colours of 3 bytes, at 13 to 24. Keeping 2 removes bytes 19 to 24, and
    // keeping 0 removes all twelve.
    file.erase(file.begin() + static_cast<std::ptrdiff_t>(kTable + 3 * kept), file.begin() + kTable + 12);
    // Byte 10 holds the flag for a global table in its top bit and the table's size in the low
    // three, where n stands for 2 to the power n + 1 colours. Clearing the size declares 2
    // colours, so the only counts that suit this function are 0 and 2.
    file[10] = kept == 0 ? static_cast<std::uint8_t>(file[10] & 0x70) : static_cast<std::uint8_t>((file[10] & 0xF8) | 0);
    return file;
}

TEST(Gif, IndicesBeyondItsTableAndNoTableAreRefused)
{
    struct Case {
        const char* name;
        Bytes file;
        const char* reason;
    };
    // The picture was made for 4 colours, so with 2 kept the first index to miss its colour is 2,
    // and the reason names it.
    for (const Case& c : {Case{"beyond", gifWithTableOf(2), "colour index 2, beyond its colour table of 2"},
                          Case{"none", gifWithTableOf(0), "its first frame has no colour table"}}) {
        const Outcome<DecodedPicture> read = readPictureData(c.file.data(), c.file.size(), "table.gif");
        ASSERT_FALSE(read.ok()) << c.name;
        EXPECT_NE(read.error().find(c.reason), std::string::npos) << c.name << ": " << read.error();
    }
}

// WebP, lossless: every pixel as given, the bottom row first.
TEST(Webp, ReadsItsPixels)
{
    // The sides differ, so a reader that swaps them cannot pass. The samples stay within a byte,
    // at most 180, 200 and 24.
    const int width = 7, height = 5;
    Bytes topDown;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            topDown.insert(topDown.end(), {static_cast<std::uint8_t>(x * 30), static_cast<std::uint8_t>(y * 50),
                                           static_cast<std::uint8_t>(x * y)});
    const Bytes file = test::buildWebp(width, height, topDown);
    const Outcome<DecodedPicture> read = readPictureData(file.data(), file.size(), "made.webp");
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_EQ(read->width, width);
    ASSERT_EQ(read->height, height);
    // Compares row by row with the order turned over: the top row given, y = 0, must be found as
    // row 4 of the result, from byte 84 on.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x)
            EXPECT_EQ(read->data[static_cast<std::size_t>((height - 1 - y) * width * 3 + x)],
                      topDown[static_cast<std::size_t>(y * width * 3 + x)]);
}

// Palette indices with no colour, and palettes missing altogether, are refused: a decoder
// would otherwise make up black.
TEST(BmpPalette, IndicesBeyondItAndNoPaletteAreRefused)
{
    struct Case {
        const char* name;
        Bytes file;
        const char* reason;
    };
    Bytes beyond = bmpOf({40, 8, test::kBiRgb, false, {}}, 4);
    // A row is 7 indices and one byte of padding, so the fourth byte from the end is the fifth
    // pixel of the last row stored. Any of the last byte's neighbours down to the eighth would
    // serve, but the last byte itself is padding and not a pixel.
    beyond[beyond.size() - 4] = 200;
    Bytes beyondRle = bmpOf({40, 8, test::kBiRle8, false, {}}, 4);
    beyondRle[beyondRle.size() - 5] = 9;  // the value of the last row's last run
    // 8-bit pixels right after the headers: no palette at all, and none said to be there.
    Bytes none = bmpOf({40, 8, test::kBiRgb, false, {}}, 0);
    // Each case must name its own reason, so a file refused on other grounds, such as a wrong
    // size, does not count as a success.
    for (const Case& c : {Case{"8-bit index beyond", beyond, "palette index 200, beyond its palette of 4 colours"},
                          Case{"run-length index beyond", beyondRle, "palette index 9, beyond its palette of 4 colours"},
                          Case{"no palette", none, "8-bit bitmap with no palette"}}) {
        const Outcome<DecodedPicture> read = readPictureData(c.file.data(), c.file.size(), "palette.bmp");
        ASSERT_FALSE(read.ok()) << c.name;
        EXPECT_NE(read.error().find(c.reason), std::string::npos) << c.name << ": " << read.error();
    }
}

}  // namespace
}  // namespace qelt
