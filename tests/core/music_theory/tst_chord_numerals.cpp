// Chords written as Nashville numbers and Roman numerals, over keys major and
// minor, with sharps and flats, every quality and slash basses.

#include "core/chordpro/chordpro_parser.h"
#include "core/music_theory/chord_numerals.h"
#include "core/music_theory/chord_transposer.h"

#include <QtTest>

using namespace marvola;

// Each slot ending in _data fills a table for the slot of the same name, and Qt Test runs that
// slot once per row. The numbering is checked from four sides: fixed expected texts, sameness
// after transposing key and chord together, the bare degree table, and whole parsed documents.
class TestChordNumerals : public QObject {
    Q_OBJECT

private slots:
    void numbers_data();
    void numbers();
    void sameUnderTransposition_data();
    void sameUnderTransposition();
    void degrees_data();
    void degrees();
    void unchangedTexts_data();
    void unchangedTexts();
    void documentKeepsOffsetsAndRanges();
    void namesLeaveTheDocument();
    void notationNames_data();
    void notationNames();
};

// Each row gives a key, a chord as written and its two expected forms. Nashville keeps the written
// quality after the degree, while Roman shows minor and diminished by lower case and uses one
// spelling for each quality.
void TestChordNumerals::numbers_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("chord");
    QTest::addColumn<QString>("nashville");
    QTest::addColumn<QString>("roman");

    // Major keys, the diatonic chords.
    QTest::newRow("C: C") << "C" << "C" << "1" << "I";
    QTest::newRow("C: Dm7") << "C" << "Dm7" << "2m7" << "ii7";
    QTest::newRow("C: Em") << "C" << "Em" << "3m" << "iii";
    QTest::newRow("C: Fmaj7") << "C" << "Fmaj7" << "4maj7" << "IVmaj7";
    // Digits that directly follow the degree are raised in Nashville, so that G7 does not read as
    // 57. In 2m7 or 5sus4 other text comes first and the digits stay on the line.
    QTest::newRow("C: G7") << "C" << "G7" << "5\u2077" << "V7";
    QTest::newRow("C: Gsus4") << "C" << "Gsus4" << "5sus4" << "Vsus4";
    QTest::newRow("C: Am") << "C" << "Am" << "6m" << "vi";
    QTest::newRow("C: Bdim") << "C" << "Bdim" << "7dim" << "vii\u00B0";
    // Nashville keeps m7b5 as written, but Roman folds it into the half-diminished sign, so this
    // row and the next give the same Roman text.
    QTest::newRow("C: Bm7b5") << "C" << "Bm7b5" << "7m7b5" << "vii\u00F87";
    QTest::newRow("C: B\u00F87") << "C" << "B\u00F87" << "7\u00F87" << "vii\u00F87";
    QTest::newRow("C: B\u00B07") << "C" << "B\u00B07" << "7\u00B07" << "vii\u00B07";
    QTest::newRow("C: Bdim7") << "C" << "Bdim7" << "7dim7" << "vii\u00B07";
    // Borrowed and chromatic chords.
    QTest::newRow("C: Bb") << "C" << "Bb" << "b7" << "\u266DVII";
    QTest::newRow("C: Ab") << "C" << "Ab" << "b6" << "\u266DVI";
    QTest::newRow("C: Eb") << "C" << "Eb" << "b3" << "\u266DIII";
    // The degree comes from the distance in semitones to the tonic, not from the note letter. Db
    // and C# both lie 1 above C, so both become b2.
    QTest::newRow("C: Db") << "C" << "Db" << "b2" << "\u266DII";
    QTest::newRow("C: C# spelled sharp is still b2") << "C" << "C#" << "b2" << "\u266DII";
    // F# lies 6 semitones above C, the one distance that is written with a sharp.
    QTest::newRow("C: F#dim7") << "C" << "F#dim7" << "#4dim7" << "\u266Fiv\u00B07";
    QTest::newRow("C: D7") << "C" << "D7" << "2\u2077" << "II7";
    QTest::newRow("C: Fm") << "C" << "Fm" << "4m" << "iv";
    QTest::newRow("C: Caug") << "C" << "Caug" << "1aug" << "I+";
    QTest::newRow("C: C+7") << "C" << "C+7" << "1+7" << "I+7";
    QTest::newRow("C: C5") << "C" << "C5" << "1\u2075" << "I5";
    QTest::newRow("C: Cadd9") << "C" << "Cadd9" << "1add9" << "Iadd9";
    // Roman reduces M7, Maj7 and maj7 to the same maj7, where Nashville keeps each as written.
    QTest::newRow("C: CM7") << "C" << "CM7" << "1M7" << "Imaj7";
    QTest::newRow("C: CMaj7") << "C" << "CMaj7" << "1Maj7" << "Imaj7";
    // The lower-case numeral already says minor, so Roman drops the m and keeps only maj7.
    QTest::newRow("C: AmMaj7") << "C" << "AmMaj7" << "6mMaj7" << "vimaj7";
    QTest::newRow("C: Amin7") << "C" << "Amin7" << "6min7" << "vi7";
    QTest::newRow("C: G13") << "C" << "G13" << "5\u00B9\u00B3" << "V13";
    QTest::newRow("C: Am6") << "C" << "Am6" << "6m6" << "vi6";
    QTest::newRow("C: F6") << "C" << "F6" << "4\u2076" << "IV6";
    // Only the digits at the start of the modifier are raised. The 9 after the flat stays as it
    // is.
    QTest::newRow("C: G7b9") << "C" << "G7b9" << "5\u2077b9" << "V7b9";
    // Slash basses are numbered in the key.
    QTest::newRow("C: F/A") << "C" << "F/A" << "4/6" << "IV/6";
    QTest::newRow("C: C/E") << "C" << "C/E" << "1/3" << "I/3";
    QTest::newRow("C: C/Bb") << "C" << "C/Bb" << "1/b7" << "I/\u266D7";
    QTest::newRow("C: G/B") << "C" << "G/B" << "5/7" << "V/7";
    // Parentheses around the whole chord survive in both notations.
    QTest::newRow("C: (Am)") << "C" << "(Am)" << "(6m)" << "(vi)";
    // Sharp keys.
    QTest::newRow("E: B7") << "E" << "B7" << "5\u2077" << "V7";
    QTest::newRow("E: C#m") << "E" << "C#m" << "6m" << "vi";
    QTest::newRow("E: D#dim") << "E" << "D#dim" << "7dim" << "vii\u00B0";
    QTest::newRow("E: D") << "E" << "D" << "b7" << "\u266DVII";
    QTest::newRow("F#: G#m7") << "F#" << "G#m7" << "2m7" << "ii7";
    QTest::newRow("F#: B/D#") << "F#" << "B/D#" << "4/6" << "IV/6";
    // Gb and F# share pitch class 6, so the distance is 0 and the chord is the tonic although its
    // letter differs.
    QTest::newRow("F#: Gbmaj7 enharmonic tonic") << "F#" << "Gbmaj7" << "1maj7" << "Imaj7";
    // Flat keys.
    QTest::newRow("Bb: Eb") << "Bb" << "Eb" << "4" << "IV";
    QTest::newRow("Bb: F7") << "Bb" << "F7" << "5\u2077" << "V7";
    QTest::newRow("Bb: Gm") << "Bb" << "Gm" << "6m" << "vi";
    QTest::newRow("Bb: Ab") << "Bb" << "Ab" << "b7" << "\u266DVII";
    QTest::newRow("Eb: Cm7") << "Eb" << "Cm7" << "6m7" << "vi7";
    // Both notes are measured from Db, pitch class 1: Gb is 6 - 1 = 5, degree 4, and Bb is 10 - 1
    // = 9, degree 6.
    QTest::newRow("Db: Gb/Bb") << "Db" << "Gb/Bb" << "4/6" << "IV/6";
    // Minor keys count from their own tonic.
    QTest::newRow("Am: Am") << "Am" << "Am" << "1m" << "i";
    QTest::newRow("Am: Dm") << "Am" << "Dm" << "4m" << "iv";
    QTest::newRow("Am: E7") << "Am" << "E7" << "5\u2077" << "V7";
    QTest::newRow("Am: Em") << "Am" << "Em" << "5m" << "v";
    // The distances of a minor key are named by the same table as those of a major key, so F, 8
    // above A, is b6 even though it belongs to the natural minor scale.
    QTest::newRow("Am: F") << "Am" << "F" << "b6" << "\u266DVI";
    QTest::newRow("Am: C") << "Am" << "C" << "b3" << "\u266DIII";
    QTest::newRow("Am: G") << "Am" << "G" << "b7" << "\u266DVII";
    QTest::newRow("Am: Bm7b5") << "Am" << "Bm7b5" << "2m7b5" << "ii\u00F87";
    // The distance wraps below the tonic: G# is 8 and A is 9, so 8 - 9 = -1 becomes 11, degree 7.
    QTest::newRow("Am: G#dim7") << "Am" << "G#dim7" << "7dim7" << "vii\u00B07";
    QTest::newRow("Am: Am/G") << "Am" << "Am/G" << "1m/b7" << "i/\u266D7";
    QTest::newRow("F#m: D") << "F#m" << "D" << "b6" << "\u266DVI";
    QTest::newRow("F#m: C#7") << "F#m" << "C#7" << "5\u2077" << "V7";
    QTest::newRow("Ebm: Bbm") << "Ebm" << "Bbm" << "5m" << "v";
    // Cb is pitch class 11, and 11 - 3 = 8 above Eb gives b6.
    QTest::newRow("Ebm: Cb") << "Ebm" << "Cb" << "b6" << "\u266DVI";
    QTest::newRow("Ebm: Db") << "Ebm" << "Db" << "b7" << "\u266DVII";
    // A lower-case root is read as written elsewhere.
    QTest::newRow("G: am") << "G" << "am" << "2m" << "ii";
}

// Numbers one chord in all three notations. The names notation must hand back the text exactly, so
// even the row with the lower-case root has to return "am", not "Am".
void TestChordNumerals::numbers()
{
    QFETCH(QString, key);
    QFETCH(QString, chord);
    QFETCH(QString, nashville);
    QFETCH(QString, roman);
    const ChordNumberer numberer;
    const MusicalKey musicalKey = MusicalKey::parse(key);
    QCOMPARE(numberer.numberText(TextSlice(chord), musicalKey, ChordNotation::nashville).toString(), nashville);
    QCOMPARE(numberer.numberText(TextSlice(chord), musicalKey, ChordNotation::roman).toString(), roman);
    QCOMPARE(numberer.numberText(TextSlice(chord), musicalKey, ChordNotation::names).toString(), chord);
}

// Builds 9 cases x 8 steps x 3 preferences = 216 rows. Enums travel through the table as int,
// because that is how the column is declared, and are cast back in the test.
void TestChordNumerals::sameUnderTransposition_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("chord");
    QTest::addColumn<int>("semitones");
    QTest::addColumn<int>("preference");
    const QList<std::pair<QString, QString>> cases{{"G", "Em7"},  {"G", "D/F#"}, {"G", "F"},
                                                  {"Dm", "Bb"},  {"Dm", "A7"},  {"Bb", "Cm7b5"},
                                                  {"E", "G#m"}, {"C#m", "B"},   {"Ab", "Db/F"}};
    for (const auto &[key, chord] : cases) {
        // No step is a multiple of 12, so each one really moves the chord. Steps go both up and
        // down to cover wrapping in either direction.
        for (int semitones : {-11, -5, -1, 1, 2, 6, 7, 11}) {
            for (AccidentalPreference preference :
                 {AccidentalPreference::automatic, AccidentalPreference::sharps, AccidentalPreference::flats}) {
                QTest::addRow("%s in %s by %d, %s", qPrintable(chord), qPrintable(key), semitones,
                              toName(preference).data())
                    << key << chord << semitones << int(preference);
            }
        }
    }
}

// Moves key and chord by the same steps and compares the numbers before and after. For G and Em7
// by 2 the result is A and F#m7: E is 9 above G and F# is 9 above A, so both read 6m7 and vi7.
void TestChordNumerals::sameUnderTransposition()
{
    // The numbers of a song never change when it is transposed with its key.
    QFETCH(QString, key);
    QFETCH(QString, chord);
    QFETCH(int, semitones);
    QFETCH(int, preference);
    const ChordNumberer numberer;
    const ChordTransposer transposer;
    const auto accidentals = AccidentalPreference(preference);
    const MusicalKey original = MusicalKey::parse(key);
    const MusicalKey moved = original.transpose(semitones, accidentals);
    const TextSlice movedChord = transposer.transposeSymbol(TextSlice(chord), semitones, accidentals);
    // Makes sure the chord was really moved, so that the comparison below is not made on the old
    // text. The second condition would excuse whole octaves, which may leave the text as it was.
    QVERIFY(movedChord.view() != chord || semitones % 12 == 0);
    for (ChordNotation notation : {ChordNotation::nashville, ChordNotation::roman}) {
        QCOMPARE(numberer.numberText(movedChord, moved, notation).toString(),
                 numberer.numberText(TextSlice(chord), original, notation).toString());
    }
}

// Runs through the 12 distances from the tonic in four keys, one of them minor, to show that the
// table does not depend on the mode.
void TestChordNumerals::degrees_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("pitchClass");
    QTest::addColumn<QString>("nashville");
    QTest::addColumn<QString>("roman");
    // The index is the distance in semitones, 0 to 11. The second list differs only in its
    // accidental signs, and its digits stay Arabic as in slash basses.
    const QStringList nashville{"1", "b2", "2", "b3", "3", "4", "#4", "5", "b6", "6", "b7", "7"};
    const QStringList roman{"1", "\u266D2", "2", "\u266D3", "3", "4", "\u266F4", "5", "\u266D6", "6", "\u266D7", "7"};
    for (const QString &key : {QStringLiteral("C"), QStringLiteral("Eb"), QStringLiteral("F#m"), QStringLiteral("B")}) {
        const int tonic = MusicalKey::parse(key).tonic().pitchClass().value();
        // The remainder keeps the pitch class within 0 to 11: in B, pitch class 11, step 3 gives
        // 14 % 12 = 2, which is D and must read b3.
        for (int step = 0; step < 12; ++step)
            QTest::addRow("%s +%d", qPrintable(key), step) << key << (tonic + step) % 12 << nashville[step] << roman[step];
    }
}

void TestChordNumerals::degrees()
{
    QFETCH(QString, key);
    QFETCH(int, pitchClass);
    QFETCH(QString, nashville);
    QFETCH(QString, roman);
    QCOMPARE(ChordNumberer::degreeOf(PitchClass(pitchClass), MusicalKey::parse(key)), nashville);
    QCOMPARE(ChordNumberer::degreeOf(PitchClass(pitchClass), MusicalKey::parse(key), true), roman);
}

// Texts that are not recognized chords must come through as they are. C6/9 begins like a chord,
// but 9 is no bass note, so no part of it may be numbered.
void TestChordNumerals::unchangedTexts_data()
{
    QTest::addColumn<QString>("chord");
    QTest::newRow("N.C.") << "N.C.";
    QTest::newRow("No Chord") << "No Chord";
    QTest::newRow("(N.C.)") << "(N.C.)";
    QTest::newRow("H7") << "H7";
    QTest::newRow("C6/9") << "C6/9";
    QTest::newRow("Hmm") << "Hmm";
    QTest::newRow("blank") << " ";
}

void TestChordNumerals::unchangedTexts()
{
    QFETCH(QString, chord);
    const ChordNumberer numberer;
    for (ChordNotation notation : {ChordNotation::nashville, ChordNotation::roman})
        QCOMPARE(numberer.numberText(TextSlice(chord), MusicalKey::parse(u"D"), notation).toString(), chord);
}

// Numbers a whole parsed document and walks both versions side by side. Only the chord texts may
// differ; ids, lyrics, offsets and source ranges stay, so a position in the numbered document
// still points into the original source.
void TestChordNumerals::documentKeepsOffsetsAndRanges()
{
    const ChordProDocument document =
        ChordProParser().parse(QStringLiteral("{key: G}\n{start_of_chorus}\n[G]Amazing [D/F#]grace [N.C.]how\n"
                                              "{end_of_chorus}\nplain words\n[Em7]"));
    const ChordProDocument numbered =
        ChordNumberer().numberDocument(document, MusicalKey::parse(u"G"), ChordNotation::roman);
    // The sizes are compared before each loop because the loop indexes both documents by the
    // counts of the first.
    QCOMPARE(numbered.sections().size(), document.sections().size());
    QStringList symbols;
    for (qsizetype s = 0; s < document.sections().size(); ++s) {
        const ChordProSection &before = document.sections()[s];
        const ChordProSection &after = numbered.sections()[s];
        QCOMPARE(after.id(), before.id());
        QCOMPARE(after.lines().size(), before.lines().size());
        for (qsizetype l = 0; l < before.lines().size(); ++l) {
            const ChordProLine &lineBefore = before.lines()[l];
            const ChordProLine &lineAfter = after.lines()[l];
            QCOMPARE(lineAfter.id(), lineBefore.id());
            QCOMPARE(lineAfter.lyricText(), lineBefore.lyricText());
            QCOMPARE(lineAfter.chordTokens().size(), lineBefore.chordTokens().size());
            for (qsizetype t = 0; t < lineBefore.chordTokens().size(); ++t) {
                const ChordToken &tokenAfter = lineAfter.chordTokens()[t];
                QCOMPARE(tokenAfter.lyricOffset(), lineBefore.chordTokens()[t].lyricOffset());
                // The range still measures the source text, not the new lexeme: [D/F#] takes 6
                // characters and its replacement [V/7] only 5.
                QCOMPARE(tokenAfter.range(), lineBefore.chordTokens()[t].range());
                // The lexeme has to be rebuilt along with the symbol, so that both tell the same
                // text.
                QCOMPARE(tokenAfter.lexeme().toString(), u'[' + tokenAfter.symbol().toString() + u']');
                symbols << tokenAfter.symbol().toString();
            }
        }
    }
    // In G, D is 7 semitones up and gives V, and its bass F# is 11 up and gives 7. The no-chord
    // text passes through and keeps its place in the order.
    QCOMPARE(symbols, (QStringList{"I", "V/7", "N.C.", "vi7"}));
    QCOMPARE(numbered.metadata(), document.metadata());
    QCOMPARE(numbered.errors(), document.errors());
}

// Equal data pointers show that the names notation shares the section storage instead of building
// an equal copy. constData() does not detach, so the check itself cannot separate the two lists.
void TestChordNumerals::namesLeaveTheDocument()
{
    const ChordProDocument document = ChordProParser().parse(QStringLiteral("[G]Amazing [C]grace"));
    const ChordProDocument same = ChordNumberer().numberDocument(document, MusicalKey::parse(u"G"), ChordNotation::names);
    QCOMPARE(same.sections().constData(), document.sections().constData());
}

// A notation of -1 marks names that must not be read. The match is exact, so a capital letter is
// enough to refuse one.
void TestChordNumerals::notationNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("notation");
    QTest::newRow("names") << "names" << int(ChordNotation::names);
    QTest::newRow("nashville") << "nashville" << int(ChordNotation::nashville);
    QTest::newRow("roman") << "roman" << int(ChordNotation::roman);
    QTest::newRow("Roman is not a name") << "Roman" << -1;
    QTest::newRow("empty") << "" << -1;
}

// Reads a name and, where that succeeds, writes it back, so the two directions cannot drift apart.
void TestChordNumerals::notationNames()
{
    QFETCH(QString, name);
    QFETCH(int, notation);
    const auto read = chordNotationFromName(name);
    QCOMPARE(read ? int(*read) : -1, notation);
    if (read)
        QCOMPARE(QString(toName(*read)), name);
}

// Supplies a main() without a GUI application. The moc output is included below because the
// Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestChordNumerals)
#include "tst_chord_numerals.moc"
