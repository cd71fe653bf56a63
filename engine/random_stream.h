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

    static constexpr std::uint32_t kMultiplier = 214013u;
    static constexpr std::uint32_t kIncrement = 2531011u;

    int next()
    {
        state = state * kMultiplier + kIncrement;
        return valueOf(state);
    }

    // The three next values at once, as three calls of next() would give them. Each state is
    // computed from the current one (the steps composed modulo 2^32), so the three do not wait
    // for each other.
    void nextThree(int& first, int& second, int& third)
    {
        constexpr std::uint32_t a2 = kMultiplier * kMultiplier;
        constexpr std::uint32_t c2 = kMultiplier * kIncrement + kIncrement;
        constexpr std::uint32_t a3 = a2 * kMultiplier;
        constexpr std::uint32_t c3 = a2 * kIncrement + c2;
        const std::uint32_t s = state;
        first = valueOf(s * kMultiplier + kIncrement);
        second = valueOf(s * a2 + c2);
        state = s * a3 + c3;
        third = valueOf(state);
    }

    // Moves the stream n draws on, as n calls of next() would, in O(log n) steps: the draw's
    // map x -> a * x + c (mod 2^32) is composed with itself by squaring.
    void skip(std::uint64_t n)
    {
        std::uint32_t a = 1, c = 0;                        // the map of the draws taken so far
        std::uint32_t stepA = kMultiplier, stepC = kIncrement;  // the map of 2^k draws
        for (; n > 0; n >>= 1) {
            if (n & 1u) {
                a = stepA * a;
                c = stepA * c + stepC;
            }
            stepC = stepA * stepC + stepC;
            stepA = stepA * stepA;
        }
        state = a * state + c;
    }

private:
    static int valueOf(std::uint32_t s) { return static_cast<int>((s >> 16) & 0x7FFFu); }
};

}  // namespace qelt
