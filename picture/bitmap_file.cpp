#include "picture/bitmap_file.h"

#include "picture/bmp_header.h"
#include "picture/jpeg_stream.h"
#include "picture/picture_format.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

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

std::string tooLarge(std::int64_t width, std::int64_t height, std::int64_t maxPixels)
{
    return "the picture is " + std::to_string(width) + " x " + std::to_string(height) + " pixels, more than the " +
           std::to_string(maxPixels) + " pixels a picture may have";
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

// The messages of the read running on this thread, if one is.
thread_local std::vector<std::string>* t_readMessages = nullptr;
QtMessageHandler g_previousHandler = nullptr;

void takeDecoderMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (t_readMessages != nullptr)
        t_readMessages->push_back(message.toStdString());
    else if (g_previousHandler != nullptr)
        g_previousHandler(type, context, message);
}

void captureDecoderMessages()
{
    static const bool installed = [] {
        g_previousHandler = qInstallMessageHandler(takeDecoderMessage);
        return true;
    }();
    (void)installed;
}

// Takes the messages given on this thread while it lives.
class ReadMessages {
public:
    explicit ReadMessages(std::vector<std::string>& into) { t_readMessages = &into; }
    ReadMessages(const ReadMessages&) = delete;
    ReadMessages& operator=(const ReadMessages&) = delete;
    ~ReadMessages() { t_readMessages = nullptr; }
};

// A 16-bit bitmap's fields of fewer than 8 bits come from the decoder shifted up, their low
// bits 0 (31 of 31 as 248); widened to the full range instead, so that the largest value of
// a field is 255.
void widenNarrowChannels(PixelVector<std::uint8_t>& rgb, const std::array<int, 3>& bits)
{
    if (bits == std::array<int, 3>{})
        return;
    std::array<std::array<std::uint8_t, 256>, 3> tables{};
    for (std::size_t c = 0; c < 3; ++c)
        for (unsigned x = 0; x < 256; ++x) {
            const int n = bits[c];
            const unsigned largest = (1u << n) - 1;
            tables[c][x] = n == 0 ? static_cast<std::uint8_t>(x)
                                  : static_cast<std::uint8_t>(((x >> (8 - n)) * 255 + largest / 2) / largest);
        }
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = tables[i % 3][rgb[i]];
}

// What the checks of a file's first bytes found, for the decoder.
struct Layout {
    PictureFormat format = PictureFormat::Bmp;
    std::array<int, 3> narrowChannelBits{};
};

// Decodes from an open device positioned at the start of the picture.
BitmapReadResult decode(QIODevice& device, const std::string& name, const Layout& layout, std::int64_t maxPixels)
{
    raiseAllocationLimit();
    captureDecoderMessages();
    std::vector<std::string> messages;
    // Declared before the image, which may decode into it and so must go first.
    PixelArray<uchar> decoded;
    QImage image;
    bool read = false;
    QString readError;
    {
        const ReadMessages capture(messages);
        QImageReader reader(&device, qtFormatName(layout.format));
        reader.setAutoDetectImageFormat(false);
        // Learn the size from the headers before the decoder allocates anything.
        const QSize announced = reader.size();
        if (announced.isValid() && static_cast<std::int64_t>(announced.width()) * announced.height() > maxPixels)
            return failure(name, tooLarge(announced.width(), announced.height(), maxPixels));
        // A decoder reuses an image of the size and format it is about to make: given one on
        // the pixel arrays' memory, a large picture is faulted in a huge page at a time.
        const QImage::Format format = reader.imageFormat();
        if (announced.isValid() && format != QImage::Format_Invalid) {
            const qsizetype bits = QImage::toPixelFormat(format).bitsPerPixel();
            const qsizetype rowBytes = (announced.width() * bits + 31) / 32 * 4;
            // Left untouched until the decoder writes it: a header that announces more than
            // its data holds costs no memory.
            decoded = PixelArray<uchar>(static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(announced.height()));
            image = QImage(decoded.data(), announced.width(), announced.height(), rowBytes, format);
        }
        read = reader.read(&image);
        readError = reader.errorString();
    }
    if (!read)
        return failure(name, "not a picture that can be read (" +
                                 (messages.empty() ? readError.toStdString() : messages.back()) + ")");
    for (const std::string& message : messages)
        if (isDamageNote(layout.format, message))
            return failure(name, "the picture's data is damaged (" + message + ")");
    const std::int64_t width = image.width(), height = image.height();
    if (width * height > maxPixels)
        return failure(name, tooLarge(width, height, maxPixels));

    // Non-premultiplied 32-bit pixels let alpha be dropped without touching the colours.
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image = std::move(image).convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        return failure(name, "not enough memory to convert the picture");

    BitmapReadResult result;
    result.ok = true;
    result.notes = std::move(messages);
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
    widenNarrowChannels(result.image.data, layout.narrowChannelBits);
    return result;
}

BmpHeaderCheck checkHead(const QByteArray& head, std::uint64_t fileSize, std::int64_t maxPixels)
{
    return checkBmpHeaders(reinterpret_cast<const std::uint8_t*>(head.constData()), static_cast<std::size_t>(head.size()),
                           fileSize, maxPixels);
}

FormatGuess formatOf(const QByteArray& head)
{
    return identifyPictureFormat(reinterpret_cast<const std::uint8_t*>(head.constData()),
                                 static_cast<std::size_t>(head.size()));
}

std::optional<std::string> checkRuns(const BmpHeaderCheck& check, const QByteArray& data)
{
    return checkRunLengthData(check, reinterpret_cast<const std::uint8_t*>(data.constData()),
                              static_cast<std::size_t>(data.size()));
}

}  // namespace

BitmapReadResult ReadBitmapFile(const std::string& path, std::int64_t maxPixels)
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
    if (head.size() < std::min<qint64>(size, static_cast<qint64>(kBmpHeadBytes)))
        return failure(path, "cannot be read (" + file.errorString().toStdString() + ")");
    const FormatGuess guess = formatOf(head);
    if (!guess.format)
        return failure(path, guess.refusal);
    const BmpHeaderCheck check = checkHead(head, static_cast<std::uint64_t>(size), maxPixels);
    if (check.problem)
        return failure(path, *check.problem);
    if (check.runLength) {
        if (!file.seek(static_cast<qint64>(check.runLengthOffset)))
            return failure(path, "cannot be read (" + file.errorString().toStdString() + ")");
        if (const auto problem = checkRuns(check, file.readAll()))
            return failure(path, *problem);
    }
    if (*guess.format == PictureFormat::Jpeg) {
        if (!file.seek(0))
            return failure(path, "cannot be read (" + file.errorString().toStdString() + ")");
        const QByteArray whole = file.readAll();
        if (const auto problem = checkJpegComplete(reinterpret_cast<const std::uint8_t*>(whole.constData()),
                                                   static_cast<std::size_t>(whole.size())))
            return failure(path, *problem);
    }
    if (!file.seek(0))
        return failure(path, "cannot be read (" + file.errorString().toStdString() + ")");
    return decode(file, path, Layout{*guess.format, check.narrowChannelBits}, maxPixels);
}

BitmapReadResult ReadBitmapData(const std::uint8_t* bytes, std::size_t size, const std::string& name,
                                std::int64_t maxPixels)
{
    if (bytes == nullptr || size == 0)
        return failure(name, "the file is empty");
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
    const QByteArray head = data.left(static_cast<qsizetype>(kBmpHeadBytes));
    const FormatGuess guess = formatOf(head);
    if (!guess.format)
        return failure(name, guess.refusal);
    const BmpHeaderCheck check = checkHead(head, size, maxPixels);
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
    return decode(buffer, name, Layout{*guess.format, check.narrowChannelBits}, maxPixels);
}

void loadPictureFormats()
{
    captureDecoderMessages();
    QByteArray probe(16, '\0');
    QBuffer buffer(&probe);
    buffer.open(QIODevice::ReadOnly);
    QImageReader(&buffer).canRead();
}

}  // namespace qelt
