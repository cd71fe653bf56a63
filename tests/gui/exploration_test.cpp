#include "batch/picture_job.h"
#include "desktop_program.h"
#include "picture/picture_format.h"
#include "shell/command_ids.h"
#include "shell/command_line.h"
#include "shell/inspector.h"
#include "shell/main_frame.h"
#include "shell/segment_app.h"
#include "test_bitmaps.h"
#include "tests/support/run_digest.h"
#include "tests/support/synthetic_picture.h"

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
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

    void waitForLiveRuns() { QTRY_VERIFY_WITH_TIMEOUT(!commands().liveRunPending(), 20000); }

    // The pixels on screen, as uploaded into the texture.
    ImageBuffer shownPixels()
    {
        const std::uint8_t* pixels = view().texture().pixels;
        const std::size_t bytes = static_cast<std::size_t>(state().imageWidth) * state().imageHeight * 3;
        return pixels != nullptr ? ImageBuffer(pixels, pixels + bytes) : ImageBuffer();
    }

private slots:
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

    // Without the exploration mode the window is the classic one; a dropped file loads.
    void classicUntilAsked()
    {
        QVERIFY(!frame().exploring());
        QCOMPARE(menuTitles(), (QStringList{"&File", "&View", "QELT", "&Help"}));
        QCOMPARE(toolbarIds(), (QList<int>{ID_LOAD_IMAGE, 0, ID_OPTIONS, 0, ID_SEGMENTATION, 0, ID_INPUT_BUFFER,
                                           ID_NOISE_BUFFER, ID_OUTPUT_BUFFER, ID_REGION_BUFFER, 0, ID_SAVE_SNAPSHOT}));
        QVERIFY(frame().findChildren<QDockWidget*>().isEmpty());
        QCOMPARE(openDialogFilters(), (QStringList{"Image (*.bmp)", "All Files (*)", "Image (*.bmp)"}));
        dropFile(path("quadrants.bmp"));
        QVERIFY(state().imageLoaded);
        QCOMPARE(state().imageWidth, 30);
        QCOMPARE(state().imageHeight, 20);
        QCOMPARE(view().texture().pixels, state().inputBuffer.data());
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
        QCOMPARE(filters.mid(0, 2), (QStringList{"Image (*.bmp)", "All Files (*)"}));
        for (const char* suffix : qelt::kReadableSuffixes)
            QVERIFY2(filters[2].contains(QLatin1String("*") + QLatin1String(suffix)), suffix);
        QCOMPARE(filters[3], filters[2]);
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
        for (double q : {4.0, 8.0, 16.0, 256.0})
            inspector().qBox().setValue(q);
        waitForLiveRuns();
        QCOMPARE(commands().lastRun()->settings.q, 256.0);
        QCOMPARE(commands().liveRunsDropped() + commands().liveRunsShown() - dropped - shown, 2);
        QCOMPARE(commands().liveRunsShown() - shown, 1);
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

    // The picture shown is saved as a PNG at its own resolution, top row first; the labels
    // as .npy or 16-bit PNG, each pixel its region's label as labels.npy numbers it.
    void savePictureAndLabels()
    {
        commands().OpenImage(path("stripes.bmp"));
        frame().action(ID_SEGMENTATION)->trigger();
        QVERIFY(!commands().savePicture(path("shown.png")));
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
        QVERIFY(!commands().saveLabels(path("labels.png")));
        QVERIFY(!commands().saveLabels(path("labels.npy")));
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
        QVERIFY(missing.has_value());
        QVERIFY(QString::fromStdString(*missing).contains(QStringLiteral("no-such-folder/shown.png")));
        QVERIFY(QString::fromStdString(*missing).contains(QStringLiteral("No such file or directory")));
        const auto suffix = commands().saveLabels(path("labels.txt"));
        QVERIFY(suffix.has_value());
        QVERIFY(!QFile::exists(path("labels.txt")));
        commands().OpenImage(path("quadrants.bmp"));
        QVERIFY(commands().saveLabels(path("kept.png")).has_value());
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
        QVERIFY(!fresh.keepRecentFilesIn(store));
        QCOMPARE(fresh.recentFiles(), commands().recentFiles());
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
        QTest::newRow("before the display") << QStringList{"--bogus", "a.png"} << false << int(A::Run) << false << "" << "";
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
