#pragma once

#include "tests/support/bmp_builder.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace qelt::test {

// Writes a 24-bit bottom-up BMP file; colourAt(row, col) gives the colour of each pixel,
// row 0 being the bottom row of the picture.
inline bool writeBitmapFile(const QString& path, int width, int height,
                            const std::function<QColor(int row, int col)>& colourAt)
{
    // The builder takes the top row first.
    std::vector<std::uint32_t> values;
    values.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int top = 0; top < height; ++top)
        for (int col = 0; col < width; ++col) {
            const QColor c = colourAt(height - 1 - top, col);
            values.push_back(static_cast<std::uint32_t>(c.red()) << 16 | static_cast<std::uint32_t>(c.green()) << 8 |
                             static_cast<std::uint32_t>(c.blue()));
        }
    const std::vector<std::uint8_t> bytes = buildBmp(BmpLayout{}, width, height, values, {});
    QFile out(path);
    return out.open(QIODevice::WriteOnly) &&
           out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) ==
               static_cast<qint64>(bytes.size());
}

// The four corner colours of the quadrant picture.
inline const QColor kBottomLeft{220, 30, 30};
inline const QColor kBottomRight{30, 200, 40};
inline const QColor kTopLeft{40, 50, 230};
inline const QColor kTopRight{240, 230, 20};

// A picture split into four quadrants of the corner colours.
inline bool writeQuadrantBitmap(const QString& path, int width, int height)
{
    return writeBitmapFile(path, width, height, [width, height](int row, int col) {
        const bool top = row >= height / 2;
        const bool right = col >= width / 2;
        return top ? (right ? kTopRight : kTopLeft) : (right ? kBottomRight : kBottomLeft);
    });
}

// True when two colours differ by at most `tolerance` in every channel.
inline bool sameColour(const QColor& a, const QColor& b, int tolerance = 8)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The colour at column x of the row `fromBottom` rows above the frame's bottom edge.
inline QColor colourFromBottom(const QImage& frame, int x, int fromBottom)
{
    return frame.pixelColor(x, frame.height() - 1 - fromBottom);
}

}  // namespace qelt::test
