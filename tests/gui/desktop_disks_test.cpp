// The desktop program's files where the file system refuses them even to root: a full disk,
// a read-only one, a directory in a file's place (small tmpfs mounts, skipped where mounting
// is not allowed). The program writes into the directory it was started from. A snapshot
// that fails is reported in the status pane with its path and the system's reason; region
// files that fail print their lines; an earlier file of the same name survives whole, and
// no temporary file is left behind.
#include "desktop_program.h"
#include "shell/command_ids.h"
#include "shell/main_frame.h"
#include "shell/segment_app.h"
#include "tests/support/small_disk.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <map>

#include <fcntl.h>
#include <unistd.h>

using namespace qelt;

namespace {

namespace fs = std::filesystem;

// Each value is a test column carried through QtTest's data table, so both enums are registered as
// metatypes below.
enum class Writer { Snapshot, RegionFiles };
enum class Fault { FullDisk, ReadOnly, DirectoryInPlace };

// Reads whole contents, hidden files included, without entering subdirectories. A file that cannot
// be opened gets no entry, so a comparison by name sees it as lost.
std::map<QString, QByteArray> filesIn(const QString& dir)
{
    std::map<QString, QByteArray> files;
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden)) {
        QFile file(dir + QLatin1Char('/') + name);
        if (file.open(QIODevice::ReadOnly))
            files[name] = file.readAll();
    }
    return files;
}

// The standard output sent to a file for the life of the object.
class CapturedStdout {
public:
    // Redirects descriptor 1 itself, so printf output and direct writes both land in the file. The
    // flush comes first so that text printed earlier still goes to the old output.
    explicit CapturedStdout(const QString& path)
    {
        std::fflush(stdout);
        // dup2 closes the old descriptor 1, so this duplicate is the way back to the original
        // output.
        saved_ = ::dup(STDOUT_FILENO);
        const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(file, STDOUT_FILENO);
        ::close(file);
    }
    // Flushes before switching back: text still in stdio's buffer would otherwise reach the
    // restored output and be missing from the file.
    ~CapturedStdout()
    {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    // A copy would restore and close the same saved descriptor a second time.
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;

private:
    int saved_ = -1;
};

}  // namespace
// The macro specialises a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Writer)
Q_DECLARE_METATYPE(Fault)

class DesktopDisksTest : public QObject {
    Q_OBJECT

public:
    explicit DesktopDisksTest(CSegmentApp& app) : m_app(app) {}

private:
    CSegmentApp& m_app;

    CMainFrame& frame() { return *m_app.mainFrame(); }
    void trigger(CommandId id) { frame().action(id)->trigger(); }

    // Writes the files of one writer into the current directory.
    void write(Writer writer)
    {
        if (writer == Writer::Snapshot) {
            trigger(ID_SAVE_SNAPSHOT);
            return;
        }
        // Export is on for this one run only, so that later segmentations write no region files.
        m_app.settings().exportRegions = 1;
        trigger(ID_SEGMENTATION);
        m_app.settings().exportRegions = 0;
    }

private slots:
    // QtTest calls this once before the rows, which then all work on this picture.
    void initTestCase() { frame().commands().OpenImage(QStringLiteral(QELT_SAMPLE_BMP)); }

    void failsAndKeepsEveryFileWhole_data()
    {
        // Two writers by four faults give eight rows. The room is in bytes (65536 is 64 x 1024)
        // and read only for a full disk; the reason is the system's English error text, checked
        // only for snapshots.
        QTest::addColumn<Writer>("writer");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("room");
        QTest::addColumn<QString>("reason");

        const std::pair<const char*, Writer> writers[] = {{"snapshot", Writer::Snapshot},
                                                          {"region files", Writer::RegionFiles}};
        for (const auto& [name, writer] : writers) {
            QTest::addRow("%s, full disk, room for nothing", name) << writer << Fault::FullDisk << 4096
                                                                  << "No space left on device";
            QTest::addRow("%s, full disk, room for 64 KiB", name) << writer << Fault::FullDisk << 65536
                                                                 << "No space left on device";
            QTest::addRow("%s, read-only disk", name) << writer << Fault::ReadOnly << 0 << "Read-only file system";
            QTest::addRow("%s, directory in place", name) << writer << Fault::DirectoryInPlace << 0 << "Is a directory";
        }
    }

    // A good run in an ordinary directory supplies the reference files. They are placed on the
    // small disk, the fault is set, the same command runs there, and the disk is compared with the
    // reference.
    void failsAndKeepsEveryFileWhole()
    {
        QFETCH(Writer, writer);
        QFETCH(Fault, fault);
        QFETCH(int, room);
        QFETCH(QString, reason);

        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString started = QDir::currentPath();

        // The files of a good run, as an earlier run left them.
        const QString good = scratch.filePath(QStringLiteral("good"));
        QVERIFY(QDir().mkpath(good));
        QVERIFY(QDir::setCurrent(good));
        write(writer);
        const std::map<QString, QByteArray> earlier = filesIn(good);
        // With no reference files the loops below would check nothing and still pass.
        QVERIFY(!earlier.empty());

        const QString diskPath = scratch.filePath(QStringLiteral("disk"));
        // Declared after scratch, so it is destroyed before the directory holding its mount point
        // is removed.
        test::SmallDisk disk(QFile::encodeName(diskPath).toStdString(), "64m");
        if (!disk.mounted()) {
            // QSKIP returns at once, so the starting directory is restored first.
            QDir::setCurrent(started);
            QSKIP("tmpfs cannot be mounted here");
        }
        // The earlier files go in before the fault is set, because a full or read-only disk would
        // refuse these copies too.
        for (const auto& [name, bytes] : earlier) {
            if (fault == Fault::DirectoryInPlace) {
                // A directory under the file's own name can neither be opened for writing nor be
                // replaced by renaming a file onto it.
                QVERIFY(QDir(diskPath).mkdir(name));
            } else {
                QVERIFY(QFile::copy(good + QLatin1Char('/') + name, diskPath + QLatin1Char('/') + name));
            }
        }
        if (fault == Fault::FullDisk)
            QVERIFY(disk.leaveRoom(static_cast<std::uint64_t>(room)));
        if (fault == Fault::ReadOnly)
            QVERIFY(disk.makeReadOnly());

        QVERIFY(QDir::setCurrent(diskPath));
        // A known text replaces the previous row's message, so a snapshot that reports nothing
        // cannot pass on an old one.
        frame().statusBarPanes().showMessage(QStringLiteral("before"));
        {
            // The log lies outside the faulty disk, so it can still be written. The inner block
            // ends the capture, and so flushes it, before the file is read.
            CapturedStdout captured(scratch.filePath(QStringLiteral("stdout.txt")));
            write(writer);
        }
        // Done before the checks, since a failing QVERIFY returns at once and would leave the
        // program inside the mount.
        QDir::setCurrent(started);

        QFile printed(scratch.filePath(QStringLiteral("stdout.txt")));
        QVERIFY(printed.open(QIODevice::ReadOnly));
        const QString lines = QString::fromLocal8Bit(printed.readAll());
        const QString pane = frame().statusBarPanes().currentMessage();
        if (writer == Writer::Snapshot) {
            QVERIFY2(pane.contains(QStringLiteral("qelt-snapshot.rgb")), qPrintable(pane));
            QVERIFY2(pane.contains(reason), qPrintable(pane));
        } else {
            // One failure line for each of the 15 files, whichever step failed.
            const int failures = int(lines.count(QStringLiteral("Error in opening file QELT-Region"))) +
                                 int(lines.count(QStringLiteral("Probably an error, I close the image file."))) +
                                 int(lines.count(QStringLiteral("Error in writing file QELT-Region")));
            // With 15 files, one that fails silently gives 14 and the row fails.
            QCOMPARE(failures, int(earlier.size()));
        }

        // Hidden entries are listed too, so a temporary file with a leading dot is also found.
        const QStringList left = QDir(diskPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString& name : left)
            QVERIFY2(!name.contains(QStringLiteral(".part")), qPrintable(name));
        if (fault == Fault::DirectoryInPlace) {
            for (const auto& [name, bytes] : earlier)
                QVERIFY2(QFileInfo(diskPath + QLatin1Char('/') + name).isDir(), qPrintable(name));
        } else {
            const std::map<QString, QByteArray> after = filesIn(diskPath);
            for (const auto& [name, bytes] : earlier) {
                // Presence is checked first because at() throws for a missing name, and the
                // message would not say which file was lost.
                QVERIFY2(after.count(name) == 1, qPrintable(name + " was lost"));
                QVERIFY2(after.at(name) == bytes, qPrintable(name + " is not the earlier file"));
            }
        }
    }
};

int main(int argc, char** argv)
{
    return test::runOnDesktopProgram<DesktopDisksTest>(argc, argv);
}

#include "desktop_disks_test.moc"
