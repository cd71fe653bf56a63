#pragma once

#include "engine/non_adjacent.h"
#include "engine/progress.h"
#include "engine/random_stream.h"
#include "run/region_export.h"
#include "run/settings.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qelt {

// What a run needs besides the settings, the image state and the random stream.
struct RunContext {
    // Where the engine's progress lines go (the desktop program: standard output).
    ProgressSink progress;
    // Where exported region files are written (the desktop program: the current directory).
    std::string exportDirectory = ".";
    // Whether the run paints the region buffer for state.chosenRegion, as the desktop
    // program's runs do; other runs paint it only when they write it.
    bool paintsRegion = true;
    // Memory the MergeSort occlusion mode may take for its pairs; beyond it the mode is skipped.
    std::uint64_t pairMemoryLimit = kDefaultPairMemoryLimit;
    // Threads for the grid build, the couples, their sort and the painting; 0 is one per
    // core. The results are the same for every number.
    int threads = 1;
};

// Seconds spent in each stage of one run.
struct StageTimes {
    double grid = 0;        // building the pixel grid
    double noise = 0;       // adding noise and painting the noise buffer
    double merging = 0;     // couples, sort and merging pass
    double absorption = 0;  // absorbing small regions
    double occlusions = 0;  // merging regions that do not touch
    double exporting = 0;   // writing region files
    double painting = 0;    // region and output buffers
};

// What one run did. The progress lines it printed say the same to a person.
struct RunResult {
    int regionCount = 0;  // regions of the segmentation
    StageTimes seconds;
    ExportResult regionFiles;  // region files written, and those that failed with the reason
    // Why MergeSort was skipped, when it was (its pairs would take more than the memory allowed).
    std::optional<std::string> mergeSortSkipped;
};

// One whole segmentation of the loaded picture (state.inputBuffer, imageWidth x imageHeight):
// builds a new grid into the grid slot, adds the chosen noise, merges, absorbs small
// regions, merges non-adjacent regions if asked, exports if asked, and paints the region
// and output buffers. The caller must only call it while a picture is loaded.
RunResult runSegmentation(ImageState& state, const SegmentationSettings& settings, RandomStream& random,
                           const RunContext& context);

// Segments the loaded picture at each of several Qs, with the results runSegmentation gives for
// each Q from the same random stream start: the grid, its noise and the sorted couples are made
// once, then each Q merges, absorbs small regions and merges non-adjacent regions if asked.
// Calls done(index, grid, why MergeSort was skipped if it was) after each Q, in the order of
// qs, with the grid labelled (labelRegions); the grid is valid only during the call. Nothing is exported or painted; the random stream ends where runSegmentation leaves it.
void runSegmentationsAtQs(ImageState& state, const SegmentationSettings& settings, const std::vector<double>& qs,
                          RandomStream& random, const RunContext& context,
                          const std::function<void(std::size_t, PixelGrid&, const std::optional<std::string>&)>& done);

}  // namespace qelt
