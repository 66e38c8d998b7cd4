// marvola-cli convert, run as the real binary.

#include "cli_runner.h"

#include <QTemporaryDir>
#include <QtTest>

// The converted song goes to standard output and remarks go to standard error, so the tests
// compare the two streams separately and output can be piped into another command.
class TestCliConvert : public QObject {
    Q_OBJECT

private slots:
    void convertsEachFormat_data();
    void convertsEachFormat();
    void readsAFileLikeStandardInput();
    void outputParsesWithoutNotes();
    void badArguments_data();
    void badArguments();
};

void TestCliConvert::convertsEachFormat_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("errors");

    // Chords are placed by column: C stands at column 8, and "Amazing " is eight characters long,
    // so it lands before "grace". Line breaks come out as plain "\n", and the verse is closed at
    // the end of the input, though the sheet has no mark for that.
    QTest::newRow("chord sheet") << QByteArray("Amazing Grace - John Newton\r\n\r\nVerse 1:\r\nG       C\r\nAmazing grace\r\n")
                                 << QByteArray("{title: Amazing Grace}\n{artist: John Newton}\n\n"
                                               "{start_of_verse: Verse 1}\n[G]Amazing [C]grace\n{end_of_verse}\n")
                                 << QByteArray("marvola-cli: read as a chord sheet\n"
                                               "marvola-cli: Line 1: Read as the title and artist.\n");
    // The suffix of title-guitar goes and the label attribute becomes the plain value. {eoc} stays
    // in its short form, so lines that are already classic aren't rewritten. The note counts lines
    // of the input, not of the output.
    QTest::newRow("newer syntax") << QByteArray("{title-guitar: T}\n{image src=\"x.png\"}\n{soc label=\"Refrain\"}\n[G]la\n{eoc}\n")
                                  << QByteArray("{title: T}\n{start_of_chorus: Refrain}\n[G]la\n{eoc}\n")
                                  << QByteArray("marvola-cli: read as ChordPro in the newer syntax\n"
                                                "marvola-cli: Line 2: Dropped an image: songs here are text only.\n");
    // The bytes \xE9, \x91 and \x92 aren't valid UTF-8 here; in Windows-1252 they are é and the
    // two curly single quotes. The encoding is reported before the format.
    QTest::newRow("Windows-1252 sheet") << QByteArray("D\nCaf\xE9 \x91ol\xE9\x92\n")
                                        << QByteArray("[D]Caf\xC3\xA9 \xE2\x80\x98ol\xC3\xA9\xE2\x80\x99\n")
                                        << QByteArray("marvola-cli: read as Windows-1252\n"
                                                      "marvola-cli: read as a chord sheet\n");
    // Classic input passes through byte for byte, even with "\r\n" breaks, an unknown directive
    // and a stray bracket. Converting is no clean-up.
    QTest::newRow("classic unchanged") << QByteArray("{title: T}\r\n[G]la {x}\r\n]")
                                       << QByteArray("{title: T}\r\n[G]la {x}\r\n]")
                                       << QByteArray("marvola-cli: already classic ChordPro; unchanged\n");
}

void TestCliConvert::convertsEachFormat()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, errors);
    const Run run = runCli({"convert", "-"}, input);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, output);
    QCOMPARE(run.err, errors);
}

void TestCliConvert::readsAFileLikeStandardInput()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("sheet.txt"));
    // "A Am I" starts with two words that are also chord names, yet it must be taken as the lyric
    // under the chord line. G stands at column 4, right after "A Am", so it goes before the space.
    const QByteArray sheet = "[Chorus]\nD   G\nA Am I\n";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(sheet);
    file.close();
    const Run fromFile = runCli({"convert", path});
    const Run fromInput = runCli({"convert", "-"}, sheet);
    QCOMPARE(fromFile.exitCode, 0);
    QCOMPARE(fromFile.out, QByteArray("{start_of_chorus: Chorus}\n[D]A Am[G] I\n{end_of_chorus}\n"));
    QCOMPARE(fromFile.out, fromInput.out);
    QCOMPARE(fromFile.err, fromInput.err);
}

void TestCliConvert::outputParsesWithoutNotes()
{
    // The lyric has square brackets and the last line an opening brace, which the parser would
    // take for a chord and an unclosed directive. The converter swaps them for look-alike
    // characters, so feeding its output to parse gives no notes.
    const Run converted = runCli({"convert", "-"}, "Intro: G C | D\n\nVerse:\nG    C        D\nla [la] la\n{oops\n");
    QCOMPARE(converted.exitCode, 0);
    const Run parsed = runCli({"parse", "-"}, converted.out);
    QCOMPARE(parsed.exitCode, 0);
    const Json document = Json::parse(parsed.out.toStdString());
    QCOMPARE(document["errors"], Json::array());
    QCOMPARE(document["sections"].size(), 2u);
    QCOMPARE(document["sections"][0]["type"], "intro");
    // D stays past the lyric's end, so the lyric is padded up to it.
    QCOMPARE(document["sections"][1]["lines"][0]["lyricText"], "la ⁅la⁆ la    ");
    // D is at column 14 of the chord line, while the lyric is 10 characters long, so four spaces
    // are added. Index 2 is D only because the bracketed "la" did not become a chord.
    QCOMPARE(document["sections"][1]["lines"][0]["chordTokens"][2]["lyricOffset"], 14);
    QCOMPARE(document["sections"][1]["lines"][1]["lyricText"], "❴oops");
}

void TestCliConvert::badArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("error");

    // Wrong use of the command gives the exact usage line. An option is refused too and not taken
    // for a file name.
    QTest::newRow("no file") << QStringList{"convert"} << QByteArray("marvola-cli: usage: marvola-cli convert FILE\n");
    QTest::newRow("two files") << QStringList{"convert", "a", "b"}
                               << QByteArray("marvola-cli: usage: marvola-cli convert FILE\n");
    QTest::newRow("an option") << QStringList{"convert", "--out", "x"}
                               << QByteArray("marvola-cli: usage: marvola-cli convert FILE\n");
}

void TestCliConvert::badArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, error);
    const Run run = runCli(args);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.err, error);
    QVERIFY(run.out.isEmpty());

    // A file that can't be read gives the same exit code as wrong use, but its message is checked
    // loosely, by prefix and line count. This part doesn't depend on the row and repeats with
    // each.
    const Run missing = runCli({"convert", "/nonexistent/sheet.txt"});
    QCOMPARE(missing.exitCode, 2);
    QVERIFY(missing.err.startsWith("marvola-cli: "));
    QCOMPARE(missing.err.count('\n'), 1);
}

QTEST_MAIN(TestCliConvert)
#include "tst_cli_convert.moc"
