#pragma once

#include "run/settings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qelt::cli {

// Which files the tool writes for each picture.
struct WriteSet {
    bool segments = false;  // segments.png: every region in its random colour
    bool mean = false;      // mean.png: every pixel in its region's mean colour
    bool noisy = false;     // noisy.png: the picture as it was segmented
    bool region = false;    // region.png: the region of the chosen rank
    bool labels = false;    // labels.npy: every pixel's region number

    bool operator==(const WriteSet&) const = default;
};

// Everything the command line decides.
struct ToolOptions {
    SegmentationSettings settings;
    std::string outDir = ".";
    WriteSet write{true, false, false, false, true};
    int regionRank = 0;
    std::uint32_t seed = 1;
    int jobs = 1;  // 0: one per core
    bool json = false;
    bool verbose = false;
    std::vector<std::string> images;
};

// What the command line asks for.
struct ParseOutcome {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    ToolOptions options;
    std::string message;  // the usage error, when there is one
};

// Reads the arguments that follow the program's name.
ParseOutcome parseArguments(const std::vector<std::string>& args);

// The text of --help: every option with its default and allowed values.
std::string helpText();

// The names the options use for the settings' values.
const char* connexityName(int connexity);
const char* noiseName(int noise);
const char* occlusionsName(int occlusions);

}  // namespace qelt::cli
