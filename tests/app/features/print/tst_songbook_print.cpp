// Songbooks on paper: PDFs read back through pdftotext, a setlist in its
// performance keys, the printer path, and the print dialog.

#include "../../data/local/local_fixtures.h"
#include "app/core/platform/file_picker.h"
#include "app/data/music_director/music_director_local_store.h"
#include "app/features/print/print_dialog.h"
#include "app/features/print/songbook_renderer.h"
#include "app/features/reader/song_layout.h"
#include "app/features/setlists/setlist_songbook.h"
#include "core/chordpro/chordpro_parser.h"
#include "support/pdf_text.h"
#include "support/screenshots.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

using namespace marvola;
using namespace fixtures;

namespace {

const QString setlistId = QStringLiteral("setlist-1");

// Used both for the items and for the key overrides, so the two match by index.
QString itemIdOf(int index)
{
    return QStringLiteral("item-%1").arg(index);
}

// Only the first chord follows the key; C and D are fixed. With key G the chord row reads "G C D".
// The two-argument arg() fills both places in one pass, so a title containing "%2" would not be
// expanded again.
SongRevision songRevision(int index, const QString &title, const QString &key)
{
    const QString songId = QStringLiteral("song-%1").arg(index);
    return SongRevision({.id = songId + QStringLiteral("-r1"), .songId = songId, .revisionNumber = 1, .title = title,
                         .artist = "Artist",
                         .chordProContent = QStringLiteral("{title: %1}\n{key: %2}\n{start_of_verse}\n"
                                                           "[%2]Hold the [C]line and [D]sing\n{end_of_verse}\n")
                                                .arg(title, key),
                         .originalKey = key, .createdBy = "local-profile", .createdAt = at(1)});
}

// A setlist of three songs in G; the director plays the first in E and the
// third in C, the second stays in G.
struct Gig {
    // Declared first because the repositories and the store below are all built on this database,
    // and destroyed last for the same reason.
    TempDatabase temp;
    SqliteLocalSongRepository songs{*temp.database};
    SqliteLocalSetlistRepository setlists{*temp.database};
    MusicDirectorLocalStore store{*temp.database};

    // The order matters: the setlist is saved before the store gives its items server ids, and the
    // overrides need those ids.
    Gig()
    {
        const QStringList titles{QStringLiteral("Harbour Lights"), QStringLiteral("Alpine Road"),
                                 QStringLiteral("Morning Tide")};
        QList<SetlistItem> items;
        for (int i = 0; i < titles.size(); ++i) {
            const SongRevision revision = songRevision(i, titles[i], QStringLiteral("G"));
            // Song and item both point at the same revision, for example "song-0-r1" for the
            // first.
            songs.save(song(revision.songId(), revision.title(), "Artist", revision));
            SetlistItem::Fields fields = item(setlistId, itemIdOf(i), i, revision.songId(), revision.id()).fields();
            // Only the first item has a label and notes, so the tests can compare a page with them
            // against pages without.
            if (i == 0) {
                fields.arrangementLabel = QStringLiteral("Acoustic");
                fields.notes = QStringLiteral("Start quietly, drums join at the chorus");
            }
            items << SetlistItem(fields);
        }
        Setlist::Fields fields = setlist(setlistId, "Friday Gig", items).fields();
        fields.notes = QStringLiteral("Bring the spare strings");
        fields.eventDate = Timestamp::parseIso8601(QStringLiteral("2026-12-24T19:00:00Z"));
        setlists.save(Setlist(fields));
        // The setlist is read back and dereferenced, which relies on the save just above. The
        // record maps each local item id to its server id.
        const LocalSetlistRecord record = store.ensureServerIds(*setlists.getById(setlistId));
        // Item 1 is left out on purpose of the comparison: with no override it keeps its original
        // key, G.
        const QList<std::pair<int, QString>> keys{{0, QStringLiteral("E")}, {2, QStringLiteral("C")}};
        for (const auto &[index, key] : keys) {
            store.reconcile(SharedPerformanceOverride{.setlistItemLocalId = itemIdOf(index),
                                                      .setlistItemServerId = record.itemServerIds.value(itemIdOf(index)),
                                                      .performanceKey = key,
                                                      .stateVersion = 1,
                                                      .updatedBy = QStringLiteral("director"),
                                                      .updatedAt = at(2)});
        }
    }
};

// Makes three pages: the contents and one for each song. Titles and keys come from the ChordPro
// source itself, and the slash chord and the sharp give the text comparison more than plain
// letters.
Songbook twoSongs()
{
    Songbook book;
    book.contentsPage = true;
    book.entries << SongbookEntry{.source = QStringLiteral("{title: First Light}\n{key: D}\n[D]Morning [A/C#]comes [Bm7]slow\n")}
                 << SongbookEntry{.source = QStringLiteral("{title: Last Call}\n{key: A}\n[A]Time to [E]go [F#m]home\n")};
    return book;
}

} // namespace

class TestSongbookPrint : public QObject {
    Q_OBJECT

private slots:
    void setlistInPerformanceKeys();
    void setlistLyricsOnly();
    void withoutChordsKeepsEveryWordAndNoChord();
    void missingSetlistFails();
    void pageScreenshots();
    void printerAndPdfAgree();
    // Qt Test calls this first and then runs pagesFollowTheOptions() once for each row it adds.
    void pagesFollowTheOptions_data();
    void pagesFollowTheOptions();
    void dialogScreenshot();
    void dialogOptions();
    void dialogSavesThroughThePicker();
    void dialogShowsWriteFailure();
    void printAsksForThePrinterWithoutBlocking();
};

// Checks the transposition twice, first as semitones in the songbook and then as the text a reader
// finds in the written PDF.
void TestSongbookPrint::setlistInPerformanceKeys()
{
    Gig gig;
    const Songbook book = songbookForSetlist(gig.setlists, &gig.store, setlistId);
    QCOMPARE(book.entries.size(), 3);
    // The shorter way is taken: E is three semitones below G, not nine above.
    QCOMPARE(book.entries[0].baseTransposeSemitones, -3); // G to E
    QCOMPARE(book.entries[1].baseTransposeSemitones, 0);
    // Here the shorter way is up: C is five semitones above G and seven below.
    QCOMPARE(book.entries[2].baseTransposeSemitones, 5); // G to C

    QTemporaryDir dir;
    const QString path = dir.filePath("gig.pdf");
    const int pages = writeSongbookPdf(path, book, SongbookOptions{});
    QCOMPARE(pages, 4); // contents and one page per song
    QCOMPARE(pdfPageCount(path), 4);
    // In points, 72 to the inch: 210 mm is 595 and 297 mm is 842.
    QCOMPARE(pdfPageSize(path), QStringLiteral("595 x 842")); // A4

    const QStringList laidOut = pdfPages(path, true);
    QCOMPARE(laidOut.size(), 4);
    const QStringList contents = pdfRows(laidOut[0]);
    QVERIFY2(contents.contains(QStringLiteral("Friday Gig")), qPrintable(contents.join('|')));
    QVERIFY(contents.contains(QStringLiteral("2026-12-24")));
    QVERIFY(contents.contains(QStringLiteral("Bring the spare strings")));
    QVERIFY(contents.contains(QStringLiteral("Contents")));
    // A row holds position, title, performance key and page. The contents take page 1, so the
    // first song is on page 2.
    QVERIFY2(contents.contains(QStringLiteral("1. Harbour Lights Key E 2")), qPrintable(contents.join('|')));
    QVERIFY(contents.contains(QStringLiteral("2. Alpine Road Key G 3")));
    QVERIFY(contents.contains(QStringLiteral("3. Morning Tide Key C 4")));
    QVERIFY(contents.contains(QStringLiteral("Page 1 of 4")));

    // Each song on its own page, in the setlist's order, chords in the performance key.
    const QList<QStringList> expected{
        {QStringLiteral("Harbour Lights"), QStringLiteral("Key of E (Original G)"), QStringLiteral("E A B"),
         QStringLiteral("Song 1 of 3 · Acoustic"), QStringLiteral("Start quietly, drums join at the chorus")},
        {QStringLiteral("Alpine Road"), QStringLiteral("Key of G"), QStringLiteral("G C D"),
         QStringLiteral("Song 2 of 3")},
        {QStringLiteral("Morning Tide"), QStringLiteral("Key of C (Original G)"), QStringLiteral("C F G")},
    };
    // Index 0 of the pages is the contents, so song 0 is found at index 1 and numbered page 2. Its
    // chords G C D, three semitones down, read E A B; the third song's, five up, read C F G.
    for (int song = 0; song < 3; ++song) {
        const QStringList rows = pdfRows(laidOut[song + 1]);
        for (const QString &row : expected[song])
            QVERIFY2(rows.contains(row), qPrintable(QStringLiteral("page %1 lacks '%2': %3").arg(song + 2).arg(row, rows.join('|'))));
        // The chords sit inside the lyric line in the source, yet the words must come out as one
        // unbroken row.
        QVERIFY(rows.contains(QStringLiteral("Hold the line and sing")));
        QVERIFY(rows.contains(QStringLiteral("Page %1 of 4").arg(song + 2)));
    }
    // The other songs' chords and keys stay off each page.
    QVERIFY(!pdfRows(laidOut[1]).contains(QStringLiteral("G C D")));
    // Whole rows are compared, since single letters such as C and G also occur in the transposed
    // row "C F G". The second song's page is not checked here, as it does print G C D.
    QVERIFY(!pdfRows(laidOut[3]).contains(QStringLiteral("G C D")));
}

// Same setlist with the chords option off: the lyrics must still appear once for each song while
// none of the three chord rows do.
void TestSongbookPrint::setlistLyricsOnly()
{
    Gig gig;
    QTemporaryDir dir;
    const QString path = dir.filePath("lyrics.pdf");
    writeSongbookPdf(path, songbookForSetlist(gig.setlists, &gig.store, setlistId), SongbookOptions{.chords = false});
    const QString text = pdfText(path, true);
    QCOMPARE(text.count(QStringLiteral("Hold the line and sing")), 3);
    // Each row is the one that setlistInPerformanceKeys() finds in that song's key, so a chord row
    // left in any of the keys would show up.
    for (const QString &chords : {QStringLiteral("E A B"), QStringLiteral("G C D"), QStringLiteral("C F G")})
        QVERIFY2(!pdfRows(text).contains(chords), qPrintable(chords));
    // The key stays in the header and the contents: the singer needs it.
    QVERIFY(pdfRows(text).contains(QStringLiteral("Key of E (Original G)")));
}

void TestSongbookPrint::withoutChordsKeepsEveryWordAndNoChord()
{
    // The source covers the separate cases: a section of chords alone, words with chords, a row of
    // chords between words, a comment, and a section with no lines.
    const ChordProDocument document = ChordProParser().parse(QStringLiteral(
        "{title: T}\n{start_of_verse: Intro}\n[G] [C] [D]\n{end_of_verse}\n"
        "{start_of_verse}\n[G]One [C]two\n[D] [G]\n{comment: Softly}\nthree [A]\n{end_of_verse}\n"
        "{start_of_chorus}\n{end_of_chorus}\n"));
    const ChordProDocument sheet = withoutChords(document);
    QStringList shown;
    for (const ChordProSection &section : sheet.sections()) {
        // Headings go into the same list as the lyrics, in brackets, so one comparison covers
        // content and order. A section without a heading would show as "[-]".
        shown << QStringLiteral("[%1]").arg(sectionHeading(section).value_or(QStringLiteral("-")));
        for (const ChordProLine &line : section.lines()) {
            QVERIFY(line.chordTokens().isEmpty());
            // The text is not trimmed: "[G]One [C]two" gives "One two", and "three [A]" gives
            // "three " with its trailing space.
            shown << line.lyricText();
        }
    }
    // The intro of chords alone and the row of chords go; words, the comment
    // and the empty chorus's heading stay, in order.
    QCOMPARE(shown, (QStringList{"[Verse]", "One two", "Softly", "three ", "[Chorus]"}));
    // Dropping chords must leave the title and the other metadata untouched.
    QCOMPARE(sheet.metadata(), document.metadata());
}

void TestSongbookPrint::missingSetlistFails()
{
    Gig gig;
    // The database holds a setlist, so the error comes from the unknown id and not from an empty
    // store.
    QVERIFY_THROWS_EXCEPTION(StateError, songbookForSetlist(gig.setlists, &gig.store, QStringLiteral("nope")));
}

void TestSongbookPrint::pageScreenshots()
{
    // The pages as the PDF paints them, on A4 at 96 dots per inch with the margins.
    Gig gig;
    SongbookRenderer renderer(songbookForSetlist(gig.setlists, &gig.store, setlistId), SongbookOptions{});
    const QPageLayout page = songbookPageLayout(PaperSize::a4);
    const QRectF area = page.paintRect(QPageLayout::Inch);
    // The paintable area is in inches, so times 96 gives pixels. The layout sets up the pages that
    // paintPage() then draws by index.
    QCOMPARE(renderer.layout(area.size() * 96), 4);
    // The full sheet, margins included: A4 comes to about 794 pixels across.
    const QSize paper = (page.fullRect(QPageLayout::Inch).size() * 96).toSize();
    // The position in this list is also the page index: 0 is the contents, 1 the first song.
    const QStringList names{QStringLiteral("print_setlist_contents"), QStringLiteral("print_setlist_song")};
    for (int index = 0; index < names.size(); ++index) {
        QImage image(paper, QImage::Format_RGB32);
        // A new QImage holds undefined pixels, so it is filled before anything is painted.
        image.fill(Qt::white);
        QPainter painter(&image);
        // The renderer works from the corner of the printable area, so the painter is moved in by
        // the margins first.
        painter.translate(area.topLeft() * 96);
        renderer.paintPage(painter, index);
        // Painting must be finished before the image is compared.
        painter.end();
        compareWithReference(image, names[index]);
    }
}

// Sends one songbook down both paths, the PDF writer and a QPrinter, and expects the same pages,
// paper and text rows.
void TestSongbookPrint::printerAndPdfAgree()
{
    QTemporaryDir dir;
    const Songbook book = twoSongs();
    const QString written = dir.filePath("written.pdf");
    QCOMPARE(writeSongbookPdf(written, book, SongbookOptions{.paper = PaperSize::letter}), 3);

    QPrinter printer(QPrinter::HighResolution);
    // Printing to a PDF file lets the printer path run without a real printer and be read back
    // like the other file.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath("printed.pdf"));
    printer.setPageLayout(songbookPageLayout(PaperSize::letter));
    QCOMPARE(printSongbook(printer, book, SongbookOptions{.paper = PaperSize::letter}), 3);

    // Letter in points: 8.5 by 11 inches, at 72 to the inch, is 612 by 792.
    QCOMPARE(pdfPageSize(dir.filePath("printed.pdf")), QStringLiteral("612 x 792"));
    QCOMPARE(pdfPageSize(written), QStringLiteral("612 x 792"));
    const QStringList printedRows = pdfRows(pdfText(dir.filePath("printed.pdf"), true));
    QCOMPARE(printedRows, pdfRows(pdfText(written, true)));
    // Known rows are looked up as well, because two empty texts would also be equal.
    QVERIFY(printedRows.contains(QStringLiteral("D A/C# Bm7")));
    QVERIFY(printedRows.contains(QStringLiteral("Morning comes slow")));
}

void TestSongbookPrint::pagesFollowTheOptions_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("pages");
    // 60 lines of chords over lyrics: about 17 fit a column of A4 at full size.
    QTest::newRow("one column") << 1 << 1.0 << 4;
    // Two columns hold about 34 lines a page, so 60 lines need 2 pages.
    QTest::newRow("two columns") << 2 << 1.0 << 2;
    // At one and a half times the size about 11 lines fit a column: 60 lines then take 6 pages, or
    // 3 with two columns.
    QTest::newRow("one column, large text") << 1 << 1.5 << 6;
    QTest::newRow("two columns, large text") << 2 << 1.5 << 3;
}

// Lays the same song out at 96 dots per inch and as a PDF; both must give the page count of the
// row, so the breaks cannot depend on the resolution.
void TestSongbookPrint::pagesFollowTheOptions()
{
    QFETCH(int, columns);
    QFETCH(double, scale);
    QFETCH(int, pages);
    QString source = QStringLiteral("{title: Long Song}\n");
    for (int i = 1; i <= 60; ++i)
        source += QStringLiteral("[G]Line %1 of the [C]long song\n").arg(i);
    Songbook book;
    book.entries << SongbookEntry{.source = source};
    SongbookRenderer renderer(book, SongbookOptions{.columns = columns, .fontScale = scale});
    const QRectF area = songbookPageLayout(PaperSize::a4).paintRect(QPageLayout::Inch);
    QCOMPARE(renderer.layout(area.size() * 96), pages);

    QTemporaryDir dir;
    const QString path = dir.filePath("long.pdf");
    writeSongbookPdf(path, book, SongbookOptions{.columns = columns, .fontScale = scale});
    QCOMPARE(pdfPageCount(path), pages);
    // Every line once, in order, column after column.
    const QString text = pdfTextByColumns(path, columns);
    // Each search starts where the last line was found, so a line out of order is reported as
    // missing. Inside this function the name hides the at() used for timestamps above.
    qsizetype at = 0;
    for (int i = 1; i <= 60; ++i) {
        const qsizetype found = text.indexOf(QStringLiteral("Line %1 of the long song").arg(i), at);
        QVERIFY2(found >= 0, qPrintable(QStringLiteral("line %1").arg(i)));
        at = found;
    }
}

void TestSongbookPrint::dialogScreenshot()
{
    // No file picker is needed, since nothing is saved here.
    PrintDialog dialog(twoSongs(), nullptr);
    dialog.resize(640, 420);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The count includes the contents page, hence three pages for two songs.
    QCOMPARE(dialog.findChild<QLabel *>("print-summary")->text(), QStringLiteral("2 songs · 3 pages"));
    compareWithReference(dialog.grab().toImage(), QStringLiteral("print_dialog"));
}

// Changes the controls one by one and checks that the summary and options() follow at once,
// without the dialog being shown.
void TestSongbookPrint::dialogOptions()
{
    Songbook book;
    // The same 60-line song as in pagesFollowTheOptions(), so the page counts 4, 2 and 3 match its
    // rows for one column, two columns, and two columns with large text.
    QString source = QStringLiteral("{title: Long Song}\n");
    for (int i = 1; i <= 60; ++i)
        source += QStringLiteral("[G]Line %1 of the [C]long song\n").arg(i);
    book.entries << SongbookEntry{.source = source};
    PrintDialog dialog(book, nullptr);
    auto *summary = dialog.findChild<QLabel *>("print-summary");
    QCOMPARE(dialog.options(), SongbookOptions{});
    QCOMPARE(summary->text(), QStringLiteral("1 song · 4 pages"));

    dialog.findChild<QComboBox *>("print-columns")->setCurrentIndex(1);
    QCOMPARE(summary->text(), QStringLiteral("1 song · 2 pages"));
    // The box counts in percent: 150 becomes a font scale of 1.5.
    dialog.findChild<QSpinBox *>("print-font-scale")->setValue(150);
    QCOMPARE(summary->text(), QStringLiteral("1 song · 3 pages"));
    // Entry 1 is letter paper, as the options below confirm.
    dialog.findChild<QComboBox *>("print-paper")->setCurrentIndex(1);
    dialog.findChild<QCheckBox *>("print-chords")->setChecked(false);
    QCOMPARE(dialog.options(), (SongbookOptions{.paper = PaperSize::letter, .columns = 2, .chords = false, .fontScale = 1.5}));
}

void TestSongbookPrint::dialogSavesThroughThePicker()
{
    QTemporaryDir dir;
    InMemoryFilePicker picker;
    const QString path = dir.filePath("songs.pdf");
    // One answer for two questions: the second savePdf() finds none left, which counts as
    // cancelling.
    picker.answers << path;
    Songbook book = twoSongs();
    // Holds characters that cannot stay in a file name. In the suggestion below the colon is gone
    // and the slash has become a space.
    book.title = QStringLiteral("Sunday: Set/1");
    PrintDialog dialog(book, &picker);
    dialog.findChild<QCheckBox *>("print-chords")->setChecked(false);
    QSignalSpy saved(&dialog, &PrintDialog::pdfSaved);
    dialog.savePdf();
    // Polled, because savePdf() may return before the picker has answered and the file is written.
    QTRY_COMPARE(saved.size(), 1);
    QCOMPARE(picker.suggestedNames, QStringList{QStringLiteral("Sunday Set 1.pdf")});
    // The signal's second argument is the page count: the contents and two songs.
    QCOMPARE(saved.front().at(1).toInt(), 3);
    auto *status = dialog.findChild<QLabel *>("print-status");
    QVERIFY(!status->isHidden());
    QCOMPARE(status->text(), QStringLiteral("Saved songs.pdf (3 pages)."));
    const QStringList rows = pdfRows(pdfText(path, true));
    QVERIFY(rows.contains(QStringLiteral("Morning comes slow")));
    QVERIFY(!rows.contains(QStringLiteral("D A/C# Bm7"))); // the chords option was off

    // Cancelling the file question writes nothing and shows nothing.
    dialog.savePdf();
    // Cancelling emits no signal to wait for, so the picker's own count shows that the second
    // question was asked.
    QTRY_COMPARE(picker.questions, 2);
    QCOMPARE(saved.size(), 1);
    QVERIFY(dialog.findChild<QLabel *>("print-error")->isHidden());
}

void TestSongbookPrint::dialogShowsWriteFailure()
{
    QTemporaryDir dir;
    PrintDialog dialog(twoSongs(), nullptr);
    // savePdfTo() takes the path directly, so no picker is involved, and it reports the result at
    // once. The missing folder is what makes the write fail.
    QVERIFY(!dialog.savePdfTo(dir.filePath("no-such-folder/songs.pdf")));
    auto *error = dialog.findChild<QLabel *>("print-error");
    QVERIFY(!error->isHidden());
    QCOMPARE(error->text(),
             QStringLiteral("Could not write the PDF file. Check that the folder exists and that you may write there."));
    QVERIFY(!QFile::exists(dir.filePath("no-such-folder/songs.pdf")));
    // A later success clears the message.
    QVERIFY(dialog.savePdfTo(dir.filePath("songs.pdf")));
    QVERIFY(error->isHidden());
}

void TestSongbookPrint::printAsksForThePrinterWithoutBlocking()
{
    auto *dialog = openPrintDialog(nullptr, twoSongs(), nullptr);
    // The dialog deletes itself after closing. QPointer turns null at that moment, while the plain
    // pointer would be left dangling.
    QPointer<PrintDialog> guard(dialog);
    QVERIFY(!dialog->isModal());
    dialog->findChild<QComboBox *>("print-paper")->setCurrentIndex(1);
    dialog->findChild<QPushButton *>("print-print")->click(); // returns at once: no event loop of its own
    auto *system = dialog->findChild<QPrintDialog *>("print-system-dialog");
    QVERIFY(system);
    // The system dialog opens without blocking, so its appearance is waited for.
    QTRY_VERIFY(system->isVisible());
    // The printer starts on the paper chosen in the dialog.
    QCOMPARE(system->printer()->pageLayout().pageSize().id(), QPageSize::Letter);
    // Asking again while the question is open brings the same one forward.
    dialog->print();
    QCOMPARE(dialog->findChildren<QPrintDialog *>().size(), 1);
    // Turning the question down ends it without printing, so the print dialog can be closed.
    system->reject();
    dialog->close();
    QTRY_VERIFY(guard.isNull()); // deleted once closed
}

// Supplies main() with the application object that the widgets and the painting need.
QTEST_MAIN(TestSongbookPrint)
#include "tst_songbook_print.moc"
