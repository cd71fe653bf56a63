#pragma once

#include <cstdint>
#include <vector>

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
    // The picture as the texture holds it: its own size, or shrunk to fit the limit.
    int imageWidth = 0;
    int imageHeight = 0;
    double sMax = 0.0;
    double tMax = 0.0;
    bool exactFit = false;  // both sides are powers of two: the texture is the picture
    bool shrunk = false;    // the picture's own power-of-two texture would pass the limit
};

// Sizes the texture for a picture of width x height (both at least 1) within textures of at
// most maxSize texels a side (at least 1). A picture whose power-of-two texture fits keeps
// its own size; a larger one is shrunk by one factor on both sides, its longer side to the
// largest power of two within the limit, so that it keeps its ratio within a pixel.
TextureLayout computeTextureLayout(int width, int height, int maxSize);

// Shrinks a picture of 3-byte pixels, rows without padding, to toWidth x toHeight (at most
// its own size, at least 1): each new pixel is the rounded mean of the picture's pixels it
// covers. `out` is resized to fit.
void shrinkPicture(const std::uint8_t* pixels, int width, int height, int toWidth, int toHeight,
                   std::vector<std::uint8_t>& out);

// The view's one texture: the context's default 2D texture, defined once per load and
// refilled from whichever display buffer is shown. It borrows the pixels; only a picture
// shrunk to fit the context's texture size limit is held in a copy of its own.
class TextureImage {
public:
    int width = 0;
    int height = 0;
    const std::uint8_t* pixels = nullptr;
    unsigned format = kFormatBgr;
    double sMax = 0.0;
    double tMax = 0.0;
    // The texture holds the picture last given to setImage; false when none could be made,
    // and then nothing of it may be drawn.
    bool ready = false;

    // Defines the texture for a picture of this size and uploads `pixels` into it, shrunk
    // when the context's textures cannot take its size. Needs the view's context current
    // and an unpack alignment of 1.
    void setImage(QOpenGLFunctions_1_1& gl, int width, int height, const std::uint8_t* pixels);

    // Uploads another buffer of the size last given to setImage over the picture area.
    void replacePixels(QOpenGLFunctions_1_1& gl, const std::uint8_t* pixels);

private:
    // Uploads the picture's pixels, shrunk if the layout says so; true when the context took them.
    bool upload(QOpenGLFunctions_1_1& gl, bool define);

    TextureLayout m_layout;
    std::vector<std::uint8_t> m_shrunk;
};

}  // namespace qelt
