#include "run/noise.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace qelt {

namespace {

// The single-precision constant nearest to 1/32767. The product is taken in double: in
// single precision 32767 times this constant rounds to exactly 1.
constexpr float kInverseRandMax = 3.0518509e-05f;

// Sets every pixel's sums to its working colour.
void copyColourToSums(PixelGrid& grid)
{
    const std::size_t n = grid.pixelCount();
    for (std::size_t i = 0; i < n; ++i) {
        const Rgb c = grid.colour[i];
        grid.sums.set(i, ColourSums{c.red, c.green, c.blue});
    }
}

// Replaces percent of the pixels by the grey level that grey(d2) gives for a second draw.
template <typename Grey>
void replacePixels(PixelGrid& grid, int percent, RandomStream& random, Grey grey)
{
    const std::size_t n = grid.pixelCount();
    for (std::size_t i = 0; i < n; ++i) {
        if (random.next() % 100 < percent) {
            const std::uint8_t level = grey(random.next());
            grid.colour[i] = Rgb{level, level, level};
        }
    }
    copyColourToSums(grid);
}

// The Gaussian step of one channel: truncate toward zero, hold to -128..128, add, hold to 0..255.
std::uint8_t addNormalStep(std::uint8_t channel, float sample)
{
    // Holding the sample to -128..128 before truncating gives the same step as truncating
    // first, and keeps the conversion to int defined for samples of any size.
    float held = sample;
    if (!(held >= -128.0f))
        held = std::isnan(sample) ? 0.0f : -128.0f;
    if (held > 128.0f)
        held = 128.0f;
    int value = channel + static_cast<int>(held);
    if (value < 0)
        value = 0;
    if (value > 255)
        value = 255;
    return static_cast<std::uint8_t>(value);
}

}  // namespace

double uniformRandom(RandomStream& random)
{
    return static_cast<double>(random.next()) * static_cast<double>(kInverseRandMax);
}

float gaussianRandom(float mean, float deviation, RandomStream& random)
{
    if (random.haveKept) {
        random.haveKept = 0;
        return random.kept * deviation + mean;
    }
    // Polar Box-Muller: a point drawn uniformly in the square, kept once inside the unit circle.
    float x = 0.0f;
    float y = 0.0f;
    float s = 0.0f;
    do {
        x = static_cast<float>(2.0 * uniformRandom(random) - 1.0);
        y = static_cast<float>(2.0 * uniformRandom(random) - 1.0);
        s = x * x + y * y;
    } while (s >= 1.0f);
    const double f = std::sqrt(-2.0 * std::log(static_cast<double>(s)) / static_cast<double>(s));
    random.kept = static_cast<float>(f * y);
    random.haveKept = 1;
    return static_cast<float>(f * x * static_cast<double>(deviation) + static_cast<double>(mean));
}

void addTransmissionNoise(PixelGrid& grid, int percent, RandomStream& random, const ProgressSink& progress)
{
    progress.print("\n\n\n -> Noisification: Generation de (random) transmission noise sur %d percents base sur paper de Tib\n\n\n",
                   percent);
    replacePixels(grid, percent, random, [](int d2) { return static_cast<std::uint8_t>(d2 % 256); });
}

void addSaltPepperNoise(PixelGrid& grid, int percent, RandomStream& random, const ProgressSink& progress)
{
    progress.print("\n\n\n ->Noisification: Generation de salt and pepper noise sur %d percents \n\n\n", percent);
    replacePixels(grid, percent, random, [](int d2) { return static_cast<std::uint8_t>(d2 % 2 == 1 ? 255 : 0); });
}

void addNormalNoise(PixelGrid& grid, float mean, float deviation, RandomStream& random, const ProgressSink& progress)
{
    progress.print(
        "\n\n\n -> Noisification: Generation de additive Gaussian noise sur chaque pixel partant du paper de Tib, N(%f,%f) \n\n\n",
        static_cast<double>(mean), static_cast<double>(deviation));
    const std::size_t n = grid.pixelCount();
    for (std::size_t i = 0; i < n; ++i) {
        Rgb& c = grid.colour[i];
        c.red = addNormalStep(c.red, gaussianRandom(mean, deviation, random));
        c.green = addNormalStep(c.green, gaussianRandom(mean, deviation, random));
        c.blue = addNormalStep(c.blue, gaussianRandom(mean, deviation, random));
    }
    copyColourToSums(grid);
}

}  // namespace qelt
