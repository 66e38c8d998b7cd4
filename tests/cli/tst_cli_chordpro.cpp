// Runs the real marvola-cli binary: its JSON is an interface other tools read.

#include "cli_runner.h"

#include <QTemporaryDir>
#include <QtTest>

// QtTest runs the private slots as tests. A slot ending in _data fills a table first, and the slot
// of the same name without the suffix then runs once per row, so the two names must stay in step.
class TestCliChordPro : public QObject {
    Q_OBJECT

private slots:
    void parsePrintsTheWholeContract();
    void parseReportsNotes_data();
    void parseReportsNotes();
    void tokensKeepAByteOrderMark();
    void readsFilesAndStandardInputAlike();
    void unusableInputFailsWithOneLine_data();
    void unusableInputFailsWithOneLine();
};

void TestCliChordPro::parsePrintsTheWholeContract()
{
    // One song touches each part of the document: a known directive, an unknown one, a labelled
    // chorus with lyrics and a comment, and an empty chord after the chorus has ended. The numbers
    // checked below are counted from this text, so changing it means recounting them.
    const Run run = runCli({"parse", "-"}, "{title: T}\n{x: 1}\n{soc: R}\n[G]la [C]li\n{c: soft}\n{eoc}\n[]");
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.endsWith('\n'));
    QCOMPARE(run.out.count('\n'), 1); // compact: one line
    const Json doc = Json::parse(run.out.toStdString());

    // These key lists pin names and order alike. A field that is added, renamed or moved fails
    // here, which makes such a change to the output a deliberate one.
    QCOMPARE(keysOf(doc), (Keys{"parserVersion", "range", "metadata", "directives", "sections", "errors", "hasErrors"}));
    QCOMPARE(doc["parserVersion"], "1.0.0");
    QCOMPARE(keysOf(doc["range"]), (Keys{"start", "end"}));
    QCOMPARE(keysOf(doc["range"]["start"]), (Keys{"offset", "line", "column"}));
    QCOMPARE(keysOf(doc["metadata"]),
             (Keys{"title", "subtitle", "artist", "composer", "lyricist", "copyright", "key", "year", "tempoBpm",
                   "timeSignature", "rawValues"}));
    QCOMPARE(doc["metadata"]["title"], "T");
    // A value the song doesn't give is printed as null and its key stays, so readers can rely on
    // the full set of keys. rawValues is different: it holds just the names that occurred, each
    // with a list of values.
    QVERIFY(doc["metadata"]["subtitle"].is_null());
    QVERIFY(doc["metadata"]["year"].is_null());
    QCOMPARE(doc["metadata"]["rawValues"], Json::parse(R"({"title":["T"]})"));

    // title, x, soc, c and eoc, in the order of the text. Section marks and comments are listed
    // here as well as shaping the sections.
    QCOMPARE(doc["directives"].size(), 5u);
    QCOMPARE(keysOf(doc["directives"][1]), (Keys{"name", "value", "kind", "range"}));
    QCOMPARE(doc["directives"][1]["kind"], "unknown");
    QCOMPARE(doc["directives"][2]["kind"], "sectionStart");

    // The chorus, then the implicit section that holds "[]".
    QCOMPARE(doc["sections"].size(), 2u);
    const Json &chorus = doc["sections"][0];
    QCOMPARE(keysOf(chorus), (Keys{"id", "type", "label", "range", "lines"}));
    QCOMPARE(chorus["type"], "chorus");
    QCOMPARE(chorus["label"], "R");
    QVERIFY(doc["sections"][1]["label"].is_null());
    const Json &line = chorus["lines"][0];
    QCOMPARE(keysOf(line), (Keys{"id", "kind", "source", "range", "lyricText", "lyricSpans", "chordTokens"}));
    QCOMPARE(line["kind"], "lyrics");
    QCOMPARE(line["source"], "[G]la [C]li");
    QCOMPARE(line["lyricText"], "la li");
    QCOMPARE(keysOf(line["lyricSpans"][0]), (Keys{"text", "range"}));
    QCOMPARE(keysOf(line["chordTokens"][1]), (Keys{"symbol", "lexeme", "lyricOffset", "range"}));
    // The lyric offset counts in the text without chords: "la " is three long, so the second chord
    // sits at 3.
    QCOMPARE(line["chordTokens"][1]["lyricOffset"], 3);
    QCOMPARE(line["chordTokens"][1]["range"]["start"], Json::parse(R"({"offset":33,"line":4,"column":7})"));
    QCOMPARE(chorus["lines"][1]["kind"], "comment");

    QCOMPARE(keysOf(doc["errors"][0]), (Keys{"code", "message", "severity", "range"}));
    QCOMPARE(doc["errors"][0]["severity"], "warning");
    QCOMPARE(doc["errors"][1]["code"], "empty-chord");
    QCOMPARE(doc["hasErrors"], true);
}

void TestCliChordPro::parseReportsNotes_data()
{
    // Each row pairs a song with the codes it must yield, in order and with repeats. An extra note
    // fails a row just as a missing one does.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("codes");

    QTest::newRow("empty") << QByteArray() << QStringList{};
    QTest::newRow("unclosed directive") << QByteArray("{title: X") << QStringList{"unclosed-directive"};
    QTest::newRow("alone") << QByteArray("{title: X} Hello") << QStringList{"directive-must-be-alone"};
    QTest::newRow("empty names") << QByteArray("{}\n{: v}") << QStringList{"empty-directive-name", "empty-directive-name"};
    QTest::newRow("unknown") << QByteArray("{x-custom: 1}") << QStringList{"unknown-directive"};
    QTest::newRow("metadata") << QByteArray("{year: -1}\n{time: 4/0}") << QStringList{"invalid-metadata-value", "invalid-metadata-value"};
    // The single section slot explains the codes. {eoc} finds nothing open, and {soc} comes while
    // the verse is open and takes its place, so {eov} doesn't match. That end still closes the
    // chorus, since {sob} brings no second overlap and is the one section left unclosed.
    QTest::newRow("sections") << QByteArray("{eoc}\n{sov}\n{soc}\n{eov}\n{sob}")
                              << QStringList{"unmatched-section-end", "overlapping-section", "mismatched-section-end",
                                             "unclosed-section"};
    // A bracket fault doesn't stop the line from being read: four separate faults in one line give
    // four notes, from left to right.
    QTest::newRow("chords") << QByteArray("[] ] [A[B] [Am") << QStringList{"empty-chord", "unmatched-closing-bracket",
                                                                          "nested-chord-bracket", "unclosed-chord"};
}

void TestCliChordPro::parseReportsNotes()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, codes);
    const Run run = runCli({"parse", "-"}, input);
    QCOMPARE(run.exitCode, 0); // notes never change the exit code
    QVERIFY(run.err.isEmpty());
    const Json doc = Json::parse(run.out.toStdString());
    QStringList actual;
    for (const Json &note : doc["errors"])
        actual << QString::fromStdString(note["code"].get<std::string>());
    QCOMPARE(actual, codes);
}

void TestCliChordPro::tokensKeepAByteOrderMark()
{
    // The mark is three bytes in UTF-8 but one code unit in the offsets. With 10 for the directive
    // and 2 for the line break, the chord starts at 1 + 10 + 2 = 13. "\r\n" is one token, and it
    // moves the line number on by one.
    const Run run = runCli({"tokens", "-"}, "\xEF\xBB\xBF{title: X}\r\n[C]");
    QCOMPARE(run.exitCode, 0);
    const Json tokens = Json::parse(run.out.toStdString());
    QCOMPARE(tokens.size(), 4u);
    QCOMPARE(keysOf(tokens[0]), (Keys{"type", "lexeme", "range"}));
    QCOMPARE(tokens[0]["type"], "text");
    QCOMPARE(tokens[0]["lexeme"], "\xEF\xBB\xBF");
    QCOMPARE(tokens[1]["type"], "directive");
    QCOMPARE(tokens[2]["type"], "lineBreak");
    QCOMPARE(tokens[2]["lexeme"], "\r\n");
    QCOMPARE(tokens[3]["range"]["start"], Json::parse(R"({"offset":13,"line":2,"column":1})"));
}

void TestCliChordPro::readsFilesAndStandardInputAlike()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Umlauts, a sharp s and a character of four UTF-8 bytes make byte counts differ from column
    // counts, so a mix-up of the two would show.
    const QByteArray song = "{title: Grüße}\n[G]Straße \xF0\x9D\x84\x9E[C]x";
    const QString path = dir.filePath("song.cho");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(song);
    file.close();

    // The outputs are compared byte for byte, so nothing about the source, such as the path, may
    // appear in the document.
    const Run fromFile = runCli({"parse", path});
    const Run fromStdin = runCli({"parse", "-"}, song);
    QCOMPARE(fromFile.exitCode, 0);
    QCOMPARE(fromFile.out, fromStdin.out);
    const Json doc = Json::parse(fromFile.out.toStdString());
    QCOMPARE(doc["metadata"]["title"], "Grüße");
    // The clef outside the Basic Multilingual Plane counts two code units.
    QCOMPARE(doc["sections"][0]["lines"][0]["chordTokens"][1]["range"]["start"]["column"], 13);
}

void TestCliChordPro::unusableInputFailsWithOneLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");

    QTest::newRow("missing file") << QStringList{"parse", "/nonexistent/marvola/song.cho"} << QByteArray();
    QTest::newRow("directory") << QStringList{"tokens", QDir::tempPath()} << QByteArray();
    // \xC3 opens a two-byte sequence, but \x28 is a plain "(" and can't continue it. The next row
    // holds the three-byte form of U+D800, which is well formed by its bit pattern but forbidden
    // in UTF-8. Both must be refused, not repaired.
    QTest::newRow("invalid UTF-8") << QStringList{"parse", "-"} << QByteArray("[C]la \xC3\x28 li");
    QTest::newRow("lone surrogate in UTF-8") << QStringList{"tokens", "-"} << QByteArray("\xED\xA0\x80");
    QTest::newRow("no file argument") << QStringList{"parse"} << QByteArray();
    QTest::newRow("unknown command") << QStringList{"explode", "-"} << QByteArray();
}

void TestCliChordPro::unusableInputFailsWithOneLine()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    const Run run = runCli(args, input);
    // Exit code 2 stands for input or arguments that can't be used at all, as against 0 for a song
    // with notes. Standard output stays empty, so a reader never gets half a document.
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    QVERIFY(run.err.startsWith("marvola-cli: "));
    QCOMPARE(run.err.count('\n'), 1);
}

// Needs no display, as the application object is created without a GUI. The generated moc code is
// included below because the Q_OBJECT class lives in a .cpp file.
QTEST_GUILESS_MAIN(TestCliChordPro)
#include "tst_cli_chordpro.moc"
