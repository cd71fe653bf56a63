#include "shell/image_commands.h"

#include "base/parallel.h"
#include "picture/picture_file.h"
#include "picture/picture_format.h"
#include "base/atomic_file.h"
#include "run/npy_file.h"
#include "run/png_file.h"
#include "run/result_images.h"
#include "view/segment_view.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QColor>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelt {

namespace {

// The pictures the programs read, for the exploration mode's extra filter of the open dialog.
QString readablePictures()
{
    return QStringLiteral("Readable pictures (%1)").arg(QString::fromStdString(readableSuffixPatterns()));
}
// The snapshot goes to the current directory, beside the exported region files.
const char* const kSnapshotPath = "qelt-snapshot.rgb";
// How many pictures the recent list keeps.
constexpr int kRecentFiles = 8;
// The most of the recent-files store that is read: the list at its longest, with room.
constexpr std::size_t kRecentStoreBytes = 64 * 1024;
// The longest path a recent file may have (Linux's PATH_MAX).
constexpr qsizetype kLongestPath = 4096;

// True for a line that can name a picture this program opened: an absolute path of UTF-8
// text without control characters, no longer than a path can be.
bool plausiblePath(const QByteArray& line)
{
    if (line.isEmpty() || line.size() > kLongestPath || !line.startsWith('/'))
        return false;
    for (const char byte : line) {
        if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7f)
            return false;
    }
    return QString::fromUtf8(line).toUtf8() == line;
}
// The colour region boundaries are drawn in.
constexpr std::uint8_t kBoundaryColour[3] = {255, 255, 0};

double secondsBetween(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point stop)
{
    return std::chrono::duration<double>(stop - start).count();
}

// The time between two points as a clock of milliseconds tells it, in seconds: the status
// text's resolution.
double millisecondSeconds(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point stop)
{
    return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(stop - start).count()) / 1000.0;
}

// A mean of `sum` over `count` values, rounded to the nearest whole value.
int roundedMean(std::uint64_t sum, std::int64_t count)
{
    const auto n = static_cast<std::uint64_t>(count);
    return static_cast<int>((sum + n / 2) / n);
}

// Writes `bytes` under `path` complete or not at all.
Outcome<> writeAtomically(const QString& path, const QByteArray& bytes)
{
    AtomicFile file;
    const std::string name = QFile::encodeName(path).toStdString();
    if (!file.open(name) || !file.write(bytes.constData(), static_cast<std::size_t>(bytes.size())) || !file.commit())
        return Failure{name + ": " + file.reason()};
    return {};
}

// A failure naming `path` and the reason.
Failure failureOf(const QString& path, const std::string& reason)
{
    return Failure{QFile::encodeName(path).toStdString() + ": " + reason};
}

}  // namespace

// A live run's picture, settings and random stream going to the worker, and its result
// coming back.
struct ImageCommands::LiveJob {
    std::uint64_t generation = 0;
    std::uint64_t epoch = 0;
    SegmentationSettings settings;
    RandomStream random;
    ImageState state;
    KeptSort sort;  // the last sort of the picture going, the run's own sort coming back
    RunResult result;
    double seconds = 0;
    double statusSeconds = 0;  // as the status text shows it
};

ImageCommands::ImageCommands(SegmentationSettings& settings, ImageState& state, RandomStream& random,
                             CSegmentView& view)
    : m_settings(settings), m_state(state), m_random(random), m_view(view)
{
    m_pool.setMaxThreadCount(1);
    connect(&m_view, &CSegmentView::keyDown, this, &ImageCommands::OnKeyDown);
}

ImageCommands::~ImageCommands()
{
    // A run still going finishes on its own copies; its result is dropped with this object.
    m_pool.waitForDone();
}

void ImageCommands::OnSaveSnapshot()
{
    const Outcome<> saved = m_view.saveSnapshot(QString::fromLatin1(kSnapshotPath));
    if (!saved)
        emit statusText(QString::fromStdString(saved.error()));
}

Outcome<> ImageCommands::LoadImageFile(const QString& path)
{
    // Whatever a live run is working on belongs to the old picture, and so does its sort.
    ++m_generation;
    ++m_epoch;
    m_keptSort = KeptSort{};
    // A new picture never shares a buffer or a grid with the old one.
    if (!m_state.inputBuffer.empty()) {
        m_state.inputBuffer = ImageBuffer();
        m_state.outputBuffer = ImageBuffer();
        m_state.noiseBuffer = ImageBuffer();
        m_state.regionBuffer = ImageBuffer();
        m_state.grid.reset();
    }
    m_lastRun.reset();
    dropResultTables();
    m_showPinned = false;
    m_sideBySide = false;
    m_pinned.reset();
    m_shown = ShownBuffer::None;
    Outcome<DecodedPicture> read = ReadBitmapFile(QFile::encodeName(path).toStdString());
    m_state.imageLoaded = read.ok();
    if (!read) {
        m_picturePath.clear();
        emit pictureChanged();
        return Failure{read.error()};
    }
    loadPicture(m_state, read->width, read->height, std::move(read->data));
    m_view.definePicture();
    m_shown = ShownBuffer::Input;
    m_picturePath = QFileInfo(path).absoluteFilePath();
    noteRecent(m_picturePath);
    emit pictureChanged();
    return {};
}

Outcome<> ImageCommands::OpenImage(const QString& path)
{
    Outcome<> loaded = LoadImageFile(path);
    // Fit the projection to the new picture's ratio, then redraw.
    m_view.fitPicture();
    // The classic window keeps a failed load silent; exploring, the reason shows.
    if (!loaded && m_exploring)
        emit statusText(QString::fromStdString(loaded.error()));
    return loaded;
}

void ImageCommands::noteRecent(const QString& path)
{
    m_recentFiles.removeAll(path);
    m_recentFiles.prepend(path);
    while (m_recentFiles.size() > kRecentFiles)
        m_recentFiles.removeLast();
    if (m_recentStore.isEmpty())
        return;
    // The list is a convenience: a store that cannot be written is reported and the picture
    // stays loaded.
    QDir().mkpath(QFileInfo(m_recentStore).path());
    const Outcome<> written = writeAtomically(m_recentStore, m_recentFiles.join(QLatin1Char('\n')).toUtf8() + '\n');
    if (!written)
        std::fprintf(stderr, "qelt: recent files not kept: %s\n", written.error().c_str());
}

Outcome<> ImageCommands::keepRecentFilesIn(const QString& path)
{
    m_recentStore.clear();
    m_recentFiles.clear();
    const QByteArray name = QFile::encodeName(path);
    // Opened without waiting (a FIFO would block a plain open) and read only when it is a
    // regular file, and then no more than the list can fill.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) {
            m_recentStore = path;
            return {};
        }
        return failureOf(path, std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        return failureOf(path, std::strerror(error));
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        // Whatever stands there is left alone: the list is not kept.
        return failureOf(path, "not a regular file");
    }
    QByteArray bytes(static_cast<qsizetype>(std::min<std::size_t>(kRecentStoreBytes, static_cast<std::size_t>(status.st_size))), '\0');
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, static_cast<std::size_t>(bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return failureOf(path, std::strerror(error));
        }
        if (got == 0)
            break;
        filled += got;
    }
    ::close(fd);
    bytes.truncate(filled);
    // A line cut by the bound is no path.
    if (static_cast<std::size_t>(status.st_size) > kRecentStoreBytes && !bytes.endsWith('\n'))
        bytes.truncate(bytes.lastIndexOf('\n') + 1);
    QStringList kept;
    for (const QByteArray& line : bytes.split('\n')) {
        if (!plausiblePath(line))
            continue;
        const QString entry = QString::fromUtf8(line);
        if (!kept.contains(entry) && kept.size() < kRecentFiles)
            kept << entry;
    }
    m_recentFiles = kept;
    m_recentStore = path;
    return {};
}

void ImageCommands::OnLoadImage()
{
    QFileDialog dialog(m_view.windowWidget()->window(), QStringLiteral("Open an image (BMP)"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    // The labels read "Image *.bmp" and "All Files (*.*)"; the patterns in parentheses after
    // them are what Qt filters by, and the dialog hides them.
    QStringList filters{QStringLiteral("Image *.bmp (*.bmp)"), QStringLiteral("All Files (*.*) (*)")};
    if (m_exploring)
        filters << readablePictures();
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(filters);
    if (m_exploring)
        dialog.selectNameFilter(filters.last());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList paths = dialog.selectedFiles();
    if (paths.isEmpty())
        return;
    // Only the first of several chosen files is loaded.
    OpenImage(paths.first());
}

void ImageCommands::OnSegmentation()
{
    if (!m_state.imageLoaded)
        return;
    // A live run still going is overtaken by this one.
    ++m_generation;
    ++m_epoch;
    // Progress lines to the standard output, region files to the current directory.
    RunContext context;
    context.progress = ProgressSink::to(stdout);
    // Every core; the segmentation is the same as on one.
    context.threads = 0;
    const SegmentationSettings settings = m_settings;
    const auto start = std::chrono::steady_clock::now();
    RunResult result = runSegmentation(m_state, settings, m_random, context);
    const auto stop = std::chrono::steady_clock::now();
    // Whoever reads the redirected output sees the run's lines as soon as it ends.
    context.progress.flush();
    const double seconds = secondsBetween(start, stop);
    emit statusText(QString::asprintf("Time required by QELT %lf seconds.", millisecondSeconds(start, stop)));
    m_state.chosenRegion = 0;
    m_lastRun = RunRecord{settings, std::move(result), seconds};
    dropResultTables();
    logRun(false, *m_lastRun, true);
    emit resultChanged();
    show(ShownBuffer::Output);
}

void ImageCommands::requestLiveRun()
{
    if (!m_state.imageLoaded)
        return;
    ++m_generation;
    m_requested = true;
    if (!m_waiting.isValid())
        m_waiting.start();
    startLiveRun();
}

void ImageCommands::startLiveRun()
{
    if (m_running || !m_requested || !m_state.imageLoaded)
        return;
    m_requested = false;
    m_running = true;
    // The worker runs on copies: the picture, the settings and the random stream as a
    // Segment command would find them now.
    auto job = std::make_shared<LiveJob>();
    job->generation = m_generation;
    job->epoch = m_epoch;
    job->settings = m_settings;
    // Live runs write no region files.
    job->settings.exportRegions = 0;
    job->random = m_heldNoise ? RandomStream(*m_heldNoise) : m_random;
    job->state.imageWidth = m_state.imageWidth;
    job->state.imageHeight = m_state.imageHeight;
    job->state.imageLoaded = true;
    job->state.pictureNumber = m_state.pictureNumber;
    job->state.inputBuffer = m_state.inputBuffer;
    job->state.chosenRegion = m_state.chosenRegion;
    // Without noise the run walks the couples in the order the last run of the picture sorted them.
    job->sort = m_keptSort;
    m_pool.start([this, job] {
        RunContext context;
        context.threads = 0;
        const auto start = std::chrono::steady_clock::now();
        job->result = runSegmentation(job->state, job->settings, job->random, context, &job->sort);
        const auto stop = std::chrono::steady_clock::now();
        job->seconds = secondsBetween(start, stop);
        job->statusSeconds = millisecondSeconds(start, stop);
        // Back on the user-interface thread; dropped there if this object is gone.
        QMetaObject::invokeMethod(this, [this, job] { finishLiveRun(job); }, Qt::QueuedConnection);
    });
}

void ImageCommands::finishLiveRun(const std::shared_ptr<LiveJob>& job)
{
    m_running = false;
    // A sort of the picture still loaded serves the next run, even when the result is stale.
    if (m_state.imageLoaded && job->sort.picture == m_state.pictureNumber)
        m_keptSort = std::move(job->sort);
    // An overtaken result is dropped, unless the newest request has waited long enough
    // and the picture and the last Segment command are still those it ran on.
    const bool overtaken = job->generation != m_generation;
    const bool late = job->epoch == m_epoch && m_waiting.isValid() && m_waiting.elapsed() >= kLiveShowAfter * 1000;
    if (overtaken && !late) {
        ++m_liveDropped;
        if (job->epoch == m_epoch)
            logRun(true, RunRecord{job->settings, job->result, job->seconds}, false);
        startLiveRun();
        return;
    }
    m_waiting.invalidate();
    if (m_requested)
        m_waiting.start();
    // The result takes the place a Segment command's would: the grid, the painted buffers,
    // the region count and the random stream moved on by the run's draws.
    ImageState& done = job->state;
    m_state.grid = std::move(done.grid);
    m_state.outputBuffer = std::move(done.outputBuffer);
    m_state.regionBuffer = std::move(done.regionBuffer);
    if (job->settings.noise != Noise::None)
        m_state.noiseBuffer = std::move(done.noiseBuffer);
    m_state.regionCount = done.regionCount;
    m_state.chosenRegion = 0;
    if (!m_heldNoise)
        m_random = job->random;
    const bool sortReused = job->result.sortReused;
    m_lastRun = RunRecord{job->settings, std::move(job->result), job->seconds};
    dropResultTables();
    logRun(true, *m_lastRun, true);
    ++m_liveShown;
    if (sortReused)
        ++m_liveSortsReused;
    emit statusText(QString::asprintf("Time required by QELT %lf seconds.", job->statusSeconds));
    emit resultChanged();
    // The noise and region buffers stay on screen while their settings move; else the output.
    show(m_shown == ShownBuffer::Noise || m_shown == ShownBuffer::Region ? m_shown : ShownBuffer::Output);
    startLiveRun();
}

const ImageBuffer* ImageCommands::bufferOf(ShownBuffer which) const
{
    switch (which) {
    case ShownBuffer::Input: return &m_state.inputBuffer;
    case ShownBuffer::Output: return &m_state.outputBuffer;
    case ShownBuffer::Noise: return &m_state.noiseBuffer;
    case ShownBuffer::Region: return &m_state.regionBuffer;
    case ShownBuffer::None: break;
    }
    return nullptr;
}

void ImageCommands::show(ShownBuffer which)
{
    const ImageBuffer* buffer = bufferOf(which);
    // A buffer that does not exist changes nothing.
    if (buffer == nullptr || buffer->empty())
        return;
    m_shown = which;
    const bool pinnedFits = m_pinned && m_pinned->output.size() == buffer->size();
    const bool recoloured = m_exploring && which == ShownBuffer::Output && m_colours != RegionColours::Output &&
                            m_state.grid != nullptr;
    const bool composed = recoloured || (m_exploring && ((m_boundaries && m_state.grid != nullptr) ||
                                                         (pinnedFits && (m_showPinned || m_sideBySide))));
    if (!composed) {
        m_view.showPixels(buffer->data());
        emit displayChanged();
        return;
    }
    // The pinned result in place of the buffer, or in the left half of the picture.
    const std::size_t w = static_cast<std::size_t>(m_state.imageWidth);
    const std::size_t h = static_cast<std::size_t>(m_state.imageHeight);
    m_composed = *buffer;
    if (recoloured) {
        const RegionTable& table = regionTable();
        std::vector<std::array<std::uint8_t, 3>> colours(table.regions.size());
        const double largest = std::log2(static_cast<double>(std::max<std::int64_t>(table.regions.front().size, 2)));
        for (std::size_t rank = 0; rank < colours.size(); ++rank) {
            if (m_colours == RegionColours::Mean) {
                const RegionProbe& region = table.regions[rank];
                colours[rank] = {static_cast<std::uint8_t>(region.red), static_cast<std::uint8_t>(region.green),
                                 static_cast<std::uint8_t>(region.blue)};
            } else if (m_colours == RegionColours::Labels) {
                // Hues a golden angle apart: neighbouring ranks never look alike.
                const QColor colour = QColor::fromHsvF(std::fmod(rank * 0.618033988749895, 1.0), 0.75, 0.95);
                colours[rank] = {static_cast<std::uint8_t>(colour.red()), static_cast<std::uint8_t>(colour.green()),
                                 static_cast<std::uint8_t>(colour.blue())};
            } else {
                // Dark blue for a pixel alone to yellow for the largest, by the size's logarithm.
                const double t = std::log2(static_cast<double>(table.regions[rank].size)) / largest;
                colours[rank] = {static_cast<std::uint8_t>(std::lround(30 + 225 * t)),
                                 static_cast<std::uint8_t>(std::lround(20 + 200 * t)),
                                 static_cast<std::uint8_t>(std::lround(120 * (1.0 - t)))};
            }
        }
        for (std::size_t i = 0; i < table.rankOfPixel.size(); ++i)
            std::memcpy(m_composed.data() + 3 * i, colours[static_cast<std::size_t>(table.rankOfPixel[i])].data(), 3);
    }
    if (pinnedFits && m_showPinned) {
        m_composed = m_pinned->output;
    } else if (pinnedFits && m_sideBySide) {
        for (std::size_t r = 0; r < h; ++r)
            std::memcpy(m_composed.data() + r * w * 3, m_pinned->output.data() + r * w * 3, (w / 2) * 3);
    }
    // Boundaries of the result each pixel shows: pixels whose right or upper neighbour is in
    // another region of that result, blended with the boundary colour.
    if (m_boundaries && m_state.grid != nullptr) {
        const RegionTable& current = regionTable();
        const PinnedResult* pinned = pinnedFits ? pinnedOnScreen() : nullptr;
        const auto alpha = static_cast<int>(std::lround(m_boundaryOpacity * 256));
        for (std::size_t r = 0; r < h; ++r) {
            for (std::size_t c = 0; c < w; ++c) {
                const std::vector<std::int32_t>& ranks =
                    pinned != nullptr && pinnedAt(static_cast<int>(c)) ? pinned->table.rankOfPixel : current.rankOfPixel;
                const std::size_t i = r * w + c;
                const std::int32_t rank = ranks[i];
                const bool edge = (c + 1 < w && ranks[i + 1] != rank) || (r + 1 < h && ranks[i + w] != rank);
                if (!edge)
                    continue;
                std::uint8_t* pixel = m_composed.data() + 3 * i;
                for (int k = 0; k < 3; ++k)
                    pixel[k] = static_cast<std::uint8_t>((pixel[k] * (256 - alpha) + kBoundaryColour[k] * alpha) >> 8);
            }
        }
    }
    m_view.showPixels(m_composed.data());
    emit displayChanged();
}

void ImageCommands::OnInputBuffer()
{
    show(ShownBuffer::Input);
}

void ImageCommands::OnOutputBuffer()
{
    show(ShownBuffer::Output);
}

void ImageCommands::OnNoiseBuffer()
{
    show(ShownBuffer::Noise);
}

void ImageCommands::OnRegionBuffer()
{
    show(ShownBuffer::Region);
}

void ImageCommands::OnKeyDown(int key)
{
    const bool plus = key == Qt::Key_Equal || key == Qt::Key_Plus;
    const bool minus = key == Qt::Key_Minus || key == Qt::Key_Underscore;
    // Regions exist only once the current picture has been segmented.
    if (!(plus || minus) || !m_state.imageLoaded || m_state.grid == nullptr)
        return;
    if (plus)
        m_state.chosenRegion = std::min(m_state.chosenRegion + 1, m_state.regionCount - 1);
    else
        m_state.chosenRegion = std::max(m_state.chosenRegion - 1, 0);
    emit statusText(QString::asprintf("Region number %d", m_state.chosenRegion));
    showRegion(m_state, m_state.chosenRegion, threadsFor(0));
    // showRegion numbered the regions again, in the same order.
    emit regionChosen();
    show(ShownBuffer::Region);
}

void ImageCommands::setExploring(bool exploring)
{
    m_exploring = exploring;
    m_view.setExploring(exploring);
}

const std::vector<int>& ImageCommands::ranksOfLabels()
{
    if (m_rankOfLabel.empty() && m_state.grid != nullptr) {
        // The ranking the last run made of the grid it left; ranked again only without one.
        std::vector<RegionEntry> ranked;
        if (!m_lastRun)
            ranked = rankRegions(*m_state.grid);
        const std::vector<RegionEntry>& entries = m_lastRun ? m_lastRun->result.ranked : ranked;
        m_rankOfLabel.assign(entries.size(), -1);
        m_sizeOfRank.assign(entries.size(), 0);
        for (std::size_t rank = 0; rank < entries.size(); ++rank) {
            m_rankOfLabel[static_cast<std::size_t>(entries[rank].label)] = static_cast<int>(rank);
            m_sizeOfRank[rank] = entries[rank].size;
        }
    }
    return m_rankOfLabel;
}

void ImageCommands::dropResultTables()
{
    m_rankOfLabel.clear();
    m_sizeOfRank.clear();
    m_table = RegionTable{};
}

const RegionTable& ImageCommands::regionTable()
{
    if (!m_table.regions.empty() || m_state.grid == nullptr)
        return m_table;
    PixelGrid& grid = *m_state.grid;
    const std::vector<int>& ranks = ranksOfLabels();
    const std::size_t count = m_sizeOfRank.size();
    m_table.regions.assign(count, RegionProbe{});
    m_table.rankOfPixel.assign(grid.pixelCount(), -1);
    for (std::size_t rank = 0; rank < count; ++rank) {
        RegionProbe& region = m_table.regions[rank];
        region.rank = static_cast<int>(rank);
        region.size = m_sizeOfRank[rank];
        region.left = grid.width;
        region.bottom = grid.height;
    }
    for (std::uint32_t i = 0; i < grid.pixelCount(); ++i) {
        const std::uint32_t root = findRoot(grid, i);
        const int rank = ranks[static_cast<std::size_t>(grid.label[root])];
        m_table.rankOfPixel[i] = rank;
        RegionProbe& region = m_table.regions[static_cast<std::size_t>(rank)];
        const int row = static_cast<int>(i / static_cast<std::uint32_t>(grid.width));
        const int col = static_cast<int>(i % static_cast<std::uint32_t>(grid.width));
        if (region.right < 0) {
            const ColourSums sums = grid.sums[root];
            region.red = roundedMean(sums.red, region.size);
            region.green = roundedMean(sums.green, region.size);
            region.blue = roundedMean(sums.blue, region.size);
        }
        region.left = std::min(region.left, col);
        region.right = std::max(region.right, col);
        region.bottom = std::min(region.bottom, row);
        region.top = std::max(region.top, row);
    }
    return m_table;
}

bool ImageCommands::pinnedAt(int col) const
{
    return m_showPinned || (m_sideBySide && col < m_state.imageWidth / 2);
}

const PinnedResult* ImageCommands::pinnedOnScreen() const
{
    if (!m_pinned || !(m_showPinned || m_sideBySide) || m_pinned->output.size() != m_state.outputBuffer.size())
        return nullptr;
    return &*m_pinned;
}

RegionProbe ImageCommands::regionAt(int row, int col)
{
    if (m_state.grid == nullptr || row < 0 || col < 0 || row >= m_state.imageHeight || col >= m_state.imageWidth)
        return RegionProbe{};
    const std::size_t at = static_cast<std::size_t>(row) * static_cast<std::size_t>(m_state.imageWidth) + static_cast<std::size_t>(col);
    if (const PinnedResult* pinned = pinnedOnScreen(); pinned != nullptr && pinnedAt(col)) {
        RegionProbe probe = pinned->table.regions[static_cast<std::size_t>(pinned->table.rankOfPixel[at])];
        probe.pinned = true;
        return probe;
    }
    const RegionTable& table = regionTable();
    return table.regions[static_cast<std::size_t>(table.rankOfPixel[at])];
}

RegionProbe ImageCommands::regionOfRank(int rank)
{
    const RegionTable& table = regionTable();
    if (rank < 0 || static_cast<std::size_t>(rank) >= table.regions.size())
        return RegionProbe{};
    return table.regions[static_cast<std::size_t>(rank)];
}

std::optional<std::array<int, 3>> ImageCommands::pixelAt(int row, int col) const
{
    const std::uint8_t* pixels = m_view.texture().pixels;
    if (!m_state.imageLoaded || pixels == nullptr || row < 0 || col < 0 || row >= m_state.imageHeight ||
        col >= m_state.imageWidth)
        return std::nullopt;
    const std::uint8_t* pixel = pixels + 3 * (static_cast<std::size_t>(row) * static_cast<std::size_t>(m_state.imageWidth) + static_cast<std::size_t>(col));
    return std::array<int, 3>{pixel[0], pixel[1], pixel[2]};
}

QString ImageCommands::shownResult() const
{
    if (!m_lastRun && !m_pinned)
        return QString();
    if (m_pinned && m_pinned->output.size() == m_state.outputBuffer.size()) {
        if (m_showPinned)
            return QStringLiteral("pinned result");
        if (m_sideBySide)
            return QStringLiteral("pinned (left) and current (right)");
    }
    return m_lastRun ? QStringLiteral("current result") : QString();
}

void ImageCommands::holdNoise(std::optional<std::uint32_t> seed)
{
    m_heldNoise = seed;
}

void ImageCommands::logRun(bool live, const RunRecord& run, bool shown)
{
    m_runLog.push_back(RunLogEntry{QFileInfo(m_picturePath).fileName(), live, run.settings, run.result.regionCount,
                                   run.seconds, shown});
}

Outcome<> ImageCommands::saveRunLog(const QString& path) const
{
    QByteArray text("picture,kind,shown,q,connexity,noise,amount,occlusions,regions,seconds\n");
    for (const RunLogEntry& entry : m_runLog) {
        // A file name with a comma or a quote is quoted, its quotes doubled.
        QString name = entry.picture;
        if (name.contains(QLatin1Char(',')) || name.contains(QLatin1Char('"')) || name.contains(QLatin1Char('\n')))
            name = QLatin1Char('"') + name.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
        text += name.toUtf8() + ',' + (entry.live ? "live" : "segment") + ',' + (entry.shown ? "yes" : "no") + ',' +
                QByteArray::number(entry.settings.q, 'g', 17) + ',' +
                QByteArray::number(static_cast<int>(entry.settings.connexity)) + ',' +
                QByteArray::number(static_cast<int>(entry.settings.noise)) + ',' +
                QByteArray::number(entry.settings.noiseAmount) + ',' +
                QByteArray::number(static_cast<int>(entry.settings.occlusions)) + ',' +
                QByteArray::number(entry.regionCount) + ',' + QByteArray::number(entry.seconds, 'f', 6) + '\n';
    }
    return writeAtomically(path, text);
}

void ImageCommands::pickRegion(int row, int col)
{
    if (m_state.grid == nullptr || row < 0 || col < 0 || row >= m_state.imageHeight || col >= m_state.imageWidth)
        return;
    const RegionTable& table = regionTable();
    const RegionProbe region =
        table.regions[static_cast<std::size_t>(table.rankOfPixel[static_cast<std::size_t>(row) * static_cast<std::size_t>(m_state.imageWidth) + static_cast<std::size_t>(col)])];
    // As the region keys choose a region: the region buffer shows it.
    m_state.chosenRegion = region.rank;
    showRegion(m_state, region.rank, threadsFor(0));
    emit regionChosen();
    emit regionPicked(region);
    show(ShownBuffer::Region);
}

void ImageCommands::setRegionColours(RegionColours colours)
{
    m_colours = colours;
    show(m_shown);
}

void ImageCommands::setBoundaries(bool on, double opacity)
{
    m_boundaries = on;
    m_boundaryOpacity = std::clamp(opacity, 0.0, 1.0);
    show(m_shown);
}

bool ImageCommands::pinResult()
{
    if (!m_lastRun || m_state.outputBuffer.empty())
        return false;
    m_pinned = PinnedResult{m_state.outputBuffer, *m_lastRun, regionTable()};
    show(m_shown);
    return true;
}

void ImageCommands::setShowPinned(bool on)
{
    m_showPinned = on;
    show(m_shown);
}

void ImageCommands::setSideBySide(bool on)
{
    m_sideBySide = on;
    show(m_shown);
}

Outcome<> ImageCommands::savePicture(const QString& path)
{
    const std::uint8_t* pixels = m_view.texture().pixels;
    if (!m_state.imageLoaded || pixels == nullptr)
        return failureOf(path, "no picture is shown");
    const int w = m_state.imageWidth;
    const int h = m_state.imageHeight;
    // Files keep the top row first.
    QImage image(w, h, QImage::Format_RGB888);
    if (image.isNull())
        return failureOf(path, "not enough memory for the picture");
    for (int r = 0; r < h; ++r)
        std::memcpy(image.scanLine(h - 1 - r), pixels + static_cast<std::size_t>(r) * w * 3, static_cast<std::size_t>(w) * 3);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return failureOf(path, "the PNG could not be encoded");
    return writeAtomically(path, bytes);
}

Outcome<> ImageCommands::saveLabels(const QString& path)
{
    if (m_state.grid == nullptr)
        return failureOf(path, "no segmentation to save");
    const bool png = path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive);
    const bool npy = path.endsWith(QLatin1String(".npy"), Qt::CaseInsensitive);
    if (!png && !npy)
        return failureOf(path, "the name must end in .npy or .png");
    // The label map qelt-segment writes as labels.npy, by the writer it writes it with.
    PixelGrid& grid = *m_state.grid;
    PixelVector<std::int32_t> labels;
    try {
        labels = PixelVector<std::int32_t>(grid.pixelCount());
    } catch (const std::bad_alloc&) {
        return failureOf(path, "not enough memory for the label map");
    }
    labelsTopRowFirst(grid, labels.data());
    const std::string name = QFile::encodeName(path).toStdString();
    return png ? writeLabelPngFile(name, labels, grid.height, grid.width) : writeNpyFile(name, labels, grid.height, grid.width);
}

}  // namespace qelt
