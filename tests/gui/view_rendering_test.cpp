#include "tests/support/resident_drivers.h"
#include "test_bitmaps.h"
#include "shell/image_commands.h"
#include "view/segment_view.h"

#include <QDir>
#include <QFile>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QTemporaryDir>
#include <QTest>

using namespace qelt;
using namespace qelt::test;

namespace {

// The picture's quad on screen, in pixels from the window's bottom-left corner.
struct Quad {
    int left;
    int bottom;
    int right;
    int top;
};

// The colours of a picture's four quadrants.
struct Corners {
    QColor bottomLeft;
    QColor bottomRight;
    QColor topLeft;
    QColor topRight;
};

const Corners kQuadrantCorners{kBottomLeft, kBottomRight, kTopLeft, kTopRight};

// Checks the four quadrant colours just inside the quad's corners and black just outside
// each edge and in the window's far corner.
// The linear filter blends the picture's left and bottom texels with the black border, so
// the inset must be more than half a texel on screen.
void verifyQuad(const QImage& frame, const Quad& quad, int inset = 8, const Corners& corners = kQuadrantCorners)
{
    const int outset = 4;
    const int midX = (quad.left + quad.right) / 2;
    const int midY = (quad.bottom + quad.top) / 2;
    const struct {
        const char* where;
        int x;
        int y;
        QColor expected;
    } probes[] = {
        {"bottom-left", quad.left + inset, quad.bottom + inset, corners.bottomLeft},
        {"bottom-right", quad.right - inset, quad.bottom + inset, corners.bottomRight},
        {"top-left", quad.left + inset, quad.top - inset, corners.topLeft},
        {"top-right", quad.right - inset, quad.top - inset, corners.topRight},
        {"left margin", quad.left - outset, midY, Qt::black},
        {"right margin", quad.right + outset, midY, Qt::black},
        {"bottom margin", midX, quad.bottom - outset, Qt::black},
        {"top margin", midX, quad.top + outset, Qt::black},
        {"window corner", frame.width() - 2, frame.height() - 2, Qt::black},
    };
    for (const auto& probe : probes) {
        const QColor seen = colourFromBottom(frame, probe.x, probe.y);
        QVERIFY2(sameColour(seen, probe.expected),
                 qPrintable(QStringLiteral("%1 at (%2, %3) is %4, expected %5")
                                .arg(QString::fromLatin1(probe.where))
                                .arg(probe.x)
                                .arg(probe.y)
                                .arg(seen.name(), probe.expected.name())));
    }
}

// The picture of a binary PPM snapshot file, or a null image.
QImage readSnapshot(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    const QByteArray bytes = file.readAll();
    const QList<QByteArray> header = bytes.left(32).split('\n');
    const QList<QByteArray> size = header.value(1).split(' ');
    const int width = size.value(0).toInt();
    const int height = size.value(1).toInt();
    const QByteArray expectedHeader = "P6\n" + header.value(1) + "\n255\n";
    if (header.value(0) != "P6" || !bytes.startsWith(expectedHeader)
        || bytes.size() != expectedHeader.size() + qsizetype{width} * height * 3)
        return QImage();
    // Rows top first, as the image's.
    return QImage(reinterpret_cast<const uchar*>(bytes.constData() + expectedHeader.size()), width, height, width * 3,
                  QImage::Format_RGB888)
        .copy();
}

}  // namespace

Q_DECLARE_METATYPE(Quad)

// What the view draws: the picture upright, its ratio kept, anchored towards the
// bottom-left corner, on black.
class ViewRenderingTest : public QObject {
    Q_OBJECT

private:
    SegmentationSettings m_settings;
    ImageState m_state;
    RandomStream m_random;
    QTemporaryDir m_dir;
    std::unique_ptr<ImageCommands> m_commands;  // the commands that draw through the last view made

    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // A fresh top-level view of the given client size, shown and ready to draw.
    std::unique_ptr<CSegmentView> makeView(int width, int height)
    {
        m_state = ImageState();
        auto view = std::make_unique<CSegmentView>(m_settings, m_state);
        m_commands = std::make_unique<ImageCommands>(m_settings, m_state, m_random, *view);
        view->resize(width, height);
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get()))
            return nullptr;
        keepDriversResident();
        return view;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // 30 pixels wide: rows of 90 bytes, not a multiple of 4.
        QVERIFY(writeQuadrantBitmap(path("wide.bmp"), 30, 20));
        QVERIFY(writeQuadrantBitmap(path("tall.bmp"), 9, 13));
        QFile text(path("notes.txt"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a picture\n");
    }

    void picturePlacement_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<Quad>("quad");
        // A 30x20 picture: its height limits it in a wide window, its width in a tall one;
        // in all three it sits 10 % of the box from the left and bottom edges.
        QTest::newRow("equal ratio") << 450 << 300 << Quad{45, 30, 405, 270};
        QTest::newRow("wide window") << 900 << 300 << Quad{45, 30, 405, 270};
        QTest::newRow("tall window") << 450 << 900 << Quad{45, 30, 405, 270};
        QTest::newRow("small square window") << 200 << 200 << Quad{20, 13, 180, 120};
    }

    void picturePlacement()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(Quad, quad);
        auto view = makeView(width, height);
        QVERIFY(view);
        m_commands->OpenImage(path("wide.bmp"));
        QVERIFY(m_state.imageLoaded);
        const QImage frame = view->grabFramebuffer();
        QCOMPARE(frame.size(), QSize(width, height));
        verifyQuad(frame, quad);
    }

    void resizingRefitsThePicture()
    {
        auto view = makeView(450, 300);
        QVERIFY(view);
        m_commands->OpenImage(path("wide.bmp"));
        view->resize(900, 300);
        QTRY_COMPARE(view->size(), QSize(900, 300));
        verifyQuad(view->grabFramebuffer(), Quad{45, 30, 405, 270});
    }

    void secondLoadOfAnotherSize()
    {
        auto view = makeView(450, 300);
        QVERIFY(view);
        m_commands->OpenImage(path("wide.bmp"));
        m_commands->OpenImage(path("tall.bmp"));
        QCOMPARE(m_state.imageWidth, 9);
        QCOMPARE(m_state.imageHeight, 13);
        QCOMPARE(m_state.inputBuffer.size(), std::size_t{9 * 13 * 3});
        QCOMPARE(m_state.noiseBuffer, m_state.inputBuffer);
        QCOMPARE(m_state.chosenRegion, 0);
        QCOMPARE(m_state.grid, nullptr);
        QCOMPARE(view->texture().sMax, 8.0 / 16.0);
        QCOMPARE(view->texture().tMax, 12.0 / 16.0);
        // Height limits: 240 rows high, 240 * 9 / 13 = 166 columns wide.
        verifyQuad(view->grabFramebuffer(), Quad{21, 30, 187, 270}, 24);
    }

    // A picture wider than the context's textures can be, loaded after another picture: the
    // view and its snapshot show the new picture in its place, shrunk into the texture, and
    // never the texture of the last picture.
    void pictureWiderThanTheTextureLimit()
    {
        auto view = makeView(1200, 480);
        QVERIFY(view);
        m_commands->OpenImage(path("wide.bmp"));
        verifyQuad(view->grabFramebuffer(), Quad{72, 48, 648, 432}, 24);

        view->makeCurrent();
        GLint limit = 0;
        QOpenGLContext::currentContext()->functions()->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
        QVERIFY(limit > 0);
        // 32 times as wide as high: about 13 M pixels beside a limit of 16384.
        const int width = limit + limit / 4;
        const int height = width / 32;
        const Corners beyond{QColor(200, 120, 40), QColor(60, 170, 190), QColor(150, 60, 170), QColor(120, 230, 120)};
        QVERIFY(writeBitmapFile(path("beyond.bmp"), width, height, [&](int row, int col) {
            const bool top = row >= height / 2;
            const bool right = col >= width / 2;
            return top ? (right ? beyond.topRight : beyond.topLeft) : (right ? beyond.bottomRight : beyond.bottomLeft);
        }));
        m_commands->OpenImage(path("beyond.bmp"));
        QVERIFY(m_state.imageLoaded);
        QCOMPARE(m_state.imageWidth, width);
        QVERIFY(view->texture().ready);

        // The box is 12.8 high: 37.5 pixels to the unit, the quad 30 pixels high.
        const Quad quad{120, 4, 1080, 34};
        verifyQuad(view->grabFramebuffer(), quad, 7, beyond);
        m_commands->OnSaveSnapshot();
        const QString snapshot = QDir::current().filePath(QStringLiteral("qelt-snapshot.rgb"));
        const QImage saved = readSnapshot(snapshot);
        QFile::remove(snapshot);
        QCOMPARE(saved.size(), QSize(1200, 480));
        verifyQuad(saved, quad, 7, beyond);

        // Another buffer of the picture goes through the same shrinking.
        const QColor grey(128, 128, 128);
        m_state.outputBuffer.resize(m_state.inputBuffer.size());
        for (std::size_t at = 0; at < m_state.outputBuffer.size(); at += 3) {
            m_state.outputBuffer[at] = static_cast<std::uint8_t>(grey.red());
            m_state.outputBuffer[at + 1] = static_cast<std::uint8_t>(grey.green());
            m_state.outputBuffer[at + 2] = static_cast<std::uint8_t>(grey.blue());
        }
        m_commands->OnOutputBuffer();
        verifyQuad(view->grabFramebuffer(), quad, 7, Corners{grey, grey, grey, grey});
    }

    void failedLoadLeavesNoPicture_data()
    {
        QTest::addColumn<bool>("pictureBefore");
        QTest::addColumn<QString>("file");
        QTest::newRow("text file, first load") << false << QStringLiteral("notes.txt");
        QTest::newRow("text file after a picture") << true << QStringLiteral("notes.txt");
        QTest::newRow("missing file after a picture") << true << QStringLiteral("missing.bmp");
    }

    void failedLoadLeavesNoPicture()
    {
        QFETCH(bool, pictureBefore);
        QFETCH(QString, file);
        auto view = makeView(300, 200);
        QVERIFY(view);
        if (pictureBefore) {
            m_commands->OpenImage(path("wide.bmp"));
            QVERIFY(m_state.imageLoaded);
        }
        m_commands->OpenImage(m_dir.filePath(file));
        QVERIFY(!m_state.imageLoaded);
        QVERIFY(m_state.inputBuffer.empty());
        QVERIFY(m_state.outputBuffer.empty());
        QVERIFY(m_state.noiseBuffer.empty());
        QVERIFY(m_state.regionBuffer.empty());
        QImage frame = view->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x)
                QVERIFY2(qRgb(0, 0, 0) == frame.pixel(x, y), qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
        }
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ViewRenderingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "view_rendering_test.moc"
