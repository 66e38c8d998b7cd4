// Chord sheets and newer-syntax ChordPro into the ChordPro the parser reads.

#include "core/chord_sheet/chords_over_lyrics.h"
#include "core/chord_sheet/song_text_conversion.h"
#include "core/base/white_space.h"
#include "core/chordpro/chordpro_parser.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

using namespace marvola;

namespace {

const ChordProParser parser;

QString readFixture(const QString &path)
{
    QFile file(path);
    // QVERIFY cannot be used in a function that returns a value, so an unreadable file yields an
    // empty string here.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QStringList realWorldFiles()
{
    const QDir dir(QStringLiteral(MARVOLA_FIXTURES_DIR "/real-world"));
    QStringList paths;
    // Sorting by name keeps the order of the test rows the same from run to run.
    for (const QString &name : dir.entryList({QStringLiteral("*.cho")}, QDir::Files, QDir::Name))
        paths << dir.filePath(name);
    return paths;
}

// The characters a lyric is allowed to change into.
QString unescaped(QString text)
{
    // Turns the look-alikes the converter writes back into real brackets and braces. Each
    // replacement is one character for one, so lyric offsets stay valid.
    text.replace(QChar(0x2045), u'[');
    text.replace(QChar(0x2046), u']');
    text.replace(QChar(0x2774), u'{');
    text.replace(QChar(0x2775), u'}');
    return text;
}

QString nonBlank(const QString &text)
{
    QString out;
    for (const QChar c : text)
        if (!c.isSpace() && c != QChar(0xFEFF))
            out += c;
    return out;
}

// One lyric line as the comparisons see it.
struct LineChords {
    // The three lists below run in parallel: entry i of each describes the same chord.
    QString lyric;
    QStringList chords;
    QList<qsizetype> offsets;
    // Offsets counted in non-blank lyric characters: what survives a lyric
    // widened by spaces where chords would collide.
    QList<qsizetype> solidOffsets;
};

LineChords lineChords(const ChordProLine &line)
{
    LineChords result;
    result.lyric = unescaped(line.lyricText());
    for (const ChordToken &token : line.chordTokens()) {
        result.chords << token.symbol().toString();
        result.offsets << token.lyricOffset();
        // Counts the non-blank characters before the chord. In "[G]Hi     [D]" the D has offset 7
        // but solid offset 2, the same as if it stood right after "Hi".
        result.solidOffsets << nonBlank(result.lyric.left(token.lyricOffset())).size();
    }
    return result;
}

QList<LineChords> lyricLines(const ChordProDocument &document)
{
    // Lines of the different sections go into one list, so comparisons do not depend on how the
    // sections are divided.
    QList<LineChords> lines;
    for (const ChordProSection &section : document.sections())
        for (const ChordProLine &line : section.lines())
            if (line.kind() == ChordProLineKind::lyrics)
                lines << lineChords(line);
    return lines;
}

bool collides(const LineChords &line)
{
    // On a chord line each name needs its own width plus one blank before the next. G at 0
    // followed by C at 1 collides, since 1 is less than 0 + 1 + 1, while Em at 0 followed by a
    // chord at 3 just fits. A line with fewer than two chords cannot collide.
    for (qsizetype i = 1; i < line.chords.size(); ++i)
        if (line.offsets[i] < line.offsets[i - 1] + line.chords[i - 1].size() + 1)
            return true;
    return false;
}

// A chord the sheet reader takes for a chord: recognised, root in upper case, one word.
bool sheetChord(const QString &symbol)
{
    // Asks the converter itself instead of repeating its rules: the symbol is put on a line twice
    // and has to come back as two bracketed chords.
    const Conversion probe = convertChordSheetToChordPro(symbol + QStringLiteral(" ") + symbol + u'\n');
    return probe.chordPro == u'[' + symbol + QStringLiteral("][") + symbol + QStringLiteral("]\n");
}

} // namespace

// Covers the way from pasted text to ChordPro in two layers. Tables pin exact output for small
// inputs, and the real-world files are then checked for properties that must hold whatever they
// contain: chords keep their places, sections close, and characters are not lost. The helpers
// above reduce parsed songs to lyric lines with chords and offsets, so that two documents can be
// compared without regard to layout.
class TestChordSheetConversion : public QObject {
    Q_OBJECT

private slots:
    void convertsChordSheets_data();
    void convertsChordSheets();
    void notesWhatItChanged();
    void rewritesNewerSyntax_data();
    void rewritesNewerSyntax();
    void detectsTheFormat_data();
    void detectsTheFormat();
    void realWorldRoundTripKeepsChordsAtTheirOffsets_data();
    void realWorldRoundTripKeepsChordsAtTheirOffsets();
    // Has to stay declared after the round trip test, because Qt Test runs slots in this order and
    // the count is built up there. Running it on its own finds a count of zero and fails.
    void realWorldRoundTripComparedManyLines();
    void realWorldNewerSyntaxParsesCleanly_data();
    void realWorldNewerSyntaxParsesCleanly();
    void anyTextConvertsCleanlyAndKeepsItsCharacters_data();
    void anyTextConvertsCleanlyAndKeepsItsCharacters();
};

void TestChordSheetConversion::convertsChordSheets_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("chordPro");
    // Every non-blank character of the sheet must reach the ChordPro (title lines aside).
    QTest::addColumn<bool>("keepsEveryCharacter");

    // The column of a chord becomes its offset in the lyric: C stands in column 8, which is where
    // "grace" begins.
    QTest::newRow("chords over lyrics") << "G       C\nAmazing grace\n" << "[G]Amazing [C]grace\n" << true;
    QTest::newRow("indented chord mid-word") << "   D\nHallelujah\n" << "Hal[D]lelujah\n" << true;
    // D stands in column 7 but the lyric has two characters, so five blanks are added to keep the
    // distance.
    QTest::newRow("chord past the lyric's end") << "G      D\nHi\n" << "[G]Hi     [D]\n" << true;
    // Bar lines are handled like chords and take their own columns, here 0 and 6, with G at 2 and
    // C at 8.
    QTest::newRow("bar lines under lyrics") << "| G   | C\nHello there world\n"
                                            << "[|]He[G]llo [|]th[C]ere world\n" << true;
    QTest::newRow("N.C. and a chord") << "N.C.        G\nStop right there\n" << "[N.C.]Stop right t[G]here\n" << true;
    QTest::newRow("repeat marks, no lyric") << "|: G  C  :| x2\n\nla\n" << "[|:][G][C][:|][x2]\n\nla\n" << true;
    QTest::newRow("rhythm slashes") << "G / / / C / / /\n" << "[G][/][/][/][C][/][/][/]\n" << true;
    // The label ends the search for a lyric, so these chords stand alone and stay outside the
    // chorus.
    QTest::newRow("chord line without lyric before a label")
        << "G C D\nChorus:\nC\nla\n" << "[G][C][D]\n{start_of_chorus: Chorus}\n[C]la\n{end_of_chorus}\n" << true;
    // The first line finds another chord line below it and stands alone. The second one gets the
    // lyric.
    QTest::newRow("two chord lines in a row") << "G C\nD Em\nla la\n" << "[G][C]\n[D]la[Em] la\n" << true;
    QTest::newRow("tab before chord and lyric") << "\tG\n\tla la\n" << "        [G]la la\n" << true;
    // Tabs are widened to the next multiple of 8 in both lines, so "ab" gets six blanks and "cd"
    // starts in column 8 under the G.
    QTest::newRow("tabs inside both lines") << "C\tG\nab\tcd\n" << "[C]ab      [G]cd\n" << true;
    QTest::newRow("lyric of chord-like words under a chord line") << "D   G\nA Am I\n" << "[D]A Am[G] I\n" << true;
    // "Am A" could be chords, but under a chord line with no further lyric it is read as the
    // lyric. Compare the two chord lines in a row above, where a lyric follows.
    QTest::newRow("only chord words under a chord line") << "G   D\nAm A\n" << "[G]Am A[D]\n" << true;
    QTest::newRow("lower-case words are no chords") << "a e\nla la\n" << "a e\nla la\n" << true;
    // A first line followed by a blank one would otherwise pass for a title, as in the row "title
    // alone".
    QTest::newRow("single chord line of word chords stays chords") << "A Am\n\nla\n" << "[A][Am]\n\nla\n" << true;
    // Chord sheets come out with plain newlines, while the rewriting of newer syntax below keeps
    // CRLF.
    QTest::newRow("Windows line endings") << "G   C\r\nla la la\r\n\r\nmore\r\n" << "[G]la l[C]a la\n\nmore\n" << true;
    QTest::newRow("Cyrillic lyric") << "Am    C\nПривет мир\n" << "[Am]Привет[C] мир\n" << true;
    // In UTF-16 units the two emoji take 0 to 1 and 2 to 3, so column 3 falls inside the second
    // one. The chord has to land behind it, since splitting the pair would ruin the character.
    QTest::newRow("chord on a character outside the BMP") << "G  C\n😀😀x\n" << "[G]😀😀[C]x\n" << true;
    // A wide character counts as one column: G in column 4 meets the fifth character, the start of
    // the second word.
    QTest::newRow("Japanese lyric") << "C   G\nさくら さくら\n" << "[C]さくら [G]さくら\n" << true;
    // Square brackets would be parsed as a chord and are replaced, whereas braces in the middle of
    // a line are harmless and stay.
    QTest::newRow("brackets and braces in lyrics") << "G\nla [la] {x}\n" << "[G]la ⁅la⁆ {x}\n" << true;
    // At the start of a line the opening brace would begin a directive, so that one is replaced.
    // The closing brace can stay.
    QTest::newRow("brace at the start of a lyric") << "{not a directive}\n" << "❴not a directive}\n" << true;
    QTest::newRow("plain lyrics stay") << "just words\nmore words\n" << "just words\nmore words\n" << true;
    // Chords on the same line as the label become the first line of its section.
    QTest::newRow("label with its chords") << "Intro: G  C\n\nVerse:\nG\nla\n"
                                           << "{start_of_intro: Intro}\n[G][C]\n{end_of_intro}\n\n"
                                              "{start_of_verse: Verse}\n[G]la\n{end_of_verse}\n"
                                           << true;
    QTest::newRow("sections close before blank lines")
        << "Verse 1:\nG\nla\n\nChorus:\nC\nle\n"
        << "{start_of_verse: Verse 1}\n[G]la\n{end_of_verse}\n\n{start_of_chorus: Chorus}\n[C]le\n{end_of_chorus}\n"
        << true;
    // The dash between title and artist is consumed, so the check that characters are kept has to
    // be off for this row.
    QTest::newRow("title and artist with a dash") << "Amazing Grace - John Newton\n\nG\nla\n"
                                                  << "{title: Amazing Grace}\n{artist: John Newton}\n\n[G]la\n" << false;
    QTest::newRow("title by artist") << "Stand by Me by Ben E. King\n\nla\n"
                                     << "{title: Stand by Me}\n{artist: Ben E. King}\n\nla\n" << false;
    QTest::newRow("title over a by line") << "Song\nby Someone\n\nla\n" << "{title: Song}\n{artist: Someone}\n\nla\n"
                                          << false;
    QTest::newRow("title alone") << "Song\n\nla\n" << "{title: Song}\n\nla\n" << true;
    // The brackets around the label do not reach the output, hence false. A blank line is also
    // added between the title and the section.
    QTest::newRow("title before a label") << "Song\n[Verse 1]\nla\n"
                                          << "{title: Song}\n\n{start_of_verse: Verse 1}\nla\n{end_of_verse}\n" << false;
    // A title needs a blank line, a by line or a label after it; a second lyric line directly
    // below rules it out.
    QTest::newRow("first lyric line is no title") << "la la\nle le\n\nlo\n" << "la la\nle le\n\nlo\n" << true;
    QTest::newRow("empty") << "" << "" << true;
}

void TestChordSheetConversion::convertsChordSheets()
{
    QFETCH(QString, sheet);
    QFETCH(QString, chordPro);
    QFETCH(bool, keepsEveryCharacter);
    const ChordSheetConversion conversion = convertChordSheetToChordPro(sheet);
    QCOMPARE(conversion.chordPro, chordPro);
    const ChordProDocument document = parser.parse(conversion.chordPro);
    // The guard keeps front() from being called on an empty list if the macro evaluates the
    // message when the check passes.
    QVERIFY2(document.errors().isEmpty(), qPrintable(document.errors().isEmpty() ? QString() : document.errors().front().code()));
    if (keepsEveryCharacter) {
        // Counts each character up for the sheet and down for the output. A positive rest means
        // that something was lost, while a negative one is normal, because directives and chord
        // brackets add characters.
        QHash<QChar, int> left;
        for (const QChar c : nonBlank(sheet))
            ++left[c];
        for (const QChar c : nonBlank(unescaped(conversion.chordPro)))
            --left[c];
        for (auto it = left.cbegin(); it != left.cend(); ++it)
            QVERIFY2(it.value() <= 0, qPrintable(QStringLiteral("lost '%1'").arg(it.key())));
    }
}

void TestChordSheetConversion::notesWhatItChanged()
{
    const ChordSheetConversion conversion = convertChordSheetToChordPro(u"My Song - Me\n\nG\nla [x]\n");
    QCOMPARE(conversion.notes.size(), 2);
    QCOMPARE(conversion.notes[0], (ConversionNote{1, QStringLiteral("Read as the title and artist.")}));
    // Line numbers refer to the input: title 1, blank 2, chord 3, lyric 4.
    QCOMPARE(conversion.notes[1].line, 4);
    QCOMPARE(conversion.notes[1].text(), QStringLiteral("Line 4: Brackets and braces in the lyrics are written as "
                                                        "look-alikes so that they stay text."));
    // An ordinary conversion stays silent; notes are for readings the user may want to check.
    QVERIFY(convertChordSheetToChordPro(u"G\nla\n").notes.isEmpty());
}

void TestChordSheetConversion::rewritesNewerSyntax_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("notes");

    QTest::newRow("label attribute") << "{start_of_verse label=\"Verse 1\"}\n[G]la\n{end_of_verse}\n"
                                     << "{start_of_verse: Verse 1}\n[G]la\n{end_of_verse}\n" << QStringList{};
    // Single quotes work as well, and the label may follow a colon. The short name is written out
    // because the line is rewritten, while the untouched {eoc} keeps its form.
    QTest::newRow("label attribute after a colon") << "{soc: label='Refrain'}\nla\n{eoc}\n"
                                                   << "{start_of_chorus: Refrain}\nla\n{eoc}\n" << QStringList{};
    QTest::newRow("attribute without label") << "{start_of_bridge id=b1}\n" << "{start_of_bridge}\n" << QStringList{};
    // The whole line goes, including its line break, and the note gives its number in the input.
    QTest::newRow("image dropped") << "la\n{image src=\"a.png\" width=100}\nle\n" << "la\nle\n"
                                   << QStringList{"Line 2: Dropped an image: songs here are text only."};
    QTest::newRow("guitar selector kept") << "{title-guitar: X}\n" << "{title: X}\n" << QStringList{};
    QTest::newRow("other instrument dropped") << "{title-ukulele: X}\n{key: C}\n" << "{key: C}\n"
                                              << QStringList{"Line 1: Dropped {title-ukulele}: it is meant for another "
                                                             "instrument."};
    // The exclamation mark negates the selector, so this one means any instrument but guitar. The
    // next row shows the reverse, where "not keyboard" includes guitar and the directive is kept.
    QTest::newRow("negated guitar dropped") << "{key-guitar!: D}\n" << ""
                                            << QStringList{"Line 1: Dropped {key-guitar!}: it is meant for another "
                                                           "instrument."};
    QTest::newRow("negated other instrument kept") << "{comment-keyboard!: Capo 2}\n" << "{comment: Capo 2}\n"
                                                   << QStringList{};
    // Tab sections become general sections whose label is the kind, unless the text gives a label,
    // as in the row after this one.
    QTest::newRow("tab section") << "{start_of_tab}\ne|--0--|\n{end_of_tab}\n"
                                 << "{start_of_section: Tab}\ne|--0--|\n{end_of_section}\n" << QStringList{};
    QTest::newRow("short tab section with label") << "{sot: Riff}\nx\n{eot}\n"
                                                  << "{start_of_section: Riff}\nx\n{end_of_section}\n" << QStringList{};
    // Other attributes must not be mistaken for a label, so the default "Grid" is used.
    QTest::newRow("grid shape is no label") << "{start_of_grid shape=\"1+4x2+4\"}\n{end_of_grid}\n"
                                            << "{start_of_section: Grid}\n{end_of_section}\n" << QStringList{};
    QTest::newRow("grid with a label") << "{start_of_grid: label=\"Intro\"}\n"
                                       << "{start_of_section: Intro}\n" << QStringList{};
    // The end directive is dropped together with its start, or it would close a section that was
    // not opened. The later {sov} and {eov} pair has to survive, which shows that just the
    // matching end is removed.
    QTest::newRow("section for another instrument keeps its lines")
        << "{start_of_verse-ukulele}\nla\n{end_of_verse}\n{sov}\nle\n{eov}\n" << "la\n{sov}\nle\n{eov}\n"
        << QStringList{"Line 1: Dropped {start_of_verse-ukulele}: it is meant for another instrument."};
    // A section kind that is not known falls back to a general section, with the kind capitalised
    // as its label.
    QTest::newRow("selector on a section") << "{start_of_whatever-guitar}\nla\n{end_of_whatever-guitar}\n"
                                           << "{start_of_section: Whatever}\nla\n{end_of_section}\n" << QStringList{};
    // A comment without text has nothing to show, so the last line is removed without a note.
    QTest::newRow("italic comment") << "{ci: Softly}\n{comment_box: Loud}\n{ci}\n"
                                    << "{comment: Softly}\n{comment: Loud}\n" << QStringList{};
    QTest::newRow("chorus recall") << "{chorus}\n{chorus: Last time}\n"
                                   << "{comment: Chorus}\n{comment: Last time}\n" << QStringList{};
    QTest::newRow("meta directive") << "{meta: artist The Band}\n" << "{artist: The Band}\n" << QStringList{};
    QTest::newRow("value without a colon") << "{title My Song}\n{start_of_verse Verse 1}\n{c Softly}\n"
                                           << "{title: My Song}\n{start_of_verse: Verse 1}\n{c: Softly}\n"
                                           << QStringList{};
    QTest::newRow("indent and CRLF kept") << "  {start_of_verse label=\"V\"}\r\nla\r\n"
                                          << "  {start_of_verse: V}\r\nla\r\n" << QStringList{};
    // {image: x} inside a lyric line is not a directive on its own line and is left alone, as is
    // the missing final newline.
    QTest::newRow("classic file unchanged") << "{title: T}\r\n{start_of_verse: Verse 1}\n[G]la {image: x}\n{end_of_verse}"
                                            << "{title: T}\r\n{start_of_verse: Verse 1}\n[G]la {image: x}\n{end_of_verse}"
                                            << QStringList{};
    // Dashes also occur in classic names, so "x-custom" must not be read as a directive with an
    // instrument selector.
    QTest::newRow("classic names with spaces and dashes") << "{start of chorus}\n{End-Of-Chorus}\n{x-custom: 1}\n"
                                                          << "{start of chorus}\n{End-Of-Chorus}\n{x-custom: 1}\n"
                                                          << QStringList{};
    QTest::newRow("unknown directive left alone") << "{define: G base-fret 1}\n{columns: 2}\n"
                                                  << "{define: G base-fret 1}\n{columns: 2}\n" << QStringList{};
}

void TestChordSheetConversion::rewritesNewerSyntax()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QStringList, notes);
    const Conversion conversion = rewriteToClassicChordPro(input);
    QCOMPARE(conversion.chordPro, output);
    QStringList texts;
    // Notes are compared as finished text with their line numbers, which also pins their order.
    for (const ConversionNote &note : conversion.notes)
        texts << note.text();
    QCOMPARE(texts, notes);
}

void TestChordSheetConversion::detectsTheFormat_data()
{
    QTest::addColumn<QString>("text");
    // The enum is stored and compared as an int, which QCOMPARE can print when a row fails.
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("chordPro");

    QTest::newRow("chord sheet") << "G\nla\n" << int(SongTextFormat::chordSheet) << "[G]la\n";
    // Brackets alone do not make a text ChordPro: "[Chorus]" is a label and "[G]" a chord, as the
    // inline chords row shows.
    QTest::newRow("sheet with bracketed labels") << "[Chorus]\nG\nla\n" << int(SongTextFormat::chordSheet)
                                                 << "{start_of_chorus: Chorus}\n[G]la\n{end_of_chorus}\n";
    // Text with neither chords nor directives falls to the chord sheet reader, which leaves it as
    // it is.
    QTest::newRow("plain text") << "la la\n" << int(SongTextFormat::chordSheet) << "la la\n";
    QTest::newRow("inline chords") << "[G]la\n" << int(SongTextFormat::classicChordPro) << "[G]la\n";
    QTest::newRow("classic directive") << "{title: X}\nla" << int(SongTextFormat::classicChordPro) << "{title: X}\nla";
    QTest::newRow("newer syntax") << "{start_of_chorus label=\"C\"}\n[G]la\n{end_of_chorus}\n"
                                  << int(SongTextFormat::newerChordPro)
                                  << "{start_of_chorus: C}\n[G]la\n{end_of_chorus}\n";
}

void TestChordSheetConversion::detectsTheFormat()
{
    QFETCH(QString, text);
    QFETCH(int, format);
    QFETCH(QString, chordPro);
    const SongTextConversion result = convertSongText(text);
    QCOMPARE(int(result.format), format);
    QCOMPARE(result.conversion.chordPro, chordPro);
}

void TestChordSheetConversion::realWorldRoundTripKeepsChordsAtTheirOffsets_data()
{
    QTest::addColumn<QString>("path");
    const QStringList paths = realWorldFiles();
    // The fixed count makes a wrong path or a lost fixture fail here, where an empty table would
    // otherwise test nothing. It has to be updated when files are added.
    QCOMPARE(paths.size(), 99);
    for (const QString &path : paths)
        QTest::newRow(qPrintable(QFileInfo(path).fileName())) << path;
}

namespace {

// A lyric that a sheet reader takes for itself, not for chords or a label.
bool plainLyric(const QString &lyric)
{
    // A title goes first, so the lyric itself cannot be taken for one.
    const QString alone = QStringLiteral("Title\n\n") + lyric + u'\n';
    // A lyric such as "Am C" would come back with chord brackets and a label as a directive, and
    // either makes the two sides differ.
    return nonBlank(unescaped(convertChordSheetToChordPro(alone).chordPro)) == nonBlank(QStringLiteral("{title: Title}") + lyric);
}

// Lives outside the test function because that runs once per file, and the total over the files is
// what counts.
int comparedLines = 0;

} // namespace

// Render the parsed song as a chord sheet and convert it back: every lyric
// line keeps its text, and every line whose chords a sheet can carry keeps
// them at the same lyric offsets (in non-blank characters where the sheet had
// to widen the lyric to fit the chords). Lyrics that are themselves chord
// lines or labels (the corpus has chord sheets pasted as lyrics) are read as
// such on the way back and are left out.
void TestChordSheetConversion::realWorldRoundTripKeepsChordsAtTheirOffsets()
{
    QFETCH(QString, path);
    const ChordProDocument original = parser.parse(readFixture(path));
    QString sheet = renderChordsOverLyrics(original);
    // The first line of a sheet is its title; give untitled songs one.
    if (!original.metadata().title())
        sheet.prepend(QStringLiteral("Untitled\n\n"));
    const ChordProDocument back = parser.parse(convertChordSheetToChordPro(sheet).chordPro);
    QVERIFY2(!back.hasErrors(), qPrintable(back.errors().isEmpty() ? QString() : back.errors().front().code()));
    const QList<LineChords> before = lyricLines(original);
    const QList<LineChords> after = lyricLines(back);

    // This position just moves forward, so lines must keep their order and a repeated refrain is
    // matched with its next occurrence, not with the first one again.
    qsizetype at = 0;
    for (const LineChords &line : before) {
        if (isBlank(line.lyric) || !plainLyric(line.lyric))
            continue;
        // A line with a chord that a sheet cannot carry is still checked for its lyric; just the
        // chord comparison is skipped for it.
        bool carried = true;
        for (const QString &chord : line.chords)
            carried = carried && sheetChord(chord);
        // The next converted line with the same lyric.
        const QString solid = nonBlank(line.lyric);
        // Steps over converted lines without a match, such as those that come from the lyrics left
        // out above. Blanks are ignored because the sheet may have widened the line.
        while (at < after.size() && nonBlank(after[at].lyric) != solid)
            ++at;
        QVERIFY2(at < after.size(), qPrintable(QStringLiteral("lyric lost: ") + line.lyric));
        const LineChords &converted = after[at++];
        if (!carried || line.chords.isEmpty())
            continue;
        ++comparedLines;
        QCOMPARE(converted.chords, line.chords);
        // Exact offsets can be expected when the chords fit without widening, no tab was turned
        // into blanks, and the converted lyric begins with the original. Blanks added at the end
        // for a late chord do no harm. In other cases the chord must still stand after the same
        // number of non-blank characters.
        if (!collides(line) && !line.lyric.contains(u'\t') && line.lyric == converted.lyric.left(line.lyric.size()))
            QCOMPARE(converted.offsets, line.offsets);
        else
            QCOMPARE(converted.solidOffsets, line.solidOffsets);
    }
}

void TestChordSheetConversion::realWorldRoundTripComparedManyLines()
{
    // Runs after the table above: the property must have had lines to hold for.
    QVERIFY2(comparedLines >= 200, qPrintable(QString::number(comparedLines)));
}

void TestChordSheetConversion::realWorldNewerSyntaxParsesCleanly_data()
{
    QTest::addColumn<QString>("path");
    int newer = 0;
    for (const QString &path : realWorldFiles()) {
        const QString text = readFixture(path);
        // Files that the rewriting leaves unchanged say nothing about it, so they get no row. The
        // count below makes sure that enough of them remain.
        if (rewriteToClassicChordPro(text).chordPro != text) {
            QTest::newRow(qPrintable(QFileInfo(path).fileName())) << path;
            ++newer;
        }
    }
    QVERIFY(newer >= 10);
}

// The rewritten files open and close their sections cleanly, flag no section
// or image directive as unknown, and keep every lyric and chord.
void TestChordSheetConversion::realWorldNewerSyntaxParsesCleanly()
{
    QFETCH(QString, path);
    const QString text = readFixture(path);
    const Conversion conversion = rewriteToClassicChordPro(text);
    const ChordProDocument before = parser.parse(text);
    const ChordProDocument after = parser.parse(conversion.chordPro);
    static const QStringList sectionCodes = {"overlapping-section", "unmatched-section-end", "mismatched-section-end",
                                             "unclosed-section"};
    // Matches the start and end directives in long and short form, images, and leftover label
    // attributes. If the parser does not know one of these after rewriting, the rewriting missed
    // it; other unknown directives are allowed.
    static const QRegularExpression sectionOrImage(
        QStringLiteral(R"(^\{\s*(start|end)[_ -]of|^\{\s*(so|eo)[a-z]\b|^\{\s*image|label=)"),
        QRegularExpression::CaseInsensitiveOption);
    for (const ChordProParseError &note : after.errors()) {
        // The ranges refer to the rewritten song, so the source has to be cut from that text and
        // not from the file.
        const QString source = conversion.chordPro.mid(note.range().start().offset(),
                                                       note.range().end().offset() - note.range().start().offset());
        QVERIFY2(!sectionCodes.contains(note.code()), qPrintable(note.code() + u' ' + source));
        if (note.code() == u"unknown-directive")
            QVERIFY2(!sectionOrImage.match(source).hasMatch(), qPrintable(source));
    }
    const QList<LineChords> linesBefore = lyricLines(before);
    const QList<LineChords> linesAfter = lyricLines(after);
    // Must come before the loop: QCOMPARE returns on failure, which keeps the index within both
    // lists.
    QCOMPARE(linesAfter.size(), linesBefore.size());
    for (qsizetype i = 0; i < linesBefore.size(); ++i) {
        QCOMPARE(linesAfter[i].lyric, linesBefore[i].lyric);
        QCOMPARE(linesAfter[i].chords, linesBefore[i].chords);
        QCOMPARE(linesAfter[i].offsets, linesBefore[i].offsets);
    }
}

void TestChordSheetConversion::anyTextConvertsCleanlyAndKeepsItsCharacters_data()
{
    // Reuses the table of files, including its check on their number.
    realWorldRoundTripKeepsChordsAtTheirOffsets_data();
}

// Read as chord sheets, the corpus files (ChordPro full of brackets, braces
// and odd lines) must still give ChordPro that parses without errors and
// holds every non-blank character; only the brackets and colons of section
// labels ("[Chorus]", "Verse 1:") may go.
void TestChordSheetConversion::anyTextConvertsCleanlyAndKeepsItsCharacters()
{
    QFETCH(QString, path);
    // A title line first, so that no line of the file is taken as the title.
    const QString text = QStringLiteral("Title\n\n") + readFixture(path);
    const ChordSheetConversion conversion = convertChordSheetToChordPro(text);
    const ChordProDocument document = parser.parse(conversion.chordPro);
    QVERIFY2(!document.hasErrors(), qPrintable(document.errors().isEmpty() ? QString() : document.errors().front().code()));
    QHash<QChar, int> left;
    for (const QChar c : nonBlank(text))
        ++left[c];
    for (const QChar c : nonBlank(unescaped(conversion.chordPro)))
        --left[c];
    for (auto it = left.cbegin(); it != left.cend(); ++it) {
        // Label punctuation is let off by character, wherever in the song it stood, and round
        // brackets are included. The other characters must still balance.
        if (QStringView(u"[]():").contains(it.key()))
            continue;
        QVERIFY2(it.value() <= 0, qPrintable(QStringLiteral("lost %1 x '%2'").arg(it.value()).arg(it.key())));
    }
}

QTEST_GUILESS_MAIN(TestChordSheetConversion)
#include "tst_chord_sheet_conversion.moc"
