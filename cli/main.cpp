#include "batch/json_line.h"
#include "cli/options.h"
#include "batch/picture_job.h"
#include "cli/progress_bar.h"
#include "picture/bitmap_file.h"
#include "run/atomic_file.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace qelt::cli;
using namespace qelt::batch;

std::string summary(const PictureResult& r)
{
    char head[256];
    std::snprintf(head, sizeof head, ": %d x %d pixels, %d regions, %.3f s", r.width, r.height, r.regionCount,
                  r.seconds.total());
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

// Qt's own warnings (a decoder's complaints) are shown only with --verbose.
bool showQtMessages = false;

void qtMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (showQtMessages)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

}  // namespace

int main(int argc, char** argv)
{
    const ParseOutcome parsed = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    switch (parsed.action) {
    case ParseOutcome::Action::Help:
    case ParseOutcome::Action::Version: {
        std::string text = parsed.action == ParseOutcome::Action::Help ? helpText()
                                                                       : std::string("qelt-segment (QELT) ") + QELT_VERSION;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        bool reported = false;
        if (putLine(text))
            return 0;
        reportOutputFailure(reported);
        return 1;
    }
    case ParseOutcome::Action::UsageError:
        std::fprintf(stderr, "qelt-segment: %s\nTry 'qelt-segment --help' for more information.\n",
                     parsed.message.c_str());
        return 2;
    case ParseOutcome::Action::Run:
        break;
    }
    const ToolOptions& options = parsed.options;
    // An interrupted run leaves no temporary file behind.
    qelt::removeTemporaryFilesOnSignals();
    showQtMessages = options.verbose;
    qInstallMessageHandler(qtMessage);
    // Pictures are read on worker threads; the format plugins must belong to this one.
    qelt::loadPictureFormats();

    const int count = static_cast<int>(options.images.size());
    int workers = options.jobs > 0 ? options.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    workers = std::min(workers, count);
    // With one worker the progress lines can go out as they come; otherwise they are kept
    // and shown with their picture, so that pictures do not interleave.
    std::FILE* liveLog = options.verbose && workers == 1 ? stderr : nullptr;

    // One picture's files go into the output folder itself; several pictures get a folder each.
    const std::vector<std::string> folders =
        count == 1 ? std::vector<std::string>{options.outDir} : pictureFolders(options.images, options.outDir);
    std::vector<PictureJob> jobs;
    for (int i = 0; i < count; ++i) {
        PictureJob job;
        job.path = options.images[static_cast<std::size_t>(i)];
        job.outDir = folders[static_cast<std::size_t>(i)];
        job.settings = options.settings;
        job.seed = options.seed;
        job.regionRank = options.regionRank;
        job.write = options.write;
        job.liveLog = liveLog;
        jobs.push_back(job);
    }

    std::vector<std::optional<PictureResult>> results(static_cast<std::size_t>(count));
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<int> next{0};
    int done = 0;
    auto work = [&] {
        for (int i = next++; i < count; i = next++) {
            PictureResult result;
            try {
                result = segmentPicture(jobs[static_cast<std::size_t>(i)]);
            } catch (const std::bad_alloc&) {
                result.path = jobs[static_cast<std::size_t>(i)].path;
                result.error = result.path + ": not enough memory to segment the picture";
            } catch (const std::exception& e) {
                result.path = jobs[static_cast<std::size_t>(i)].path;
                result.error = result.path + ": " + e.what();
            }
            const std::lock_guard lock(mutex);
            results[static_cast<std::size_t>(i)] = std::move(result);
            ++done;
            changed.notify_one();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < workers; ++t)
        threads.emplace_back(work);

    // Results are reported in the order the pictures were given, whatever order they finish in.
    ProgressBar bar(stderr, count, count > 1 && !options.verbose && isatty(STDERR_FILENO));
    bool anyFailed = false;
    bool outputFailed = false;
    for (int i = 0; i < count; ++i) {
        PictureResult result;
        {
            std::unique_lock lock(mutex);
            while (true) {
                bar.show(done);
                const int seen = done;
                if (results[static_cast<std::size_t>(i)])
                    break;
                changed.wait(lock, [&] { return done != seen; });
            }
            result = std::move(*results[static_cast<std::size_t>(i)]);
            results[static_cast<std::size_t>(i)].reset();
        }
        bar.clear();
        if (options.verbose && !liveLog)
            std::fputs(result.log.c_str(), stderr);
        if (!result.ok) {
            anyFailed = true;
            std::fprintf(stderr, "qelt-segment: %s\n", result.error.c_str());
        }
        for (const std::string& warning : result.warnings)
            std::fprintf(stderr, "qelt-segment: %s: %s\n", result.path.c_str(), warning.c_str());
        // A line that cannot be written fails the run; the pictures' files are still made.
        const std::string line = options.json ? pictureJson(result, jobs[static_cast<std::size_t>(i)]) : result.ok ? summary(result) : "";
        if (!line.empty() && !outputFailed && !putLine(line))
            reportOutputFailure(outputFailed);
        std::fflush(stderr);
    }
    bar.clear();
    for (std::thread& t : threads)
        t.join();
    return anyFailed || outputFailed ? 1 : 0;
}
