// WebP through libwebp: a still picture whole, an animation's first frame as the file's own
// rectangle for it; alpha dropped. Later frames are not read.
#include "picture/decoding.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

namespace qelt {
namespace {

// Codes outside the listed ones, such as a status added by a newer libwebp, leave the switch and
// are reported by number.
std::string statusText(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OK: return "no error";
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "suspended";
    case VP8_STATUS_USER_ABORT: return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
    }
    return "libwebp status " + std::to_string(static_cast<int>(status));
}

struct DemuxDeleter {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

}  // namespace

// The size limit is checked on header dimensions alone, so sink is asked for memory only once the
// picture is known to fit maxPixels. Width and height are stored in the result only after a full
// decode.
Decoding decodeWebp(std::span<const std::uint8_t> file, std::int64_t maxPixels, const PixelSink& sink)
{
    Decoding decoding;
    // Returns a copy of decoding as it stands, so a note added before the refusal still reaches
    // the caller.
    const auto refuse = [&decoding](std::string reason) {
        decoding.outcome = Failure{std::move(reason)};
        return decoding;
    };
    // The length test comes first because the comparisons and the size field below read bytes 0 to
    // 11.
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WEBP", 4) != 0)
        return refuse("not a picture that can be read (not a WebP file)");
    // The whole of what the RIFF header announces must be there before any memory is asked for.
    const std::uint64_t riff = 8 + (std::uint64_t{file[4]} | std::uint64_t{file[5]} << 8 |
                                    std::uint64_t{file[6]} << 16 | std::uint64_t{file[7]} << 24);
    // The little-endian size field leaves out its own 8-byte chunk header: bytes 24 01 00 00 (hex)
    // give 292, so 300 bytes must be present.
    if (riff > file.size())
        return refuse("the file is cut short (its header gives " + std::to_string(riff) + " bytes, it has " +
                      std::to_string(file.size()) + ")");
    // Bytes after the announced end are left out of everything that follows.
    const std::span<const std::uint8_t> whole = file.first(static_cast<std::size_t>(riff));

    WebPBitstreamFeatures features;
    if (const VP8StatusCode status = WebPGetFeatures(whole.data(), whole.size(), &features); status != VP8_STATUS_OK)
        return refuse("not a picture that can be read (" + statusText(status) + ")");
    std::span<const std::uint8_t> stream = whole;
    int width = features.width;
    int height = features.height;
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux;
    // For an animation, features holds the canvas size, so the frame's own size replaces it below.
    if (features.has_animation) {
        // An animation: the bitstream of its first frame alone.
        const WebPData data{whole.data(), whole.size()};
        demux.reset(WebPDemux(&data));
        if (!demux)
            return refuse("not a picture that can be read (its animation's chunks are damaged)");
        WebPIterator frame;
        // Frame numbers start at 1; 0 would ask libwebp for the last frame.
        if (!WebPDemuxGetFrame(demux.get(), 1, &frame))
            return refuse("not a picture that can be read (its animation has no frame)");
        stream = {frame.fragment.bytes, frame.fragment.size};
        width = frame.width;
        height = frame.height;
        const int canvasWidth = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
        const int canvasHeight = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
        // A 100 x 80 frame on a 200 x 100 canvas is still decoded, at 100 x 80, with this note.
        if (frame.x_offset != 0 || frame.y_offset != 0 || width != canvasWidth || height != canvasHeight)
            decoding.notes.push_back("the first frame, " + std::to_string(width) + " x " + std::to_string(height) +
                                     " pixels, is read without the rest of the " + std::to_string(canvasWidth) +
                                     " x " + std::to_string(canvasHeight) + " canvas");
        // stream outlives the iterator because the fragment points into the caller's file bytes,
        // not into memory the iterator owns.
        WebPDemuxReleaseIterator(&frame);
    }
    if (width <= 0 || height <= 0)
        return refuse("not a picture that can be read (it has no pixels)");
    // Widened before multiplying: 50000 x 50000 is 2,500,000,000, more than a 32-bit int holds.
    if (static_cast<std::int64_t>(width) * height > maxPixels)
        return refuse(tooManyPixels(width, height, maxPixels));

    WebPDecoderConfig config;
    // Also clears the whole struct, so options not set below stay off.
    if (!WebPInitDecoderConfig(&config))
        return refuse("not a picture that can be read (libwebp is not the version built against)");
    std::uint8_t* out = sink(width, height);
    if (out == nullptr)
        return refuse("not enough memory to decode the picture");
    // Straight into our memory, R, G, B, the bottom row first.
    config.options.flip = 1;
    config.output.colorspace = MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out;
    // Rows are packed without padding: a picture 5 wide and 3 high has a stride of 15 and needs 45
    // bytes from sink.
    config.output.u.RGBA.stride = width * 3;
    config.output.u.RGBA.size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    // libwebp checks the stream's own dimensions against this stride and size before writing, so a
    // larger frame fails here instead of running past the buffer.
    const VP8StatusCode status = WebPDecode(stream.data(), stream.size(), &config);
    // Frees only what libwebp allocated itself; out is external and stays with its owner. The
    // output's width and height remain readable for the check below.
    WebPFreeDecBuffer(&config.output);
    if (status == VP8_STATUS_NOT_ENOUGH_DATA)
        return refuse("the picture's data is cut short");
    if (status != VP8_STATUS_OK)
        return refuse("the picture's data is damaged (" + statusText(status) + ")");
    // A stream smaller than its header says fits the buffer and decodes without error, but would
    // leave part of it unfilled, so the sizes must match exactly.
    if (config.output.width != width || config.output.height != height)
        return refuse("the picture's data is damaged (its frame is " + std::to_string(config.output.width) + " x " +
                      std::to_string(config.output.height) + " pixels, its header gives " + std::to_string(width) +
                      " x " + std::to_string(height) + ")");
    decoding.width = width;
    decoding.height = height;
    return decoding;
}

}  // namespace qelt
