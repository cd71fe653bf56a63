/*
 * Maps fuzz bytes to run settings and a chosen region. Each byte is reduced modulo a table or
 * enumeration size, so any value is valid, and a reader that has run out supplies zeros.
 */
#include "fuzz_settings.h"

#include <array>
#include <climits>

namespace qelt::fuzz {

SegmentationSettings settingsFrom(ByteReader& bytes)
{
    static constexpr std::array<double, 10> kQ{0.0, -1.0, -32.0, 1e-9, 0.5, 1.0, 4.0, 32.0, 256.0, 1e9};
    static constexpr std::array<int, 10> kAmount{0, 1, 5, 50, 100, 101, -3, 255, INT_MIN, INT_MAX};
    SegmentationSettings s;
    // One byte holds three choices as mixed digits: 14 gives connexity 2, occlusions 4 % 3 = 1 and
    // noise 1.
    const std::uint8_t shape = bytes.next();
    s.connexity = static_cast<Connexity>(shape % 3);
    s.occlusions = static_cast<Occlusions>(shape / 3 % 3);
    s.noise = static_cast<Noise>(shape / 9 % 4);
    s.q = kQ[bytes.next() % kQ.size()];
    s.noiseAmount = kAmount[bytes.next() % kAmount.size()];
    s.exportRegions = 0;
    return s;
}

int chosenRegionFrom(std::uint8_t byte)
{
    static constexpr std::array<int, 4> kChosen{-1, 0, 3, 100000};
    return kChosen[byte % kChosen.size()];
}

}  // namespace qelt::fuzz
