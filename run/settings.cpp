/*
 * Restores the default settings and installs a new picture in the image state, with four display
 * buffers of one size.
 */
#include "run/settings.h"

#include <utility>

namespace qelt {

void applyDefaultSettings(SegmentationSettings& settings)
{
    settings = SegmentationSettings{};
}

void loadPicture(ImageState& state, int width, int height, ImageBuffer pixels)
{
    // Widened before multiplying: 40000 x 20000 x 3 is 2.4e9, beyond a 32-bit int.
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    state.grid.reset();
    state.imageWidth = width;
    state.imageHeight = height;
    state.imageLoaded = true;
    ++state.pictureNumber;
    state.inputBuffer = std::move(pixels);
    state.inputBuffer.resize(bytes);
    state.noiseBuffer = state.inputBuffer;
    state.outputBuffer.assign(bytes, 0);
    state.regionBuffer.assign(bytes, 0);
    state.chosenRegion = 0;
}

}  // namespace qelt
