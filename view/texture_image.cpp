#include "view/texture_image.h"

#include <QOpenGLFunctions_1_1>

#include <algorithm>
#include <bit>
#include <cstddef>

namespace qelt {

namespace {

// Reads and clears the context's error flags; true when none was set.
bool clearErrors(QOpenGLFunctions_1_1& gl)
{
    bool clean = true;
    // Bounded: a lost context may keep reporting.
    for (int i = 0; i < 16 && gl.glGetError() != GL_NO_ERROR; ++i)
        clean = false;
    return clean;
}

// True when the context says it can make a texture of the layout's size.
bool proxyAccepts(QOpenGLFunctions_1_1& gl, const TextureLayout& layout, unsigned format)
{
    gl.glTexImage2D(GL_PROXY_TEXTURE_2D, 0, GL_RGB, layout.textureWidth, layout.textureHeight, 0, format,
                    GL_UNSIGNED_BYTE, nullptr);
    GLint width = 0;
    gl.glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    return clearErrors(gl) && width != 0;
}

}  // namespace

TextureLayout computeTextureLayout(int width, int height, int maxSize)
{
    // Exact integer rounding up to powers of two; a side that is one keeps its size.
    const unsigned limit = std::bit_floor(static_cast<unsigned>(std::max(maxSize, 1)));
    auto w = static_cast<unsigned>(width);
    auto h = static_cast<unsigned>(height);
    TextureLayout layout;
    layout.shrunk = std::bit_ceil(w) > limit || std::bit_ceil(h) > limit;
    if (layout.shrunk) {
        // The longer side becomes the limit; the other is rounded to the nearest pixel.
        const std::uint64_t longer = std::max(w, h);
        const auto scaled = [limit, longer](unsigned side) {
            return static_cast<unsigned>(std::max<std::uint64_t>(1, (side * std::uint64_t{limit} + longer / 2) / longer));
        };
        w = scaled(w);
        h = scaled(h);
    }
    layout.imageWidth = static_cast<int>(w);
    layout.imageHeight = static_cast<int>(h);
    layout.exactFit = std::has_single_bit(w) && std::has_single_bit(h);
    layout.textureWidth = static_cast<int>(std::bit_ceil(w));
    layout.textureHeight = static_cast<int>(std::bit_ceil(h));
    if (layout.exactFit) {
        layout.sMax = 1.0;
        layout.tMax = 1.0;
    } else {
        // The last texel's left edge, not the picture's right edge: size less one.
        layout.sMax = static_cast<double>(layout.imageWidth - 1) / layout.textureWidth;
        layout.tMax = static_cast<double>(layout.imageHeight - 1) / layout.textureHeight;
    }
    return layout;
}

void shrinkPicture(const std::uint8_t* pixels, int width, int height, int toWidth, int toHeight,
                   std::vector<std::uint8_t>& out)
{
    // New pixel x covers the picture's columns from first[x] up to first[x + 1]; the same
    // for rows. Every span holds at least one column or row, as the new size is no larger.
    const auto spans = [](int from, int to) {
        std::vector<int> first(static_cast<std::size_t>(to) + 1);
        for (int i = 0; i <= to; ++i)
            first[static_cast<std::size_t>(i)] = static_cast<int>(static_cast<std::int64_t>(i) * from / to);
        return first;
    };
    const std::vector<int> columns = spans(width, toWidth);
    const std::vector<int> rows = spans(height, toHeight);
    const auto rowBytes = static_cast<std::size_t>(width) * 3;
    out.resize(static_cast<std::size_t>(toWidth) * toHeight * 3);
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(toWidth) * 3);
    std::uint8_t* target = out.data();
    for (int y = 0; y < toHeight; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int row = rows[y]; row < rows[y + 1]; ++row) {
            const std::uint8_t* source = pixels + rowBytes * static_cast<std::size_t>(row);
            for (int x = 0; x < toWidth; ++x) {
                std::uint64_t* sum = &sums[static_cast<std::size_t>(x) * 3];
                for (int col = columns[x]; col < columns[x + 1]; ++col, source += 3) {
                    sum[0] += source[0];
                    sum[1] += source[1];
                    sum[2] += source[2];
                }
            }
        }
        const auto rowCount = static_cast<std::uint64_t>(rows[y + 1] - rows[y]);
        for (int x = 0; x < toWidth; ++x) {
            const std::uint64_t count = rowCount * static_cast<std::uint64_t>(columns[x + 1] - columns[x]);
            for (int channel = 0; channel < 3; ++channel)
                *target++ = static_cast<std::uint8_t>((sums[static_cast<std::size_t>(x) * 3 + channel] + count / 2) / count);
        }
    }
}

void TextureImage::setImage(QOpenGLFunctions_1_1& gl, int newWidth, int newHeight, const std::uint8_t* newPixels)
{
    width = newWidth;
    height = newHeight;
    pixels = newPixels;
    ready = false;
    GLint maxSize = 0;
    gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // Earlier calls' errors are not this upload's.
    clearErrors(gl);
    // A texture within the size limit may still be more than the context can hold: halve
    // the texture until it is taken. A failed definition would leave the last picture's
    // texture in place, and that must never be shown for this one.
    for (int limit = std::max(maxSize, 1); limit >= 1 && !ready;) {
        m_layout = computeTextureLayout(width, height, limit);
        ready = proxyAccepts(gl, m_layout, format) && upload(gl, true);
        limit = std::max(m_layout.textureWidth, m_layout.textureHeight) / 2;
    }
    sMax = m_layout.sMax;
    tMax = m_layout.tMax;
    if (!m_layout.shrunk || !ready)
        m_shrunk = std::vector<std::uint8_t>();
}

void TextureImage::replacePixels(QOpenGLFunctions_1_1& gl, const std::uint8_t* newPixels)
{
    pixels = newPixels;
    if (ready)
        ready = upload(gl, false);
}

bool TextureImage::upload(QOpenGLFunctions_1_1& gl, bool define)
{
    const std::uint8_t* data = pixels;
    if (m_layout.shrunk) {
        shrinkPicture(pixels, width, height, m_layout.imageWidth, m_layout.imageHeight, m_shrunk);
        data = m_shrunk.data();
    }
    const int w = m_layout.imageWidth;
    const int h = m_layout.imageHeight;
    if (define && m_layout.exactFit) {
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, w, h, 0, format, GL_UNSIGNED_BYTE, data);
        return clearErrors(gl);
    }
    // Storage for the whole power-of-two texture, contents undefined: only the picture's
    // corner is ever sampled.
    if (define)
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, m_layout.textureWidth, m_layout.textureHeight, 0, format,
                        GL_UNSIGNED_BYTE, nullptr);
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format, GL_UNSIGNED_BYTE, data);
    return clearErrors(gl);
}

}  // namespace qelt
