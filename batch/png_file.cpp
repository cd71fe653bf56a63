#include "batch/png_file.h"

#include "base/row_order.h"
#include "base/atomic_file.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <cstring>

namespace qelt::batch {

Outcome<> writePngFile(const std::string& path, std::span<const std::uint8_t> buffer, int width, int height)
{
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    if (width <= 0 || height <= 0 || buffer.size() != rowBytes * static_cast<std::size_t>(height))
        return Failure{path + ": cannot be written (the picture has no pixels)"};
    QImage image(width, height, QImage::Format_RGB888);
    if (image.isNull())
        return Failure{path + ": cannot be written (not enough memory)"};
    // The buffer's row 0 is the bottom row; the file's first row is the top one.
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), buffer.data() + static_cast<std::size_t>(turnedRow(y, height)) * rowBytes,
                    rowBytes);

    // Encoded in memory first, so that every byte of the file goes through one checked write.
    QByteArray encoded;
    QBuffer memory(&encoded);
    memory.open(QIODevice::WriteOnly);
    QImageWriter writer(&memory, "png");
    if (!writer.write(image))
        return Failure{path + ": cannot be written (" + writer.errorString().toStdString() + ")"};
    AtomicFile file;
    if (!file.open(path) || !file.write(encoded.constData(), static_cast<std::size_t>(encoded.size())) ||
        !file.commit())
        return Failure{path + ": cannot be written (" + file.reason() + ")"};
    return {};
}

}  // namespace qelt::batch
