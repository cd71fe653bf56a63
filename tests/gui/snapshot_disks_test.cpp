// Snapshots saved where the file system refuses them even to root: a read-only mount and a
// full one (small tmpfs mounts, skipped where mounting is not allowed). The failure is
// reported with the path and the system's reason, no partial file is left, and an earlier
// snapshot under the same name survives whole.
#include "view/snapshot.h"

#include <QDir>
#include <QFile>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <dlfcn.h>
#include <link.h>
#include <sys/mount.h>

using qelt::SaveSnapshot;

namespace {

class GreyWidget : public QOpenGLWidget {
protected:
    void paintGL() override
    {
        QOpenGLFunctions* gl = context()->functions();
        gl->glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
        gl->glClear(GL_COLOR_BUFFER_BIT);
    }
};

// A tmpfs of the given size mounted on a directory; unmounted at the end.
class SmallDisk {
public:
    SmallDisk(const QString& where, const char* size, bool readOnly) : where_(QFile::encodeName(where))
    {
        const QByteArray options = QByteArray("size=") + size + ",mode=0755";
        mounted_ = ::mount("tmpfs", where_.constData(), "tmpfs", readOnly ? MS_RDONLY : 0, options.constData()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(where_.constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }

private:
    QByteArray where_;
    bool mounted_ = false;
};

// Keeps the loaded Mesa drivers mapped until exit, so that the leak checker does not report
// what only an unloaded driver's data still points to.
void keepGraphicsDriversLoaded()
{
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "_dri.so") != nullptr)
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

QStringList listing(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

}  // namespace

class SnapshotDisksTest : public QObject {
    Q_OBJECT

private slots:
    void cleanupTestCase() { keepGraphicsDriversLoaded(); }

    void failsWholeOnARefusingDisk_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QString>("reason");

        // The earlier file is found unwritable before anything is created.
        QTest::newRow("read-only file system") << true << "not writable";
        // The 200 x 100 snapshot takes 60 KiB; the disk has 16 KiB, half of it taken already.
        QTest::newRow("full disk") << false << "No space left on device";
    }

    void failsWholeOnARefusingDisk()
    {
        QFETCH(bool, readOnly);
        QFETCH(QString, reason);

        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString disk = scratch.filePath(QStringLiteral("disk"));
        QVERIFY(QDir().mkpath(disk));
        SmallDisk mount(disk, "16k", false);
        if (!mount.mounted())
            QSKIP("tmpfs cannot be mounted here");

        // An earlier snapshot, which a failed save must leave as it was.
        const QString path = disk + QStringLiteral("/qelt-snapshot.rgb");
        const QByteArray earlier = QByteArray("P6\n2 1\n255\n") + QByteArray(6, '\x7f') + QByteArray(8000, '\0');
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(earlier), earlier.size());
        }
        if (readOnly)
            QCOMPARE(::mount(nullptr, QFile::encodeName(disk).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

        GreyWidget widget;
        widget.resize(200, 100);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        widget.grabFramebuffer();
        widget.makeCurrent();
        const QString message = SaveSnapshot(path);
        widget.doneCurrent();

        QVERIFY2(message.contains(QDir::toNativeSeparators(path)), qPrintable(message));
        QVERIFY2(message.contains(reason), qPrintable(message));
        QCOMPARE(listing(disk), QStringList{QStringLiteral("qelt-snapshot.rgb")});
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == earlier);
    }
};

QTEST_MAIN(SnapshotDisksTest)
#include "snapshot_disks_test.moc"
