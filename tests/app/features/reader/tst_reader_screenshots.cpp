// The reader as a person sees it, compared with stored reference images.

#include "app/core/platform/preferences_store.h"
#include "app/features/reader/performance_settings_sheet.h"
#include "app/features/reader/reader_content.h"
#include "core/chordpro/chordpro_parser.h"
#include "support/screenshots.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <QtTest>

using namespace marvola;

namespace {

// Returns an empty string when the fixture cannot be opened, in which case the picture comparison
// is what fails.
QString sampleSong()
{
    QFile file(QStringLiteral(MARVOLA_FIXTURES_DIR "/../../assets/test/fixtures/chordpro/"
                              "01_sections_adjacent_chords_unicode.cho"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Builds a complete reader for one picture and drops it again, for tests that do not act on the
// screen. The default song is read anew on each call that leaves it out.
QImage shotOf(ReaderPreferences preferences, QSize size = QSize(800, 600), const QString &song = sampleSong())
{
    // Preferences stay in memory, so a picture does not depend on settings saved on the machine.
    // Both stores are declared before the screen and are therefore destroyed after it.
    InMemoryPreferencesStore backing;
    ReaderPreferencesStore store(backing);
    ReaderInputs inputs;
    inputs.document = ChordProParser().parse(song);
    ReaderContent screen(inputs, preferences, store, "screenshot");
    screen.resize(size);
    // With this attribute show() still triggers layout and polishing, but no window appears on the
    // desktop.
    screen.setAttribute(Qt::WA_DontShowOnScreen);
    screen.show();
    // Runs the event loop briefly so that posted layout events are handled before the picture is
    // taken.
    QTest::qWait(10);
    return screen.grab().toImage();
}

// In the key of G this mixes plain chords with sevenths, a half-diminished chord, the slash chords
// D/F# and G/D, and an F from outside the key, so that number notation has harder cases to draw.
const QString numberedSong = QStringLiteral(
    "{title: Amazing Grace}\n{artist: John Newton}\n{key: G}\n{start_of_verse}\n"
    "[G]Amazing [G7]grace, how [C]sweet the [G]sound\n"
    "That [G]saved a [Em7]wretch like [D/F#]me\n"
    "I [G]once was [Bm7b5]lost, but [C]now am [Am7]found\n"
    "Was [G/D]blind but [D7]now I [F]see [G]\n{end_of_verse}\n");

// Puts twelve image directives, photo-1.png to photo-12.png, before a short verse. The numbers
// keep the entries distinct.
QString manyNotesSong()
{
    QString song = QStringLiteral("{title: Wild File}\n{key: D}\n");
    for (int i = 1; i <= 12; ++i)
        song += QStringLiteral("{image: photo-%1.png}\n").arg(i);
    song += QStringLiteral("{start_of_verse}\n[D]First line of the [G]song is [A]here\n"
                           "[Bm]Second line goes [G]on and [A]on\n{end_of_verse}\n");
    return song;
}

// The screen kept alive so a test can act on it before the picture.
struct LiveScreen {
    // Members are destroyed in reverse order, so the screen goes first, while the clock and stores
    // it uses still exist. Keep this order when adding members.
    InMemoryPreferencesStore backing;
    ReaderPreferencesStore store{backing};
    // This clock moves just when a test advances it, which keeps the scroll distance the same from
    // run to run.
    ManualClock clock{Timestamp::fromMicrosecondsSinceEpoch(1'700'000'000'000'000)};
    // Held by pointer because its inputs have to be put together in the constructor body first.
    std::unique_ptr<ReaderContent> screen;

    LiveScreen(const QString &song, QSize size)
    {
        ReaderInputs inputs;
        inputs.document = ChordProParser().parse(song);
        inputs.clock = &clock;
        screen = std::make_unique<ReaderContent>(inputs, ReaderPreferences(), store, "screenshot");
        screen->resize(size);
        screen->setAttribute(Qt::WA_DontShowOnScreen);
        screen->show();
        QTest::qWait(10);
    }
    QImage shot() const { return screen->grab().toImage(); }
};

} // namespace

class TestReaderScreenshots : public QObject {
    Q_OBJECT

private slots:
    // Runs before the test functions, so the widgets they create start from the same font. Another
    // family or size would change line breaks and with them the pictures.
    void initTestCase() { QApplication::setFont(QFont(QStringLiteral("Noto Sans"), 10)); }
    void scroll();
    void pages();
    void stageNarrow();
    void stageLargestZoom();
    void performanceSheet();
    void nashvilleNumbers();
    void romanNumerals();
    void parseNotesCollapsed();
    void parseNotesExpanded();
    void autoScrollRunning();
};

void TestReaderScreenshots::scroll()
{
    compareWithReference(shotOf(ReaderPreferences()), "reader-scroll");
}

void TestReaderScreenshots::pages()
{
    compareWithReference(
        shotOf(ReaderPreferences().copyWith({.navigationMode = ReaderNavigationMode::horizontalPages, .capo = 2})),
        "reader-pages");
}

void TestReaderScreenshots::stageNarrow()
{
    compareWithReference(shotOf(ReaderPreferences().copyWith({.transposeSemitones = 2, .stageMode = true}), QSize(420, 700)),
                         "reader-stage-narrow");
}

void TestReaderScreenshots::stageLargestZoom()
{
    // Descenders of a large title stay inside the header card.
    const ReaderModePreferences largest = ReaderModePreferences().copyWith(std::nullopt, 1.75);
    // Passing nullopt above keeps the position and changes the zoom alone, to 1.75, the top of its
    // range.
    compareWithReference(shotOf(ReaderPreferences().copyWith({.vertical = largest, .stageMode = true}), QSize(900, 560),
                                "{title: Amazing Grace}\n{artist: John Newton}\n{key: G}\n"
                                "[G]Amazing [G7]grace, how [C]sweet the [G]sound"),
                         "reader-stage-largest-zoom");
}

void TestReaderScreenshots::performanceSheet()
{
    // The sheet is built directly, without a reader behind it, so its picture depends on these
    // arguments alone.
    PerformanceSettingsSheet sheet(QString("G"), 0, {2, 3, AccidentalPreference::flats, false});
    sheet.resize(560, 420);
    sheet.setAttribute(Qt::WA_DontShowOnScreen);
    sheet.show();
    QTest::qWait(10);
    compareWithReference(sheet.grab().toImage(), "performance-settings");
}

void TestReaderScreenshots::nashvilleNumbers()
{
    // The song is in G, so G is 1, C is 4 and D7 is built on 5.
    compareWithReference(shotOf(ReaderPreferences().copyWith({.chordNotation = ChordNotation::nashville}),
                                QSize(800, 600), numberedSong),
                         "reader-nashville");
}

void TestReaderScreenshots::romanNumerals()
{
    // Transposed and in stage mode: the numerals stay, the note names the new key.
    compareWithReference(shotOf(ReaderPreferences().copyWith({.transposeSemitones = -2, .stageMode = true,
                                                              .chordNotation = ChordNotation::roman}),
                                QSize(800, 600), numberedSong),
                         "reader-roman");
}

void TestReaderScreenshots::parseNotesCollapsed()
{
    compareWithReference(shotOf(ReaderPreferences(), QSize(800, 600), manyNotesSong()), "reader-parse-notes-collapsed");
}

void TestReaderScreenshots::parseNotesExpanded()
{
    // Same song and size as the collapsed picture, so the toggle is what makes the two differ.
    LiveScreen live(manyNotesSong(), QSize(800, 600));
    live.screen->toggleParseNotes();
    // The toggle changes the layout, so the event loop must run again before the picture is taken.
    QTest::qWait(10);
    compareWithReference(live.shot(), "reader-parse-notes-expanded");
}

void TestReaderScreenshots::autoScrollRunning()
{
    QString song = numberedSong;
    // The duration goes in ahead of the first verse, among the other song details.
    song.insert(song.indexOf(u"{start_of_verse}"), QStringLiteral("{duration: 2:00}\n"));
    // The extra choruses make the song taller than the 600-pixel window. Without overflow the
    // scroll bar could not move from 0.
    for (int i = 0; i < 4; ++i)
        song += QStringLiteral("{start_of_chorus}\n[C]Through many [G]dangers, [D]toils and [G]snares\n"
                               "I [G]have al[Em]ready [D]come\n{end_of_chorus}\n");
    LiveScreen live(song, QSize(800, 600));
    live.screen->toggleAutoScroll();
    live.screen->changeAutoScrollSpeed(+0.2);
    // 30,000,000 microseconds are 30 seconds, a quarter of the two-minute duration. Scrolling must
    // already be on, so that this time counts as running time.
    live.clock.advanceMicroseconds(30'000'000);
    // Calling tick by hand makes the scroller act on the advanced clock at once instead of waiting
    // for a real timer.
    live.screen->autoScroller()->tick();
    QTest::qWait(10);
    // Checked apart from the picture, so that a scroller standing still is reported as such and
    // not as a mere image difference.
    QVERIFY(live.screen->verticalReader()->verticalScrollBar()->value() > 0);
    compareWithReference(live.shot(), "reader-autoscroll-running");
}

QTEST_MAIN(TestReaderScreenshots)
#include "tst_reader_screenshots.moc"
