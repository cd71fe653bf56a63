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
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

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
// The colour region boundaries are drawn in.
constexpr std::uint8_t kBoundaryColour[3] = {255, 255, 0};

double secondsBetween(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point stop)
{
    return std::chrono::duration<double>(stop - start).count();
}

// Writes `bytes` under `path` complete or not at all.
std::optional<std::string> writeAtomically(const QString& path, const QByteArray& bytes)
{
    AtomicFile file;
    const std::string name = QFile::encodeName(path).toStdString();
    if (!file.open(name) || !file.write(bytes.constData(), static_cast<std::size_t>(bytes.size())) || !file.commit())
        return name + ": " + file.reason();
    return std::nullopt;
}

}  // namespace

// A live run's picture, settings and random stream going to the worker, and its result
// coming back.
struct ImageCommands::LiveJob {
    std::uint64_t generation = 0;
    SegmentationSettings settings;
    RandomStream random;
    ImageState state;
    KeptSort sort;  // the last sort of the picture going, the run's own sort coming back
    RunResult result;
    double seconds = 0;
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

std::optional<std::string> ImageCommands::LoadImageFile(const QString& path)
{
    // Whatever a live run is working on belongs to the old picture, and so does its sort.
    ++m_generation;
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
    m_rankOfLabel.clear();
    m_sizeOfRank.clear();
    m_showPinned = false;
    m_sideBySide = false;
    m_pinned.reset();
    m_shown = ShownBuffer::None;
    Outcome<DecodedPicture> read = ReadBitmapFile(QFile::encodeName(path).toStdString());
    m_state.imageLoaded = read.ok();
    if (!read) {
        m_picturePath.clear();
        emit pictureChanged();
        return read.error();
    }
    loadPicture(m_state, read->width, read->height, std::move(read->data));
    m_view.definePicture();
    m_shown = ShownBuffer::Input;
    m_picturePath = QFileInfo(path).absoluteFilePath();
    noteRecent(m_picturePath);
    emit pictureChanged();
    return std::nullopt;
}

std::optional<std::string> ImageCommands::OpenImage(const QString& path)
{
    std::optional<std::string> failure = LoadImageFile(path);
    // Fit the projection to the new picture's ratio, then redraw.
    m_view.fitPicture();
    return failure;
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
    const std::optional<std::string> failure = writeAtomically(m_recentStore, m_recentFiles.join(QLatin1Char('\n')).toUtf8() + '\n');
    if (failure)
        std::fprintf(stderr, "qelt: recent files not kept: %s\n", failure->c_str());
}

std::optional<std::string> ImageCommands::keepRecentFilesIn(const QString& path)
{
    m_recentStore = path;
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        return QFile::encodeName(path).toStdString() + ": " + file.errorString().toStdString();
    QStringList kept;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QString name = QString::fromUtf8(line);
        if (!name.isEmpty() && !kept.contains(name) && kept.size() < kRecentFiles)
            kept << name;
    }
    m_recentFiles = kept;
    return std::nullopt;
}

void ImageCommands::OnLoadImage()
{
    QFileDialog dialog(m_view.windowWidget()->window(), QStringLiteral("Open an image (BMP)"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    QStringList filters{QStringLiteral("Image (*.bmp)"), QStringLiteral("All Files (*)")};
    if (m_exploring)
        filters << readablePictures();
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
    emit statusText(QString::asprintf("Time required by QELT %lf seconds.", seconds));
    m_state.chosenRegion = 0;
    m_lastRun = RunRecord{settings, std::move(result), seconds};
    m_rankOfLabel.clear();
    m_sizeOfRank.clear();
    emit resultChanged();
    show(ShownBuffer::Output);
}

void ImageCommands::requestLiveRun()
{
    if (!m_state.imageLoaded)
        return;
    ++m_generation;
    m_requested = true;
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
    job->settings = m_settings;
    // Live runs write no region files.
    job->settings.exportRegions = 0;
    job->random = m_random;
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
        job->seconds = secondsBetween(start, std::chrono::steady_clock::now());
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
    if (job->generation != m_generation) {
        ++m_liveDropped;
        startLiveRun();
        return;
    }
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
    m_random = job->random;
    m_lastRun = RunRecord{job->settings, std::move(job->result), job->seconds};
    m_rankOfLabel.clear();
    m_sizeOfRank.clear();
    ++m_liveShown;
    if (job->result.sortReused)
        ++m_liveSortsReused;
    emit statusText(QString::asprintf("Time required by QELT %lf seconds.", job->seconds));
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
    const bool composed =
        m_exploring && ((m_boundaries && m_state.grid != nullptr) || (pinnedFits && (m_showPinned || m_sideBySide)));
    if (!composed) {
        m_view.showPixels(buffer->data());
        emit displayChanged();
        return;
    }
    // The pinned result in place of the buffer, or in the left half of the picture.
    const std::size_t w = static_cast<std::size_t>(m_state.imageWidth);
    const std::size_t h = static_cast<std::size_t>(m_state.imageHeight);
    m_composed = *buffer;
    if (pinnedFits && m_showPinned) {
        m_composed = m_pinned->output;
    } else if (pinnedFits && m_sideBySide) {
        for (std::size_t r = 0; r < h; ++r)
            std::memcpy(m_composed.data() + r * w * 3, m_pinned->output.data() + r * w * 3, (w / 2) * 3);
    }
    // The current result's boundaries: pixels whose right or upper neighbour is in another
    // region, blended with the boundary colour.
    if (m_boundaries && m_state.grid != nullptr && !(pinnedFits && m_showPinned)) {
        PixelGrid& grid = *m_state.grid;
        const auto alpha = static_cast<int>(std::lround(m_boundaryOpacity * 256));
        for (std::size_t r = 0; r < h; ++r) {
            for (std::size_t c = 0; c < w; ++c) {
                const auto i = static_cast<std::uint32_t>(r * w + c);
                const std::uint32_t root = findRoot(grid, i);
                const bool edge = (c + 1 < w && findRoot(grid, i + 1) != root) ||
                                  (r + 1 < h && findRoot(grid, static_cast<std::uint32_t>(i + w)) != root);
                if (!edge)
                    continue;
                std::uint8_t* pixel = m_composed.data() + 3 * static_cast<std::size_t>(i);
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

RegionProbe ImageCommands::regionAt(int row, int col)
{
    RegionProbe probe;
    if (m_state.grid == nullptr || row < 0 || col < 0 || row >= m_state.imageHeight || col >= m_state.imageWidth)
        return probe;
    PixelGrid& grid = *m_state.grid;
    const std::vector<int>& ranks = ranksOfLabels();
    const std::uint32_t root = findRoot(grid, grid.index(row, col));
    const std::int64_t size = grid.size(root);
    const ColourSums sums = grid.sums[root];
    probe.rank = ranks[static_cast<std::size_t>(grid.label[root])];
    probe.size = size;
    probe.red = static_cast<int>(sums.red / size);
    probe.green = static_cast<int>(sums.green / size);
    probe.blue = static_cast<int>(sums.blue / size);
    return probe;
}

RegionProbe ImageCommands::regionOfRank(int rank)
{
    if (m_state.grid == nullptr)
        return RegionProbe{};
    ranksOfLabels();
    if (rank < 0 || static_cast<std::size_t>(rank) >= m_sizeOfRank.size())
        return RegionProbe{};
    // The region's first pixel in row-major order carries its numbers.
    PixelGrid& grid = *m_state.grid;
    for (std::uint32_t i = 0; i < grid.pixelCount(); ++i) {
        const std::uint32_t root = findRoot(grid, i);
        if (m_rankOfLabel[static_cast<std::size_t>(grid.label[root])] == rank)
            return regionAt(static_cast<int>(i / static_cast<std::uint32_t>(grid.width)),
                            static_cast<int>(i % static_cast<std::uint32_t>(grid.width)));
    }
    return RegionProbe{};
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
    m_pinned = PinnedResult{m_state.outputBuffer, *m_lastRun};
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

std::optional<std::string> ImageCommands::savePicture(const QString& path)
{
    const std::uint8_t* pixels = m_view.texture().pixels;
    if (!m_state.imageLoaded || pixels == nullptr)
        return QFile::encodeName(path).toStdString() + ": no picture is shown";
    const int w = m_state.imageWidth;
    const int h = m_state.imageHeight;
    // Files keep the top row first.
    QImage image(w, h, QImage::Format_RGB888);
    if (image.isNull())
        return QFile::encodeName(path).toStdString() + ": not enough memory for the picture";
    for (int r = 0; r < h; ++r)
        std::memcpy(image.scanLine(h - 1 - r), pixels + static_cast<std::size_t>(r) * w * 3, static_cast<std::size_t>(w) * 3);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return QFile::encodeName(path).toStdString() + ": the PNG could not be encoded";
    return writeAtomically(path, bytes);
}

std::optional<std::string> ImageCommands::saveLabels(const QString& path)
{
    const std::string name = QFile::encodeName(path).toStdString();
    if (m_state.grid == nullptr)
        return name + ": no segmentation to save";
    const bool png = path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive);
    const bool npy = path.endsWith(QLatin1String(".npy"), Qt::CaseInsensitive);
    if (!png && !npy)
        return name + ": the name must end in .npy or .png";
    // The label map qelt-segment writes as labels.npy, by the writer it writes it with.
    PixelGrid& grid = *m_state.grid;
    PixelVector<std::int32_t> labels;
    try {
        labels = PixelVector<std::int32_t>(grid.pixelCount());
    } catch (const std::bad_alloc&) {
        return name + ": not enough memory for the label map";
    }
    labelsTopRowFirst(grid, labels.data());
    const Outcome<> written = png ? writeLabelPngFile(name, labels, grid.height, grid.width)
                                  : writeNpyFile(name, labels, grid.height, grid.width);
    if (!written)
        return written.error();
    return std::nullopt;
}

}  // namespace qelt
