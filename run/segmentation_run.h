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

// The sorted couples of a picture without noise, kept by one run for the later runs of the
// same picture. They depend only on the picture's colours and the connexity: not on Q, the
// occlusion mode, the chosen region nor the random stream, from which every run still builds
// its grid. So a run of that picture without noise and with their connexity walks them instead
// of sorting, and gives what a run that sorts gives: regions, buffers, warnings, progress lines
// and random stream. They are invalid for another picture (even of the same size), another
// connexity, and any run with noise, whose noisy colours are sorted afresh each time.
struct KeptSort {
    std::uint64_t picture = 0;                     // ImageState::pictureNumber of the picture they are of
    std::shared_ptr<const SortedCouples> couples;  // without keys; none until a run keeps its sort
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
    bool sortReused = false;            // the couples were walked from a KeptSort, not sorted anew
};

// One whole segmentation of a picture of width x height pixels (3 bytes each, row 0 the
// bottom row): builds a grid of one-pixel regions, adds the chosen noise and paints the noisy
// picture, merges, absorbs small regions, merges non-adjacent regions if asked, ranks the
// regions and exports the largest if asked. Paints nothing else; the picture must outlive the
// use of the grid's region colours.
//
// With `kept`, a run without noise walks kept->couples when they were sorted for this size and
// the settings' connexity; else it sorts and leaves its own sort there. A run with noise leaves
// `kept` as it is. segment cannot tell two pictures of one size apart: `kept` must come from
// runs of this same picture (runSegmentation checks that by the picture number).
Segmentation segment(const ImageBuffer& picture, int width, int height, const SegmentationSettings& settings,
                     RandomStream& random, const RunContext& context, KeptSort* kept = nullptr);

// What runSegmentation did.
struct RunResult {
    int regionCount = 0;  // regions of the segmentation
    std::vector<RegionEntry> ranked;  // one entry per region of the grid slot, largest first
    StageTimes seconds;
    ExportResult regionFiles;  // region files written, and those that failed with the reason
    std::vector<std::string> warnings;  // "MergeSort skipped: " and the reason, when it was
    bool sortReused = false;            // the couples were walked from a KeptSort, not sorted anew
};

// One whole segmentation of the loaded picture (state.inputBuffer, imageWidth x imageHeight)
// by segment: its grid goes to the grid slot, its noisy picture (when noise was added) to the
// noise buffer; then the region buffer is painted for state.chosenRegion when that is 0 or
// more, which also sets regionCount, and the output buffer in the regions' random colours.
// The caller must only call it while a picture is loaded. `kept` is used and filled as segment
// does, after a sort kept for another picture than the loaded one has been dropped.
RunResult runSegmentation(ImageState& state, const SegmentationSettings& settings, RandomStream& random,
                          const RunContext& context, KeptSort* kept = nullptr);

// One Q of segmentAtQs, as its caller receives it.
struct SegmentationAtQ {
    std::size_t index = 0;      // the Q's place in the list of Qs
    Segmentation segmentation;  // grid, ranking, count, times and warnings; no noisy picture, no region files
    std::string log;            // the progress lines of this Q's own stages
    int threads = 1;            // threads the caller may use for further work on this Q (painting)
};

// Segments a picture (as segment takes it) at each of several Qs, each Q with the regions,
// ranking, count and warnings that segment gives at that Q from the same random stream start;
// nothing is exported. The grid, its noise and the sorted couples are made once, since they do
// not depend on Q, and the couples of equal colours, which every Q merges alike, are merged
// once. Then each Q, on a copy of those regions of its own, walks the other couples, absorbs
// small regions, merges non-adjacent regions if asked and ranks its regions. Several Qs run
// side by side, on up to context.threads threads, as many at a time as the memory of their
// copies allows (kSideBySideBytes).
//
// Calls done once per Q, on the thread that segmented it and possibly while other calls run;
// the grid lives only during the call. Each Q's seconds hold an equal share of the shared
// stages (grid, noise, the couples and their sort, counted in merging) and all of its own.
// The shared stages' progress lines go to context.progress. Returns the noisy picture, painted
// when noise was added (else empty); the random stream ends where segment leaves it. What a Q
// or done throws is thrown again once the Qs under way have ended, and no further Q starts.
ImageBuffer segmentAtQs(const ImageBuffer& picture, int width, int height, const SegmentationSettings& settings,
                        const std::vector<double>& qs, RandomStream& random, const RunContext& context,
                        const std::function<void(SegmentationAtQ&)>& done);

// The one run of the tool, Python and the window: the picture segmented as the request asks,
// at each of its Qs (one grid, one sort of the couples, as segmentAtQs) or, without Qs, at
// settings.q alone (as segment: with the region export and `kept`). Each Q's value, its
// regions ranked, is handed to `each` (see segmentAtQs: once per Q, possibly from several
// threads, valid during the call; without Qs once, index 0, its log empty as its lines went to
// the progress sink). The request's threads are the run's; context.threads is not read.
// Returns the picture as segmented when noise was added, else an empty buffer.
ImageBuffer runRequest(const ImageBuffer& picture, int width, int height, const RunRequest& request,
                       RandomStream& random, const RunContext& context,
                       const std::function<void(SegmentationAtQ&)>& each, KeptSort* kept = nullptr);

// How much memory the region copies of Qs segmented side by side may take together beyond the
// first Q's: more Qs at a time would gain little and could exhaust the memory of a large picture.
inline constexpr std::uint64_t kSideBySideBytes = std::uint64_t{1} << 30;

}  // namespace qelt
