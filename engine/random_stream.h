#pragma once

#include <cstdint>

namespace qelt {

// The program's one source of random integers 0..32767: the classic C run-time
// generator, never seeded from the clock. The Gaussian draw keeps the second value
// of each pair here, so it persists across runs exactly like the stream itself.
struct RandomStream {
    std::uint32_t state = 1;
    int haveKept = 0;
    float kept = 0.0f;

    RandomStream() = default;
    explicit RandomStream(std::uint32_t start) : state(start) {}

    int next()
    {
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7FFFu);
    }
};

}  // namespace qelt
