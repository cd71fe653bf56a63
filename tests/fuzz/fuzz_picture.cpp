// Arbitrary bytes as a picture file; a picture that decodes is segmented whole, on a copy
// reduced to at most 64 x 64 pixels, with settings taken from the input's last bytes.
#include "fuzz_settings.h"

#include "picture/picture_file.h"
#include "run/segmentation_run.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>

namespace {

using namespace qelt;

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_picture: %s\n", what);
        std::abort();
    }
}

constexpr int kSide = 64;

// A few bytes may announce a picture of up to 100 megapixels, which takes seconds to decode
// and is no more interesting than a small one; the hostile-picture tests cover those sizes.
constexpr std::int64_t kFuzzedPixels = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Outcome<DecodedPicture> read = readPictureData(data, size, "fuzz", kFuzzedPixels);
    if (!read.ok()) {
        check(!read.error().empty(), "a failed read gives no reason");
        return 0;
    }
    const DecodedPicture& picture = read.value();
    check(picture.width > 0 && picture.height > 0, "a picture without pixels");
    check(static_cast<std::int64_t>(picture.width) * picture.height <= kFuzzedPixels, "a picture over the limit");
    check(picture.data.size() == static_cast<std::size_t>(picture.width) * picture.height * 3,
          "the pixels do not fill the picture");

    // Every step-th pixel in each direction, so the copy keeps something of the whole picture.
    const int stepX = (picture.width + kSide - 1) / kSide, stepY = (picture.height + kSide - 1) / kSide;
    const int width = (picture.width + stepX - 1) / stepX, height = (picture.height + stepY - 1) / stepY;
    ImageBuffer pixels;
    pixels.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int r = 0; r < picture.height; r += stepY)
        for (int c = 0; c < picture.width; c += stepX) {
            const std::uint8_t* p = picture.data.data() + (static_cast<std::size_t>(r) * picture.width + c) * 3;
            pixels.insert(pixels.end(), p, p + 3);
        }
    ImageState state;
    loadPicture(state, width, height, std::move(pixels));

    const std::size_t tail = std::min<std::size_t>(size, 4);
    fuzz::ByteReader bytes(data + size - tail, tail);
    const SegmentationSettings settings = fuzz::settingsFrom(bytes);
    state.chosenRegion = fuzz::chosenRegionFrom(bytes.next());
    RandomStream random(1);
    RunContext context;
    // MergeSort over thousands of one-pixel regions would take seconds an input: beyond
    // this the mode is skipped, as it is beyond its memory limit.
    context.pairMemoryLimit = std::uint64_t{8} << 20;
    runSegmentation(state, settings, random, context);
    check(state.outputBuffer.size() == state.inputBuffer.size(), "the output buffer is not the picture's size");
    return 0;
}
