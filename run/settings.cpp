#include "run/settings.h"

#include <cmath>

namespace qelt {

void applyDefaultSettings(SegmentationSettings& settings)
{
    settings.q = 2.0 * std::sqrt(256.0);
    settings.connexity = 0;
    settings.regionIndex = -1;
    settings.occlusions = 0;
    settings.noise = 0;
    settings.noiseAmount = 0;
    settings.exportRegions = 0;
}

}  // namespace qelt
