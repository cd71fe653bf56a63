#include "desktop_program.h"
#include "shell/command_ids.h"
#include "shell/main_frame.h"
#include "shell/options_dialog.h"
#include "shell/segment_app.h"
#include "test_bitmaps.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace qelt;
using namespace qelt::test;

namespace {

// Five vertical stripes of 8 x 8 pixels whose neighbours differ by 255 in some channel:
// the segmentation finds exactly five regions. None is black, so that the picture's
// area stands out from the margins.
constexpr int kStripes = 5;
constexpr int kStripeWidth = 8;
constexpr int kStripesWidth = kStripes * kStripeWidth;
constexpr int kStripesHeight = 8;
const QColor kStripeColours[kStripes] = {QColor(0, 0, 160), Qt::red, Qt::green, Qt::blue, Qt::white};

// Counts the paints of a widget.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The colour of pixel (row, col) of an image buffer.
QColor bufferColour(const ImageBuffer& buffer, int width, int row, int col)
{
    const std::size_t at = (static_cast<std::size_t>(row) * width + col) * 3;
    return QColor(buffer[at], buffer[at + 1], buffer[at + 2]);
}

// The bounding box of the pixels that are not black.
QRect pictureArea(const QImage& frame)
{
    QRect area;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            if (!sameColour(frame.pixelColor(x, y), Qt::black, 4))
                area |= QRect(x, y, 1, 1);
        }
    }
    return area;
}

}  // namespace

// The view's commands end to end through the main window: load through the file
// dialog, segment, the four buffers, the region keys, options and snapshots.
class ViewCommandsTest : public QObject {
    Q_OBJECT

public:
    explicit ViewCommandsTest(CSegmentApp& app) : m_app(app) {}

private:
    CSegmentApp& m_app;
    QTemporaryDir m_dir;

    CMainFrame& frame() { return *m_app.mainFrame(); }
    CSegmentView& view() { return frame().view(); }
    ImageState& state() { return m_app.imageState(); }
    QString paneText() { return frame().statusBarPanes().currentMessage(); }
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    void trigger(CommandId id) { frame().action(id)->trigger(); }

    // Runs Load an image, typing `typed` into the dialog's file name field and pressing
    // Enter, or Esc when `typed` is empty. Returns what the dialog offered.
    QStringList loadThroughDialog(const QString& typed)
    {
        QStringList seen;
        QTimer::singleShot(0, this, [this, typed, &seen] { driveFileDialog(typed, seen); });
        trigger(ID_LOAD_IMAGE);
        return seen;
    }

    void driveFileDialog(const QString& typed, QStringList& seen)
    {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            QTimer::singleShot(10, this, [this, typed, &seen] { driveFileDialog(typed, seen); });
            return;
        }
        seen << dialog->windowTitle() << dialog->nameFilters();
        seen << (dialog->fileMode() == QFileDialog::ExistingFiles ? QStringLiteral("several") : QStringLiteral("one"));
        // The labels the dialog shows, without the patterns Qt filters by.
        if (auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")); types != nullptr) {
            for (int i = 0; i < types->count(); ++i)
                seen << types->itemText(i);
        }
        if (typed.isEmpty()) {
            QTest::keyClick(dialog, Qt::Key_Escape);
            return;
        }
        dialog->setDirectory(m_dir.path());
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name == nullptr) {
            dialog->reject();
            return;
        }
        name->setFocus();
        name->setText(typed);
        QTest::keyClick(name, Qt::Key_Return);
    }

    // Presses a key in the main window, as the keyboard would.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(frame().windowHandle(), key, modifiers);
    }

    void loadStripes()
    {
        frame().commands().OpenImage(path("stripes.bmp"));
        QVERIFY(state().imageLoaded);
    }

    void activate()
    {
        frame().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&frame()));
        QTRY_COMPARE(QApplication::focusWidget(), &view());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QTest::qWaitForWindowExposed(&frame()));
        QVERIFY(writeBitmapFile(path("stripes.bmp"), kStripesWidth, kStripesHeight,
                                [](int, int col) { return kStripeColours[col / kStripeWidth]; }));
        QVERIFY(writeQuadrantBitmap(path("quadrants.bmp"), 30, 20));
        activate();
    }

    // Before any picture: the commands and keys do nothing and change no text.
    void commandsWithoutPicture()
    {
        QVERIFY(!state().imageLoaded);
        frame().statusBarPanes().showMessage(QStringLiteral("before"));
        for (CommandId id : {ID_SEGMENTATION, ID_INPUT_BUFFER, ID_OUTPUT_BUFFER, ID_NOISE_BUFFER, ID_REGION_BUFFER})
            trigger(id);
        press(Qt::Key_Equal);
        press(Qt::Key_Minus);
        QCOMPARE(paneText(), QStringLiteral("before"));
        QCOMPARE(view().texture().pixels, nullptr);
        QCOMPARE(state().grid, nullptr);
    }

    void loadThroughTheFileDialog()
    {
        QVERIFY(writeQuadrantBitmap(path("first.bmp"), 12, 7));
        QVERIFY(writeQuadrantBitmap(path("second.bmp"), 5, 9));
        const QStringList seen = loadThroughDialog(QStringLiteral("\"first.bmp\" \"second.bmp\""));
        QCOMPARE(seen, (QStringList{QStringLiteral("Open an image (BMP)"), QStringLiteral("Image *.bmp (*.bmp)"),
                                    QStringLiteral("All Files (*.*) (*)"), QStringLiteral("several"),
                                    QStringLiteral("Image *.bmp"), QStringLiteral("All Files (*.*)")}));
        // Of several files only the first is loaded.
        QVERIFY(state().imageLoaded);
        QCOMPARE(state().imageWidth, 12);
        QCOMPARE(state().imageHeight, 7);
        QCOMPARE(view().texture().pixels, state().inputBuffer.data());

        // Cancelling changes nothing.
        loadThroughDialog(QString());
        QCOMPARE(state().imageWidth, 12);
        QVERIFY(state().imageLoaded);

        loadThroughDialog(QStringLiteral("stripes.bmp"));
        QCOMPARE(state().imageWidth, kStripesWidth);
        QCOMPARE(state().chosenRegion, 0);

        // The dialog kept no history behind.
        const QDir configuration(QFile::decodeName(qgetenv("XDG_CONFIG_HOME")));
        QVERIFY(configuration.exists());
        QCOMPARE(configuration.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    void keysBeforeTheFirstSegmentation()
    {
        loadStripes();
        frame().statusBarPanes().showMessage(QStringLiteral("before"));
        PaintCounter counter;
        view().installEventFilter(&counter);
        for (Qt::Key key : {Qt::Key_Equal, Qt::Key_Minus, Qt::Key_Equal})
            press(key);
        // Nothing to browse yet: only the repaint.
        QTRY_VERIFY(counter.paints > 0);
        view().removeEventFilter(&counter);
        QCOMPARE(paneText(), QStringLiteral("before"));
        QCOMPARE(state().chosenRegion, 0);
        QCOMPARE(view().texture().pixels, state().inputBuffer.data());
    }

    void segmentationShowsTheOutput()
    {
        loadStripes();
        trigger(ID_SEGMENTATION);
        static const QRegularExpression format(QStringLiteral("^Time required by QELT \\d+\\.\\d{6} seconds\\.$"));
        QVERIFY2(format.match(paneText()).hasMatch(), qPrintable(paneText()));
        // The clock counts milliseconds: the digits past them are zeros.
        QVERIFY2(paneText().endsWith(QStringLiteral("000 seconds.")), qPrintable(paneText()));
        QCOMPARE(state().regionCount, kStripes);
        QCOMPARE(state().chosenRegion, 0);
        QVERIFY(state().grid != nullptr);
        QCOMPARE(view().texture().pixels, state().outputBuffer.data());

        // Each stripe shows on screen in its region's colour from the output buffer.
        const QImage frameImage = view().grabFramebuffer();
        const QRect area = pictureArea(frameImage);
        QVERIFY(!area.isEmpty());
        const int y = area.center().y();
        for (int stripe = 0; stripe < kStripes; ++stripe) {
            const int col = stripe * kStripeWidth + kStripeWidth / 2;
            // The quad spans from the first column's left edge to the last column's.
            const int x = area.left() + qRound((col + 0.5) * area.width() / (kStripesWidth - 1));
            const QColor expected = bufferColour(state().outputBuffer, kStripesWidth, kStripesHeight / 2, col);
            QVERIFY2(sameColour(frameImage.pixelColor(x, y), expected),
                     qPrintable(QStringLiteral("stripe %1: %2, expected %3")
                                    .arg(stripe)
                                    .arg(frameImage.pixelColor(x, y).name(), expected.name())));
        }

        // The time stays in the pane until something is highlighted.
        const QString time = paneText();
        press(Qt::Key_A);
        QCOMPARE(paneText(), time);
    }

    void regionKeys()
    {
        loadStripes();
        trigger(ID_SEGMENTATION);
        activate();
        QStringList shown;
        press(Qt::Key_Minus);
        shown << paneText();
        for (int i = 0; i < 5; ++i) {
            press(Qt::Key_Equal);
            shown << paneText();
        }
        // Shift with the same key gives '+': the same region key.
        press(Qt::Key_Plus, Qt::ShiftModifier);
        shown << paneText();
        for (int i = 0; i < 5; ++i) {
            press(Qt::Key_Minus);
            shown << paneText();
        }
        QStringList expected;
        for (int n : {0, 1, 2, 3, 4, 4, 4, 3, 2, 1, 0, 0})
            expected << QStringLiteral("Region number %1").arg(n);
        QCOMPARE(shown, expected);
        QCOMPARE(view().texture().pixels, state().regionBuffer.data());

        // The keypad's keys are not region keys.
        press(Qt::Key_Plus, Qt::KeypadModifier);
        QCOMPARE(state().chosenRegion, 0);
        QCOMPARE(paneText(), QStringLiteral("Region number 0"));

        // A new segmentation starts again from the largest region.
        press(Qt::Key_Equal);
        press(Qt::Key_Equal);
        trigger(ID_SEGMENTATION);
        press(Qt::Key_Equal);
        QCOMPARE(paneText(), QStringLiteral("Region number 1"));
    }

    void bufferCommands_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("buffer");
        QTest::newRow("Input") << int(ID_INPUT_BUFFER) << 0;
        QTest::newRow("Output") << int(ID_OUTPUT_BUFFER) << 1;
        QTest::newRow("Noise") << int(ID_NOISE_BUFFER) << 2;
        QTest::newRow("Region") << int(ID_REGION_BUFFER) << 3;
    }

    void bufferCommands()
    {
        QFETCH(int, id);
        QFETCH(int, buffer);
        loadStripes();
        trigger(ID_SEGMENTATION);
        const ImageBuffer* buffers[] = {&state().inputBuffer, &state().outputBuffer, &state().noiseBuffer,
                                        &state().regionBuffer};
        // The picture's area on screen, found while the input buffer shows.
        trigger(ID_INPUT_BUFFER);
        const QRect area = pictureArea(view().grabFramebuffer());
        QVERIFY(!area.isEmpty());
        trigger(CommandId(id));
        QCOMPARE(view().texture().pixels, buffers[buffer]->data());
        // What is on screen is that buffer's picture.
        const QImage frameImage = view().grabFramebuffer();
        for (int stripe = 0; stripe < kStripes; ++stripe) {
            const int col = stripe * kStripeWidth + kStripeWidth / 2;
            const int x = area.left() + qRound((col + 0.5) * area.width() / (kStripesWidth - 1));
            const QColor expected = bufferColour(*buffers[buffer], kStripesWidth, kStripesHeight / 2, col);
            QVERIFY2(sameColour(frameImage.pixelColor(x, area.center().y()), expected),
                     qPrintable(QStringLiteral("stripe %1").arg(stripe)));
        }
    }

    void optionsEditTheProgramSettings()
    {
        QString title;
        const QWidget* parent = nullptr;
        QTimer::singleShot(0, this, [&title, &parent] {
            auto* dialog = qobject_cast<COptionsDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr)
                return;
            title = dialog->windowTitle();
            parent = dialog->parentWidget();
            // The first field in the tab order is Q.
            auto* q = dialog->findChildren<QLineEdit*>().value(0);
            for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
                if (edit->text() == QStringLiteral("32.00"))
                    q = edit;
            q->setText(QStringLiteral("20"));
            QTest::keyClick(q, Qt::Key_Return);
        });
        trigger(ID_OPTIONS);
        QCOMPARE(title, QStringLiteral("QELT Options"));
        // The dialog belongs to the main window, which it stays above.
        QCOMPARE(parent, static_cast<const QWidget*>(&frame()));
        QCOMPARE(m_app.settings().q, 20.0);
        m_app.settings().q = 32.0;
    }

    void exportGoesToTheCurrentDirectory()
    {
        QFile::remove(QStringLiteral("QELT-Region00.tif"));
        loadStripes();
        m_app.settings().exportRegions = 1;
        trigger(ID_SEGMENTATION);
        m_app.settings().exportRegions = 0;
        QVERIFY(QFile::exists(QStringLiteral("QELT-Region00.tif")));
        QVERIFY(QFile::exists(QStringLiteral("QELT-Region04.tif")));
        QVERIFY(!QFile::exists(QStringLiteral("QELT-Region05.tif")));
    }

    void saveSnapshot()
    {
        const QString file = QStringLiteral("qelt-snapshot.rgb");
        QFile::remove(file);
        frame().commands().OpenImage(path("quadrants.bmp"));
        const QImage shown = view().grabFramebuffer();
        frame().statusBarPanes().showMessage(QStringLiteral("before"));
        trigger(ID_SAVE_SNAPSHOT);
        QCOMPARE(paneText(), QStringLiteral("before"));
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray bytes = saved.readAll();
        const QByteArray header = QStringLiteral("P6\n%1 %2\n255\n").arg(view().width()).arg(view().height()).toLatin1();
        QVERIFY(bytes.startsWith(header));
        QCOMPARE(bytes.size(), header.size() + view().width() * view().height() * 3);
        // The file holds the frame on screen, top row first.
        const QImage fromFile(reinterpret_cast<const uchar*>(bytes.constData() + header.size()), view().width(),
                              view().height(), view().width() * 3, QImage::Format_RGB888);
        QCOMPARE(fromFile, shown.convertToFormat(QImage::Format_RGB888));
    }

    void failedSnapshotIsReported()
    {
        const QString file = QStringLiteral("qelt-snapshot.rgb");
        QFile::remove(file);
        // A directory in the file's place cannot be opened for writing.
        QVERIFY(QDir().mkdir(file));
        trigger(ID_SAVE_SNAPSHOT);
        const QString text = paneText();
        QDir().rmdir(file);
        QVERIFY2(text.contains(file), qPrintable(text));
    }

    void mouseDragRepaints()
    {
        PaintCounter counter;
        view().installEventFilter(&counter);
        QTest::mousePress(&view(), Qt::LeftButton, {}, QPoint(10, 10));
        QCoreApplication::processEvents();
        counter.paints = 0;
        QTest::mouseMove(&view(), QPoint(30, 30));
        QTRY_VERIFY(counter.paints > 0);
        QTest::mouseRelease(&view(), Qt::LeftButton, {}, QPoint(30, 30));
        QCoreApplication::processEvents();
        counter.paints = 0;
        QTest::mouseMove(&view(), QPoint(50, 50));
        QTest::qWait(100);
        view().removeEventFilter(&counter);
        QCOMPARE(counter.paints, 0);
    }
};

int main(int argc, char** argv)
{
    return runOnDesktopProgram<ViewCommandsTest>(argc, argv);
}

#include "view_commands_test.moc"
