// marvola-cli pdf: ChordPro files as a songbook PDF, read back through pdftotext.

#include "cli_runner.h"
#include "support/pdf_text.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// MARVOLA_FIXTURES_DIR must be a string literal, because it is joined with the rest of the path at
// compile time. The path climbs two folders to reach the shared assets.
const QString harbour = QStringLiteral(MARVOLA_FIXTURES_DIR "/../../assets/test/fixtures/chordpro/"
                                       "01_sections_adjacent_chords_unicode.cho");

// The first lyric line yields the chord row "G G7 C G" and the second "G D". The tests below look
// for these rows and their transposed forms, so a change here has to be carried over to them.
const char *const grace = "{title: Amazing Grace}\n{artist: John Newton}\n{key: G}\n{start_of_verse}\n"
                          "A[G]mazing [G7]grace, how [C]sweet the [G]sound\n"
                          "That [G]saved a wretch like [D]me\n{end_of_verse}\n";

} // namespace

// Each test writes a PDF into a fresh temporary folder and reads it back as page counts, page
// sizes, text rows and running text. Two songs serve as input: a short hymn written by init(), and
// a longer fixture that spills over to a second page.
class TestCliPdf : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init() before each test function and again before each data row, so no row can
    // see a PDF left by another.
    void init();
    void songsInOrderWithContents();
    void oneSongHasNoContents();
    void options_data();
    void options();
    void badArguments_data();
    void badArguments();

private:
    // Replacing the pointer destroys the old QTemporaryDir, which removes its folder and files.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Points into m_dir, so it has to be set again whenever m_dir is replaced.
    QString m_grace;
};

void TestCliPdf::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_grace = m_dir->filePath("grace.cho");
    // The file is closed when this local object goes out of scope, so the whole song is on disk
    // before a test starts the tool.
    QFile file(m_grace);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(grace);
}

void TestCliPdf::songsInOrderWithContents()
{
    const QString out = m_dir->filePath("book.pdf");
    const Run run = runCli({"pdf", harbour, m_grace, "--out", out});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.err.isEmpty());
    // Four pages are one of contents, two for the harbour song and one for the hymn.
    QCOMPARE(QString(run.out), out + QStringLiteral(": 4 pages\n"));
    QCOMPARE(pdfPageCount(out), 4);

    const QStringList pages = pdfPages(out, true);
    QCOMPARE(pages.size(), 4);
    const QStringList contents = pdfRows(pages[0]);
    // A contents row joins title, key and page. Page numbers count the contents page itself, so
    // the first song starts on 2 and the second on 4.
    QVERIFY2(contents.contains(QStringLiteral("Lanterns on the Harbour Key G 2")), qPrintable(contents.join('|')));
    QVERIFY(contents.contains(QStringLiteral("Amazing Grace Key G 4")));
    // The harbour song fills pages 2 and 3, then the hymn starts on page 4.
    QVERIFY(pdfRows(pages[1]).contains(QStringLiteral("Lanterns on the Harbour")));
    QVERIFY(pdfRows(pages[3]).contains(QStringLiteral("Amazing Grace")));
    const QStringList hymn = pdfRows(pages[3]);
    QVERIFY(hymn.contains(QStringLiteral("G G7 C G")));
    QVERIFY(hymn.contains(QStringLiteral("Amazing grace, how sweet the sound")));
    // The footer uses the same numbering as the contents, with the contents page included in the
    // total.
    QVERIFY(hymn.contains(QStringLiteral("Page 4 of 4")));
    // Text in other scripts survives as text.
    const QString all = pdfText(out);
    // Accented and macron letters must be extractable as characters, which fails if the PDF holds
    // them just as shapes.
    QVERIFY(all.contains(QStringLiteral("Señora sweeps the doorway, niño waves goodbye")));
    QVERIFY(all.contains(QStringLiteral("Ōkina tsuki, the big moon rises")));
    QVERIFY(all.indexOf(QStringLiteral("Lanterns on the harbour, boats")) < all.indexOf(QStringLiteral("That saved a wretch")));
}

// With a single song the contents page is left out, so the title is the first row of page one.
void TestCliPdf::oneSongHasNoContents()
{
    const QString out = m_dir->filePath("one.pdf");
    QCOMPARE(runCli({"pdf", m_grace, "--out", out}).exitCode, 0);
    QCOMPARE(pdfPageCount(out), 1);
    const QStringList rows = pdfRows(pdfText(out, true));
    QVERIFY(!rows.contains(QStringLiteral("Contents")));
    QCOMPARE(rows.front(), QStringLiteral("Amazing Grace"));
}

void TestCliPdf::options_data()
{
    QTest::addColumn<QStringList>("args");
    // This is the page count of the harbour song; the hymn is expected to take one page in each
    // row.
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    // Sizes are in points, 72 to the inch: A4 is 210 x 297 mm, rounded to 595 x 842, and letter is
    // 8.5 x 11 inches, which gives 612 x 792.
    const QString a4 = QStringLiteral("595 x 842");
    const QString letter = QStringLiteral("612 x 792");
    QTest::newRow("plain") << QStringList{} << 2 << a4
                           << QStringList{"Key of G", "G G7 C G", "G D", "G D/F# Em C", "VERSE 1", "CHORUS"}
                           << QStringList{"Key of A (Original G)"};
    QTest::newRow("roman numerals, transposed")
        << QStringList{"--chords", "roman", "--transpose", "2"} << 2 << a4
        << QStringList{"Key of A (Original G)", "I I7 IV I"} << QStringList{"G G7 C G", "A A7 D A"};
    QTest::newRow("transposed up two")
        << QStringList{"--transpose", "2"} << 2 << a4
        << QStringList{"Key of A (Original G)", "A A7 D A", "That saved a wretch like me", "Bm7"}
        << QStringList{"G G7 C G", "Am7"};
    // Down one semitone takes G to F# and C to B.
    QTest::newRow("transposed down with flats")
        << QStringList{"--transpose=-1"} << 2 << a4 << QStringList{"Key of F# (Original G)", "F# F#7 B F#"}
        << QStringList{"G G7 C G"};
    // The chords go but the key line stays, and lyrics with accents are unaffected.
    QTest::newRow("lyrics only")
        << QStringList{"--lyrics-only"} << 2 << a4
        << QStringList{"Amazing grace, how sweet the sound", "Señora sweeps the doorway, niño waves goodbye", "Key of G"}
        << QStringList{"G G7 C G", "G D", "Am7", "D/F#", "Em"};
    // Two columns bring the harbour song from two pages down to one.
    QTest::newRow("two columns on letter")
        << QStringList{"--columns", "2", "--paper", "letter"} << 1 << letter << QStringList{"G G7 C G"} << QStringList{};
}

void TestCliPdf::options()
{
    QFETCH(QStringList, args);
    QFETCH(int, pages);
    QFETCH(QString, size);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    const QString out = m_dir->filePath("out.pdf");
    // The hymn alone, and the harbour song for the wide range of chords.
    const Run run = runCli(QStringList{"pdf", m_grace, "--out", out} + args);
    QCOMPARE(run.exitCode, 0);
    const Run second = runCli(QStringList{"pdf", harbour, "--out", m_dir->filePath("harbour.pdf")} + args);
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(pdfPageCount(out), 1);
    QCOMPARE(pdfPageCount(m_dir->filePath("harbour.pdf")), pages);
    QCOMPARE(pdfPageSize(out), size);
    // Rows of both PDFs are pooled: an expected text may come from either song, but an unwanted
    // one must be missing from both.
    const QStringList rows = pdfRows(pdfText(out, true)) + pdfRows(pdfText(m_dir->filePath("harbour.pdf"), true));
    // Joining the rows with spaces lets an expected text match even when it is part of a row or
    // wraps onto the next one.
    const QString words = rows.join(u' ');
    for (const QString &text : present)
        QVERIFY2(rows.contains(text) || words.contains(text), qPrintable(QStringLiteral("missing '%1' in %2").arg(text, rows.join('|'))));
    for (const QString &text : absent) {
        QVERIFY2(!rows.contains(text), qPrintable(QStringLiteral("unexpected row '%1'").arg(text)));
        // A chord never shows as a word of its own either.
        if (!text.contains(u' '))
            QVERIFY2(!words.split(u' ').contains(text), qPrintable(QStringLiteral("unexpected chord '%1'").arg(text)));
    }
}

void TestCliPdf::badArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("no out") << QStringList{"pdf", harbour} << "usage: marvola-cli pdf";
    QTest::newRow("no file") << QStringList{"pdf", "--out", "/tmp/x.pdf"} << "usage: marvola-cli pdf";
    QTest::newRow("three columns") << QStringList{"pdf", harbour, "--out", "/tmp/x.pdf", "--columns", "3"}
                                   << "--columns takes 1 or 2";
    // Twelve lies one past the accepted range of -11 to 11, so this row guards the edge.
    QTest::newRow("transpose 12") << QStringList{"pdf", harbour, "--out", "/tmp/x.pdf", "--transpose", "12"}
                                  << "--transpose takes a whole number from -11 to 11";
    QTest::newRow("paper a3") << QStringList{"pdf", harbour, "--out", "/tmp/x.pdf", "--paper", "a3"}
                              << "--paper takes a4 or letter";
    QTest::newRow("scale 5") << QStringList{"pdf", harbour, "--out", "/tmp/x.pdf", "--scale", "5"}
                             << "--scale takes a number from 0.5 to 2";
    QTest::newRow("chords as letters") << QStringList{"pdf", harbour, "--out", "/tmp/x.pdf", "--chords", "letters"}
                                       << "--chords takes names, nashville or roman";
    QTest::newRow("missing file") << QStringList{"pdf", "/nonexistent.cho", "--out", "/tmp/x.pdf"} << "nonexistent.cho";
    // The input is fine here; the error comes from the output folder, which does not exist.
    QTest::newRow("unwritable out") << QStringList{"pdf", harbour, "--out", "/nonexistent-folder/x.pdf"}
                                    << "cannot write /nonexistent-folder/x.pdf";
}

// The message column is matched as a part of the error, so the rest of the wording may change.
// Prefix, exit code and the single line are fixed for each row.
void TestCliPdf::badArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const Run run = runCli(args);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(QString(run.err).startsWith(QStringLiteral("marvola-cli: ")), run.err.constData());
    QVERIFY2(QString(run.err).contains(message), run.err.constData());
    QCOMPARE(run.err.count('\n'), 1);
}

QTEST_GUILESS_MAIN(TestCliPdf)
#include "tst_cli_pdf.moc"
