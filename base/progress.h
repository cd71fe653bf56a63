#pragma once

#include <cstdio>
#include <functional>
#include <string_view>

namespace qelt {

// Where the engine's progress and failure lines go: a callback that takes each piece of text
// as it is printed. An empty sink discards them.
class ProgressSink {
public:
    using Write = std::function<void(std::string_view text)>;

    ProgressSink() = default;
    explicit ProgressSink(Write write, std::function<void()> flush = {})
        : write_(std::move(write)), flush_(std::move(flush))
    {
    }
    // Text written to a stdio stream, flushed when the sink is flushed (the desktop program:
    // the standard output).
    static ProgressSink to(std::FILE* stream);

    void print(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    // Passes what was printed on at once, where the sink holds it back.
    void flush() const;

private:
    Write write_;
    std::function<void()> flush_;
};

}  // namespace qelt
