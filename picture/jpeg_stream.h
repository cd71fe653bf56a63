#pragma once

#include "base/outcome.h"

#include <cstddef>
#include <cstdint>

namespace qelt {

// Whether the bytes start like a JPEG file.
bool looksLikeJpeg(const std::uint8_t* bytes, std::size_t size);

// Walks the segments and entropy-coded data of a JPEG file (without decoding them) and
// refuses it, with the reason, when it ends before its end-of-image mark. A decoder
// would otherwise fill the missing part with grey and report success.
Outcome<> checkJpegComplete(const std::uint8_t* bytes, std::size_t size);

// How many bytes of entropy-coded data the file's scans hold, in all (markers inside them
// included), as far as the walk of checkJpegComplete gets.
std::uint64_t jpegCodedBytes(const std::uint8_t* bytes, std::size_t size);

// The walk itself: the outcome of checkJpegComplete, the coded bytes added to `coded`.
Outcome<> walkJpeg(const std::uint8_t* bytes, std::size_t size, std::uint64_t& coded);

}  // namespace qelt
