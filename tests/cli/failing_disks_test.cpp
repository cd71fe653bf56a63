// Files written where writing fails: a full disk (with room for small files or not even
// that), a read-only file system, a directory in a file's place, a full standard output.
// Whatever the writer, a failure is reported with the file and the system's reason, a file
// under its final name is complete (the earlier good one, or the new one), and no temporary
// file stays behind. Root ignores permissions, so the failures come from the file system
// itself: small tmpfs mounts (skipped where mounting is not allowed) and /dev/full.
#include "engine/pixel_grid.h"
#include "run/region_export.h"
#include "tests/support/progress_capture.h"
#include "tests/support/program_process.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/small_disk.h"

#include <QImage>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qelt {
namespace {

namespace fs = std::filesystem;
using test::ScratchDirectory;
using test::SmallDisk;

const char* const kSample = QELT_SAMPLE_PHOTO;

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

// The region export where no file can even be opened: every file is reported, largest
// region first, and the export does not stop at the first.
struct Unwritable {
    const char* name;
    bool readOnlyMount;  // else a regular file stands where the directory should be
};

class UnwritablePlaces : public testing::TestWithParam<Unwritable> {};

TEST_P(UnwritablePlaces, ReportEveryFileAndWriteNothing)
{
    const Unwritable& place = GetParam();
    ScratchDirectory scratch;
    fs::path directory = scratch.path() / "place";
    std::unique_ptr<SmallDisk> disk;
    if (place.readOnlyMount) {
        disk = std::make_unique<SmallDisk>(directory, "1m");
        if (!disk->mounted() || !disk->makeReadOnly())
            GTEST_SKIP() << "tmpfs cannot be mounted here";
    } else {
        std::ofstream(directory) << "not a directory";
    }
    PixelGrid grid = threeRegions(12, 4);
    const std::vector<std::uint8_t> picture(grid.pixelCount() * 3, 0);
    test::Output out;
    QuietTiff quiet;
    const ExportResult result =
        exportLargestRegions(grid, picture.data(), -1, RegionFileOptions{.directory = directory.string()}, out.sink());

    std::string expected;
    for (const char* name : {"QELT-Region00.tif", "QELT-Region01.tif", "QELT-Region02.tif"})
        expected += "Error in opening file " + (directory / name).string() + "\n";
    EXPECT_EQ(out.text(), expected);
    EXPECT_EQ(result.failed.size(), 3u);
    for (const FileFailure& failure : result.failed)
        EXPECT_EQ(failure.reason, place.readOnlyMount ? "Read-only file system" : "Not a directory");
    EXPECT_EQ(namesIn(scratch.path()), std::vector<std::string>{"place"});
    if (place.readOnlyMount) {
        EXPECT_TRUE(namesIn(directory).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(FailingDisks, UnwritablePlaces,
                         testing::Values(Unwritable{"UnderARegularFile", false}, Unwritable{"ReadOnlyMount", true}),
                         [](const testing::TestParamInfo<Unwritable>& info) { return std::string(info.param.name); });

// A disk that fills up at every point of a file: within the rows, at the last strip, at the
// directory, at the sync. Whatever is lost is reported and leaves nothing; a file that is
// not reported lost is whole.
TEST(FailingDisks, FullDiskLosesNoFileSilently)
{
    ScratchDirectory scratch;
    SmallDisk disk(scratch.path() / "disk", "64k");
    if (!disk.mounted())
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    constexpr int kWidth = 128;  // 512 bytes a row: the 64 KiB disk fills near 127 rows
    QuietTiff quiet;
    for (int height = 110; height <= 140; ++height) {
        const fs::path path = disk.path() / "QELT-Region00.tif";
        test::Output out;
        const Outcome<> written = writeRgbaTiff(path.string(), kWidth, height,
                                                std::vector<std::uint8_t>(kWidth * height * 4, 77), out.sink());
        const std::string text = out.text();
        if (!written) {
            EXPECT_EQ(written.error(), "No space left on device") << "height " << height;
            EXPECT_TRUE(text == "Probably an error, I close the image file.\n" ||
                        text == "Error in writing file " + path.string() + "\n")
                << text;
            EXPECT_FALSE(fs::exists(path)) << "height " << height;
        } else {
            EXPECT_EQ(text, "");
            EXPECT_TRUE(wholeTiff(path, kWidth, height)) << "a lost file went unreported, height " << height;
        }
        for (const std::string& name : namesIn(disk.path()))
            EXPECT_EQ(name, "QELT-Region00.tif") << "left behind, height " << height;
        fs::remove(path);
    }
}

// The tool's writers, each against each fault. A good run first gives the files the tool
// writes; they are put in place as an earlier run's files, then the fault is made and the
// tool runs again. Runs are deterministic, so every file under a final name must equal the
// good run's byte for byte, failure or not.
struct Writer {
    const char* name;
    std::vector<std::string> args;
};

enum class Fault { FullDisk, ReadOnly, DirectoryInPlace };

struct FaultCase {
    const char* name;
    Fault fault;
    std::uint64_t room;  // bytes left on a full disk
    const char* reason;
};

class ToolWriters : public testing::TestWithParam<std::tuple<Writer, FaultCase>> {
protected:
    void SetUp() override
    {
        work_ = scratch_.path() / "work";
        fs::create_directories(work_);
        fs::copy_file(kSample, work_ / "photo.png");
    }

    test::ProgramRun tool(const std::vector<std::string>& args, const fs::path& out = {}) const
    {
        return test::runProgram(QELT_SEGMENT_PATH, work_, args, out);
    }

    ScratchDirectory scratch_;
    fs::path work_;
};

TEST_P(ToolWriters, FailLoudlyAndKeepEveryFileWhole)
{
    const auto& [writer, fault] = GetParam();
    std::vector<std::string> args{"photo.png", "-o"};

    // The good run, and its files as an earlier run left them.
    const fs::path good = scratch_.path() / "good";
    args.push_back(good.string());
    args.insert(args.end(), writer.args.begin(), writer.args.end());
    const test::ProgramRun first = tool(args);
    ASSERT_EQ(first.status, 0) << first.err;
    std::map<std::string, std::string> files;
    for (const std::string& name : namesIn(good))
        files[name] = test::readWholeFile(good / name);

    SmallDisk disk(scratch_.path() / "disk", "64m");
    if (!disk.mounted())
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    std::uint64_t largest = 0;
    for (const auto& [name, bytes] : files) {
        largest = std::max<std::uint64_t>(largest, bytes.size());
        if (fault.fault == Fault::DirectoryInPlace)
            fs::create_directory(disk.path() / name);
        else
            fs::copy_file(good / name, disk.path() / name);
    }
    bool mustFail = true;
    if (fault.fault == Fault::FullDisk) {
        ASSERT_TRUE(disk.leaveRoom(fault.room));
        mustFail = largest > fault.room;
    } else if (fault.fault == Fault::ReadOnly) {
        ASSERT_TRUE(disk.makeReadOnly());
    }

    args[2] = disk.path().string();
    const test::ProgramRun run = tool(args);
    if (mustFail) {
        EXPECT_EQ(run.status, 1) << run.err;
    }
    if (run.status != 0) {
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(disk.path().string() + "/"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(fault.reason), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    for (const std::string& name : namesIn(disk.path())) {
        EXPECT_EQ(name.find(".part"), std::string::npos) << "temporary file left: " << name;
        if (name == ".filler" || fault.fault == Fault::DirectoryInPlace)
            continue;
        ASSERT_TRUE(files.count(name)) << "unexpected file " << name;
        EXPECT_TRUE(test::readWholeFile(disk.path() / name) == files[name]) << name << " is not whole";
    }
    if (fault.fault == Fault::DirectoryInPlace) {
        for (const auto& [name, bytes] : files)
            EXPECT_TRUE(fs::is_directory(disk.path() / name)) << name;
    } else {
        // Each earlier file is still there, or was replaced by a whole one.
        for (const auto& [name, bytes] : files)
            EXPECT_TRUE(fs::exists(disk.path() / name)) << name << " was lost";
    }
}

INSTANTIATE_TEST_SUITE_P(
    FailingDisks, ToolWriters,
    testing::Combine(testing::Values(Writer{"Png", {"-w", "segments,mean"}}, Writer{"Npy", {"-w", "labels"}},
                                     Writer{"RegionTiffs", {"-x", "-w", "segments"}}),
                     testing::Values(FaultCase{"FullWithRoomForNothing", Fault::FullDisk, 4096, "No space left on device"},
                                     FaultCase{"FullWithRoomForSmallFiles", Fault::FullDisk, 64 * 1024,
                                               "No space left on device"},
                                     FaultCase{"ReadOnly", Fault::ReadOnly, 0, "Read-only file system"},
                                     FaultCase{"DirectoryInPlace", Fault::DirectoryInPlace, 0, "Is a directory"})),
    [](const testing::TestParamInfo<std::tuple<Writer, FaultCase>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// The standard output as the file that fails: a full device, a file on a full disk. The
// lines of many pictures overflow any buffer, so a failure cannot hide until the end.
struct OutputCase {
    const char* name;
    bool json;
    bool devFull;  // else a file on a full disk
};

class ToolOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(ToolOutput, AFailedLineFailsTheRun)
{
    const OutputCase& c = GetParam();
    ScratchDirectory scratch;
    const fs::path work = scratch.path() / "work";
    fs::create_directories(work);
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(qRgb(40, 90, 200));
    std::vector<std::string> args{"-o", "out", "-w", "segments"};
    for (int i = 0; i < 40; ++i) {
        const std::string name = "picture-with-a-long-name-" + std::to_string(i) + ".bmp";
        ASSERT_TRUE(picture.save(QString::fromStdString((work / name).string()), "BMP"));
        args.push_back(name);
    }
    if (c.json)
        args.push_back("--json");

    fs::path out = "/dev/full";
    std::unique_ptr<SmallDisk> disk;
    if (!c.devFull) {
        disk = std::make_unique<SmallDisk>(scratch.path() / "disk", "1m");
        if (!disk->mounted())
            GTEST_SKIP() << "tmpfs cannot be mounted here";
        ASSERT_TRUE(disk->leaveRoom(4096));
        out = disk->path() / "runs.jsonl";
    }
    const test::ProgramRun run = test::runProgram(QELT_SEGMENT_PATH, work, args, out);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("qelt-segment: standard output: No space left on device"), std::string::npos) << run.err;
    // The pictures themselves were all done.
    EXPECT_EQ(namesIn(work / "out").size(), 40u);
}

INSTANTIATE_TEST_SUITE_P(FailingDisks, ToolOutput,
                         testing::Values(OutputCase{"JsonToDevFull", true, true},
                                         OutputCase{"SummaryToDevFull", false, true},
                                         OutputCase{"JsonToAFullDisk", true, false}),
                         [](const testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

TEST(FailingDisks, VersionToAFullDeviceFails)
{
    ScratchDirectory scratch;
    const test::ProgramRun run = test::runProgram(QELT_SEGMENT_PATH, scratch.path(), {"--version"}, "/dev/full");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
}

// A run ended by SIGINT or SIGTERM while it writes large region files removes its
// temporary file and exits with 128 + the signal's number.
class Interrupted : public testing::TestWithParam<int> {};

TEST_P(Interrupted, RunRemovesItsTemporaryFiles)
{
    const int signal = GetParam();
    ScratchDirectory scratch;
    const fs::path work = scratch.path() / "work";
    fs::create_directories(work / "out");
    QImage photo(QString::fromUtf8(kSample));
    ASSERT_FALSE(photo.isNull());
    ASSERT_TRUE(photo.scaled(2048, 2048).save(QString::fromStdString((work / "big.png").string()), "PNG"));

    test::ProgramProcess process(QELT_SEGMENT_PATH, work, {"big.png", "-x", "-w", "labels", "-o", "out"});
    // Wait until a region file is being written, then interrupt.
    bool seen = false;
    for (int i = 0; i < 60000 && !seen; ++i) {
        for (const std::string& name : namesIn(work / "out"))
            seen = seen || name.find(".part") != std::string::npos;
        if (!seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(seen) << "no region file was started";
    ::kill(process.pid(), signal);
    const test::ProgramRun run = process.wait();
    EXPECT_EQ(run.status, 128 + signal) << run.err;
    for (const std::string& name : namesIn(work / "out")) {
        EXPECT_EQ(name.find(".part"), std::string::npos) << "temporary file left: " << name;
        EXPECT_TRUE(wholeTiff(work / "out" / name, 2048, 2048)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(FailingDisks, Interrupted, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "Sigint" : "Sigterm");
                         });

}  // namespace
}  // namespace qelt
