#include "batch/picture_job.h"

#include "batch/names.h"
#include "run/npy_file.h"
#include "run/png_file.h"
#include "batch/run_log.h"
#include "base/parallel.h"
#include "base/row_order.h"
#include "picture/picture_file.h"
#include "run/region_export.h"
#include "run/result_images.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <new>
#include <set>

namespace qelt::batch {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string fileIn(const std::string& dir, const std::string& name)
{
    return dir == "." ? name : (fs::path(dir) / name).string();
}

}  // namespace

bool WriteSet::add(std::string_view name)
{
    bool* const flags[] = {&segments, &mean, &noisy, &region, &labels};
    for (std::size_t i = 0; i < kWritableNames.size(); ++i)
        if (name == kWritableNames[i]) {
            *flags[i] = true;
            return true;
        }
    return false;
}

std::vector<std::string> WriteSet::names() const
{
    const bool flags[] = {segments, mean, noisy, region, labels};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < kWritableNames.size(); ++i)
        if (flags[i])
            out.push_back(kWritableNames[i]);
    return out;
}

std::array<double, 9> PictureTimes::byStage() const
{
    return {read, run.grid, run.noise, run.merging, run.absorption, run.occlusions, run.exporting, run.painting, write};
}

double PictureTimes::total() const
{
    double sum = 0;
    for (const double seconds : byStage())
        sum += seconds;
    return sum;
}

std::vector<std::string> pictureFolders(const std::vector<std::string>& images, const std::string& outDir)
{
    std::set<std::string> used{kSummaryFileName};
    std::vector<std::string> folders;
    for (const std::string& image : images) {
        std::string stem = image == "-" ? "stdin" : fs::path(image).stem().string();
        if (stem.empty() || stem == "." || stem == "..")
            stem = "picture";
        std::string name = stem;
        for (int k = 2; used.count(name); ++k)
            name = stem + "-" + std::to_string(k);
        used.insert(name);
        folders.push_back((fs::path(outDir) / name).string());
    }
    return folders;
}

ImageBuffer runPicture(const ImageBuffer& picture, int width, int height, const RunRequest& request,
                       const Paints& paints, const ProgressSink& progress, const std::string& exportDirectory,
                       const std::function<void(PictureRunAtQ&)>& each)
{
    RandomStream random(request.seed);
    RunContext context;
    context.progress = progress;
    context.exportDirectory = exportDirectory;
    return runRequest(picture, width, height, request, random, context, [&](SegmentationAtQ& found) {
        PictureRunAtQ run{found, {}, {}, {}};
        Segmentation& segmentation = found.segmentation;
        PixelGrid& grid = *segmentation.grid;
        const Clock::time_point start = Clock::now();
        if (paints.region && paints.chosenRegion >= 0 && paints.chosenRegion < segmentation.regionCount)
            paintRegion(run.region, segmentation.ranked[static_cast<std::size_t>(paints.chosenRegion)].label, grid,
                        picture, found.threads);
        if (paints.segments)
            paintBuffer(run.segments, grid, PaintMode::RandomColour, found.threads);
        if (paints.mean)
            paintBuffer(run.mean, grid, PaintMode::MeanColour, found.threads);
        segmentation.seconds.painting += secondsSince(start);
        each(run);
    });
}

namespace {

PictureResult runJob(const PictureJob& job)
{
    PictureResult result;
    result.path = job.path;

    RunLog log(job.liveLog);
    Clock::time_point start = Clock::now();
    PictureNotes notes;
    Outcome<DecodedPicture> picture =
        job.bytes ? readPictureData(job.bytes->data(), job.bytes->size(), job.path, job.maxPixels, &notes)
                  : ReadBitmapFile(job.path, job.maxPixels, &notes);
    result.seconds.read = secondsSince(start);
    for (const std::string& note : notes)
        log.write(job.path + ": " + note + "\n");
    if (!picture) {
        result.outcome = Failure{picture.error()};
        result.log = log.text();
        return result;
    }
    const int w = picture->width, h = picture->height;
    result.width = w;
    result.height = h;

    std::error_code ec;
    fs::create_directories(job.outDir, ec);
    if (ec || !fs::is_directory(job.outDir, ec)) {
        result.outcome = Failure{job.outDir + ": the output folder cannot be made (" +
                                 (ec ? ec.message() : std::string("a file has that name")) + ")"};
        result.log = log.text();
        return result;
    }

    // The run, and what its files are written from once it has ended.
    Segmentation found;
    ImageBuffer segments, mean, region;
    PixelVector<std::int32_t> labels;
    double labelling = 0;
    const Paints paints{job.write.segments, job.write.mean, job.write.region, job.chosenRegion};
    const ImageBuffer noisy = runPicture(picture->data, w, h, job.request, paints, log.sink(), job.outDir,
                                         [&](PictureRunAtQ& run) {
                                             if (job.write.labels) {
                                                 const Clock::time_point labelled = Clock::now();
                                                 PixelGrid& grid = *run.found.segmentation.grid;
                                                 labels = PixelVector<std::int32_t>(grid.pixelCount());
                                                 labelsTopRowFirst(grid, labels.data());
                                                 labelling = secondsSince(labelled);
                                             }
                                             segments = std::move(run.segments);
                                             mean = std::move(run.mean);
                                             region = std::move(run.region);
                                             found = std::move(run.found.segmentation);
                                         });
    result.seconds.run = found.seconds;
    result.log = log.text();

    result.regionCount = found.regionCount;
    result.warnings = found.warnings;
    const std::size_t reported = std::min<std::size_t>(found.ranked.size(), kLargestRegions);
    for (std::size_t r = 0; r < reported; ++r)
        result.largestRegions.push_back(found.ranked[r].size);
    result.written = found.regionFiles.written;
    if (const auto& failed = found.regionFiles.failed; !failed.empty()) {
        result.outcome =
            Failure{job.path + ": the region files cannot all be written (" + failed.front().path + ": " +
                    failed.front().reason +
                    (failed.size() > 1 ? "; " + std::to_string(failed.size() - 1) + " more" : std::string()) + ")"};
        return result;
    }
    if (job.write.region && job.chosenRegion >= result.regionCount) {
        result.outcome = Failure{job.path + ": --region " + std::to_string(job.chosenRegion) +
                                 ": the segmentation has only " + std::to_string(result.regionCount) + " regions"};
        return result;
    }

    start = Clock::now();
    auto writePng = [&](const char* name, const ImageBuffer& buffer) {
        const std::string path = fileIn(job.outDir, name);
        if (const Outcome<> written = writePngFile(path, buffer, w, h); !written) {
            result.outcome = written;
            return false;
        }
        result.written.push_back(path);
        return true;
    };
    bool ok = true;
    if (ok && job.write.segments)
        ok = writePng("segments.png", segments);
    if (ok && job.write.mean)
        ok = writePng("mean.png", mean);
    if (ok && job.write.noisy)
        ok = writePng("noisy.png", noisy.empty() ? picture->data : noisy);
    if (ok && job.write.region)
        ok = writePng("region.png", region);
    if (ok && job.write.labels) {
        const std::string path = fileIn(job.outDir, "labels.npy");
        result.outcome = writeNpyFile(path, labels, h, w);
        if (result.outcome)
            result.written.push_back(path);
    }
    result.seconds.write = labelling + secondsSince(start);
    return result;
}

}  // namespace

PictureResult segmentPicture(const PictureJob& job)
{
    // A picture that the machine cannot hold fails alone; the others go on.
    try {
        return runJob(job);
    } catch (const std::bad_alloc&) {
        PictureResult result;
        result.path = job.path;
        result.outcome = Failure{job.path + ": not enough memory to segment the picture"};
        return result;
    } catch (const std::exception& e) {
        PictureResult result;
        result.path = job.path;
        result.outcome = Failure{job.path + ": " + e.what()};
        return result;
    }
}

}  // namespace qelt::batch
