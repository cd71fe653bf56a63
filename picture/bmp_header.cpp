#include "picture/bmp_header.h"

#include <algorithm>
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

Outcome<BmpHeaderCheck> checkBmpHeaders(const std::uint8_t* head, std::size_t headSize, std::uint64_t fileSize,
                                        std::int64_t maxPixels)
{
    BmpHeaderCheck check;
    auto refuse = [](std::string reason) { return Failure{std::move(reason)}; };
    if (headSize < 2 || head[0] != 'B' || head[1] != 'M')
        return check;
    if (headSize < 18)
        return refuse(truncated(18, fileSize));
    const std::uint32_t offBits = readU32(head + 10);
    const std::uint32_t infoSize = readU32(head + 14);
    // Unknown header sizes are left to the decoder, which refuses them with its own reason.
    if (infoSize != 12 && infoSize < 40)
        return check;
    const std::uint64_t headerEnd = 14 + static_cast<std::uint64_t>(infoSize);
    const std::uint64_t fixedPart = infoSize == 12 ? 26 : 54;
    if (headSize < fixedPart)
        return refuse(truncated(headerEnd, fileSize));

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
        return refuse("the headers give impossible dimensions " + std::to_string(width) + " x " +
                      std::to_string(height));
    if (width > maxPixels || rows > maxPixels || width * rows > maxPixels)
        return refuse("the picture is " + std::to_string(width) + " x " + std::to_string(rows) +
                      " pixels, more than the " + std::to_string(maxPixels) + " pixels a picture may have");
    if (fileSize < headerEnd)
        return refuse(truncated(headerEnd, fileSize));
    // The pixel data follows the headers and the bit masks that follow a 40-byte header; a
    // palette, if any, lies between them.
    std::uint64_t pixelStart = headerEnd;
    if (infoSize == 40 && compression == kBitFields)
        pixelStart += 12;
    else if (infoSize == 40 && compression == kAlphaBitFields)
        pixelStart += 16;
    if (offBits < pixelStart)
        return refuse("not a picture that can be read (its pixel data would start at byte " + std::to_string(offBits) +
                      ", inside its headers, which end at byte " + std::to_string(pixelStart) + ")");

    std::uint64_t pixelBytes = 0;
    if (compression == kRgb || compression == kBitFields || compression == kAlphaBitFields) {
        if (bitCount == 0 || bitCount > 32)
            return check;
        // Rows are padded to 4 bytes; the last row's padding may be missing.
        const std::uint64_t rowBits = static_cast<std::uint64_t>(width) * bitCount;
        const std::uint64_t rowStride = (rowBits + 31) / 32 * 4;
        pixelBytes = rowStride * static_cast<std::uint64_t>(rows - 1) + (rowBits + 7) / 8;
    } else if (compression == kRle8 || compression == kRle4) {
        // The size the header records, if any; the data itself is walked afterwards.
        pixelBytes = sizeImage;
        check.runLength = true;
        check.fourBitRuns = compression == kRle4;
        check.runLengthOffset = offBits;
        check.width = width;
        check.rows = rows;
    } else {
        return check;
    }
    const std::uint64_t needed = static_cast<std::uint64_t>(offBits) + pixelBytes;
    if (fileSize < needed)
        return refuse(truncated(needed, fileSize));
    return check;
}

Outcome<> checkRunLengthData(const BmpHeaderCheck& layout, const std::uint8_t* data, std::size_t size)
{
    std::size_t at = 0;
    std::int64_t row = 0, column = 0, defined = 0;
    // Pixels given a value in the current row: runs beyond its end are cut off.
    auto give = [&](std::int64_t count) {
        defined += std::max<std::int64_t>(0, std::min(count, layout.width - column));
        column += count;
    };
    while (row < layout.rows) {
        if (size - at < 2)
            return Failure{"the file is truncated: its pixel data ends at row " + std::to_string(row) + " of " +
                           std::to_string(layout.rows)};
        const std::uint8_t count = data[at], code = data[at + 1];
        at += 2;
        if (count > 0) {
            give(count);  // a run of one value
            continue;
        }
        if (code == 0) {
            ++row;  // end of line
            column = 0;
        } else if (code == 1) {
            break;  // end of bitmap
        } else if (code == 2) {
            // A jump right and up.
            if (size - at < 2)
                return Failure{"the file is truncated: its pixel data ends inside a jump"};
            column += data[at];
            row += data[at + 1];
            at += 2;
        } else {
            // `code` literal pixels, padded to an even number of bytes.
            std::size_t bytes = layout.fourBitRuns ? (code + 1u) / 2u : code;
            bytes += bytes % 2;
            if (size - at < bytes)
                return Failure{"the file is truncated: its pixel data ends inside a row"};
            at += bytes;
            give(code);
        }
    }
    const std::int64_t pixels = layout.width * layout.rows;
    if (defined < pixels)
        return Failure{"its run-length codes give no value to " + std::to_string(pixels - defined) + " of its " +
                       std::to_string(pixels) + " pixels"};
    return {};
}

}  // namespace qelt
