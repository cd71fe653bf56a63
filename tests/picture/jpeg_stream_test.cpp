/*
 * Checks that a JPEG stream cut short is told from a whole one, and that picture reading acts on
 * the difference. The streams are encoded in memory by Qt from one small generated image, then
 * altered: cut to a prefix, followed by extra bytes, or given an extra segment near the start.
 * Some go straight to checkJpegComplete through a small wrapper, others through readPictureData.
 */
#include "picture/picture_file.h"
#include "picture/jpeg_stream.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qelt {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes jpegOf(bool progressive)
{
    QImage image(40, 24, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 6, y * 10, (x * y) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(image));
    return {bytes.begin(), bytes.end()};
}

// The same JPEG with an application segment right after the start mark, holding bytes
// that look like an end-of-image mark (as an embedded thumbnail does).
Bytes withThumbnailLikeSegment(const Bytes& jpeg)
{
    // 0xFF 0xE1 opens the segment and 0x0008 is its length, counting the two length bytes and the
    // six after them. A plain search for 0xFF 0xD9 would stop here and take a file cut further on
    // for a whole one.
    const Bytes segment{0xFF, 0xE1, 0x00, 0x08, 0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9};
    Bytes out = jpeg;
    out.insert(out.begin() + 2, segment.begin(), segment.end());
    return out;
}

Outcome<> check(const Bytes& bytes) { return checkJpegComplete(bytes.data(), bytes.size()); }

struct Stream {
    const char* name;
    Bytes bytes;
};

class JpegStreams : public testing::TestWithParam<Stream> {};

TEST_P(JpegStreams, PassWholeAndAreRefusedWhenCutAnywhere)
{
    const Bytes& whole = GetParam().bytes;
    EXPECT_TRUE(check(whole).ok()) << check(whole).error();
    // Starts at 3 because the two start bytes alone are not yet taken for a JPEG (see
    // OtherFilesAreNotJpeg). The last length tried lacks a single byte, half of the end mark.
    for (std::size_t keep = 3; keep < whole.size(); ++keep) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));
        const auto problem = check(cut);
        ASSERT_FALSE(problem.ok()) << "kept " << keep << " of " << whole.size();
        EXPECT_NE(problem.error().find("the file is truncated"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Picture, JpegStreams,
                         testing::Values(Stream{"Baseline", jpegOf(false)}, Stream{"Progressive", jpegOf(true)},
                                         Stream{"ThumbnailLike", withThumbnailLikeSegment(jpegOf(false))}),
                         [](const testing::TestParamInfo<Stream>& info) { return std::string(info.param.name); });

TEST(Picture, JpegWithBytesAfterItsEndLoads)
{
    Bytes jpeg = jpegOf(false);
    jpeg.insert(jpeg.end(), {'t', 'r', 'a', 'i', 'l', 'e', 'r', 0xFF, 0x00});
    EXPECT_TRUE(check(jpeg).ok());
    const Outcome<DecodedPicture> result = readPictureData(jpeg.data(), jpeg.size(), "trailer.jpg");
    EXPECT_TRUE(result.ok()) << result.error();
}

TEST(Picture, CutJpegIsRefusedWithoutAPartialPicture)
{
    const Bytes jpeg = jpegOf(true);
    const Outcome<DecodedPicture> result = readPictureData(jpeg.data(), jpeg.size() * 2 / 3, "cut.jpg");
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("cut.jpg: the file is truncated", 0), 0u) << result.error();
}

TEST(Picture, OtherFilesAreNotJpeg)
{
    const Bytes png{0x89, 'P', 'N', 'G'};
    const Bytes almost{0xFF, 0xD8};
    EXPECT_FALSE(looksLikeJpeg(png.data(), png.size()));
    EXPECT_FALSE(looksLikeJpeg(almost.data(), almost.size()));
    // PNG data passes: the check refuses cut JPEGs, not other formats.
    EXPECT_TRUE(check(png).ok());
}

}  // namespace
}  // namespace qelt
