#pragma once

#include "engine/non_adjacent.h"
#include "base/parallel.h"
#include "base/progress.h"
#include "engine/random_stream.h"
#include "engine/region_entries.h"
#include "run/region_export.h"
#include "run/settings.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qelt {

// What a run needs besides the picture, the settings and the random stream.
struct RunContext {
    // Where the engine's progress lines go (the desktop program: standard output).
    ProgressSink progress;
    // Where exported region files are written (the desktop program: the current directory).
    std::string exportDirectory = ".";
    // Memory the MergeSort occlusion mode may take for its pairs; beyond it the mode is skipped.
    std::uint64_t pairMemoryLimit = kDefaultPairMemoryLimit;
    // Threads for the grid build, the couples, their sort and the painting; 0 is one per
    // core. The results are the same for every number.
    int threads = 1;
    // At most one of those threads for every this many pixels, so that a small picture does
    // not pay for threads that cannot gain (see kPixelsPerThread).
    std::size_t pixelsPerThread = kPixelsPerThread;
};

// Seconds spent in each stage of one run.
struct StageTimes {
    double grid = 0;        // building the pixel grid
    double noise = 0;       // adding noise and painting the noisy picture
    double merging = 0;     // couples, sort and merging pass
    double absorption = 0;  // absorbing small regions
    double occlusions = 0;  // merging regions that do not touch
    double exporting = 0;   // writing region files
    double painting = 0;    // ranking the regions and painting the pictures shown or written
};

// What one segmentation found. The progress lines it printed say the same to a person.
struct Segmentation {
    std::unique_ptr<PixelGrid> grid;  // the regions, labelled by the ranking
    std::vector<RegionEntry> ranked;  // one entry per region, largest first (rankRegions)
    int regionCount = 0;
    StageTimes seconds;
    std::vector<std::string> warnings;  // what the run did not do as asked, and why
    ExportResult regionFiles;           // region files written, and those that failed with the reason
    ImageBuffer noisy;                  // the picture as segmented, painted when noise was added
};

// One whole segmentation of a picture of width x height pixels (3 bytes each, row 0 the
// bottom row): builds a grid of one-pixel regions, adds the chosen noise and paints the noisy
// picture, merges, absorbs small regions, merges non-adjacent regions if asked, ranks the
// regions and exports the largest if asked. Paints nothing else; the picture must outlive the
// use of the grid's region colours.
Segmentation segment(const ImageBuffer& picture, int width, int height, const SegmentationSettings& settings,
                     RandomStream& random, const RunContext& context);

// What runSegmentation did.
struct RunResult {
    int regionCount = 0;  // regions of the segmentation
    StageTimes seconds;
    ExportResult regionFiles;  // region files written, and those that failed with the reason
    std::vector<std::string> warnings;  // "MergeSort skipped: " and the reason, when it was
};

// One whole segmentation of the loaded picture (state.inputBuffer, imageWidth x imageHeight)
// by segment: its grid goes to the grid slot, its noisy picture (when noise was added) to the
// noise buffer; then the region buffer is painted for state.chosenRegion when that is 0 or
// more, which also sets regionCount, and the output buffer in the regions' random colours.
// The caller must only call it while a picture is loaded.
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
