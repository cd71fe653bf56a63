#include "batch/picture_job.h"

#include "batch/names.h"
#include "batch/npy_file.h"
#include "batch/png_file.h"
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

void labelsTopRowFirst(PixelGrid& grid, std::int32_t* out)
{
    const int w = grid.width, h = grid.height;
    for (int y = 0; y < h; ++y)
        for (int c = 0; c < w; ++c)
            *out++ = grid.label[findRoot(grid, grid.index(turnedRow(y, h), c))];
}

PictureRun runPicture(ImageBuffer picture, int width, int height, const SegmentationSettings& settings,
                      const RunOptions& options)
{
    PictureRun run;
    run.picture = std::move(picture);
    run.width = width;
    run.height = height;
    RandomStream random(options.seed);
    RunContext context;
    context.progress = options.progress;
    context.exportDirectory = options.exportDirectory;
    context.threads = options.threads;
    run.segmentation = segment(run.picture, width, height, settings, random, context);

    Segmentation& found = run.segmentation;
    PixelGrid& grid = *found.grid;
    const int threads = threadsForPicture(options.threads, width, height);
    const Clock::time_point start = Clock::now();
    if (options.paints.region && options.chosenRegion >= 0 && options.chosenRegion < found.regionCount)
        paintRegion(run.region, found.ranked[static_cast<std::size_t>(options.chosenRegion)].label, grid, run.picture,
                    threads);
    if (options.paints.segments)
        paintBuffer(run.segments, grid, PaintMode::RandomColour, threads);
    if (options.paints.mean)
        paintBuffer(run.mean, grid, PaintMode::MeanColour, threads);
    found.seconds.painting += secondsSince(start);
    return run;
}

ImageBuffer runPictureAtQs(const ImageBuffer& picture, int width, int height, const SegmentationSettings& settings,
                           const std::vector<double>& qs, const RunOptions& options,
                           const std::function<void(PictureRunAtQ&)>& done)
{
    RandomStream random(options.seed);
    RunContext context;
    context.progress = options.progress;
    context.threads = options.threads;
    return segmentAtQs(picture, width, height, settings, qs, random, context, [&](SegmentationAtQ& found) {
        PictureRunAtQ run{found, {}, {}};
        PixelGrid& grid = *found.segmentation.grid;
        const Clock::time_point start = Clock::now();
        if (options.paints.segments)
            paintBuffer(run.segments, grid, PaintMode::RandomColour, found.threads);
        if (options.paints.mean)
            paintBuffer(run.mean, grid, PaintMode::MeanColour, found.threads);
        found.segmentation.seconds.painting += secondsSince(start);
        done(run);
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

    RunOptions options;
    options.seed = job.request.seed;
    options.threads = job.request.threads;
    options.exportDirectory = job.outDir;
    options.progress = log.sink();
    options.paints = job.write;
    options.chosenRegion = job.chosenRegion;
    const PictureRun run = runPicture(std::move(picture->data), w, h, job.request.settings, options);
    const Segmentation& found = run.segmentation;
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
        ok = writePng("segments.png", run.segments);
    if (ok && job.write.mean)
        ok = writePng("mean.png", run.mean);
    if (ok && job.write.noisy)
        ok = writePng("noisy.png", run.noisy());
    if (ok && job.write.region)
        ok = writePng("region.png", run.region);
    if (ok && job.write.labels) {
        const std::string path = fileIn(job.outDir, "labels.npy");
        PixelVector<std::int32_t> labels(found.grid->pixelCount());
        labelsTopRowFirst(*found.grid, labels.data());
        result.outcome = writeNpyFile(path, labels, h, w);
        if (result.outcome)
            result.written.push_back(path);
    }
    result.seconds.write = secondsSince(start);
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
