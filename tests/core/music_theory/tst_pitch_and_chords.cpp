/*
 * Checks pitch classes, note spellings and chord symbols, from plain numbers up to whole chord
 * texts. A pitch class is a number from 0 to 11, a spelling adds the letter and accidental that
 * were written, and a chord symbol combines spelled notes with a modifier text. The parser sorts a
 * text into no chord, unknown or recognized, and describe() turns the result into one line that
 * the tables can compare. Transposing works on the spelled root and bass and leaves the modifier
 * alone.
 */
#include "core/base/errors.h"
#include "core/music_theory/chord_symbol_parser.h"

#include <QtTest>

using namespace marvola;

namespace {

// Shared by the slots; being constant, it carries nothing over from one parse to the next.
const ChordSymbolParser parser;

// The name must be one that accidentalPreferenceFromName knows, since the optional is dereferenced
// without a check. The tables use auto, sharps and flats.
AccidentalPreference preferenceNamed(const QString &name)
{
    return *accidentalPreferenceFromName(name);
}

// "kind root=.. mod=.. q=.. paren bass=.. ext=7,9 alt=-1@5,+1@11"
QString describe(const ChordSymbol &symbol)
{
    // The two kinds without a structure return first, because std::get below throws when the
    // variant holds another kind.
    if (std::holds_alternative<NoChordSymbol>(symbol))
        return "noChord";
    if (std::holds_alternative<UnknownChordSymbol>(symbol))
        return "unknown";
    const auto &chord = std::get<RecognizedChordSymbol>(symbol);
    QStringList extensions;
    for (int e : chord.extensions())
        extensions << QString::number(e);
    QStringList alterations;
    // Only a positive accidental needs a sign added, as a negative number brings its own: -1 on
    // degree 5 gives -1@5 and +1 on degree 11 gives +1@11.
    for (const ChordAlteration &a : chord.alterations())
        alterations << QStringLiteral("%1%2@%3").arg(a.accidental() > 0 ? "+" : "").arg(a.accidental()).arg(a.degree());
    // One call with three arguments replaces the markers in a single pass, so a percent sign
    // inside the modifier text could not be taken for a marker.
    QString text = QStringLiteral("root=%1 mod=%2 q=%3").arg(chord.root().displayName(), chord.modifier().toString(),
                                                            QString(toName(chord.quality())));
    // The parts from here on are written only when present. An expected text without them
    // therefore also checks that the chord has no parentheses, bass, extensions or alterations.
    if (chord.parenthesized())
        text += " paren";
    if (chord.bass())
        text += " bass=" + chord.bass()->displayName();
    if (!extensions.isEmpty())
        text += " ext=" + extensions.join(',');
    if (!alterations.isEmpty())
        text += " alt=" + alterations.join(',');
    return text;
}

} // namespace

// The slots go from the smallest value to the largest, so when several fail, the first one is
// usually the place to start.
class TestPitchAndChords : public QObject {
    Q_OBJECT

private slots:
    void pitchClassReducesModulo12();
    void spellingParse_data();
    void spellingParse();
    void spellingRejectsOutOfRangeAccidental();
    void spellingTranspose_data();
    void spellingTranspose();
    void transpositionSweep();
    void chordParse_data();
    void chordParse();
    void chordTranspose_data();
    void chordTranspose();
    void symbolEquality();
    void alterationBounds();
};

// Negative input has to wrap upward, which the C++ remainder alone does not do: -1 % 12 is -1, but
// the pitch class is 11. Likewise 3 - 15 = -12 gives 0.
void TestPitchAndChords::pitchClassReducesModulo12()
{
    QCOMPARE(PitchClass(-1).value(), 11);
    QCOMPARE(PitchClass(25).value(), 1);
    QCOMPARE(PitchClass(-24).value(), 0);
    QCOMPARE(PitchClass(3).transpose(-15).value(), 0);
    QCOMPARE(PitchClass(11).toString(), QString("11"));
}

// An empty display text marks a row that must be refused; its pitch class is then only a filler.
void TestPitchAndChords::spellingParse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("display"); // empty: "Invalid pitch spelling."
    QTest::addColumn<int>("pitchClass");

    QTest::newRow("natural") << "C" << "C" << 0;
    QTest::newRow("lower case") << "f#" << "F#" << 6;
    QTest::newRow("flat") << "Bb" << "Bb" << 10;
    QTest::newRow("double flat") << "Ebb" << "Ebb" << 2;
    // The pitch class wraps while the spelling stays: B is 11, and 11 + 2 = 13 becomes 1.
    QTest::newRow("double sharp") << "B##" << "B##" << 1;
    QTest::newRow("unicode signs") << QString::fromUtf16(u"E\u266D") << "Eb" << 3;
    QTest::newRow("unicode sharp") << QString::fromUtf16(u"G\u266F") << "G#" << 8;
    // Accidentals are added up, so +1 and -1 leave 0 and the display name loses both signs.
    QTest::newRow("mixed signs cancel") << "C#b" << "C" << 0;
    QTest::newRow("Cb wraps") << "Cb" << "Cb" << 11;
    QTest::newRow("H") << "H" << "" << 0;
    // Two accidentals in either direction are the limit.
    QTest::newRow("three accidentals") << "C###" << "" << 0;
    QTest::newRow("upper-case flat") << "EB" << "" << 0;
    QTest::newRow("empty") << "" << "" << 0;
    QTest::newRow("space") << " C" << "" << 0;
    // The whole text must be a spelling. What follows the note is not skipped, even where it would
    // make a valid chord.
    QTest::newRow("trailing text") << "Cm" << "" << 0;
}

// Bad rows must throw a format error with the exact message, and the early return keeps them away
// from the checks for good ones. QFAIL is reached only when parse accepts the text.
void TestPitchAndChords::spellingParse()
{
    QFETCH(QString, text);
    QFETCH(QString, display);
    QFETCH(int, pitchClass);
    if (display.isEmpty()) {
        try {
            PitchSpelling::parse(text);
            QFAIL("expected a format error");
        } catch (const FormatError &error) {
            QCOMPARE(error.message(), QString("Invalid pitch spelling."));
        }
        return;
    }
    const PitchSpelling spelling = PitchSpelling::parse(text);
    QCOMPARE(spelling.displayName(), display);
    QCOMPARE(spelling.pitchClass().value(), pitchClass);
}

// An accidental of 3 is one step past the largest that parses, as in B##. The error names the
// argument at fault, so the test can tell that the accidental was refused and not the letter.
void TestPitchAndChords::spellingRejectsOutOfRangeAccidental()
{
    try {
        PitchSpelling(NoteLetter::c, 3);
        QFAIL("expected a range error");
    } catch (const RangeError &error) {
        QCOMPARE(error.name(), QString("accidental"));
    }
    // Different spellings of one pitch class are different values.
    QVERIFY(PitchSpelling::parse(u"C#") != PitchSpelling::parse(u"Db"));
    // The sound is the same although the spellings differ. This is unlike MusicalKey, where C#
    // major and Db major are equal.
    QCOMPARE(PitchSpelling::parse(u"C#").pitchClass(), PitchSpelling::parse(u"Db").pitchClass());
}

// With auto, a flat start leads to flat names and a natural or sharp start leads to sharp names. A
// shift by whole octaves then keeps the spelling, while an explicit preference respells even at 0.
void TestPitchAndChords::spellingTranspose_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("semitones");
    QTest::addColumn<QString>("preference");
    QTest::addColumn<QString>("expected");

    QTest::newRow("F# +1 auto") << "F#" << 1 << "auto" << "G";
    QTest::newRow("Gb +1 auto") << "Gb" << 1 << "auto" << "G";
    QTest::newRow("Bb +2 auto") << "Bb" << 2 << "auto" << "C";
    QTest::newRow("Bb +1 auto") << "Bb" << 1 << "auto" << "B";
    QTest::newRow("Eb +2 auto") << "Eb" << 2 << "auto" << "F";
    // A natural start counts as sharp, so A moves up to A#, not Bb.
    QTest::newRow("A +1 auto") << "A" << 1 << "auto" << "A#";
    QTest::newRow("A +1 flats") << "A" << 1 << "flats" << "Bb";
    QTest::newRow("Db +1 auto keeps flats") << "Db" << 1 << "auto" << "D";
    QTest::newRow("Db +2 auto keeps flats") << "Db" << 2 << "auto" << "Eb";
    QTest::newRow("C -1 auto") << "C" << -1 << "auto" << "B";
    // -13 has the same effect as -1: 0 - 13 wraps to 11, which is B.
    QTest::newRow("C -13 auto") << "C" << -13 << "auto" << "B";
    // A respelling would give D, so this shows that auto leaves the written form alone when
    // nothing moves.
    QTest::newRow("Ebb 0 auto unchanged") << "Ebb" << 0 << "auto" << "Ebb";
    QTest::newRow("Ebb 12 auto unchanged") << "Ebb" << 12 << "auto" << "Ebb";
    QTest::newRow("Bb 0 sharps respelled") << "Bb" << 0 << "sharps" << "A#";
    // The flat names have no Cb, so pitch class 11 comes out as plain B.
    QTest::newRow("Cb 0 flats respelled") << "Cb" << 0 << "flats" << "B";
    QTest::newRow("F## -12 sharps") << "F##" << -12 << "sharps" << "G";
}

void TestPitchAndChords::spellingTranspose()
{
    QFETCH(QString, text);
    QFETCH(int, semitones);
    QFETCH(QString, preference);
    QFETCH(QString, expected);
    QCOMPARE(PitchSpelling::parse(text).transpose(semitones, preferenceNamed(preference)).displayName(), expected);
}

// Tries each start in both name lists with 27 shifts, a step beyond an octave either way, against
// tables instead of single examples. Naturals occur in both lists and are simply tried twice.
void TestPitchAndChords::transpositionSweep()
{
    static const QStringList sharps = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    static const QStringList flats = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
    for (const QString &start : sharps + flats) {
        const PitchSpelling spelling = PitchSpelling::parse(start);
        for (int n = -13; n <= 13; ++n) {
            // PitchClass does the wrapping, so the index stays within 0 to 11 for negative sums
            // too: C with -13 gives 11.
            const int target = PitchClass(spelling.pitchClass().value() + n).value();
            QCOMPARE(spelling.transpose(n, AccidentalPreference::sharps).displayName(), sharps[target]);
            QCOMPARE(spelling.transpose(n, AccidentalPreference::flats).displayName(), flats[target]);
            const QString automatic = spelling.transpose(n, AccidentalPreference::automatic).displayName();
            // Whole octaves, 0 included, must keep the start as written: Db stays Db. Other shifts
            // follow the sign of the starting accidental.
            if (n % 12 == 0)
                QCOMPARE(automatic, start);
            else
                QCOMPARE(automatic, (spelling.accidental() < 0 ? flats : sharps)[target]);
        }
    }
}

// The expected text is what describe() writes. Rows cover the qualities first, then extensions and
// alterations, and last the texts that are unknown or mean no chord.
void TestPitchAndChords::chordParse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("Bb7") << "Bb7" << "root=Bb mod=7 q=major ext=7";
    // The 5 after the flat becomes an alteration and is not listed as an extension as well, so
    // only 7 remains there.
    QTest::newRow("C#m7b5/G#") << "C#m7b5/G#" << "root=C# mod=m7b5 q=minor bass=G# ext=7 alt=-1@5";
    // The minor mark followed by Maj is a quality of its own and must not end as plain minor.
    QTest::newRow("CmMaj7") << "CmMaj7" << "root=C mod=mMaj7 q=minorMajor ext=7";
    // Case decides in a chord: M is major and m is minor.
    QTest::newRow("CM7") << "CM7" << "root=C mod=M7 q=major ext=7";
    QTest::newRow("Cmaj7") << "Cmaj7" << "root=C mod=maj7 q=major ext=7";
    QTest::newRow("Cmin") << "Cmin" << "root=C mod=min q=minor";
    QTest::newRow("Cm") << "Cm" << "root=C mod=m q=minor";
    QTest::newRow("C°7") << QString::fromUtf16(u"C\u00B07") << QString::fromUtf16(u"root=C mod=\u00B07 q=diminished ext=7");
    QTest::newRow("Cø7") << QString::fromUtf16(u"C\u00F87") << QString::fromUtf16(u"root=C mod=\u00F87 q=diminished ext=7");
    QTest::newRow("Cdim") << "Cdim" << "root=C mod=dim q=diminished";
    QTest::newRow("C+") << "C+" << "root=C mod=+ q=augmented";
    QTest::newRow("Caug") << "Caug" << "root=C mod=aug q=augmented";
    QTest::newRow("Csus4") << "Csus4" << "root=C mod=sus4 q=suspended ext=4";
    QTest::newRow("Csus2") << "Csus2" << "root=C mod=sus2 q=suspended ext=2";
    QTest::newRow("C5") << "C5" << "root=C mod=5 q=power ext=5";
    QTest::newRow("C5add9") << "C5add9" << "root=C mod=5add9 q=power ext=5,9";
    QTest::newRow("C13") << "C13" << "root=C mod=13 q=major ext=13";
    QTest::newRow("C(add9)") << "C(add9)" << "root=C mod=(add9) q=major ext=9";
    QTest::newRow("(Am)") << "(Am)" << "root=A mod=m q=minor paren";
    QTest::newRow("7b9#11") << "G7b9#11" << "root=G mod=7b9#11 q=major ext=7 alt=-1@9,+1@11";
    // Two flats add up to -2 on the same degree.
    QTest::newRow("7bb5") << "G7bb5" << "root=G mod=7bb5 q=major ext=7 alt=-2@5";
    // The second 7 is dropped, so each extension is listed once.
    QTest::newRow("repeated number") << "C7(9,7)" << "root=C mod=7(9,7) q=major ext=7,9";
    // In the modifier the printed flat does not make an alteration, so the 9 counts as a plain
    // extension. In a root the same sign is read as a flat.
    QTest::newRow("unicode signs in modifier")
        << QString::fromUtf16(u"C7\u266D9") << QString::fromUtf16(u"root=C mod=7\u266D9 q=major ext=7,9");
    QTest::newRow("lower-case root") << "am" << "root=A mod=m q=minor";
    QTest::newRow("slash bass") << "C/E" << "root=C mod= q=major bass=E";
    QTest::newRow("Cb root") << "Cb" << "root=Cb mod= q=major";
    // The root takes at most two flats, so the third starts the modifier. The m is then no longer
    // at its front and the quality stays major.
    QTest::newRow("two flats then a flat modifier") << "Abbbm3" << "root=Abb mod=bm3 q=major ext=3";
    // ChordAlteration refuses degree 0 with an error, so the parser has to leave such a pair out
    // instead of building it.
    QTest::newRow("degree 0 is no alteration") << "C7b0" << "root=C mod=7b0 q=major ext=7";
    QTest::newRow("H7") << "H7" << "unknown";
    QTest::newRow("Cx") << "Cx" << "unknown";
    QTest::newRow("leading space") << " C" << "unknown";
    // A bass that is no note makes the whole text unknown; the valid C before the slash is not
    // kept by itself.
    QTest::newRow("C/H") << "C/H" << "unknown";
    QTest::newRow("C6/9") << "C6/9" << "unknown";
    QTest::newRow("empty bass") << "C/" << "unknown";
    QTest::newRow("blank") << "  " << "unknown";
    QTest::newRow("N.C.") << "N.C." << "noChord";
    QTest::newRow("NC") << "NC" << "noChord";
    QTest::newRow("n.c") << "n.c" << "noChord";
    QTest::newRow("No Chord") << "No Chord" << "noChord";
    // Case, outer spaces and the number of inner spaces do not matter, but without a space, as in
    // NoChord, the text is unknown.
    QTest::newRow("NO  CHORD") << " NO  CHORD " << "noChord";
    QTest::newRow("(N.C.)") << "(N.C.)" << "noChord";
    QTest::newRow("NoChord") << "NoChord" << "unknown";
    QTest::newRow("N.C.x") << "N.C.x" << "unknown";
}

// Checks the structure and the text separately, since describe() does not show how the chord was
// written: "am" is described with root A.
void TestPitchAndChords::chordParse()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const ChordSymbol symbol = parser.parse(text);
    QCOMPARE(describe(symbol), expected);
    QCOMPARE(chordSymbolText(symbol).toString(), text); // every kind keeps the text as given
}

// The expected text shows both what moves and what must not. Unknown and no-chord texts return as
// given whatever the shift.
void TestPitchAndChords::chordTranspose_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("semitones");
    QTest::addColumn<QString>("preference");
    QTest::addColumn<QString>("expected");

    QTest::newRow("(Am) +2") << "(Am)" << 2 << "auto" << "(Bm)";
    QTest::newRow("am 0") << "am" << 0 << "auto" << "am";
    // Once the chord moves, the root is written anew with a capital. At 0 with auto, as in the row
    // above, the lower-case letter stays.
    QTest::newRow("am +2") << "am" << 2 << "auto" << "Bm";
    QTest::newRow("Bb/D +2") << "Bb/D" << 2 << "auto" << "C/E";
    QTest::newRow("C/E -1") << "C/E" << -1 << "auto" << "B/D#";
    QTest::newRow("C/E -1 flats") << "C/E" << -1 << "flats" << "B/Eb";
    // The preference is settled for each note alone: Db is flat, but F is natural and so becomes
    // F#, not Gb.
    QTest::newRow("Db/F +1 each note by itself") << "Db/F" << 1 << "auto" << "D/F#";
    QTest::newRow("modifier kept") << "C#m7b5/G#" << 3 << "auto" << "Em7b5/B";
    // An explicit preference respells the root even when the pitch stays the same.
    QTest::newRow("Bb 12 sharps") << "Bb7" << 12 << "sharps" << "A#7";
    QTest::newRow("H7 unknown") << "H7" << 3 << "auto" << "H7";
    QTest::newRow("N.C.") << "N.C." << 5 << "flats" << "N.C.";
    QTest::newRow("unicode root") << QString::fromUtf16(u"B\u266D") << 2 << "auto" << "C";
    // Found by fuzzing: the modifier's leading "b" joins the shorter new root when read again.
    QTest::newRow("triple flat written") << "Abbbm3" << 2 << "auto" << "Abm3";
    // The root takes both sharps, 7 + 2 = 9, and 9 + 3 = 12 wraps to C. The flat sign belongs to
    // the modifier and is kept before the 5.
    QTest::newRow("unicode flat after two sharps")
        << QString::fromUtf16(u"G\u266F\u266F\u266D5") << 3 << "auto" << QString::fromUtf16(u"C\u266D5");
}

// Starts from the original text and replaces it only for a recognized chord, the one kind moved
// here, so the other kinds are compared unchanged.
void TestPitchAndChords::chordTranspose()
{
    QFETCH(QString, text);
    QFETCH(int, semitones);
    QFETCH(QString, preference);
    QFETCH(QString, expected);
    const ChordSymbol symbol = parser.parse(text);
    QString actual = chordSymbolText(symbol).toString();
    if (const auto *chord = std::get_if<RecognizedChordSymbol>(&symbol)) {
        const RecognizedChordSymbol moved = chord->transpose(semitones, preferenceNamed(preference));
        actual = moved.text().toString();
        // The moved chord is not parsed again for these checks. Its quality, extensions and
        // modifier must be carried over, even where the new text would read differently.
        QCOMPARE(moved.quality(), chord->quality());
        QCOMPARE(moved.extensions(), chord->extensions());
        QCOMPARE(moved.modifier(), chord->modifier());
    }
    QCOMPARE(actual, expected);
}

// Equality takes in the kind as well as the text: H parses as unknown, so it differs from a
// no-chord symbol with the same text. Equal symbols must also hash alike.
void TestPitchAndChords::symbolEquality()
{
    QVERIFY(parser.parse(QString("Am7")) == parser.parse(QString("Am7")));
    QVERIFY(parser.parse(QString("Am7")) != parser.parse(QString("am7"))); // the text counts
    QVERIFY(parser.parse(QString("N.C.")) == ChordSymbol(NoChordSymbol(QString("N.C."))));
    QVERIFY(parser.parse(QString("H")) != ChordSymbol(NoChordSymbol(QString("H"))));
    QCOMPARE(qHash(parser.parse(QString("Am7"))), qHash(parser.parse(QString("Am7"))));
}

void TestPitchAndChords::alterationBounds()
{
    // Each call expects one bad argument, and the name in the error tells which of the two was
    // refused. A failure leaves only the lambda, so the later calls still run.
    auto expectRange = [](int accidental, int degree, const QString &field) {
        try {
            ChordAlteration(accidental, degree);
            QFAIL("expected a range error");
        } catch (const RangeError &error) {
            QCOMPARE(error.name(), field);
        }
    };
    // An accidental of 0 would alter nothing and 3 is past the limit of two, while degrees start
    // at 1. In each call the other argument is valid, so the reported name is clear.
    expectRange(0, 5, "accidental");
    expectRange(3, 5, "accidental");
    expectRange(-1, 0, "degree");
    QCOMPARE(ChordAlteration(-2, 5), ChordAlteration(-2, 5));
}

// Runs the slots with a main() that needs no GUI; the moc output below belongs to the class
// defined above.
QTEST_GUILESS_MAIN(TestPitchAndChords)
#include "tst_pitch_and_chords.moc"
