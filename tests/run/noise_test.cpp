/*
 * Pins down the random number helpers and the three noise models that draw on them. A RandomStream
 * carries its state and a possibly kept Gaussian value, so copying one lets a test look ahead or
 * replay draws without disturbing the original. The first tests exercise the stream helpers alone.
 * The later ones build a uniform picture, wrap it in a PixelGrid, run a model picked by number
 * over it, and then check the message, the stream's state or the resulting colours.
 */
#include "run/noise.h"
#include "run_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace qelt {
namespace {

// A stream advanced by n draws.
RandomStream advanced(RandomStream random, int n)
{
    // The stream is taken by value, so the caller's own stream stays where it was.
    for (int i = 0; i < n; ++i)
        random.next();
    return random;
}

TEST(UniformRandom, StaysBelowOne)
{
    // Find a state whose next draw is 32767, the largest.
    RandomStream random;
    // The probe draws from a copy, so on a hit random still stands just before the draw of 32767.
    // If a million steps find none, the assertion after the loop stops the test.
    for (int i = 0; i < 1'000'000; ++i) {
        RandomStream probe = random;
        if (probe.next() == 32767)
            break;
        random.next();
    }
    RandomStream probe = random;
    ASSERT_EQ(probe.next(), 32767);
    const double largest = uniformRandom(random);
    EXPECT_LT(largest, 1.0);
    // The two bounds together exclude simple scalings: 32767 / 32767 gives exactly 1, and 32767 /
    // 32768 gives about 0.99997, which is too small.
    EXPECT_GT(largest, 0.999999);
}

TEST(GaussianRandom, SecondValueOfAPairIsKeptAcrossCalls)
{
    // One call makes two values, returns the first and leaves the second in the stream with
    // haveKept set. The next call must use that up before drawing again.
    RandomStream random;
    const float first = gaussianRandom(0.0f, 1.0f, random);
    ASSERT_EQ(random.haveKept, 1);
    const float kept = random.kept;
    const RandomStream before = random;
    // The kept value takes the mean and deviation of the later call and draws nothing.
    EXPECT_EQ(gaussianRandom(10.0f, 2.0f, random), kept * 2.0f + 10.0f);
    EXPECT_EQ(random.state, before.state);
    EXPECT_EQ(random.haveKept, 0);
    EXPECT_NE(first, kept);
}

TEST(GaussianRandom, HasTheRequestedMeanAndDeviation)
{
    RandomStream random;
    const int n = 200'000;
    double sum = 0;
    double squares = 0;
    for (int i = 0; i < n; ++i) {
        const double v = gaussianRandom(5.0f, 3.0f, random);
        sum += v;
        squares += v * v;
    }
    // For independent samples the standard error of the mean is 3 / sqrt(200000), about 0.007, so
    // a tolerance of 0.05 leaves ample room.
    const double mean = sum / n;
    EXPECT_NEAR(mean, 5.0, 0.05);
    EXPECT_NEAR(std::sqrt(squares / n - mean * mean), 3.0, 0.05);
}

TEST(Noise, MessagesAndDraws)
{
    struct Case {
        int model;  // 1 Transmission, 2 Salt/Pepper, 3 Normal
        float amount;
        const char* message;
        int draws;  // for the 2 x 3 picture, -1 when not fixed
    };
    // The 6 pixels take one draw each at 0 percent and two each at 100. Amounts outside the range
    // count as the nearest end, -5 drawing like 0 and 250 like 100, while the message still prints
    // the amount as given.
    const Case cases[] = {
        {1, 0, "\n\n\n -> Noisification: Generation de (random) transmission noise sur 0 percents base sur paper de Tib\n\n\n", 6},
        {1, 100, "\n\n\n -> Noisification: Generation de (random) transmission noise sur 100 percents base sur paper de Tib\n\n\n", 12},
        {1, -5, "\n\n\n -> Noisification: Generation de (random) transmission noise sur -5 percents base sur paper de Tib\n\n\n", 6},
        {2, 0, "\n\n\n ->Noisification: Generation de salt and pepper noise sur 0 percents \n\n\n", 6},
        {2, 250, "\n\n\n ->Noisification: Generation de salt and pepper noise sur 250 percents \n\n\n", 12},
        {3, 20,
         "\n\n\n -> Noisification: Generation de additive Gaussian noise sur chaque pixel partant du paper de Tib, "
         "N(0.000000,20.000000) \n\n\n",
         -1},
    };
    for (const Case& c : cases) {
        const auto image = test::uniformPicture(2, 3, 10, 20, 30);
        PixelGrid grid = test::gridOf(image, 2, 3);
        RandomStream random;
        test::Output out;
        if (c.model == 1)
            addTransmissionNoise(grid, static_cast<int>(c.amount), random, out.sink());
        else if (c.model == 2)
            addSaltPepperNoise(grid, static_cast<int>(c.amount), random, out.sink());
        else
            addNormalNoise(grid, 0.0f, c.amount, random, out.sink());
        EXPECT_EQ(out.text(), c.message);
        if (c.draws >= 0) {
            // Equal states show that the model used exactly this many draws, which keeps later
            // random results reproducible.
            EXPECT_EQ(random.state, advanced(RandomStream{}, c.draws).state) << c.message;
        }
    }
}

// What each model does to every pixel of a 40 x 30 picture of (200, 100, 0).
TEST(Noise, ChangesWorkingColoursAndSumsOnly)
{
    struct Case {
        const char* what;
        int model;
        float amount;
        bool (*pixelOk)(Rgb);
        // Asks for more than nine tenths of the pixels to change, here over 1080 of 1200, since a
        // random step may happen to leave a pixel as it was.
        bool everyPixelChanges;
    };
    const auto unchanged = [](Rgb c) { return c.red == 200 && c.green == 100 && c.blue == 0; };
    const auto grey = [](Rgb c) { return c.red == c.green && c.green == c.blue; };
    const auto blackOrWhite = [](Rgb c) { return (c.red == 0 || c.red == 255) && c.red == c.green && c.green == c.blue; };
    const auto greyOrClean = [](Rgb c) {
        return (c.red == c.green && c.green == c.blue) || (c.red == 200 && c.green == 100 && c.blue == 0);
    };
    // A step of at most 128 takes red no lower than 200 - 128 = 72 and green no higher than 100 +
    // 128 = 228.
    const auto withinSteps = [](Rgb c) { return c.red >= 72 && c.green <= 228; };
    const Case cases[] = {
        {"Transmission 0", 1, 0, +unchanged, false},
        {"Transmission 30", 1, 30, +greyOrClean, false},
        {"Transmission 100", 1, 100, +grey, true},
        {"Salt/Pepper 100", 2, 100, +blackOrWhite, true},
        {"Normal deviation 0", 3, 0, +unchanged, false},
        {"Normal deviation 1e6", 3, 1e6f, +withinSteps, true},
    };
    for (const Case& c : cases) {
        const int w = 40;
        const int h = 30;
        const auto image = test::uniformPicture(w, h, 200, 100, 0);
        PixelGrid grid = test::gridOf(image, w, h);
        // A fixed seed makes the counts below repeatable.
        RandomStream random(12345);
        if (c.model == 1)
            addTransmissionNoise(grid, static_cast<int>(c.amount), random, {});
        else if (c.model == 2)
            addSaltPepperNoise(grid, static_cast<int>(c.amount), random, {});
        else
            addNormalNoise(grid, 0.0f, c.amount, random, {});
        int changed = 0;
        bool sawLow = false;
        bool sawHigh = false;
        for (std::size_t i = 0; i < grid.pixelCount(); ++i) {
            const Rgb colour = grid.colour[i];
            EXPECT_TRUE(c.pixelOk(colour)) << c.what << " pixel " << i;
            changed += unchanged(colour) ? 0 : 1;
            sawLow = sawLow || colour.red == 72;
            sawHigh = sawHigh || colour.red == 255;
            // Colour and sums must be written together: with a size of 1, a pixel's sum is its own
            // colour.
            EXPECT_EQ(grid.sums[i].red, colour.red) << c.what;
            EXPECT_EQ(grid.sums[i].green, colour.green) << c.what;
            EXPECT_EQ(grid.sums[i].blue, colour.blue) << c.what;
            EXPECT_EQ(grid.size(static_cast<std::uint32_t>(i)), 1) << c.what;
        }
        if (c.everyPixelChanges) {
            EXPECT_GT(changed, static_cast<int>(grid.pixelCount()) * 9 / 10) << c.what;
        }
        if (c.amount == 0) {
            EXPECT_EQ(changed, 0) << c.what;
        }
        // 30 percent of 1200 pixels is 360 expected changes, with a standard deviation of about
        // 16, so the bounds are wide.
        if (c.amount == 30) {
            EXPECT_GT(changed, 250) << c.what;
            EXPECT_LT(changed, 470) << c.what;
        }
        // Red reaches 72 by the largest step down, and 255 because 200 + 128 = 328 is cut to the
        // channel's top.
        if (c.amount == 1e6f) {
            EXPECT_TRUE(sawLow && sawHigh) << "a step is held to -128..128, then the channel to 0..255";
        }
    }
}

TEST(Noise, NormalStepTruncatesTowardZero)
{
    // With mean 0 and deviation 1 the first sample is the kept value itself.
    struct Case {
        float sample;
        int red;
    };
    // Starting from 100, -0.7 becomes a step of 0, where rounding down would give 99. 127.5
    // becomes 127, giving 227. -300 is held to -128, and the resulting -28 is raised to 0; 500 is
    // held to 128, giving 228.
    const Case cases[] = {{-0.7f, 100}, {1.9f, 101}, {-1.9f, 99}, {0.99f, 100}, {127.5f, 227}, {-300.0f, 0}, {500.0f, 228}};
    for (const Case& c : cases) {
        const auto image = test::uniformPicture(1, 1, 100, 100, 100);
        PixelGrid grid = test::gridOf(image, 1, 1);
        RandomStream random;
        // Planting a kept value fixes the first sample, which goes to red, so only red is checked.
        random.haveKept = 1;
        random.kept = c.sample;
        addNormalNoise(grid, 0.0f, 1.0f, random, {});
        EXPECT_EQ(grid.colour[0].red, c.red) << c.sample;
    }
}

}  // namespace
}  // namespace qelt
