#include "picture/bmp_header.h"

#include <cstdlib>

namespace qelt {
namespace {

std::uint32_t readU16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | (p[1] << 8)); }

std::uint32_t readU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

std::string truncated(std::uint64_t needed, std::uint64_t fileSize)
{
    return "the file is truncated: its headers announce " + std::to_string(needed) + " bytes, the file has only " +
           std::to_string(fileSize);
}

}  // namespace

std::optional<std::string> checkBmpHeaders(const std::uint8_t* head, std::size_t headSize, std::uint64_t fileSize,
                                           std::int64_t maxPixels)
{
    if (headSize < 2 || head[0] != 'B' || head[1] != 'M')
        return std::nullopt;
    if (headSize < 18)
        return truncated(18, fileSize);
    const std::uint32_t offBits = readU32(head + 10);
    const std::uint32_t infoSize = readU32(head + 14);
    // Unknown header sizes are left to the decoder, which refuses them with its own reason.
    if (infoSize != 12 && infoSize < 40)
        return std::nullopt;
    const std::uint64_t headerEnd = 14 + static_cast<std::uint64_t>(infoSize);
    const std::uint64_t fixedPart = infoSize == 12 ? 26 : 54;
    if (headSize < fixedPart)
        return truncated(headerEnd, fileSize);

    std::int64_t width, height;
    std::uint32_t bitCount, compression = kRgb, sizeImage = 0;
    if (infoSize == 12) {
        width = readU16(head + 18);
        height = readU16(head + 20);
        bitCount = readU16(head + 24);
    } else {
        width = static_cast<std::int32_t>(readU32(head + 18));
        height = static_cast<std::int32_t>(readU32(head + 22));
        bitCount = readU16(head + 28);
        compression = readU32(head + 30);
        sizeImage = readU32(head + 34);
    }
    // A negative height marks rows stored top-down; the picture is as tall either way.
    const std::int64_t rows = std::llabs(height);
    if (width <= 0 || rows == 0)
        return "the headers give impossible dimensions " + std::to_string(width) + " x " + std::to_string(height);
    if (width > maxPixels || rows > maxPixels || width * rows > maxPixels)
        return "the picture is " + std::to_string(width) + " x " + std::to_string(rows) + " pixels, more than the " +
               std::to_string(maxPixels) + " pixels a picture may have";
    if (fileSize < headerEnd)
        return truncated(headerEnd, fileSize);

    std::uint64_t pixelBytes = 0;
    if (compression == kRgb || compression == kBitFields || compression == kAlphaBitFields) {
        if (bitCount == 0 || bitCount > 32)
            return std::nullopt;
        // Rows are padded to 4 bytes; the last row's padding may be missing.
        const std::uint64_t rowBits = static_cast<std::uint64_t>(width) * bitCount;
        const std::uint64_t rowStride = (rowBits + 31) / 32 * 4;
        pixelBytes = rowStride * static_cast<std::uint64_t>(rows - 1) + (rowBits + 7) / 8;
    } else if (compression == kRle8 || compression == kRle4) {
        // Run-length data has no size of its own; only the size the header records can be checked.
        pixelBytes = sizeImage;
    } else {
        return std::nullopt;
    }
    const std::uint64_t needed = static_cast<std::uint64_t>(offBits) + pixelBytes;
    if (fileSize < needed)
        return truncated(needed, fileSize);
    return std::nullopt;
}

}  // namespace qelt
