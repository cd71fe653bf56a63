#include "view/texture_image.h"

#include <QOpenGLFunctions_1_1>

#include <bit>

namespace qelt {

TextureLayout computeTextureLayout(int width, int height)
{
    // Exact integer rounding up to powers of two; a side that is one keeps its size.
    const auto w = static_cast<unsigned>(width);
    const auto h = static_cast<unsigned>(height);
    TextureLayout layout;
    layout.exactFit = std::has_single_bit(w) && std::has_single_bit(h);
    layout.textureWidth = static_cast<int>(std::bit_ceil(w));
    layout.textureHeight = static_cast<int>(std::bit_ceil(h));
    if (layout.exactFit) {
        layout.sMax = 1.0;
        layout.tMax = 1.0;
    } else {
        // The last texel's left edge, not the picture's right edge: size less one.
        layout.sMax = static_cast<double>(width - 1) / layout.textureWidth;
        layout.tMax = static_cast<double>(height - 1) / layout.textureHeight;
    }
    return layout;
}

void TextureImage::setImage(QOpenGLFunctions_1_1& gl, int newWidth, int newHeight, const std::uint8_t* newPixels)
{
    width = newWidth;
    height = newHeight;
    pixels = newPixels;
    const TextureLayout layout = computeTextureLayout(width, height);
    sMax = layout.sMax;
    tMax = layout.tMax;
    if (layout.exactFit) {
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
        return;
    }
    // Storage for the whole power-of-two texture, contents undefined: only the picture's
    // corner is ever sampled.
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, layout.textureWidth, layout.textureHeight, 0, format,
                    GL_UNSIGNED_BYTE, nullptr);
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, pixels);
}

void TextureImage::replacePixels(QOpenGLFunctions_1_1& gl, const std::uint8_t* newPixels)
{
    pixels = newPixels;
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, pixels);
}

}  // namespace qelt
