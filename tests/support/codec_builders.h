#pragma once

// Small GIF and WebP files made in memory with the codecs' own encoders (giflib, libwebp), and
// the pixels they hold, for the readers' tests.
#include <gif_lib.h>
#include <webp/encode.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qelt::test {

// A GIF of one frame (or `frames` frames, each its colour indices shifted by one) of width x
// height pixels, pixel (x, y) of the top row y = 0 taking colour index (x + 3y) % colours of a
// table whose colour k is (9k, 255 - 5k, 40 + k).
struct GifKind {
    int width = 9;
    int height = 7;
    int colours = 16;
    bool interlaced = false;
    int frames = 1;
};

inline std::array<std::uint8_t, 3> gifColour(int k)
{
    return {static_cast<std::uint8_t>(9 * k), static_cast<std::uint8_t>(255 - 5 * k), static_cast<std::uint8_t>(40 + k)};
}

// The first frame's pixels, R, G, B, row 0 the bottom row, as the reader gives them.
inline std::vector<std::uint8_t> gifPixels(const GifKind& kind)
{
    std::vector<std::uint8_t> out;
    for (int y = kind.height - 1; y >= 0; --y)
        for (int x = 0; x < kind.width; ++x) {
            const auto c = gifColour((x + 3 * y) % kind.colours);
            out.insert(out.end(), c.begin(), c.end());
        }
    return out;
}

inline std::vector<std::uint8_t> buildGif(const GifKind& kind)
{
    std::vector<std::uint8_t> file;
    const OutputFunc write = [](GifFileType* gif, const GifByteType* bytes, int count) {
        auto& out = *static_cast<std::vector<std::uint8_t>*>(gif->UserData);
        out.insert(out.end(), bytes, bytes + count);
        return count;
    };
    int error = 0;
    GifFileType* gif = EGifOpen(&file, write, &error);
    // A table of a power of two entries, of which the first `colours` are used.
    int size = 2;
    while (size < kind.colours)
        size *= 2;
    std::vector<GifColorType> table(static_cast<std::size_t>(size));
    for (int k = 0; k < size; ++k) {
        const auto c = gifColour(k);
        table[static_cast<std::size_t>(k)] = {c[0], c[1], c[2]};
    }
    ColorMapObject* map = GifMakeMapObject(size, table.data());
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, kind.width, kind.height, 8, 0, map);
    std::vector<int> order;
    if (kind.interlaced) {
        for (const auto& [start, step] : std::array<std::array<int, 2>, 4>{{{0, 8}, {4, 8}, {2, 4}, {1, 2}}})
            for (int r = start; r < kind.height; r += step)
                order.push_back(r);
    } else {
        for (int r = 0; r < kind.height; ++r)
            order.push_back(r);
    }
    for (int f = 0; f < kind.frames; ++f) {
        EGifPutImageDesc(gif, 0, 0, kind.width, kind.height, kind.interlaced, nullptr);
        std::vector<GifPixelType> line(static_cast<std::size_t>(kind.width));
        for (const int y : order) {
            for (int x = 0; x < kind.width; ++x)
                line[static_cast<std::size_t>(x)] = static_cast<GifPixelType>((x + 3 * y + f) % kind.colours);
            EGifPutLine(gif, line.data(), kind.width);
        }
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return file;
}

// A lossless WebP of width x height pixels given R, G, B, the top row first.
inline std::vector<std::uint8_t> buildWebp(int width, int height, const std::vector<std::uint8_t>& topDown)
{
    std::uint8_t* encoded = nullptr;
    const std::size_t size = WebPEncodeLosslessRGB(topDown.data(), width, height, width * 3, &encoded);
    std::vector<std::uint8_t> file(encoded, encoded + size);
    WebPFree(encoded);
    return file;
}

}  // namespace qelt::test
