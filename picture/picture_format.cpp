#include "picture/picture_format.h"

#include <array>
#include <optional>
#include <string_view>

namespace qelt {
namespace {

bool startsWith(const std::uint8_t* head, std::size_t size, std::string_view magic)
{
    return size >= magic.size() && std::string_view(reinterpret_cast<const char*>(head), magic.size()) == magic;
}

struct Magic {
    std::string_view bytes;
    std::optional<PictureFormat> format;
    const char* kind;  // for a format that is not read
};

using namespace std::string_view_literals;

// Formats that are not read are named, so that the refusal says what the file is.
constexpr std::array kMagics{
    Magic{"BM"sv, PictureFormat::Bmp, ""},
    Magic{"\x89PNG\r\n\x1a\n"sv, PictureFormat::Png, ""},
    Magic{"\xFF\xD8\xFF"sv, PictureFormat::Jpeg, ""},
    Magic{"P4"sv, PictureFormat::Pbm, ""},
    Magic{"P5"sv, PictureFormat::Pgm, ""},
    Magic{"P6"sv, PictureFormat::Ppm, ""},
    // A cut inside the last number of a plain-text file cannot be told from a shorter number.
    Magic{"P1"sv, std::nullopt, "a plain-text PBM file"},
    Magic{"P2"sv, std::nullopt, "a plain-text PGM file"},
    Magic{"P3"sv, std::nullopt, "a plain-text PPM file"},
    Magic{"GIF87a"sv, PictureFormat::Gif, ""},
    Magic{"GIF89a"sv, PictureFormat::Gif, ""},
    Magic{"II*\0"sv, PictureFormat::Tiff, ""},
    Magic{"MM\0*"sv, PictureFormat::Tiff, ""},
    Magic{"II+\0"sv, PictureFormat::Tiff, ""},
    Magic{"MM\0+"sv, PictureFormat::Tiff, ""},
    // WebP is a RIFF file; its reader refuses the other kinds.
    Magic{"RIFF"sv, PictureFormat::Webp, ""},
    Magic{"\0\0\1\0"sv, std::nullopt, "an icon file"},
    Magic{"\0\0\2\0"sv, std::nullopt, "a cursor file"},
    Magic{"#define"sv, std::nullopt, "an XBM file"},
    Magic{"/* XPM"sv, std::nullopt, "an XPM file"},
    Magic{"\x8AMNG"sv, std::nullopt, "an MNG file"},
    Magic{"icns"sv, std::nullopt, "an ICNS file"},
};

}  // namespace

Outcome<PictureFormat> identifyPictureFormat(const std::uint8_t* head, std::size_t size)
{
    for (const Magic& magic : kMagics) {
        if (!startsWith(head, size, magic.bytes))
            continue;
        if (magic.format)
            return *magic.format;
        return Failure{std::string(magic.kind) + ", not one of the formats read (" + kReadableFormats + ")"};
    }
    return Failure{std::string("not a picture that can be read (not one of the formats read: ") + kReadableFormats +
                   ")"};
}

std::string readableSuffixPatterns()
{
    std::string out;
    for (const char* suffix : kReadableSuffixes)
        out += (out.empty() ? "*" : " *") + std::string(suffix);
    return out;
}

std::uint64_t largestPictureFileBytes(PictureFormat format, std::int64_t maxPixels)
{
    // Bytes a pixel at most: 32-bit BMP pixels (RLE codes take at most 2); PNG's 8 bytes and a
    // row's filter byte when it is one pixel wide; JPEG's coding of noise at full quality; a
    // TIFF's 8 bytes grown by LZW's codes of 12 bits; GIF's codes of 12 bits; WebP as JPEG; PNM's
    // 16-bit samples.
    std::uint64_t perPixel = 0;
    switch (format) {
    case PictureFormat::Bmp:
        perPixel = 4;
        break;
    case PictureFormat::Png:
        perPixel = 9;
        break;
    case PictureFormat::Jpeg:
        perPixel = 8;
        break;
    case PictureFormat::Tiff:
        perPixel = 12;
        break;
    case PictureFormat::Gif:
        perPixel = 2;
        break;
    case PictureFormat::Webp:
        perPixel = 8;
        break;
    case PictureFormat::Pbm:
        perPixel = 1;
        break;
    case PictureFormat::Pgm:
        perPixel = 2;
        break;
    case PictureFormat::Ppm:
        perPixel = 6;
        break;
    }
    return static_cast<std::uint64_t>(maxPixels) * perPixel + (std::uint64_t{16} << 20);
}

}  // namespace qelt
