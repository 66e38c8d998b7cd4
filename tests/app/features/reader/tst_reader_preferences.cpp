/*
 * Checks how reader preferences are turned into JSON text and back, kept per account id, and saved
 * with a delay. Test values are built with copyWith, which returns a changed copy and pulls
 * numbers into range. They pass through encode and decode directly, or through
 * ReaderPreferencesStore on top of a backing store that a test can switch to failing.
 * DelayedReaderPreferencesSaver sits above that store and writes after a pause, on flush, or when
 * destroyed. Failures on load and in delayed saves show up as events in the shared BetaDiagnostics
 * instance, so tests that read it clear it first.
 */
#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/core/platform/preferences_store.h"
#include "app/features/reader/reader_preferences_store.h"
#include "support/expect_errors.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace marvola;

class TestReaderPreferences : public QObject {
    Q_OBJECT

private slots:
    void decodeFallsBackFieldByField_data();
    void decodeFallsBackFieldByField();
    void encodeThenDecodeGivesEqualPreferences();
    void copyWithClamps();
    void keysAndStore();
    void delayedSaveWritesOncePerPauseAndOnLeave();
    void unreadableStoreGivesDefaults();
    void failedDelayedSaveStaysInside();
};

void TestReaderPreferences::decodeFallsBackFieldByField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // the encoded result

    const ReaderPreferences defaults;
    // Text that does not parse, and JSON that parses but is not an object, both give the full
    // defaults.
    QTest::newRow("not json") << "not json" << defaults.encode();
    QTest::newRow("array") << "[]" << defaults.encode();
    QTest::newRow("only pages mode") << R"({"navigationMode":"horizontalPages"})"
                                     << defaults.copyWith({.navigationMode = ReaderNavigationMode::horizontalPages}).encode();
    // A zoom of 3 is pulled down to the upper limit of 1.75 rather than dropped, and the missing
    // position becomes 0.
    QTest::newRow("zoom above range") << R"({"horizontal":{"zoom":3}})"
                                      << defaults.copyWith({.horizontal = ReaderModePreferences(0, 1.75)}).encode();
    // The two fields of a mode are judged apart: position -1 becomes 0 while the valid zoom 0.8 is
    // kept.
    QTest::newRow("negative position") << R"({"vertical":{"semanticPosition":-1,"zoom":0.8}})"
                                       << defaults.copyWith({.vertical = ReaderModePreferences(0, 0.8)}).encode();
    // A number written as a string is not converted. "1.5" would be a valid zoom, yet the default
    // is used.
    QTest::newRow("zoom as text") << R"({"vertical":{"zoom":"1.5"}})" << defaults.encode();
    // Truncation comes before the limit: 12.7 becomes 12 and is then held at 11, while 3.9 becomes
    // 3 and is not rounded up to 4.
    QTest::newRow("transpose truncates and clamps") << R"({"transposeSemitones":12.7,"capo":3.9})"
                                                    << defaults.copyWith({.transposeSemitones = 11, .capo = 3}).encode();
    // Truncation goes towards zero, so -2.5 gives -2, where rounding down would give -3. Capo 40
    // is held at 12.
    QTest::newRow("negative fractions truncate") << R"({"transposeSemitones":-2.5,"capo":40})"
                                                 << defaults.copyWith({.transposeSemitones = -2, .capo = 12}).encode();
    QTest::newRow("capo as text") << R"({"capo":"3"})" << defaults.encode();
    QTest::newRow("stage as text") << R"({"stageMode":"true"})" << defaults.encode();
    QTest::newRow("unknown spelling") << R"({"accidentalPreference":"mixed"})" << defaults.encode();
    QTest::newRow("spelling matches exactly") << R"({"accidentalPreference":"Sharps"})" << defaults.encode();
    // A higher version number than the one encode writes does not make decode reject the other
    // fields. The expected text carries the encoder's own version, not 99.
    QTest::newRow("flats and stage") << R"({"accidentalPreference":"flats","stageMode":true,"version":99})"
                                     << defaults.copyWith({.accidentalPreference = AccidentalPreference::flats,
                                                           .stageMode = true}).encode();
    QTest::newRow("nashville") << R"({"chordNotation":"nashville"})"
                               << defaults.copyWith({.chordNotation = ChordNotation::nashville}).encode();
    QTest::newRow("roman") << R"({"chordNotation":"roman"})"
                           << defaults.copyWith({.chordNotation = ChordNotation::roman}).encode();
    QTest::newRow("notation matches exactly") << R"({"chordNotation":"Roman"})" << defaults.encode();
    QTest::newRow("notation as number") << R"({"chordNotation":2})" << defaults.encode();
    QTest::newRow("speed") << R"({"autoScrollSpeed":1.5})" << defaults.copyWith({.autoScrollSpeed = 1.5}).encode();
    QTest::newRow("speed too fast") << R"({"autoScrollSpeed":40})" << defaults.copyWith({.autoScrollSpeed = 4.0}).encode();
    // Zero is a number, so it is held at the lower limit of 0.25 and does not count as a missing
    // speed.
    QTest::newRow("speed too slow") << R"({"autoScrollSpeed":0})" << defaults.copyWith({.autoScrollSpeed = 0.25}).encode();
    QTest::newRow("speed as text") << R"({"autoScrollSpeed":"2"})" << defaults.encode();
}

void TestReaderPreferences::decodeFallsBackFieldByField()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // Both sides are compared in encoded form, so the expected column can be a plain string and a
    // failing row prints readable JSON.
    QCOMPARE(ReaderPreferences::decode(text).encode(), expected);
    // No stored text at all is a separate case from bad text and also gives the defaults.
    QCOMPARE(ReaderPreferences::decode(std::nullopt), ReaderPreferences());
}

void TestReaderPreferences::encodeThenDecodeGivesEqualPreferences()
{
    // The fractions used here, such as 0.375 and 0.8125, are exact in binary, so the text and the
    // equality checks below do not depend on rounding.
    const ReaderPreferences preferences = ReaderPreferences().copyWith({
        .navigationMode = ReaderNavigationMode::horizontalPages,
        .horizontal = ReaderModePreferences(0.375, 1.25),
        .vertical = ReaderModePreferences(0.8125, 0.75),
        .transposeSemitones = -5,
        .capo = 2,
        .accidentalPreference = AccidentalPreference::sharps,
        .stageMode = true,
    });
    // The whole text is compared, which fixes the member order, the version number and the absence
    // of notation and speed while these are unset.
    QCOMPARE(preferences.encode(),
             QString(R"({"version":2,"navigationMode":"horizontalPages","horizontal":{"semanticPosition":0.375,"zoom":1.25},)"
                     R"("vertical":{"semanticPosition":0.8125,"zoom":0.75},"transposeSemitones":-5,"capo":2,)"
                     R"("accidentalPreference":"sharps","stageMode":true})"));
    const ReaderPreferences decoded = ReaderPreferences::decode(preferences.encode());
    QCOMPARE(decoded, preferences);
    // Equal values must have equal hashes, or lookups in a QHash or QSet would miss them.
    QCOMPARE(qHash(decoded), qHash(preferences));
    // The navigation mode is horizontalPages, so the current mode is the horizontal pair and not
    // the vertical one.
    QCOMPARE(decoded.currentMode(), ReaderModePreferences(0.375, 1.25));

    // The notation and the auto-scroll speed follow the other members, and only when set.
    const ReaderPreferences numbered = preferences.copyWith({.chordNotation = ChordNotation::roman, .autoScrollSpeed = 0.5});
    QVERIFY(numbered.encode().endsWith(QStringLiteral(R"("stageMode":true,"chordNotation":"roman","autoScrollSpeed":0.5})")));
    QCOMPARE(ReaderPreferences::decode(numbered.encode()), numbered);
    // Equality and hash must both take in the two added fields. If equality left them out, a
    // change of notation or speed alone would look like no change.
    QVERIFY(!(numbered == preferences));
    QVERIFY(qHash(numbered) != qHash(preferences));
}

void TestReaderPreferences::copyWithClamps()
{
    // Values outside the range are held at the nearest limit: -30 semitones becomes -11 and capo
    // 15 becomes 12.
    const ReaderPreferences preferences = ReaderPreferences().copyWith({.transposeSemitones = -30, .capo = 15});
    QCOMPARE(preferences.capo(), 12);
    QCOMPARE(preferences.transposeSemitones(), -11);
    // The arguments are position and then zoom: 2.0 is held at 1.0, and 0.1 is raised to 0.75.
    QCOMPARE(ReaderModePreferences().copyWith(2.0, 0.1), ReaderModePreferences(1.0, 0.75));
    const ReaderPreferences moved =
        preferences.updateMode(ReaderNavigationMode::verticalScroll, ReaderModePreferences(0.5, 1.5));
    // updateMode replaces just the named mode. The other mode and unrelated fields such as the
    // capo carry over.
    QCOMPARE(moved.vertical(), ReaderModePreferences(0.5, 1.5));
    QCOMPARE(moved.horizontal(), ReaderModePreferences());
    QCOMPARE(moved.capo(), 12);
    QCOMPARE(ReaderPreferences().copyWith({.autoScrollSpeed = 9}).autoScrollSpeed(), 4.0);
    QCOMPARE(ReaderPreferences().copyWith({.autoScrollSpeed = 0.1}).autoScrollSpeed(), 0.25);
    // A field left out of copyWith keeps its value, so setting the capo must not reset the speed.
    QCOMPARE(ReaderPreferences().copyWith({.autoScrollSpeed = 1.5}).copyWith({.capo = 1}).autoScrollSpeed(), 1.5);
}

void TestReaderPreferences::keysAndStore()
{
    // Spaces around the id are trimmed, so " abc " and "abc" share one entry.
    QCOMPARE(ReaderPreferencesStore::keyFor(" abc "), QString("reader.preferences.v1.abc"));
    // The blank check looks at the trimmed id. Without it, an id of spaces would lead to a key
    // with nothing after the prefix.
    expectArgumentError([] { ReaderPreferencesStore::keyFor("   "); }, "accountId", "must not be blank");

    InMemoryPreferencesStore backing;
    ReaderPreferencesStore store(backing);
    QCOMPARE(store.load("local-profile:reader:song-1"), ReaderPreferences());
    const ReaderPreferences changed = ReaderPreferences().copyWith({.capo = 4});
    store.save("local-profile:reader:song-1", changed);
    QCOMPARE(store.load("local-profile:reader:song-1"), changed);
    // Ids do not share values: the capo saved for song-1 must not show up under song-2.
    QCOMPARE(store.load("local-profile:reader:song-2"), ReaderPreferences());
    backing.failing = true;
    // A direct save passes the failure on to its caller, unlike load, which falls back to the
    // defaults.
    QVERIFY_THROWS_EXCEPTION(StateError, store.save("local-profile:reader:song-1", changed));
}

void TestReaderPreferences::unreadableStoreGivesDefaults()
{
    InMemoryPreferencesStore backing;
    ReaderPreferencesStore store(backing);
    // A value that differs from the defaults is stored first, so getting the defaults back below
    // proves the fallback and not just an empty store.
    store.save("song-1", ReaderPreferences().copyWith({.capo = 4}));
    backing.failing = true;
    // The diagnostics instance is shared by the tests in this program. Clearing it makes the count
    // of one below belong to this load alone.
    BetaDiagnostics::instance().clear();
    QCOMPARE(store.load("song-1"), ReaderPreferences());
    QCOMPARE(BetaDiagnostics::instance().events().size(), 1);
    QCOMPARE(BetaDiagnostics::instance().events().back().operation, QString("reader-preferences-load"));
    // The backing store is still failing here, yet a blank id raises the argument error. The
    // fallback covers storage trouble, not wrong calls.
    expectArgumentError([&] { store.load("  "); }, "accountId", "must not be blank");

    // A garbage preferences file opens every song with the defaults, then takes new values.
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The length is given because the text starts with a zero byte. Without it QByteArray would
    // stop there and the file would be empty.
    file.write(QByteArray("\x00\xff garbage [[[ \n=== \"\n[sec\nkey\n", 30));
    // Closing flushes the bytes to disk before the settings store opens the same path.
    file.close();
    SettingsPreferencesStore settings(path);
    ReaderPreferencesStore onFile(settings);
    QCOMPARE(onFile.load("song-1"), ReaderPreferences());
    const ReaderPreferences stage = ReaderPreferences().copyWith({.stageMode = true});
    onFile.save("song-1", stage);
    // The second save must leave the first entry intact, which the load below checks.
    onFile.save("song-2", stage);
    QCOMPARE(onFile.load("song-1"), stage);
}

void TestReaderPreferences::failedDelayedSaveStaysInside()
{
    InMemoryPreferencesStore backing;
    ReaderPreferencesStore store(backing);
    DelayedReaderPreferencesSaver saver(store, "ctx");
    backing.failing = true;
    BetaDiagnostics::instance().clear();
    saver.changed(ReaderPreferences().copyWith({.capo = 2}));
    // The macro runs the event loop while it waits, which lets the timer fire. The change stops
    // being pending even though its save failed.
    QTRY_VERIFY_WITH_TIMEOUT(!saver.pending(), 2000); // the timer's save failed without leaving the slot
    QCOMPARE(BetaDiagnostics::instance().events().back().operation, QString("reader-preferences-save"));

    backing.failing = false;
    saver.changed(ReaderPreferences().copyWith({.capo = 3}));
    // After a failure the saver still takes changes. flush writes at once, so no wait is needed
    // before the load.
    saver.flush();
    QCOMPARE(store.load("ctx").capo(), 3);
}

void TestReaderPreferences::delayedSaveWritesOncePerPauseAndOnLeave()
{
    InMemoryPreferencesStore backing;
    ReaderPreferencesStore store(backing);
    // Looking up the key in the backing store shows whether something was written. load could not
    // tell, since it answers with defaults when nothing is there.
    const QString key = ReaderPreferencesStore::keyFor("ctx");
    {
        DelayedReaderPreferencesSaver saver(store, "ctx");
        // The changes follow each other without returning to the event loop, so the timer cannot
        // fire in between. Positions run from 0.1 to 0.5, and the last one must win.
        for (int i = 1; i <= 5; ++i)
            saver.changed(ReaderPreferences().copyWith({.vertical = ReaderModePreferences(i / 10.0, 1.0)}));
        QVERIFY(saver.pending());
        QVERIFY(!backing.values.contains(key)); // nothing before the pause
        QTRY_VERIFY_WITH_TIMEOUT(backing.values.contains(key), 2000);
        QCOMPARE(store.load("ctx").vertical().semanticPosition(), 0.5);

        // Leaving within the 250 ms still writes the last change.
        saver.changed(ReaderPreferences().copyWith({.capo = 7}));
    }
    // The block's end destroyed the saver, and its destructor wrote capo 7 without the timer. The
    // store is declared outside the block so that it outlives the saver.
    QCOMPARE(store.load("ctx").capo(), 7);
}

// The delay timer needs an event loop but no window, so a core application without a GUI is
// enough.
QTEST_GUILESS_MAIN(TestReaderPreferences)
#include "tst_reader_preferences.moc"
