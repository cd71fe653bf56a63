// PNG through libpng: its errors and warnings come to us as they happen, for this file.
#include "picture/decoding.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace qelt {
namespace {

using namespace std::string_view_literals;

// libpng's warnings about the chunks that hold or shape the pixels, and their checksums,
// mean damaged pixel data; those about colour profiles and text chunks are notes.
constexpr std::array kDamageMarks{"IHDR"sv, "PLTE"sv, "IDAT"sv, "CRC"sv, "image data"sv, "compressed data"sv,
                                  "data check"sv};

bool isDamage(std::string_view message)
{
    for (std::string_view mark : kDamageMarks)
        if (message.find(mark) != message.npos)
            return true;
    return false;
}

struct Source {
    std::span<const std::uint8_t> file;
    std::size_t at = 0;
    std::string error;
    bool damage = false;  // the error is a warning about the pixel data
    std::vector<std::string> notes;
};

Source& sourceOf(png_structp png) { return *static_cast<Source*>(png_get_error_ptr(png)); }

void onError(png_structp png, png_const_charp message)
{
    sourceOf(png).error = message;
    png_longjmp(png, 1);
}

void onWarning(png_structp png, png_const_charp message)
{
    Source& source = sourceOf(png);
    if (isDamage(message) && source.error.empty()) {
        source.error = std::string("the picture's data is damaged (") + message + ")";
        source.damage = true;
        png_longjmp(png, 1);
    }
    source.notes.emplace_back(message);
}

void readBytes(png_structp png, png_bytep out, size_t count)
{
    Source& source = *static_cast<Source*>(png_get_io_ptr(png));
    if (source.file.size() - source.at < count)
        png_error(png, "the file is truncated: its PNG data ends early");
    std::memcpy(out, source.file.data() + source.at, count);
    source.at += count;
}

// The bytes of the file's IDAT chunks, in all: what its pixels are inflated from.
std::uint64_t compressedPixelBytes(std::span<const std::uint8_t> file)
{
    std::uint64_t total = 0;
    for (std::size_t at = 8; file.size() - at >= 12;) {
        const std::uint32_t length = (std::uint32_t{file[at]} << 24) | (std::uint32_t{file[at + 1]} << 16) |
                                     (std::uint32_t{file[at + 2]} << 8) | file[at + 3];
        if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0)
            total += length;
        if (file.size() - at - 12 < length)
            break;
        at += 12 + std::size_t{length};
    }
    return total;
}

// Owns libpng's structures.
struct Reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Reader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// What a read makes, owned outside the function that holds the jump point so that a jump
// out of libpng leaves none of it undefined.
struct Made {
    Decoding decoding;
    std::vector<png_bytep> rows;
    std::vector<std::uint16_t> wide;
    std::vector<std::uint8_t> indices;  // of a palette picture, a byte each
};

// Returns false when libpng gave an error (in source.error) or the picture was refused (in
// made.decoding.outcome).
bool read(Reader& reader, Made& made, const Source& source, std::int64_t maxPixels, const PixelSink& sink)
{
    if (setjmp(png_jmpbuf(reader.png)))
        return false;
    png_read_info(reader.png, reader.info);
    const png_uint_32 width = png_get_image_width(reader.png, reader.info);
    const png_uint_32 height = png_get_image_height(reader.png, reader.info);
    if (static_cast<std::int64_t>(width) * height > maxPixels) {
        made.decoding.outcome = Failure{tooManyPixels(width, height, maxPixels)};
        return false;
    }
    const int depth = png_get_bit_depth(reader.png, reader.info);
    const int colour = png_get_color_type(reader.png, reader.info);
    // Inflating gives at most 1032 bytes a byte: fewer stored bytes cannot hold the rows the
    // header announces, and nothing of their size is made for them.
    const std::uint64_t stored = compressedPixelBytes(source.file);
    const std::uint64_t rowsBytes = static_cast<std::uint64_t>(png_get_rowbytes(reader.png, reader.info)) * height;
    if (stored * 1032 < rowsBytes) {
        made.decoding.outcome = Failure{"not a picture that can be read (its " + std::to_string(stored) +
                                        " bytes of compressed pixel data cannot hold the " + std::to_string(rowsBytes) +
                                        " bytes of a picture of " + std::to_string(width) + " x " +
                                        std::to_string(height) + " pixels)"};
        return false;
    }
    // Every kind becomes R, G, B of its own depth (8 or 16): small greys expanded, grey
    // repeated, alpha dropped. Palette indices are read a byte each and looked up here, since
    // libpng makes those beyond the palette black.
    const bool indexed = colour == PNG_COLOR_TYPE_PALETTE;
    if (indexed)
        png_set_packing(reader.png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(reader.png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(reader.png);
    png_set_strip_alpha(reader.png);
    if (depth == 16)
        png_set_swap(reader.png);
    png_set_interlace_handling(reader.png);
    png_read_update_info(reader.png, reader.info);
    const std::size_t sampleBytes = depth == 16 ? 2 : 1;
    const std::size_t rowSamples = static_cast<std::size_t>(width) * 3;
    if (png_get_rowbytes(reader.png, reader.info) != (indexed ? width : rowSamples * sampleBytes))
        png_error(reader.png, "unexpected row layout after expansion");

    std::uint8_t* out = sink(static_cast<int>(width), static_cast<int>(height));
    made.rows.resize(height);
    if (indexed) {
        made.indices.resize(static_cast<std::size_t>(width) * height);
        for (png_uint_32 y = 0; y < height; ++y)
            made.rows[y] = made.indices.data() + static_cast<std::size_t>(y) * width;
    } else if (depth == 16) {
        made.wide.resize(rowSamples * height);
        for (png_uint_32 y = 0; y < height; ++y)
            made.rows[y] = reinterpret_cast<png_bytep>(made.wide.data() + y * rowSamples);
    } else {
        // The file's first row is the top one; ours is the bottom one.
        for (png_uint_32 y = 0; y < height; ++y)
            made.rows[y] = out + (height - 1 - y) * rowSamples;
    }
    png_read_image(reader.png, made.rows.data());
    // The rest of the file up to its end chunk, so that a cut or damaged end is seen.
    png_read_end(reader.png, nullptr);
    if (indexed) {
        png_colorp palette = nullptr;
        int entries = 0;
        png_get_PLTE(reader.png, reader.info, &palette, &entries);
        const std::uint8_t largest = made.indices.empty() ? 0 : *std::max_element(made.indices.begin(), made.indices.end());
        if (largest >= entries) {
            made.decoding.outcome = Failure{"not a picture that can be read (a pixel has palette index " +
                                            std::to_string(largest) + ", beyond its palette of " +
                                            std::to_string(entries) + " colours)"};
            return false;
        }
        for (png_uint_32 y = 0; y < height; ++y) {
            const std::uint8_t* in = made.indices.data() + static_cast<std::size_t>(y) * width;
            std::uint8_t* to = out + static_cast<std::size_t>(height - 1 - y) * rowSamples;
            for (png_uint_32 x = 0; x < width; ++x) {
                const png_color& c = palette[in[x]];
                to[x * 3] = c.red;
                to[x * 3 + 1] = c.green;
                to[x * 3 + 2] = c.blue;
            }
        }
    }
    if (depth == 16)
        narrowSixteenBits(made.wide.data(), rowSamples, height, out);
    made.decoding.width = static_cast<int>(width);
    made.decoding.height = static_cast<int>(height);
    return true;
}

}  // namespace

Decoding decodePng(std::span<const std::uint8_t> file, std::int64_t maxPixels, const PixelSink& sink)
{
    Made made;
    Source source;
    source.file = file;
    Reader reader;
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, onError, onWarning);
    if (reader.png == nullptr || (reader.info = png_create_info_struct(reader.png)) == nullptr) {
        made.decoding.outcome = Failure{"not enough memory to decode the picture"};
        return made.decoding;
    }
    png_set_read_fn(reader.png, &source, readBytes);
    // Pictures of any shape up to maxPixels are read: libpng's own limit is 1,000,000 a side.
    png_set_user_limits(reader.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    if (!read(reader, made, source, maxPixels, sink) && made.decoding.outcome)
        made.decoding.outcome =
            Failure{source.damage ? source.error : "not a picture that can be read (" + source.error + ")"};
    made.decoding.notes = std::move(source.notes);
    return made.decoding;
}

}  // namespace qelt
