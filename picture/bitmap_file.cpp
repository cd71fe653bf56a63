#include "picture/bitmap_file.h"

#include "picture/bmp_header.h"
#include "picture/jpeg_stream.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelt {
namespace {

BitmapReadResult failure(const std::string& name, const std::string& reason)
{
    BitmapReadResult result;
    result.error = name + ": " + reason;
    return result;
}

std::string tooLarge(std::int64_t width, std::int64_t height)
{
    return "the picture is " + std::to_string(width) + " x " + std::to_string(height) + " pixels, more than the " +
           std::to_string(kMaxPicturePixels) + " pixels a picture may have";
}

// Qt refuses images above its own allocation limit; raise it once to fit the largest
// picture we accept, even in the widest pixel format a decoder may choose (8 bytes).
void raiseAllocationLimit()
{
    static const bool raised = [] {
        constexpr std::int64_t megabytes = kMaxPicturePixels * 8 / (1024 * 1024) + 1;
        QImageReader::setAllocationLimit(static_cast<int>(megabytes));
        return true;
    }();
    (void)raised;
}

// Decodes from an open device positioned at the start of the picture.
BitmapReadResult decode(QIODevice& device, const std::string& name)
{
    raiseAllocationLimit();
    QImageReader reader(&device);
    // Learn the size from the headers before the decoder allocates anything.
    const QSize announced = reader.size();
    if (announced.isValid() &&
        static_cast<std::int64_t>(announced.width()) * announced.height() > kMaxPicturePixels)
        return failure(name, tooLarge(announced.width(), announced.height()));

    QImage image;
    if (!reader.read(&image))
        return failure(name, "not a picture that can be read (" + reader.errorString().toStdString() + ")");
    const std::int64_t width = image.width(), height = image.height();
    if (width * height > kMaxPicturePixels)
        return failure(name, tooLarge(width, height));

    // Non-premultiplied 32-bit pixels let alpha be dropped without touching the colours.
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image = std::move(image).convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        return failure(name, "not enough memory to convert the picture");

    BitmapReadResult result;
    result.ok = true;
    result.image.width = static_cast<int>(width);
    result.image.height = static_cast<int>(height);
    result.image.data.resize(static_cast<std::size_t>(width * height * 3));
    std::uint8_t* out = result.image.data.data();
    // QImage's row 0 is the top row; ours is the bottom row.
    for (std::int64_t row = height - 1; row >= 0; --row) {
        const QRgb* in = reinterpret_cast<const QRgb*>(image.constScanLine(static_cast<int>(row)));
        for (std::int64_t col = 0; col < width; ++col) {
            *out++ = static_cast<std::uint8_t>(qRed(in[col]));
            *out++ = static_cast<std::uint8_t>(qGreen(in[col]));
            *out++ = static_cast<std::uint8_t>(qBlue(in[col]));
        }
    }
    return result;
}

BmpHeaderCheck checkHead(const QByteArray& head, std::uint64_t fileSize)
{
    return checkBmpHeaders(reinterpret_cast<const std::uint8_t*>(head.constData()), static_cast<std::size_t>(head.size()),
                           fileSize, kMaxPicturePixels);
}

std::optional<std::string> checkRuns(const BmpHeaderCheck& check, const QByteArray& data)
{
    return checkRunLengthData(check, reinterpret_cast<const std::uint8_t*>(data.constData()),
                              static_cast<std::size_t>(data.size()));
}

}  // namespace

BitmapReadResult ReadBitmapFile(const std::string& path)
{
    if (path.empty())
        return failure("(no file name)", "no file was named");
    // Opened by its bytes, whatever they are, and without waiting: a FIFO or a device would
    // block a plain open, and only a regular file holds a picture.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return failure(path, error == ENOENT ? std::string("no such file")
                                             : "cannot be opened (" + std::string(std::strerror(error)) + ")");
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return failure(path, "cannot be opened (" + file.errorString().toStdString() + ")");
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return failure(path, "cannot be read (" + std::string(std::strerror(errno)) + ")");
    if (S_ISDIR(status.st_mode))
        return failure(path, "is a directory, not a picture file");
    if (!S_ISREG(status.st_mode))
        return failure(path, "not a regular file");
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const qint64 size = file.size();
    if (size <= 0)
        return failure(path, "the file is empty");
    const QByteArray head = file.read(static_cast<qint64>(kBmpHeadBytes));
    const BmpHeaderCheck check = checkHead(head, static_cast<std::uint64_t>(size));
    if (check.problem)
        return failure(path, *check.problem);
    if (check.runLength) {
        if (!file.seek(static_cast<qint64>(check.runLengthOffset)))
            return failure(path, "cannot be read (" + file.errorString().toStdString() + ")");
        if (const auto problem = checkRuns(check, file.readAll()))
            return failure(path, *problem);
    }
    if (looksLikeJpeg(reinterpret_cast<const std::uint8_t*>(head.constData()), static_cast<std::size_t>(head.size()))) {
        if (!file.seek(0))
            return failure(path, "cannot be read (" + file.errorString().toStdString() + ")");
        const QByteArray whole = file.readAll();
        if (const auto problem = checkJpegComplete(reinterpret_cast<const std::uint8_t*>(whole.constData()),
                                                   static_cast<std::size_t>(whole.size())))
            return failure(path, *problem);
    }
    if (!file.seek(0))
        return failure(path, "cannot be read (" + file.errorString().toStdString() + ")");
    return decode(file, path);
}

BitmapReadResult ReadBitmapData(const std::uint8_t* bytes, std::size_t size, const std::string& name)
{
    if (bytes == nullptr || size == 0)
        return failure(name, "the file is empty");
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
    const BmpHeaderCheck check = checkHead(data.left(static_cast<qsizetype>(kBmpHeadBytes)), size);
    if (check.problem)
        return failure(name, *check.problem);
    if (check.runLength)
        if (const auto problem = checkRuns(check, data.mid(static_cast<qsizetype>(check.runLengthOffset))))
            return failure(name, *problem);
    if (const auto problem = checkJpegComplete(bytes, size))
        return failure(name, *problem);
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return decode(buffer, name);
}

void loadPictureFormats()
{
    QByteArray probe(16, '\0');
    QBuffer buffer(&probe);
    buffer.open(QIODevice::ReadOnly);
    QImageReader(&buffer).canRead();
}

}  // namespace qelt
