#pragma once

#include "base/outcome.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qelt {

// How many leading bytes of a file checkBmpHeaders needs to see: the file header and the
// largest info header with its bit masks.
constexpr std::size_t kBmpHeadBytes = 14 + 124 + 16;

// What the headers of a file say about it.
struct BmpHeaderCheck {
    // Run-length data has no size of its own: when set, the data from runLengthOffset to the
    // end of the file must pass checkRunLengthData before the file is decoded.
    bool runLength = false;
    bool fourBitRuns = false;
    std::uint64_t runLengthOffset = 0;
    std::int64_t width = 0;
    std::int64_t rows = 0;
};

// Checks the headers of a BMP file against the file's size: sane dimensions, a picture no
// larger than maxPixels, and a file long enough to hold the pixel data the headers announce.
// `head` holds the first min(kBmpHeadBytes, fileSize) bytes of the file. Files that are not
// BMP pass. A failure is the reason the file must be refused.
Outcome<BmpHeaderCheck> checkBmpHeaders(const std::uint8_t* head, std::size_t headSize, std::uint64_t fileSize,
                               std::int64_t maxPixels);

// Walks run-length pixel data (without decoding it) and refuses, with the reason, data that
// ends before its end-of-bitmap mark and before the last of its rows, or codes that leave
// pixels without a value (skipped by a jump or by an early end), which a decoder would make up.
Outcome<> checkRunLengthData(const BmpHeaderCheck& layout, const std::uint8_t* data, std::size_t size);

}  // namespace qelt
