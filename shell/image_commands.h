#pragma once

#include "base/outcome.h"
#include "engine/random_stream.h"
#include "run/segmentation_run.h"
#include "run/settings.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QElapsedTimer>
#include <QThreadPool>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qelt {

class CSegmentView;

// The buffers that can be on screen.
enum class ShownBuffer { None, Input, Output, Noise, Region };

// How the exploration mode colours the output buffer's regions: as the output buffer paints
// them, by their mean colour, by a colour of their own for each label, or by their size.
enum class RegionColours { Output, Mean, Labels, Size };

// One finished segmentation as the exploration commands describe it.
struct RunRecord {
    SegmentationSettings settings;  // the settings it ran with
    RunResult result;               // region count and stage times
    double seconds = 0;             // the whole run
};

// A region of a result, numbered by size rank (0 the largest).
struct RegionProbe {
    int rank = -1;
    std::int64_t size = 0;
    int red = 0, green = 0, blue = 0;  // the region's mean colour (of the picture it segmented), rounded
    // The region's bounding box, rows from the bottom row 0, inclusive.
    int left = 0, bottom = 0, right = -1, top = -1;
    bool pinned = false;  // the region is one of the pinned result's
};

// The regions of one result: each pixel's rank (row 0 the bottom row) and each rank's region.
struct RegionTable {
    std::vector<std::int32_t> rankOfPixel;
    std::vector<RegionProbe> regions;  // by rank
};

// A result kept aside to compare with: the output buffer, the settings that made it and its regions.
struct PinnedResult {
    ImageBuffer output;
    RunRecord run;
    RegionTable table;
};

// One line of the exploration mode's run log.
struct RunLogEntry {
    QString picture;        // the file's name
    bool live = false;      // a live run, or a Segment command
    SegmentationSettings settings;
    int regionCount = 0;
    double seconds = 0;     // the whole run
    bool shown = true;      // false: overtaken, never shown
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
    // leaves none, and the failure says why.
    Outcome<> LoadImageFile(const QString& path);
    // Loads `path`, fits the projection to the new picture and redraws: the Load command
    // once a file is chosen.
    Outcome<> OpenImage(const QString& path);
    // A region key (plus or minus of the main keyboard); other keys do nothing here.
    void OnKeyDown(int key);
    // Writes the frame on screen into the current directory; a failure's reason is shown
    // as the status text.
    void OnSaveSnapshot();

    // The exploration mode: extra filter in the open dialog, live runs, overlays, pinning,
    // load failures shown as the status text.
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
    // picture opened from here on rewrites it. A missing file is an empty list. Only a
    // regular file is read, and only its first 64 KiB; lines that are no absolute path of
    // text are passed over. A failure says why the file could not be read, and the list is
    // then not kept.
    Outcome<> keepRecentFilesIn(const QString& path);
    const std::optional<RunRecord>& lastRun() const { return m_lastRun; }
    const std::optional<PinnedResult>& pinned() const { return m_pinned; }
    // The region shown under pixel (row, col) of the picture (row 0 the bottom row): the
    // pinned result's where it is on screen, else the last run's; rank -1 when there is no
    // result or the pixel is outside.
    RegionProbe regionAt(int row, int col);
    // The regions of the last run, made when first asked for; empty without a result.
    const RegionTable& regionTable();
    // The pixel value (R, G, B) of the buffer on screen at (row, col), or nothing.
    std::optional<std::array<int, 3>> pixelAt(int row, int col) const;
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
    // A finished live result that a newer request overtook is still shown when nothing has
    // been shown for this long (seconds) since the newest request began waiting, so that a dragged
    // slider shows results as they come.
    static constexpr double kLiveShowAfter = 0.1;

    // Live runs with noise draw it from a stream started at `seed` each time, so that every
    // Q sees the same noisy picture; the program's stream does not move for them. Nothing:
    // each live run draws on from the program's stream, as a Segment command does.
    void holdNoise(std::optional<std::uint32_t> seed);
    const std::optional<std::uint32_t>& heldNoise() const { return m_heldNoise; }

    // Every run since this object was made, the oldest first.
    const std::vector<RunLogEntry>& runLog() const { return m_runLog; }
    // Writes the run log as CSV (a header line, then one line a run); a failure names the
    // file and the reason.
    Outcome<> saveRunLog(const QString& path) const;

    // Picks the current result's region under (row, col): it becomes the chosen region, shown
    // in the region buffer, and regionPicked tells which it is. Nothing outside a result.
    void pickRegion(int row, int col);
    void setRegionColours(RegionColours colours);
    RegionColours regionColours() const { return m_colours; }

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
    // What is on screen, in words: "current result", "pinned result", "pinned (left) and
    // current (right)"; empty when no result is shown.
    QString shownResult() const;

    // Writes the pixels on screen, at the picture's own resolution, as a PNG file; a
    // failure names the file and the reason.
    Outcome<> savePicture(const QString& path);
    // Writes the last run's regions as a label map, each pixel its region's size rank (0 the
    // largest), top row first: a .npy file of 32-bit integers, or a 16-bit greyscale PNG for
    // up to 65536 regions. A failure names the file and the reason.
    Outcome<> saveLabels(const QString& path);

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
    // A click picked this region.
    void regionPicked(const RegionProbe& region);

private:
    struct LiveJob;
    // Uploads the buffer `which`, with what the exploration mode draws over it, and redraws.
    void show(ShownBuffer which);
    const ImageBuffer* bufferOf(ShownBuffer which) const;
    void startLiveRun();
    void finishLiveRun(const std::shared_ptr<LiveJob>& job);
    // The size rank of every label of the last run's grid, made when first asked for.
    const std::vector<int>& ranksOfLabels();
    void dropResultTables();
    // True where pixel (row, col) shows the pinned result.
    bool pinnedAt(int col) const;
    const PinnedResult* pinnedOnScreen() const;
    void logRun(bool live, const RunRecord& run, bool shown);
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
    RegionTable m_table;  // empty until asked for after a run
    bool m_boundaries = false;
    double m_boundaryOpacity = 1.0;
    bool m_showPinned = false;
    bool m_sideBySide = false;
    ImageBuffer m_composed;  // what is on screen when something is drawn over a buffer
    RegionColours m_colours = RegionColours::Output;

    // Live runs: one at a time on the pool's thread; a newer request waits for it.
    QThreadPool m_pool;
    std::uint64_t m_generation = 0;  // moved on by every request, load and Segment
    std::uint64_t m_epoch = 0;       // moved on by every load and Segment: their results are never shown late
    QElapsedTimer m_waiting;         // since the oldest request no result has answered; invalid when none waits
    std::optional<std::uint32_t> m_heldNoise;
    std::vector<RunLogEntry> m_runLog;
    bool m_running = false;
    bool m_requested = false;
    int m_liveShown = 0;
    int m_liveDropped = 0;
    int m_liveSortsReused = 0;
    KeptSort m_keptSort;  // the last live run's sort of the picture, dropped by a load
};

}  // namespace qelt
