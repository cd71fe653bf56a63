/*
 * Writes printf-style lines to the sink's stream; without a stream, both calls return having done
 * nothing.
 */
#include "engine/progress.h"

#include <cstdarg>

namespace qelt {

void ProgressSink::print(const char* format, ...) const
{
    if (!out)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
}

void ProgressSink::flush() const
{
    if (out)
        std::fflush(out);
}

}  // namespace qelt
