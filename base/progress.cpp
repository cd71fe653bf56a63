/*
 * Formats printf-style text and hands each finished piece to the sink's callback; with a null
 * stream or an empty callback, printing does nothing.
 */
#include "base/progress.h"

#include <cstdarg>
#include <string>

namespace qelt {

ProgressSink ProgressSink::to(std::FILE* stream)
{
    if (stream == nullptr)
        return {};
    return ProgressSink([stream](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); },
                        [stream] { std::fflush(stream); });
}

void ProgressSink::print(const char* format, ...) const
{
    if (!write_)
        return;
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so the second pass for long text needs this copy.
    va_copy(again, args);
    char small[256];
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof small) {
        write_(std::string_view(small, static_cast<std::size_t>(length)));
    } else if (length >= 0) {
        // Lengths from 256 up land here; the extra byte takes the terminator, which is dropped
        // before writing.
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        text.pop_back();
        write_(text);
    }
    va_end(again);
}

void ProgressSink::flush() const
{
    if (flush_)
        flush_();
}

}  // namespace qelt
