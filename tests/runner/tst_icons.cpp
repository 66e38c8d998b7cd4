// The raster icons rendered from the brand mark: the Windows program's .ico
// (seven 32-bit images, as Explorer and the taskbar pick them) and the
// hicolor PNGs the Linux desktops look up by size.

#include <QFile>
#include <QImage>
#include <QtEndian>
#include <QtTest>

namespace {

const QString iconDir = QStringLiteral(MARVOLA_ICON_DIR);

struct IcoEntry
{
    int width = 0;
    int height = 0;
    int colourCount = 0;
    int reserved = 0;
    int planes = 0;
    int bitCount = 0;
    quint32 bytes = 0;
    quint32 offset = 0;
};

quint16 read16(const QByteArray &data, qsizetype at)
{
    return qFromLittleEndian<quint16>(data.constData() + at);
}

quint32 read32(const QByteArray &data, qsizetype at)
{
    return qFromLittleEndian<quint32>(data.constData() + at);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The brand mark is a light rounded square with a dark ring and a dark dot
// in its middle; its corners stay transparent.
void checkIsTheMark(const QImage &image)
{
    QVERIFY(image.hasAlphaChannel());
    const int size = image.width();
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(size - 1, size - 1)), 0);
    const QColor centre = image.pixelColor(size / 2, size / 2);
    QCOMPARE(centre.alpha(), 255);
    // #1e5b65, give or take the antialiasing of the smallest sizes.
    QVERIFY2(qAbs(centre.red() - 0x1e) <= 24 && qAbs(centre.green() - 0x5b) <= 24 && qAbs(centre.blue() - 0x65) <= 24,
             qPrintable(centre.name()));
    // Between the dot and the ring lies the light square (#f4f1ea).
    const QColor gap = image.pixelColor(size / 2 + size * 3 / 16, size / 2);
    QVERIFY2(gap.alpha() == 255 && gap.red() > 200 && gap.green() > 200 && gap.blue() > 190, qPrintable(gap.name()));
}

} // namespace

class IconsTest : public QObject
{
    Q_OBJECT

private:
    QByteArray ico;
    QList<IcoEntry> entries;

private slots:
    void initTestCase()
    {
        ico = readFile(iconDir + QStringLiteral("/marvola.ico"));
        QVERIFY2(ico.size() >= 6, "marvola.ico is missing or too short");
        QCOMPARE(read16(ico, 0), quint16(0)); // reserved
        QCOMPARE(read16(ico, 2), quint16(1)); // an icon, not a cursor
        const int count = read16(ico, 4);
        QVERIFY(ico.size() >= 6 + 16 * count);
        for (int i = 0; i < count; ++i) {
            const qsizetype at = 6 + 16 * i;
            IcoEntry entry;
            entry.width = quint8(ico.at(at));
            entry.height = quint8(ico.at(at + 1));
            entry.colourCount = quint8(ico.at(at + 2));
            entry.reserved = quint8(ico.at(at + 3));
            entry.planes = read16(ico, at + 4);
            entry.bitCount = read16(ico, at + 6);
            entry.bytes = read32(ico, at + 8);
            entry.offset = read32(ico, at + 12);
            entries.append(entry);
        }
    }

    void icoHoldsSevenSizes()
    {
        QList<int> sizes;
        for (const IcoEntry &entry : std::as_const(entries))
            sizes.append(entry.width == 0 ? 256 : entry.width);
        QCOMPARE(sizes, (QList<int>{16, 24, 32, 48, 64, 128, 256}));
    }

    void icoImagesFollowEachOther()
    {
        // The images start right after the directory, back to back, and
        // the file ends with the last one.
        quint32 expected = 6 + 16 * quint32(entries.size());
        for (const IcoEntry &entry : std::as_const(entries)) {
            QCOMPARE(entry.offset, expected);
            QVERIFY(entry.bytes > 0);
            expected += entry.bytes;
        }
        QCOMPARE(qsizetype(expected), ico.size());
    }

    void icoImage_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("size");
        const QList<int> sizes{16, 24, 32, 48, 64, 128, 256};
        for (int i = 0; i < sizes.size(); ++i)
            QTest::addRow("%dpx", sizes.at(i)) << i << sizes.at(i);
    }

    void icoImage()
    {
        QFETCH(int, index);
        QFETCH(int, size);
        QVERIFY(index < entries.size());
        const IcoEntry entry = entries.at(index);
        // Width and height 0 stand for 256 pixels.
        QCOMPARE(entry.width, size == 256 ? 0 : size);
        QCOMPARE(entry.height, size == 256 ? 0 : size);
        QCOMPARE(entry.colourCount, 0);
        QCOMPARE(entry.reserved, 0);
        QCOMPARE(entry.planes, 1);
        QCOMPARE(entry.bitCount, 32);
        QVERIFY(qsizetype(entry.offset) + qsizetype(entry.bytes) <= ico.size());
        const QByteArray png = ico.mid(entry.offset, entry.bytes);
        QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
        const QImage image = QImage::fromData(png, "PNG");
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), QSize(size, size));
        checkIsTheMark(image.convertToFormat(QImage::Format_ARGB32));
    }

    void hicolorPng_data()
    {
        QTest::addColumn<int>("size");
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
            QTest::addRow("%dx%d", size, size) << size;
    }

    void hicolorPng()
    {
        QFETCH(int, size);
        const QString path = iconDir + QStringLiteral("/hicolor/%1x%1/apps/marvola.png").arg(size);
        const QByteArray png = readFile(path);
        QVERIFY2(!png.isEmpty(), qPrintable(path));
        const QImage image = QImage::fromData(png, "PNG");
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), QSize(size, size));
        checkIsTheMark(image.convertToFormat(QImage::Format_ARGB32));
    }
};

QTEST_GUILESS_MAIN(IconsTest)
#include "tst_icons.moc"
