#pragma once

#include "engine/random_stream.h"
#include "run/segmentation_run.h"
#include "run/settings.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qelt {

class CSegmentView;

// The buffers that can be on screen.
enum class ShownBuffer { None, Input, Output, Noise, Region };

// One finished segmentation as the exploration commands describe it.
struct RunRecord {
    SegmentationSettings settings;  // the settings it ran with
    RunResult result;               // region count and stage times
    double seconds = 0;             // the whole run
};

// A result kept aside to compare with: the output buffer and the settings that made it.
struct PinnedResult {
    ImageBuffer output;
    RunRecord run;
};

// The region under a point of the picture, numbered by size rank (0 the largest).
struct RegionProbe {
    int rank = -1;
    std::int64_t size = 0;
    int red = 0, green = 0, blue = 0;  // the region's mean colour, as the noise buffer paints it
};

// The desktop commands that act on the image state: load, segment, the region keys, the
// snapshot and which buffer is shown. The view they are given only draws what they choose
// and reports its keys; the texts they show go out as statusText for the main window's
// status bar. The image state itself stays where the run paints it.
//
// In the exploration mode they also re-segment on a worker thread as the settings move,
// keep a pinned result to compare with, draw region boundaries over the buffer shown and
// save the picture shown and the label map.
class ImageCommands : public QObject {
    Q_OBJECT

public:
    ImageCommands(SegmentationSettings& settings, ImageState& state, RandomStream& random, CSegmentView& view);
    ~ImageCommands() override;

    // The loading step: replaces the picture by the one in `path`; a file that does not load
    // leaves none. Returns why it did not load, or nothing.
    std::optional<std::string> LoadImageFile(const QString& path);
    // Loads `path`, fits the projection to the new picture and redraws: the Load command
    // once a file is chosen.
    std::optional<std::string> OpenImage(const QString& path);
    // A region key (plus or minus of the main keyboard); other keys do nothing here.
    void OnKeyDown(int key);
    // Writes the frame on screen into the current directory; a failure's reason is shown
    // as the status text.
    void OnSaveSnapshot();

    // The exploration mode: extra filter in the open dialog, live runs, overlays, pinning.
    void setExploring(bool exploring);
    bool exploring() const { return m_exploring; }

    const ImageState& imageState() const { return m_state; }
    int chosenRegion() const { return m_state.chosenRegion; }
    ShownBuffer shown() const { return m_shown; }
    // The picture last loaded, empty when none is.
    const QString& picturePath() const { return m_picturePath; }
    // Pictures opened recently, the latest first.
    const QStringList& recentFiles() const { return m_recentFiles; }
    // Keeps the recent files in `path` (one per line), from which they are read now; every
    // picture opened from here on rewrites it. Returns why it could not be read, or nothing.
    std::optional<std::string> keepRecentFilesIn(const QString& path);
    const std::optional<RunRecord>& lastRun() const { return m_lastRun; }
    const std::optional<PinnedResult>& pinned() const { return m_pinned; }
    // The region of the last run under pixel (row, col) of the picture (row 0 the bottom
    // row); rank -1 when there is no result or the pixel is outside.
    RegionProbe regionAt(int row, int col);
    // The region of the given size rank of the last run.
    RegionProbe regionOfRank(int rank);

    // Re-segments the picture on a worker thread with the current settings. A result that is
    // overtaken by a newer request, a load or a Segment command is dropped; the others are
    // the results Segment gives with the same settings and random stream, and take its place.
    // A run without noise walks the couples in the order that the last one of the picture with
    // the same connexity sorted them; a load drops that order.
    void requestLiveRun();
    bool liveRunPending() const { return m_running || m_requested; }
    // Live results shown, and dropped as stale, since this object was made.
    int liveRunsShown() const { return m_liveShown; }
    int liveRunsDropped() const { return m_liveDropped; }
    // Live results shown that walked the couples in the order an earlier run of the picture
    // sorted them (without noise, with the same connexity), since this object was made.
    int liveSortsReused() const { return m_liveSortsReused; }

    // Boundaries of the last run's regions over the buffer shown, with opacity 0..1.
    void setBoundaries(bool on, double opacity);
    bool boundaries() const { return m_boundaries; }
    double boundaryOpacity() const { return m_boundaryOpacity; }

    // Keeps the current result aside; false when there is none.
    bool pinResult();
    // Shows the pinned result instead of the current one, or back.
    void setShowPinned(bool on);
    bool showingPinned() const { return m_showPinned; }
    // Shows the pinned result in the left half of the picture and the current in the right.
    void setSideBySide(bool on);
    bool sideBySide() const { return m_sideBySide; }

    // Writes the pixels on screen, at the picture's own resolution, as a PNG file. Returns
    // why it failed, or nothing.
    std::optional<std::string> savePicture(const QString& path);
    // Writes the last run's regions as a label map, each pixel its region's size rank (0 the
    // largest), top row first: a .npy file of 32-bit integers, or a 16-bit greyscale PNG for
    // up to 65536 regions. Returns why it failed, or nothing.
    std::optional<std::string> saveLabels(const QString& path);

public slots:
    void OnLoadImage();
    void OnSegmentation();
    void OnInputBuffer();
    void OnOutputBuffer();
    void OnNoiseBuffer();
    void OnRegionBuffer();

signals:
    // A text for the status bar's message pane, shown at once.
    void statusText(const QString& text);
    // A picture was loaded, or a load left none.
    void pictureChanged();
    // A segmentation result took the last one's place.
    void resultChanged();
    // The region keys chose another region.
    void regionChosen();
    // Another buffer, pin or overlay is on screen.
    void displayChanged();

private:
    struct LiveJob;
    // Uploads the buffer `which`, with what the exploration mode draws over it, and redraws.
    void show(ShownBuffer which);
    const ImageBuffer* bufferOf(ShownBuffer which) const;
    void startLiveRun();
    void finishLiveRun(const std::shared_ptr<LiveJob>& job);
    // The size rank of every label of the last run's grid, made when first asked for.
    const std::vector<int>& ranksOfLabels();
    void noteRecent(const QString& path);

    SegmentationSettings& m_settings;
    ImageState& m_state;
    RandomStream& m_random;
    CSegmentView& m_view;
    ShownBuffer m_shown = ShownBuffer::None;
    bool m_exploring = false;
    QString m_picturePath;
    QStringList m_recentFiles;
    QString m_recentStore;  // where the recent files are kept; empty: nowhere
    std::optional<RunRecord> m_lastRun;
    std::optional<PinnedResult> m_pinned;
    std::vector<int> m_rankOfLabel;  // empty until asked for after a run
    std::vector<std::int64_t> m_sizeOfRank;
    bool m_boundaries = false;
    double m_boundaryOpacity = 1.0;
    bool m_showPinned = false;
    bool m_sideBySide = false;
    ImageBuffer m_composed;  // what is on screen when something is drawn over a buffer

    // Live runs: one at a time on the pool's thread; a newer request waits for it.
    QThreadPool m_pool;
    std::uint64_t m_generation = 0;  // moved on by every request, load and Segment
    bool m_running = false;
    bool m_requested = false;
    int m_liveShown = 0;
    int m_liveDropped = 0;
    int m_liveSortsReused = 0;
    KeptSort m_keptSort;  // the last live run's sort of the picture, dropped by a load
};

}  // namespace qelt
