// GIF through giflib: the first frame, as the file's own rectangle for it, in the colours of its
// table. Later frames are not read.
#include "picture/decoding.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace qelt {
namespace {

// giflib gets a pointer to this through UserData, so it must outlive the handle. `at` never passes
// file.size(), which keeps the subtraction in readBytes from wrapping.
struct Source {
    std::span<const std::uint8_t> file;
    std::size_t at = 0;
};

// giflib reads through this; a short count at the file's end makes its read fail.
int readBytes(GifFileType* gif, GifByteType* out, int count)
{
    Source& source = *static_cast<Source*>(gif->UserData);
    // A negative count becomes 0 before the cast, which would otherwise turn it into a huge size.
    // With 10 bytes in the file and `at` at 8, a request for 5 copies 2 and leaves `at` at 10; the
    // next one gets 0.
    const std::size_t n = std::min(static_cast<std::size_t>(std::max(count, 0)), source.file.size() - source.at);
    std::memcpy(out, source.file.data() + source.at, n);
    source.at += n;
    return static_cast<int>(n);
}

// Closing also frees the colour tables giflib holds, so pointers taken from the handle must not be
// used past its life.
struct Closer {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

std::string giflibText(int error)
{
    // GifErrorString gives null for a code it has no text for; the number is then shown instead.
    const char* text = GifErrorString(error);
    return text != nullptr ? text : "giflib error " + std::to_string(error);
}

std::string unreadable(int error) { return "not a picture that can be read (" + giflibText(error) + ")"; }

// The row of the picture, counted from the top, of each row in the order the file gives them:
// an interlaced frame comes in four passes.
std::vector<int> rowOrder(int height, bool interlaced)
{
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(height));
    if (!interlaced) {
        for (int r = 0; r < height; ++r)
            order.push_back(r);
        return order;
    }
    // Each pair is a pass's first row and its step. For 10 rows the passes give 0 8, then 4, then
    // 2 6, then 1 3 5 7 9, so every row comes exactly once. A pass that starts beyond the height
    // adds nothing: 3 rows give 0 2 1.
    constexpr std::array<std::array<int, 2>, 4> kPasses{{{0, 8}, {4, 8}, {2, 4}, {1, 2}}};
    for (const auto& [start, step] : kPasses)
        for (int r = start; r < height; r += step)
            order.push_back(r);
    return order;
}

}  // namespace

Decoding decodeGif(std::span<const std::uint8_t> file, std::int64_t maxPixels, const PixelSink& sink)
{
    Decoding decoding;
    Source source{file};
    int error = 0;
    // Declared after `source`, so it is closed before the bytes' position goes away. A failed open
    // leaves no handle to ask, hence the separate `error`; later failures are read from
    // gif->Error.
    const std::unique_ptr<GifFileType, Closer> gif(DGifOpen(&source, readBytes, &error));
    if (!gif) {
        decoding.outcome = Failure{unreadable(error)};
        return decoding;
    }
    // Returns a copy of `decoding`, so notes gathered before the refusal go out with it.
    const auto refuse = [&decoding](std::string reason) {
        decoding.outcome = Failure{std::move(reason)};
        return decoding;
    };
    // Past the extensions (comments, loop counts, transparency) to the first frame.
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR)
            return refuse(unreadable(gif->Error));
        if (record == IMAGE_DESC_RECORD_TYPE)
            break;
        if (record == TERMINATE_RECORD_TYPE)
            return refuse("not a picture that can be read (the GIF file ends before its first frame)");
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR)
                return refuse(unreadable(gif->Error));
            // An extension's blocks must be read up to the null one that ends them; otherwise the
            // next record type would be taken from the middle of the extension.
            while (block != nullptr)
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
                    return refuse(unreadable(gif->Error));
        }
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR)
        return refuse(unreadable(gif->Error));
    const GifImageDesc& frame = gif->Image;
    const int width = frame.Width;
    const int height = frame.Height;
    if (width <= 0 || height <= 0)
        return refuse("not a picture that can be read (its first frame has no pixels)");
    // Widened before multiplying: 65535 x 65535 is 4294836225, too large for an int.
    if (static_cast<std::int64_t>(width) * height > maxPixels)
        return refuse(tooManyPixels(width, height, maxPixels));
    // The frame's own colour table goes before the one shared by the whole screen.
    const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (colours == nullptr || colours->ColorCount <= 0)
        return refuse("not a picture that can be read (its first frame has no colour table)");
    if (frame.Left != 0 || frame.Top != 0 || width != gif->SWidth || height != gif->SHeight)
        decoding.notes.push_back("the first frame, " + std::to_string(width) + " x " + std::to_string(height) +
                                 " pixels, is read without the rest of the " + std::to_string(gif->SWidth) + " x " +
                                 std::to_string(gif->SHeight) + " screen");

    // The colour indices row by row as decoded: memory grows with the data, not the header.
    std::vector<GifPixelType> indices;
    std::vector<GifPixelType> line(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        // The count in the message is of rows in file order: a failure at y = 3 of 10 means three
        // were decoded, which in an interlaced frame are not the top three.
        if (DGifGetLine(gif.get(), line.data(), width) == GIF_ERROR)
            return refuse(gif->Error == D_GIF_ERR_READ_FAILED || gif->Error == D_GIF_ERR_EOF_TOO_SOON
                              ? "the picture's data is cut short (" + std::to_string(y) + " of its " +
                                    std::to_string(height) + " rows)"
                              : "the picture's data is damaged (" + giflibText(gif->Error) + ")");
        // Checked here so that the lookup in colours->Colors further down needs no test. With a
        // table of 4 colours, indices 0 to 3 pass and 4 refuses the file.
        for (const GifPixelType index : line)
            if (index >= colours->ColorCount)
                return refuse("the picture's data is damaged (colour index " + std::to_string(index) +
                              ", beyond its colour table of " + std::to_string(colours->ColorCount) + ")");
        indices.insert(indices.end(), line.begin(), line.end());
    }

    // Asked for only once every row has been decoded and checked, so damaged data is refused
    // before the sink is called.
    std::uint8_t* out = sink(width, height);
    if (out == nullptr)
        return refuse("not enough memory to decode the picture");
    const std::vector<int> order = rowOrder(height, frame.Interlace);
    const auto rowBytes = static_cast<std::size_t>(width) * 3;
    for (std::size_t i = 0; i < order.size(); ++i) {
        // The file's rows run from the top; ours from the bottom.
        std::uint8_t* to = out + static_cast<std::size_t>(height - 1 - order[i]) * rowBytes;
        const GifPixelType* from = indices.data() + i * static_cast<std::size_t>(width);
        for (int x = 0; x < width; ++x) {
            const GifColorType& c = colours->Colors[from[x]];
            *to++ = c.Red;
            *to++ = c.Green;
            *to++ = c.Blue;
        }
    }
    // The size is set on success only; the outcome keeps its default, which means success.
    decoding.width = width;
    decoding.height = height;
    return decoding;
}

}  // namespace qelt
