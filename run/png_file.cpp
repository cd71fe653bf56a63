#include "run/png_file.h"

#include "base/row_order.h"
#include "base/atomic_file.h"

#include <png.h>
#include <zlib.h>

#include <new>
#include <vector>

namespace qelt {
namespace {

// Label and result pictures are flat areas: each row filtered against its left neighbour
// (mostly zeros) and packed as runs. On the 2-megapixel retina result this encodes in about
// a fifth of the time of zlib's default level with libpng's adaptive filters, for files about
// twice as large (53 KB instead of 27 KB).
constexpr int kCompressionLevel = 1;

struct Sink {
    std::vector<std::uint8_t> bytes;
    std::string error;
};

void onError(png_structp png, png_const_charp message)
{
    static_cast<Sink*>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void append(png_structp png, png_bytep data, size_t count)
{
    auto& bytes = static_cast<Sink*>(png_get_io_ptr(png))->bytes;
    try {
        bytes.insert(bytes.end(), data, data + count);
    } catch (const std::bad_alloc&) {
        png_error(png, "not enough memory");
    }
}

void flush(png_structp) {}

struct Writer {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Writer() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// Encodes into sink.bytes; false when libpng gave an error (in sink.error). The rows live
// outside, so that a jump out of libpng leaves nothing undefined.
bool encode(Writer& writer, std::vector<png_const_bytep>& rows, int width, int height, int bitDepth, int colourType)
{
    if (setjmp(png_jmpbuf(writer.png)))
        return false;
    png_set_IHDR(writer.png, writer.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bitDepth,
                 colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(writer.png, kCompressionLevel);
    png_set_compression_strategy(writer.png, Z_RLE);
    png_set_filter(writer.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(writer.png, writer.info);
    png_write_rows(writer.png, const_cast<png_bytepp>(rows.data()), static_cast<png_uint_32>(height));
    png_write_end(writer.png, writer.info);
    return true;
}

// Encodes rows (the file's first row first) of width x height pixels and writes the file
// whole under its name.
Outcome<> writeRows(const std::string& path, std::vector<png_const_bytep>& rows, int width, int height, int bitDepth,
                    int colourType)
{
    // Encoded in memory first, so that every byte of the file goes through one checked write.
    Sink sink;
    Writer writer;
    writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, onError, onWarning);
    if (writer.png == nullptr || (writer.info = png_create_info_struct(writer.png)) == nullptr)
        return Failure{path + ": cannot be written (not enough memory)"};
    png_set_write_fn(writer.png, &sink, append, flush);
    // Any picture the programs read may be written: libpng's own limit is 1,000,000 a side.
    png_set_user_limits(writer.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    if (!encode(writer, rows, width, height, bitDepth, colourType))
        return Failure{path + ": cannot be written (" + sink.error + ")"};
    AtomicFile file;
    if (!file.open(path) || !file.write(sink.bytes.data(), sink.bytes.size()) || !file.commit())
        return Failure{path + ": cannot be written (" + file.reason() + ")"};
    return {};
}

}  // namespace

Outcome<> writePngFile(const std::string& path, std::span<const std::uint8_t> buffer, int width, int height)
{
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    if (width <= 0 || height <= 0 || buffer.size() != rowBytes * static_cast<std::size_t>(height))
        return Failure{path + ": cannot be written (the picture has no pixels)"};
    // The buffer's row 0 is the bottom row; the file's first row is the top one.
    std::vector<png_const_bytep> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[static_cast<std::size_t>(y)] = buffer.data() + static_cast<std::size_t>(turnedRow(y, height)) * rowBytes;
    return writeRows(path, rows, width, height, 8, PNG_COLOR_TYPE_RGB);
}

Outcome<> writeLabelPngFile(const std::string& path, std::span<const std::int32_t> labels, int rows, int cols)
{
    const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    if (rows <= 0 || cols <= 0 || labels.size() != count)
        return Failure{path + ": cannot be written (the label map has no pixels)"};
    // 16-bit samples, most significant byte first.
    std::vector<std::uint8_t> samples;
    try {
        samples.resize(count * 2);
    } catch (const std::bad_alloc&) {
        return Failure{path + ": cannot be written (not enough memory)"};
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t label = labels[i];
        if (label < 0 || label > 65535)
            return Failure{path + ": cannot be written (label " + std::to_string(label) +
                           " does not fit a 16-bit PNG; save the labels as .npy)"};
        samples[2 * i] = static_cast<std::uint8_t>(label >> 8);
        samples[2 * i + 1] = static_cast<std::uint8_t>(label & 0xFF);
    }
    std::vector<png_const_bytep> rowStarts(static_cast<std::size_t>(rows));
    for (int y = 0; y < rows; ++y)
        rowStarts[static_cast<std::size_t>(y)] = samples.data() + static_cast<std::size_t>(y) * cols * 2;
    return writeRows(path, rowStarts, cols, rows, 16, PNG_COLOR_TYPE_GRAY);
}

}  // namespace qelt
