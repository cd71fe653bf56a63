#include "view/texture_image.h"

#include <QTest>

using qelt::computeTextureLayout;

// The power-of-two texture of a picture and the texture coordinates of its edges.
class TextureLayoutTest : public QObject {
    Q_OBJECT

private slots:
    void layout_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("textureWidth");
        QTest::addColumn<int>("textureHeight");
        QTest::addColumn<double>("sMax");
        QTest::addColumn<double>("tMax");

        QTest::newRow("256x256 both powers of two") << 256 << 256 << 256 << 256 << 1.0 << 1.0;
        QTest::newRow("300x200") << 300 << 200 << 512 << 256 << 0.583984375 << 0.77734375;
        QTest::newRow("512x300 one side a power of two") << 512 << 300 << 512 << 512 << 0.998046875 << 0.583984375;
        QTest::newRow("640x480") << 640 << 480 << 1024 << 512 << 0.6240234375 << 0.935546875;
        QTest::newRow("1x1") << 1 << 1 << 1 << 1 << 1.0 << 1.0;
        QTest::newRow("1x3") << 1 << 3 << 1 << 4 << 0.0 << 0.5;
        QTest::newRow("2x1 powers of two, unequal") << 2 << 1 << 2 << 1 << 1.0 << 1.0;
        QTest::newRow("257x1 just above a power") << 257 << 1 << 512 << 1 << 0.5 << 0.0;
        QTest::newRow("16384x3") << 16384 << 3 << 16384 << 4 << 16383.0 / 16384.0 << 0.5;
    }

    void layout()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, textureWidth);
        QFETCH(int, textureHeight);
        QFETCH(double, sMax);
        QFETCH(double, tMax);

        const qelt::TextureLayout layout = computeTextureLayout(width, height);
        QCOMPARE(layout.textureWidth, textureWidth);
        QCOMPARE(layout.textureHeight, textureHeight);
        // Exact values: all of them are sums of powers of two.
        QVERIFY2(layout.sMax == sMax, qPrintable(QString::number(layout.sMax, 'g', 17)));
        QVERIFY2(layout.tMax == tMax, qPrintable(QString::number(layout.tMax, 'g', 17)));
    }
};

QTEST_APPLESS_MAIN(TextureLayoutTest)
#include "texture_layout_test.moc"
