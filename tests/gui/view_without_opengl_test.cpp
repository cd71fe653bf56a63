#include "tests/support/resident_drivers.h"
#include "test_bitmaps.h"
#include "shell/image_commands.h"
#include "view/segment_view.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace qelt;
using namespace qelt::test;

// A context without the fixed-function pipeline stands for a pixel format that cannot be
// had: the window lives on without drawing, says nothing at first, and reports the
// missing context when it goes.
class ViewWithoutOpenGlTest : public QObject {
    Q_OBJECT

private slots:
    void commandsWithoutContext()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString picture = dir.filePath(QStringLiteral("quadrants.bmp"));
        QVERIFY(writeQuadrantBitmap(picture, 30, 20));
        QVERIFY(QDir::setCurrent(dir.path()));

        SegmentationSettings settings;
        ImageState state;
        RandomStream random;
        auto view = std::make_unique<CSegmentView>(settings, state);
        ImageCommands commands(settings, state, random, *view);
        view->resize(300, 200);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        keepDriversResident();
        QTest::qWait(100);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);

        // Loading, showing buffers and saving still work on the data, draw nothing and
        // write no snapshot.
        commands.OpenImage(picture);
        QVERIFY(state.imageLoaded);
        QCOMPARE(state.noiseBuffer, state.inputBuffer);
        commands.OnOutputBuffer();
        commands.OnSaveSnapshot();
        QVERIFY(!QFile::exists(QStringLiteral("qelt-snapshot.rgb")));

        QString title;
        QString text;
        QTimer::singleShot(0, [&title, &text] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            title = box->windowTitle();
            text = box->text();
            box->accept();
        });
        view.reset();
        QCOMPARE(title, QStringLiteral("QELT v1.0"));
        QCOMPARE(text, QStringLiteral("Could not delete RC"));
    }
};

int main(int argc, char** argv)
{
    // A core profile has no fixed-function calls.
    QSurfaceFormat format;
    format.setVersion(3, 2);
    format.setProfile(QSurfaceFormat::CoreProfile);
    QSurfaceFormat::setDefaultFormat(format);
    QApplication app(argc, argv);
    ViewWithoutOpenGlTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "view_without_opengl_test.moc"
