// marvola-cli chord, key and transpose, run as the real binary.

#include "cli_runner.h"

#include <QFile>
#include <QtTest>

// Runs the command-line tool through runCli() and checks what a caller sees: the exit code, the
// JSON or song text on standard output, and the message on standard error. Qt Test calls a slot
// ending in _data first and then its partner once per row, so the names given to QFETCH must match
// those given to addColumn.
class TestCliMusic : public QObject {
    Q_OBJECT

private slots:
    void chordDescribesEachText();
    void chordTransposes_data();
    void chordTransposes();
    void keyReportsDetectionAndResolution();
    void keyWithoutChords();
    void transposeChangesOnlyChords();
    void transposeByZeroIsByteForByte();
    void badArguments_data();
    void badArguments();
};

void TestCliMusic::chordDescribesEachText()
{
    // The "--" ends the options, so "-H7" after it is read as a chord text and not as an option.
    const Run run = runCli({"chord", "--", "C#m7b5/G#", "N.C.", "-H7"});
    QCOMPARE(run.exitCode, 0);
    const Json result = Json::parse(run.out.toStdString());
    QCOMPARE(result.size(), 3u);
    QCOMPARE(keysOf(result[0]),
             (Keys{"text", "kind", "root", "modifier", "quality", "parenthesized", "bass", "extensions", "alterations"}));
    // The modifier keeps "m7b5" as written, while its parts are also listed separately: 7 under
    // extensions, and b5 as degree 5 with accidental -1.
    QCOMPARE(result[0], Json::parse(R"({"text":"C#m7b5/G#","kind":"recognized","root":"C#","modifier":"m7b5",
        "quality":"minor","parenthesized":false,"bass":"G#","extensions":[7],
        "alterations":[{"accidental":-1,"degree":5}]})"));
    // Texts that are not chords carry just their text and kind. They still count as answers, so
    // the exit code stays 0.
    QCOMPARE(result[1], Json::parse(R"({"text":"N.C.","kind":"noChord"})"));
    QCOMPARE(result[2], Json::parse(R"({"text":"-H7","kind":"unknown"})"));
}

void TestCliMusic::chordTransposes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("transposed");

    // Root and bass both move: Bb/D up 2 gives C/E. The parentheses around Am survive, and "Hmm",
    // which is no chord, comes back unchanged.
    QTest::newRow("auto") << QStringList{"--transpose", "2", "Bb/D", "(Am)", "Hmm"} << QStringList{"C/E", "(Bm)", "Hmm"};
    QTest::newRow("negative with equals") << QStringList{"--transpose=-1", "C/E"} << QStringList{"B/D#"};
    // The "-1" must be taken as the value of --transpose although it looks like an option. The
    // bass E goes down to the same pitch as in the row above, but the preference spells it Eb
    // instead of D#.
    QTest::newRow("negative as next argument") << QStringList{"--transpose", "-1", "--prefer", "flats", "C/E"}
                                               << QStringList{"B/Eb"};
    // Twelve semitones leave the pitch alone, yet the stated preference still respells Bb as A#.
    QTest::newRow("respelled by 12") << QStringList{"--prefer", "sharps", "--transpose", "12", "Bb7"}
                                     << QStringList{"A#7"};
}

void TestCliMusic::chordTransposes()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, transposed);
    const Run run = runCli(QStringList{"chord"} + args);
    QCOMPARE(run.exitCode, 0);
    const Json result = Json::parse(run.out.toStdString());
    QStringList actual;
    // Results are collected in output order, so the comparison also checks that there is one
    // answer per text, in the order of the arguments.
    for (const Json &item : result)
        actual << QString::fromStdString(item["transposed"].get<std::string>());
    QCOMPARE(actual, transposed);
}

void TestCliMusic::keyReportsDetectionAndResolution()
{
    // The "-" makes the tool read the song from standard input, which is the second argument of
    // runCli().
    const Run run = runCli({"key", "-", "--manual", "Em"}, "[G] [C] [D] [G]");
    QCOMPARE(run.exitCode, 0);
    const Json result = Json::parse(run.out.toStdString());
    QCOMPARE(keysOf(result), (Keys{"detection", "resolved"}));
    const Json &detection = result["detection"];
    QCOMPARE(keysOf(detection), (Keys{"best", "alternatives", "confidence", "scores"}));
    QCOMPARE(detection["best"], "G");
    QCOMPARE(detection["alternatives"], Json::parse(R"(["C","Cm","Em"])"));
    // The expected figures are written to three decimals, so the tolerance is half a unit of the
    // last one.
    QVERIFY(qAbs(detection["confidence"].get<double>() - 0.663) < 0.0005);
    // Twelve major and twelve minor keys give 24 scores, and the two checks below pin which come
    // first and last.
    QCOMPARE(detection["scores"].size(), 24u);
    QCOMPARE(keysOf(detection["scores"]).front(), "C");
    QCOMPARE(keysOf(detection["scores"]).back(), "Bm");
    QVERIFY(qAbs(detection["scores"]["G"].get<double>() - 0.937) < 0.0005);
    // The song has no key of its own, so the manual key wins over detection.
    QCOMPARE(result["resolved"], Json::parse(R"({"key":"Em","authority":"manual"})"));
}

void TestCliMusic::keyWithoutChords()
{
    // The directive's "f# minor" is reported in the short form F#m. With no chords there is
    // nothing to detect, but the song's own key still resolves.
    Run run = runCli({"key", "-"}, "{key: f# minor}\nwords only");
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(Json::parse(run.out.toStdString()),
             Json::parse(R"({"detection":null,"resolved":{"key":"F#m","authority":"explicit"}})"));
    // N.C. sits in chord brackets but gives detection nothing to work on, and without a key
    // directive nothing resolves either.
    run = runCli({"key", "-"}, "[N.C.]");
    QCOMPARE(Json::parse(run.out.toStdString()), Json::parse(R"({"detection":null,"resolved":null})"));
}

void TestCliMusic::transposeChangesOnlyChords()
{
    // Each oddity here must come through byte for byte: the byte order mark, mixed line endings,
    // double spaces, N.C., the unrecognised Hm, a chord inside a comment directive, an empty
    // bracket and a bracket that is not closed.
    const QByteArray song = "\xEF\xBB\xBF{title: Grüße}\r\n[Bb]la  [N.C.] [Hm] [C/E]li\r\n{c: [G] stays}\n  [ ] [F#m7";
    const Run run = runCli({"transpose", "-", "--by", "2"}, song);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out,
             QByteArray("\xEF\xBB\xBF{title: Grüße}\r\n[C]la  [N.C.] [Hm] [D/F#]li\r\n{c: [G] stays}\n  [ ] [F#m7"));
}

void TestCliMusic::transposeByZeroIsByteForByte()
{
    QFile file(QStringLiteral(MARVOLA_FIXTURES_DIR "/real-world/t_060_transpose.cho"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray song = file.readAll();
    // Whole octaves in either direction must not respell anything, unlike the chord command above
    // when it is given --prefer.
    for (const char *by : {"0", "12", "-24"}) {
        const Run run = runCli({"transpose", file.fileName(), "--by", by});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, song);
    }
    // Moving it does change chords, and nothing but chords.
    const Run up = runCli({"transpose", "-", "--by", "5"}, song);
    QCOMPARE(up.exitCode, 0);
    QVERIFY(up.out != song);
    // Both songs go through the tool's own parse command, so the comparison sees lyrics without
    // chords. A lyric that changed, vanished or moved to another place in the list shows up as a
    // difference.
    auto lyricsOf = [](const QByteArray &text) {
        const Json document = Json::parse(runCli({"parse", "-"}, text).out.toStdString());
        std::vector<std::string> lyrics;
        for (const Json &section : document["sections"]) {
            for (const Json &line : section["lines"])
                lyrics.push_back(line["lyricText"].get<std::string>());
        }
        return lyrics;
    };
    QCOMPARE(lyricsOf(up.out), lyricsOf(song));
}

void TestCliMusic::badArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("non-integer transpose") << QStringList{"chord", "--transpose", "two", "C"};
    // This value is a whole number but exceeds the 32-bit limit of 2147483647, so it has to be
    // refused and not wrapped.
    QTest::newRow("overflowing transpose") << QStringList{"chord", "--transpose", "99999999999", "C"};
    QTest::newRow("unknown preference") << QStringList{"chord", "--prefer", "natural", "C"};
    QTest::newRow("unknown option") << QStringList{"chord", "--loud", "C"};
    QTest::newRow("no texts") << QStringList{"chord", "--transpose", "1"};
    QTest::newRow("missing value") << QStringList{"chord", "C", "--transpose"};
    QTest::newRow("transpose without --by") << QStringList{"transpose", "-"};
    QTest::newRow("transpose bad --by") << QStringList{"transpose", "-", "--by", "1.5"};
    QTest::newRow("key without file") << QStringList{"key"};
    QTest::newRow("key missing file") << QStringList{"key", "/nonexistent/song.cho"};
}

// Bad usage and an unreadable file share one contract: exit code 2, nothing on standard output,
// and exactly one prefixed line on standard error.
void TestCliMusic::badArguments()
{
    QFETCH(QStringList, args);
    const Run run = runCli(args);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    QVERIFY(run.err.startsWith("marvola-cli: "));
    QCOMPARE(run.err.count('\n'), 1);
}

// The tests need an event loop but no window system, so this main creates a QCoreApplication. The
// moc file is included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCliMusic)
#include "tst_cli_music.moc"
