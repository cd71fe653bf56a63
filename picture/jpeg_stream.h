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

}  // namespace qelt
