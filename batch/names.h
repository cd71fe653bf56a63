#pragma once

#include "run/setting_table.h"

#include <array>
#include <string>

namespace qelt::batch {

// The names of the settings' values and the noise amounts' ranges, declared with the run's
// settings.
using qelt::AmountRange;
using qelt::amountRange;
using qelt::checkAmount;
using qelt::connexityNamed;
using qelt::kConnexityNames;
using qelt::kNoiseNames;
using qelt::kOcclusionNames;
using qelt::nameOf;
using qelt::noiseNamed;
using qelt::occlusionsNamed;

// The files a picture's run can write, by the names the tool and Python take.
inline constexpr std::array<const char*, 9> kWritableNames{"segments",   "mean",   "noisy",      "region",
                                                           "labels",     "labels-png", "labels-tiff",
                                                           "boundaries", "sheet"};

// The stages of a picture's run in the order they run, as its seconds are named.
inline constexpr std::array<const char*, 9> kStageNames{"read",       "grid",      "noise",    "merging", "absorption",
                                                       "occlusions", "exporting", "painting", "write"};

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
