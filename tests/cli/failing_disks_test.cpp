// Region files written where writing fails: a path under a regular file, a read-only file
// system, a full device, a name taken by a directory. Each lost file is reported with its
// message, the export and the run go on, and the command-line tool leaves no partial file
// under a final name. Root ignores permissions, so the failures come from the file system
// itself: small tmpfs mounts (skipped where mounting is not allowed) and /dev/full.
#include "engine/pixel_grid.h"
#include "run/region_export.h"

#include <QImage>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qelt {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh directory under the system's temporary directory, removed with everything in it.
class Scratch {
public:
    Scratch()
    {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string clean;
        for (char c : name)
            clean += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
        path_ = fs::temp_directory_path() / ("qelt-disks-" + clean + "-" + std::to_string(::getpid()));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A tmpfs of a given size mounted on a directory, optionally read-only; unmounted at the end.
class SmallDisk {
public:
    SmallDisk(const fs::path& where, const std::string& size, bool readOnly) : where_(where)
    {
        fs::create_directories(where_);
        const std::string options = "size=" + size + ",mode=0755";
        mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(where_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }

private:
    fs::path where_;
    bool mounted_ = false;
};

// Collects what a sink prints.
class Captured {
public:
    Captured() : file_(std::tmpfile()) {}
    ~Captured()
    {
        if (file_)
            std::fclose(file_);
    }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;

    ProgressSink sink() const { return ProgressSink{file_}; }
    std::string text() const
    {
        std::fflush(file_);
        std::rewind(file_);
        std::string out;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
            out.append(buffer, n);
        return out;
    }

private:
    std::FILE* file_;
};

// libtiff's own complaints go to the standard error; the tests want only the export's lines.
class QuietTiff {
public:
    QuietTiff() : errors_(TIFFSetErrorHandler(nullptr)), warnings_(TIFFSetWarningHandler(nullptr)) {}
    ~QuietTiff()
    {
        TIFFSetErrorHandler(errors_);
        TIFFSetWarningHandler(warnings_);
    }

private:
    TIFFErrorHandler errors_;
    TIFFErrorHandler warnings_;
};

std::vector<std::string> namesIn(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A width x height grid of three regions of different sizes: the left half, the next third
// and the last sixth of the columns (width a multiple of 6).
PixelGrid threeRegions(int width, int height)
{
    PixelGrid grid;
    std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height * 3, 0);
    RandomStream random;
    buildPixelGrid(image.data(), grid, width, height, random);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const int first = c < width / 2 ? 0 : c < width * 5 / 6 ? width / 2 : width * 5 / 6;
            const std::uint32_t anchor = grid.index(0, first);
            uniteRegions(grid, findRoot(grid, grid.index(r, c)), findRoot(grid, anchor));
        }
    return grid;
}

// Whether a file is a whole region file of the given size: every scanline can be read back.
bool wholeTiff(const fs::path& path, int width, int height)
{
    std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(TIFFOpen(path.c_str(), "r"), &TIFFClose);
    if (!tif)
        return false;
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    if (w != static_cast<std::uint32_t>(width) || h != static_cast<std::uint32_t>(height))
        return false;
    std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tif.get())));
    for (std::uint32_t row = 0; row < h; ++row)
        if (TIFFReadScanline(tif.get(), line.data(), row, 0) != 1)
            return false;
    return true;
}

// Where the export is sent, and what must come of it.
struct Unwritable {
    const char* name;
    bool needsMount;  // the case mounts a read-only tmpfs
};

class UnwritablePlaces : public testing::TestWithParam<Unwritable> {};

TEST_P(UnwritablePlaces, ReportEveryFileAndWriteNothing)
{
    const Unwritable& place = GetParam();
    for (const bool atomic : {false, true}) {
        Scratch scratch;
        fs::path directory;
        std::unique_ptr<SmallDisk> disk;
        if (place.needsMount) {
            directory = scratch.path() / "read-only";
            disk = std::make_unique<SmallDisk>(directory, "1m", true);
            if (!disk->mounted())
                GTEST_SKIP() << "tmpfs cannot be mounted here";
        } else {
            // A regular file where a directory should be.
            std::ofstream(scratch.path() / "file") << "not a directory";
            directory = scratch.path() / "file";
        }
        PixelGrid grid = threeRegions(12, 4);
        Captured out;
        QuietTiff quiet;
        exportLargestRegions(grid, -1, RegionFileOptions{directory.string(), atomic}, out.sink());

        // All three files are reported, largest region first; the export does not stop at the first.
        std::string expected;
        for (const char* name : {"QELT-Region00.tif", "QELT-Region01.tif", "QELT-Region02.tif"})
            expected += "Error in opening file " + (directory / name).string() + "\n";
        EXPECT_EQ(out.text(), expected) << "atomic " << atomic;
        EXPECT_EQ(namesIn(scratch.path()), std::vector<std::string>{directory.filename().string()});
        if (place.needsMount) {
            EXPECT_TRUE(namesIn(directory).empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FailingDisks, UnwritablePlaces,
                         testing::Values(Unwritable{"UnderARegularFile", false}, Unwritable{"ReadOnlyMount", true}),
                         [](const testing::TestParamInfo<Unwritable>& info) { return std::string(info.param.name); });

TEST(FailingDisks, FullDeviceIsReported)
{
    // Written in place only: a temporary file renamed over the device would replace it.
    Captured out;
    QuietTiff quiet;
    writeRgbaTiff("/dev/full", 8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 9), false, out.sink());
    const std::string text = out.text();
    EXPECT_TRUE(text == "Error in opening file /dev/full\n" || text == "Probably an error, I close the image file.\n" ||
                text == "Error in writing file /dev/full\n")
        << text;
}

// A disk that fills up at every point of a file: within the rows, at the last strip, at the
// directory. Whatever is lost is reported; a file that is not reported lost is whole; the
// atomic writer leaves only whole files under their names and no temporary file at all.
TEST(FailingDisks, FullDiskLosesNoFileSilently)
{
    Scratch scratch;
    const fs::path disk = scratch.path() / "disk";
    SmallDisk mount(disk, "64k", false);
    if (!mount.mounted())
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    constexpr int kWidth = 128;  // 512 bytes a row: the 64 KiB disk fills near 127 rows
    QuietTiff quiet;
    for (const bool atomic : {false, true})
        for (int height = 110; height <= 140; ++height) {
            const fs::path path = disk / "QELT-Region00.tif";
            Captured out;
            writeRgbaTiff(path.string(), kWidth, height, std::vector<std::uint8_t>(kWidth * height * 4, 77), atomic,
                          out.sink());
            const std::string text = out.text();
            const bool reported = !text.empty();
            if (reported) {
                EXPECT_TRUE(text == "Probably an error, I close the image file.\n" ||
                            text == "Error in writing file " + path.string() + "\n")
                    << text;
                if (atomic) {
                    EXPECT_FALSE(fs::exists(path)) << "height " << height;
                }
            } else {
                EXPECT_TRUE(wholeTiff(path, kWidth, height)) << "a lost file went unreported, height " << height
                                                            << (atomic ? ", atomic" : "");
            }
            for (const std::string& name : namesIn(disk))
                EXPECT_EQ(name, "QELT-Region00.tif") << "left behind, height " << height;
            fs::remove(path);
        }
}

// The command-line tool, run on pictures whose region files cannot all be written.
class ToolOnFailingDisks : public testing::Test {
protected:
    void SetUp() override
    {
        work_ = scratch_.path() / "work";
        fs::create_directories(work_);
        // Three bands of colour, so the export writes three files.
        QImage picture(96, 64, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, x < 32 ? qRgb(200, 30, 30) : x < 64 ? qRgb(30, 30, 200) : qRgb(30, 180, 60));
        ASSERT_TRUE(picture.save(QString::fromStdString((work_ / "a.bmp").string()), "BMP"));
        ASSERT_TRUE(picture.save(QString::fromStdString((work_ / "b.bmp").string()), "BMP"));
    }

    struct Outcome {
        int status = -1;
        std::string out;
        std::string err;
    };

    static std::string quote(const std::string& text)
    {
        std::string out = "'";
        for (char c : text)
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }

    Outcome run(const std::vector<std::string>& args) const
    {
        std::string command = "cd " + quote(work_.string()) + " && " + quote(QELT_SEGMENT_PATH);
        for (const std::string& arg : args) {
            command += ' ';
            command += quote(arg);
        }
        const fs::path out = scratch_.path() / "out.txt", err = scratch_.path() / "err.txt";
        command += " </dev/null >";
        command += quote(out.string());
        command += " 2>";
        command += quote(err.string());
        Outcome outcome;
        const int status = std::system(command.c_str());
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.out = slurp(out);
        outcome.err = slurp(err);
        return outcome;
    }

    // Every region file left in a folder is whole, and nothing but finished files is there.
    static void expectOnlyWholeFiles(const fs::path& dir)
    {
        for (const std::string& name : namesIn(dir)) {
            EXPECT_EQ(name.find(".part"), std::string::npos) << "temporary file left: " << name;
            if (name.rfind("QELT-Region", 0) == 0 && fs::is_regular_file(dir / name)) {
                EXPECT_TRUE(wholeTiff(dir / name, 96, 64)) << "partial file under its final name: " << name;
            }
        }
    }

    Scratch scratch_;
    fs::path work_;
};

TEST_F(ToolOnFailingDisks, FullDiskFailsThePictureAndLeavesOnlyWholeFiles)
{
    // Room for the first region file (24 KiB) and a part of the second.
    const fs::path disk = scratch_.path() / "disk";
    SmallDisk mount(disk, "40k", false);
    if (!mount.mounted())
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    const Outcome o = run({"a.bmp", "-x", "-v", "-w", "segments", "-o", disk.string()});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("a.bmp: the region files cannot all be written"), std::string::npos) << o.err;
    EXPECT_TRUE(o.err.find("Probably an error, I close the image file.\n") != std::string::npos ||
                o.err.find("Error in writing file ") != std::string::npos)
        << o.err;
    expectOnlyWholeFiles(disk);
}

TEST_F(ToolOnFailingDisks, ReadOnlyFolderFailsThePictureWithEveryFileNamed)
{
    const fs::path disk = scratch_.path() / "disk";
    SmallDisk mount(disk, "1m", true);
    if (!mount.mounted())
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    const Outcome o = run({"a.bmp", "-x", "-v", "-o", disk.string()});
    EXPECT_EQ(o.status, 1);
    for (const char* name : {"QELT-Region00.tif", "QELT-Region01.tif", "QELT-Region02.tif"})
        EXPECT_NE(o.err.find("Error in opening file " + (disk / name).string() + "\n"), std::string::npos) << o.err;
    EXPECT_TRUE(namesIn(disk).empty());
}

TEST_F(ToolOnFailingDisks, NameTakenByADirectoryFailsThatPictureOnlyAndTheRunGoesOn)
{
    fs::create_directories(work_ / "out/a/QELT-Region00.tif");
    const Outcome o = run({"a.bmp", "b.bmp", "-x", "-o", "out"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("a.bmp: the region files cannot all be written (Error in writing file out/a/QELT-Region00.tif)"),
              std::string::npos)
        << o.err;
    // The directory stays; the files the export could write are whole; the next picture is done.
    EXPECT_TRUE(fs::is_directory(work_ / "out/a/QELT-Region00.tif"));
    expectOnlyWholeFiles(work_ / "out/a");
    EXPECT_NE(o.out.find("b.bmp: 96 x 64 pixels, 3 regions"), std::string::npos) << o.out;
    for (const char* name : {"QELT-Region00.tif", "QELT-Region01.tif", "QELT-Region02.tif"})
        EXPECT_TRUE(wholeTiff(work_ / "out/b" / name, 96, 64)) << name;
}

}  // namespace
}  // namespace qelt
