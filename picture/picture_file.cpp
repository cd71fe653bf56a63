/*
 * Turns a path, or bytes already in memory, into an 8-bit RGB picture with its bottom row first.
 * ReadBitmapFile checks the file and loads it whole, then hands it to readPictureData, which
 * identifies the format and calls the decoder for it. The decoder writes its pixels straight into
 * the result through a sink, and its outcome decides whether that result is returned. Reasons
 * travel up without the file's name, which is put in front of them here.
 */
#include "picture/picture_file.h"

#include "picture/bmp_header.h"
#include "picture/decoding.h"
#include "picture/jpeg_stream.h"
#include "picture/picture_format.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelt {
namespace {

// For reasons that do not name the file yet; one that has been through here must be passed on as
// it is, or the name would appear twice.
Failure failure(const std::string& name, const std::string& reason)
{
    return Failure{name + ": " + reason};
}

// Closes a file descriptor when it goes.
struct Descriptor {
    // A negative value means nothing is open. The holder owns the descriptor, so it must not be
    // copied: both copies would close the same number.
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The count bytes from offset on, through interruptions and short reads; the reason, without
// the file's name, when they cannot all be had.
Outcome<> readAt(int fd, std::uint8_t* out, std::size_t count, std::size_t offset)
{
    std::size_t got = 0;
    while (got < count) {
        // pread takes its offset from the call and leaves the file position alone, so the head and
        // then the whole file can both be read from 0. If 6 of 10 bytes come, the next turn asks
        // for 4 at offset + 6.
        const ssize_t n = ::pread(fd, out + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Failure{"cannot be read (" + std::string(std::strerror(errno)) + ")"};
        // End of file before `count` bytes; without this test the loop would never end.
        if (n == 0)
            return Failure{"cannot be read (the file became shorter while it was read)"};
        got += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

std::string tooManyPixels(std::int64_t width, std::int64_t height, std::int64_t maxPixels)
{
    return "the picture is " + std::to_string(width) + " x " + std::to_string(height) + " pixels, more than the " +
           std::to_string(maxPixels) + " pixels a picture may have";
}

void narrowSixteenBits(const std::uint16_t* samples, std::size_t rowSamples, std::size_t rows, std::uint8_t* out)
{
    const std::size_t count = rowSamples * rows;
    // Decided once for the whole picture, since a choice per row would leave rows on different
    // scales. Samples 12 and 255 alone stay as they are; add a single 256 and they become 0 and 0,
    // the 256 becomes 1, and 65535 would become 255.
    const bool keep = std::all_of(samples, samples + count, [](std::uint16_t v) { return v <= 255; });
    for (std::size_t row = 0; row < rows; ++row) {
        const std::uint16_t* in = samples + row * rowSamples;
        std::uint8_t* to = out + (rows - 1 - row) * rowSamples;
        for (std::size_t i = 0; i < rowSamples; ++i)
            to[i] = static_cast<std::uint8_t>(keep ? in[i] : in[i] >> 8);
    }
}

Outcome<DecodedPicture> ReadBitmapFile(const std::string& path, std::int64_t maxPixels, PictureNotes* notes)
{
    if (path.empty())
        return failure("(no file name)", "no file was named");
    // Opened by its bytes, whatever they are, and without waiting: a FIFO or a device would
    // block a plain open, and only a regular file holds a picture.
    Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        // Saved at once, because building the message may change errno.
        const int error = errno;
        return failure(path, error == ENOENT ? std::string("no such file")
                                             : "cannot be opened (" + std::string(std::strerror(error)) + ")");
    }
    struct stat status {};
    // Asked of the open descriptor, not the path, so the type and size belong to the very file
    // that is read even if the path is replaced meanwhile.
    if (::fstat(file.fd, &status) != 0)
        return failure(path, "cannot be read (" + std::string(std::strerror(errno)) + ")");
    if (S_ISDIR(status.st_mode))
        return failure(path, "is a directory, not a picture file");
    if (!S_ISREG(status.st_mode))
        return failure(path, "not a regular file");
    ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
    const auto size = static_cast<std::size_t>(status.st_size);
    if (size == 0)
        return failure(path, "the file is empty");
    // Its first bytes tell whether it is a picture at all, before the rest is read.
    std::uint8_t head[kFormatHeadBytes];
    // A file shorter than the head is asked only for what it has; a full request would make readAt
    // report that it had shrunk.
    const std::size_t headSize = std::min(size, sizeof head);
    if (const Outcome<> read = readAt(file.fd, head, headSize, 0); !read)
        return failure(path, read.error());
    if (const Outcome<PictureFormat> format = identifyPictureFormat(head, headSize); !format)
        return failure(path, format.error());
    // The whole file in memory: the codecs read from there, and nothing waits on a slow read
    // halfway through a decode. Left uninitialised: every byte is read into before use.
    std::unique_ptr<std::uint8_t[]> bytes;
    try {
        bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    } catch (const std::bad_alloc&) {
        return failure(path, "cannot be read (not enough memory for its " + std::to_string(size) + " bytes)");
    }
    // Reads from the start again, head included. Bytes appended since the size was taken are left
    // out.
    if (const Outcome<> read = readAt(file.fd, bytes.get(), size, 0); !read)
        return failure(path, read.error());
    // Its failures already carry the path, so they are returned unchanged.
    return readPictureData(bytes.get(), size, path, maxPixels, notes);
}

Outcome<DecodedPicture> readPictureData(const std::uint8_t* bytes, std::size_t size, const std::string& name,
                                        std::int64_t maxPixels, PictureNotes* notes)
{
    if (bytes == nullptr || size == 0)
        return failure(name, "the file is empty");
    const std::span<const std::uint8_t> file(bytes, size);
    const Outcome<PictureFormat> format = identifyPictureFormat(bytes, size);
    if (!format)
        return failure(name, format.error());

    DecodedPicture picture;
    // Sizes the result and lends its buffer to the decoder. The factors are widened first, as
    // 30000 x 30000 x 3 does not fit an int; a caller's higher pixel limit can let such a size
    // through.
    PixelSink sink = [&](int width, int height) -> std::uint8_t* {
        picture.width = width;
        picture.height = height;
        picture.data.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
        return picture.data.data();
    };
    Decoding decoding;
    try {
        // Every format needs a case: one without would leave `decoding` at its default, which
        // counts as success, and an empty picture would be returned.
        switch (format.value()) {
        case PictureFormat::Bmp:
            decoding = decodeBmp(file, maxPixels, sink);
            break;
        case PictureFormat::Png:
            decoding = decodePng(file, maxPixels, sink);
            break;
        case PictureFormat::Jpeg:
            decoding = decodeJpeg(file, maxPixels, sink);
            break;
        case PictureFormat::Tiff:
            decoding = decodeTiff(file, maxPixels, sink);
            break;
        case PictureFormat::Gif:
            decoding = decodeGif(file, maxPixels, sink);
            break;
        case PictureFormat::Webp:
            decoding = decodeWebp(file, maxPixels, sink);
            break;
        case PictureFormat::Pbm:
        case PictureFormat::Pgm:
        case PictureFormat::Ppm:
            decoding = decodePnm(file, maxPixels, sink);
            break;
        }
    } catch (const std::bad_alloc&) {
        // `decoding` is assigned only when a decoder returns, so notes it had gathered before the
        // exception are lost.
        decoding.outcome = Failure{"not enough memory to decode the picture"};
    }
    // Added before the outcome is looked at, so that the notes of a refused file reach the caller
    // too; entries already in the list stay.
    if (notes != nullptr)
        notes->insert(notes->end(), decoding.notes.begin(), decoding.notes.end());
    // A decoder may fail after the sink was called, leaving `picture` partly written; it is
    // dropped here.
    if (!decoding.outcome)
        return failure(name, decoding.outcome.error());
    return picture;
}

}  // namespace qelt
