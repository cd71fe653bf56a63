#pragma once

#include "base/outcome.h"
#include "picture/picture_file.h"
#include "base/progress.h"
#include "run/region_export.h"
#include "run/segmentation_run.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qelt::batch {

// Which files a picture's run writes.
struct WriteSet {
    bool segments = false;  // segments.png: every region in its random colour
    bool mean = false;      // mean.png: every pixel in its region's mean colour
    bool noisy = false;     // noisy.png: the picture as it was segmented
    bool region = false;    // region.png: the region of the chosen rank
    bool labels = false;    // labels.npy: every pixel's region number

    // Adds the file of that name (one of kWritableNames); false for an unknown name.
    bool add(std::string_view name);
    // The names of the files in the set, in the order of kWritableNames.
    std::vector<std::string> names() const;

    bool operator==(const WriteSet&) const = default;
};

// What a run writes unless told otherwise: segments.png and labels.npy.
inline constexpr WriteSet kDefaultWriteSet{.segments = true, .labels = true};

// One picture to segment and where its results go.
struct PictureJob {
    std::string path;
    std::string outDir = ".";  // created when missing
    RunRequest request;        // the settings, the seed and the threads of the run
    int chosenRegion = 0;      // size rank of the region in region.png, 0 the largest
    WriteSet write = kDefaultWriteSet;
    // The picture's bytes when they do not come from the file `path` names (the tool's
    // standard input, '-'); `path` then names them in messages.
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    // Larger pictures are refused, from their headers, before anything of their size is made.
    std::int64_t maxPixels = kMaxPicturePixels;
    // Where the run's progress lines are passed on as they come; null keeps them in the
    // result only.
    std::FILE* liveLog = nullptr;
};

// Seconds spent on one picture, stage by stage.
struct PictureTimes {
    double read = 0;
    StageTimes run;
    double write = 0;

    // The seconds in the order of kStageNames.
    std::array<double, 9> byStage() const;
    double total() const;
};

// What became of one picture.
struct PictureResult {
    std::string path;
    Outcome<> outcome;  // done, or why not, naming the file and the reason
    int width = 0;
    int height = 0;
    int regionCount = 0;
    std::vector<std::int64_t> largestRegions;  // sizes of the kLargestRegions largest, largest first
    PictureTimes seconds;
    std::vector<std::string> written;  // files written, in the order written
    std::vector<std::string> warnings;  // what the run did not do as asked, and why
    std::string log;                    // the decoder's notes and the run's progress lines
};

// How a picture held in memory is run, and what is painted from its regions.
struct RunOptions {
    std::uint32_t seed = 1;  // the start of the run's own random stream
    int threads = 1;         // see RunContext::threads
    std::string exportDirectory = ".";
    ProgressSink progress;
    WriteSet paints;        // segments, mean and region are painted when set; noisy is always at hand
    int chosenRegion = 0;   // size rank of the region painted, 0 the largest
};

// A picture's run: the picture, what the segmentation found and the pictures painted from
// it, all with row 0 the bottom row.
struct PictureRun {
    ImageBuffer picture;
    int width = 0;
    int height = 0;
    Segmentation segmentation;
    ImageBuffer segments;  // every region in its random colour
    ImageBuffer mean;      // every pixel in its region's mean colour
    ImageBuffer region;    // the chosen region on white; empty when there is no region of that rank

    // The picture as it was segmented: with its noise if noise was added.
    const ImageBuffer& noisy() const { return segmentation.noisy.empty() ? picture : segmentation.noisy; }
};

// Segments a picture of width x height pixels (3 bytes each, row 0 the bottom row) with a
// random stream of its own and paints what the options ask for. The one run of the tool and
// the Python package.
PictureRun runPicture(ImageBuffer picture, int width, int height, const SegmentationSettings& settings,
                      const RunOptions& options);

// One Q of runPictureAtQs: what the segmentation at that Q found and the pictures painted
// from it (row 0 the bottom row). Valid only during the call.
struct PictureRunAtQ {
    SegmentationAtQ& found;
    ImageBuffer segments;  // every region in its random colour, when asked for
    ImageBuffer mean;      // every pixel in its region's mean colour, when asked for
};

// Segments a picture held in memory at each of several Qs (see segmentAtQs), with a random
// stream of its own, each Q as runPicture segments it, and paints the segments and mean
// pictures the options ask for. Calls done once per Q, possibly from several threads at a
// time, as segmentAtQs calls it. Returns the picture as segmented when noise was added, else
// an empty buffer (the picture itself). The one multi-Q run of the Python package.
ImageBuffer runPictureAtQs(const ImageBuffer& picture, int width, int height, const SegmentationSettings& settings,
                           const std::vector<double>& qs, const RunOptions& options,
                           const std::function<void(PictureRunAtQ&)>& done);

// Reads the picture, segments it with a random stream of its own and writes the files the
// job asks for. Nothing is written for a picture that cannot be read or segmented; a
// picture too large for the memory fails with that reason and throws nothing.
PictureResult segmentPicture(const PictureJob& job);

// The file a dataset run writes beside the pictures' folders, one JSON line per picture.
inline constexpr const char* kSummaryFileName = "summary.jsonl";

// Each picture's folder under outDir when several pictures are run: its stem ("photo" for
// "a/photo.bmp"), numbered on when two pictures share a stem ("photo-2", "photo-3", ...) so
// that no picture's files replace another's. A stem that would not name a folder of its own
// inside outDir ("", ".", "..") is "picture", and that of "-" (the standard input) "stdin";
// one that is a name of the run's own files (summary.jsonl) is numbered on as if taken.
// Every folder lies inside outDir.
std::vector<std::string> pictureFolders(const std::vector<std::string>& images, const std::string& outDir);

// Every pixel's region number into out (width x height values), the top row of the picture
// first. The grid must have just been labelled.
void labelsTopRowFirst(PixelGrid& grid, std::int32_t* out);

}  // namespace qelt::batch
