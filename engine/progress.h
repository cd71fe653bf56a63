#pragma once

#include <cstdio>

namespace qelt {

// Where the engine's progress and failure lines go. A null stream discards them.
struct ProgressSink {
    std::FILE* out = nullptr;

    void print(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void flush() const;
};

}  // namespace qelt
