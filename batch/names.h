#pragma once

#include "base/outcome.h"
#include "run/settings.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelt::batch {

// The names the tool's options, the JSON lines and the Python package give the settings'
// values, in the order of the values.
inline constexpr std::array<const char*, 3> kConnexityNames{"planar", "cylindrical", "spherical"};
inline constexpr std::array<const char*, 4> kNoiseNames{"none", "transmission", "salt-pepper", "normal"};
inline constexpr std::array<const char*, 3> kOcclusionNames{"none", "merge", "merge-sort"};

// The files a picture's run can write, by the names the tool and Python take.
inline constexpr std::array<const char*, 5> kWritableNames{"segments", "mean", "noisy", "region", "labels"};

// The stages of a picture's run in the order they run, as its seconds are named.
inline constexpr std::array<const char*, 9> kStageNames{"read",       "grid",      "noise",    "merging", "absorption",
                                                       "occlusions", "exporting", "painting", "write"};

const char* nameOf(Connexity connexity);
const char* nameOf(Noise noise);
const char* nameOf(Occlusions occlusions);

std::optional<Connexity> connexityNamed(std::string_view name);
std::optional<Noise> noiseNamed(std::string_view name);
std::optional<Occlusions> occlusionsNamed(std::string_view name);

// The noise amounts a model means: a percentage of pixels for transmission and salt-pepper
// noise, a deviation in colour levels for normal noise; without noise the amount is unused.
struct AmountRange {
    int lowest;
    int highest;
    const char* meaning;  // for messages: "a percentage of pixels from 0 to 100", ...
};
AmountRange amountRange(Noise noise);

// Whether the noise takes the amount, and if not why.
Outcome<> checkAmount(Noise noise, long long amount);

// The names joined by ", ", for messages that list what is allowed.
template <std::size_t N>
std::string joinedNames(const std::array<const char*, N>& names)
{
    std::string out;
    for (const char* name : names)
        out += (out.empty() ? "" : ", ") + std::string(name);
    return out;
}

}  // namespace qelt::batch
