#pragma once

#include "base/outcome.h"
#include "shell/image_commands.h"

#include <QString>

#include <cstdint>

namespace qelt {

// What the exploration mode remembers between runs of the program: its own controls, never
// the segmentation settings the classic Options dialog edits.
struct ExploreSettings {
    bool boundaries = false;
    int boundaryOpacity = 100;  // percent
    bool holdNoise = false;
    std::uint32_t noiseSeed = 1;
    RegionColours colours = RegionColours::Output;
    bool scaleBar = false;
    bool inspectorShown = true;
};

// Reads the settings kept in `path` (an INI file); what is missing or out of range keeps
// its default.
ExploreSettings readExploreSettings(const QString& path);
// Keeps `settings` in `path`; a failure names the file and the reason.
Outcome<> writeExploreSettings(const QString& path, const ExploreSettings& settings);

}  // namespace qelt
