#pragma once

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace qelt::test {

// Writes a 24-bit bottom-up BMP file; colourAt(row, col) gives the colour of each pixel,
// row 0 being the bottom row of the picture. Rows are padded to 4 bytes as the format asks.
inline bool writeBitmapFile(const QString& path, int width, int height,
                            const std::function<QColor(int row, int col)>& colourAt)
{
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    const int imageBytes = rowBytes * height;
    QByteArray file;
    auto put16 = [&file](int value) {
        file.append(static_cast<char>(value & 0xFF));
        file.append(static_cast<char>((value >> 8) & 0xFF));
    };
    auto put32 = [&put16](int value) {
        put16(value & 0xFFFF);
        put16((value >> 16) & 0xFFFF);
    };
    file.append("BM");
    put32(54 + imageBytes);
    put32(0);
    put32(54);
    put32(40);
    put32(width);
    put32(height);
    put16(1);
    put16(24);
    put32(0);
    put32(imageBytes);
    put32(2835);
    put32(2835);
    put32(0);
    put32(0);
    for (int row = 0; row < height; ++row) {
        QByteArray line(rowBytes, '\0');
        for (int col = 0; col < width; ++col) {
            const QColor c = colourAt(row, col);
            line[col * 3] = static_cast<char>(c.blue());
            line[col * 3 + 1] = static_cast<char>(c.green());
            line[col * 3 + 2] = static_cast<char>(c.red());
        }
        file.append(line);
    }
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(file) == file.size();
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
