// TIFF through libtiff, with its errors and warnings taken per read (TIFFOpenOptions): the
// first page, 8- or 16-bit unsigned samples, grey, grey and alpha, RGB, RGBA or palette,
// in strips or tiles, with any compression the library decodes. Every strip and tile is
// checked against the file before anything of the picture's size is made.
#include "picture/decoding.h"

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

namespace qelt {
namespace {

// The state of one read. libtiff holds a plain pointer to it, both as the file handle and as the
// handlers' user data, so it must outlive the open TIFF. `at` may lie beyond the end of the file
// after a seek.
struct Source {
    std::span<const std::uint8_t> file;
    std::uint64_t at = 0;
    std::string error;  // the first error libtiff gave
    std::vector<std::string> notes;
};

// Text beyond 1023 characters is cut off. The module name goes in front when there is one. The
// argument list is used up here and cannot be formatted a second time.
std::string formatted(const char* module, const char* format, va_list arguments)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    return module && *module ? std::string(module) + ": " + text : std::string(text);
}

// Keeps the first message, as later ones are often only its consequences. An error recorded here
// makes readFirstPage refuse the page even if the pixel calls succeeded. Returning 1 tells libtiff
// that the message is dealt with, so its global handler is not called as well.
int onError(TIFF*, void* user, const char* module, const char* format, va_list arguments)
{
    Source& source = *static_cast<Source*>(user);
    if (source.error.empty())
        source.error = formatted(module, format, arguments);
    return 1;
}

// Warnings that mean made-up pixels refuse the file: libjpeg's about damaged coded data, and
// libtiff's about strip sizes it had to guess (it would read the file's other bytes as pixels).
bool isDamage(const std::string& message)
{
    return isJpegDamage(message) || message.find("StripByteCounts") != message.npos ||
           message.find("TileByteCounts") != message.npos;
}

int onWarning(TIFF*, void* user, const char* module, const char* format, va_list arguments)
{
    Source& source = *static_cast<Source*>(user);
    const std::string text = formatted(nullptr, format, arguments);
    std::string message = module && *module ? std::string(module) + ": " + text : text;
    if (isDamage(text)) {
        if (source.error.empty())
            source.error = "the picture's data is damaged (" + message + ")";
        return 1;
    }
    source.notes.push_back(std::move(message));
    return 1;
}

// Gives what is left when less than `size` remains: at 90 in a file of 100 bytes, a request for 20
// yields 10. A position beyond the end counts as the end, so nothing is copied and 0 is returned.
tmsize_t readProc(thandle_t handle, void* buffer, tmsize_t size)
{
    Source& source = *static_cast<Source*>(handle);
    const std::uint64_t left = source.file.size() - std::min<std::uint64_t>(source.at, source.file.size());
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(size)));
    if (count > 0)
        std::memcpy(buffer, source.file.data() + source.at, count);
    source.at += count;
    return static_cast<tmsize_t>(count);
}

// The file is opened for reading only, so a write is answered with failure.
tmsize_t writeProc(thandle_t, void*, tmsize_t) { return -1; }

// The position is not held to the file's size; readProc copes with one beyond the end. Offsets are
// unsigned, so a step back arrives as a huge number and the sum wraps to the right place: 10 plus
// the unsigned form of -4 gives 6.
toff_t seekProc(thandle_t handle, toff_t offset, int whence)
{
    Source& source = *static_cast<Source*>(handle);
    if (whence == SEEK_SET)
        source.at = offset;
    else if (whence == SEEK_CUR)
        source.at += offset;
    else
        source.at = source.file.size() + offset;
    return source.at;
}

// The bytes belong to the caller of decodeTiff, so there is nothing to close.
int closeProc(thandle_t) { return 0; }

toff_t sizeProc(thandle_t handle) { return static_cast<Source*>(handle)->file.size(); }

// Offers the bytes already in memory as the mapping, so that libtiff can use them without copying
// through readProc. The cast is there because the interface takes a plain void pointer.
int mapProc(thandle_t handle, void** base, toff_t* size)
{
    Source& source = *static_cast<Source*>(handle);
    *base = const_cast<std::uint8_t*>(source.file.data());
    *size = source.file.size();
    return 1;
}

// mapProc made no mapping of its own, so there is none to undo.
void unmapProc(thandle_t, void*, toff_t) {}

// Lets unique_ptr close the file on every way out; closing calls back into closeProc, which needs
// the handle's Source only as a pointer.
struct CloseTiff {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct FreeOptions {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// T must be exactly the type libtiff stores for the tag, because the pointer passes through
// variable arguments unchecked and a T that is too small would be written past its end. The
// library's own default for a missing tag comes before `otherwise`.
template <typename T>
T field(TIFF* tiff, ttag_t tag, T otherwise)
{
    T value = otherwise;
    if (TIFFGetFieldDefaulted(tiff, tag, &value) != 1)
        return otherwise;
    return value;
}

// Used only to word a refusal. Grey, palette and RGB pages, and YCbCr ones with JPEG compression,
// have been accepted before this is called, which is why YCbCr here means without JPEG.
std::string photometricName(std::uint16_t photometric)
{
    switch (photometric) {
    case PHOTOMETRIC_SEPARATED:
        return "CMYK (separated) colour";
    case PHOTOMETRIC_YCBCR:
        return "YCbCr colour without JPEG compression";
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
        return "Lab colour";
    case PHOTOMETRIC_MASK:
        return "a transparency mask";
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV:
        return "LogLuv colour";
    default:
        return "photometric interpretation " + std::to_string(photometric);
    }
}

// How the samples of a row become R, G, B.
struct Layout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samples = 1;  // per pixel, extra ones (alpha) included
    // Chooses the sample type for both the file's rows and the buffer they are spread into.
    bool sixteen = false;
    bool grey = false;
    bool inverted = false;  // grey with 0 as white
    bool palette = false;
    // Each list has one entry for every value a sample can take, 256 or 65536, so a lookup needs
    // no range check. They stay empty for other kinds of page.
    std::array<std::vector<std::uint16_t>, 3> map;  // the palette's R, G, B
};

// Puts `rows` rows of samples (in the file's sample size) at `width` pixels each, from
// `in`, `inStride` bytes apart, into `wide` (16-bit, R, G, B, top row first) starting at
// row `top`, column `left`.
template <typename Sample>
void spread(const Layout& l, const std::uint8_t* in, std::size_t inStride, std::uint32_t rows, std::uint32_t columns,
            std::uint32_t top, std::uint32_t left, Sample* to)
{
    // The largest value of the type, 255 or 65535. The complement is computed as an int, so it is
    // cast back. An inverted 8-bit sample of 30 becomes 225.
    const Sample full = static_cast<Sample>(~Sample{0});
    for (std::uint32_t r = 0; r < rows; ++r) {
        // `in` and `inStride` must suit the alignment of Sample. They do because the buffers start
        // at freshly allocated memory and the strides are whole pixels.
        const Sample* row = reinterpret_cast<const Sample*>(in + r * inStride);
        // With a width of 100, top 16, left 32 and r 2, the row starts at pixel 18 * 100 + 32 =
        // 1832, which is sample 5496.
        Sample* out = to + (static_cast<std::size_t>(top + r) * l.width + left) * 3;
        for (std::uint32_t c = 0; c < columns; ++c) {
            // Steps over all samples of a pixel but reads at most the first three, which is how
            // alpha is dropped: in an RGBA row, pixel 2 starts at sample 8 and sample 11 is left
            // alone.
            const Sample* s = row + static_cast<std::size_t>(c) * l.samples;
            if (l.palette) {
                for (std::size_t k = 0; k < 3; ++k)
                    out[c * 3 + k] = static_cast<Sample>(l.map[k][s[0]]);
            } else if (l.grey) {
                const Sample v = l.inverted ? static_cast<Sample>(full - s[0]) : s[0];
                out[c * 3] = out[c * 3 + 1] = out[c * 3 + 2] = v;
            } else {
                out[c * 3] = s[0];
                out[c * 3 + 1] = s[1];
                out[c * 3 + 2] = s[2];
            }
        }
    }
}

// A buffer of `size` bytes left unwritten: every byte is decoded into before it is read.
std::unique_ptr<std::uint8_t[]> scratch(std::size_t size) { return std::make_unique_for_overwrite<std::uint8_t[]>(size); }

Outcome<> readPixels(TIFF* tiff, const Layout& l, void* top)
{
    const std::size_t sampleBytes = l.sixteen ? 2 : 1;
    const std::size_t pixelBytes = sampleBytes * l.samples;
    auto place = [&](const std::uint8_t* in, std::size_t stride, std::uint32_t rows, std::uint32_t columns,
                     std::uint32_t y, std::uint32_t x) {
        if (l.sixteen)
            spread(l, in, stride, rows, columns, y, x, static_cast<std::uint16_t*>(top));
        else
            spread(l, in, stride, rows, columns, y, x, static_cast<std::uint8_t*>(top));
    };
    if (TIFFIsTiled(tiff)) {
        // Tiles may be larger than the picture (small pictures in a writer's default tiles):
        // the parts beyond it are decoded and left out.
        const std::uint32_t tileWidth = field<std::uint32_t>(tiff, TIFFTAG_TILEWIDTH, 0);
        const std::uint32_t tileHeight = field<std::uint32_t>(tiff, TIFFTAG_TILELENGTH, 0);
        const tmsize_t tileBytes = TIFFTileSize(tiff);
        if (tileWidth == 0 || tileHeight == 0 || tileBytes <= 0 ||
            static_cast<std::size_t>(tileBytes) < pixelBytes * tileWidth * tileHeight)
            return Failure{"its tiles are smaller than their pixels"};
        const auto tile = scratch(static_cast<std::size_t>(tileBytes));
        for (std::uint32_t y = 0; y < l.height; y += tileHeight)
            for (std::uint32_t x = 0; x < l.width; x += tileWidth) {
                if (TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, x, y, 0, 0), tile.get(), tileBytes) != tileBytes)
                    return Failure{"the tile at " + std::to_string(x) + ", " + std::to_string(y) + " cannot be decoded"};
                place(tile.get(), pixelBytes * tileWidth, std::min(tileHeight, l.height - y),
                      std::min(tileWidth, l.width - x), y, x);
            }
        return {};
    }
    const std::uint32_t rowsPerStrip = std::min(field<std::uint32_t>(tiff, TIFFTAG_ROWSPERSTRIP, l.height), l.height);
    const tmsize_t stripBytes = TIFFStripSize(tiff);
    const std::size_t rowBytes = pixelBytes * l.width;
    if (rowsPerStrip == 0 || stripBytes <= 0 || static_cast<std::size_t>(stripBytes) < rowBytes * rowsPerStrip)
        return Failure{"its strips are smaller than their rows"};
    const auto strip = scratch(static_cast<std::size_t>(stripBytes));
    for (std::uint32_t y = 0, s = 0; y < l.height; y += rowsPerStrip, ++s) {
        const std::uint32_t rows = std::min(rowsPerStrip, l.height - y);
        const tmsize_t got = TIFFReadEncodedStrip(tiff, s, strip.get(), static_cast<tmsize_t>(rowBytes * rows));
        if (got != static_cast<tmsize_t>(rowBytes * rows))
            return Failure{"strip " + std::to_string(s) + " cannot be decoded"};
        place(strip.get(), rowBytes, rows, l.width, y, 0);
    }
    return {};
}

// The most bytes of pixels one stored byte can give under a compression scheme: exact for
// none, the scheme's own limit for PackBits, LZW, Deflate and JPEG, and a generous one for
// the others. A strip or tile announcing more than its bytes can give is a lie about its size.
std::uint64_t largestExpansion(std::uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 64;  // a run of 128 bytes in 2
    case COMPRESSION_LZW:
        return 4096;  // a string of at most 4096 bytes a code of 9 bits or more
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return 1032;  // 258 bytes a length and distance of 1 bit each
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
        return 2048;  // at least a bit for each block of 64 samples
    default:
        return 65536;
    }
}

// Whether a strip's zlib stream ends with its checksum where its data ends, giving at least
// the strip's bytes. The codec stops once it has the bytes it asked for, before the checksum,
// so damage in the middle of a stream would otherwise pass.
bool deflateStreamWhole(const std::uint8_t* data, std::size_t size, std::uint64_t needed)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
    std::array<Bytef, 1 << 15> out;
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_BUF_ERROR && stream.avail_out != 0)
            break;  // the data ended before the stream did
        if (status == Z_BUF_ERROR)
            status = Z_OK;
    }
    const bool whole = status == Z_STREAM_END && stream.avail_in == 0 && size == stream.total_in &&
                       stream.total_out >= needed;
    inflateEnd(&stream);
    return whole;
}

// The size of a file's header: no strip or tile may start inside it.
std::uint64_t headerBytes(std::span<const std::uint8_t> file)
{
    return file.size() > 3 && (file[2] == '+' || file[3] == '+') ? 16 : 8;  // BigTIFF's or the classic one
}

// Checks each strip or tile against the file before any of it is decoded: it starts after the
// file's header and inside the file, its bytes can give the pixels it holds (all of them when
// uncompressed), and a Deflate stream ends with its checksum where its data ends.
Outcome<> checkStoredData(TIFF* tiff, std::span<const std::uint8_t> file, const Layout& l, std::uint16_t compression)
{
    const bool tiled = TIFFIsTiled(tiff);
    const char* kind = tiled ? "tile" : "strip";
    const std::uint32_t count = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    const std::uint32_t rowsPerStrip = std::min(field<std::uint32_t>(tiff, TIFFTAG_ROWSPERSTRIP, l.height), l.height);
    if (count == 0 || (!tiled && rowsPerStrip == 0))
        return Failure{"its first page holds no pixel data"};
    const std::uint64_t header = headerBytes(file);
    const std::uint64_t expansion = largestExpansion(compression);
    const bool deflate = compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE;
    for (std::uint32_t s = 0; s < count; ++s) {
        const std::string which = std::string(kind) + " " + std::to_string(s);
        const std::uint64_t offset = TIFFGetStrileOffset(tiff, s);
        const std::uint64_t bytes = TIFFGetStrileByteCount(tiff, s);
        const std::uint32_t rows = tiled ? 0 : std::min(rowsPerStrip, l.height - std::min(l.height, s * rowsPerStrip));
        const std::uint64_t needed = tiled ? static_cast<std::uint64_t>(TIFFTileSize64(tiff))
                                           : static_cast<std::uint64_t>(TIFFVStripSize64(tiff, rows));
        if (bytes == 0)
            return Failure{"its " + which + " has no stored bytes"};
        if (offset < header)
            return Failure{"its " + which + " would start at byte " + std::to_string(offset) +
                           ", inside the file's header of " + std::to_string(header) + " bytes"};
        if (offset > file.size() || bytes > file.size() - offset)
            return Failure{"the file is truncated: its " + which + " needs bytes " + std::to_string(offset) + " to " +
                           std::to_string(offset + bytes) + ", the file has only " + std::to_string(file.size())};
        if (compression == COMPRESSION_NONE && bytes < needed)
            return Failure{"its " + which + " stores " + std::to_string(bytes) + " bytes, fewer than the " +
                           std::to_string(needed) + " its pixels take"};
        if (bytes * expansion < needed)
            return Failure{"its " + which + " stores " + std::to_string(bytes) + " bytes, which cannot give the " +
                           std::to_string(needed) + " bytes of its pixels"};
        if (deflate && !deflateStreamWhole(file.data() + offset, static_cast<std::size_t>(bytes), needed))
            return Failure{"the picture's data is damaged (the Deflate stream of its " + which +
                           " does not end with its checksum where its data ends)"};
    }
    return {};
}

// The pixels of an old-style JPEG page, which libtiff gives only through its RGBA interface,
// into `out` (R, G, B, bottom row first).
Outcome<> readOldJpeg(TIFF* tiff, const Layout& l, std::uint8_t* out)
{
    const std::size_t pixels = static_cast<std::size_t>(l.width) * l.height;
    const auto raster = std::make_unique_for_overwrite<std::uint32_t[]>(pixels);
    if (TIFFReadRGBAImageOriented(tiff, l.width, l.height, raster.get(), ORIENTATION_BOTLEFT, 1) != 1)
        return Failure{"its old-style JPEG data cannot be decoded"};
    for (std::size_t i = 0; i < pixels; ++i) {
        out[i * 3] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
        out[i * 3 + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
        out[i * 3 + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
    }
    return {};
}

// The value of a SHORT tag of the file's first directory as stored, before libtiff mends it
// (it takes a palette page without its colour map for grey, for instance).
std::optional<std::uint16_t> storedShort(std::span<const std::uint8_t> file, std::uint16_t tag)
{
    if (file.size() < 16)
        return std::nullopt;
    const bool big = file[0] == 'M';
    auto number = [&](std::uint64_t at, int size) -> std::optional<std::uint64_t> {
        if (at > file.size() || static_cast<std::uint64_t>(size) > file.size() - at)
            return std::nullopt;
        std::uint64_t v = 0;
        for (int i = 0; i < size; ++i)
            v |= static_cast<std::uint64_t>(file[at + static_cast<std::size_t>(big ? size - 1 - i : i)]) << (8 * i);
        return v;
    };
    const bool bigTiff = file[2] == '+' || file[3] == '+';
    const int offsetSize = bigTiff ? 8 : 4, countSize = bigTiff ? 8 : 2, entrySize = bigTiff ? 20 : 12;
    const std::optional<std::uint64_t> directory = number(bigTiff ? 8 : 4, offsetSize);
    if (!directory)
        return std::nullopt;
    const std::optional<std::uint64_t> entries = number(*directory, countSize);
    if (!entries)
        return std::nullopt;
    for (std::uint64_t e = 0; e < std::min<std::uint64_t>(*entries, 4096); ++e) {
        const std::uint64_t at = *directory + static_cast<std::uint64_t>(countSize) + e * static_cast<std::uint64_t>(entrySize);
        const std::optional<std::uint64_t> found = number(at, 2), type = number(at + 2, 2);
        if (!found || !type)
            return std::nullopt;
        if (*found == tag && *type == TIFF_SHORT)
            if (const std::optional<std::uint64_t> value = number(at + 4 + static_cast<std::uint64_t>(offsetSize), 2))
                return static_cast<std::uint16_t>(*value);
    }
    return std::nullopt;
}

// Reads the first page of an open file into the sink.
Decoding readFirstPage(TIFF* tiff, Source& source, std::int64_t maxPixels, const PixelSink& sink)
{
    Decoding decoding;
    auto refuse = [&](std::string reason) {
        decoding.outcome = Failure{std::move(reason)};
        return decoding;
    };
    auto notRead = [&](const std::string& what) { return refuse("a TIFF file of " + what + ", which is not read"); };
    auto unreadable = [&](const std::string& why) { return refuse("not a picture that can be read (" + why + ")"); };
    if (!source.error.empty())
        return unreadable(source.error);
    Layout l;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &l.width) != 1 || TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &l.height) != 1 ||
        l.width == 0 || l.height == 0)
        return unreadable("its first page gives no width and height");
    if (static_cast<std::uint64_t>(l.width) * l.height > static_cast<std::uint64_t>(maxPixels))
        return refuse(tooManyPixels(l.width, l.height, maxPixels));
    const auto format = field<std::uint16_t>(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    const auto bits = field<std::uint16_t>(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    const auto planar = field<std::uint16_t>(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const auto compression = field<std::uint16_t>(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    l.samples = field<std::uint16_t>(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    std::uint16_t photometric = 0;
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1)
        return unreadable("its first page does not say how its samples make colours");
    if (format == SAMPLEFORMAT_IEEEFP)
        return notRead("floating-point samples");
    if (format == SAMPLEFORMAT_INT)
        return notRead("signed integer samples");
    if (format != SAMPLEFORMAT_UINT)
        return notRead("sample format " + std::to_string(format));
    if (bits != 8 && bits != 16)
        return notRead(std::to_string(bits) + "-bit samples");
    if (planar != PLANARCONFIG_CONTIG)
        return notRead("samples stored in separate planes");
    if (compression == COMPRESSION_OJPEG && !TIFFIsCODECConfigured(compression))
        return refuse("a TIFF file of old-style JPEG compression (6), which the installed TIFF library does not decode");
    if (!TIFFIsCODECConfigured(compression))
        return notRead("compression scheme " + std::to_string(compression));
    l.sixteen = bits == 16;
    const bool oldJpeg = compression == COMPRESSION_OJPEG;
    if (oldJpeg && l.sixteen)
        return notRead("16-bit old-style JPEG samples");
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
        // The codec gives such pages as R, G, B.
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        photometric = PHOTOMETRIC_RGB;
    }
    if (oldJpeg && photometric == PHOTOMETRIC_YCBCR)
        photometric = PHOTOMETRIC_RGB;  // converted by libtiff's RGBA interface
    // libtiff reads a palette page without its colour map as grey or RGB; its indices are no colours.
    if (storedShort(source.file, TIFFTAG_PHOTOMETRIC) == PHOTOMETRIC_PALETTE && photometric != PHOTOMETRIC_PALETTE)
        return unreadable("a palette page without its colour map");
    std::uint16_t fewest = 1, most = 1;
    if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) {
        l.grey = true;
        l.inverted = photometric == PHOTOMETRIC_MINISWHITE;
        most = 2;  // grey and alpha
    } else if (photometric == PHOTOMETRIC_PALETTE) {
        l.palette = true;
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (l.samples != 1 || TIFFGetField(tiff, TIFFTAG_COLORMAP, &r, &g, &b) != 1)
            return unreadable("a palette page without its colour map");
        const std::size_t entries = std::size_t{1} << bits;
        // The palette's 16-bit entries are brought to the samples' size by the same rule.
        std::uint16_t largest = 0;
        for (const std::uint16_t* channel : {r, g, b})
            largest = std::max(largest, *std::max_element(channel, channel + entries));
        const bool keep = largest <= 255 || l.sixteen;
        const std::uint16_t* channels[3] = {r, g, b};
        for (std::size_t k = 0; k < 3; ++k)
            for (std::size_t e = 0; e < entries; ++e)
                l.map[k].push_back(keep ? channels[k][e] : static_cast<std::uint16_t>(channels[k][e] >> 8));
    } else if (photometric == PHOTOMETRIC_RGB) {
        fewest = 3;
        most = 4;  // R, G, B and alpha
    } else {
        return notRead(photometricName(photometric));
    }
    // Samples a pixel beyond the layout's would only size the codec's buffers.
    if (l.samples < fewest || l.samples > most)
        return unreadable(std::string(l.palette ? "a palette" : l.grey ? "a grey" : "an RGB") + " page with " +
                          std::to_string(l.samples) + " samples a pixel");
    if (oldJpeg) {
        // Its pixels come from a JPEG stream that the strips need not describe.
        if (static_cast<std::uint64_t>(l.width) * l.height * 3 > source.file.size() * largestExpansion(compression))
            return unreadable("its " + std::to_string(source.file.size()) + " bytes cannot hold a picture of " +
                              std::to_string(l.width) + " x " + std::to_string(l.height) + " pixels");
    } else if (const Outcome<> stored = checkStoredData(tiff, source.file, l, compression); !stored) {
        return unreadable(stored.error());
    }
    if (!source.error.empty())
        return unreadable(source.error);

    std::uint8_t* out = sink(static_cast<int>(l.width), static_cast<int>(l.height));
    Outcome<> pixels;
    if (oldJpeg) {
        pixels = readOldJpeg(tiff, l, out);
    } else if (l.sixteen) {
        std::vector<std::uint16_t> wide(static_cast<std::size_t>(l.width) * l.height * 3);
        pixels = readPixels(tiff, l, wide.data());
        if (pixels)
            narrowSixteenBits(wide.data(), static_cast<std::size_t>(l.width) * 3, l.height, out);
    } else {
        // Decoded top row first, then turned over in place: ours is the bottom row first.
        pixels = readPixels(tiff, l, out);
        if (pixels) {
            const std::size_t rowBytes = static_cast<std::size_t>(l.width) * 3;
            for (std::uint32_t y = 0; y < l.height / 2; ++y)
                std::swap_ranges(out + y * rowBytes, out + (y + 1) * rowBytes, out + (l.height - 1 - y) * rowBytes);
        }
    }
    if (!pixels || !source.error.empty())
        return unreadable(source.error.empty() ? pixels.error() : source.error);
    decoding.width = static_cast<int>(l.width);
    decoding.height = static_cast<int>(l.height);
    return decoding;
}

}  // namespace

// Opens the bytes as a TIFF file, leaves the page to readFirstPage and gathers libtiff's messages
// into the result, whether or not the read succeeds.
Decoding decodeTiff(std::span<const std::uint8_t> file, std::int64_t maxPixels, const PixelSink& sink)
{
    // Declared before `options` and `tiff`, so it is destroyed after them: closing the file still
    // calls procedures that are given this address.
    Source source;
    source.file = file;
    std::unique_ptr<TIFFOpenOptions, FreeOptions> options(TIFFOpenOptionsAlloc());
    if (!options) {
        Decoding refused;
        refused.outcome = Failure{"not enough memory to decode the picture"};
        return refused;
    }
    // Set on the options rather than on the open file, so that errors met while opening are caught
    // too.
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, &source);
    // No single buffer of the codec larger than the largest picture's 16-bit samples.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(maxPixels) * 4 * 2 + (64 << 20));
    std::unique_ptr<TIFF, CloseTiff> tiff(TIFFClientOpenExt("TIFF", "r", &source, readProc, writeProc, seekProc,
                                                            closeProc, sizeProc, mapProc, unmapProc, options.get()));
    Decoding decoding;
    if (!tiff) {
        decoding.outcome = Failure{"not a picture that can be read (" +
                                   (source.error.empty() ? std::string("its header cannot be read") : source.error) + ")"};
    } else {
        decoding = readFirstPage(tiff.get(), source, maxPixels, sink);
        // Counted only after a successful read, because counting follows the chain of pages
        // through the file. An error met there no longer affects the outcome, so a damaged later
        // page does not cost the first one.
        if (decoding.outcome) {
            const tdir_t pages = TIFFNumberOfDirectories(tiff.get());
            if (pages > 1)
                source.notes.push_back("the file holds " + std::to_string(pages) + " pages; the first is read");
        }
    }
    // Also done for a refused file, so that the warnings leading up to the failure can be shown.
    decoding.notes.insert(decoding.notes.begin(), source.notes.begin(), source.notes.end());
    return decoding;
}

}  // namespace qelt
