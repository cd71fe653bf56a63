#pragma once

#include "base/outcome.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qelt {

// Where a decoder writes a picture of the size its headers give: width x height pixels of
// 3 bytes (R, G, B), rows without padding, row 0 the bottom row. Returns nothing to refuse
// the size (the reason is then the sink's to give). A decoder that reports success has
// written every byte of it.
using PixelSink = std::function<std::uint8_t*(int width, int height)>;

// What a decoder made of a file's bytes: a picture written to the sink, or the reason to
// refuse them; notes are what the codec said about the file that does not make it unreadable.
struct Decoding {
    Outcome<> outcome;
    int width = 0;
    int height = 0;
    std::vector<std::string> notes;
};

Decoding decodeBmp(std::span<const std::uint8_t> file, std::int64_t maxPixels, const PixelSink& sink);
Decoding decodePng(std::span<const std::uint8_t> file, std::int64_t maxPixels, const PixelSink& sink);
Decoding decodeJpeg(std::span<const std::uint8_t> file, std::int64_t maxPixels, const PixelSink& sink);
Decoding decodeTiff(std::span<const std::uint8_t> file, std::int64_t maxPixels, const PixelSink& sink);
// GIF: the first frame.
Decoding decodeGif(std::span<const std::uint8_t> file, std::int64_t maxPixels, const PixelSink& sink);
// WebP: a still picture, or an animation's first frame.
Decoding decodeWebp(std::span<const std::uint8_t> file, std::int64_t maxPixels, const PixelSink& sink);
// Binary PBM, PGM and PPM.
Decoding decodePnm(std::span<const std::uint8_t> file, std::int64_t maxPixels, const PixelSink& sink);

// Whether a message of libjpeg (as it formats it) is one of its warnings about damaged coded
// data, past which a decoded picture is made up in part. The TIFF reader hears libjpeg only
// through such text.
bool isJpegDamage(std::string_view message);

// The refusal of a picture larger than the limit.
std::string tooManyPixels(std::int64_t width, std::int64_t height, std::int64_t maxPixels);

// Brings 16-bit samples to 8 bits as scikit-image's img_as_ubyte does: when no sample of the
// picture exceeds 255 the values are kept as they are; otherwise each becomes its top 8 bits
// (the value divided by 256, rounded down). `samples` holds `rows` rows of `rowSamples`,
// the top row first; `out` gets them with row 0 the bottom row.
void narrowSixteenBits(const std::uint16_t* samples, std::size_t rowSamples, std::size_t rows, std::uint8_t* out);

}  // namespace qelt
