// The desktop program where no OpenGL context can be made: it says so in the same message
// box as ever, then keeps working without a picture on screen, and ends normally. Each
// case starts this test's own executable again as the desktop program under one platform
// and OpenGL set-up; inside, a driver answers the message boxes and runs the commands, and
// writes what it saw into a report that the test then reads.
#include "shell/command_ids.h"
#include "shell/main_frame.h"
#include "shell/segment_app.h"
#include "test_bitmaps.h"
#include "tests/support/program_process.h"
#include "tests/support/resident_drivers.h"
#include "tests/support/scratch_directory.h"

#include <QAction>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

using namespace qelt;
using namespace qelt::test;

namespace {

const char* const kDriveOption = "--drive-desktop-program";

// Drives the desktop program from inside: answers each message box with OK and fills in
// the file dialog, then runs the commands one after the other whenever no modal window is
// up, and records what the program showed.
class Driver : public QObject {
public:
    Driver(const QString& reportPath, const QString& picture, bool closeWindow)
        : m_report(reportPath), m_picture(picture), m_closeWindow(closeWindow)
    {
        m_ok = m_report.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }

    // False when a line of the report could not be written.
    bool ok() const { return m_ok; }

    void start(CSegmentApp& app)
    {
        m_app = &app;
        app.installEventFilter(this);
        keepDriversResident();
        // The first step waits behind whatever the window's showing has queued.
        QTimer::singleShot(50, &frame(), [this] { runSteps(); });
    }

    void record(const QString& line)
    {
        const QByteArray bytes = line.toUtf8() + '\n';
        m_ok = m_ok && m_report.write(bytes) == bytes.size() && m_report.flush();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        if (auto* box = qobject_cast<QMessageBox*>(watched)) {
            record(QStringLiteral("box: %1: %2").arg(box->windowTitle(), box->text()));
            QMetaObject::invokeMethod(box, &QDialog::accept, Qt::QueuedConnection);
        } else if (auto* dialog = qobject_cast<QFileDialog*>(watched)) {
            record(QStringLiteral("file dialog: %1").arg(dialog->windowTitle()));
            QMetaObject::invokeMethod(
                dialog,
                [dialog, picture = m_picture] {
                    // Typed into the name field, as a person would (selectFile leaves a
                    // field that has the focus alone).
                    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                        name->setText(picture);
                    static_cast<QDialog*>(dialog)->accept();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    CMainFrame& frame() { return *m_app->mainFrame(); }
    QString pane() { return frame().statusBarPanes().currentMessage(); }
    void trigger(CommandId id) { frame().action(id)->trigger(); }

    void press(Qt::Key key, const QString& text)
    {
        QWidget* target = frame().focusProxy();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(target, &press);
    }

    // The commands, in order; each runs once no modal window is up.
    void runSteps()
    {
        const std::function<void()> steps[] = {
            [this] {
                for (CommandId id : {ID_SEGMENTATION, ID_INPUT_BUFFER, ID_SAVE_SNAPSHOT})
                    trigger(id);
                record(QStringLiteral("without picture: %1").arg(pane()));
            },
            [this] { trigger(ID_LOAD_IMAGE); },
            [this] {
                const ImageState& state = m_app->imageState();
                record(QStringLiteral("loaded: %1 %2x%3").arg(state.imageLoaded).arg(state.imageWidth).arg(state.imageHeight));
                trigger(ID_SEGMENTATION);
                const bool timed = pane().startsWith(QStringLiteral("Time required by QELT "));
                record(QStringLiteral("segmented: %1 regions, time shown %2").arg(state.regionCount).arg(timed));
                press(Qt::Key_Equal, QStringLiteral("="));
                record(QStringLiteral("key: %1").arg(pane()));
                for (CommandId id : {ID_OUTPUT_BUFFER, ID_NOISE_BUFFER, ID_REGION_BUFFER, ID_SAVE_SNAPSHOT})
                    trigger(id);
            },
            [this] {
                record(QStringLiteral("ending"));
                if (m_closeWindow)
                    frame().close();
                else
                    trigger(ID_APP_EXIT);
            },
        };
        if (m_step >= std::size(steps))
            return;
        // Wait for the message boxes and dialogs to go.
        if (QApplication::activeModalWidget() == nullptr)
            steps[m_step++]();
        QTimer::singleShot(50, &frame(), [this] { runSteps(); });
    }

    QFile m_report;
    QString m_picture;
    bool m_closeWindow;
    bool m_ok = false;
    CSegmentApp* m_app = nullptr;
    std::size_t m_step = 0;
};

// The desktop program as main() runs it, with the driver. Arguments: the report's path,
// the picture to load, and "close" to end by closing the window instead of File, Exit.
int driveDesktopProgram(int argc, char** argv)
{
    // A program that hangs is ended, and the test sees the signal.
    ::alarm(120);
    // Made before the application: the frame's end, inside the application's, may show a box.
    Driver driver(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                  std::strcmp(argv[4], "close") == 0);
    if (!driver.ok())
        return 3;
    int status = 0;
    {
        CSegmentApp app(argc, argv);
        if (!app.InitInstance())
            return 1;
        driver.start(app);
        status = app.exec();
        driver.record(QStringLiteral("event loop ended: %1").arg(status));
    }
    driver.record(QStringLiteral("application gone"));
    return driver.ok() ? status : 3;
}

// An environment variable set, or removed, for the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

QStringList reportLines(const std::filesystem::path& path)
{
    QStringList lines = QString::fromStdString(readWholeFile(path)).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

}  // namespace

class DesktopWithoutOpenGlTest : public QObject {
    Q_OBJECT

private slots:
    void endsNormally_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("glIntegration");  // empty: Qt's own choice
        QTest::addColumn<bool>("display");           // whether the X display is left to the program
        QTest::addColumn<bool>("closeWindow");
        QTest::addColumn<bool>("openGl");

        QTest::newRow("X11 with OpenGL, File Exit") << "xcb" << "" << true << false << true;
        QTest::newRow("X11 without GL integration, File Exit") << "xcb" << "none" << true << false << false;
        QTest::newRow("X11 without GL integration, window closed") << "xcb" << "none" << true << true << false;
        QTest::newRow("offscreen, no display") << "offscreen" << "" << false << false << false;
        // Contexts can be made through the display, but offscreen windows take no OpenGL widget.
        QTest::newRow("offscreen beside a display") << "offscreen" << "" << true << false << false;
        QTest::newRow("minimal, window closed") << "minimal" << "" << false << true << false;
    }

    void endsNormally()
    {
        QFETCH(QString, platform);
        QFETCH(QString, glIntegration);
        QFETCH(bool, display);
        QFETCH(bool, closeWindow);
        QFETCH(bool, openGl);

        ScratchDirectory work;
        ScratchDirectory configuration;
        const std::filesystem::path picture = work.path() / "quadrants.bmp";
        QVERIFY(writeQuadrantBitmap(QString::fromStdString(picture.string()), 30, 20));
        const std::filesystem::path report = work.path() / "report.txt";

        std::optional<std::string> integration;
        if (!glIntegration.isEmpty())
            integration = glIntegration.toStdString();
        std::optional<std::string> displayName;
        if (const char* name = std::getenv("DISPLAY"); name != nullptr && display)
            displayName = name;
        const ScopedVariable platformVariable("QT_QPA_PLATFORM", platform.toStdString());
        const ScopedVariable integrationVariable("QT_XCB_GL_INTEGRATION", integration);
        const ScopedVariable displayVariable("DISPLAY", displayName);
        const ScopedVariable configurationVariable("XDG_CONFIG_HOME", configuration.path().string());
        const ProgramRun run =
            runProgram(std::filesystem::read_symlink("/proc/self/exe").string(), work.path(),
                       {kDriveOption, report.string(), picture.string(), closeWindow ? "close" : "exit"});

        const QStringList lines = reportLines(report);
        const QString details = QStringLiteral("report:\n%1\nstandard error:\n%2")
                                    .arg(lines.join(QLatin1Char('\n')), QString::fromStdString(run.err));
        QVERIFY2(run.signal == 0, qPrintable(QStringLiteral("signal %1\n%2").arg(run.signal).arg(details)));
        QVERIFY2(run.status == 0, qPrintable(QStringLiteral("status %1\n%2").arg(run.status).arg(details)));

        // The missing context is told at the start and at the end, as ever; in between
        // every command works on the data and nothing is drawn or saved.
        const QString title = QStringLiteral("box: QELT v1.0: ");
        QStringList expected;
        if (!openGl)
            expected << title + QStringLiteral("Error Creating RC");
        expected << QStringLiteral("without picture: Ready") << QStringLiteral("file dialog: Open an image (BMP)")
                 << QStringLiteral("loaded: 1 30x20") << QStringLiteral("segmented: 4 regions, time shown 1")
                 << QStringLiteral("key: Region number 1") << QStringLiteral("ending")
                 << QStringLiteral("event loop ended: 0");
        if (!openGl)
            expected << title + QStringLiteral("Could not delete RC");
        expected << QStringLiteral("application gone");
        QVERIFY2(lines == expected, qPrintable(details));
        QCOMPARE(std::filesystem::exists(work.path() / "qelt-snapshot.rgb"), openGl);
    }
};

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], kDriveOption) == 0)
        return driveDesktopProgram(argc, argv);
    DesktopWithoutOpenGlTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "desktop_without_opengl_test.moc"
