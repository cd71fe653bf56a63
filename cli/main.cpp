#include "batch/json_line.h"
#include "batch/picture_inputs.h"
#include "batch/picture_job.h"
#include "cli/options.h"
#include "cli/picture_pool.h"
#include "cli/progress_bar.h"
#include "base/cores.h"
#include "base/pixel_array.h"
#include "picture/picture_file.h"
#include "base/atomic_file.h"
#include "picture/picture_format.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace qelt::cli;
using namespace qelt::batch;

std::string summary(const PictureResult& r)
{
    char head[256];
    std::snprintf(head, sizeof head, ": %d x %d pixels, %d %s, %.3f s", r.width, r.height, r.regionCount,
                  r.regionCount == 1 ? "region" : "regions", r.seconds.total());
    std::string line = r.path + head;
    for (std::size_t i = 0; i < r.written.size(); ++i)
        line += (i ? ", " : "; wrote ") + r.written[i];
    return line;
}

// Writes a line to the standard output and flushes it; false, with errno set, if the line
// did not reach the file (a full disk, a closed pipe).
bool putLine(const std::string& line)
{
    errno = 0;
    return std::fputs(line.c_str(), stdout) >= 0 && std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
}

// Reports a failed write to the standard output, once.
void reportOutputFailure(bool& reported)
{
    if (!reported)
        std::fprintf(stderr, "qelt-segment: standard output: %s\n",
                     errno != 0 ? std::strerror(errno) : "the output cannot be written");
    reported = true;
}

// The picture on the standard input, or the reason it could not be read. A stream whose first
// bytes are no picture format is refused at once, and one longer than a picture of its format
// with at most maxPixels pixels can be is refused at that length rather than read on.
qelt::Outcome<std::vector<std::uint8_t>> readStandardInput(std::int64_t maxPixels)
{
    std::vector<std::uint8_t> bytes;
    constexpr std::size_t kHeadBytes = qelt::kFormatHeadBytes;  // enough to tell every format
    std::uint64_t largest = 0;
    bool formatKnown = false;
    std::uint8_t buffer[1 << 16];
    while (true) {
        // Until the format is known, only as many bytes as tell it.
        const std::size_t want = formatKnown ? sizeof buffer : kHeadBytes - bytes.size();
        const ssize_t n = ::read(STDIN_FILENO, buffer, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return qelt::Failure{std::strerror(errno)};
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (!formatKnown && (bytes.size() >= kHeadBytes || n == 0) && !bytes.empty()) {
            const qelt::Outcome<qelt::PictureFormat> format = qelt::identifyPictureFormat(bytes.data(), bytes.size());
            if (!format)
                return qelt::Failure{format.error()};
            largest = qelt::largestPictureFileBytes(format.value(), maxPixels);
            formatKnown = true;
        }
        if (n == 0)
            return bytes;
        if (formatKnown && bytes.size() > largest)
            return qelt::Failure{"more than " + std::to_string(largest) + " bytes, more than a file of its format " +
                                 "holding a picture of at most " + std::to_string(maxPixels) +
                                 " pixels takes (see --max-pixels); not read further"};
    }
}

// The jobs of the pictures. A lone picture file's results go into the output folder itself;
// several pictures, or those of a folder, get a folder each. '-' is the picture on the
// standard input, whose bytes are given later.
std::vector<PictureJob> jobsFor(const ToolOptions& options, const PictureList& list, int threads, std::FILE* liveLog)
{
    const std::vector<std::string>& images = list.pictures;
    const std::vector<std::string> folders = images.size() == 1 && !list.fromFolder
                                                 ? std::vector<std::string>{options.job.outDir}
                                                 : pictureFolders(images, options.job.outDir);
    std::vector<PictureJob> jobs;
    for (std::size_t i = 0; i < images.size(); ++i) {
        PictureJob job = options.job;
        job.path = images[i];
        job.outDir = folders[i];
        job.request.threads = threads;
        job.liveLog = liveLog;
        jobs.push_back(std::move(job));
    }
    return jobs;
}

// --help and --version: their text on the standard output.
int showText(const std::string& text)
{
    bool reported = false;
    if (putLine(text.empty() || text.back() != '\n' ? text : text.substr(0, text.size() - 1)))
        return 0;
    reportOutputFailure(reported);
    return 1;
}

// Segments the pictures and reports each, in the order given; returns the exit status.
int run(const ToolOptions& options)
{
    // An interrupted run leaves no temporary file behind.
    qelt::removeTemporaryFilesOnSignals();

    // Folders stand for their pictures; a run that would write over a picture is refused
    // before anything is read or written.
    const qelt::Outcome<PictureList> listed = listPictures(options.images, options.recursive, "-r");
    if (!listed) {
        std::fprintf(stderr, "qelt-segment: %s\n", listed.error().c_str());
        return 2;
    }
    const PictureList& list = listed.value();
    const int count = static_cast<int>(list.pictures.size());
    // 0 jobs and 0 threads count the cores this process may use (its affinity mask and CPU quota).
    const int cores = qelt::usableCores();
    const int workers = std::min(options.jobs > 0 ? options.jobs : cores, count);
    // With one worker the progress lines can go out as they come; otherwise they are kept
    // and shown with their picture, so that pictures do not interleave.
    std::FILE* liveLog = options.verbose && workers == 1 ? stderr : nullptr;
    const int threads = threadsPerPicture(options.job.request.threads, workers, static_cast<unsigned>(cores));
    std::vector<PictureJob> jobs = jobsFor(options, list, threads, liveLog);
    if (const qelt::Outcome<> spared = checkNoOutputOverPicture(jobs); !spared) {
        std::fprintf(stderr, "qelt-segment: %s\n", spared.error().c_str());
        return 2;
    }
    const auto standardInputJob = std::find_if(jobs.begin(), jobs.end(), [](const PictureJob& j) { return j.path == "-"; });
    if (standardInputJob != jobs.end()) {
        qelt::Outcome<std::vector<std::uint8_t>> standardInput = readStandardInput(options.job.maxPixels);
        if (!standardInput) {
            std::fprintf(stderr, "qelt-segment: standard input: %s\n", standardInput.error().c_str());
            return 1;
        }
        standardInputJob->bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(standardInput.value()));
    }
    // Released pixel arrays are kept for the next picture of a worker; where every worker
    // segments one picture there is none, and keeping them would only raise the peak.
    if (count <= workers)
        qelt::setBlockCacheLimit(0);

    ProgressBar bar(stderr, count, count > 1 && !options.verbose && isatty(STDERR_FILENO));
    bool anyFailed = false;
    bool outputFailed = false;
    const auto report = [&](std::size_t i, const PictureResult& result) {
        bar.clear();
        if (options.verbose && !liveLog)
            std::fputs(result.log.c_str(), stderr);
        if (!result.outcome) {
            anyFailed = true;
            std::fprintf(stderr, "qelt-segment: %s\n", result.outcome.error().c_str());
        }
        for (const std::string& warning : result.warnings)
            std::fprintf(stderr, "qelt-segment: %s: %s\n", result.path.c_str(), warning.c_str());
        // A line that cannot be written fails the run; the pictures' files are still made.
        const std::string line = options.json ? pictureJson(result, jobs[i]) : result.outcome ? summary(result) : "";
        if (!line.empty() && !outputFailed && !putLine(line))
            reportOutputFailure(outputFailed);
        std::fflush(stderr);
    };
    segmentInOrder(jobs, workers, [&](int done) { bar.show(done); }, report);
    bar.clear();
    return anyFailed || outputFailed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const ParseOutcome parsed = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    switch (parsed.action) {
    case ParseOutcome::Action::Help:
        return showText(helpText());
    case ParseOutcome::Action::Version:
        return showText(std::string("qelt-segment (QELT) ") + QELT_VERSION);
    case ParseOutcome::Action::UsageError:
        std::fprintf(stderr, "qelt-segment: %s\nTry 'qelt-segment --help' for more information.\n",
                     parsed.message.c_str());
        return 2;
    case ParseOutcome::Action::Run:
        break;
    }
    for (const std::string& warning : parsed.warnings)
        std::fprintf(stderr, "qelt-segment: %s\n", warning.c_str());
    return run(parsed.options);
}
