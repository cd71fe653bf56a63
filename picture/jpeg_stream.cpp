#include "picture/jpeg_stream.h"

namespace qelt {
namespace {

constexpr std::uint8_t kMarker = 0xFF;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kStartOfScan = 0xDA;

bool isRestart(std::uint8_t code) { return code >= 0xD0 && code <= 0xD7; }

const char* const kTruncated = "the file is truncated: its JPEG data ends before the end-of-image mark";

}  // namespace

bool looksLikeJpeg(const std::uint8_t* bytes, std::size_t size)
{
    return size >= 3 && bytes[0] == kMarker && bytes[1] == 0xD8 && bytes[2] == kMarker;
}

Outcome<> checkJpegComplete(const std::uint8_t* bytes, std::size_t size)
{
    std::uint64_t coded = 0;
    return walkJpeg(bytes, size, coded);
}

std::uint64_t jpegCodedBytes(const std::uint8_t* bytes, std::size_t size)
{
    std::uint64_t coded = 0;
    walkJpeg(bytes, size, coded);
    return coded;
}

Outcome<> walkJpeg(const std::uint8_t* bytes, std::size_t size, std::uint64_t& coded)
{
    if (!looksLikeJpeg(bytes, size))
        return {};
    std::size_t at = 2;
    while (true) {
        // Bytes between segments are tolerated by decoders; skip to the next marker.
        while (at < size && bytes[at] != kMarker)
            ++at;
        while (at < size && bytes[at] == kMarker)
            ++at;
        if (at >= size)
            return Failure{kTruncated};
        const std::uint8_t code = bytes[at++];
        if (code == kEndOfImage)
            return {};
        if (code == 0x01 || isRestart(code))
            continue;  // markers without a segment
        if (size - at < 2)
            return Failure{kTruncated};
        const std::size_t length = (static_cast<std::size_t>(bytes[at]) << 8) | bytes[at + 1];
        if (length < 2)
            return {};  // malformed: the decoder gives its own reason
        if (size - at < length)
            return Failure{kTruncated};
        at += length;
        if (code != kStartOfScan)
            continue;
        // Entropy-coded data runs to the next marker other than a stuffed 0xFF00 or a restart.
        while (true) {
            if (size - at < 2)
                return Failure{kTruncated};
            if (bytes[at] == kMarker && bytes[at + 1] != 0 && !isRestart(bytes[at + 1]))
                break;
            ++at;
            ++coded;
        }
    }
}

}  // namespace qelt
