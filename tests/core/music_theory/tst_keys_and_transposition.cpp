/*
 * Checks how keys are read, how a song's key is found, and how chords move to another key. Most
 * songs are parsed from short ChordPro texts; the detector then ranks keys from their chords, or
 * resolves one key from the song's directive, a manual choice and the detection, in that order.
 * The transposer tests look at data pointers as well as values, because unchanged parts of a
 * document must go on sharing storage with the original. The parser, detector and transposer are
 * shared constants, so no test depends on the order in which the slots run.
 */
#include "core/base/errors.h"
#include "core/chordpro/chordpro_parser.h"
#include "core/music_theory/chord_key_detector.h"
#include "core/music_theory/chord_transposer.h"

#include <QtTest>

using namespace marvola;

namespace {

// Constants shared by the slots below, which can therefore call only const methods on them.
const ChordProParser parser;
const ChordKeyDetector detector;
const ChordTransposer transposer;

// Keeps the order of the candidates, so comparing the result checks the ranking as well as the
// keys.
QStringList storageNames(const QList<KeyCandidate> &candidates)
{
    QStringList names;
    for (const KeyCandidate &candidate : candidates)
        names << candidate.key.storageName();
    return names;
}

// Collects the chord texts with their brackets in document order, across sections and lines, so
// that one comparison covers the whole song.
QStringList chordLexemes(const ChordProDocument &document)
{
    QStringList lexemes;
    for (const ChordProSection &section : document.sections()) {
        for (const ChordProLine &line : section.lines()) {
            for (const ChordToken &token : line.chordTokens())
                lexemes << token.lexeme().toString();
        }
    }
    return lexemes;
}

} // namespace

// Detection and transposition are tested on parsed songs rather than on hand-built chord lists, so
// the parser's tokens are part of what is checked.
class TestKeysAndTransposition : public QObject {
    Q_OBJECT

private slots:
    void keyParse_data();
    void keyParse();
    void keyNamesAndEquality();
    void detectsWorkedExamples_data();
    void detectsWorkedExamples();
    void equalScoresOrderMajorFirstThenTonic();
    void noRecognizedChordsNoDetection();
    void resolveOrder_data();
    void resolveOrder();
    void transposeByZeroReturnsTheSameDocument();
    void transposeSharesWhatDidNotChange();
    void transposeTokenKeepsRangeAndOffset();
    void transposeSymbol_data();
    void transposeSymbol();
};

// Rows for good and bad texts share one column: it holds the display name when parsing succeeds
// and the error message when it throws.
void TestKeysAndTransposition::keyParse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // display name, or the error message

    // Outer spaces are dropped and the lower-case letter becomes a capital in the display name.
    QTest::newRow("spaces and words") << " f# minor " << "F# minor";
    QTest::newRow("flat major") << "Bb" << "Bb major";
    QTest::newRow("short minor") << "Ebm" << "Eb minor";
    QTest::newRow("capitalised word") << "C Major" << "C major";
    // Case does not matter for the short minor mark, so CM is C minor here, while the chord symbol
    // CM7 is major.
    QTest::newRow("CM is minor") << "CM" << "C minor";
    QTest::newRow("no space before word") << "Aminor" << "A minor";
    QTest::newRow("unicode flat") << QString::fromUtf16(u"B\u266Dm") << "Bb minor";
    // A key takes at most one accidental, although a pitch spelling by itself may have two.
    QTest::newRow("double sharp") << "C##" << "Invalid major or minor key.";
    QTest::newRow("H") << "H" << "Invalid major or minor key.";
    QTest::newRow("maj") << "Cmaj" << "Invalid major or minor key.";
    QTest::newRow("empty") << "" << "Invalid major or minor key.";
    QTest::newRow("space before accidental") << "C #" << "Invalid major or minor key.";
    // Fails with the message of the pitch spelling, not that of the key. A capital B is not
    // accepted as a flat sign.
    QTest::newRow("upper-case flat") << "EB" << "Invalid pitch spelling.";
}

// Either outcome is compared with the same column. A key that parses when it should not is
// compared with an error message, and one that throws when it should not puts its message against
// a key name, so both mistakes fail the row.
void TestKeysAndTransposition::keyParse()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    try {
        QCOMPARE(MusicalKey::parse(text).displayName(), expected);
    } catch (const FormatError &error) {
        QCOMPARE(error.message(), expected);
    }
}

void TestKeysAndTransposition::keyNamesAndEquality()
{
    QCOMPARE(MusicalKey::parse(u"F# minor").storageName(), QString("F#m"));
    QCOMPARE(MusicalKey::parse(u"Db major").storageName(), QString("Db"));
    // Keys are equal by sound, so C# major equals Db major, and the hashes must then agree or a
    // hashed container would treat them as two keys.
    QCOMPARE(MusicalKey::parse(u"C# major"), MusicalKey::parse(u"Db major"));
    QCOMPARE(qHash(MusicalKey::parse(u"C#")), qHash(MusicalKey::parse(u"Db")));
    // The mode is part of the value: the same tonic in major and minor gives different keys.
    QVERIFY(MusicalKey::parse(u"C#") != MusicalKey::parse(u"C#m"));
    // Bb is pitch class 10, and 10 + 2 = 12 wraps to 0, which is C.
    QCOMPARE(MusicalKey::parse(u"Bb").transpose(2, AccidentalPreference::automatic).storageName(), QString("C"));
    QCOMPARE(MusicalKey::parse(u"Em").transpose(1, AccidentalPreference::flats).storageName(), QString("Fm"));
    // tryParse reports blank, malformed and absent text alike as an empty optional, where parse
    // throws on bad text.
    QCOMPARE(MusicalKey::tryParse(QString("  ")), std::nullopt);
    QCOMPARE(MusicalKey::tryParse(QString("EB")), std::nullopt);
    QCOMPARE(MusicalKey::tryParse(std::nullopt), std::nullopt);
}

// Scores and confidences are given to three decimals. The alternatives are the runners-up in
// order, without the best key.
void TestKeysAndTransposition::detectsWorkedExamples_data()
{
    QTest::addColumn<QString>("song");
    QTest::addColumn<QString>("best");
    QTest::addColumn<double>("score");
    QTest::addColumn<double>("confidence");
    QTest::addColumn<QStringList>("alternatives");

    QTest::newRow("G C D G") << "[G] [C] [D] [G]" << "G" << 0.937 << 0.663 << QStringList{"C", "Cm", "Em"};
    // The score and the confidence are separate values: a lone Am fits A minor with a full 1.0,
    // yet the confidence is only 0.606.
    QTest::newRow("single Am") << "[Am]" << "Am" << 1.0 << 0.606 << QStringList{"Dm", "C", "F"};
}

void TestKeysAndTransposition::detectsWorkedExamples()
{
    QFETCH(QString, song);
    QFETCH(QString, best);
    QFETCH(double, score);
    QFETCH(double, confidence);
    QFETCH(QStringList, alternatives);

    const ChordProDocument document = parser.parse(song);
    const std::optional<KeyDetectionResult> result = detector.detect(document);
    QVERIFY(result);
    QCOMPARE(result->best.key.storageName(), best);
    // Half a unit of the third decimal, which is as exact as the expected values in the table. The
    // actual value is printed when the check fails.
    QVERIFY2(qAbs(result->confidence - confidence) < 0.0005, qPrintable(QString::number(result->confidence)));
    QCOMPARE(storageNames(result->alternatives), alternatives);

    const auto scores = detector.scoreCandidates(document);
    // 12 tonics in 2 modes make 24 keys, and the list must hold each candidate, not just the
    // likely ones. The check also comes before front(), which needs a list that is not empty.
    QCOMPARE(scores.size(), 24);
    QCOMPARE(scores.front().key.storageName(), best);
    QVERIFY2(qAbs(scores.front().score - score) < 0.0005, qPrintable(QString::number(scores.front().score)));
}

// Pins the order of ties, which would otherwise be free to change. Higher scores come first, then
// major before minor, then the lower tonic.
void TestKeysAndTransposition::equalScoresOrderMajorFirstThenTonic()
{
    // A lone C: F major and F minor tie (the minor key's fifth may be major),
    // then G major, D minor, E minor and A minor tie.
    const auto scores = detector.scoreCandidates(parser.parse("[C]"));
    QStringList top;
    for (qsizetype i = 0; i < 7; ++i)
        top << scores[i].key.storageName();
    // In the tie of G, Dm, Em and Am, G leads because it is major although its pitch class 7 is
    // above D and E. The minor keys then follow by tonic: 2, 4, 9.
    QCOMPARE(top, (QStringList{"C", "F", "Fm", "G", "Dm", "Em", "Am"}));
    QCOMPARE(scores[1].score, scores[2].score);
    // The list is sorted by score, so equal ends mean that the two keys between them tie as well.
    QCOMPARE(scores[3].score, scores[6].score);
    // The tie ends here; a further key with the same score would belong to the group above.
    QVERIFY(scores[6].score > scores[7].score);
}

// Lyrics, directives, no-chord marks and unreadable chord texts give the detector nothing to
// count. The result is then empty rather than a weak guess.
void TestKeysAndTransposition::noRecognizedChordsNoDetection()
{
    QCOMPARE(detector.detect(parser.parse("just words\n{title: X}")), std::nullopt);
    QCOMPARE(detector.detect(parser.parse("[N.C.] [Hmm] [H7]")), std::nullopt);
    QCOMPARE(detector.resolve(parser.parse("[N.C.]"), std::nullopt), std::nullopt);
}

// A readable key directive wins, then a readable manual key, then the detected one. Whether a
// detection is attached depends only on the song having recognized chords, not on which source
// won.
void TestKeysAndTransposition::resolveOrder_data()
{
    QTest::addColumn<QString>("song");
    QTest::addColumn<QString>("manual"); // "-" for none
    QTest::addColumn<QString>("key");    // "-" for no resolved key
    QTest::addColumn<QString>("authority");
    QTest::addColumn<bool>("hasDetection");

    QTest::newRow("explicit wins over chords") << "{key: D}\n[G] [C] [D] [G]" << "Em" << "D" << "explicit" << true;
    // An unreadable directive counts as absent and is not an error, so the manual key is next in
    // line.
    QTest::newRow("nonsense falls back to manual") << "{key: nonsense}\n[G] [C]" << "Em" << "Em" << "manual" << true;
    // A blank manual key is skipped in the same way, which is a different case from passing none
    // at all.
    QTest::newRow("blank manual falls to detection") << "[G] [C] [D] [G]" << " " << "G" << "detected" << true;
    QTest::newRow("unreadable manual falls to detection") << "[Am]" << "H" << "Am" << "detected" << true;
    QTest::newRow("explicit without chords") << "{key: F#m}" << "-" << "F#m" << "explicit" << false;
    QTest::newRow("manual without chords") << "words" << "Bb" << "Bb" << "manual" << false;
    QTest::newRow("nothing at all") << "words" << "-" << "-" << "" << false;
}

// Turns the "-" of the table into an empty optional, since a string column cannot hold a missing
// value by itself.
void TestKeysAndTransposition::resolveOrder()
{
    QFETCH(QString, song);
    QFETCH(QString, manual);
    QFETCH(QString, key);
    QFETCH(QString, authority);
    QFETCH(bool, hasDetection);

    const auto resolved =
        detector.resolve(parser.parse(song), manual == u"-" ? std::nullopt : std::optional<QString>(manual));
    // With no key resolved there is no authority or detection to look at, so the other columns of
    // such a row are not read.
    if (key == u"-") {
        QCOMPARE(resolved, std::nullopt);
        return;
    }
    // Has to come before the members are read, because the optional may be empty.
    QVERIFY(resolved);
    QCOMPARE(resolved->key.storageName(), key);
    QCOMPARE(QString(toName(resolved->authority)), authority);
    QCOMPARE(resolved->detection.has_value(), hasDetection);
}

// Whole octaves leave the chords as they are, so the result must share sections and source with
// the input. The automatic preference is part of the case: with sharps, even a shift of 12
// respells Bb7 as A#7.
void TestKeysAndTransposition::transposeByZeroReturnsTheSameDocument()
{
    const ChordProDocument document = parser.parse("{soc}\n[Bb]la [N.C.]li\n{eoc}\n[C]x");
    for (int semitones : {0, 12, -24}) {
        const ChordProDocument same = transposer.transposeDocument(document, semitones, AccidentalPreference::automatic);
        QCOMPARE(same.sections().constData(), document.sections().constData());
        QCOMPARE(same.source().constData(), document.source().constData());
    }
    // Nothing to move: only unknown and no-chord texts.
    const ChordProDocument unknownOnly = parser.parse("[N.C.] [Hmm]\nwords");
    // Five semitones would move a real chord, but neither text here is one, so no new sections may
    // be built.
    const ChordProDocument moved = transposer.transposeDocument(unknownOnly, 5, AccidentalPreference::flats);
    QCOMPARE(moved.sections().constData(), unknownOnly.sections().constData());
    QCOMPARE(chordLexemes(moved), (QStringList{"[N.C.]", "[Hmm]"}));
}

// One chord changes in a song of two sections. Only what leads to that chord may be rebuilt: the
// section list, the chorus and its second line.
void TestKeysAndTransposition::transposeSharesWhatDidNotChange()
{
    const ChordProDocument document = parser.parse("{sov}\nno chords here\n[N.C.] still none\n{eov}\n"
                                                   "{soc}\nwords\n[G]sing [Hmm]la\n{eoc}");
    const ChordProDocument moved = transposer.transposeDocument(document, 2, AccidentalPreference::automatic);
    // The section list itself must be new, since one of its sections has changed.
    QVERIFY(moved.sections().constData() != document.sections().constData());
    QCOMPARE(chordLexemes(moved), (QStringList{"[N.C.]", "[A]", "[Hmm]"}));

    // The verse did not change: the same line storage.
    QCOMPARE(moved.sections()[0].lines().constData(), document.sections()[0].lines().constData());
    // In the chorus, the chordless line keeps its spans and the changed line keeps its spans too.
    const ChordProSection &chorus = moved.sections()[1];
    const ChordProSection &original = document.sections()[1];
    QCOMPARE(chorus.lines()[0].lyricSpans().constData(), original.lines()[0].lyricSpans().constData());
    // This line received new chord tokens, but its lyrics did not move, so the span list is still
    // shared.
    QCOMPARE(chorus.lines()[1].lyricSpans().constData(), original.lines()[1].lyricSpans().constData());
    QCOMPARE(chorus.lines()[1].id(), original.lines()[1].id());
    QCOMPARE(chorus.id(), original.id());
    QCOMPARE(chorus.range(), original.range());
    // Equal pointers again: directives and errors do not depend on the chords and are shared, not
    // copied.
    QCOMPARE(moved.directives().constData(), document.directives().constData());
    QCOMPARE(moved.errors().constData(), document.errors().constData());
    QCOMPARE(moved.metadata(), document.metadata());
}

void TestKeysAndTransposition::transposeTokenKeepsRangeAndOffset()
{
    const ChordProDocument document = parser.parse("la [Bb]li");
    // A reference into the document's own storage, valid as long as the document lives.
    const ChordToken &token = document.sections()[0].lines()[0].chordTokens()[0];
    const ChordToken moved = transposer.transposeToken(token, 2, AccidentalPreference::automatic);
    QCOMPARE(moved.symbol().toString(), QString("C"));
    QCOMPARE(moved.lexeme().toString(), QString("[C]"));
    // The range goes on describing [Bb] in the source, 4 characters, although the new lexeme [C]
    // has only 3.
    QCOMPARE(moved.range(), token.range());
    QCOMPARE(moved.lyricOffset(), token.lyricOffset());

    // A token whose text does not change is handed back as it was.
    const ChordToken same = transposer.transposeToken(token, 0, AccidentalPreference::flats);
    // Compares the addresses of the characters, not their content: the token must still point at
    // the original text. Flats would spell Bb the same way, so nothing changes.
    QCOMPARE(same.symbol().utf16(), token.symbol().utf16());
}

// Texts that are no chord come back unchanged; in the others the root and the bass move and the
// rest stays.
void TestKeysAndTransposition::transposeSymbol_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("semitones");
    QTest::addColumn<QString>("expected");

    QTest::newRow("N.C.") << "N.C." << 3 << "N.C.";
    QTest::newRow("Hmm") << "Hmm" << 3 << "Hmm";
    // Both notes move by themselves: G is 7 - 2 = 5, F, and B is 11 - 2 = 9, A. The 7 between them
    // is kept.
    QTest::newRow("G7/B") << "G7/B" << -2 << "F7/A";
    QTest::newRow("(Am)") << "(Am)" << 2 << "(Bm)";
}

void TestKeysAndTransposition::transposeSymbol()
{
    QFETCH(QString, text);
    QFETCH(int, semitones);
    QFETCH(QString, expected);
    QCOMPARE(transposer.transposeSymbol(text, semitones, AccidentalPreference::automatic).toString(), expected);
}

// Runs the slots without a GUI, as neither the parsing nor the music theory needs one.
QTEST_GUILESS_MAIN(TestKeysAndTransposition)
#include "tst_keys_and_transposition.moc"
