// The song layout over real songs: chords never collide, stay over the
// syllable they were written on when lines wrap, and pages hold whole blocks.

#include "app/features/reader/song_block_renderer.h"
#include "core/chordpro/chordpro_parser.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QtTest>

using namespace marvola;

namespace {

const ChordProParser parser;

SongBlockRenderer rendererFor(const QString &text, double scale = 1.0, bool stage = false)
{
    SongViewInput input;
    input.document = parser.parse(text);
    input.keyText = input.document.metadata().key();
    input.textScale = scale;
    return SongBlockRenderer(input, ReaderTheme::forStageMode(stage));
}

QStringList songFiles()
{
    QStringList files;
    const QDir dir(QStringLiteral(MARVOLA_FIXTURES_DIR "/real-world"));
    for (const QString &name : dir.entryList({"*.cho"}, QDir::Files, QDir::Name))
        files << dir.filePath(name);
    return files;
}

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestSongBlockRenderer : public QObject {
    Q_OBJECT

private slots:
    void chordsNeverOverlapAndStayOverTheirSyllable_data();
    void chordsNeverOverlapAndStayOverTheirSyllable();
    void narrowWindowsWrapInsideTheWidth();
    void blocksHaveHeightAndPagesHoldWholeBlocks();
    void zoomScalesTheSongText();
    void stageThemePaintsDark();
};

void TestSongBlockRenderer::chordsNeverOverlapAndStayOverTheirSyllable_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("scale");
    for (const QString &path : songFiles()) {
        for (const auto &[width, scale] : {std::pair{920.0, 1.0}, std::pair{300.0, 1.75}}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 @%2 x%3").arg(QFileInfo(path).fileName()).arg(width).arg(scale)))
                << path << width << scale;
        }
    }
}

void TestSongBlockRenderer::chordsNeverOverlapAndStayOverTheirSyllable()
{
    QFETCH(QString, path);
    QFETCH(double, width);
    QFETCH(double, scale);
    SongBlockRenderer renderer = rendererFor(readFile(path), scale);
    for (qsizetype block = 0; block < renderer.blocks().size(); ++block) {
        const auto boxes = renderer.textBoxes(block, width);
        QList<QRectF> chords;
        for (qsizetype i = 0; i < boxes.size(); ++i) {
            if (boxes[i].role != SongBlockRenderer::TextRole::chord)
                continue;
            for (const QRectF &other : chords) {
                const bool sameRow = qFuzzyCompare(other.bottom(), boxes[i].rect.bottom());
                QVERIFY2(!sameRow || boxes[i].rect.left() >= other.right() - 0.01,
                         qPrintable(QStringLiteral("chord '%1' overlaps in block %2").arg(boxes[i].text).arg(block)));
            }
            chords << boxes[i].rect;
            // The lyric piece right after a chord starts where the chord starts.
            QVERIFY(i + 1 < boxes.size() && boxes[i + 1].role == SongBlockRenderer::TextRole::lyric);
            QCOMPARE(boxes[i + 1].rect.left(), boxes[i].rect.left());
            QVERIFY(boxes[i + 1].rect.top() >= boxes[i].rect.bottom() - 0.01);
        }
    }
}

void TestSongBlockRenderer::narrowWindowsWrapInsideTheWidth()
{
    const QString song = "{title: Wrapping}\n[G]One two three four [C]five six seven eight [D]nine ten eleven twelve "
                         "[Em]thirteen fourteen fifteen sixteen";
    SongBlockRenderer renderer = rendererFor(song);
    const qsizetype lineBlock = renderer.blocks().size() - 1;
    const auto wide = renderer.textBoxes(lineBlock, 1200);
    const auto narrow = renderer.textBoxes(lineBlock, 260);
    QSet<double> wideRows;
    QSet<double> narrowRows;
    for (const auto &box : wide)
        wideRows.insert(box.rect.bottom());
    for (const auto &box : narrow) {
        narrowRows.insert(box.rect.bottom());
        if (box.role == SongBlockRenderer::TextRole::lyric)
            QVERIFY2(box.rect.right() <= 260, qPrintable(box.text));
    }
    QCOMPARE(wideRows.size(), 2); // one chord row, one lyric row
    QVERIFY(narrowRows.size() >= 6);
    QVERIFY(renderer.height(lineBlock, 260) > renderer.height(lineBlock, 1200));

    // Every word is still there, in order.
    QString text;
    for (const auto &box : narrow) {
        if (box.role == SongBlockRenderer::TextRole::lyric)
            text += box.text;
    }
    QCOMPARE(text, QString("One two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen"));
}

void TestSongBlockRenderer::blocksHaveHeightAndPagesHoldWholeBlocks()
{
    SongBlockRenderer renderer =
        rendererFor(readFile(QStringLiteral(MARVOLA_FIXTURES_DIR "/../../assets/test/fixtures/chordpro/"
                                            "01_sections_adjacent_chords_unicode.cho")));
    const PageGeometry geometry = pageGeometry(1280, 720);
    QHash<qsizetype, double> heights;
    for (qsizetype i = 0; i < renderer.blocks().size(); ++i) {
        heights.insert(i, renderer.height(i, geometry.contentWidth));
        QVERIFY(heights[i] > 0);
    }
    const ReaderPages pages = paginateBlocks(renderer.blocks(), heights, geometry.pageHeight);
    QCOMPARE(pages.size(), 2);
    qsizetype expected = 0;
    for (const auto &page : pages) {
        double used = 0;
        for (qsizetype k = 0; k < page.size(); ++k) {
            QCOMPARE(page[k], expected++);
            used += heights[page[k]] + (k > 0 ? renderer.blocks()[page[k - 1]].spacingAfter : 0);
        }
        QVERIFY(used <= geometry.pageHeight || page.size() == 1);
    }
    QCOMPARE(expected, renderer.blocks().size());
}

void TestSongBlockRenderer::zoomScalesTheSongText()
{
    const QString song = "{title: T}\n[G]la li lo";
    SongBlockRenderer normal = rendererFor(song, 1.0);
    SongBlockRenderer large = rendererFor(song, 1.75);
    const qsizetype line = normal.blocks().size() - 1;
    QVERIFY(large.height(line, 920) > normal.height(line, 920) * 1.4);
    QVERIFY(large.height(0, 920) > normal.height(0, 920));
}

void TestSongBlockRenderer::stageThemePaintsDark()
{
    SongBlockRenderer renderer = rendererFor("{title: Stage}\n[G]la", 1.0, true);
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(renderer.theme().background);
    QPainter painter(&image);
    renderer.paintStacked(painter, QPointF(10, 10), 380);
    painter.end();
    QCOMPARE(image.pixelColor(399, 299), QColor(0xFF07090B));
    // The header card is the stage surface colour.
    QCOMPARE(image.pixelColor(30, 14), QColor(0xFF12161A));
}

QTEST_MAIN(TestSongBlockRenderer)
#include "tst_song_block_renderer.moc"
