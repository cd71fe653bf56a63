#pragma once

#include "base/progress.h"
#include "run/settings.h"
#include "tests/support/progress_capture.h"
#include "tests/engine/test_pictures.h"
#include "tests/support/scratch_directory.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace qelt::test {

// An image state loaded with a picture, as the loading step leaves it.
inline ImageState loadedState(std::span<const std::uint8_t> image, int width, int height)
{
    ImageState state;
    loadPicture(state, width, height, ImageBuffer(image.begin(), image.end()));
    return state;
}

// Fills rows r0..r1 and columns c0..c1 (both included) with one colour.
inline void fillBlock(std::vector<std::uint8_t>& image, int width, int r0, int r1, int c0, int c1, Rgb colour)
{
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c)
            setPixel(image, width, r, c, colour.red, colour.green, colour.blue);
}

}  // namespace qelt::test
