// Binary PBM (P4), PGM (P5) and PPM (P6), by our own code: a text header, then exactly the
// samples it announces.
#include "picture/decoding.h"

#include <cstring>

namespace qelt {
namespace {

bool isSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads the header's numbers in turn; comments run from '#' to the end of their line.
struct Header {
    std::span<const std::uint8_t> file;
    std::size_t at = 2;

    // The next number, or -1 when there is none or it is absurdly large.
    std::int64_t number()
    {
        while (at < file.size() && (isSpace(file[at]) || file[at] == '#')) {
            if (file[at] == '#')
                while (at < file.size() && file[at] != '\n' && file[at] != '\r')
                    ++at;
            else
                ++at;
        }
        if (at >= file.size() || file[at] < '0' || file[at] > '9')
            return -1;
        std::int64_t value = 0;
        while (at < file.size() && file[at] >= '0' && file[at] <= '9') {
            value = value * 10 + (file[at++] - '0');
            if (value > 0x7FFFFFFF)
                return -1;
        }
        return value;
    }
};

}  // namespace

Decoding decodePnm(std::span<const std::uint8_t> file, std::int64_t maxPixels, const PixelSink& sink)
{
    Decoding decoding;
    auto refuse = [&decoding](std::string reason) {
        decoding.outcome = Failure{"not a picture that can be read (" + std::move(reason) + ")"};
        return decoding;
    };
    if (file.size() < 2 || file[0] != 'P' || file[1] < '4' || file[1] > '6')
        return refuse("not a binary PBM, PGM or PPM file");
    const char kind = static_cast<char>(file[1]);
    const bool bilevel = kind == '4', grey = kind == '5';
    Header header{file};
    const std::int64_t width = header.number(), height = header.number();
    const std::int64_t maxValue = bilevel ? 1 : header.number();
    if (width <= 0 || height <= 0)
        return refuse("its header gives no valid width and height");
    if (maxValue <= 0 || maxValue > 65535)
        return refuse("its header gives no valid largest sample value (1 to 65535)");
    // One whitespace character ends the header.
    if (header.at >= file.size() || !isSpace(file[header.at]))
        return refuse("its header does not end in a whitespace character");
    ++header.at;
    if (width * height > maxPixels) {
        decoding.outcome = Failure{"not a picture that can be read (" + tooManyPixels(width, height, maxPixels) + ")"};
        return decoding;
    }
    const std::size_t channels = grey || bilevel ? 1 : 3;
    const std::size_t sampleBytes = maxValue > 255 ? 2 : 1;
    const std::size_t rowBytes = bilevel ? static_cast<std::size_t>(width + 7) / 8
                                         : static_cast<std::size_t>(width) * channels * sampleBytes;
    const std::size_t needed = rowBytes * static_cast<std::size_t>(height);
    const std::size_t present = file.size() - header.at;
    if (present < needed)
        return refuse("the file is truncated: its pixel data needs " + std::to_string(needed) +
                      " bytes, the file has only " + std::to_string(present));

    const std::uint8_t* data = file.data() + header.at;
    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    // Samples above the largest value the header allows are damage, not colours.
    auto beyond = [&](std::int64_t value) {
        return refuse("a sample of " + std::to_string(value) + " is above the largest value its header allows, " +
                      std::to_string(maxValue));
    };
    if (maxValue == 65535) {
        // Full 16-bit samples, brought to 8 bits as those of other formats are.
        std::vector<std::uint16_t> wide(w * h * 3);
        for (std::size_t i = 0; i < w * h * channels; ++i) {
            const auto value = static_cast<std::uint16_t>((data[2 * i] << 8) | data[2 * i + 1]);
            const std::size_t repeat = channels == 1 ? 3 : 1;  // grey samples become R, G, B
            for (std::size_t c = 0; c < repeat; ++c)
                wide[i * repeat + c] = value;
        }
        std::uint8_t* out = sink(static_cast<int>(w), static_cast<int>(h));
        narrowSixteenBits(wide.data(), w * 3, h, out);
    } else {
        // A file's first row is the top one; ours is the bottom one.
        std::uint8_t* out = sink(static_cast<int>(w), static_cast<int>(h));
        for (std::size_t y = 0; y < h; ++y) {
            const std::uint8_t* in = data + y * rowBytes;
            std::uint8_t* to = out + (h - 1 - y) * w * 3;
            for (std::size_t x = 0; x < w; ++x) {
                std::uint8_t r, g, b;
                if (bilevel) {
                    // 1 is black.
                    r = g = b = (in[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
                } else {
                    std::uint8_t s[3];
                    for (std::size_t c = 0; c < channels; ++c) {
                        const std::size_t at = (x * channels + c) * sampleBytes;
                        const std::int64_t value = sampleBytes == 2 ? (in[at] << 8) | in[at + 1] : in[at];
                        if (value > maxValue)
                            return beyond(value);
                        // Scaled from 0..maxValue to 0..255 (rounded down) in one step.
                        s[c] = static_cast<std::uint8_t>(value * 255 / maxValue);
                    }
                    r = s[0];
                    g = channels == 3 ? s[1] : s[0];
                    b = channels == 3 ? s[2] : s[0];
                }
                to[x * 3] = r;
                to[x * 3 + 1] = g;
                to[x * 3 + 2] = b;
            }
        }
    }
    decoding.width = static_cast<int>(w);
    decoding.height = static_cast<int>(h);
    return decoding;
}

}  // namespace qelt
