#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include <cstdint>
#include <vector>

namespace qelt::test {

// A 16 x 12 picture of smooth colours, saved by Qt in the given format (lossy ones at quality
// 95). With `wide`, in 16 bits a sample where the format holds them (PNG), its values v * 257
// so that their top 8 bits are the 8-bit colours.
inline std::vector<std::uint8_t> savedByQt(const char* format, bool wide = false)
{
    QImage image(16, 12, wide ? QImage::Format_RGBX64 : QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, QColor(x * 16, y * 20, 128));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 95);
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

}  // namespace qelt::test
