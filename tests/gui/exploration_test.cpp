#include "batch/picture_job.h"
#include "desktop_program.h"
#include "picture/picture_format.h"
#include "shell/command_ids.h"
#include "shell/command_line.h"
#include "shell/explore_settings.h"
#include "shell/inspector.h"
#include "shell/region_table_dialog.h"
#include "shell/main_frame.h"
#include "shell/segment_app.h"
#include "test_bitmaps.h"
#include "tests/support/run_digest.h"
#include "tests/support/synthetic_picture.h"

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QTableWidget>
#include <QFileInfo>
#include <QStatusBar>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <cstring>
#include <functional>
#include <set>

#include <sys/stat.h>

using namespace qelt;
using namespace qelt::test;

namespace {

// Five vertical stripes of 8 x 8 pixels, neighbours far apart: five regions of 64 pixels.
constexpr int kStripeWidth = 8;
constexpr int kStripesWidth = 5 * kStripeWidth;
constexpr int kStripesHeight = 8;
const QColor kStripeColours[5] = {QColor(0, 0, 160), Qt::red, Qt::green, Qt::blue, Qt::white};

// The synthetic photo-like picture the run digests were recorded on.
constexpr int kPhotoWidth = 160;
constexpr int kPhotoHeight = 120;

// What a run left in the image state, to compare two runs byte for byte.
struct RunLeft {
    ImageBuffer output, noise, region;
    int regionCount = 0;
    std::uint32_t randomAfter = 0;
};

RunLeft runLeft(const ImageState& state, const RandomStream& random)
{
    return RunLeft{state.outputBuffer, state.noiseBuffer, state.regionBuffer, state.regionCount, random.state};
}

}  // namespace

// The exploration mode end to end: the classic window until it is asked for, then the
// Explore menu, the inspector's numbers, live Q against Segment and the recorded digests,
// zoom and pan against the classic placement, drop, the filters, save, overlay and pinning.
class ExplorationTest : public QObject {
    Q_OBJECT

public:
    explicit ExplorationTest(CSegmentApp& app) : m_app(app) {}

private:
    CSegmentApp& m_app;
    QTemporaryDir m_dir;

    CMainFrame& frame() { return *m_app.mainFrame(); }
    CSegmentView& view() { return frame().view(); }
    ImageCommands& commands() { return frame().commands(); }
    Inspector& inspector() { return *frame().inspector(); }
    ImageState& state() { return m_app.imageState(); }
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // The filters the open dialog offers; the dialog is then cancelled.
    QStringList openDialogFilters()
    {
        QStringList seen;
        QTimer::singleShot(0, this, [this, &seen] { readFilters(seen); });
        frame().action(ID_LOAD_IMAGE)->trigger();
        return seen;
    }
    void readFilters(QStringList& seen)
    {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            QTimer::singleShot(10, this, [this, &seen] { readFilters(seen); });
            return;
        }
        seen = dialog->nameFilters();
        seen << dialog->selectedNameFilter();
        dialog->reject();
    }

    // The toolbar's buttons by command id, separators as 0.
    QList<int> toolbarIds()
    {
        QList<int> ids;
        for (QAction* item : frame().toolBar().actions())
            ids << (item->isSeparator() ? 0 : item->data().toInt());
        return ids;
    }

    QStringList menuTitles()
    {
        QStringList titles;
        for (QAction* menu : frame().menuBar()->actions())
            titles << menu->text();
        return titles;
    }

    // Every entry of the classic menus: its text and command id.
    QStringList classicEntries()
    {
        QStringList entries;
        for (QAction* menu : frame().menuBar()->actions()) {
            if (menu->menu() == frame().exploreMenu())
                continue;
            for (QAction* item : menu->menu()->actions())
                entries << item->text() + QLatin1Char('=') + item->data().toString();
        }
        return entries;
    }

    void dropFile(const QString& file)
    {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file)});
        const QPoint at = frame().rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&frame(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&frame(), &drop);
    }

    // The pointer moves over the view to `at`, no button held.
    void hover(QPoint at)
    {
        QMouseEvent move(QEvent::MouseMove, QPointF(at), view().mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&view(), &move);
    }

    // The window active and the view holding the keys, as after a click on the picture.
    void activate()
    {
        frame().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&frame()));
        view().setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), &view());
    }

    // Calls `act` on the first modal dialog of type T to show, from the event loop.
    template <typename T>
    void whenShown(std::function<void(T*)> act)
    {
        QTimer::singleShot(10, this, [this, act] {
            if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget()))
                act(dialog);
            else
                whenShown<T>(act);
        });
    }

    void waitForLiveRuns() { QTRY_VERIFY_WITH_TIMEOUT(!commands().liveRunPending(), 20000); }

    // The pixels on screen, as uploaded into the texture.
    ImageBuffer shownPixels()
    {
        const std::uint8_t* pixels = view().texture().pixels;
        const std::size_t bytes = static_cast<std::size_t>(state().imageWidth) * state().imageHeight * 3;
        return pixels != nullptr ? ImageBuffer(pixels, pixels + bytes) : ImageBuffer();
    }

private slots:
    // Each test starts from the default settings, even after one that failed half way.
    void cleanup()
    {
        if (!frame().exploring())
            return;
        waitForLiveRuns();
        applyDefaultSettings(m_app.settings());
        inspector().showSettings();
    }

    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(writeBitmapFile(path("stripes.bmp"), kStripesWidth, kStripesHeight,
                                [](int, int col) { return kStripeColours[col / kStripeWidth]; }));
        const std::vector<std::uint8_t> photo = syntheticPicture(kPhotoWidth, kPhotoHeight);
        QVERIFY(writeBitmapFile(path("photo.bmp"), kPhotoWidth, kPhotoHeight, [&photo](int row, int col) {
            const std::size_t at = (static_cast<std::size_t>(row) * kPhotoWidth + col) * 3;
            return QColor(photo[at], photo[at + 1], photo[at + 2]);
        }));
        QVERIFY(writeBitmapFile(path("mirror.bmp"), kPhotoWidth, kPhotoHeight, [&photo](int row, int col) {
            const std::size_t at = (static_cast<std::size_t>(row) * kPhotoWidth + (kPhotoWidth - 1 - col)) * 3;
            return QColor(photo[at], photo[at + 1], photo[at + 2]);
        }));
        QVERIFY(writeQuadrantBitmap(path("quadrants.bmp"), 30, 20));
    }

    // Without the exploration mode the window is the classic one: a dropped file is refused.
    void classicUntilAsked()
    {
        QVERIFY(!frame().exploring());
        QCOMPARE(menuTitles(), (QStringList{"&File", "&View", "QELT", "&Help"}));
        QCOMPARE(toolbarIds(), (QList<int>{ID_LOAD_IMAGE, 0, ID_OPTIONS, 0, ID_SEGMENTATION, 0, ID_INPUT_BUFFER,
                                           ID_NOISE_BUFFER, ID_OUTPUT_BUFFER, ID_REGION_BUFFER, 0, ID_SAVE_SNAPSHOT}));
        QVERIFY(frame().findChildren<QDockWidget*>().isEmpty());
        QCOMPARE(openDialogFilters(), (QStringList{"Image *.bmp (*.bmp)", "All Files (*.*) (*)", "Image *.bmp"}));
        QVERIFY(!frame().acceptDrops());
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path("quadrants.bmp"))});
        const QPoint at = frame().rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&frame(), &enter);
        QVERIFY(!enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&frame(), &drop);
        QVERIFY(!state().imageLoaded);
        QCOMPARE(frame().windowTitle(), QStringLiteral("QELT v1.0 (Dorvane 2003)"));
    }

    // The Explore menu comes after the classic menus, whose entries keep their texts and ids.
    void exploreMenuAfterTheClassicOnes()
    {
        const QStringList before = classicEntries();
        const QList<int> buttons = toolbarIds();
        frame().enableExploration();
        QCOMPARE(menuTitles(), (QStringList{"&File", "&View", "QELT", "&Help", "E&xplore"}));
        QCOMPARE(classicEntries(), before);
        QCOMPARE(toolbarIds(), buttons);
        QVERIFY(frame().inspector() != nullptr);
        QTRY_VERIFY(frame().inspector()->isVisible());
        for (const char* name : {"fit", "adjustQ", "boundaries", "pin", "flip", "sideBySide", "savePicture", "saveLabels"})
            QVERIFY2(frame().exploreAction(QString::fromLatin1(name)) != nullptr, name);
        // The classic filters keep their order; the readable formats come after and are chosen.
        const QStringList filters = openDialogFilters();
        QCOMPARE(filters.size(), 4);
        QCOMPARE(filters.mid(0, 2), (QStringList{"Image *.bmp (*.bmp)", "All Files (*.*) (*)"}));
        QVERIFY(frame().acceptDrops());
        for (const char* suffix : qelt::kReadableSuffixes)
            QVERIFY2(filters[2].contains(QLatin1String("*") + QLatin1String(suffix)), suffix);
        QCOMPARE(filters[3], QStringLiteral("Readable pictures"));
    }

    // The inspector's numbers are those of the run: regions, the chosen region, and the
    // region under the pointer with its size and mean colour.
    void inspectorNumbers()
    {
        dropFile(path("stripes.bmp"));
        QCOMPARE(inspector().line("file"), QStringLiteral("stripes.bmp"));
        QCOMPARE(inspector().line("size"), QStringLiteral("40 x 8 pixels"));
        QCOMPARE(inspector().line("format"), QStringLiteral("BMP"));
        QCOMPARE(inspector().line("regions"), QStringLiteral("-"));
        frame().action(ID_SEGMENTATION)->trigger();
        QCOMPARE(inspector().line("regions"), QString::number(state().regionCount));
        QCOMPARE(state().regionCount, 5);
        QVERIFY(inspector().line("settings").startsWith(QStringLiteral("Q 32.00, Planar, noise None 0, No Merge")));
        QVERIFY(inspector().line("times").contains(QStringLiteral("merging")));
        QVERIFY(inspector().line("chosen").startsWith(QStringLiteral("rank 0, 64 pixels")));
        activate();
        QTest::keyClick(frame().windowHandle(), Qt::Key_Equal);
        QVERIFY(inspector().line("chosen").startsWith(QStringLiteral("rank 1, 64 pixels")));
        // Over each stripe the pointer finds a region of 64 pixels in the stripe's colour.
        for (int stripe = 0; stripe < 5; ++stripe) {
            QPoint at;
            for (int y = 0; y < view().height() && at.isNull(); y += 2) {
                for (int x = 0; x < view().width() && at.isNull(); x += 2) {
                    const auto pixel = view().pictureAt(QPointF(x, y));
                    if (pixel && pixel->x() == stripe * kStripeWidth + kStripeWidth / 2)
                        at = QPoint(x, y);
                }
            }
            QVERIFY(!at.isNull());
            hover(at);
            const QColor c = kStripeColours[stripe];
            QTRY_COMPARE(inspector().line("pointer"),
                         QStringLiteral("rank %1, 64 pixels, mean colour (%2, %3, %4)")
                             .arg(commands().regionAt(4, stripe * kStripeWidth + 4).rank)
                             .arg(c.red())
                             .arg(c.green())
                             .arg(c.blue()));
        }
        hover(QPoint(1, 1));
        QTRY_COMPARE(inspector().line("pointer"), QStringLiteral("-"));
    }

    // Live runs, two in a row as the run digests were recorded (the second for region 1),
    // give the recorded digests: the same labels, buffers, region count and random stream.
    void liveRunsGiveTheRecordedDigests_data()
    {
        QTest::addColumn<double>("q");
        QTest::addColumn<int>("connexity");
        QTest::addColumn<int>("occlusions");
        QTest::addColumn<int>("noise");
        QTest::addColumn<int>("amount");
        QTest::addColumn<quint64>("digest");
        QTest::newRow("Q 32") << 32.0 << 0 << 0 << 0 << 0 << quint64(0xf4cb5bcaf571bf88ull);
        QTest::newRow("Q 64, cylinder, merge, transmission") << 64.0 << 1 << 1 << 1 << 10 << quint64(0x416e2cd5533d590cull);
    }
    void liveRunsGiveTheRecordedDigests()
    {
        QFETCH(double, q);
        QFETCH(int, connexity);
        QFETCH(int, occlusions);
        QFETCH(int, noise);
        QFETCH(int, amount);
        QFETCH(quint64, digest);
        commands().OpenImage(path("photo.bmp"));
        m_app.randomStream() = RandomStream();
        SegmentationSettings& settings = m_app.settings();
        settings = SegmentationSettings{.q = q,
                                        .connexity = Connexity(connexity),
                                        .occlusions = Occlusions(occlusions),
                                        .noise = Noise(noise),
                                        .noiseAmount = amount};
        Digest live;
        for (int run = 0; run < 2; ++run) {
            state().chosenRegion = run;
            commands().requestLiveRun();
            waitForLiveRuns();
            addRun(live, state());
        }
        QCOMPARE(live.value(), digest);
        applyDefaultSettings(settings);
    }

    // Live runs in a row give what Segment commands give with the same settings and random
    // stream, run after run: the same buffers, region count and random stream.
    // Without noise a run after the first walks the last one's sort, until the connexity
    // changes or a picture is loaded: here the photo mirrored, whose couples sort otherwise.
    void liveRunsGiveWhatSegmentGives_data()
    {
        QTest::addColumn<QList<double>>("qs");
        QTest::addColumn<int>("connexity");
        QTest::addColumn<int>("occlusions");
        QTest::addColumn<int>("noise");
        QTest::addColumn<int>("amount");
        QTest::addColumn<int>("mirrorAt");  // the run before which the mirrored photo is loaded; -1 none
        QTest::addColumn<int>("sortsReused");
        QTest::newRow("Q 32") << QList<double>{32, 32} << 0 << 0 << 0 << 0 << -1 << 1;
        QTest::newRow("Q 64, cylinder, merge, transmission") << QList<double>{64, 64} << 1 << 1 << 1 << 10 << -1 << 0;
        QTest::newRow("Q sweep") << QList<double>{32, 8, 200, 32} << 0 << 0 << 0 << 0 << -1 << 3;
        QTest::newRow("Q sweep, sphere, merge-sort, a load between")
            << QList<double>{32, 100, 16, 50} << 2 << 2 << 0 << 0 << 2 << 2;
        QTest::newRow("Q sweep, normal noise") << QList<double>{32, 64, 16} << 0 << 0 << 3 << 10 << -1 << 0;
    }
    void liveRunsGiveWhatSegmentGives()
    {
        QFETCH(QList<double>, qs);
        QFETCH(int, connexity);
        QFETCH(int, occlusions);
        QFETCH(int, noise);
        QFETCH(int, amount);
        QFETCH(int, mirrorAt);
        QFETCH(int, sortsReused);
        SegmentationSettings& settings = m_app.settings();
        settings = SegmentationSettings{.connexity = Connexity(connexity),
                                        .occlusions = Occlusions(occlusions),
                                        .noise = Noise(noise),
                                        .noiseAmount = amount};
        // The runs of the row, live or by Segment, from the photo and a fresh stream.
        auto runAll = [&](bool live) {
            std::vector<RunLeft> left;
            commands().OpenImage(path("photo.bmp"));
            m_app.randomStream() = RandomStream();
            for (int run = 0; run < qs.size(); ++run) {
                if (run == mirrorAt)
                    commands().OpenImage(path("mirror.bmp"));
                settings.q = qs[run];
                state().chosenRegion = run % 2;
                if (live) {
                    commands().requestLiveRun();
                    waitForLiveRuns();
                } else {
                    frame().action(ID_SEGMENTATION)->trigger();
                }
                left.push_back(runLeft(state(), m_app.randomStream()));
            }
            return left;
        };
        const int reusedBefore = commands().liveSortsReused();
        const std::vector<RunLeft> live = runAll(true);
        QCOMPARE(commands().liveSortsReused() - reusedBefore, sortsReused);
        const std::vector<RunLeft> classic = runAll(false);
        for (std::size_t run = 0; run < live.size(); ++run) {
            const QByteArray what = "run " + QByteArray::number(static_cast<int>(run));
            QVERIFY2(live[run].output == classic[run].output, what);
            QVERIFY2(live[run].noise == classic[run].noise, what);
            QVERIFY2(live[run].region == classic[run].region, what);
            QCOMPARE(live[run].regionCount, classic[run].regionCount);
            QCOMPARE(live[run].randomAfter, classic[run].randomAfter);
        }
        applyDefaultSettings(settings);
    }

    // Moving Q's slider or the amount re-segments; the result is the one Options, OK and
    // Segment give with the same settings and random stream, and the dialog shows the value.
    void liveControlsMatchSegment()
    {
        commands().OpenImage(path("photo.bmp"));
        m_app.settings().noise = Noise::Normal;
        const RandomStream start = m_app.randomStream();
        const int shownBefore = commands().liveRunsShown();
        inspector().qSlider().setValue(700);  // Q = 2^7
        QCOMPARE(m_app.settings().q, 128.0);
        QCOMPARE(inspector().qBox().value(), 128.0);
        waitForLiveRuns();
        inspector().amountBox().setValue(12);
        waitForLiveRuns();
        QVERIFY(commands().liveRunsShown() > shownBefore);
        QCOMPARE(commands().lastRun()->settings.q, 128.0);
        QCOMPARE(commands().lastRun()->settings.noiseAmount, 12);
        QCOMPARE(view().texture().pixels, state().outputBuffer.data());
        const RunLeft live = runLeft(state(), m_app.randomStream());

        // The same from the same stream through the classic commands.
        QString shownQ;
        QTimer::singleShot(0, this, [&shownQ] {
            auto* dialog = QApplication::activeModalWidget();
            auto* qEdit = dialog != nullptr ? dialog->findChild<QLineEdit*>(QStringLiteral("m_qEdit")) : nullptr;
            if (qEdit != nullptr)
                shownQ = qEdit->text();
            if (dialog != nullptr)
                QTest::keyClick(dialog, Qt::Key_Return);
        });
        frame().action(ID_OPTIONS)->trigger();
        QCOMPARE(shownQ, QStringLiteral("128.00"));
        commands().OpenImage(path("photo.bmp"));
        m_app.randomStream() = start;
        // The two live results, Q first and then the amount, by two Segment commands.
        m_app.settings().noiseAmount = 0;
        frame().action(ID_SEGMENTATION)->trigger();
        m_app.settings().noiseAmount = 12;
        frame().action(ID_SEGMENTATION)->trigger();
        const RunLeft classic = runLeft(state(), m_app.randomStream());
        QVERIFY(live.output == classic.output);
        QVERIFY(live.noise == classic.noise);
        QVERIFY(live.region == classic.region);
        QCOMPARE(live.regionCount, classic.regionCount);
        QCOMPARE(live.randomAfter, classic.randomAfter);
        applyDefaultSettings(m_app.settings());
        inspector().showSettings();
    }

    // Adjust Q puts the keys on the slider: Page Up doubles Q and segments again.
    void adjustQByKeyboard()
    {
        commands().OpenImage(path("stripes.bmp"));
        activate();
        QTest::keyClick(frame().windowHandle(), Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), &inspector().qSlider());
        QTest::keyClick(&inspector().qSlider(), Qt::Key_PageUp);
        QCOMPARE(m_app.settings().q, 64.0);
        waitForLiveRuns();
        QCOMPARE(commands().lastRun()->settings.q, 64.0);
        QCOMPARE(inspector().line("regions"), QStringLiteral("5"));
        applyDefaultSettings(m_app.settings());
        inspector().showSettings();
    }

    // Requests that come while a run is going overtake it: its result is dropped, the
    // stream does not move for it, and the latest settings win.
    void staleResultsAreDropped()
    {
        commands().OpenImage(path("photo.bmp"));
        const int dropped = commands().liveRunsDropped();
        const int shown = commands().liveRunsShown();
        QElapsedTimer waited;
        waited.start();
        for (double q : {4.0, 8.0, 16.0, 256.0})
            inspector().qBox().setValue(q);
        waitForLiveRuns();
        QCOMPARE(commands().lastRun()->settings.q, 256.0);
        QCOMPARE(commands().liveRunsDropped() + commands().liveRunsShown() - dropped - shown, 2);
        // The first run is dropped, unless the newest request had waited kLiveShowAfter when
        // it ended: then it is shown, as a dragged slider's are (a slow or busy machine).
        const int shownNow = commands().liveRunsShown() - shown;
        QVERIFY(shownNow == 1 || (shownNow == 2 && waited.elapsed() >= ImageCommands::kLiveShowAfter * 1000));
        // A load overtakes a run too: the new picture shows no result.
        inspector().qBox().setValue(512.0);
        commands().OpenImage(path("stripes.bmp"));
        waitForLiveRuns();
        QVERIFY(!commands().lastRun());
        QCOMPARE(state().grid, nullptr);
        applyDefaultSettings(m_app.settings());
        inspector().showSettings();
    }

    // Zoom and pan move the picture; the fit entry puts it back exactly where the classic
    // placement has it.
    void zoomPanAndFit()
    {
        commands().OpenImage(path("quadrants.bmp"));
        QApplication::processEvents();
        const QImage classic = view().grabFramebuffer();
        const QPointF at(view().width() * 0.3, view().height() * 0.6);
        const auto before = view().pictureAt(at);
        QVERIFY(before.has_value());
        QWheelEvent wheel(at, view().mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view(), &wheel);
        QCOMPARE(view().zoom(), 1.25 * 1.25);
        // The pixel under the pointer stays under it.
        QCOMPARE(view().pictureAt(at), before);
        QVERIFY(view().grabFramebuffer() != classic);
        // The middle button drags; the left button alone keeps its capture and moves nothing.
        const QPointF offset = view().panOffset();
        QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
        QTest::mouseMove(&view(), (at + QPointF(30, 10)).toPoint());
        QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, (at + QPointF(30, 10)).toPoint());
        QCOMPARE(view().panOffset(), offset);
        QTest::mousePress(&view(), Qt::MiddleButton, Qt::NoModifier, at.toPoint());
        QMouseEvent move(QEvent::MouseMove, at + QPointF(30, 10), view().mapToGlobal(at + QPointF(30, 10)),
                         Qt::NoButton, Qt::MiddleButton, Qt::NoModifier);
        QApplication::sendEvent(&view(), &move);
        QTest::mouseRelease(&view(), Qt::MiddleButton, Qt::NoModifier, (at + QPointF(30, 10)).toPoint());
        QVERIFY(view().panOffset() != offset);
        QCOMPARE(view().pictureAt(at + QPointF(30, 10)), before);
        // Space with the left button drags as well.
        const QPointF moved = view().panOffset();
        QTest::keyPress(&view(), Qt::Key_Space);
        QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
        QMouseEvent drag(QEvent::MouseMove, at + QPointF(-20, 0), view().mapToGlobal(at + QPointF(-20, 0)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view(), &drag);
        QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, (at + QPointF(-20, 0)).toPoint());
        QTest::keyRelease(&view(), Qt::Key_Space);
        QVERIFY(view().panOffset() != moved);
        // Fit to window, by its key.
        activate();
        QTest::keyClick(frame().windowHandle(), Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(view().zoom(), 1.0);
        QCOMPARE(view().panOffset(), QPointF());
        QCOMPARE(view().grabFramebuffer(), classic);
    }

    // The boundaries overlay draws region edges over the buffer shown, at its opacity.
    void boundariesOverlay()
    {
        commands().OpenImage(path("stripes.bmp"));
        frame().action(ID_SEGMENTATION)->trigger();
        const ImageBuffer output = state().outputBuffer;
        inspector().boundariesBox().setChecked(true);
        ImageBuffer shown = shownPixels();
        // The last column of each stripe but the last is a boundary, drawn in yellow.
        for (int row = 0; row < kStripesHeight; ++row) {
            for (int col = 0; col < kStripesWidth; ++col) {
                const std::size_t at = (static_cast<std::size_t>(row) * kStripesWidth + col) * 3;
                const bool edge = col % kStripeWidth == kStripeWidth - 1 && col != kStripesWidth - 1;
                const ImageBuffer expected =
                    edge ? ImageBuffer{255, 255, 0} : ImageBuffer(output.begin() + at, output.begin() + at + 3);
                QVERIFY2(ImageBuffer(shown.begin() + at, shown.begin() + at + 3) == expected,
                         qPrintable(QStringLiteral("row %1 col %2").arg(row).arg(col)));
            }
        }
        // The menu entry follows the box, and the box the entry.
        QVERIFY(frame().exploreAction(QStringLiteral("boundaries"))->isChecked());
        frame().exploreAction(QStringLiteral("boundaries"))->trigger();
        QVERIFY(!inspector().boundariesBox().isChecked());
        QVERIFY(shownPixels() == output);
        inspector().boundariesBox().setChecked(true);
        // Over the input buffer as well; at opacity 0 nothing shows.
        frame().action(ID_INPUT_BUFFER)->trigger();
        QVERIFY(shownPixels() != state().inputBuffer);
        inspector().opacitySlider().setValue(0);
        QVERIFY(shownPixels() == state().inputBuffer);
        inspector().opacitySlider().setValue(100);
        inspector().boundariesBox().setChecked(false);
        QCOMPARE(view().texture().pixels, state().inputBuffer.data());
    }

    // A pinned result can be flipped to and shown side by side with the current one.
    void pinAndCompare()
    {
        commands().OpenImage(path("photo.bmp"));
        frame().action(ID_SEGMENTATION)->trigger();
        frame().exploreAction(QStringLiteral("pin"))->trigger();
        const ImageBuffer pinned = state().outputBuffer;
        QVERIFY(inspector().line("pinned").startsWith(QStringLiteral("Q 32.00")));
        inspector().qBox().setValue(1024.0);
        waitForLiveRuns();
        const ImageBuffer current = state().outputBuffer;
        QVERIFY(current != pinned);
        activate();
        QTest::keyClick(frame().windowHandle(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(shownPixels() == pinned);
        QTest::keyClick(frame().windowHandle(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(shownPixels() == current);
        frame().exploreAction(QStringLiteral("sideBySide"))->trigger();
        const ImageBuffer both = shownPixels();
        const std::size_t rowBytes = kPhotoWidth * 3;
        for (int row = 0; row < kPhotoHeight; row += 17) {
            const std::size_t at = row * rowBytes;
            QVERIFY(std::memcmp(both.data() + at, pinned.data() + at, rowBytes / 2) == 0);
            QVERIFY(std::memcmp(both.data() + at + rowBytes / 2, current.data() + at + rowBytes / 2, rowBytes / 2) == 0);
        }
        frame().exploreAction(QStringLiteral("sideBySide"))->trigger();
        QVERIFY(shownPixels() == current);
        applyDefaultSettings(m_app.settings());
        inspector().showSettings();
    }

    // Side by side with boundaries, each half carries the edges of the result it shows; the
    // inspector and the view say which result is shown, and the pointer probes that result.
    void pinnedHalfShowsItsOwnResult()
    {
        commands().OpenImage(path("photo.bmp"));
        frame().action(ID_SEGMENTATION)->trigger();
        frame().exploreAction(QStringLiteral("pin"))->trigger();
        const int pinnedCount = state().regionCount;
        inspector().qBox().setValue(1024.0);
        waitForLiveRuns();
        QVERIFY(state().regionCount != pinnedCount);
        QCOMPARE(inspector().line("showing"), QStringLiteral("current result"));
        QCOMPARE(view().caption(), QString());
        frame().exploreAction(QStringLiteral("sideBySide"))->trigger();
        inspector().boundariesBox().setChecked(true);
        QCOMPARE(inspector().line("showing"), QStringLiteral("pinned (left) and current (right)"));
        QCOMPARE(view().caption(), QStringLiteral("Showing the pinned (left) and current (right)"));
        const ImageBuffer shown = shownPixels();
        const std::vector<std::int32_t>& pinned = commands().pinned()->table.rankOfPixel;
        const std::vector<std::int32_t>& current = commands().regionTable().rankOfPixel;
        int differing = 0;
        for (int row = 0; row < kPhotoHeight; ++row) {
            for (int col = 0; col < kPhotoWidth; ++col) {
                const std::vector<std::int32_t>& ranks = col < kPhotoWidth / 2 ? pinned : current;
                const std::size_t i = static_cast<std::size_t>(row) * kPhotoWidth + col;
                const bool edge = (col + 1 < kPhotoWidth && ranks[i + 1] != ranks[i]) ||
                                  (row + 1 < kPhotoHeight && ranks[i + kPhotoWidth] != ranks[i]);
                const bool otherEdge = (col + 1 < kPhotoWidth && (&ranks == &pinned ? current : pinned)[i + 1] !=
                                                                     (&ranks == &pinned ? current : pinned)[i]);
                differing += edge != otherEdge;
                const bool yellow = shown[3 * i] == 255 && shown[3 * i + 1] == 255 && shown[3 * i + 2] == 0;
                if (edge)
                    QVERIFY2(yellow, qPrintable(QStringLiteral("row %1 col %2").arg(row).arg(col)));
            }
        }
        QVERIFY(differing > 0);
        // The pointer over the left half probes the pinned result.
        const auto probe = commands().regionAt(kPhotoHeight / 2, 3);
        QVERIFY(probe.pinned);
        QCOMPARE(probe.size, commands().pinned()->table.regions[static_cast<std::size_t>(pinned[static_cast<std::size_t>(kPhotoHeight / 2) * kPhotoWidth + 3])].size);
        QVERIFY(!commands().regionAt(kPhotoHeight / 2, kPhotoWidth - 3).pinned);
        frame().exploreAction(QStringLiteral("sideBySide"))->trigger();
        // Flipped to the pinned result, the inspector describes it.
        frame().exploreAction(QStringLiteral("flip"))->trigger();
        QCOMPARE(inspector().line("showing"), QStringLiteral("pinned result"));
        QCOMPARE(inspector().line("regions"), QString::number(pinnedCount));
        QVERIFY(inspector().line("settings").startsWith(QStringLiteral("Q 32.00")));
        QCOMPARE(view().caption(), QStringLiteral("Showing the pinned result"));
        frame().exploreAction(QStringLiteral("flip"))->trigger();
        QVERIFY(inspector().line("settings").startsWith(QStringLiteral("Q 1024.00")));
        inspector().boundariesBox().setChecked(false);
        // A load drops the pin, and the inspector says so.
        commands().OpenImage(path("stripes.bmp"));
        QCOMPARE(inspector().line("pinned"), QStringLiteral("-"));
        QCOMPARE(view().caption(), QString());
        applyDefaultSettings(m_app.settings());
        inspector().showSettings();
    }

    // With the noise held every live Q sees the same noisy picture and the program's stream
    // stays; without it each run draws on.
    void heldNoise()
    {
        commands().OpenImage(path("photo.bmp"));
        m_app.settings().noise = Noise::Normal;
        m_app.settings().noiseAmount = 30;
        const RandomStream before = m_app.randomStream();
        inspector().seedBox().setValue(7);
        inspector().holdNoiseBox().setChecked(true);
        waitForLiveRuns();
        inspector().qBox().setValue(64.0);
        waitForLiveRuns();
        const ImageBuffer first = state().noiseBuffer;
        inspector().qBox().setValue(128.0);
        waitForLiveRuns();
        QVERIFY(state().noiseBuffer == first);
        QCOMPARE(m_app.randomStream().state, before.state);
        inspector().holdNoiseBox().setChecked(false);
        waitForLiveRuns();
        inspector().qBox().setValue(64.0);
        waitForLiveRuns();
        QVERIFY(state().noiseBuffer != first);
        QVERIFY(m_app.randomStream().state != before.state);
        applyDefaultSettings(m_app.settings());
        inspector().showSettings();
        waitForLiveRuns();
    }

    // A dragged slider shows results while it moves: a result overtaken by a newer move is
    // still shown once the newest move has waited a tenth of a second, where before every
    // overtaken result was dropped until the slider stopped.
    void draggedSliderShowsResults()
    {
        const int side = 1024;
        const std::vector<std::uint8_t> big = syntheticPicture(side, side);
        QVERIFY(writeBitmapFile(path("big.bmp"), side, side, [&big](int row, int col) {
            const std::size_t at = (static_cast<std::size_t>(row) * side + col) * 3;
            return QColor(big[at], big[at + 1], big[at + 2]);
        }));
        commands().OpenImage(path("big.bmp"));
        int overtakenShown = 0;
        const QMetaObject::Connection counting = connect(&commands(), &ImageCommands::resultChanged, this, [this, &overtakenShown] {
            if (commands().lastRun()->settings.q != m_app.settings().q)
                ++overtakenShown;
        });
        QElapsedTimer clock;
        clock.start();
        int step = 0;
        // A move every 20 ms, as a slider dragged without pause, until an overtaken result
        // shows (a minute at most, for slow builds).
        while (overtakenShown < 2 && clock.elapsed() < 60000) {
            inspector().qSlider().setValue(500 + (step++ % 400));
            QTest::qWait(20);
        }
        disconnect(counting);
        const bool shown = overtakenShown >= 2;
        waitForLiveRuns();
        const double lastQ = Inspector::sliderQ(inspector().qSlider().value());
        applyDefaultSettings(m_app.settings());
        inspector().showSettings();
        QVERIFY2(shown, qPrintable(QString::number(overtakenShown)));
        QCOMPARE(commands().lastRun()->settings.q, lastQ);
        inspector().qBox().setValue(m_app.settings().q);
        waitForLiveRuns();
    }

    // After Adjust Q the region keys still choose regions, and Escape gives the keys back
    // to the picture.
    void keysAfterAdjustQ()
    {
        commands().OpenImage(path("stripes.bmp"));
        frame().action(ID_SEGMENTATION)->trigger();
        activate();
        QTest::keyClick(frame().windowHandle(), Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), &inspector().qSlider());
        QTest::keyClick(&inspector().qSlider(), Qt::Key_Equal);
        QCOMPARE(state().chosenRegion, 1);
        QCOMPARE(m_app.settings().q, 32.0);
        QTest::keyClick(frame().windowHandle(), Qt::Key_Escape);
        QTRY_COMPARE(QApplication::focusWidget(), view().windowWidget());
        QTest::keyClick(view().windowWidget(), Qt::Key_Equal);
        QCOMPARE(state().chosenRegion, 2);
    }

    // The inspector shows a Q below 1 as it is, and the settings it will run with while no
    // picture is loaded.
    void settingsShownAsTheyAre()
    {
        QVERIFY(!commands().OpenImage(path("missing.bmp")).ok());
        // Exploring, a failed load says why.
        QVERIFY2(frame().statusBarPanes().currentMessage().contains(QStringLiteral("missing.bmp")),
                 qPrintable(frame().statusBarPanes().currentMessage()));
        m_app.settings().q = 0.5;
        inspector().showSettings();
        QCOMPARE(inspector().qBox().value(), 0.5);
        inspector().qSlider().setValue(Inspector::sliderPosition(64.0));
        QVERIFY2(inspector().line("settings").startsWith(QStringLiteral("Q 64.00")), qPrintable(inspector().line("settings")));
        applyDefaultSettings(m_app.settings());
        inspector().showSettings();
    }

    // The title names the picture; means are rounded; the save dialogs suggest a name and
    // give a name without a suffix the filter's.
    void titleMeansAndSuggestedNames()
    {
        // Two regions, grey 10 and 11 as a chequerboard beside 200 and 201: means of 10.5 and 200.5.
        QVERIFY(writeBitmapFile(path("halves.bmp"), 20, 20, [](int row, int col) {
            const int value = (col < 10 ? 10 : 200) + (row + col) % 2;
            return QColor(value, value, value);
        }));
        commands().OpenImage(path("halves.bmp"));
        QCOMPARE(frame().windowTitle(), QStringLiteral("QELT v1.0 (Dorvane 2003) - halves.bmp"));
        frame().action(ID_SEGMENTATION)->trigger();
        QCOMPARE(state().regionCount, 2);
        QCOMPARE(commands().regionAt(0, 0).red, 11);
        QCOMPARE(commands().regionAt(0, 15).red, 201);
        QString suggested;
        QString suffix;
        whenShown<QFileDialog>([&](QFileDialog* dialog) {
            suggested = dialog->selectedFiles().value(0);
            suffix = dialog->defaultSuffix();
            dialog->reject();
        });
        frame().exploreAction(QStringLiteral("saveLabels"))->trigger();
        QCOMPARE(QFileInfo(suggested).fileName(), QStringLiteral("halves-labels.npy"));
        QCOMPARE(suffix, QStringLiteral("npy"));
        whenShown<QFileDialog>([&](QFileDialog* dialog) {
            suggested = dialog->selectedFiles().value(0);
            suffix = dialog->defaultSuffix();
            dialog->reject();
        });
        frame().exploreAction(QStringLiteral("savePicture"))->trigger();
        QCOMPARE(QFileInfo(suggested).fileName(), QStringLiteral("halves-shown.png"));
        QCOMPARE(suffix, QStringLiteral("png"));
    }

    // A click picks the region under it: the inspector gives its rank, size, mean colour
    // and bounding box, and the region buffer shows it; the pointer line gives x, y and the
    // pixel's value.
    void pickRegionAndPixel()
    {
        commands().OpenImage(path("stripes.bmp"));
        frame().action(ID_SEGMENTATION)->trigger();
        // The middle of the third stripe, found through the view's own mapping.
        QPoint at;
        for (int y = view().height() - 1; y >= 0 && at.isNull(); --y) {
            for (int x = 0; x < view().width() && at.isNull(); ++x) {
                const auto pixel = view().pictureAt(QPointF(x, y));
                if (pixel && pixel->x() == 2 * kStripeWidth + 3 && pixel->y() == 4)
                    at = QPoint(x, y);
            }
        }
        QVERIFY(!at.isNull());
        const RegionProbe expected = commands().regionAt(view().pictureAt(at)->y(), 2 * kStripeWidth + 3);
        QTest::mouseClick(&view(), Qt::LeftButton, Qt::NoModifier, at);
        QCOMPARE(state().chosenRegion, expected.rank);
        QCOMPARE(commands().shown(), ShownBuffer::Region);
        QCOMPARE(inspector().line("picked"), QStringLiteral("rank %1, 64 pixels, mean colour (0, 255, 0); x 16-23, y 0-7")
                                                 .arg(expected.rank));
        QVERIFY(inspector().line("chosen").startsWith(QStringLiteral("rank %1,").arg(expected.rank)));
        frame().action(ID_INPUT_BUFFER)->trigger();
        hover(at);
        const int row = view().pictureAt(at)->y();
        QCOMPARE(inspector().line("pixel"), QStringLiteral("x 19, y %1: (0, 255, 0)").arg(kStripesHeight - 1 - row));
    }

    // The region table lists every region by rank, its histogram counts them by size, and
    // its CSV holds the same rows; Ctrl+T opens it.
    void regionTableAndCsv()
    {
        commands().OpenImage(path("stripes.bmp"));
        frame().action(ID_SEGMENTATION)->trigger();
        const RegionTable& table = commands().regionTable();
        QCOMPARE(RegionTableDialog::sizeHistogram(table), (std::vector<std::int64_t>{0, 0, 0, 0, 0, 0, 5}));
        const QList<QByteArray> lines = RegionTableDialog::csv(table, kStripesHeight).split('\n');
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines[0], QByteArray("rank,pixels,red,green,blue,left,top,right,bottom"));
        for (int rank = 0; rank < 5; ++rank) {
            const RegionProbe& region = table.regions[static_cast<std::size_t>(rank)];
            QCOMPARE(lines[rank + 1], QByteArray::number(rank) + ",64," + QByteArray::number(region.red) + ',' +
                                          QByteArray::number(region.green) + ',' + QByteArray::number(region.blue) + ',' +
                                          QByteArray::number(region.left) + ",0," + QByteArray::number(region.left + 7) + ",7");
        }
        QVERIFY(RegionTableDialog::saveCsv(table, kStripesHeight, path("regions.csv")).ok());
        QFile saved(path("regions.csv"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), RegionTableDialog::csv(table, kStripesHeight));
        QVERIFY(!RegionTableDialog::saveCsv(table, kStripesHeight, path("no-such-folder/regions.csv")).ok());
        int rows = -1;
        activate();
        whenShown<RegionTableDialog>([&rows](RegionTableDialog* dialog) {
            rows = dialog->table().rowCount();
            dialog->reject();
        });
        QTest::keyClick(frame().windowHandle(), Qt::Key_T, Qt::ControlModifier);
        QCOMPARE(rows, 5);
    }

    // The output's regions coloured by mean colour, label or size, and back as the output
    // paints them, from the keys.
    void regionColours()
    {
        commands().OpenImage(path("stripes.bmp"));
        frame().action(ID_SEGMENTATION)->trigger();
        const ImageBuffer output = state().outputBuffer;
        activate();
        for (const Qt::Key key : {Qt::Key_2, Qt::Key_3, Qt::Key_4}) {
            QTest::keyClick(frame().windowHandle(), key, Qt::ControlModifier);
            const ImageBuffer shown = shownPixels();
            QVERIFY(shown != output);
            // One colour a region, a different one for each.
            std::set<std::array<std::uint8_t, 3>> colours;
            for (int stripe = 0; stripe < 5; ++stripe) {
                const std::size_t first = static_cast<std::size_t>(stripe * kStripeWidth) * 3;
                const std::size_t last = (static_cast<std::size_t>(kStripesHeight - 1) * kStripesWidth + stripe * kStripeWidth + 7) * 3;
                QVERIFY(std::memcmp(shown.data() + first, shown.data() + last, 3) == 0);
                colours.insert({shown[first], shown[first + 1], shown[first + 2]});
            }
            if (key == Qt::Key_2)
                QCOMPARE(colours, (std::set<std::array<std::uint8_t, 3>>{{0, 0, 160}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}));
            if (key == Qt::Key_3)
                QCOMPARE(colours.size(), std::size_t{5});
        }
        QTest::keyClick(frame().windowHandle(), Qt::Key_1, Qt::ControlModifier);
        QVERIFY(shownPixels() == output);
    }

    // The zoom keys zoom around the middle and the inspector shows the zoom; the scale bar
    // gives a round number of picture pixels no wider than 150 screen pixels.
    void zoomKeysAndScaleBar()
    {
        commands().OpenImage(path("quadrants.bmp"));
        activate();
        QTest::keyClick(frame().windowHandle(), Qt::Key_Equal, Qt::ControlModifier);
        QCOMPARE(view().zoom(), 1.25);
        QCOMPARE(inspector().line("zoom"), QStringLiteral("125 %"));
        QTest::keyClick(frame().windowHandle(), Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(view().zoom(), 1.0);
        QCOMPARE(inspector().line("zoom"), QStringLiteral("100 %"));
        QTest::keyClick(frame().windowHandle(), Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(view().scaleBar());
        const int pixels = view().scaleBarPixels();
        QVERIFY(pixels > 0);
        QVERIFY(view().scaleBarWidth() <= 150.0);
        QVERIFY(QList<int>({1, 2, 5, 10, 20, 50, 100}).contains(pixels));
        view().zoomBy(4.0);
        QVERIFY(view().scaleBarPixels() < pixels);
        view().fitToWindow();
        QTest::keyClick(frame().windowHandle(), Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!view().scaleBar());
    }

    // The explore controls are kept in the user's configuration and read back; what is out
    // of range keeps its default.
    void rememberedSettings()
    {
        const QString store = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/qelt/explore.ini");
        activate();
        QTest::keyClick(frame().windowHandle(), Qt::Key_2, Qt::ControlModifier);
        inspector().seedBox().setValue(99);
        ExploreSettings kept = readExploreSettings(store);
        QCOMPARE(kept.colours, RegionColours::Mean);
        QCOMPARE(kept.noiseSeed, std::uint32_t{99});
        QTest::keyClick(frame().windowHandle(), Qt::Key_1, Qt::ControlModifier);
        inspector().seedBox().setValue(1);
        QCOMPARE(readExploreSettings(store).colours, RegionColours::Output);
        // A written record reads back; values out of range keep their defaults.
        const QString scratch = path("explore.ini");
        ExploreSettings written;
        written.boundaries = true;
        written.boundaryOpacity = 40;
        written.holdNoise = true;
        written.noiseSeed = 12345;
        written.colours = RegionColours::Size;
        written.scaleBar = true;
        written.inspectorShown = false;
        QVERIFY(writeExploreSettings(scratch, written).ok());
        kept = readExploreSettings(scratch);
        QCOMPARE(kept.boundaries, true);
        QCOMPARE(kept.boundaryOpacity, 40);
        QCOMPARE(kept.holdNoise, true);
        QCOMPARE(kept.noiseSeed, std::uint32_t{12345});
        QCOMPARE(kept.colours, RegionColours::Size);
        QCOMPARE(kept.scaleBar, true);
        QCOMPARE(kept.inspectorShown, false);
        QFile bad(path("bad.ini"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        QVERIFY(bad.write("[explore]\nboundaryOpacity=250\nnoiseSeed=-3\ncolours=plaid\n") > 0);
        bad.close();
        kept = readExploreSettings(path("bad.ini"));
        QCOMPARE(kept.boundaryOpacity, 100);
        QCOMPARE(kept.noiseSeed, std::uint32_t{1});
        QCOMPARE(kept.colours, RegionColours::Output);
        QVERIFY(!writeExploreSettings(path("no-such-file-here/x/explore.ini").replace(QStringLiteral("no-such-file-here"), QStringLiteral("bad.ini")), written).ok());
    }

    // Every run, Segment or live, is logged with its settings, count and time, and the log
    // saves as CSV.
    void runLog()
    {
        const std::size_t before = commands().runLog().size();
        commands().OpenImage(path("stripes.bmp"));
        frame().action(ID_SEGMENTATION)->trigger();
        inspector().qBox().setValue(64.0);
        waitForLiveRuns();
        const std::vector<RunLogEntry>& log = commands().runLog();
        QCOMPARE(log.size(), before + 2);
        QVERIFY(!log[before].live);
        QVERIFY(log[before + 1].live);
        QCOMPARE(log[before + 1].settings.q, 64.0);
        QCOMPARE(log[before + 1].regionCount, 5);
        QCOMPARE(log[before + 1].picture, QStringLiteral("stripes.bmp"));
        QCOMPARE(inspector().line("log"), QStringLiteral("%1 runs").arg(log.size()));
        QVERIFY(commands().saveRunLog(path("runs.csv")).ok());
        QFile saved(path("runs.csv"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = saved.readAll().split('\n');
        QCOMPARE(lines[0], QByteArray("picture,kind,shown,q,connexity,noise,amount,occlusions,regions,seconds"));
        QCOMPARE(lines.size(), static_cast<qsizetype>(log.size()) + 2);
        QVERIFY(lines[static_cast<qsizetype>(log.size())].startsWith("stripes.bmp,live,yes,64,0,0,0,0,5,"));
        QVERIFY(!commands().saveRunLog(path("no-such-folder/runs.csv")).ok());
        applyDefaultSettings(m_app.settings());
        inspector().showSettings();
    }

    // The picture shown is saved as a PNG at its own resolution, top row first; the labels
    // as .npy or 16-bit PNG, each pixel its region's label as labels.npy numbers it.
    void savePictureAndLabels()
    {
        commands().OpenImage(path("stripes.bmp"));
        frame().action(ID_SEGMENTATION)->trigger();
        QVERIFY(commands().savePicture(path("shown.png")).ok());
        QImage saved(path("shown.png"));
        QCOMPARE(saved.size(), QSize(kStripesWidth, kStripesHeight));
        const ImageBuffer& output = state().outputBuffer;
        for (int row = 0; row < kStripesHeight; ++row) {
            for (int col = 0; col < kStripesWidth; col += 3) {
                const std::size_t at = (static_cast<std::size_t>(row) * kStripesWidth + col) * 3;
                QCOMPARE(saved.pixelColor(col, kStripesHeight - 1 - row), QColor(output[at], output[at + 1], output[at + 2]));
            }
        }

        // The saved labels are the tool's labels.npy of the same picture and settings, and the
        // PNG holds the same numbers.
        QVERIFY(commands().saveLabels(path("labels.png")).ok());
        QVERIFY(commands().saveLabels(path("labels.npy")).ok());
        batch::PictureJob job;
        job.path = QFile::encodeName(path("stripes.bmp")).toStdString();
        job.outDir = QFile::encodeName(path("tool")).toStdString();
        job.request.settings = m_app.settings();
        job.write = batch::WriteSet{.labels = true};
        QVERIFY(batch::segmentPicture(job).outcome.ok());
        const auto contents = [](const QString& name) {
            QFile file(name);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray npy = contents(path("labels.npy"));
        QVERIFY(!npy.isEmpty());
        QCOMPARE(npy, contents(path("tool/labels.npy")));
        QImage labels(path("labels.png"));
        QCOMPARE(labels.format(), QImage::Format_Grayscale16);
        const int headerSize = static_cast<unsigned char>(npy[8]) | static_cast<unsigned char>(npy[9]) << 8;
        for (int top = 0; top < kStripesHeight; ++top) {
            for (int col = 0; col < kStripesWidth; ++col) {
                std::int32_t value = 0;
                std::memcpy(&value, npy.constData() + 10 + headerSize + (top * kStripesWidth + col) * 4, 4);
                QCOMPARE(static_cast<int>(reinterpret_cast<const std::uint16_t*>(labels.constScanLine(top))[col]), value);
            }
        }
    }

    // A save that cannot be made says why, names the file and leaves none; an earlier file
    // of that name stays as it was.
    void saveFailures()
    {
        QVERIFY(QFile::copy(path("shown.png"), path("kept.png")));
        const QByteArray kept = [&] {
            QFile f(path("kept.png"));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        const auto missing = commands().savePicture(path("no-such-folder/shown.png"));
        QVERIFY(!missing.ok());
        QVERIFY(QString::fromStdString(missing.error()).contains(QStringLiteral("no-such-folder/shown.png")));
        QVERIFY(QString::fromStdString(missing.error()).contains(QStringLiteral("No such file or directory")));
        const auto suffix = commands().saveLabels(path("labels.txt"));
        QVERIFY(!suffix.ok());
        QVERIFY(!QFile::exists(path("labels.txt")));
        commands().OpenImage(path("quadrants.bmp"));
        QVERIFY(!commands().saveLabels(path("kept.png")).ok());
        QFile after(path("kept.png"));
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), kept);
    }

    // Recent files list the pictures opened, the latest first, without repeats.
    void recentFiles()
    {
        commands().OpenImage(path("stripes.bmp"));
        commands().OpenImage(path("quadrants.bmp"));
        const QStringList recent = commands().recentFiles();
        QCOMPARE(recent.mid(0, 2), (QStringList{path("quadrants.bmp"), path("stripes.bmp")}));
        QCOMPARE(recent.count(path("stripes.bmp")), 1);
        auto* menu = frame().exploreMenu()->findChild<QMenu*>(QStringLiteral("recent"));
        QVERIFY(menu != nullptr);
        QCOMPARE(menu->actions().first()->text(), path("quadrants.bmp"));
        menu->actions().at(1)->trigger();
        QCOMPARE(commands().picturePath(), path("stripes.bmp"));
        // They are kept for the next start, in the user's configuration.
        const QString store = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/qelt/recent-files");
        QFile kept(store);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(kept.readAll().startsWith((path("stripes.bmp") + QLatin1Char('\n') + path("quadrants.bmp")).toUtf8()));
        ImageCommands fresh(m_app.settings(), state(), m_app.randomStream(), view());
        QVERIFY(fresh.keepRecentFilesIn(store).ok());
        QCOMPARE(fresh.recentFiles(), commands().recentFiles());
    }

    // The recent-files store is read only when it is a regular file, no further than 64 KiB,
    // and only its lines that are absolute paths of text are kept; a store that is not read
    // is reported and never written over.
    void recentFilesStore_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QStringList>("kept");
        const QStringList nine{"/p/1.png", "/p/2.png", "/p/3.png", "/p/4.png", "/p/5.png",
                               "/p/6.png", "/p/7.png", "/p/8.png", "/p/9.png"};
        QTest::newRow("absent") << "absent" << true << QStringList{};
        QTest::newRow("FIFO") << "fifo" << false << QStringList{};
        QTest::newRow("folder") << "folder" << false << QStringList{};
        QTest::newRow("link to a device") << "device" << false << QStringList{};
        QTest::newRow("lines that are no paths") << "implausible" << true << QStringList{"/p/a.png", "/p/b.png"};
        QTest::newRow("a line past 64 KiB") << "bounded" << true << QStringList{"/p/a.png"};
        QTest::newRow("more than eight") << "many" << true << nine.mid(0, 8);
    }
    void recentFilesStore()
    {
        QFETCH(QString, kind);
        QFETCH(bool, read);
        QFETCH(QStringList, kept);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString store = dir.filePath(QStringLiteral("recent-files"));
        const auto write = [&store](const QByteArray& bytes) {
            QFile file(store);
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
        };
        if (kind == "fifo")
            QVERIFY(::mkfifo(QFile::encodeName(store).constData(), 0600) == 0);
        else if (kind == "folder")
            QVERIFY(QDir().mkdir(store));
        else if (kind == "device")
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), store));
        else if (kind == "implausible")
            QVERIFY(write(QByteArray("relative.png\n/p/a.png\n/p/with\ttab.png\n/p/\xff\xfe.png\n/") + QByteArray(5000, 'x') +
                          "\n/p/a.png\n\n/p/b.png"));
        else if (kind == "bounded")
            QVERIFY(write("/p/a.png\n/" + QByteArray(100 * 1024, 'x') + "\n/p/b.png\n"));
        else if (kind == "many")
            QVERIFY(write("/p/1.png\n/p/2.png\n/p/3.png\n/p/4.png\n/p/5.png\n/p/6.png\n/p/7.png\n/p/8.png\n/p/9.png\n"));
        ImageCommands fresh(m_app.settings(), state(), m_app.randomStream(), view());
        const Outcome<> outcome = fresh.keepRecentFilesIn(store);
        QCOMPARE(outcome.ok(), read);
        if (!read) {
            QVERIFY(QString::fromStdString(outcome.error()).startsWith(store + QStringLiteral(": ")));
            QVERIFY2(outcome.error().find("not a regular file") != std::string::npos, outcome.error().c_str());
        }
        QCOMPARE(fresh.recentFiles(), kept);
        // A picture opened afterwards is kept in a store that was read, and never in one that was not.
        QVERIFY(fresh.OpenImage(path("stripes.bmp")).ok());
        const QFileInfo after(store);
        QCOMPARE(after.isFile() && !after.isSymLink(), kind != "folder" && kind != "fifo" && kind != "device");
        if (read) {
            QFile written(store);
            QVERIFY(written.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(written.readAll()),
                     (QStringList{path("stripes.bmp")} + kept).mid(0, 8).join(QLatin1Char('\n')) + QLatin1Char('\n'));
        }
    }

    // The command line: a picture to load, --explore, --help and --version; anything else
    // is refused with the reason.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("explore");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("refusal");
        using A = DesktopCommandLine::Action;
        QTest::newRow("nothing") << QStringList{} << true << int(A::Run) << false << "" << "";
        QTest::newRow("a picture") << QStringList{"a.png"} << true << int(A::Run) << false << "a.png" << "";
        QTest::newRow("explore a picture") << QStringList{"--explore", "a.png"} << true << int(A::Run) << true << "a.png" << "";
        QTest::newRow("help anywhere") << QStringList{"a.png", "--help"} << false << int(A::Help) << false << "" << "";
        QTest::newRow("version") << QStringList{"--version"} << false << int(A::Version) << false << "" << "";
        QTest::newRow("help after a bad option") << QStringList{"--bogus", "--help"} << true << int(A::Help) << false << "" << "";
        // Before the application exists, Qt's options and their values are passed over and
        // the rest is read: what is refused is refused before a display is needed.
        QTest::newRow("unknown option before the display") << QStringList{"--bogus", "a.png"} << false << int(A::Refuse)
                                                           << false << "" << "unknown option '--bogus'";
        QTest::newRow("two pictures before the display") << QStringList{"a.png", "b.png"} << false << int(A::Refuse)
                                                         << false << "a.png" << "one picture at a time: 'a.png' and 'b.png'";
        QTest::newRow("Qt's options before the display")
            << QStringList{"-platform", "offscreen", "--display", ":3", "-reverse", "-style=fusion", "--explore", "a.png"}
            << false << int(A::Run) << true << "a.png" << "";
        QTest::newRow("Qt's options once Qt has taken its own") << QStringList{"-platform", "offscreen"} << true
                                                                << int(A::Refuse) << false << ""
                                                                << "unknown option '-platform'";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << true << int(A::Refuse) << false << ""
                                        << "unknown option '--bogus'";
        QTest::newRow("two pictures") << QStringList{"a.png", "b.png"} << true << int(A::Refuse) << false << "a.png"
                                      << "one picture at a time: 'a.png' and 'b.png'";
        QTest::newRow("a picture named like an option") << QStringList{"--", "--help"} << true << int(A::Run) << false
                                                        << "--help" << "";
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, complete);
        QFETCH(int, action);
        QFETCH(bool, explore);
        QFETCH(QString, file);
        QFETCH(QString, refusal);
        std::vector<std::string> args;
        for (const QString& a : arguments)
            args.push_back(a.toStdString());
        const DesktopCommandLine line = readDesktopCommandLine(args, complete);
        QCOMPARE(int(line.action), action);
        QCOMPARE(line.explore, explore);
        QCOMPARE(QString::fromStdString(line.file), file);
        QCOMPARE(QString::fromStdString(line.refusal), refusal);
    }
};

int main(int argc, char** argv)
{
    return runOnDesktopProgram<ExplorationTest>(argc, argv);
}

#include "exploration_test.moc"
