#pragma once

#include "base/cores.h"

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace qelt {

// The number of threads a run uses: the requested number, or for 0 one per core the process
// may use (see usableCores); at least 1.
inline int threadsFor(int requested)
{
    if (requested > 0)
        return requested;
    return usableCores();
}

// A run starts a thread for every this many pixels at most. On fewer, starting and joining a
// thread (some 50 to 150 microseconds each time a stage splits its work) costs about what
// the thread would save: the grid build spends about 3 ns a pixel.
inline constexpr std::size_t kPixelsPerThread = std::size_t{1} << 17;

// The threads a run over a width x height picture uses: threadsFor(requested), but no more
// than one per `pixelsPerThread` pixels (0 counts as 1); at least 1.
inline int threadsForPicture(int requested, int width, int height, std::size_t pixelsPerThread = kPixelsPerThread)
{
    const std::size_t pixels = static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
    const std::size_t worth = pixels / std::max<std::size_t>(pixelsPerThread, 1);
    return static_cast<int>(std::clamp<std::size_t>(worth, 1, static_cast<std::size_t>(threadsFor(requested))));
}

// Calls fn(begin, end) on contiguous ranges that together cover [0, count) once each, at
// most `threads` ranges at a time, the calling thread taking the first. The ranges differ in
// length by one at most; no range is empty. With one thread (or one index) fn runs on the
// calling thread alone and no thread is made. The helpers are joined before it returns.
// fn must not throw.
template <typename Fn>
void parallelFor(int threads, std::size_t count, Fn&& fn)
{
    if (count == 0)
        return;
    const std::size_t parts = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), count);
    if (parts == 1) {
        fn(std::size_t{0}, count);
        return;
    }
    const auto bound = [count, parts](std::size_t part) { return count / parts * part + std::min(part, count % parts); };
    std::vector<std::jthread> helpers;
    helpers.reserve(parts - 1);
    for (std::size_t part = 1; part < parts; ++part) {
        const std::size_t begin = bound(part);
        const std::size_t end = bound(part + 1);
        // A range whose thread the system refuses runs on the calling thread.
        try {
            helpers.emplace_back([&fn, begin, end] { fn(begin, end); });
        } catch (const std::system_error&) {
            fn(begin, end);
        }
    }
    fn(std::size_t{0}, bound(1));
}

}  // namespace qelt
