/*
 * Checks computeTextureLayout and shrinkPicture against tables of worked cases, without any window
 * or OpenGL context. Qt Test pairs each test slot with the slot of the same name plus "_data" and
 * runs the test once per row of that table. QFETCH finds a value by its column's name and type, so
 * a renamed or retyped column must change in both slots. The rows share no state, so their order
 * is free.
 */
#include "view/texture_image.h"

#include <QTest>

#include <cstdint>
#include <vector>

using qelt::computeTextureLayout;
using Pixels = std::vector<std::uint8_t>;

// The power-of-two texture of a picture, the texture coordinates of its edges, and the
// picture shrunk for a texture size limit that its own texture would pass.
class TextureLayoutTest : public QObject {
    Q_OBJECT

private slots:
    // The first three columns are the inputs, the other six the expected layout; each row must
    // stream its values in that order. When both picture sides equal the texture's, the expected
    // coordinates are 1.0. Otherwise each is (side - 1) / texture side, even for a side that fills
    // the texture.
    void layout_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("imageWidth");
        QTest::addColumn<int>("imageHeight");
        QTest::addColumn<int>("textureWidth");
        QTest::addColumn<int>("textureHeight");
        QTest::addColumn<double>("sMax");
        QTest::addColumn<double>("tMax");

        // Within the limit: the picture keeps its size.
        QTest::newRow("256x256 both powers of two") << 256 << 256 << 16384 << 256 << 256 << 256 << 256 << 1.0 << 1.0;
        // The sides round up to 512 and 256, giving 299/512 and 199/256.
        QTest::newRow("300x200") << 300 << 200 << 16384 << 300 << 200 << 512 << 256 << 0.583984375 << 0.77734375;
        // The width fills its texture side, yet sMax is 511/512 and not 1.0, because the height
        // does not.
        QTest::newRow("512x300 one side a power of two")
            << 512 << 300 << 16384 << 512 << 300 << 512 << 512 << 0.998046875 << 0.583984375;
        QTest::newRow("640x480") << 640 << 480 << 16384 << 640 << 480 << 1024 << 512 << 0.6240234375 << 0.935546875;
        QTest::newRow("1x1") << 1 << 1 << 16384 << 1 << 1 << 1 << 1 << 1.0 << 1.0;
        // A single column gives (1 - 1) / 1 = 0, while three rows in a texture of four give 2/4.
        QTest::newRow("1x3") << 1 << 3 << 16384 << 1 << 3 << 1 << 4 << 0.0 << 0.5;
        QTest::newRow("2x1 powers of two, unequal") << 2 << 1 << 16384 << 2 << 1 << 2 << 1 << 1.0 << 1.0;
        QTest::newRow("257x1 just above a power") << 257 << 1 << 16384 << 257 << 1 << 512 << 1 << 0.5 << 0.0;
        QTest::newRow("16384x3") << 16384 << 3 << 16384 << 16384 << 3 << 16384 << 4 << 16383.0 / 16384.0 << 0.5;
        QTest::newRow("10000x10000 texture at the limit")
            << 10000 << 10000 << 16384 << 10000 << 10000 << 16384 << 16384 << 9999.0 / 16384 << 9999.0 / 16384;
        QTest::newRow("300x200, a limit that is no power of two")
            << 300 << 200 << 512 << 300 << 200 << 512 << 256 << 0.583984375 << 0.77734375;

        // Beyond the limit: the longer side becomes the largest power of two within it,
        // the other keeps the ratio to the nearest pixel.
        QTest::newRow("20000x2500 above 16384") << 20000 << 2500 << 16384 << 16384 << 2048 << 16384 << 2048 << 1.0 << 1.0;
        // The height scales to 40 * 16384 / 20000 = 32.77, which rounds to 33 and needs a texture
        // side of 64; tMax is then 32/64.
        QTest::newRow("20000x40 above 16384")
            << 20000 << 40 << 16384 << 16384 << 33 << 16384 << 64 << 16383.0 / 16384 << 0.5;
        QTest::newRow("16385x1 just above 16384") << 16385 << 1 << 16384 << 16384 << 1 << 16384 << 1 << 1.0 << 1.0;
        QTest::newRow("2500x20000 tall") << 2500 << 20000 << 16384 << 2048 << 16384 << 2048 << 16384 << 1.0 << 1.0;
        // The width would scale to about 0.00016 and round to zero, so a minimum of one pixel
        // applies.
        QTest::newRow("1x100000000, the short side kept at one")
            << 1 << 100000000 << 16384 << 1 << 16384 << 1 << 16384 << 1.0 << 1.0;
        QTest::newRow("300x200 above 256") << 300 << 200 << 256 << 256 << 171 << 256 << 256 << 255.0 / 256 << 170.0 / 256;
        // The picture itself fits within 300, but its texture would be 512 wide, so it is shrunk
        // to 256. The height becomes 200 * 256 / 300 = 170.67, rounded to 171.
        QTest::newRow("300x200 above 300, no power of two")
            << 300 << 200 << 300 << 256 << 171 << 256 << 256 << 255.0 / 256 << 170.0 / 256;
        QTest::newRow("257x1 above 256") << 257 << 1 << 256 << 256 << 1 << 256 << 1 << 1.0 << 1.0;
        QTest::newRow("640x480 above a limit of one") << 640 << 480 << 1 << 1 << 1 << 1 << 1 << 1.0 << 1.0;
    }

    void layout()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, limit);
        QFETCH(int, imageWidth);
        QFETCH(int, imageHeight);
        QFETCH(int, textureWidth);
        QFETCH(int, textureHeight);
        QFETCH(double, sMax);
        QFETCH(double, tMax);

        const qelt::TextureLayout layout = computeTextureLayout(width, height, limit);
        QCOMPARE(layout.imageWidth, imageWidth);
        QCOMPARE(layout.imageHeight, imageHeight);
        // The flag is expected exactly when either side has changed.
        QCOMPARE(layout.shrunk, imageWidth != width || imageHeight != height);
        QCOMPARE(layout.textureWidth, textureWidth);
        QCOMPARE(layout.textureHeight, textureHeight);
        // Exact values: all of them are sums of powers of two.
        QVERIFY2(layout.sMax == sMax, qPrintable(QString::number(layout.sMax, 'g', 17)));
        // QCOMPARE would accept nearly equal doubles, hence the plain ==. Seventeen significant
        // digits tell any two doubles apart in the failure message.
        QVERIFY2(layout.tMax == tMax, qPrintable(QString::number(layout.tMax, 'g', 17)));
    }

    // Each new pixel is the rounded mean, channel by channel, of the pixels it covers.
    void shrink_data()
    {
        // Pixels are three bytes each, row after row with no padding, so a buffer holds width *
        // height * 3 bytes.
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<Pixels>("pixels");
        QTest::addColumn<int>("toWidth");
        QTest::addColumn<int>("toHeight");
        QTest::addColumn<Pixels>("shrunk");

        QTest::newRow("same size") << 2 << 1 << Pixels{1, 2, 3, 4, 5, 6} << 2 << 1 << Pixels{1, 2, 3, 4, 5, 6};
        // The left 2x2 block has channel sums 11, 20 and 30, so its means 2.75, 5 and 7.5 become
        // 3, 5 and 8. The right block gives 555 / 4 = 138.75, so 139.
        QTest::newRow("4x2 to 2x1, rounded half up")
            << 4 << 2 << Pixels{0, 0, 0, 10, 20, 30, 100, 100, 100, 200, 200, 200,  //
                                1, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255}
            << 2 << 1 << Pixels{3, 5, 8, 139, 139, 139};
        // With an uneven ratio the first new pixel covers one old pixel and the second covers two:
        // (0 + 4) / 2 = 2.
        QTest::newRow("3x1 to 2x1, spans of one and two") << 3 << 1 << Pixels{9, 9, 9, 0, 0, 0, 4, 4, 4} << 2 << 1
                                                          << Pixels{9, 9, 9, 2, 2, 2};
        QTest::newRow("1x3 to 1x1, rows") << 1 << 3 << Pixels{255, 0, 1, 255, 0, 1, 0, 0, 1} << 1 << 1
                                          << Pixels{170, 0, 1};
    }

    void shrink()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(Pixels, pixels);
        QFETCH(int, toWidth);
        QFETCH(int, toHeight);
        QFETCH(Pixels, shrunk);

        Pixels out{7};  // whatever was there goes
        qelt::shrinkPicture(pixels.data(), width, height, toWidth, toHeight, out);
        // Comparing whole vectors also checks the output's length, so a leftover element would
        // fail here.
        QCOMPARE(out, shrunk);
    }
};

// This main creates no application object, which the plain computations here do not need. The moc
// include after it is required because the Q_OBJECT class is defined in a source file.
QTEST_APPLESS_MAIN(TextureLayoutTest)
#include "texture_layout_test.moc"
