// The performance view's key rules: the reader's starting transposition, the
// key a neighbour will be played in, and where an item keeps its preferences.

#include "app/features/setlists/performance_keys.h"

#include <QtTest>

using namespace marvola;

// Table columns store their values through Qt's metatype system, so the optional string is made
// known to it here. The macro has to stand at global scope, outside the anonymous namespace, and
// before the first column of this type.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// A null pointer gives an empty optional, while blanks stay a present string. The tables rely on
// that difference: "no performance key" and "blank performance key" are separate rows.
std::optional<QString> text(const char *value)
{
    return value ? std::optional<QString>(QString::fromUtf8(value)) : std::nullopt;
}

// Only the two keys vary between rows. The confidence is present exactly when a detected key is,
// so a revision without one carries neither.
SongRevision revisionIn(std::optional<QString> original, std::optional<QString> detected = std::nullopt)
{
    return SongRevision({.id = "r1", .songId = "s1", .revisionNumber = 1, .title = "T", .artist = "A",
                         .chordProContent = "[G]la", .originalKey = original, .detectedKey = detected,
                         .keyDetectionConfidence = detected ? std::optional(0.8) : std::nullopt,
                         .createdBy = "me", .createdAt = Timestamp::parseIso8601(QStringLiteral("2026-12-01T10:00:00Z"))});
}

} // namespace

class TestPerformanceKeys : public QObject {
    Q_OBJECT

private slots:
    void transposeToKey_data();
    void transposeToKey();
    void performedKeyName_data();
    void performedKeyName();
    void readerAccountId();
};

// The expected shift is the difference of the tonics, moved by 12 when it falls outside -6 to +6.
// G to C is 0 - 7 = -7, which becomes +5; C to B is 11, which becomes -1. Both tritones keep their
// sign.
void TestPerformanceKeys::transposeToKey_data()
{
    QTest::addColumn<std::optional<QString>>("original");
    QTest::addColumn<std::optional<QString>>("performance");
    QTest::addColumn<int>("semitones");
    QTest::newRow("G played in E goes down 3") << text("G") << text("E") << -3;
    QTest::newRow("G played in C goes up 5") << text("G") << text("C") << 5;
    QTest::newRow("same key") << text("G") << text("G") << 0;
    QTest::newRow("C to F# stays +6") << text("C") << text("F#") << 6;
    QTest::newRow("F# to C stays -6") << text("F#") << text("C") << -6;
    QTest::newRow("C to B wraps to -1") << text("C") << text("B") << -1;
    QTest::newRow("B to C wraps to +1") << text("B") << text("C") << 1;
    // A is 9 and C is 0, so -9 wraps to +3; the minor quality plays no part.
    QTest::newRow("only tonics count: Am to C") << text("Am") << text("C") << 3;
    QTest::newRow("enharmonic: C# to Db") << text("C#") << text("Db") << 0;
    QTest::newRow("unparsable performance key") << text("G") << text("nonsense") << 0;
    QTest::newRow("unparsable original key") << text("H") << text("E") << 0;
    QTest::newRow("no performance key") << text("G") << text(nullptr) << 0;
    QTest::newRow("no original key") << text(nullptr) << text("E") << 0;
    QTest::newRow("blank performance key") << text("G") << text("  ") << 0;
}

void TestPerformanceKeys::transposeToKey()
{
    QFETCH(std::optional<QString>, original);
    QFETCH(std::optional<QString>, performance);
    QFETCH(int, semitones);
    // The namespace is spelled out because the unqualified name would find the test slot of the
    // same name.
    QCOMPARE(marvola::transposeToKey(original, performance), semitones);
}

void TestPerformanceKeys::performedKeyName_data()
{
    QTest::addColumn<std::optional<QString>>("original");
    QTest::addColumn<std::optional<QString>>("detected");
    QTest::addColumn<std::optional<QString>>("performance");
    QTest::addColumn<bool>("hasStored");
    QTest::addColumn<int>("transpose");
    // The enum travels as a plain int and is cast back in the test.
    QTest::addColumn<int>("spelling"); // AccidentalPreference
    QTest::addColumn<std::optional<QString>>("expected");
    const int automatic = int(AccidentalPreference::automatic);
    QTest::newRow("D moved up 2 is E") << text("D") << text(nullptr) << text(nullptr) << true << 2 << automatic << text("E");
    QTest::newRow("D without stored preferences") << text("D") << text(nullptr) << text(nullptr) << false << 0 << automatic << text("D");
    // Flats are asked for, yet D# is not respelled as Eb: with a shift of zero the key text stays
    // as written.
    QTest::newRow("stored but untransposed keeps the text") << text("D#") << text(nullptr) << text(nullptr) << true << 0
                                                            << int(AccidentalPreference::flats) << text("D#");
    QTest::newRow("performance key wins, trimmed") << text("D") << text(nullptr) << text(" A ") << false << 0 << automatic << text("A");
    // The reader's shift is added to the performance key, not the original: A up 2 is B, whereas D
    // up 2 would be E.
    QTest::newRow("performance key moved too") << text("D") << text(nullptr) << text("A") << true << 2 << automatic << text("B");
    QTest::newRow("blank performance key falls back") << text("D") << text(nullptr) << text("  ") << false << 0 << automatic << text("D");
    QTest::newRow("detected key when no original") << text(nullptr) << text("Bm") << text(nullptr) << true << 1 << automatic << text("Cm");
    QTest::newRow("flats") << text("C") << text(nullptr) << text(nullptr) << true << 1 << int(AccidentalPreference::flats) << text("Db");
    QTest::newRow("sharps") << text("C") << text(nullptr) << text(nullptr) << true << 1 << int(AccidentalPreference::sharps) << text("C#");
    QTest::newRow("minor stays minor") << text("Em") << text(nullptr) << text(nullptr) << true << -2 << automatic << text("Dm");
    QTest::newRow("unparsable shown as stored") << text("Hmm") << text(nullptr) << text(nullptr) << true << 2 << automatic << text("Hmm");
    QTest::newRow("no key at all") << text(nullptr) << text(nullptr) << text(nullptr) << true << 3 << automatic << text(nullptr);
}

void TestPerformanceKeys::performedKeyName()
{
    QFETCH(std::optional<QString>, original);
    QFETCH(std::optional<QString>, detected);
    QFETCH(std::optional<QString>, performance);
    QFETCH(bool, hasStored);
    QFETCH(int, transpose);
    QFETCH(int, spelling);
    QFETCH(std::optional<QString>, expected);
    // Stays empty when the row has no stored preferences; its transpose and spelling columns then
    // go unused.
    std::optional<ReaderPreferences> stored;
    if (hasStored)
        stored = ReaderPreferences().copyWith(
            {.transposeSemitones = transpose, .accidentalPreference = AccidentalPreference(spelling)});
    QCOMPARE(marvola::performedKeyName(revisionIn(original, detected), performance, stored), expected);
}

void TestPerformanceKeys::readerAccountId()
{
    // The whole string is compared, which fixes the prefix and the order of setlist id before item
    // id.
    QCOMPARE(setlistItemReaderAccountId("setlist-1", "setlist-item-7"),
             QString("local-profile:setlist:setlist-1:item:setlist-item-7"));
}

QTEST_MAIN(TestPerformanceKeys)
#include "tst_performance_keys.moc"
