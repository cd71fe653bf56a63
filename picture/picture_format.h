#pragma once

#include "base/outcome.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qelt {

// The picture formats the programs read. Each is one whose missing, cut or damaged pixel data
// the reader can tell: BMP by its headers and run-length codes, PNG by its checksums, JPEG by
// its markers and the codec's warnings, TIFF by its strip and tile sizes and the codec's
// errors, GIF by its LZW codes' end and colour indices, WebP by its RIFF size and the codec's
// status, binary PBM/PGM/PPM by their exact size.
enum class PictureFormat { Bmp, Png, Jpeg, Tiff, Gif, Webp, Pbm, Pgm, Ppm };

// A format as the programs and their pages name it, and the name endings of its files.
struct ReadableFormat {
    const char* name;                    // as lists of formats give it
    std::array<const char*, 3> suffixes; // lower case; the unused ones null
};

// The one list of the formats read, in the order help texts give them. Every list of formats
// or of file name endings (a folder's pictures, a file dialog's filter, help texts, pages)
// comes from it: a format read is one entry here.
inline constexpr std::array kReadableFormatList{
    ReadableFormat{"BMP", {".bmp"}},
    ReadableFormat{"PNG", {".png"}},
    ReadableFormat{"JPEG", {".jpg", ".jpeg"}},
    ReadableFormat{"TIFF", {".tif", ".tiff"}},
    ReadableFormat{"GIF", {".gif"}},
    ReadableFormat{"WebP", {".webp"}},
    ReadableFormat{"binary PBM, PGM and PPM", {".pbm", ".pgm", ".ppm"}},
};

namespace detail {

constexpr std::size_t lengthOf(const char* text)
{
    std::size_t n = 0;
    while (text[n] != '\0')
        ++n;
    return n;
}

constexpr std::size_t suffixCount()
{
    std::size_t n = 0;
    for (const ReadableFormat& format : kReadableFormatList)
        for (const char* suffix : format.suffixes)
            n += suffix != nullptr;
    return n;
}

// The names joined as a sentence gives them: "A, B, and C".
template <typename Put>
constexpr void joinNames(Put put)
{
    for (std::size_t i = 0; i < kReadableFormatList.size(); ++i) {
        if (i > 0)
            put(i + 1 == kReadableFormatList.size() ? ", and " : ", ");
        put(kReadableFormatList[i].name);
    }
}

constexpr std::size_t namesLength()
{
    std::size_t n = 0;
    joinNames([&](const char* text) { n += lengthOf(text); });
    return n;
}

constexpr std::array<char, namesLength() + 1> joinedNames()
{
    std::array<char, namesLength() + 1> out{};
    std::size_t at = 0;
    joinNames([&](const char* text) {
        for (std::size_t k = 0; text[k] != '\0'; ++k)
            out[at++] = text[k];
    });
    return out;
}

inline constexpr std::array<char, namesLength() + 1> kJoinedNames = joinedNames();

}  // namespace detail

// The formats read, as help texts list them: "BMP, PNG, JPEG, TIFF, and binary PBM, PGM and PPM".
inline constexpr const char* kReadableFormats = detail::kJoinedNames.data();

// The name endings of the files of the formats read, in the list's order.
inline constexpr std::array<const char*, detail::suffixCount()> kReadableSuffixes = [] {
    std::array<const char*, detail::suffixCount()> out{};
    std::size_t at = 0;
    for (const ReadableFormat& format : kReadableFormatList)
        for (const char* suffix : format.suffixes)
            if (suffix != nullptr)
                out[at++] = suffix;
    return out;
}();

// The name endings as a file dialog's patterns: "*.bmp *.png ...".
std::string readableSuffixPatterns();

// How many of a file's first bytes identifyPictureFormat needs.
inline constexpr std::size_t kFormatHeadBytes = 8;

// The format of a file from its first bytes, or the reason it is not read. Needs the file's
// first kFormatHeadBytes bytes (fewer if the file is shorter).
Outcome<PictureFormat> identifyPictureFormat(const std::uint8_t* head, std::size_t size);

// The most bytes a file of the format can take for a picture of at most maxPixels pixels: its
// largest pixels (16-bit RGBA, the least compressible coding, a row's own bytes) and room for
// headers, palettes, colour profiles and the padding of tiles.
std::uint64_t largestPictureFileBytes(PictureFormat format, std::int64_t maxPixels);

}  // namespace qelt
