// TIFF through libtiff, with its errors and warnings taken per read (TIFFOpenOptions): the
// first page, 8- or 16-bit unsigned samples, grey, grey and alpha, RGB, RGBA or palette,
// in strips or tiles, with any compression the library decodes.
#include "picture/decoding.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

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

// A warning becomes a note and does not stop the read.
int onWarning(TIFF*, void* user, const char* module, const char* format, va_list arguments)
{
    static_cast<Source*>(user)->notes.push_back(formatted(module, format, arguments));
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

// Decodes one tile or strip at a time into a scratch buffer and copies its visible part to `top`,
// which must hold width x height x 3 samples of the size `sixteen` says. Rows land top first.
// After a failure the buffer is only partly filled, and the caller refuses the picture.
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
        // Zero stands for a missing size and is refused below. For a picture 100 pixels wide, the
        // widest tile accepted is (100 + 15) / 16 * 16 = 112.
        const std::uint32_t tileWidth = field<std::uint32_t>(tiff, TIFFTAG_TILEWIDTH, 0);
        const std::uint32_t tileHeight = field<std::uint32_t>(tiff, TIFFTAG_TILELENGTH, 0);
        // A tile larger than the picture rounded up to 16 pixels is refused before it is made.
        if (tileWidth == 0 || tileHeight == 0 || tileWidth > (l.width + 15) / 16 * 16 ||
            tileHeight > (l.height + 15) / 16 * 16)
            return Failure{"its tiles of " + std::to_string(tileWidth) + " x " + std::to_string(tileHeight) +
                           " pixels do not fit a picture of " + std::to_string(l.width) + " x " +
                           std::to_string(l.height)};
        const tmsize_t tileBytes = TIFFTileSize(tiff);
        // spread trusts the buffer to hold every pixel of the tile, so this is checked first: 64 x
        // 64 pixels of 8-bit RGB need 12288 bytes.
        if (tileBytes <= 0 || static_cast<std::size_t>(tileBytes) < pixelBytes * tileWidth * tileHeight)
            return Failure{"its tiles are smaller than their pixels"};
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileBytes));
        for (std::uint32_t y = 0; y < l.height; y += tileHeight)
            for (std::uint32_t x = 0; x < l.width; x += tileWidth) {
                // The scratch buffer is used again for each tile, so a short result would leave
                // pixels of the tile before it in the picture. Only a full tile is accepted.
                if (TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, x, y, 0, 0), tile.data(), tileBytes) != tileBytes)
                    return Failure{"the tile at " + std::to_string(x) + ", " + std::to_string(y) + " cannot be decoded"};
                // Tiles at the right and bottom edges are stored at full size, so the stride
                // remains that of a whole tile while rows and columns are clipped. At a width of
                // 100, tiles of 64 give 64 and then 36 columns.
                place(tile.data(), pixelBytes * tileWidth, std::min(tileHeight, l.height - y),
                      std::min(tileWidth, l.width - x), y, x);
            }
        return {};
    }
    // Without the tag libtiff reports the largest 32-bit number, meaning a single strip. Limiting
    // it to the height keeps the sizes below sensible and the row counter from wrapping.
    const std::uint32_t rowsPerStrip = std::min(field<std::uint32_t>(tiff, TIFFTAG_ROWSPERSTRIP, l.height), l.height);
    const tmsize_t stripBytes = TIFFStripSize(tiff);
    const std::size_t rowBytes = pixelBytes * l.width;
    if (rowsPerStrip == 0 || stripBytes <= 0 || static_cast<std::size_t>(stripBytes) < rowBytes * rowsPerStrip)
        return Failure{"its strips are smaller than their rows"};
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(stripBytes));
    // The samples are not in separate planes, so strip numbers simply follow the rows downwards. A
    // height of 100 with 32 rows a strip gives four strips, the last with 4 rows.
    for (std::uint32_t y = 0, s = 0; y < l.height; y += rowsPerStrip, ++s) {
        const std::uint32_t rows = std::min(rowsPerStrip, l.height - y);
        // Asks for just the rows that exist, since the last strip may be shorter, and then
        // requires exactly that many bytes.
        const tmsize_t got = TIFFReadEncodedStrip(tiff, s, strip.data(), static_cast<tmsize_t>(rowBytes * rows));
        if (got != static_cast<tmsize_t>(rowBytes * rows))
            return Failure{"strip " + std::to_string(s) + " cannot be decoded"};
        place(strip.data(), rowBytes, rows, l.width, y, 0);
    }
    return {};
}

// Reads the first page of an open file into the sink.
Decoding readFirstPage(TIFF* tiff, Source& source, std::int64_t maxPixels, const PixelSink& sink)
{
    // The checks all come before the sink is called, so a page that is refused for its kind or
    // size takes no memory for pixels.
    Decoding decoding;
    // Returns a copy of `decoding` with the reason set, so that a check can end the function in
    // one statement.
    auto refuse = [&](std::string reason) {
        decoding.outcome = Failure{std::move(reason)};
        return decoding;
    };
    auto notRead = [&](const std::string& what) { return refuse("a TIFF file of " + what + ", which is not read"); };
    Layout l;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &l.width) != 1 || TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &l.height) != 1 ||
        l.width == 0 || l.height == 0)
        return refuse("not a picture that can be read (its first page gives no width and height)");
    // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass as small.
    if (static_cast<std::uint64_t>(l.width) * l.height > static_cast<std::uint64_t>(maxPixels))
        return refuse(tooManyPixels(l.width, l.height, maxPixels));
    const auto format = field<std::uint16_t>(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    // A page without this tag counts as 1 bit a sample, and so is refused just below.
    const auto bits = field<std::uint16_t>(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    const auto planar = field<std::uint16_t>(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const auto compression = field<std::uint16_t>(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    l.samples = field<std::uint16_t>(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    std::uint16_t photometric = 0;
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1)
        return refuse("not a picture that can be read (its first page does not say how its samples make colours)");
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
    // Which codecs are present depends on how the library was built, so this is asked before any
    // data is decoded.
    if (!TIFFIsCODECConfigured(compression))
        return notRead("compression scheme " + std::to_string(compression));
    l.sixteen = bits == 16;
    // Must come before readPixels: the setting changes the strip and tile sizes libtiff reports as
    // well as the samples it delivers. From here on the page is handled as plain RGB.
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
        // The codec gives such pages as R, G, B.
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        photometric = PHOTOMETRIC_RGB;
    }
    if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) {
        l.grey = true;
        l.inverted = photometric == PHOTOMETRIC_MINISWHITE;
    } else if (photometric == PHOTOMETRIC_PALETTE) {
        l.palette = true;
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (l.samples != 1 || TIFFGetField(tiff, TIFFTAG_COLORMAP, &r, &g, &b) != 1)
            return refuse("not a picture that can be read (its palette is missing)");
        // The three arrays belong to libtiff and each hold this many entries, 256 or 65536; what
        // is needed of them is copied into the layout.
        const std::size_t entries = std::size_t{1} << bits;
        // The palette's 16-bit entries are brought to the samples' size by the same rule.
        std::uint16_t largest = 0;
        // Looks at all three channels together, so that one rule applies to them all and the
        // colours do not shift.
        for (const std::uint16_t* channel : {r, g, b})
            largest = std::max(largest, *std::max_element(channel, channel + entries));
        // A palette whose largest entry is 200 is kept as it is, while one reaching 65280 is
        // shifted, making that entry 255. For 16-bit samples the entries stay whole, because
        // narrowSixteenBits applies the rule to the finished picture.
        const bool keep = largest <= 255 || l.sixteen;
        const std::uint16_t* channels[3] = {r, g, b};
        for (std::size_t k = 0; k < 3; ++k)
            for (std::size_t e = 0; e < entries; ++e)
                l.map[k].push_back(keep ? channels[k][e] : static_cast<std::uint16_t>(channels[k][e] >> 8));
    } else if (photometric != PHOTOMETRIC_RGB) {
        return notRead(photometricName(photometric));
    }
    // spread reads three samples for each RGB pixel, so fewer would take it into the next pixel or
    // past the buffer. More than three are fine.
    if (photometric == PHOTOMETRIC_RGB && l.samples < 3)
        return refuse("not a picture that can be read (an RGB page with " + std::to_string(l.samples) +
                      " samples a pixel)");
    // Only a grey page can still get here with none, as palette pages need exactly one sample and
    // RGB pages three.
    if (l.samples == 0)
        return refuse("not a picture that can be read (its pixels have no samples)");

    std::uint8_t* out = sink(static_cast<int>(l.width), static_cast<int>(l.height));
    Outcome<> pixels;
    // 16-bit pages need a buffer of their own, 6 bytes a pixel, because the sink's memory holds
    // only 8-bit samples. narrowSixteenBits also turns the rows over, so this branch has no swap.
    if (l.sixteen) {
        std::vector<std::uint16_t> wide(static_cast<std::size_t>(l.width) * l.height * 3);
        pixels = readPixels(tiff, l, wide.data());
        if (pixels)
            narrowSixteenBits(wide.data(), static_cast<std::size_t>(l.width) * 3, l.height, out);
    } else {
        // Decoded top row first, then turned over in place: ours is the bottom row first.
        pixels = readPixels(tiff, l, out);
        if (pixels) {
            const std::size_t rowBytes = static_cast<std::size_t>(l.width) * 3;
            // Swaps rows from the outside in. With 5 rows, 0 changes with 4 and 1 with 3, and the
            // middle one stays where it is.
            for (std::uint32_t y = 0; y < l.height / 2; ++y)
                std::swap_ranges(out + y * rowBytes, out + (y + 1) * rowBytes, out + (l.height - 1 - y) * rowBytes);
        }
    }
    // libtiff's own message is preferred, as it gives the cause where readPixels knows only which
    // strip or tile failed.
    if (!pixels || !source.error.empty())
        return refuse("not a picture that can be read (" + (source.error.empty() ? pixels.error() : source.error) + ")");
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
