// BMP by our own code: the headers checked against the file first (checkBmpHeaders,
// checkRunLengthData), then every pixel decoded from the bytes present.
#include "picture/bmp_header.h"
#include "picture/decoding.h"

#include <algorithm>
#include <array>
#include <bit>

namespace qelt {
namespace {

// BMP stores its numbers low byte first. Nothing here checks bounds, so the caller must know that
// at + 1 lies inside the file.
std::uint32_t u16At(std::span<const std::uint8_t> f, std::size_t at)
{
    return static_cast<std::uint32_t>(f[at] | (f[at + 1] << 8));
}

std::uint32_t u32At(std::span<const std::uint8_t> f, std::size_t at)
{
    return u16At(f, at) | (u16At(f, at + 2) << 16);
}

// Any other compression code ends in decodeBmp's refusal by kind.
constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

// One colour field of a direct-colour pixel, brought to 8 bits: a field of fewer bits is
// widened over the full range (its largest value becomes 255), a wider one gives its top 8.
struct Field {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    // countr_zero(0) is 32, and shifting a 32-bit value by 32 is undefined, so an empty mask gets
    // shift 0.
    explicit Field(std::uint32_t m) : mask(m), shift(m ? std::countr_zero(m) : 0), bits(std::popcount(m)) {}

    std::uint8_t operator()(std::uint32_t pixel) const
    {
        const std::uint32_t v = (pixel & mask) >> shift;
        // An empty field reads as 0; going on would also divide by a largest value of 0.
        if (bits == 0)
            return 0;
        if (bits >= 8)
            return static_cast<std::uint8_t>(v >> (bits - 8));
        // Half the divisor is added to round to nearest: for 5 bits, 16 becomes (16 * 255 + 15) /
        // 31 = 132, and 31 becomes 255.
        const std::uint32_t largest = (1u << bits) - 1;
        return static_cast<std::uint8_t>((v * 255 + largest / 2) / largest);
    }
};

// Shifted down to bit 0, one unbroken run plus 1 is a power of two: 0x7C00 gives 0x1F + 1 = 0x20.
// A gap shows as several bits: 0x5 + 1 = 6.
bool contiguous(std::uint32_t mask) { return mask == 0 || std::has_single_bit((mask >> std::countr_zero(mask)) + 1); }

std::string hex(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

// The decoder's own view of the headers, filled by decodeBmp and only read by decodeRows and
// decodeRuns.
struct Layout {
    std::int64_t width = 0;
    std::int64_t rows = 0;
    bool topDown = false;
    int bits = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t offBits = 0;
    // In the order R, G, B. They stay 0 for palette and 24-bit pictures, whose decoding does not
    // use them.
    std::array<std::uint32_t, 3> masks{};
    // May hold fewer than 2^bits colours, which is why each index is compared with its size before
    // use.
    std::vector<std::array<std::uint8_t, 3>> palette;  // R, G, B
};

// Where stored row `i` goes among ours (row 0 the bottom one).
std::size_t ourRow(const Layout& l, std::int64_t i) { return static_cast<std::size_t>(l.topDown ? l.rows - 1 - i : i); }

Failure beyondPalette(std::uint32_t index, std::size_t size)
{
    return Failure{"a pixel has palette index " + std::to_string(index) + ", beyond its palette of " +
                   std::to_string(size) + " colours"};
}

// Decodes uncompressed rows. It does no length checks: checkBmpHeaders must have found the file
// long enough for these dimensions, and `out` must have room for width * rows * 3 bytes.
Outcome<> decodeRows(std::span<const std::uint8_t> file, const Layout& l, std::uint8_t* out)
{
    const auto w = static_cast<std::size_t>(l.width);
    // Rows are padded to 4 bytes, by the same formula as in checkBmpHeaders, and the two must
    // agree. Five 24-bit pixels are 120 bits, so (120 + 31) / 32 * 4 = 16 bytes, 15 of them
    // pixels.
    const std::size_t stride = (w * static_cast<std::size_t>(l.bits) + 31) / 32 * 4;
    const std::array<Field, 3> fields{Field(l.masks[0]), Field(l.masks[1]), Field(l.masks[2])};
    const std::size_t entries = l.palette.size();
    for (std::int64_t i = 0; i < l.rows; ++i) {
        const std::uint8_t* in = file.data() + l.offBits + static_cast<std::size_t>(i) * stride;
        std::uint8_t* to = out + ourRow(l, i) * w * 3;
        if (l.bits <= 8) {
            const unsigned perByte = 8u / static_cast<unsigned>(l.bits);
            const unsigned valueMask = (1u << l.bits) - 1;
            for (std::size_t x = 0; x < w; ++x) {
                // The leftmost pixel sits in the highest bits: with 4 bits, x = 0 shifts by 4 and
                // x = 1 by 0.
                const unsigned shift = static_cast<unsigned>(l.bits) * (perByte - 1 - static_cast<unsigned>(x % perByte));
                const std::uint32_t index = (in[x / perByte] >> shift) & valueMask;
                if (index >= entries)
                    return beyondPalette(index, entries);
                std::copy(l.palette[index].begin(), l.palette[index].end(), to + x * 3);
            }
        } else if (l.bits == 24) {
            for (std::size_t x = 0; x < w; ++x) {
                // Stored as B, G, R; written as R, G, B.
                to[x * 3] = in[x * 3 + 2];
                to[x * 3 + 1] = in[x * 3 + 1];
                to[x * 3 + 2] = in[x * 3];
            }
        } else {
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint32_t pixel =
                    l.bits == 16 ? static_cast<std::uint32_t>(in[x * 2] | (in[x * 2 + 1] << 8))
                                 : static_cast<std::uint32_t>(in[x * 4]) | (static_cast<std::uint32_t>(in[x * 4 + 1]) << 8) |
                                       (static_cast<std::uint32_t>(in[x * 4 + 2]) << 16) |
                                       (static_cast<std::uint32_t>(in[x * 4 + 3]) << 24);
                for (std::size_t c = 0; c < 3; ++c)
                    to[x * 3 + c] = fields[c](pixel);
            }
        }
    }
    return {};
}

// Run-length data, already walked by checkRunLengthData: every pixel gets a value. Runs that
// pass the end of their row are cut off there.
Outcome<> decodeRuns(std::span<const std::uint8_t> file, const Layout& l, std::uint8_t* out)
{
    const bool four = l.compression == kRle4;
    const std::size_t entries = l.palette.size();
    std::size_t at = l.offBits;
    std::int64_t row = 0, column = 0, written = 0;
    // Gives the current position a colour and moves one column right. The column advances past the
    // row's end too, but nothing is written there and the index is not checked.
    auto put = [&](std::uint32_t index) -> Outcome<> {
        if (column < l.width && row < l.rows) {
            if (index >= entries)
                return beyondPalette(index, entries);
            std::uint8_t* to = out + (ourRow(l, row) * static_cast<std::size_t>(l.width) + static_cast<std::size_t>(column)) * 3;
            std::copy(l.palette[index].begin(), l.palette[index].end(), to);
            // Row and column never move back except for the column's reset on a new row, so no
            // pixel is counted twice and the total can be compared with the picture's size at the
            // end.
            ++written;
        }
        ++column;
        return {};
    };
    // The subtraction is unsigned, so `at` must never pass the file's end: checkBmpHeaders ensures
    // it for offBits, and each step below keeps to it.
    while (row < l.rows && file.size() - at >= 2) {
        const std::uint8_t count = file[at], code = file[at + 1];
        at += 2;
        if (count > 0) {
            // In 4-bit data the two halves of `code` alternate, high half first: count 3 with code
            // 0x5A gives 5, 10, 5.
            for (unsigned k = 0; k < count && column < l.width; ++k)
                if (Outcome<> given = put(four ? (k % 2 ? code & 0x0F : code >> 4) : code); !given)
                    return given;
            continue;
        }
        if (code == 0) {
            ++row;
            column = 0;
        } else if (code == 1) {
            break;
        } else if (code == 2) {
            if (file.size() - at < 2)
                break;
            // The pixels jumped over get no value, so they are missing from `written` and the
            // picture is refused below.
            column += file[at];
            row += file[at + 1];
            at += 2;
        } else {
            // Five 4-bit literals take (5 + 1) / 2 = 3 bytes, and the padding below makes that 4.
            std::size_t bytes = four ? (code + 1u) / 2u : code;
            for (unsigned k = 0; k < code && at + k / (four ? 2 : 1) < file.size(); ++k) {
                const std::uint8_t b = file[at + (four ? k / 2 : k)];
                if (Outcome<> given = put(four ? (k % 2 ? b & 0x0F : b >> 4) : b); !given)
                    return given;
            }
            bytes += bytes % 2;
            // Limited to the bytes left, so that the loop's unsigned subtraction cannot wrap.
            at += std::min(bytes, file.size() - at);
        }
    }
    if (written != l.width * l.rows)
        return Failure{"its run-length codes give no value to " + std::to_string(l.width * l.rows - written) +
                       " of its " + std::to_string(l.width * l.rows) + " pixels"};
    return {};
}

}  // namespace

// Checks everything the headers can tell before asking `sink` for memory, then decodes straight
// into it. A bad palette index is found only while decoding, so a failure can still come after the
// sink was called, with the buffer partly written; width and height are set only on success.
Decoding decodeBmp(std::span<const std::uint8_t> file, std::int64_t maxPixels, const PixelSink& sink)
{
    Decoding decoding;
    auto refuse = [&decoding](std::string reason) {
        decoding.outcome = Failure{std::move(reason)};
        return decoding;
    };
    // checkBmpHeaders passes files that are not BMP, so the signature has to be refused here.
    if (file.size() < 2 || file[0] != 'B' || file[1] != 'M')
        return refuse("not a picture that can be read (not a BMP file)");
    const Outcome<BmpHeaderCheck> headers =
        checkBmpHeaders(file.data(), std::min(file.size(), kBmpHeadBytes), file.size(), maxPixels);
    if (!headers)
        return refuse(headers.error());
    const BmpHeaderCheck& check = headers.value();
    if (check.runLength)
        if (const Outcome<> runs = checkRunLengthData(check, file.data() + check.runLengthOffset,
                                                      file.size() - std::min<std::size_t>(check.runLengthOffset, file.size()));
            !runs)
            return refuse(runs.error());

    // The headers are all present: checkBmpHeaders refuses files shorter than they announce.
    Layout l;
    l.offBits = u32At(file, 10);
    const std::uint32_t infoSize = u32At(file, 14);
    // checkBmpHeaders returns early for these sizes, before looking at dimensions or length, so
    // the reads below depend on this refusal.
    if (infoSize != 12 && infoSize < 40)
        return refuse("not a picture that can be read (an info header of " + std::to_string(infoSize) +
                      " bytes is not one of the kinds read)");
    const bool os2 = infoSize == 12;
    std::uint32_t coloursUsed = 0;
    std::int64_t height;
    // The 12-byte header has unsigned 16-bit dimensions and no compression or colour count, so
    // those two keep their defaults and the rows are bottom-up.
    if (os2) {
        l.width = u16At(file, 18);
        height = u16At(file, 20);
        l.bits = static_cast<int>(u16At(file, 24));
    } else {
        l.width = static_cast<std::int32_t>(u32At(file, 18));
        height = static_cast<std::int32_t>(u32At(file, 22));
        l.bits = static_cast<int>(u16At(file, 28));
        l.compression = u32At(file, 30);
        coloursUsed = u32At(file, 46);
    }
    // A stored height of 0xFFFFFFFE reads as -2: two rows, top one first. The 64-bit type lets
    // even the lowest 32-bit value be negated.
    l.topDown = height < 0;
    l.rows = height < 0 ? -height : height;

    const bool direct = l.compression == kRgb && (l.bits == 16 || l.bits == 24 || l.bits == 32);
    const bool indexed = (l.compression == kRgb && (l.bits == 1 || l.bits == 4 || l.bits == 8)) ||
                         (l.compression == kRle8 && l.bits == 8) || (l.compression == kRle4 && l.bits == 4);
    const bool fields = (l.compression == kBitFields || l.compression == kAlphaBitFields) && (l.bits == 16 || l.bits == 32);
    // checkBmpHeaders lets bit counts of 0 or above 32 and other compressions through without a
    // length check. decodeRows relies on their being stopped here; 0 bits would make it divide by
    // zero.
    if (!direct && !indexed && !fields)
        return refuse("not a picture that can be read (compression " + std::to_string(l.compression) + " with " +
                      std::to_string(l.bits) + "-bit pixels is not one of the kinds of bitmap read)");

    std::size_t paletteStart = 14 + infoSize;
    if (fields) {
        // The masks are part of a header of 52 bytes or more, or follow a 40-byte one.
        const std::size_t masksAt = 14 + 40;
        // checkBmpHeaders counts the masks only after a 40-byte header; for one of 41 to 51 bytes
        // their presence is not yet known.
        if (file.size() < masksAt + 12)
            return refuse("the file is truncated: its headers announce " + std::to_string(masksAt + 12) +
                          " bytes, the file has only " + std::to_string(file.size()));
        l.masks = {u32At(file, masksAt), u32At(file, masksAt + 4), u32At(file, masksAt + 8)};
        if (infoSize == 40)
            paletteStart += l.compression == kAlphaBitFields ? 16 : 12;
        // A single empty mask is accepted, and its channel decodes as 0.
        if (l.masks == std::array<std::uint32_t, 3>{})
            return refuse("not a picture that can be read (its colour bit fields are all empty)");
        for (std::size_t c = 0; c < 3; ++c) {
            if (!contiguous(l.masks[c]))
                return refuse("not a picture that can be read (its colour bit field " + hex(l.masks[c]) +
                              " is not one run of bits)");
            for (std::size_t d = c + 1; d < 3; ++d)
                if (l.masks[c] & l.masks[d])
                    return refuse("not a picture that can be read (its colour bit fields " + hex(l.masks[c]) + " and " +
                                  hex(l.masks[d]) + " overlap)");
        }
    } else if (l.bits == 16) {
        // Without masks of their own, 16-bit pixels have 5 bits a channel and the top bit is
        // ignored.
        l.masks = {0x7C00, 0x03E0, 0x001F};
    } else if (l.bits == 32) {
        l.masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
    }

    if (indexed) {
        const std::size_t most = std::size_t{1} << l.bits;
        if (coloursUsed > most)
            return refuse("not a picture that can be read (its palette is said to hold " + std::to_string(coloursUsed) +
                          " colours, more than " + std::to_string(l.bits) + "-bit pixels can name)");
        const std::size_t entrySize = os2 ? 3 : 4;
        // Only whole entries before the pixel data count, which also keeps the reads inside the
        // file. With pixels at byte 1078 and the palette at 54, 4-byte entries leave room for 256.
        const std::size_t room = l.offBits > paletteStart ? (l.offBits - paletteStart) / entrySize : 0;
        // A colour count of 0 stands for the full 2^bits.
        const std::size_t entries = std::min(coloursUsed ? coloursUsed : most, room);
        if (entries == 0)
            return refuse("not a picture that can be read (a " + std::to_string(l.bits) +
                          "-bit bitmap with no palette: its pixel data follows its headers)");
        for (std::size_t k = 0; k < entries; ++k) {
            const std::size_t at = paletteStart + k * entrySize;
            l.palette.push_back({file[at + 2], file[at + 1], file[at]});
        }
    }

    // The returned buffer must hold width * rows * 3 bytes, filled as R, G, B from the bottom row
    // up.
    std::uint8_t* out = sink(static_cast<int>(l.width), static_cast<int>(l.rows));
    if (const Outcome<> pixels = check.runLength ? decodeRuns(file, l, out) : decodeRows(file, l, out); !pixels)
        return refuse(pixels.error());
    decoding.width = static_cast<int>(l.width);
    decoding.height = static_cast<int>(l.rows);
    return decoding;
}

}  // namespace qelt
