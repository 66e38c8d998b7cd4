// marvola-cli render: the reader's view of a song as a PNG.

#include "cli_runner.h"

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString sample = QStringLiteral(MARVOLA_FIXTURES_DIR "/../../assets/test/fixtures/chordpro/"
                                      "01_sections_adjacent_chords_unicode.cho");

} // namespace

// Runs render on one fixture song and loads the PNG back to check its size, a few pixels and how
// images compare with each other. Failing calls are judged by exit code and message.
class TestCliRender : public QObject {
    Q_OBJECT

private slots:
    void rendersScrollAndPages();
    void pageBeyondTheLastNamesTheCount();
    void chordsAsNumbers();
    void badArguments_data();
    void badArguments();
};

void TestCliRender::rendersScrollAndPages()
{
    QTemporaryDir dir;
    const QString scroll = dir.filePath("scroll.png");
    QCOMPARE(runCli({"render", sample, "--png", scroll}).exitCode, 0);
    QImage image(scroll);
    // No size was asked for, so this pins the default of 1280 x 720.
    QCOMPARE(image.size(), QSize(1280, 720));
    // QColor built from a plain number ignores the alpha byte and is opaque, so the leading FF
    // just completes the notation.
    QCOMPARE(image.pixelColor(5, 5), QColor(0xFFF4F1EA)); // the page background
    QCOMPARE(image.pixelColor(640, 300), QColor(0xFFFFFFFF)); // inside the header card

    const QString page = dir.filePath("page.png");
    // Many options are combined in one call to show that they are accepted together. The song must
    // still have a second page at this size and zoom, or the command fails.
    QCOMPARE(runCli({"render", sample, "--png", page, "--mode", "pages", "--page", "2", "--width", "800", "--height",
                     "600", "--stage", "--zoom", "1.25", "--transpose", "-3", "--prefer", "flats"})
                 .exitCode,
             0);
    image = QImage(page);
    QCOMPARE(image.size(), QSize(800, 600));
    QCOMPARE(image.pixelColor(2, 2), QColor(0xFF07090B)); // the stage background
}

void TestCliRender::chordsAsNumbers()
{
    // The same layout with other chord texts: names are the default, numbers differ from them and from each other.
    QTemporaryDir dir;
    QHash<QString, QImage> images;
    for (const QString notation : {QStringLiteral("default"), QStringLiteral("names"), QStringLiteral("nashville"),
                                   QStringLiteral("roman")}) {
        const QString out = dir.filePath(notation + ".png");
        QStringList args{"render", sample, "--png", out};
        // The "default" entry leaves --chords out entirely, which is how the default is compared
        // with an explicit "names".
        if (notation != u"default")
            args << "--chords" << notation;
        QCOMPARE(runCli(args).exitCode, 0);
        images.insert(notation, QImage(out));
        // An image that failed to load is null and has size 0 x 0. Without this check two failed
        // loads would compare as equal below.
        QCOMPARE(images[notation].size(), QSize(1280, 720));
    }
    // QImage compares pixel by pixel, so this also needs two runs of the tool to draw exactly the
    // same picture.
    QCOMPARE(images["names"], images["default"]);
    QVERIFY(images["nashville"] != images["names"]);
    QVERIFY(images["roman"] != images["names"]);
    QVERIFY(images["roman"] != images["nashville"]);
}

void TestCliRender::pageBeyondTheLastNamesTheCount()
{
    QTemporaryDir dir;
    const Run run = runCli({"render", sample, "--png", dir.filePath("x.png"), "--mode", "pages", "--page", "99"});
    QCOMPARE(run.exitCode, 2);
    // The number of pages is left open because it depends on layout, while the anchors hold the
    // rest of the message to this one line.
    QVERIFY(QString(run.err).contains(QRegularExpression("^marvola-cli: page 99 does not exist; the song has [0-9]+ pages at this size\n$")));
    // A refused page must not leave an image file behind.
    QVERIFY(!QFile::exists(dir.filePath("x.png")));
}

void TestCliRender::badArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no png") << QStringList{"render", sample};
    QTest::newRow("bad mode") << QStringList{"render", sample, "--png", "/tmp/x.png", "--mode", "book"};
    QTest::newRow("bad zoom") << QStringList{"render", sample, "--png", "/tmp/x.png", "--zoom", "big"};
    // Pages are counted from 1, so 0 is refused as an argument.
    QTest::newRow("page 0") << QStringList{"render", sample, "--png", "/tmp/x.png", "--page", "0"};
    QTest::newRow("huge width") << QStringList{"render", sample, "--png", "/tmp/x.png", "--width", "99999"};
    QTest::newRow("bad chords") << QStringList{"render", sample, "--png", "/tmp/x.png", "--chords", "numbers"};
    // Notation names are case-sensitive: "roman" is accepted in chordsAsNumbers().
    QTest::newRow("chords as a capital") << QStringList{"render", sample, "--png", "/tmp/x.png", "--chords", "Roman"};
    QTest::newRow("missing file") << QStringList{"render", "/nonexistent.cho", "--png", "/tmp/x.png"};
}

void TestCliRender::badArguments()
{
    QFETCH(QStringList, args);
    const Run run = runCli(args);
    QCOMPARE(run.exitCode, 2);
    // The prefix may stand anywhere in the error output, unlike in the stricter check of the page
    // test.
    QVERIFY(run.err.contains("marvola-cli: "));
}

// QImage can load and compare pictures without a GUI application, so the guiless main is enough
// here.
QTEST_GUILESS_MAIN(TestCliRender)
#include "tst_cli_render.moc"
