// Big pictures through qelt-segment: a 12-megapixel photo-like picture with every occlusion
// mode stays within a memory figure per pixel, and a 3000 x 3000 white picture is one region
// of mean 255. Each run's time and peak memory are recorded as test properties.
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/program_process.h"
#include "tests/support/scratch_directory.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Peak memory a run may take per pixel of its picture, above the program's own baseline:
// the pixel grid (links 4 bytes, sums 12, labels 4, working colours 3), the sorted couples
// (8, and their keys 2 until the walk), the picture and the painted buffers.
constexpr long kBytesPerPixel = 40;

using ToolRun = qelt::test::ProgramRun;

// Runs qelt-segment in dir with the arguments. The peak memory reported for the child
// includes this process's resident memory at the start, so the caller keeps no large
// picture in memory meanwhile.
ToolRun runTool(const fs::path& dir, const std::vector<std::string>& args)
{
    return qelt::test::runProgram(QELT_SEGMENT_PATH, dir, args);
}

// The number after "key": in a JSON line.
long jsonNumber(const std::string& line, const std::string& key)
{
    const std::string quoted = "\"" + key + "\":";
    const std::size_t at = line.find(quoted);
    return at == std::string::npos ? -1 : std::atol(line.c_str() + at + quoted.size());
}

class BigPictures : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scratch_ = std::make_unique<qelt::test::ScratchDirectory>();
        // Measured first, while this process is small: a child's peak counts its parent's
        // memory up to the moment the program is started.
        baselineKiB();
    }
    static void TearDownTestSuite()
    {
        scratch_.reset();
    }

    static const fs::path& dir() { return scratch_->path(); }

    // The bundled sample photograph enlarged to 4000 x 3000, with a little grain, as a
    // camera would give it; made once.
    static const std::string& photo()
    {
        static const std::string name = [] {
            QImage source(QStringLiteral(QELT_SAMPLE_PICTURE));
            QImage image = source.scaled(4000, 3000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               .convertToFormat(QImage::Format_RGB888);
            std::uint32_t state = 12345;
            for (int y = 0; y < image.height(); ++y) {
                std::uint8_t* line = image.scanLine(y);
                for (int i = 0; i < image.width() * 3; ++i) {
                    state = state * 1664525u + 1013904223u;
                    const int grain = static_cast<int>(state >> 29) - 4;  // -4..3
                    line[i] = static_cast<std::uint8_t>(std::clamp(line[i] + grain, 0, 255));
                }
            }
            const std::string file = "photo.bmp";
            EXPECT_TRUE(image.save(QString::fromStdString((dir() / file).string()), "BMP"));
            return file;
        }();
        return name;
    }

    // The program's own peak memory, on a picture of four pixels.
    static long baselineKiB()
    {
        static const long baseline = [] {
            QImage tiny(2, 2, QImage::Format_RGB32);
            tiny.fill(Qt::gray);
            EXPECT_TRUE(tiny.save(QString::fromStdString((dir() / "tiny.bmp").string()), "BMP"));
            const ToolRun run = runTool(dir(), {"tiny.bmp", "-o", "tiny-out"});
            EXPECT_EQ(run.status, 0) << run.err;
            return run.peakKiB;
        }();
        return baseline;
    }

    void record(const ToolRun& run)
    {
        RecordProperty("seconds", std::to_string(run.seconds));
        RecordProperty("peakKiB", std::to_string(run.peakKiB));
        RecordProperty("baselineKiB", std::to_string(baselineKiB()));
    }

private:
    static std::unique_ptr<qelt::test::ScratchDirectory> scratch_;
};

std::unique_ptr<qelt::test::ScratchDirectory> BigPictures::scratch_;

class BigPhoto : public BigPictures, public testing::WithParamInterface<const char*> {};

TEST_P(BigPhoto, RunsWithinTheMemoryFigure)
{
    if (kSanitized)
        GTEST_SKIP() << "the sanitizers' own memory makes the figure meaningless, and the runs take minutes";
    const std::string mode = GetParam();
    const ToolRun run = runTool(dir(), {photo(), "-m", mode, "--json", "-o", "photo-" + mode});
    record(run);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(jsonNumber(run.out, "width"), 4000);
    EXPECT_EQ(jsonNumber(run.out, "height"), 3000);
    EXPECT_GE(jsonNumber(run.out, "regions"), 1);
    EXPECT_TRUE(fs::exists(dir() / ("photo-" + mode) / "segments.png"));
    EXPECT_TRUE(fs::exists(dir() / ("photo-" + mode) / "labels.npy"));

    const long pixels = 4000L * 3000L;
    const long ceilingKiB = baselineKiB() + pixels * kBytesPerPixel / 1024;
    EXPECT_LE(run.peakKiB, ceilingKiB) << "peak " << run.peakKiB << " KiB, " << (run.peakKiB - baselineKiB()) * 1024.0 / pixels
                                       << " bytes a pixel above the baseline of " << baselineKiB() << " KiB";
}

INSTANTIATE_TEST_SUITE_P(Cli, BigPhoto, testing::Values("none", "merge", "merge-sort"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

TEST_F(BigPictures, WhitePictureIsOneRegionOfMean255)
{
    {
        QImage white(3000, 3000, QImage::Format_RGB888);
        white.fill(Qt::white);
        ASSERT_TRUE(white.save(QString::fromStdString((dir() / "white.bmp").string()), "BMP"));
    }
    const ToolRun run = runTool(dir(), {"white.bmp", "--json", "-w", "mean", "-o", "white-out"});
    record(run);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(jsonNumber(run.out, "regions"), 1) << run.out;
    EXPECT_NE(run.out.find("\"largest_regions\":[9000000]"), std::string::npos) << run.out;

    const QImage mean(QString::fromStdString((dir() / "white-out" / "mean.png").string()));
    ASSERT_EQ(mean.size(), QSize(3000, 3000));
    const QImage rgb = mean.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < rgb.height(); ++y) {
        const std::uint8_t* line = rgb.constScanLine(y);
        ASSERT_TRUE(std::all_of(line, line + 3 * rgb.width(), [](std::uint8_t v) { return v == 255; }))
            << "row " << y << " of the mean picture is not white";
    }
}

}  // namespace
