/*
 * Runs one picture from reading to written files. segmentPicture wraps runJob and turns exceptions
 * into a failed result. runJob reads the picture, makes the output folder and calls runPicture,
 * whose callback receives each Q's segmentation with the pictures painted from it and moves them
 * into a PaintedQ. Apart from exported regions, files are written only after all Qs have been
 * segmented, by writeFiles and writeSheet. Entry i of the folders, the painted results, the Qs and
 * atQs all belong to the same Q.
 */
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

// For "." the bare name is returned, so messages and result lists show "mean.png" and not
// "./mean.png".
std::string fileIn(const std::string& dir, const std::string& name)
{
    return dir == "." ? name : (fs::path(dir) / name).string();
}

}  // namespace

bool WriteSet::add(std::string_view name)
{
    // Must stand in the order of kWritableNames, which is matched by index: "labels-png" is name 5
    // and so sets labelsPng. An unknown name changes nothing and returns false.
    bool* const flags[] = {&segments, &mean, &noisy, &region, &labels, &labelsPng, &labelsTiff, &boundaries, &sheet};
    for (std::size_t i = 0; i < kWritableNames.size(); ++i)
        if (name == kWritableNames[i]) {
            *flags[i] = true;
            return true;
        }
    return false;
}

std::vector<std::string> WriteSet::names() const
{
    // The same order as in add. The names therefore come out in the order of kWritableNames,
    // whatever order they were added in.
    const bool flags[] = {segments, mean, noisy, region, labels, labelsPng, labelsTiff, boundaries, sheet};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < kWritableNames.size(); ++i)
        if (flags[i])
            out.push_back(kWritableNames[i]);
    return out;
}

std::array<double, 9> PictureTimes::byStage() const
{
    // In the order of kStageNames, which names these values by index. Reading and writing are
    // timed by runJob; the seven between them come with the segmentation.
    return {read, run.grid, run.noise, run.merging, run.absorption, run.occlusions, run.exporting, run.painting, write};
}

double PictureTimes::total() const
{
    double sum = 0;
    for (const double seconds : byStage())
        sum += seconds;
    return sum;
}

std::vector<std::string> resultFolders(const PictureJob& job)
{
    // Without a list of Qs there is still one folder, the job's own, so the result is never empty
    // and its size is the number of segmentations to expect. With a list, folder i belongs to
    // qs[i], even if the list holds a single Q.
    if (job.request.qs.empty())
        return {job.outDir};
    std::vector<std::string> folders;
    for (const double q : job.request.qs)
        folders.push_back(fileIn(job.outDir, std::string("q").append(numberText(q))));
    return folders;
}

std::vector<std::string> pictureFolders(const std::vector<std::string>& images, const std::string& outDir)
{
    // Starting with the summary's name taken keeps a picture's folder from getting the name of
    // that file.
    std::set<std::string> used{kSummaryFileName};
    std::vector<std::string> folders;
    for (const std::string& image : images) {
        std::string stem = image == "-" ? "stdin" : fs::path(image).stem().string();
        // Such a stem would name the output folder itself or the one above it.
        if (stem.empty() || stem == "." || stem == "..")
            stem = "picture";
        std::string name = stem;
        // Tries -2, -3 and so on until a name is free: a.png, a.jpg and b/a.png give a, a-2 and
        // a-3. A later a-2.png finds its own stem taken and becomes a-2-2. The result has one
        // folder for each image, in the same order.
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
    // A new stream for each call, so the random numbers depend on the request's seed and not on
    // pictures run before.
    RandomStream random(request.seed);
    RunContext context;
    context.progress = progress;
    context.exportDirectory = exportDirectory;
    return runRequest(picture, width, height, request, random, context, [&](SegmentationAtQ& found) {
        // The painted buffers start empty and stay so unless asked for. run refers to found rather
        // than copying it, so the callback can move the segmentation out, as runJob does.
        PictureRunAtQ run{found, {}, {}, {}, {}};
        Segmentation& segmentation = found.segmentation;
        PixelGrid& grid = *segmentation.grid;
        const Clock::time_point start = Clock::now();
        // chosenRegion is a rank counted from 0, turned into a label through ranked. A rank out of
        // range leaves run.region empty without an error; runJob reports it later through
        // checkRank.
        if (paints.region && paints.chosenRegion >= 0 && paints.chosenRegion < segmentation.regionCount)
            paintRegion(run.region, segmentation.ranked[static_cast<std::size_t>(paints.chosenRegion)].label, grid,
                        picture, found.threads);
        if (paints.segments)
            paintBuffer(run.segments, grid, PaintMode::RandomColour, found.threads);
        if (paints.mean)
            paintBuffer(run.mean, grid, PaintMode::MeanColour, found.threads);
        if (paints.boundaries)
            paintBoundaries(run.boundaries, grid, picture, found.threads);
        // Added before the callback is called, so what the callback does is not counted as
        // painting.
        segmentation.seconds.painting += secondsSince(start);
        each(run);
    });
}

namespace {

// One Q's segmentation and the pictures painted from it, kept until its files are written.
struct PaintedQ {
    Segmentation found;
    ImageBuffer segments, mean, region, boundaries;
    PixelVector<std::int32_t> labels;
    // Seconds spent making labels. They fall inside the run but are added to the writing time,
    // since the labels are needed only for the files.
    double labelling = 0;
    std::string log;
};

void addStageTimes(StageTimes& sum, const StageTimes& more)
{
    // Adds field by field: a stage missing here would be missing from the picture's times when it
    // has several Qs.
    sum.grid += more.grid;
    sum.noise += more.noise;
    sum.merging += more.merging;
    sum.absorption += more.absorption;
    sum.occlusions += more.occlusions;
    sum.exporting += more.exporting;
    sum.painting += more.painting;
}

std::vector<std::int64_t> largestSizes(const Segmentation& found)
{
    std::vector<std::int64_t> sizes;
    // Takes the sizes from the front of ranked, up to kLargestRegions of them, or all when there
    // are fewer regions.
    const std::size_t reported = std::min<std::size_t>(found.ranked.size(), kLargestRegions);
    for (std::size_t r = 0; r < reported; ++r)
        sizes.push_back(found.ranked[r].size);
    return sizes;
}

// A region of the rank region.png shows must exist.
Outcome<> checkRank(const PictureJob& job, const Segmentation& found)
{
    // Ranks count from 0, so with 5 regions the last valid one is 4. The rank matters only when
    // region.png is to be written.
    if (job.write.region && job.chosenRegion >= found.regionCount)
        return Failure{job.path + ": --region " + std::to_string(job.chosenRegion) + ": the segmentation has only " +
                       std::to_string(found.regionCount) + " regions"};
    return {};
}

// Writes the files the job asks for of one Q into dir, in the order of kWritableNames,
// adding each to written; stops at the first that fails, with its reason.
Outcome<> writeFiles(const PictureJob& job, const std::string& dir, const PaintedQ& one, const ImageBuffer& segmented,
                     int w, int h, std::vector<std::string>& written)
{
    // A path enters written only once its file has been written, so after a failure the list still
    // holds the files finished before it.
    const auto record = [&](const std::string& path, Outcome<> outcome) {
        if (outcome)
            written.push_back(path);
        return outcome;
    };
    const auto png = [&](const char* name, const ImageBuffer& buffer) {
        const std::string path = fileIn(dir, name);
        return record(path, writePngFile(path, buffer, w, h));
    };
    // The label maps, one writer per format, all of the one numbering.
    const auto labels = [&](const char* name,
                            Outcome<> (*writer)(const std::string&, std::span<const std::int32_t>, int, int)) {
        // The label writers take the height before the width, the other way round from
        // writePngFile. Both are ints, so the compiler would not notice a swap.
        const std::string path = fileIn(dir, name);
        return record(path, writer(path, one.labels, h, w));
    };
    // Starts as a success. Each step below tests it first, so after a failure the remaining files
    // are skipped and that failure is returned.
    Outcome<> outcome;
    if (outcome && job.write.segments)
        outcome = png("segments.png", one.segments);
    if (outcome && job.write.mean)
        outcome = png("mean.png", one.mean);
    if (outcome && job.write.noisy)
        outcome = png("noisy.png", segmented);
    if (outcome && job.write.region)
        outcome = png("region.png", one.region);
    if (outcome && job.write.labels)
        outcome = labels("labels.npy", writeNpyFile);
    if (outcome && job.write.labelsPng)
        outcome = labels("labels.png", writeLabelPngFile);
    if (outcome && job.write.labelsTiff)
        outcome = labels("labels.tif", writeLabelTiffFile);
    if (outcome && job.write.boundaries)
        outcome = png("boundaries.png", one.boundaries);
    return outcome;
}

// A contact sheet of several pictures of width x height: side by side in the order given,
// each under its caption, on white with gaps of kSheetGap pixels. Rows are kept top first
// while composing and turned into the buffer's order (row 0 the bottom row) as they are set.
constexpr int kSheetGap = 4;

// The glyphs of the captions, 3 x 5 pixels, a row a string: enough for "Q" and any number
// numberText writes.
const char* glyph(char c)
{
    // Cell (gx, gy) is character gy * 3 + gx, top row first: '1' reads 010, 110, 010, 010, 111.
    // Other characters, such as the space after "Q", give a blank cell of the same width.
    switch (c) {
    case '0': return "111101101101111";
    case '1': return "010110010010111";
    case '2': return "111001111100111";
    case '3': return "111001111001111";
    case '4': return "101101111001001";
    case '5': return "111100111001111";
    case '6': return "111100111101111";
    case '7': return "111001001001001";
    case '8': return "111101111101111";
    case '9': return "111101111001111";
    case '.': return "000000000000010";
    case 'e': return "000111111100111";
    case '+': return "000010111010000";
    case '-': return "000000111000000";
    case 'Q': return "111101101111011";
    default: return "000000000000000";
    }
}

// Sizes in pixels, in 64 bits so that writeSheet can compare the area with the limit before
// anything is narrowed to int.
struct SheetSize {
    std::int64_t width = 0, height = 0, scale = 1, strip = 0;
};

SheetSize sheetSize(std::size_t panels, int w, int h)
{
    SheetSize size;
    // The captions grow with the panels, from 1 to 4 sheet pixels a glyph pixel: a width of 100
    // gives 1, 150 gives 2 and 600 gives 4.
    size.scale = std::clamp<std::int64_t>(w / 60, 1, 4);
    size.strip = 5 * size.scale + kSheetGap;
    size.width = static_cast<std::int64_t>(panels) * (w + kSheetGap) + kSheetGap;
    // From the top: a gap, the caption, a gap, the panel, a gap; strip holds the first two. Three
    // panels of 150 x 100 give scale 2, strip 14, width 3 * 154 + 4 = 466 and height 14 + 100 + 8
    // = 122.
    size.height = size.strip + h + 2 * kSheetGap;
    return size;
}

ImageBuffer contactSheet(const std::vector<const ImageBuffer*>& panels, const std::vector<std::string>& captions,
                         int w, int h, const SheetSize& size)
{
    // Needs a caption for each panel, and panels of w * h * 3 bytes each, since neither is checked
    // here. size must come from sheetSize for the same numbers.
    const std::size_t sheetWidth = static_cast<std::size_t>(size.width);
    const int sheetHeight = static_cast<int>(size.height);
    ImageBuffer sheet(sheetWidth * static_cast<std::size_t>(sheetHeight) * 3);
    std::fill(sheet.begin(), sheet.end(), std::uint8_t{255});
    // The address of the three bytes of a pixel, its row counted from the top of the sheet. In a
    // sheet 122 high, row 18 is buffer row 103.
    const auto at = [&](std::int64_t x, std::int64_t topRow) {
        return sheet.data() +
               3 * (static_cast<std::size_t>(turnedRow(static_cast<int>(topRow), sheetHeight)) * sheetWidth +
                    static_cast<std::size_t>(x));
    };
    for (std::size_t p = 0; p < panels.size(); ++p) {
        const std::int64_t left = kSheetGap + static_cast<std::int64_t>(p) * (w + kSheetGap);
        // The caption, black, scaled.
        std::int64_t x = left;
        for (const char c : captions[p]) {
            // A caption wider than its panel is cut at the panel's right edge, pixel by pixel, so
            // that it does not run into the next one.
            const char* bits = glyph(c);
            for (int gy = 0; gy < 5; ++gy)
                for (int gx = 0; gx < 3; ++gx)
                    if (bits[gy * 3 + gx] == '1')
                        for (std::int64_t dy = 0; dy < size.scale; ++dy)
                            for (std::int64_t dx = 0; dx < size.scale; ++dx)
                                if (x + gx * size.scale + dx < left + w)
                                    std::fill_n(at(x + gx * size.scale + dx, kSheetGap + gy * size.scale + dy), 3,
                                                std::uint8_t{0});
            // Three columns of glyph and one of space.
            x += 4 * size.scale;
        }
        // The panel, its top row first.
        for (int row = 0; row < h; ++row) {
            // The source row is turned as well: row 0 here is the top of the picture, which is the
            // last row in the panel's buffer.
            const std::uint8_t* from =
                panels[p]->data() + 3 * static_cast<std::size_t>(turnedRow(row, h)) * static_cast<std::size_t>(w);
            std::copy_n(from, 3 * static_cast<std::size_t>(w), at(left, size.strip + kSheetGap + row));
        }
    }
    return sheet;
}

// sheet.png in the job's folder when asked: each Q's segments in the order of the Qs, each
// under its Q. A sheet of more pixels than a picture may have is refused with its size.
Outcome<> writeSheet(const PictureJob& job, const std::vector<PaintedQ>& painted, int w, int h,
                     std::vector<std::string>& written)
{
    if (!job.write.sheet)
        return {};
    const std::string path = fileIn(job.outDir, "sheet.png");
    const SheetSize size = sheetSize(painted.size(), w, h);
    // Has to come before contactSheet, which allocates the whole sheet and narrows its height to
    // int.
    if (size.width * size.height > kMaxPicturePixels)
        return Failure{path + ": cannot be written (" + std::to_string(size.width) + " x " +
                       std::to_string(size.height) + " pixels, more than the " + std::to_string(kMaxPicturePixels) +
                       " a picture may have)"};
    std::vector<const ImageBuffer*> panels;
    std::vector<std::string> captions;
    // Without a list of Qs the one segmentation was made with the q of the settings, so that is
    // its caption.
    const std::vector<double> qs = job.request.qs.empty() ? std::vector<double>{job.request.settings.q} : job.request.qs;
    for (std::size_t i = 0; i < painted.size(); ++i) {
        panels.push_back(&painted[i].segments);
        captions.push_back(std::string("Q ").append(numberText(qs[i])));
    }
    const ImageBuffer sheet = contactSheet(panels, captions, w, h, size);
    if (Outcome<> done = writePngFile(path, sheet, static_cast<int>(size.width), static_cast<int>(size.height)); !done)
        return done;
    written.push_back(path);
    return {};
}

PictureResult runJob(const PictureJob& job)
{
    // Each early return below hands back a result that holds its failure and what is known so far,
    // with the log up to that point.
    PictureResult result;
    result.path = job.path;

    RunLog log(job.liveLog);
    Clock::time_point start = Clock::now();
    PictureNotes notes;
    // Bytes given with the job are decoded in place of reading the file; job.path then still names
    // the picture in messages.
    Outcome<DecodedPicture> picture =
        job.bytes ? readPictureData(job.bytes->data(), job.bytes->size(), job.path, job.maxPixels, &notes)
                  : ReadBitmapFile(job.path, job.maxPixels, &notes);
    result.seconds.read = secondsSince(start);
    // Logged before the outcome is tested, so the notes are kept for a picture that could not be
    // read too.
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
    // Done before the run, as the run is given this folder for its region files and a folder that
    // cannot be made should not cost a whole segmentation. An existing folder is no error.
    fs::create_directories(job.outDir, ec);
    // Two cases: the system refused, and ec says why, or the call passed but the path is not a
    // folder, which the message explains itself.
    if (ec || !fs::is_directory(job.outDir, ec)) {
        result.outcome = Failure{job.outDir + ": the output folder cannot be made (" +
                                 (ec ? ec.message() : std::string("a file has that name")) + ")"};
        result.log = log.text();
        return result;
    }

    const std::vector<std::string> folders = resultFolders(job);
    const bool severalQs = !job.request.qs.empty();
    // The run is given job.outDir as its one export folder, not the folders of the Qs, so the
    // region files of several Qs would all go to the same place.
    if (severalQs && job.request.settings.exportRegions == 1) {
        result.outcome = Failure{job.path + ": --export-regions takes a single Q, not " +
                                 std::to_string(job.request.qs.size())};
        result.log = log.text();
        return result;
    }

    // The run, and what each Q's files are written from once it has ended.
    std::vector<PaintedQ> painted(folders.size());
    const bool anyLabels = job.write.labels || job.write.labelsPng || job.write.labelsTiff;
    // The sheet is put together from the segments pictures, so they are painted for it even when
    // segments.png is not asked for.
    const Paints paints{job.write.segments || job.write.sheet, job.write.mean, job.write.region, job.chosenRegion,
                        job.write.boundaries};
    const ImageBuffer noisy = runPicture(picture->data, w, h, job.request, paints, log.sink(), job.outDir,
                                         [&](PictureRunAtQ& run) {
                                             // Stored by the index that comes with the
                                             // segmentation, so the places do not depend on the
                                             // order of the calls.
                                             PaintedQ& one = painted[run.found.index];
                                             if (anyLabels) {
                                                 // The labels have to be taken here: they are read
                                                 // from the grid, which belongs to the segmentation
                                                 // moved out below and, for several Qs, is freed at
                                                 // once.
                                                 const Clock::time_point labelled = Clock::now();
                                                 PixelGrid& grid = *run.found.segmentation.grid;
                                                 one.labels = PixelVector<std::int32_t>(grid.pixelCount());
                                                 labelsTopRowFirst(grid, one.labels.data());
                                                 one.labelling = secondsSince(labelled);
                                             }
                                             one.segments = std::move(run.segments);
                                             one.mean = std::move(run.mean);
                                             one.region = std::move(run.region);
                                             one.boundaries = std::move(run.boundaries);
                                             one.found = std::move(run.found.segmentation);
                                             one.log = std::move(run.found.log);
                                             // Of several Qs only what their files need is kept.
                                             if (severalQs)
                                                 one.found.grid.reset();
                                         });
    // Each Q's text is held back until the run has ended and then added in the order of the Qs.
    for (const PaintedQ& one : painted)
        log.write(one.log);
    result.log = log.text();
    // An empty buffer from the run means the picture was segmented as read, so noisy.png then
    // shows the picture itself.
    const ImageBuffer& segmented = noisy.empty() ? picture->data : noisy;

    if (!severalQs) {
        const Segmentation& found = painted[0].found;
        result.seconds.run = found.seconds;
        result.regionCount = found.regionCount;
        result.warnings = found.warnings;
        result.largestRegions = largestSizes(found);
        // The region files were written during the run, so they come first in the list, and they
        // stay listed if a later step fails.
        result.written = found.regionFiles.written;
        // One region file that failed fails the picture, and the files below are not written. The
        // message gives the first path and reason and counts the others: with 3 failures it ends
        // in "2 more".
        if (const auto& failed = found.regionFiles.failed; !failed.empty()) {
            result.outcome =
                Failure{job.path + ": the region files cannot all be written (" + failed.front().path + ": " +
                        failed.front().reason +
                        (failed.size() > 1 ? "; " + std::to_string(failed.size() - 1) + " more" : std::string()) +
                        ")"};
            return result;
        }
        if (const Outcome<> ranked = checkRank(job, found); !ranked) {
            result.outcome = ranked;
            return result;
        }
        const Clock::time_point start = Clock::now();
        result.outcome = writeFiles(job, job.outDir, painted[0], segmented, w, h, result.written);
        if (result.outcome)
            result.outcome = writeSheet(job, painted, w, h, result.written);
        // Set after a failure too, and includes the time for making the labels during the run.
        result.seconds.write = painted[0].labelling + secondsSince(start);
        return result;
    }

    // Several Qs: each in its folder, in the order of the Qs; the first failure ends the picture.
    const double share = 1.0 / static_cast<double>(painted.size());
    // Gathers the results of all Qs before anything is written, so a failure further down still
    // returns their counts, sizes and warnings.
    for (std::size_t i = 0; i < painted.size(); ++i) {
        const Segmentation& found = painted[i].found;
        QResult& at = result.atQs.emplace_back();
        at.q = job.request.qs[i];
        at.regionCount = found.regionCount;
        at.largestRegions = largestSizes(found);
        at.warnings = found.warnings;
        // The picture is read once for all Qs, so its time is shared out evenly: 2 seconds over 4
        // Qs count as 0.5 each, and the shares add up to the whole again.
        at.seconds.read = result.seconds.read * share;
        at.seconds.run = found.seconds;
        // The picture's own stage times are the sums over its Qs.
        addStageTimes(result.seconds.run, found.seconds);
        for (const std::string& warning : found.warnings)
            result.warnings.push_back(std::string("Q ").append(numberText(at.q)).append(": ").append(warning));
    }
    // A rank beyond the regions of any Q fails the picture before anything is written.
    for (std::size_t i = 0; i < painted.size(); ++i)
        if (const Outcome<> ranked = checkRank(job, painted[i].found); !ranked) {
            // checkRank's message does not say which segmentation was too small, so the Q is
            // added.
            result.outcome = Failure{std::string(ranked.error()).append(" at Q ").append(numberText(result.atQs[i].q))};
            return result;
        }
    for (std::size_t i = 0; i < painted.size(); ++i) {
        QResult& at = result.atQs[i];
        // A sheet alone makes no folders of Qs.
        WriteSet perQ = job.write;
        // Taking the sheet out leaves an empty set when nothing else was asked for, and this Q is
        // then skipped.
        perQ.sheet = false;
        if (perQ == WriteSet{})
            continue;
        const Clock::time_point start = Clock::now();
        std::error_code made;
        fs::create_directories(folders[i], made);
        if (made || !fs::is_directory(folders[i], made)) {
            result.outcome = Failure{std::string(folders[i])
                                             .append(": the folder of Q ")
                                             .append(numberText(at.q))
                                             .append(" cannot be made (")
                                             .append(made ? made.message() : std::string("a file has that name"))
                                             .append(")")};
            return result;
        }
        // The whole job can be passed, because writeFiles does not look at write.sheet.
        result.outcome = writeFiles(job, folders[i], painted[i], segmented, w, h, at.written);
        at.seconds.write = painted[i].labelling + secondsSince(start);
        result.seconds.write += at.seconds.write;
        // Merged before the outcome is tested, so the files this Q wrote before a failure are in
        // the picture's list as well.
        result.written.insert(result.written.end(), at.written.begin(), at.written.end());
        if (!result.outcome)
            return result;
    }
    // The sheet belongs to no single Q, so its time goes only into the picture's total.
    const Clock::time_point sheetStart = Clock::now();
    result.outcome = writeSheet(job, painted, w, h, result.written);
    result.seconds.write += secondsSince(sheetStart);
    return result;
}

}  // namespace

PictureResult segmentPicture(const PictureJob& job)
{
    // A picture that the machine cannot hold fails alone; the others go on.
    try {
        // What runJob had gathered is lost when it throws, so the handlers build a new result with
        // just the path and the reason; files already written are not listed in it.
        return runJob(job);
    } catch (const std::bad_alloc&) {
        // bad_alloc is itself a std::exception, so its handler must stand first to give its own
        // message.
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
