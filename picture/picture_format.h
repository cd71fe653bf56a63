#pragma once

#include "base/outcome.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qelt {

// The picture formats the programs read. Each is one whose missing, cut or damaged pixel data
// the reader can tell: BMP by its headers and run-length codes, PNG by its checksums, JPEG by
// its markers and the codec's warnings, TIFF by its strip and tile sizes and the codec's
// errors, GIF by its LZW codes' end and colour indices, WebP by its RIFF size and the codec's
// status, binary PBM/PGM/PPM by their exact size.
enum class PictureFormat { Bmp, Png, Jpeg, Tiff, Gif, Webp, Pbm, Pgm, Ppm };

// The formats read, as help texts list them.
inline constexpr const char* kReadableFormats = "BMP, PNG, JPEG, TIFF, GIF (its first frame), WebP, and binary PBM, PGM and PPM";

// The format of a file from its first bytes, or the reason it is not read. Needs the file's
// first 8 bytes (fewer if the file is shorter).
Outcome<PictureFormat> identifyPictureFormat(const std::uint8_t* head, std::size_t size);

}  // namespace qelt
