// The song layout over real songs: chords never collide, stay over the
// syllable they were written on when lines wrap, and pages hold whole blocks.

#include "app/features/reader/song_block_renderer.h"
#include "app/features/reader/song_layout.h"
#include "core/chordpro/chordpro_parser.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QtTest>

using namespace marvola;

namespace {

const ChordProParser parser;

// Parses the text and fills in the input the way these tests need it, with the key taken from the
// song's own metadata. The window width keeps its default, so tests that depend on it build the
// input themselves.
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
    // Sorting by name keeps the data rows in the same order on different file systems.
    for (const QString &name : dir.entryList({"*.cho"}, QDir::Files, QDir::Name))
        files << dir.filePath(name);
    return files;
}

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Where each user-perceived character starts.
QSet<qsizetype> graphemes(const QString &text)
{
    QSet<qsizetype> starts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // toNextBoundary returns -1 after the last boundary, which ends the loop. The end of the text
    // is not a start, and empty text gives an empty set. An "e" followed by a combining accent
    // gives one start, at 0.
    for (qsizetype at = 0; at >= 0 && at < text.size(); at = finder.toNextBoundary())
        starts.insert(at);
    return starts;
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
    void headerCardHoldsTheWholeTitle_data();
    void headerCardHoldsTheWholeTitle();
    void lineGeometryMatchesThePaintedText_data();
    void lineGeometryMatchesThePaintedText();
};

void TestSongBlockRenderer::chordsNeverOverlapAndStayOverTheirSyllable_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("scale");
    for (const QString &path : songFiles()) {
        // Each song is laid out twice: 920 wide at normal size, and 300 wide at zoom 1.75 to force
        // many line breaks.
        for (const auto &[width, scale] : {std::pair{920.0, 1.0}, std::pair{300.0, 1.75}}) {
            // File name, width and scale together keep the row names apart, so one failing layout
            // can be run again alone.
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
        // Collected per block, because box positions in different blocks are not compared.
        QList<QRectF> chords;
        for (qsizetype i = 0; i < boxes.size(); ++i) {
            if (boxes[i].role != SongBlockRenderer::TextRole::chord)
                continue;
            for (const QRectF &other : chords) {
                // A wrapped line has several chord rows, and chords in different rows may share
                // the same horizontal range. The bottom edge tells the rows apart.
                const bool sameRow = qFuzzyCompare(other.bottom(), boxes[i].rect.bottom());
                // Measured against the chords already seen, so this also demands that chords in a
                // row come from left to right. The 0.01 allows for rounding.
                QVERIFY2(!sameRow || boxes[i].rect.left() >= other.right() - 0.01,
                         qPrintable(QStringLiteral("chord '%1' overlaps in block %2").arg(boxes[i].text).arg(block)));
            }
            chords << boxes[i].rect;
            // The lyric piece right after a chord starts where the chord starts.
            QVERIFY(i + 1 < boxes.size() && boxes[i + 1].role == SongBlockRenderer::TextRole::lyric);
            QCOMPARE(boxes[i + 1].rect.left(), boxes[i].rect.left());
            // The lyric piece must start at or below the chord's bottom edge, so the two may touch
            // but not overlap.
            QVERIFY(boxes[i + 1].rect.top() >= boxes[i].rect.bottom() - 0.01);
        }
    }
}

void TestSongBlockRenderer::narrowWindowsWrapInsideTheWidth()
{
    const QString song = "{title: Wrapping}\n[G]One two three four [C]five six seven eight [D]nine ten eleven twelve "
                         "[Em]thirteen fourteen fifteen sixteen";
    SongBlockRenderer renderer = rendererFor(song);
    // The title header comes first, so the song's single line is in the last block.
    const qsizetype lineBlock = renderer.blocks().size() - 1;
    const auto wide = renderer.textBoxes(lineBlock, 1200);
    const auto narrow = renderer.textBoxes(lineBlock, 260);
    QSet<double> wideRows;
    // Boxes in one row share a bottom edge, so the number of distinct edges is the number of rows.
    QSet<double> narrowRows;
    for (const auto &box : wide)
        wideRows.insert(box.rect.bottom());
    for (const auto &box : narrow) {
        narrowRows.insert(box.rect.bottom());
        if (box.role == SongBlockRenderer::TextRole::lyric)
            QVERIFY2(box.rect.right() <= 260, qPrintable(box.text));
    }
    QCOMPARE(wideRows.size(), 2); // one chord row, one lyric row
    // Six edges correspond to, for example, three wrapped rows with a chord row and a lyric row
    // each.
    QVERIFY(narrowRows.size() >= 6);
    QVERIFY(renderer.height(lineBlock, 260) > renderer.height(lineBlock, 1200));

    // Every word is still there, in order.
    QString text;
    for (const auto &box : narrow) {
        if (box.role == SongBlockRenderer::TextRole::lyric)
            text += box.text;
    }
    // The pieces are joined without adding spaces, so this also proves that the space at each
    // break stays in the text and is not lost when wrapping.
    QCOMPARE(text, QString("One two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen"));
}

void TestSongBlockRenderer::blocksHaveHeightAndPagesHoldWholeBlocks()
{
    SongBlockRenderer renderer =
        rendererFor(readFile(QStringLiteral(MARVOLA_FIXTURES_DIR "/../../assets/test/fixtures/chordpro/"
                                            "01_sections_adjacent_chords_unicode.cho")));
    // One geometry supplies both the width for measuring blocks and the height for filling pages.
    // Heights taken at another width would not fit the pages.
    const PageGeometry geometry = pageGeometry(1280, 720);
    QHash<qsizetype, double> heights;
    for (qsizetype i = 0; i < renderer.blocks().size(); ++i) {
        heights.insert(i, renderer.height(i, geometry.contentWidth));
        QVERIFY(heights[i] > 0);
    }
    const ReaderPages pages = paginateBlocks(renderer.blocks(), heights, geometry.pageHeight);
    QCOMPARE(pages.size(), 2);
    // Counts on across page breaks, so a block that is skipped, repeated or out of order fails at
    // once.
    qsizetype expected = 0;
    for (const auto &page : pages) {
        double used = 0;
        for (qsizetype k = 0; k < page.size(); ++k) {
            QCOMPARE(page[k], expected++);
            // Spacing counts between blocks of the same page, not after the last one. Two blocks
            // of 100 and 50 with a spacing of 10 use 160.
            used += heights[page[k]] + (k > 0 ? renderer.blocks()[page[k - 1]].spacingAfter : 0);
        }
        // A block taller than a page cannot be split, so it may run over the height if it has the
        // page to itself.
        QVERIFY(used <= geometry.pageHeight || page.size() == 1);
    }
    // Shows that no blocks were left out at the end, which the running count alone would not
    // notice.
    QCOMPARE(expected, renderer.blocks().size());
}

void TestSongBlockRenderer::zoomScalesTheSongText()
{
    const QString song = "{title: T}\n[G]la li lo";
    SongBlockRenderer normal = rendererFor(song, 1.0);
    SongBlockRenderer large = rendererFor(song, 1.75);
    const qsizetype line = normal.blocks().size() - 1;
    // The factor is 1.4 and not the full 1.75, so parts of the block's height may grow less than
    // the text does.
    QVERIFY(large.height(line, 920) > normal.height(line, 920) * 1.4);
    QVERIFY(large.height(0, 920) > normal.height(0, 920));
}

void TestSongBlockRenderer::stageThemePaintsDark()
{
    SongBlockRenderer renderer = rendererFor("{title: Stage}\n[G]la", 1.0, true);
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    // Filled with the theme's background first, since the corner checked below lies outside what
    // paintStacked draws.
    image.fill(renderer.theme().background);
    QPainter painter(&image);
    renderer.paintStacked(painter, QPointF(10, 10), 380);
    painter.end();
    // The blocks are painted from x 10 to 390, so the pixel at 399 still shows the fill and tests
    // the theme's background colour.
    QCOMPARE(image.pixelColor(399, 299), QColor(0xFF07090B));
    // The header card is the stage surface colour.
    QCOMPARE(image.pixelColor(30, 14), QColor(0xFF12161A));
}

void TestSongBlockRenderer::headerCardHoldsTheWholeTitle_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("windowWidth");
    QTest::addColumn<double>("scale");
    // The least number of text rows the title must take up, used to prove that the long title
    // really wraps.
    QTest::addColumn<int>("rows");
    QTest::newRow("descenders at the largest zoom") << "Amazing Grace" << 920.0 << 1280.0 << 1.75 << 1;
    QTest::newRow("descenders at 100%") << "Amazing Grace" << 920.0 << 1280.0 << 1.0 << 1;
    QTest::newRow("long title wrapped in a narrow window")
        << "Joyful, joyful, we adore thee, gracious glory, sympathy and joy" << 300.0 << 340.0 << 1.75 << 3;
}

void TestSongBlockRenderer::headerCardHoldsTheWholeTitle()
{
    QFETCH(QString, title);
    QFETCH(double, width);
    QFETCH(double, windowWidth);
    QFETCH(double, scale);
    QFETCH(int, rows);
    SongViewInput input;
    input.document = parser.parse("{title: " + title + "}\n{artist: Trad.}\n[G]la");
    input.textScale = scale;
    // The renderer takes the window width separately from the width given to textBoxes and paint,
    // so both are set for each row.
    input.windowWidth = windowWidth;
    SongBlockRenderer renderer(input, ReaderTheme::light());
    const auto boxes = renderer.textBoxes(0, width);
    // Searches for the full title, so it must be one box even when it wraps over several rows.
    const auto titleBox = std::find_if(boxes.begin(), boxes.end(), [&](const auto &box) { return box.text == title; });
    QVERIFY(titleBox != boxes.end());
    // Where the title's letters reach, descenders included, row by row.
    const QFontMetricsF metrics(titleBox->font);
    // Measures the title at the box's own width but with almost unlimited height, so it wraps as
    // in the box and its true bottom edge is known.
    const QRectF needed = metrics.boundingRect(QRectF(titleBox->rect.topLeft(), QSizeF(titleBox->rect.width(), 1e6)),
                                               Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, title);
    // Guards the test itself: if the long title fitted on fewer than three rows, the row would no
    // longer cover wrapping.
    QVERIFY(needed.height() >= rows * (metrics.ascent() + metrics.descent()) - 0.5);
    QVERIFY2(titleBox->rect.bottom() >= needed.bottom(),
             qPrintable(QStringLiteral("title box ends at %1, its letters at %2").arg(titleBox->rect.bottom()).arg(needed.bottom())));
    // The card (the whole header block) holds it, and the artist starts below it.
    QVERIFY(needed.bottom() < renderer.height(0, width) - 1);
    const auto artist = std::find_if(boxes.begin(), boxes.end(), [](const auto &box) { return box.text == "Trad."; });
    QVERIFY(artist != boxes.end());
    QVERIFY(artist->rect.top() >= needed.bottom());

    // Painted: the title's lowest row of ink is inside the card, not cut at the box.
    QImage image(int(width) + 20, int(renderer.height(0, width)) + 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    renderer.paint(painter, 0, QPointF(10, 10), width);
    painter.end();
    // A second image serves as the reference: the same title, font and place, but with 1000 pixels
    // of extra height so that the box cannot cut off any letters.
    QImage unclipped(image.size(), QImage::Format_ARGB32_Premultiplied);
    unclipped.fill(Qt::white);
    QPainter free(&unclipped);
    free.setFont(titleBox->font);
    free.setPen(Qt::black);
    free.drawText(titleBox->rect.translated(10, 10).adjusted(0, 0, 0, 1000),
                  Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, title);
    free.end();
    int lowestInk = -1;
    for (int y = 0; y < unclipped.height(); ++y) {
        for (int x = 0; x < unclipped.width(); ++x) {
            // Rows are scanned from top to bottom, so the last match is the lowest row with dark
            // pixels, such as the tail of a "g".
            if (qGray(unclipped.pixel(x, y)) < 128)
                lowestInk = y;
        }
    }
    // Without any ink in the reference, the row checked below would mean nothing.
    QVERIFY(lowestInk > 0);
    bool painted = false;
    // Looks at that same row in the renderer's own picture. The limit of 160 is looser than the
    // 128 above, so a title colour lighter than pure black still counts.
    for (int x = 0; x < image.width(); ++x)
        painted = painted || qGray(image.pixel(x, lowestInk)) < 160;
    QVERIFY2(painted, "the bottom of the title's letters is not painted");
}

void TestSongBlockRenderer::lineGeometryMatchesThePaintedText_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("scale");
    for (const QString &path : songFiles()) {
        // A wide layout at normal size and a narrow one at zoom 1.75, so that positions are also
        // tested on wrapped lines.
        for (const auto &[width, scale] : {std::pair{700.0, 1.0}, std::pair{360.0, 1.75}}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 @%2 x%3").arg(QFileInfo(path).fileName()).arg(width).arg(scale)))
                << path << width << scale;
        }
    }
}

// Compares three views of each line: the rectangles the renderer reports, the pixels it paints,
// and the text offsets it maps points to. The totals expected at the end are counted from the
// parsed document first, independently of the renderer's boxes.
void TestSongBlockRenderer::lineGeometryMatchesThePaintedText()
{
    QFETCH(QString, path);
    QFETCH(double, width);
    QFETCH(double, scale);
    SongBlockRenderer renderer = rendererFor(readFile(path), scale);
    const ChordProDocument &document = renderer.input().document;
    QHash<QString, QString> lyrics;
    int drawnLines = 0;
    int letters = 0;
    for (const ChordProSection &section : document.sections()) {
        for (const ChordProLine &line : section.lines()) {
            lyrics.insert(line.id(), line.lyricText());
            // Comments count as drawn, and so do lines that yield segments. Other lines have no
            // place on the page and must not be expected later.
            const bool drawn = line.kind() == ChordProLineKind::comment || !segmentsFor(line).isEmpty();
            drawnLines += drawn ? 1 : 0;
            const QString text = line.lyricText();
            // Counts the letters and digits that start a grapheme, with the same conditions as the
            // check further down, so the two totals can be compared.
            for (const qsizetype at : graphemes(text))
                letters += drawn && at < text.size() && text[at].isLetterOrNumber() && !text[at].isSurrogate() ? 1 : 0;
        }
    }
    const QColor background = renderer.theme().background;
    // A pixel is ink when its red, green and blue differences from the background add up to more
    // than 120. Fainter smoothing at letter edges is ignored, and the test works for light and
    // dark themes alike.
    auto isInk = [&](QRgb pixel) {
        const QColor c(pixel);
        return std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
            + std::abs(c.blue() - background.blue()) > 120;
    };
    // Space on all sides, so that ink straying outside the block lands in the image and is found
    // instead of being cut off.
    const QPointF margin(40, 40);
    int lines = 0;
    int characters = 0;
    for (qsizetype block = 0; block < renderer.blocks().size(); ++block) {
        const auto boxes = renderer.lineBoxes(block, width);
        if (boxes.isEmpty())
            continue;
        QCOMPARE(boxes.size(), 1); // a block holds at most one line
        const auto &line = boxes.front();
        QVERIFY(lyrics.contains(line.lineId));
        ++lines;
        QImage image(int(width + 2 * margin.x()), int(renderer.height(block, width) + 2 * margin.y()),
                     QImage::Format_ARGB32_Premultiplied);
        // The fill must be the theme's background, because isInk measures against that colour.
        image.fill(background);
        QPainter painter(&image);
        renderer.paint(painter, block, margin, width);
        painter.end();

        // Everything painted at or below the line's top (a heading stands above it) is inside the line.
        const QRectF rect = line.rect.translated(margin).adjusted(-1, -1, 1, 1);
        // Starts 10 pixels above the line to catch ink that sticks out at the top. Pixels are
        // tested at their centres, hence the 0.5.
        for (int y = int(rect.top()) - 10; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (isInk(image.pixel(x, y)))
                    QVERIFY2(rect.contains(QPointF(x + 0.5, y + 0.5)),
                             qPrintable(QStringLiteral("ink at %1,%2 outside line %3").arg(x).arg(y).arg(line.lineId)));
            }
        }

        // Each letter: its rectangle holds painted ink, and its centre maps back to it.
        const QString text = lyrics.value(line.lineId);
        // The offset runs up to and including the text's length, because the place after the last
        // character is a valid position too.
        for (qsizetype offset = 0; offset <= text.size(); ++offset) {
            const SongBlockRenderer::TextPosition position{line.lineId, offset};
            const auto rect = renderer.positionRect(block, width, position);
            QVERIFY2(rect, qPrintable(QStringLiteral("no rectangle for %1 at %2").arg(line.lineId).arg(offset)));
            QVERIFY(line.rect.contains(rect->center()));
            // Only whole characters (grapheme clusters) have a place of their own.
            if (offset == text.size() || !text[offset].isLetterOrNumber() || text[offset].isSurrogate()
                || !graphemes(text).contains(offset))
                continue;
            // Reached just for offsets that pass the filter, so the count can be held against the
            // letters found in the document.
            ++characters;
            // Mapping the centre back must give the same line and offset. A neighbouring character
            // would mean that rectangles and hit testing disagree.
            const auto back = renderer.positionAt(block, width, rect->center());
            QVERIFY(back);
            QVERIFY2(*back == position, qPrintable(QStringLiteral("%1 at %2 maps back to %3 at %4")
                                                       .arg(position.lineId).arg(position.offset)
                                                       .arg(back->lineId).arg(back->offset)));
            bool ink = false;
            // Rounds outwards to whole pixels, so a thin letter at a fractional position does not
            // lose its edge columns.
            const QRect pixels = rect->translated(margin).toAlignedRect();
            for (int y = pixels.top(); y <= pixels.bottom() && !ink; ++y) {
                for (int x = pixels.left(); x <= pixels.right() && !ink; ++x)
                    ink = isInk(image.pixel(x, y));
            }
            QVERIFY2(ink, qPrintable(QStringLiteral("nothing painted for '%1' of %2").arg(text[offset]).arg(line.lineId)));
        }
        // One step past the end position has no rectangle, so offsets out of range give an empty
        // result and not the nearest place.
        QVERIFY(!renderer.positionRect(block, width, {line.lineId, text.size() + 1}));
        // A point 2 units below the line belongs to no character and must not snap to the closest
        // one.
        QVERIFY(!renderer.positionAt(block, width, QPointF(width / 2, line.rect.bottom() + 2)));
    }
    // The loop skips blocks without line boxes. If lineBoxes returned nothing at all, the checks
    // inside would not run, and this count would be 0 and fail.
    QCOMPARE(lines, drawnLines);
    // In the same way, this proves that the filter did not skip letters that the document
    // contains.
    QCOMPARE(characters, letters);
}

// Font metrics and painting on images need a GUI application to be running.
QTEST_MAIN(TestSongBlockRenderer)
#include "tst_song_block_renderer.moc"
