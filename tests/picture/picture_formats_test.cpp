// Files in each format, whole, cut short, damaged or announcing far more pixels than they
// hold: a picture is read only when all of its pixel data is there and sound.
#include "picture/picture_file.h"
#include "picture/picture_format.h"

#include "tests/support/bmp_builder.h"
#include "tests/support/codec_builders.h"
#include "tests/support/png_builder.h"
#include "tests/support/qt_saved_picture.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qelt {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes join(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void putBig32(Bytes& file, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Qt's PNG with its header made to announce 10000 x 10000 pixels (checksum mended).
Bytes pngAnnouncingHuge()
{
    Bytes file = test::savedByQt("PNG");
    putBig32(file, 16, 10000);
    putBig32(file, 20, 10000);
    const QByteArray chunk(reinterpret_cast<const char*>(file.data() + 12), 17);
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : chunk) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    putBig32(file, 29, ~crc);
    return file;
}

// The position of the first marker with this code in a JPEG.
std::size_t markerAt(const Bytes& jpeg, std::uint8_t code)
{
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code)
            return i;
    return jpeg.size();
}

// Two stray bytes before the start of the scan: libjpeg decodes on and says the data is corrupt.
Bytes jpegWithStrayBytes()
{
    Bytes file = test::savedByQt("JPG");
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(markerAt(file, 0xDA)), {0x12, 0x34});
    return file;
}

// The first half of the scan data, then the end-of-image mark, as a cut file mended by hand.
Bytes jpegHalfWithEndMark()
{
    Bytes file = test::savedByQt("JPG");
    const std::size_t scan = markerAt(file, 0xDA);
    file.resize(scan + (file.size() - scan) / 2);
    if (file.back() == 0xFF)
        file.pop_back();
    return join(file, {0xFF, 0xD9});
}

// A 24-bit BMP whose rows need no padding, so that every byte is pixel data.
Bytes bmpWithoutPadding()
{
    std::vector<std::uint32_t> values;
    for (std::uint32_t i = 0; i < 12; ++i)
        values.push_back(i * 0x152637u);
    return test::buildBmp({40, 24, test::kBiRgb, false, {}}, 4, 3, values, {});
}

// An RLE8 bitmap announcing 10000 x 10000 pixels whose only code ends the picture.
Bytes rleAnnouncingHuge()
{
    Bytes file = test::buildBmp({40, 8, test::kBiRle8, false, {}}, 4, 3, std::vector<std::uint32_t>(12, 1),
                                {{0, 0, 0}, {9, 9, 9}});
    const std::size_t offset = file[10] | (file[11] << 8);
    file.resize(offset);
    file.insert(file.end(), {0, 1});
    for (int i = 0; i < 4; ++i)
        file[34 + static_cast<std::size_t>(i)] = 0;  // no data size recorded, as writers may leave it
    for (const std::size_t at : {std::size_t{18}, std::size_t{22}})
        for (int i = 0; i < 4; ++i)
            file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(10000 >> (8 * i));
    return file;
}

// A GIF whose first frame announces 10000 x 10000 pixels and holds no data.
Bytes gifFrameAnnouncingHuge()
{
    return join(text("GIF89a"), {0x10, 0x27, 0x10, 0x27, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,  // screen, 2 colours
                                 0x2C, 0, 0, 0, 0, 0x10, 0x27, 0x10, 0x27, 0, 2, 0x3B});  // frame, code size, end
}

// A lossless WebP whose header is changed to announce 16384 x 16384 pixels.
Bytes webpAnnouncingHuge()
{
    Bytes file = test::buildWebp(1, 1, {1, 2, 3});
    // The 14-bit width and height less one, after the lossless chunk's signature byte.
    std::uint32_t bits = file[21] | file[22] << 8 | file[23] << 16 | static_cast<std::uint32_t>(file[24]) << 24;
    bits = (bits & 0xF0000000u) | 16383u | 16383u << 14;
    for (int i = 0; i < 4; ++i)
        file[21 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
    return file;
}

// A 4 x 2 palette PNG of 4 colours whose last pixel has index 9.
Bytes pngIndexBeyondPalette()
{
    test::PngParts parts{4, 2, 8, 3, {0, 0, 0, 90, 90, 90, 180, 180, 180, 255, 255, 255}, {}};
    parts.rows = {0, 0, 1, 2, 3, 0, 3, 2, 1, 9};
    return test::buildPng(parts);
}

// A 16-bit RGB PNG header of 10000 x 10000 pixels over a few bytes of data.
Bytes png16AnnouncingHuge()
{
    return test::buildPng({10000, 10000, 16, 2, {}, Bytes(7, 0)});
}

// A picture of smooth colours coded by libjpeg with arithmetic coding, 16 bytes of its scan
// from `damageAt` overwritten.
Bytes arithmeticJpeg(std::size_t damageAt)
{
    jpeg_compress_struct codec{};
    jpeg_error_mgr errors{};
    codec.err = jpeg_std_error(&errors);
    jpeg_create_compress(&codec);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&codec, &out, &size);
    codec.image_width = 64;
    codec.image_height = 48;
    codec.input_components = 3;
    codec.in_color_space = JCS_RGB;
    jpeg_set_defaults(&codec);
    codec.arith_code = TRUE;
    jpeg_start_compress(&codec, TRUE);
    std::vector<std::uint8_t> row(64 * 3);
    while (codec.next_scanline < codec.image_height) {
        for (std::size_t x = 0; x < 64; ++x) {
            row[x * 3] = static_cast<std::uint8_t>(x * 4);
            row[x * 3 + 1] = static_cast<std::uint8_t>(codec.next_scanline * 5);
            row[x * 3 + 2] = static_cast<std::uint8_t>((x * 7 + codec.next_scanline * 3) % 256);
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&codec, rows, 1);
    }
    jpeg_finish_compress(&codec);
    Bytes file(out, out + size);
    std::free(out);
    jpeg_destroy_compress(&codec);
    const std::size_t scan = markerAt(file, 0xDA);
    const std::size_t data = scan + 2 + (std::size_t{file[scan + 2]} << 8 | file[scan + 3]);
    // Bytes that stay clear of markers, so that only the arithmetic decoder sees the damage.
    for (std::size_t k = 0; k < 16 && data + damageAt + k + 2 < file.size(); ++k)
        file[data + damageAt + k] = 0x55;
    return file;
}

struct Hostile {
    const char* name;
    std::function<Bytes()> make;
    const char* reason;  // part of the refusal
};

class HostileFormats : public testing::TestWithParam<Hostile> {};

TEST_P(HostileFormats, AreRefusedWithTheFileAndTheReason)
{
    const Hostile& c = GetParam();
    const Bytes file = c.make();
    const Outcome<DecodedPicture> result = readPictureData(file.data(), file.size(), "hostile.pic");
    ASSERT_FALSE(result.ok()) << result->width << " x " << result->height;
    EXPECT_EQ(result.error().rfind("hostile.pic: ", 0), 0u) << result.error();
    EXPECT_NE(result.error().find(c.reason), std::string::npos) << result.error();
}

INSTANTIATE_TEST_SUITE_P(
    Picture, HostileFormats,
    testing::Values(
        // Tiny files announcing 100 megapixels.
        Hostile{"GifScreenWithoutFrame",
                [] { return join(text("GIF89a"), {0x10, 0x27, 0x10, 0x27, 0, 0, 0, 0x3B}); },
                "the GIF file ends before its first frame"},
        Hostile{"GifFrameAnnouncingHuge", gifFrameAnnouncingHuge, "the picture's data is cut short (0 of its 10000 rows)"},
        Hostile{"WebpAnnouncingHuge", webpAnnouncingHuge, "16384 x 16384"},
        Hostile{"RiffNotWebp", [] { return join(text("RIFF"), join({4, 0, 0, 0}, text("WAVE"))); }, "not a WebP file"},
        Hostile{"XbmAnnouncingHuge",
                [] { return text("#define a_width 10000\n#define a_height 10000\nstatic char a_bits[] = {0};\n"); },
                "an XBM file"},
        Hostile{"PngAnnouncingHuge", pngAnnouncingHuge, "not a picture that can be read"},
        Hostile{"PpmAnnouncingHuge", [] { return join(text("P6\n10000 10000\n255\n"), Bytes(30, 7)); },
                "not a picture that can be read"},
        Hostile{"PgmAnnouncingHuge", [] { return join(text("P5\n10000 10000\n255\n"), Bytes(30, 7)); },
                "not a picture that can be read"},
        Hostile{"PbmAnnouncingHuge", [] { return join(text("P4\n10000 10000\n"), Bytes(30, 7)); },
                "not a picture that can be read"},
        Hostile{"RleAnnouncingHuge", rleAnnouncingHuge, "no value to 100000000 of its 100000000 pixels"},
        // Damage that the decoder reports while it goes on decoding.
        Hostile{"JpegStrayBytes", jpegWithStrayBytes, "the picture's data is damaged (Corrupt JPEG data"},
        Hostile{"JpegHalfWithEndMark", jpegHalfWithEndMark, "the picture's data is damaged (Corrupt JPEG data"},
        Hostile{"PngIndexBeyondPalette", pngIndexBeyondPalette, "a pixel has palette index 9, beyond its palette of 4 colours"},
        Hostile{"Png16AnnouncingHuge", png16AnnouncingHuge,
                "bytes of compressed pixel data cannot hold the 600000000 bytes of a picture of 10000 x 10000 pixels"},
        Hostile{"JpegArithmeticBadCode", [] { return arithmeticJpeg(39); }, "the picture's data is damaged (Corrupt JPEG data: bad arithmetic code"},
        Hostile{"PngBadChecksum",
                [] {
                    Bytes file = test::savedByQt("PNG");
                    file[file.size() - 20] ^= 0x55;
                    return file;
                },
                "not a picture that can be read"},
        // Formats whose missing data cannot be told.
        Hostile{"PlainPpm", [] { return text("P3\n2 1\n255\n1 2 3 4 5 6\n"); }, "a plain-text PPM file"},
        Hostile{"PlainPgm", [] { return text("P2\n2 1\n255\n1 2\n"); }, "a plain-text PGM file"},
        Hostile{"PlainPbm", [] { return text("P1\n2 1\n1 0\n"); }, "a plain-text PBM file"},
        Hostile{"TiffWithoutPages", [] { return join(text("II*"), Bytes(40, 0)); }, "not a picture that can be read"},
        Hostile{"Text", [] { return text("hello, world\n"); }, "not a picture that can be read (not one of"}),
    [](const testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

struct Format {
    const char* name;
    std::function<Bytes()> make;
    std::size_t keptTail;  // bytes at the end that hold no pixel data and may be cut
};

class CutFiles : public testing::TestWithParam<Format> {};

TEST_P(CutFiles, ReadWholeAndAreRefusedCutAnywhere)
{
    const Format& f = GetParam();
    const Bytes file = f.make();
    const Outcome<DecodedPicture> whole = readPictureData(file.data(), file.size(), "whole");
    ASSERT_TRUE(whole.ok()) << whole.error();
    for (std::size_t length = 1; length + f.keptTail < file.size(); ++length) {
        const Outcome<DecodedPicture> cut = readPictureData(file.data(), length, "cut");
        EXPECT_FALSE(cut.ok()) << "cut to " << length << " of " << file.size() << " bytes";
        EXPECT_EQ(cut.error().rfind("cut: ", 0), 0u) << cut.error();
    }
}

INSTANTIATE_TEST_SUITE_P(Picture, CutFiles,
                         // A PNG's last 4 bytes are the checksum of its empty end chunk.
                         testing::Values(Format{"Png", [] { return test::savedByQt("PNG"); }, 4},
                                         Format{"Jpeg", [] { return test::savedByQt("JPG"); }, 0},
                                         Format{"Ppm", [] { return test::savedByQt("PPM"); }, 0},
                                         Format{"Pgm", [] { return test::savedByQt("PGM"); }, 0},
                                         Format{"Pbm", [] { return test::savedByQt("PBM"); }, 0},
                                         Format{"Bmp", bmpWithoutPadding, 0},
                                         // A GIF's last byte ends the file, after the first frame.
                                         Format{"Gif", [] { return test::buildGif({}); }, 1},
                                         Format{"GifInterlaced", [] { return test::buildGif({.interlaced = true}); }, 1},
                                         Format{"Webp", [] { return test::buildWebp(3, 2, Bytes(18, 90)); }, 0}),
                         [](const testing::TestParamInfo<Format>& info) { return std::string(info.param.name); });

// A JPEG whose JFIF header gives revision 2.01, which the codec notes before anything else.
Bytes jpegOfRevision201(Bytes file)
{
    const std::size_t app0 = markerAt(file, 0xE0);
    file[app0 + 9] = 2;
    file[app0 + 10] = 1;
    return file;
}

// The codec reports only its first warning unless asked; a harmless note first must not hide
// the damage that follows.
TEST(PictureFormat, NotesOnMetadataPassAndDamageFails)
{
    const Bytes noted = jpegOfRevision201(test::savedByQt("JPG"));
    PictureNotes notes;
    const Outcome<DecodedPicture> read = readPictureData(noted.data(), noted.size(), "noted.jpg", kMaxPicturePixels, &notes);
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("JFIF revision number 2.01"), std::string::npos) << notes[0];

    const Bytes damaged = jpegOfRevision201(jpegWithStrayBytes());
    PictureNotes refusedNotes;
    const Outcome<DecodedPicture> refused =
        readPictureData(damaged.data(), damaged.size(), "damaged.jpg", kMaxPicturePixels, &refusedNotes);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("the picture's data is damaged (Corrupt JPEG data"), std::string::npos)
        << refused.error();
    // What the codec said before the damage is still told.
    ASSERT_FALSE(refusedNotes.empty());
    EXPECT_NE(refusedNotes[0].find("JFIF revision number 2.01"), std::string::npos) << refusedNotes[0];
}

TEST(PictureFormat, LimitBelowTheDefaultRefusesLargerPictures)
{
    const Bytes file = test::savedByQt("PNG");
    EXPECT_TRUE(readPictureData(file.data(), file.size(), "p", 16 * 12).ok());
    const Outcome<DecodedPicture> refused = readPictureData(file.data(), file.size(), "p", 16 * 12 - 1);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("16 x 12 pixels, more than the 191 pixels"), std::string::npos) << refused.error();
    const Bytes bmp = bmpWithoutPadding();
    EXPECT_FALSE(readPictureData(bmp.data(), bmp.size(), "b", 11).ok());
}

}  // namespace
}  // namespace qelt
