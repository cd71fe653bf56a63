// Arbitrary bytes through one format's reader (chosen at build time by QELT_FUZZ_READER),
// whatever their first bytes say: a picture that decodes must be as large as the size the
// reader asked memory for, no larger than the limit, and every refusal must give a reason.
#include "picture/decoding.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_reader: %s\n", what);
        std::abort();
    }
}

// As in fuzz_picture: larger pictures are no more interesting, and slow.
constexpr std::int64_t kFuzzedPixels = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> pixels;
    int asked = 0;
    int width = 0, height = 0;
    const qelt::PixelSink sink = [&](int w, int h) {
        ++asked;
        width = w;
        height = h;
        check(w > 0 && h > 0 && static_cast<std::int64_t>(w) * h <= kFuzzedPixels, "memory asked for a bad size");
        pixels.resize(static_cast<std::size_t>(w) * h * 3);
        return pixels.data();
    };
    const qelt::Decoding decoding = QELT_FUZZ_READER({data, size}, kFuzzedPixels, sink);
    check(asked <= 1, "memory asked for twice");
    if (!decoding.outcome) {
        check(!decoding.outcome.error().empty(), "a refusal gives no reason");
        return 0;
    }
    check(asked == 1, "a picture decoded into no memory");
    check(decoding.width == width && decoding.height == height, "a picture of another size than the memory asked");
    return 0;
}
