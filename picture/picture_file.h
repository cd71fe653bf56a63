#pragma once

#include "base/outcome.h"
#include "base/pixel_array.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qelt {

// A decoded picture: width x height pixels of 3 bytes (R, G, B), rows without padding,
// row 0 the bottom row of the picture.
struct DecodedPicture {
    int width = 0;
    int height = 0;
    PixelVector<std::uint8_t> data;
};

// What the codec said while reading, whether or not the read succeeded: for instance notes
// on a colour profile or the other pages of a TIFF file; shown on request. Messages that mean
// damaged pixel data fail the read instead.
using PictureNotes = std::vector<std::string>;

// Pictures larger than this many pixels are refused before anything large is allocated.
// A caller may set a lower limit.
constexpr std::int64_t kMaxPicturePixels = 100'000'000;

// Reads a picture file in one of the formats read (kReadableFormats: every common BMP kind,
// PNG, JPEG, TIFF, binary PBM/PGM/PPM). A file whose pixel data is missing, cut short or
// reported damaged by its codec is refused, with the codec's reason, as is any other format.
// Alpha is dropped; 16-bit samples are brought to 8 bits (see narrowSixteenBits); bitmaps
// stored top-down come back upright like all others. A failure names the file and the reason.
// The codec's notes are added to `notes` when it is given. Its name is the one the desktop
// program's loading step has always called, though it reads every format above.
Outcome<DecodedPicture> ReadBitmapFile(const std::string& path, std::int64_t maxPixels = kMaxPicturePixels,
                                       PictureNotes* notes = nullptr);

// Decodes a picture held in memory; `name` is used in error messages.
Outcome<DecodedPicture> readPictureData(const std::uint8_t* bytes, std::size_t size, const std::string& name,
                                        std::int64_t maxPixels = kMaxPicturePixels, PictureNotes* notes = nullptr);

}  // namespace qelt
