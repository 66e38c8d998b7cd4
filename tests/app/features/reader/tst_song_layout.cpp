/*
 * Checks the functions that turn a parsed ChordPro song into lyric segments, headings, header
 * texts, key labels, blocks and pages. Cases about song content parse a short string and flatten
 * the result to text, so one comparison covers order, grouping and values together. Page cases
 * skip the parser: they pair made-up blocks with a separate table of heights, or write the page
 * lists out by hand. The last cases cover going from a page to a position in the song and back,
 * the page geometry, and the hash that tells whether paginated content has changed.
 */
#include "app/features/reader/pagination.h"
#include "app/features/reader/song_layout.h"
#include "core/chordpro/chordpro_parser.h"

#include <QtTest>

using namespace marvola;

namespace {

const ChordProParser parser;

// The quotes keep trailing spaces visible, and a segment without chords shows as []. Several
// chords at one place share the brackets, as in [C G]'Hi there'.
QString describe(const QList<ChordSegment> &segments)
{
    QStringList parts;
    for (const ChordSegment &segment : segments)
        parts << QStringLiteral("[%1]'%2'").arg(segment.chords.join(u' '), segment.lyric);
    return parts.join(u' ');
}

// The values are the spaces after the blocks, not their heights; those go to paginateBlocks
// separately, through heights().
QList<ReaderBlock> blocksOfHeights(const QList<double> &spacings)
{
    QList<ReaderBlock> blocks;
    for (double spacing : spacings)
        blocks.append({ReaderBlockKind::sectionLine, 0, 0, spacing});
    return blocks;
}

// Keys are block indexes. A list shorter than the blocks leaves the later keys out, which is how
// the missing-height case is made.
QHash<qsizetype, double> heights(const QList<double> &values)
{
    QHash<qsizetype, double> map;
    for (qsizetype i = 0; i < values.size(); ++i)
        map.insert(i, values[i]);
    return map;
}

} // namespace

class TestSongLayout : public QObject {
    Q_OBJECT

private slots:
    void segments_data();
    void segments();
    void headings();
    void headerTexts();
    void keyLabels_data();
    void keyLabels();
    void blocksOfASong();
    void pagination_data();
    void pagination();
    void positionsSurviveRepagination();
    void geometryAndHash();
};

void TestSongLayout::segments_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");

    QTest::newRow("chords at 0 and 8") << "[G]Amazing [C]grace" << "[G]'Amazing ' [C]'grace'";
    QTest::newRow("chord inside a word") << "Ama[G]zing [C]grace" << "[]'Ama' [G]'zing ' [C]'grace'";
    // A chord after the last letter still gets a segment, with an empty lyric, so it is not lost.
    QTest::newRow("chord at the end") << "grace[D]" << "[]'grace' [D]''";
    QTest::newRow("only a chord") << "[C]" << "[C]''";
    QTest::newRow("two chords at one place") << "[C][G]Hi there" << "[C G]'Hi there'";
    QTest::newRow("no chords") << "just words" << "[]'just words'";
    // U+1D11E takes two UTF-16 units, so the split before [A] is right only if chord offsets and
    // lyric offsets count in the same units.
    QTest::newRow("unicode lyric") << QString::fromUtf16(u"[Em]Grüße \U0001D11E[A]da") << QString::fromUtf16(u"[Em]'Grüße \U0001D11E' [A]'da'");
}

void TestSongLayout::segments()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    const ChordProDocument document = parser.parse(line);
    // Only the first line of the first section is looked at. front() needs a non-empty list, so
    // each row must parse to at least one line.
    QCOMPARE(describe(segmentsFor(document.sections().front().lines().front())), expected);
}

void TestSongLayout::headings()
{
    // Without a label the heading comes from the kind of section, as with Chorus; a label replaces
    // it, as with Verse 2. The line after {sop} lands in a section without a heading, and so does
    // a section whose label is blank.
    const ChordProDocument document =
        parser.parse("{soc}\na\n{eoc}\n{start_of_verse: Verse 2}\nb\n{eov}\n{sop}\nloose\n{start_of_pre_chorus}\nc\n"
                     "{end_of_pre_chorus}\n{start_of_section:  }\nd\n{end_of_section}");
    QStringList headings;
    for (const ChordProSection &section : document.sections())
        headings << sectionHeading(section).value_or("-");
    QCOMPARE(headings, (QStringList{"Chorus", "Verse 2", "-", "Pre-chorus", "-"}));
}

void TestSongLayout::headerTexts()
{
    const ChordProDocument document = parser.parse("{title: Doc title}\n{artist:  }\n{tempo: 92}\n{time: 6/8}");
    // A blank title from the caller counts as none, so the document's own title is used. A filled
    // one wins over the document, and with neither the fixed text appears.
    QCOMPARE(headerTitle(document, QString("  ")), QString("Doc title"));
    QCOMPARE(headerTitle(document, QString("Caller")), QString("Caller"));
    QCOMPARE(headerTitle(parser.parse(""), std::nullopt), QString("Untitled song"));
    QCOMPARE(headerArtist(document, std::nullopt), std::nullopt);
    QCOMPARE(songFacts(document), (QList<SongFact>{{"Tempo", "92 BPM"}, {"Time", "6/8"}}));
    // Offset 4 is the c, the first character after the two-character line break. Offsets outside
    // the text fall back to the nearest line: 99 gives the last and -5 the first.
    QCOMPARE(lineContaining("ab\r\ncd\nef", 4), QString("cd"));
    QCOMPARE(lineContaining("ab\r\ncd\nef", 99), QString("ef"));
    QCOMPARE(lineContaining("ab\r\ncd\nef", -5), QString("ab"));
}

void TestSongLayout::keyLabels_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("transpose");
    QTest::addColumn<int>("base");
    QTest::addColumn<QString>("preference");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("status");

    QTest::newRow("plain") << "G" << 0 << 0 << "auto" << "Key of G" << "Transpose to G (Original)";
    QTest::newRow("transposed") << "G" << 2 << 0 << "auto" << "Key of A (Original G)" << "Transpose to A (+2)";
    // The label adds both shifts, 2 - 2 = 0, so the key is the original again. The status names
    // that same key but shows only the reader's own +2.
    QTest::newRow("offset cancels") << "Bb" << 2 << -2 << "auto" << "Key of Bb" << "Transpose to Bb (+2)";
    QTest::newRow("respelled") << "Bb" << 0 << 0 << "sharps" << "Key of A#" << "Transpose to A# (Original)";
    // Three semitones below F# is Eb. The original key is respelled with flats too, hence Gbm.
    QTest::newRow("minor down") << "F#m" << -3 << 0 << "flats" << "Key of Ebm (Original Gbm)" << "Transpose to Ebm (-3)";
    // Text that is not a key cannot be transposed: the label repeats it unchanged and the status
    // gives only the semitones.
    QTest::newRow("not a key") << "H" << 1 << 0 << "auto" << "Key of H" << "Transpose +1";
    QTest::newRow("blank") << "  " << 1 << 0 << "auto" << "-" << "Transpose +1";
}

void TestSongLayout::keyLabels()
{
    QFETCH(QString, key);
    QFETCH(int, transpose);
    QFETCH(int, base);
    QFETCH(QString, preference);
    QFETCH(QString, label);
    QFETCH(QString, status);
    // The optional is dereferenced unchecked, so each row must use a preference name the function
    // knows.
    const AccidentalPreference spelling = *accidentalPreferenceFromName(preference);
    const ReaderPreferences preferences =
        ReaderPreferences().copyWith({.transposeSemitones = transpose, .accidentalPreference = spelling});
    QCOMPARE(songKeyLabel(key, preferences, base).value_or("-"), label);
    QCOMPARE(transposeStatusLabel(key, transpose, spelling, base), status);
    QCOMPARE(signedSemitones(-3), QString("-3"));
}

void TestSongLayout::blocksOfASong()
{
    // Only a title: one block.
    QCOMPARE(horizontalBlocks(parser.parse("{title: T}")).size(), 1);

    const ChordProDocument document = parser.parse("{sov}\na\nb\n{eov}\n{soc}\nc\n{eoc}\n{sob}\n{eob}\n{sos}\n{eos}\n"
                                                   "{start_of_tag}\nz\n{end_of_tag}");
    QStringList described;
    // Each block reads kind:lineIndex:spacingAfter, with -1 for a block that stands for no single
    // line. The space is 10 between lines of a section and 30 after a section, but 0 after the
    // last block.
    for (const ReaderBlock &block : horizontalBlocks(document))
        described << QStringLiteral("%1:%2:%3").arg(int(block.kind)).arg(block.lineIndex).arg(block.spacingAfter);
    // header (notes: {sos} is unknown), notes, verse lead + line, chorus lead, bridge heading, tag lead.
    QCOMPARE(described, (QStringList{"0:-1:20", "1:-1:32", "2:0:10", "3:1:30", "2:0:30", "4:-1:30", "2:0:0"}));
}

void TestSongLayout::pagination_data()
{
    QTest::addColumn<QList<double>>("spacings");
    QTest::addColumn<QList<double>>("heights");
    QTest::addColumn<double>("pageHeight");
    QTest::addColumn<QString>("pages");

    // 100 + 10 + 100 + 10 + 100 = 320: the space after the last block on a page does not count.
    QTest::newRow("exactly full") << QList<double>{10, 10, 10} << QList<double>{100, 100, 100} << 320.0 << "0,1,2";
    QTest::newRow("one pixel short") << QList<double>{10, 10, 10} << QList<double>{100, 100, 100} << 319.0 << "0,1|2";
    // The 500 block exceeds the page height of 300 but still gets a page, and neither neighbour
    // joins it.
    QTest::newRow("tall block alone") << QList<double>{10, 10, 10} << QList<double>{50, 500, 50} << 300.0 << "0|1|2";
    // 200 + 30 + 100 = 330 does not fit in 300, though the heights alone would.
    QTest::newRow("gap only between blocks") << QList<double>{30, 0} << QList<double>{200, 100} << 300.0 << "0|1";
    QTest::newRow("missing heights count 0") << QList<double>{10, 10} << QList<double>{} << 5.0 << "0|1";
    QTest::newRow("no blocks") << QList<double>{} << QList<double>{} << 300.0 << "";
}

void TestSongLayout::pagination()
{
    QFETCH(QList<double>, spacings);
    QFETCH(QList<double>, heights);
    QFETCH(double, pageHeight);
    QFETCH(QString, pages);
    QStringList described;
    // The fetched variable hides the helper of the same name, so the call needs the leading
    // colons.
    for (const auto &page : paginateBlocks(blocksOfHeights(spacings), ::heights(heights), pageHeight)) {
        QStringList indexes;
        for (qsizetype i : page)
            indexes << QString::number(i);
        described << indexes.join(',');
    }
    QCOMPARE(described.join('|'), pages);
}

void TestSongLayout::positionsSurviveRepagination()
{
    const ReaderPages one = {{0}};
    // With one block, N − 1 is 0; the position must be 0 and not the result of a division by zero.
    QCOMPARE(semanticPositionOfPage(one, 0), 0.0);
    const ReaderPages pages = {{0, 1, 2}, {3, 4}, {5, 6, 7}, {8, 9}};
    QCOMPARE(semanticPositionOfPage(pages, 0), 0.0);
    // Page 1 starts at block 3 of blocks 0 to 9, so its position is 3/9. The last page gives 1
    // instead of the 8/9 of its first block.
    QCOMPARE(semanticPositionOfPage(pages, 1), 3.0 / 9.0);
    QCOMPARE(semanticPositionOfPage(pages, 3), 1.0);
    QCOMPARE(pageForSemanticPosition(pages, 1.0), 3);
    QCOMPARE(pageForSemanticPosition(pages, 3.0 / 9.0), 1);
    // After a zoom the same blocks fall on other pages; the page holding block round(p × (N − 1)) is shown.
    const ReaderPages zoomed = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}};
    // Page 2 starts at block 5, so p is 5/9 and round(5/9 × 9) is block 5, which the zoomed pages
    // hold on page 2.
    QCOMPARE(pageForSemanticPosition(zoomed, semanticPositionOfPage(pages, 2)), 2);
    QCOMPARE(pageForSemanticPosition(zoomed, 0.0), 0);
    QCOMPARE(pageForSemanticPosition({}, 0.5), 0);
}

void TestSongLayout::geometryAndHash()
{
    const PageGeometry wide = pageGeometry(1280, 720);
    QCOMPARE(wide.sidePadding, 48.0);
    // Less 48 on both sides 1184 would be left, so the width is capped at 920. The narrow page
    // stays under the cap: 500 - 2 × 20 = 460.
    QCOMPARE(wide.contentWidth, 920.0);
    QCOMPARE(wide.pageHeight, 700.0);
    const PageGeometry narrow = pageGeometry(500, 800);
    QCOMPARE(narrow.sidePadding, 20.0);
    QCOMPARE(narrow.contentWidth, 460.0);
    // A window too low for its margins gives height 0, not a negative one.
    QCOMPARE(pageGeometry(30, 10).pageHeight, 0.0);

    const ReaderPreferences preferences;
    const ChordProDocument a = parser.parse("{title: T}\n[G]la");
    const auto hashOf = [&](const ChordProDocument &d, int base) {
        return horizontalPaginationContentHash(d, std::nullopt, std::nullopt, QString("G"), preferences, base);
    };
    // Two separate parses of the same text must agree, so the hash has to come from the content
    // and not from the object.
    QCOMPARE(hashOf(a, 0), hashOf(parser.parse("{title: T}\n[G]la"), 0));
    QVERIFY(hashOf(a, 0) != hashOf(parser.parse("{title: T}\n[A]la"), 0));
    QVERIFY(hashOf(a, 0) != hashOf(a, 2)); // the key label changes
}

// Runs with a QCoreApplication only, so nothing tested here may need widgets or fonts.
QTEST_GUILESS_MAIN(TestSongLayout)
#include "tst_song_layout.moc"
