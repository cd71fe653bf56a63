/*
 * Builds complete BMP files in memory from pixel values, a palette and a layout. The layout drives
 * both stages: each row is encoded first, packed or run-length coded, and then the headers, masks,
 * palette and pixels are written in that order. Encoding has to come first because the headers
 * carry the file and image sizes, which for run-length data are known only afterwards. Nothing is
 * validated, so the caller must supply width x height values that fit the chosen bit count.
 */
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qelt::test {

// BMP compression codes.
constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitFields = 3;

// How a test BMP is laid out.
struct BmpLayout {
    // Written out as given and also used to pick the header fields, so only the listed sizes give
    // a header as long as it claims.
    int infoSize = 40;  // 12 (OS/2 1.x), 64 (OS/2 2.x), 40 (v3), 108 (v4), 124 (v5)
    int bitCount = 24;
    // The two RLE codes switch the row encoder; bit fields change only the header, so the caller
    // packs values to match the masks.
    std::uint32_t compression = kBiRgb;
    bool topDown = false;
    // Red, green, blue and alpha masks, written for bit fields and in v4/v5 headers.
    std::array<std::uint32_t, 4> masks{0, 0, 0, 0};
};

using Rgb = std::array<std::uint8_t, 3>;

// Low byte first, as BMP stores its numbers; bits above the low 16 are dropped, so 0x1234 becomes
// 34 12.
inline void putU16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void putU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    putU16(out, v & 0xFFFF);
    putU16(out, v >> 16);
}

// One stored row of pixel values (palette indices, or packed values for 16, 24 and 32 bits).
inline std::vector<std::uint8_t> encodeRow(const BmpLayout& layout, const std::uint32_t* values, int width)
{
    std::vector<std::uint8_t> row;
    if (layout.compression == kBiRle8) {
        for (int c = 0; c < width; ++c) {
            // Every pixel is a run of its own, even beside an equal one: 7, 7, 9 gives 1 7 1 7 1
            // 9.
            row.push_back(1);
            row.push_back(static_cast<std::uint8_t>(values[c]));
        }
        // A zero count is an escape, and 0 0 ends the line; RLE rows return here without the
        // padding below.
        row.push_back(0);
        row.push_back(0);
        return row;
    }
    if (layout.compression == kBiRle4) {
        // Runs of two pixels carry both indices in one byte.
        for (int c = 0; c < width; c += 2) {
            // An odd width ends in a run of one, its low half zero: width 5 gives runs of 2, 2 and
            // 1.
            const bool pair = c + 1 < width;
            row.push_back(pair ? 2 : 1);
            row.push_back(static_cast<std::uint8_t>((values[c] << 4) | (pair ? values[c + 1] : 0)));
        }
        row.push_back(0);
        row.push_back(0);
        return row;
    }
    const int bits = layout.bitCount;
    if (bits < 8) {
        row.assign(static_cast<std::size_t>((width * bits + 7) / 8), 0);
        for (int c = 0; c < width; ++c) {
            const int bit = c * bits;
            // The leftmost pixel takes the highest bits. At 2 bits, pixel 5 starts at bit 10, so
            // it goes into byte 1 shifted left by 4.
            row[bit / 8] |= static_cast<std::uint8_t>(values[c] << (8 - bits - bit % 8));
        }
    } else {
        for (int c = 0; c < width; ++c) {
            const std::uint32_t v = values[c];
            if (bits == 8)
                row.push_back(static_cast<std::uint8_t>(v));
            else if (bits == 16)
                putU16(row, v);
            else if (bits == 24) {
                // Low byte first, so a value of 0xRRGGBB is stored as blue, green, red.
                row.push_back(static_cast<std::uint8_t>(v));
                row.push_back(static_cast<std::uint8_t>(v >> 8));
                row.push_back(static_cast<std::uint8_t>(v >> 16));
            } else
                putU32(row, v);
        }
    }
    // Uncompressed rows fill whole groups of four bytes: three 24-bit pixels take 9 bytes and are
    // padded to 12.
    while (row.size() % 4)
        row.push_back(0);
    return row;
}

// The bytes of a BMP file. `values` holds width x height pixel values, top row first.
inline std::vector<std::uint8_t> buildBmp(const BmpLayout& layout, int width, int height,
                                          const std::vector<std::uint32_t>& values, const std::vector<Rgb>& palette)
{
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < height; ++i) {
        // Bottom-up files store the bottom row first.
        const int topRow = layout.topDown ? i : height - 1 - i;
        const auto row = encodeRow(layout, values.data() + static_cast<std::size_t>(topRow) * width, width);
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    if (layout.compression == kBiRle8 || layout.compression == kBiRle4) {
        // The escape 0 1 ends the whole bitmap, once after the last row.
        pixels.push_back(0);
        pixels.push_back(1);
    }

    const bool os2 = layout.infoSize == 12;
    // Only the 40-byte header needs masks after it, and just three; the longer v4 and v5 headers
    // hold all four inside.
    const std::uint32_t maskBytes = layout.infoSize == 40 && layout.compression == kBiBitFields ? 12 : 0;
    const std::size_t paletteEntries = os2 && !palette.empty() ? std::size_t{1} << layout.bitCount : palette.size();
    const std::uint32_t paletteBytes = static_cast<std::uint32_t>(paletteEntries * (os2 ? 3 : 4));
    // The pixel data starts here, so this sum must match the bytes written below: 14 + 40 = 54
    // without masks or palette.
    const std::uint32_t offBits = 14 + layout.infoSize + maskBytes + paletteBytes;

    std::vector<std::uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    putU32(out, offBits + static_cast<std::uint32_t>(pixels.size()));
    putU32(out, 0);
    putU32(out, offBits);
    putU32(out, static_cast<std::uint32_t>(layout.infoSize));
    if (os2) {
        putU16(out, static_cast<std::uint32_t>(width));
        putU16(out, static_cast<std::uint32_t>(height));
        putU16(out, 1);
        putU16(out, static_cast<std::uint32_t>(layout.bitCount));
    } else {
        putU32(out, static_cast<std::uint32_t>(width));
        // A negative height marks the rows as stored top first.
        putU32(out, static_cast<std::uint32_t>(layout.topDown ? -height : height));
        putU16(out, 1);
        putU16(out, static_cast<std::uint32_t>(layout.bitCount));
        putU32(out, layout.compression);
        putU32(out, static_cast<std::uint32_t>(pixels.size()));
        putU32(out, 2835);
        putU32(out, 2835);
        putU32(out, static_cast<std::uint32_t>(palette.size()));
        putU32(out, 0);
        if (layout.infoSize >= 108) {
            for (std::uint32_t mask : layout.masks)
                putU32(out, mask);
            putU32(out, 0x73524742);  // 'sRGB'
            // Brings the header to 108 bytes: 40, 16 of masks, 4 of colour space and these 48.
            out.insert(out.end(), 36 + 12, 0);  // end points and gamma
        }
        if (layout.infoSize == 124)
            out.insert(out.end(), 16, 0);  // intent, profile data, profile size, reserved
        if (layout.infoSize == 64)
            out.insert(out.end(), 24, 0);  // the OS/2 extension fields
        if (maskBytes)
            for (int i = 0; i < 3; ++i)
                putU32(out, layout.masks[static_cast<std::size_t>(i)]);
    }
    // OS/2 1.x palettes always hold 2^bits entries.
    std::vector<Rgb> entries = palette;
    // Must agree with paletteEntries above: two colours at 4 bits grow to 16 entries, the added
    // ones black.
    if (os2 && !entries.empty())
        entries.resize(std::size_t{1} << layout.bitCount, Rgb{0, 0, 0});
    for (const Rgb& entry : entries) {
        out.push_back(entry[2]);
        out.push_back(entry[1]);
        out.push_back(entry[0]);
        if (!os2)
            out.push_back(0);
    }
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

}  // namespace qelt::test
