#pragma once

#include "engine/pixel_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qelt::test {

// The merge test of two different roots written out plainly, the oracle for the engine's
// MergeTest: a region of n pixels in a W x H picture has the bound
//   b2(n) = 65536 / (2 Q n) * (min(n, 256) * ln(n + 2) - ln(n + 1) + ln(W^2 H^2)),
// and two regions merge when, in every channel, the squared difference of their mean
// colours is below b2(na) + b2(nb).
inline bool literalMergeTest(const PixelGrid& grid, std::uint32_t a, std::uint32_t b, double q)
{
    const double w = grid.width, h = grid.height;
    const auto bound = [&](double n) {
        return 65536.0 / (2.0 * q * n) * (std::min(n, 256.0) * std::log(n + 2.0) - std::log(n + 1.0) +
                                          std::log(w * w * h * h));
    };
    const double na = static_cast<double>(grid.size(a)), nb = static_cast<double>(grid.size(b));
    const double limit = bound(na) + bound(nb);
    const auto passes = [&](std::int64_t sa, std::int64_t sb) {
        const double d = static_cast<double>(sa) / na - static_cast<double>(sb) / nb;
        return d * d < limit;
    };
    return passes(grid.sums[a].red, grid.sums[b].red) && passes(grid.sums[a].green, grid.sums[b].green) &&
           passes(grid.sums[a].blue, grid.sums[b].blue);
}

}  // namespace qelt::test
