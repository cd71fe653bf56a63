/*
 * Shows a widget painted with a known pattern, saves its OpenGL framebuffer with SaveSnapshot and
 * compares the resulting file byte by byte with one computed on the CPU. The pattern exists twice,
 * once as scissored clears and once as a function of the pixel position, and the two must agree. A
 * test first has the widget paint, then saves with its context current, then reads the file back.
 * The failing cases check the message and that the directories hold what they held before.
 */
#include "tests/support/resident_drivers.h"
#include "view/snapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QTemporaryDir>
#include <QTest>

#include <array>

using qelt::SaveSnapshot;

namespace {

using Rgb = std::array<unsigned char, 3>;

constexpr int kMark = 5;  // side of the coloured square in each corner
// No two of these colours, nor the default background, are equal, and none reads the same with red
// and blue swapped, so a wrong channel order shows up as well.
constexpr Rgb kTopLeft{230, 20, 20};
constexpr Rgb kTopRight{240, 220, 10};
constexpr Rgb kBottomLeft{20, 200, 40};
constexpr Rgb kBottomRight{30, 40, 220};

// Clears to a background colour and marks each corner with a square of its own colour, so
// that a file whose rows or columns run the wrong way cannot match.
class MarkedWidget : public QOpenGLWidget {
public:
    Rgb background{90, 100, 110};

    // The colour the widget shows at column x, row y counted from the top.
    Rgb expectedAt(int x, int y, int width, int height) const
    {
        // The squares stay apart only if both sides are at least 2 * kMark. At 33 x 17 the right
        // squares start at column 28 and the bottom ones at row 12.
        const bool left = x < kMark;
        const bool right = x >= width - kMark;
        const bool top = y < kMark;
        const bool bottom = y >= height - kMark;
        if (top && left) {
            return kTopLeft;
        }
        if (top && right) {
            return kTopRight;
        }
        if (bottom && left) {
            return kBottomLeft;
        }
        if (bottom && right) {
            return kBottomRight;
        }
        return background;
    }

protected:
    void paintGL() override
    {
        QOpenGLFunctions* gl = context()->functions();
        GLint viewport[4];
        // The viewport gives the size in framebuffer pixels, which is what the scissor rectangles
        // are measured in.
        gl->glGetIntegerv(GL_VIEWPORT, viewport);
        const int width = viewport[2];
        const int height = viewport[3];
        // The background has to come first, as each later clear overwrites part of it.
        fill(gl, background, 0, 0, width, height);
        // OpenGL counts rows from the bottom.
        fill(gl, kBottomLeft, 0, 0, kMark, kMark);
        fill(gl, kBottomRight, width - kMark, 0, kMark, kMark);
        // With a height of 17 this fills OpenGL rows 12 to 16, which are rows 0 to 4 counted from
        // the top in expectedAt.
        fill(gl, kTopLeft, 0, height - kMark, kMark, kMark);
        fill(gl, kTopRight, width - kMark, height - kMark, kMark, kMark);
    }

private:
    static void fill(QOpenGLFunctions* gl, Rgb colour, int x, int y, int width, int height)
    {
        // glClear ignores the viewport but respects the scissor box, so the box is what limits the
        // fill. The test is switched off again so that later clears are not confined to the last
        // square.
        gl->glEnable(GL_SCISSOR_TEST);
        gl->glScissor(x, y, width, height);
        gl->glClearColor(colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, 1.0f);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        gl->glDisable(GL_SCISSOR_TEST);
    }
};

// Builds the whole file: the text header, then three bytes per pixel, top row first and with no
// padding between rows. For 33 x 17 that is 13 + 1683 = 1696 bytes.
QByteArray expectedFile(const MarkedWidget& widget, int width, int height)
{
    QByteArray bytes = QByteArray("P6\n") + QByteArray::number(width) + ' ' + QByteArray::number(height) + "\n255\n";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb colour = widget.expectedAt(x, y, width, height);
            bytes.append(reinterpret_cast<const char*>(colour.data()), 3);
        }
    }
    return bytes;
}

// A file that cannot be opened gives an empty array, which then fails the caller's comparison.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Qt Test runs the private slots as tests; a slot ending in _data supplies the rows for the slot
// of the same name.
class SnapshotTest : public QObject {
    Q_OBJECT

private:
    // Shows the widget at the given size and has it paint its frame.
    static bool showPainted(MarkedWidget& widget, int width, int height)
    {
        widget.resize(width, height);
        widget.show();
        if (!QTest::qWaitForWindowExposed(&widget)) {
            return false;
        }
        // Renders the frame at once, so that the framebuffer is filled before a save reads it.
        widget.grabFramebuffer();
        // The window system may impose another size, and the expected bytes would then not fit.
        return widget.width() == width && widget.height() == height;
    }

    // Saves with the widget's context current and returns the error text, which the tests expect
    // to be empty on success.
    static QString saveFrom(MarkedWidget& widget, const QString& path)
    {
        widget.makeCurrent();
        const QString message = QString::fromStdString(SaveSnapshot(path).error());
        widget.doneCurrent();
        return message;
    }

private slots:
    void cleanupTestCase() { qelt::test::keepDriversResident(); }

    void writesViewportTopRowFirst_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QByteArray>("header");

        QTest::newRow("600x400") << 600 << 400 << QByteArray("P6\n600 400\n255\n");
        // A row takes 301 * 3 = 903 bytes. OpenGL's default pack alignment of 4 would pad it to
        // 904 and shift every following row.
        QTest::newRow("row length not a multiple of 4") << 301 << 200 << QByteArray("P6\n301 200\n255\n");
        QTest::newRow("small odd size") << 33 << 17 << QByteArray("P6\n33 17\n255\n");
    }

    void writesViewportTopRowFirst()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QByteArray, header);

        MarkedWidget widget;
        QVERIFY(showPainted(widget, width, height));
        // At any other ratio the framebuffer would not have the widget's size, and the headers in
        // the table would be wrong.
        QCOMPARE(widget.devicePixelRatio(), 1.0);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("qelt-snapshot.rgb"));

        QCOMPARE(saveFrom(widget, path), QString());

        const QByteArray bytes = readAll(path);
        QCOMPARE(bytes.size(), header.size() + qsizetype(width) * height * 3);
        QCOMPARE(bytes.left(header.size()), header);
        const QByteArray raster = bytes.mid(header.size());
        // The first and last pixels are checked on their own, so a file written bottom row first
        // already fails here, starting with kBottomLeft.
        QCOMPARE(raster.left(3), QByteArray(reinterpret_cast<const char*>(kTopLeft.data()), 3));
        QCOMPARE(raster.right(3), QByteArray(reinterpret_cast<const char*>(kBottomRight.data()), 3));
        QVERIFY(bytes == expectedFile(widget, width, height));
    }

    void replacesAnExistingFile()
    {
        MarkedWidget widget;
        QVERIFY(showPainted(widget, 40, 30));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("qelt-snapshot.rgb"));
        {
            // A longer file than the snapshot: nothing of it may survive.
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            // The snapshot takes only 13 + 3600 bytes, so writing over this file without
            // truncating it would leave a long tail of x.
            old.write(QByteArray(100000, 'x'));
        }

        QCOMPARE(saveFrom(widget, path), QString());
        QVERIFY(readAll(path) == expectedFile(widget, 40, 30));

        widget.background = Rgb{200, 150, 0};
        // Repaints with the new background; without this the framebuffer would still hold the old
        // frame. The second file is as long as the first, so only its pixels show that it was
        // replaced.
        widget.grabFramebuffer();
        QCOMPARE(saveFrom(widget, path), QString());
        QVERIFY(readAll(path) == expectedFile(widget, 40, 30));
        // Hidden entries are listed too, so a leftover temporary file would be noticed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("qelt-snapshot.rgb")});
    }

    void reportsWhatCannotBeWritten_data()
    {
        QTest::addColumn<QString>("target");   // relative to a scratch directory
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("current");     // whether the view's context is current

        QTest::newRow("missing directory") << "missing/qelt-snapshot.rgb" << "No such file or directory" << true;
        QTest::newRow("parent is a file") << "file/qelt-snapshot.rgb" << "Not a directory" << true;
        QTest::newRow("path is a directory") << "directory" << "directory" << true;
        QTest::newRow("unwritable directory") << "locked/qelt-snapshot.rgb" << "Permission denied" << true;
        QTest::newRow("no current context") << "qelt-snapshot.rgb" << "OpenGL" << false;
    }

    void reportsWhatCannotBeWritten()
    {
        QFETCH(QString, target);
        QFETCH(QString, reason);
        QFETCH(bool, current);

        MarkedWidget widget;
        QVERIFY(showPainted(widget, 20, 10));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QDir root(dir.path());
        QVERIFY(root.mkdir(QStringLiteral("directory")));
        QVERIFY(root.mkdir(QStringLiteral("locked")));
        {
            QFile file(root.filePath(QStringLiteral("file")));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QString locked = root.filePath(QStringLiteral("locked"));
        // Without the write bit nothing can be created inside, while read and execute still let
        // the listing below work.
        QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
        if (target.startsWith(QStringLiteral("locked/"))) {
            QFile probe(root.filePath(QStringLiteral("locked/probe")));
            // Some users, such as root, are not bound by permission bits, so the test tries a real
            // write and skips the row if it succeeds.
            if (probe.open(QIODevice::WriteOnly)) {
                probe.remove();
                QSKIP("this user may write into a read-only directory");
            }
        }
        const auto listing = [](const QString& path) {
            return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        };
        // Taken after the setup, so that any difference later comes from the save.
        const QStringList before = listing(root.path());
        const QString path = root.filePath(target);

        QString message;
        if (current) {
            message = saveFrom(widget, path);
        } else {
            // Releases the context in case painting left it current, so that the save finds none.
            widget.doneCurrent();
            message = QString::fromStdString(SaveSnapshot(path).error());
        }

        QVERIFY2(message.contains(QDir::toNativeSeparators(path)), qPrintable(message));
        QVERIFY2(message.contains(reason), qPrintable(message));
        QCOMPARE(listing(root.path()), before);
        // The listing of the root does not descend, so the two subdirectories are checked
        // separately.
        QCOMPARE(listing(root.filePath(QStringLiteral("directory"))), QStringList());
        QCOMPARE(listing(locked), QStringList());
        QVERIFY(QFileInfo(root.filePath(QStringLiteral("directory"))).isDir());
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

// Supplies a main() that creates the application object, which widgets need, before the tests run.
// The .moc file is included because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(SnapshotTest)
#include "snapshot_test.moc"
