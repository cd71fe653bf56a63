#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qelt {

// How many leading bytes of a file checkBmpHeaders needs to see: the file header and the
// largest info header with its bit masks.
constexpr std::size_t kBmpHeadBytes = 14 + 124 + 16;

// Checks the headers of a BMP file against the file's size: sane dimensions, a picture no
// larger than maxPixels, and a file long enough to hold the pixel data the headers announce.
// `head` holds the first min(kBmpHeadBytes, fileSize) bytes of the file. Returns the reason
// the file must be refused, or nothing when it may be decoded (also for files that are not BMP).
std::optional<std::string> checkBmpHeaders(const std::uint8_t* head, std::size_t headSize, std::uint64_t fileSize,
                                           std::int64_t maxPixels);

}  // namespace qelt
