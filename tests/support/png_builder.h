#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qelt::test {

// A PNG file of the given header and chunks, with their checksums: rows are given filtered
// (each with its filter byte first) and compressed here into one IDAT chunk.
struct PngParts {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint8_t depth = 8;
    std::uint8_t colour = 0;  // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
    std::vector<std::uint8_t> palette;  // R, G, B of each entry, for colour 3
    std::vector<std::uint8_t> rows;     // filtered rows, filter bytes included
};

inline void appendChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data)
{
    auto put32 = [&out](std::uint32_t v) {
        for (int i = 3; i >= 0; --i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put32(static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

inline std::vector<std::uint8_t> buildPng(const PngParts& parts)
{
    std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    for (const std::uint32_t v : {parts.width, parts.height})
        for (int i = 3; i >= 0; --i)
            header.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    header.insert(header.end(), {parts.depth, parts.colour, 0, 0, 0});
    appendChunk(out, "IHDR", header);
    if (!parts.palette.empty())
        appendChunk(out, "PLTE", parts.palette);
    uLongf size = compressBound(static_cast<uLong>(parts.rows.size()));
    std::vector<std::uint8_t> packed(size);
    compress2(packed.data(), &size, parts.rows.data(), static_cast<uLong>(parts.rows.size()), 9);
    packed.resize(size);
    appendChunk(out, "IDAT", packed);
    appendChunk(out, "IEND", {});
    return out;
}

}  // namespace qelt::test
