#pragma once

#include <cstdint>

class QOpenGLFunctions_1_1;

namespace qelt {

// Byte orders of the source pixels that the texture accepts.
constexpr unsigned kFormatBgr = 0x80E0;  // GL_BGR_EXT
constexpr unsigned kFormatRgb = 0x1907;  // GL_RGB

// The power-of-two texture that holds a picture, and the texture coordinates of the
// picture's right and top edges.
struct TextureLayout {
    int textureWidth = 0;
    int textureHeight = 0;
    double sMax = 0.0;
    double tMax = 0.0;
    bool exactFit = false;  // both sides are powers of two: the texture is the picture
};

// Sizes the texture for a picture of width x height (both at least 1).
TextureLayout computeTextureLayout(int width, int height);

// The view's one texture: the context's default 2D texture, defined once per load and
// refilled from whichever display buffer is shown. It borrows the pixels, never owns them.
class TextureImage {
public:
    int width = 0;
    int height = 0;
    const std::uint8_t* pixels = nullptr;
    unsigned format = kFormatBgr;
    double sMax = 0.0;
    double tMax = 0.0;

    // Defines the texture for a picture of this size and uploads `pixels` into it.
    // Needs the view's context current and an unpack alignment of 1.
    void setImage(QOpenGLFunctions_1_1& gl, int width, int height, const std::uint8_t* pixels);

    // Uploads another buffer of the size last given to setImage over the picture area.
    void replacePixels(QOpenGLFunctions_1_1& gl, const std::uint8_t* pixels);
};

}  // namespace qelt
