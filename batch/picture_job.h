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
    bool labelsPng = false;   // labels.png: the same as 16-bit greyscale
    bool labelsTiff = false;  // labels.tif: the same as 32-bit greyscale
    bool boundaries = false;  // boundaries.png: the regions' boundaries over the picture
    bool sheet = false;       // sheet.png: each Q's segments side by side under its Q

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

// What one Q of a run of several Qs found and wrote.
struct QResult {
    double q = 0;
    int regionCount = 0;
    std::vector<std::int64_t> largestRegions;  // sizes of the kLargestRegions largest, largest first
    PictureTimes seconds;  // the picture's reading and the stages shared by the Qs in equal shares
    std::vector<std::string> warnings;
    std::vector<std::string> written;  // this Q's files, in the order written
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
    // With several Qs (job.request.qs), each Q's results in the order of the Qs; the counts
    // above are then left at 0, and written and warnings are those of every Q in turn.
    std::vector<QResult> atQs;
};

// The folder of each Q's files when the job has several Qs: outDir/q<Q> (q16, q0.5, ...), in
// the order of the Qs; with none, outDir alone.
std::vector<std::string> resultFolders(const PictureJob& job);

// What is painted from each Q's regions.
struct Paints {
    bool segments = false;  // every region in its random colour
    bool mean = false;      // every pixel in its region's mean colour
    bool region = false;    // the region of rank chosenRegion on white
    int chosenRegion = 0;
    bool boundaries = false;  // the regions' boundaries over the picture
};

// One Q of a picture's run: what the segmentation at that Q found, its regions ranked, and
// the pictures painted from it, all with row 0 the bottom row. Valid only during the call.
struct PictureRunAtQ {
    SegmentationAtQ& found;
    ImageBuffer segments;  // when asked for
    ImageBuffer mean;      // when asked for
    ImageBuffer region;    // when asked for; empty when there is no region of that rank
    ImageBuffer boundaries;  // when asked for
};

// The one run of the tool and the Python package: a picture of width x height pixels (3 bytes
// each, row 0 the bottom row) segmented by runRequest with a random stream of its own started
// at request.seed, at each of the request's Qs or at settings.q alone, and painted as asked.
// Calls each(run) once per Q, possibly from several threads at a time. Region files go to
// exportDirectory, progress lines to progress. Returns the picture as segmented when noise was
// added, else an empty buffer (the picture itself).
ImageBuffer runPicture(const ImageBuffer& picture, int width, int height, const RunRequest& request,
                       const Paints& paints, const ProgressSink& progress, const std::string& exportDirectory,
                       const std::function<void(PictureRunAtQ&)>& each);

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


}  // namespace qelt::batch
