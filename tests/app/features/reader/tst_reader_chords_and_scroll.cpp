// Chords as numbers in the reader's layout and screen, the compact parse
// notes, and auto-scroll driven step by step by a fake clock.

#include "app/core/platform/preferences_store.h"
#include "app/features/reader/auto_scroller.h"
#include "app/features/reader/performance_settings_sheet.h"
#include "app/features/reader/reader_content.h"
#include "app/features/reader/song_layout.h"
#include "core/chordpro/chordpro_parser.h"
#include "core/music_theory/chord_transposer.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest>

using namespace marvola;

namespace {

// The expected lists below depend on these chords: in G they are degrees 1, 5 over 7, 6 minor, 4
// and 5. F# is the seventh note of G major, which is why D/F# is numbered 5/7. Changing a chord
// here means changing the numbered rows too.
const QString gSong = QStringLiteral("{title: Grace}\n{key: G}\n[G]Amazing [D/F#]grace how [Em7]sweet the [C]sound [D7]now\n");

// Walks the blocks in song order at a fixed width of 800 and keeps just the boxes with the chord
// role, so the result can be compared as a whole list: a missing, extra or reordered chord fails.
QStringList chordTexts(SongBlockRenderer &renderer)
{
    QStringList chords;
    for (qsizetype block = 0; block < renderer.blocks().size(); ++block) {
        for (const auto &box : renderer.textBoxes(block, 800)) {
            if (box.role == SongBlockRenderer::TextRole::chord)
                chords << box.text;
        }
    }
    return chords;
}

// Searches block by block and returns a copy of the first match, so the caller may keep it after
// the list of regions is gone. An empty result means that nothing with this identifier is laid
// out, which the tests use to check that a part is absent.
std::optional<SongBlockRenderer::Region> regionNamed(SongBlockRenderer &renderer, const QString &identifier)
{
    for (qsizetype block = 0; block < renderer.blocks().size(); ++block) {
        for (const auto &region : renderer.regions(block, 800)) {
            if (region.identifier == identifier)
                return region;
        }
    }
    return std::nullopt;
}

// Builds a song whose note count is known in advance: each image directive gives one parse note,
// which parseNotes() confirms before it relies on it. The chord line at the end leaves some real
// song below the notes.
QString manyNotesSong(int notes)
{
    QString song = QStringLiteral("{title: Wild}\n{key: C}\n");
    for (int i = 0; i < notes; ++i)
        song += QStringLiteral("{image: picture%1.png}\n").arg(i);
    song += QStringLiteral("[C]First line of the [G]song\n");
    return song;
}

// Sixty equal lines make the song much taller than the 700 pixel screen. The head carries the
// directives that set the scrolling time; without any, the default length applies.
QString longSong(const QString &head)
{
    QString song = head;
    for (int l = 0; l < 60; ++l)
        song += QStringLiteral("[G]Walking down the [C]river road [D]under evening [G]light\n");
    return song;
}

// Puts a reader screen on top of an in-memory store and a hand-driven clock. The content is
// declared last and so destroyed first, while the store and clock it was given still exist. The
// next-song callback captures this, so a Screen has to stay where it was built.
struct Screen {
    InMemoryPreferencesStore backing;
    ReaderPreferencesStore store{backing};
    // Time stands still until advance() moves it, so auto-scroll distances do not depend on how
    // fast the test machine is. The tests measure differences, never the start value.
    ManualClock clock{Timestamp::fromMicrosecondsSinceEpoch(1'700'000'000'000'000)};
    int next = 0;
    std::unique_ptr<ReaderContent> content;

    // The base shift and the original key play the part of a setlist item that is performed in
    // another key. Left at their defaults, the song opens as it does from the library.
    explicit Screen(const QString &text, ReaderPreferences preferences = {}, int base = 0,
                    std::optional<QString> originalKey = std::nullopt)
    {
        ReaderInputs inputs;
        inputs.document = ChordProParser().parse(text);
        inputs.baseTransposeSemitones = base;
        inputs.originalKey = originalKey;
        inputs.clock = &clock;
        inputs.onNextSong = [this] { ++next; };
        content = std::make_unique<ReaderContent>(inputs, preferences, store, "local-profile:reader:song-1");
        // The size decides how lines wrap and so how far the song can scroll. Expectations are
        // computed from the resulting range instead of from fixed pixel numbers.
        content->resize(900, 700);
        // Has to be set before show(): the widgets are then laid out and count as visible, so
        // isVisible() can be tested, but no window appears.
        content->setAttribute(Qt::WA_DontShowOnScreen);
        content->show();
        // Lets the pending layout events run, so that the scroll range is final before a test
        // reads it.
        QCoreApplication::processEvents();
    }

    // Searches all levels below the content by object name and gives null when there is no such
    // child. Several tests use that null to show that a part does not exist.
    template <typename T>
    T *find(const QString &name) const { return content->findChild<T *>(name); }
    QScrollBar *bar() const { return content->verticalReader()->verticalScrollBar(); }
    void press(int key) { QTest::keyClick(content.get(), Qt::Key(key)); }
    // The clock moves first and the tick follows, so the scroller sees the whole step as elapsed
    // in a single frame. For example advance(0.5) adds 500000 microseconds and ticks once.
    void advance(double seconds)
    {
        clock.advanceMicroseconds(qint64(seconds * 1e6));
        content->autoScroller()->tick();
    }
};

} // namespace

// Qt Test runs the private slots in order and calls a test once for each row of the slot with the
// same name and _data at the end. Each test builds its own Screen or renderer, so no state passes
// from one to the next.
class TestReaderChordsAndScroll : public QObject {
    Q_OBJECT

private slots:
    void numeralKey_data();
    void numeralKey();
    void layoutNumbersChords_data();
    void layoutNumbersChords();
    void screenNumbersAgainstTheItemKey_data();
    void screenNumbersAgainstTheItemKey();
    void settingsSheetChoosesTheNotation();
    void parseNotes_data();
    void parseNotes();
    void parseNotesOpenOnClickAndFoldOnStage();
    void durations_data();
    void durations();
    void songSecondsFromTheSong_data();
    void songSecondsFromTheSong();
    void autoScrollFollowsTheClock();
    void handScrollPausesThenResumes();
    void spaceAndPedalHoldAndGoOn();
    void speedKeysAndMemory();
    void offKeepsSpaceAsAPageScroll();
    void pagesModeHasNoAutoScroll();
};

// The rows fix the order of precedence: the key written in the song, then the stored key, then one
// detected from the chords. The semitones are applied to whichever was found.
void TestReaderChordsAndScroll::numeralKey_data()
{
    QTest::addColumn<QString>("song");
    QTest::addColumn<QString>("originalKey");
    QTest::addColumn<int>("semitones");
    QTest::addColumn<QString>("expected"); // storage name, or "" for none
    QTest::newRow("own key") << gSong << "" << 0 << "G";
    QTest::newRow("own key moved") << gSong << "" << 2 << "A";
    // The stored E loses to the song's own G, so a stale stored key cannot renumber a song that
    // names its key.
    QTest::newRow("own key before the stored one") << gSong << "E" << 0 << "G";
    QTest::newRow("stored key") << "[Am]One [Dm]two" << "Am" << 0 << "Am";
    // Three semitones down from A are G#, G and F#, and the minor mode is kept.
    QTest::newRow("stored key moved down") << "[Am]One [Dm]two" << "Am" << -3 << "F#m";
    QTest::newRow("detected") << "[G]One [C]two [D]three [G]four" << "" << 0 << "G";
    // H cannot be read as a key and no key is stored, so the chords decide. An unreadable
    // directive counts as a missing one and does not stop the search.
    QTest::newRow("unreadable key falls to detection") << "{key: H}\n[D]One [G]two [A]three [D]four" << "" << 0 << "D";
    QTest::newRow("no chords, no key") << "Just words" << "" << 0 << "";
    // The no-chord mark must not be taken for a chord from which a key could be detected.
    QTest::newRow("only no-chord") << "[N.C.]Just words" << "" << 0 << "";
}

void TestReaderChordsAndScroll::numeralKey()
{
    QFETCH(QString, song);
    QFETCH(QString, originalKey);
    QFETCH(int, semitones);
    QFETCH(QString, expected);
    // An empty column is turned into nullopt here, because a missing stored key and a stored key
    // without text are different arguments.
    const auto key = numeralKeyFor(ChordProParser().parse(song),
                                   originalKey.isEmpty() ? std::nullopt : std::optional(originalKey), semitones,
                                   AccidentalPreference::automatic);
    // A missing key becomes a null string, so one comparison covers both the rows with a key and
    // those without.
    QCOMPARE(key ? key->storageName() : QString(), expected);
}

// The notation travels as an int and is cast back in the test, which keeps the column type plain.
// An empty note means that the line naming the key must not appear at all.
void TestReaderChordsAndScroll::layoutNumbersChords_data()
{
    QTest::addColumn<int>("notation");
    QTest::addColumn<int>("capo");
    QTest::addColumn<QStringList>("chords");
    QTest::addColumn<QString>("note");
    QTest::newRow("names") << int(ChordNotation::names) << 0 << QStringList{"G", "D/F#", "Em7", "C", "D7"} << "";
    // The seventh of D7 is a raised 7 directly after the 5, while 6m7 keeps the ordinary digit
    // because the m already separates the two.
    QTest::newRow("nashville") << int(ChordNotation::nashville) << 0 << QStringList{"1", "5/7", "6m7", "4", "5\u2077"}
                               << "Nashville numbers in G major";
    // The case of the numeral carries the mode: Em7 becomes vi7 in small letters, D7 becomes V7 in
    // capitals.
    QTest::newRow("roman") << int(ChordNotation::roman) << 0 << QStringList{"I", "V/7", "vi7", "IV", "V7"}
                           << "Roman numerals in G major";
    // A capo changes the shapes, not the numbers nor the key that sounds.
    QTest::newRow("roman with capo 2") << int(ChordNotation::roman) << 2 << QStringList{"I", "V/7", "vi7", "IV", "V7"}
                                       << "Roman numerals in G major";
}

// Checks the same rows twice: through the whole screen, where the reader does the transposing, and
// through a renderer fed by hand. A failure in the first half alone points at the screen's wiring
// and not at the layout.
void TestReaderChordsAndScroll::layoutNumbersChords()
{
    QFETCH(int, notation);
    QFETCH(int, capo);
    QFETCH(QStringList, chords);
    QFETCH(QString, note);
    // Through the screen, which transposes and numbers as the reader does.
    Screen screen(gSong, ReaderPreferences().copyWith({.capo = capo, .chordNotation = ChordNotation(notation)}));
    SongSheetView *sheet = screen.content->verticalReader()->sheet();
    sheet->selectAll();
    const QString selected = sheet->selectedText();
    // The selection also holds title and lyrics, so this can only look for each chord somewhere in
    // the text. The exact list in its order is compared in the second half.
    for (const QString &chord : chords)
        QVERIFY2(selected.contains(chord), qPrintable(selected));
    auto *noteMarker = screen.find<QWidget>("reader-chord-notation-note");
    QCOMPARE(noteMarker ? noteMarker->accessibleName() : QString(), note);

    // And straight through the layout.
    SongViewInput input;
    const ChordProDocument document = ChordProParser().parse(gSong);
    // The capo lowers the written shapes: with capo 2 the G chord is laid out as F. The key text
    // below is still taken from the untouched document, since the sounding key stays G.
    input.document = ChordTransposer().transposeDocument(document, -capo, AccidentalPreference::automatic);
    input.keyText = document.metadata().key();
    input.preferences = ReaderPreferences().copyWith({.capo = capo, .chordNotation = ChordNotation(notation)});
    // The key goes down together with the shapes, so F in the key of F is still I. The capo shift
    // set next lets the note name G again; changing one of the two without the other would give
    // wrong numbers or a wrong key name.
    input.numeralKey = numeralKeyFor(document, std::nullopt, -capo, AccidentalPreference::automatic);
    input.numeralCapoShift = capo;
    SongBlockRenderer renderer(input, ReaderTheme::light());
    if (ChordNotation(notation) != ChordNotation::names || capo == 0)
        QCOMPARE(chordTexts(renderer), chords); // numbers ignore the capo
    // The layout's region label and the marker's accessible name in the screen must carry the same
    // words, so both are held against one column.
    const auto region = regionNamed(renderer, "reader-chord-notation-note");
    QCOMPARE(region ? region->label : QString(), note);
}

// Both shifts start from the song's G: three semitones down is E, while five up is C and the
// personal two on top of that make D.
void TestReaderChordsAndScroll::screenNumbersAgainstTheItemKey_data()
{
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("transpose");
    QTest::addColumn<QString>("note");
    QTest::newRow("library") << 0 << 0 << "Nashville numbers in G major";
    QTest::newRow("item performed in E") << -3 << 0 << "Nashville numbers in E major";
    QTest::newRow("item in C, personal +2") << 5 << 2 << "Nashville numbers in D major";
}

// Numbers are relative to the key, so the same chord texts are expected in each row and only the
// note differs.
void TestReaderChordsAndScroll::screenNumbersAgainstTheItemKey()
{
    // A setlist item's key moves the song; the numbers stay, the note names the item's key.
    QFETCH(int, base);
    QFETCH(int, transpose);
    QFETCH(QString, note);
    Screen screen(gSong,
                  ReaderPreferences().copyWith({.transposeSemitones = transpose,
                                                .chordNotation = ChordNotation::nashville}),
                  base, QStringLiteral("G"));
    SongSheetView *sheet = screen.content->verticalReader()->sheet();
    sheet->selectAll();
    const QString text = sheet->selectedText();
    for (const QString &chord : QStringList{QStringLiteral("1"), QStringLiteral("5/7"), QStringLiteral("6m7"), QStringLiteral("5\u2077")})
        QVERIFY2(text.contains(chord), qPrintable(text));
    // Finding the numbers is not enough, as the names could stand beside them. A chord name that
    // is gone shows that the names were replaced.
    QVERIFY(!text.contains(QStringLiteral("Em7")));
    QCOMPARE(screen.find<QWidget>("reader-chord-notation-note")->accessibleName(), note);
}

// Follows one choice along its whole path: from the button to the live preferences, to the
// repainted note and finally to the store.
void TestReaderChordsAndScroll::settingsSheetChoosesTheNotation()
{
    Screen screen(gSong);
    screen.content->openPerformanceSettings();
    auto *sheet = screen.content->findChild<PerformanceSettingsSheet *>();
    // Opening the settings returns at once and leaves the sheet as a child of the content, which
    // is what allows the test to go on and press its buttons.
    QVERIFY(sheet);
    auto *roman = sheet->findChild<QPushButton *>("reader-chord-notation-roman");
    QVERIFY(roman);
    QVERIFY(sheet->findChild<QPushButton *>("reader-chord-notation-names")->isChecked());
    roman->click();
    QCOMPARE(screen.content->preferences().chordNotation(), ChordNotation::roman);
    QVERIFY(roman->isChecked());
    // The song is renumbered while the sheet is still open; accepting it is not what applies the
    // choice.
    QCOMPARE(screen.find<QWidget>("reader-chord-notation-note")->accessibleName(), QStringLiteral("Roman numerals in G major"));
    sheet->accept();
    // Kept with the song's other settings.
    screen.content.reset();
    // Read back after the screen is destroyed, so the value can only come from the store and not
    // from the preferences in memory.
    QCOMPARE(screen.store.load("local-profile:reader:song-1").chordNotation(), ChordNotation::roman);
}

// The limit lies between three and four notes: three still get the full box, four fold into one
// line. On stage even a single note folds, and the summary then uses the singular.
void TestReaderChordsAndScroll::parseNotes_data()
{
    QTest::addColumn<int>("notes");
    QTest::addColumn<bool>("stage");
    QTest::addColumn<bool>("compact");
    QTest::addColumn<QString>("summary");
    QTest::newRow("one note, full box") << 1 << false << false << "";
    QTest::newRow("three notes, full box") << 3 << false << false << "";
    QTest::newRow("four notes, summary") << 4 << false << true << "4 notes in this file \u2014 Show";
    QTest::newRow("twelve notes, summary") << 12 << false << true << "12 notes in this file \u2014 Show";
    QTest::newRow("one note on stage") << 1 << true << true << "1 note in this file \u2014 Show";
}

void TestReaderChordsAndScroll::parseNotes()
{
    QFETCH(int, notes);
    QFETCH(bool, stage);
    QFETCH(bool, compact);
    QFETCH(QString, summary);
    SongViewInput input;
    input.document = ChordProParser().parse(manyNotesSong(notes));
    // Guards the helper: if the parser began to accept image directives, the counts below would be
    // wrong for a reason that has nothing to do with the layout.
    QCOMPARE(input.document.errors().size(), notes);
    input.preferences = ReaderPreferences().copyWith({.stageMode = stage});
    SongBlockRenderer collapsed(input, ReaderTheme::forStageMode(stage));
    QCOMPARE(collapsed.parseNotesCompact(), compact);
    const auto toggle = regionNamed(collapsed, "parser-notes-toggle");
    QCOMPARE(toggle.has_value(), compact);
    // The region of the notes exists in both forms; just the toggle is particular to the compact
    // one.
    QVERIFY(regionNamed(collapsed, "parser-notes").has_value());
    // The notes are the second block, right after the song's first one. The kind is checked next,
    // so a change of block order fails there and not in some confusing count.
    const qsizetype notesBlock = 1;
    QCOMPARE(collapsed.blocks()[notesBlock].kind, ReaderBlockKind::parserNotes);
    // Listed notes are recognised by their text starting with "Line ". The summary does not start
    // that way, so a folded list counts zero entries.
    qsizetype entries = 0;
    for (const auto &box : collapsed.textBoxes(notesBlock, 800))
        entries += box.text.startsWith(QStringLiteral("Line ")) ? 1 : 0;
    QCOMPARE(entries, compact ? 0 : notes);
    if (!compact)
        return;
    QCOMPARE(toggle->label, summary);
    // Open, the list follows the summary, which now offers to hide it.
    input.parseNotesExpanded = true;
    SongBlockRenderer expanded(input, ReaderTheme::forStageMode(stage));
    entries = 0;
    for (const auto &box : expanded.textBoxes(notesBlock, 800))
        entries += box.text.startsWith(QStringLiteral("Line ")) ? 1 : 0;
    QCOMPARE(entries, notes);
    QCOMPARE(regionNamed(expanded, "parser-notes-toggle")->label, parseNotesSummary(notes, true));
    // Each listed note has to add more than 10 pixels on average. With twelve notes the open block
    // must be over 120 pixels taller than the folded one, which shows that the list takes up room
    // and is not painted over the song.
    QVERIFY(expanded.height(notesBlock, 800) > collapsed.height(notesBlock, 800) + notes * 10);
    // Collapsed, the song's first line is near the top: the summary is one line.
    QVERIFY(collapsed.height(notesBlock, 800) < 60);
}

// Drives the fold through the screen: open by a click, fold by going on stage, and stay folded
// when the click lands elsewhere.
void TestReaderChordsAndScroll::parseNotesOpenOnClickAndFoldOnStage()
{
    Screen screen(manyNotesSong(12));
    auto *toggle = screen.find<QWidget>("parser-notes-toggle");
    QVERIFY(toggle);
    QCOMPARE(toggle->accessibleName(), QStringLiteral("12 notes in this file \u2014 Show"));
    SongSheetView *sheet = screen.content->verticalReader()->sheet();
    // The click goes to the sheet, which handles it, and not to the marker. The marker only
    // supplies the place, so its geometry has to be in the sheet's coordinates.
    QTest::mouseClick(sheet, Qt::LeftButton, Qt::NoModifier, toggle->geometry().center());
    QVERIFY(screen.content->parseNotesExpanded());
    // Looked up again because opening the list lays the song out anew, and the marker found
    // earlier need not be the current one.
    toggle = screen.find<QWidget>("parser-notes-toggle");
    QCOMPARE(toggle->accessibleName(), QStringLiteral("12 notes in this file \u2014 Hide"));
    // Going on stage folds the list away.
    screen.content->setPerformance(0, 0, AccidentalPreference::automatic, true);
    QVERIFY(!screen.content->parseNotesExpanded());
    QCOMPARE(screen.find<QWidget>("parser-notes-toggle")->accessibleName(),
             QStringLiteral("12 notes in this file \u2014 Show"));
    // A click elsewhere on the song does not open it.
    QTest::mouseClick(sheet, Qt::LeftButton, Qt::NoModifier, QPoint(sheet->width() / 2, sheet->height() - 5));
    QVERIFY(!screen.content->parseNotesExpanded());
}

// Text with colons is read in base sixty: 3:45 is 3 × 60 + 45 = 225, and 1:02:03 is 3600 + 120 + 3
// = 3723. Zero and negative times count as no duration, since a scroll cannot be spread over them.
void TestReaderChordsAndScroll::durations_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("seconds"); // -1 for none
    QTest::newRow("m:ss") << "3:45" << 225.0;
    QTest::newRow("h:mm:ss") << "1:02:03" << 3723.0;
    QTest::newRow("seconds") << "200" << 200.0;
    QTest::newRow("fraction of seconds") << "90.5" << 90.5;
    QTest::newRow("spaces") << "  4:05 " << 245.0;
    QTest::newRow("zero") << "0:00" << -1.0;
    QTest::newRow("seconds past 59") << "3:75" << -1.0;
    QTest::newRow("words") << "about four minutes" << -1.0;
    QTest::newRow("empty") << "" << -1.0;
    QTest::newRow("negative") << "-30" << -1.0;
}

void TestReaderChordsAndScroll::durations()
{
    QFETCH(QString, text);
    QFETCH(double, seconds);
    const auto read = durationSeconds(text);
    // Minus one can stand for "none" because a negative duration is itself refused and so never
    // comes back as a value.
    QCOMPARE(read.value_or(-1.0), seconds);
}

void TestReaderChordsAndScroll::songSecondsFromTheSong_data()
{
    QTest::addColumn<QString>("song");
    QTest::addColumn<double>("seconds");
    // The comment in the middle is there to be left out of the count: if it were taken for a line,
    // the tempo rows would come out a quarter too long.
    const QString fourLines = QStringLiteral("[C]a\n[F]b\n{comment: not a line}\n[G]c\n[C]d\n");
    QTest::newRow("duration wins") << "{duration: 3:30}\n{tempo: 120}\n" + fourLines << 210.0;
    // 4 lines × 2 bars × 4 beats at 120 BPM = 16 s.
    QTest::newRow("tempo, common time") << "{tempo: 120}\n" + fourLines << 16.0;
    // 4 lines × 2 bars × 3 beats at 90 BPM = 16 s.
    QTest::newRow("tempo, waltz") << "{tempo: 90}\n{time: 3/4}\n" + fourLines << 16.0;
    // A duration that cannot be read falls through to the tempo: 4 lines × 2 bars × 4 beats are 32
    // beats, at 60 BPM 32 seconds.
    QTest::newRow("unreadable duration, tempo") << "{duration: soon}\n{tempo: 60}\n" + fourLines << 32.0;
    QTest::newRow("nothing given") << fourLines << 180.0;
    // Without lines the estimate would be zero seconds, so the default of 180 is used although a
    // tempo is given.
    QTest::newRow("tempo without lines") << QStringLiteral("{tempo: 100}\n") << 180.0;
}

void TestReaderChordsAndScroll::songSecondsFromTheSong()
{
    QFETCH(QString, song);
    QFETCH(double, seconds);
    QCOMPARE(songSeconds(ChordProParser().parse(song)), seconds);
}

void TestReaderChordsAndScroll::autoScrollFollowsTheClock()
{
    // 100 seconds for the whole scroll range at speed 1.
    Screen screen(longSong(QStringLiteral("{title: Long}\n{duration: 1:40}\n")));
    QScrollBar *bar = screen.bar();
    const int range = bar->maximum();
    // A long range keeps the one pixel tolerances below small against the distances they check.
    QVERIFY(range > 1000);
    auto *button = screen.find<QToolButton>("reader-autoscroll");
    QVERIFY(button && button->isVisible());
    QCOMPARE(bar->value(), 0);
    button->click();
    QCOMPARE(screen.content->autoScroller()->state(), AutoScroller::State::running);
    QVERIFY(button->isChecked());
    QCOMPARE(button->text(), QStringLiteral("\u275A\u275A Scrolling"));
    screen.advance(0); // no time, no move
    QCOMPARE(bar->value(), 0);
    screen.advance(10);
    // The scroll bar holds whole pixels, so the exact position is rounded down: a range of 1234
    // would give 123 after a tenth of the time.
    QCOMPARE(bar->value(), int(std::floor(range * 0.1)));
    // Forty half-second frames add 20 seconds to the first 10, hence 0.3 of the range. Were each
    // frame rounded to whole pixels, the error would grow with the number of frames and pass the
    // tolerance.
    for (int i = 0; i < 40; ++i)
        screen.advance(0.5); // frames add up without losing the fractions
    QVERIFY(std::abs(bar->value() - range * 0.3) <= 1);
    // The position is stored as the reader's own.
    QVERIFY(std::abs(screen.content->preferences().vertical().semanticPosition() - 0.3) < 0.01);
    // Far more time than is left: the position must stop at the end of the range and the scroller
    // change to held by itself.
    screen.advance(100);
    QCOMPARE(bar->value(), range);
    QCOMPARE(screen.content->autoScroller()->state(), AutoScroller::State::held);
    // Reaching the end by the clock does not open the next song; that takes a key press, as the
    // pedal test shows.
    QCOMPARE(screen.next, 0);
    // The button turns it off; started again at the end it goes back to the top.
    button->click();
    QCOMPARE(screen.content->autoScroller()->state(), AutoScroller::State::off);
    button->click();
    QCOMPARE(bar->value(), 0);
    screen.advance(50);
    QVERIFY(std::abs(bar->value() - range * 0.5) <= 1);
}

void TestReaderChordsAndScroll::handScrollPausesThenResumes()
{
    Screen screen(longSong(QStringLiteral("{duration: 100}\n")));
    QScrollBar *bar = screen.bar();
    const int range = bar->maximum();
    screen.content->toggleAutoScroll();
    screen.advance(10);
    // The drag below goes back 300 pixels from here. A tenth of the range must therefore be at
    // least 300, or the bar would stop at zero and the comparisons would not hold.
    const int before = bar->value();
    // The user drags the song back up.
    bar->setValue(before - 300);
    // A bar movement that the scroller did not make itself is taken for the user's hand, so
    // setting the value is enough to pause it.
    QCOMPARE(screen.content->autoScroller()->state(), AutoScroller::State::pausedByHand);
    QCOMPARE(screen.find<QToolButton>("reader-autoscroll")->text(), QStringLiteral("\u25B6 Paused"));
    screen.advance(1.9);
    QCOMPARE(bar->value(), before - 300);
    screen.advance(0.1); // two seconds of a still hand: on again from where the hand left it
    QCOMPARE(screen.content->autoScroller()->state(), AutoScroller::State::running);
    // The tick that resumes does not move the song. The waiting time is dropped, not made up for
    // with a jump.
    QCOMPARE(bar->value(), before - 300);
    screen.advance(10);
    QVERIFY(std::abs(bar->value() - (before - 300 + range * 0.1)) <= 1);
    // A hand that keeps moving keeps it waiting.
    bar->setValue(bar->value() + 50);
    screen.advance(1.5);
    // The second movement starts the two seconds over. Three seconds have passed in all by the
    // end, but only 1.5 since the last movement.
    bar->setValue(bar->value() + 50);
    screen.advance(1.5);
    QCOMPARE(screen.content->autoScroller()->state(), AutoScroller::State::pausedByHand);
    // The button while paused turns it off.
    screen.content->toggleAutoScroll();
    QCOMPARE(screen.content->autoScroller()->state(), AutoScroller::State::off);
}

// While auto-scroll is on, Space and Page Down stop and restart it instead of turning pages, and
// only at the end of the song does the pedal move on.
void TestReaderChordsAndScroll::spaceAndPedalHoldAndGoOn()
{
    Screen screen(longSong(QStringLiteral("{duration: 100}\n")));
    QScrollBar *bar = screen.bar();
    const int range = bar->maximum();
    screen.content->toggleAutoScroll();
    screen.advance(10);
    const int at = bar->value();
    screen.press(Qt::Key_Space); // hold
    QCOMPARE(screen.content->autoScroller()->state(), AutoScroller::State::held);
    QCOMPARE(screen.find<QToolButton>("reader-autoscroll")->text(), QStringLiteral("\u25B6 Held"));
    screen.advance(30);
    QCOMPARE(bar->value(), at); // neither scrolled by the key nor by the clock
    screen.press(Qt::Key_PageDown); // the pedal resumes
    QCOMPARE(screen.content->autoScroller()->state(), AutoScroller::State::running);
    screen.advance(10);
    // Measured from where it was held: the 30 seconds spent waiting must not count after the
    // restart.
    QVERIFY(std::abs(bar->value() - (at + range * 0.1)) <= 1);
    screen.advance(200);
    QCOMPARE(bar->value(), range);
    QCOMPARE(screen.content->autoScroller()->state(), AutoScroller::State::held);
    // At the end the pedal goes on to the next song.
    screen.press(Qt::Key_PageDown);
    QCOMPARE(screen.next, 1);
}

// Steps are 10 points each and the lowest speed is 25%, both by key and by button.
void TestReaderChordsAndScroll::speedKeysAndMemory()
{
    Screen screen(longSong(QStringLiteral("{duration: 100}\n")));
    QScrollBar *bar = screen.bar();
    const int range = bar->maximum();
    auto *speed = screen.find<QLabel>("reader-autoscroll-speed");
    QCOMPARE(speed->text(), QStringLiteral("Speed 100%"));
    // + and - are auto-scroll's only while it is on.
    screen.press(Qt::Key_Plus);
    QCOMPARE(speed->text(), QStringLiteral("Speed 100%"));
    screen.content->toggleAutoScroll();
    for (int i = 0; i < 10; ++i)
        screen.press(Qt::Key_Plus);
    QCOMPARE(speed->text(), QStringLiteral("Speed 200%"));
    screen.advance(10);
    QVERIFY(std::abs(bar->value() - range * 0.2) <= 1);
    screen.press(Qt::Key_Minus);
    QCOMPARE(speed->text(), QStringLiteral("Speed 190%"));
    // More clicks than needed: from 190% the steps reach 30%, the next is cut to 25%, and the rest
    // hit a disabled button, which ignores them.
    for (int i = 0; i < 30; ++i)
        screen.find<QToolButton>("reader-autoscroll-slower")->click();
    QCOMPARE(speed->text(), QStringLiteral("Speed 25%"));
    QVERIFY(!screen.find<QToolButton>("reader-autoscroll-slower")->isEnabled());
    screen.find<QToolButton>("reader-autoscroll-faster")->click();
    QCOMPARE(speed->text(), QStringLiteral("Speed 35%"));
    // Remembered with the song, and used when it opens again.
    screen.content.reset();
    const ReaderPreferences stored = screen.store.load("local-profile:reader:song-1");
    QCOMPARE(stored.autoScrollSpeed(), 0.35);
    Screen again(longSong(QStringLiteral("{duration: 100}\n")), stored);
    QCOMPARE(again.find<QLabel>("reader-autoscroll-speed")->text(), QStringLiteral("Speed 35%"));
    again.content->toggleAutoScroll();
    // The stored preferences also bring back the scroll position, about 0.2 of the range here, so
    // the distance is measured from this value and not from zero.
    const int start = again.bar()->value();
    again.advance(100);
    QVERIFY(std::abs(again.bar()->value() - start - again.bar()->maximum() * 0.35) <= 1);
}

void TestReaderChordsAndScroll::offKeepsSpaceAsAPageScroll()
{
    Screen screen(longSong(QString()));
    QScrollBar *bar = screen.bar();
    screen.press(Qt::Key_Space);
    // The animation runs in real time, which the manual clock does not move, so this test has to
    // wait for it.
    QTest::qWait(260); // the page scroll animates over 160 ms
    QVERIFY(bar->value() > 0);
    QCOMPARE(screen.content->autoScroller()->state(), AutoScroller::State::off);
    screen.press(Qt::Key_Plus); // not the reader's key while auto-scroll is off
    QCOMPARE(screen.content->preferences().autoScrollSpeed(), 1.0);
}

void TestReaderChordsAndScroll::pagesModeHasNoAutoScroll()
{
    Screen screen(longSong(QString()));
    screen.content->toggleAutoScroll();
    // Makes sure that auto-scroll was on, so that the off state below is the work of the mode
    // change.
    QVERIFY(screen.content->autoScroller()->on());
    screen.content->setMode(ReaderNavigationMode::horizontalPages);
    QCOMPARE(screen.content->autoScroller()->state(), AutoScroller::State::off);
    QVERIFY(!screen.find<QWidget>("reader-autoscroll-control")->isVisible());
    // In pages mode the toggle must do nothing, even when it is called directly while its control
    // is hidden.
    screen.content->toggleAutoScroll();
    QCOMPARE(screen.content->autoScroller()->state(), AutoScroller::State::off);
    screen.content->setMode(ReaderNavigationMode::verticalScroll);
    QVERIFY(screen.find<QWidget>("reader-autoscroll-control")->isVisible());
}

QTEST_MAIN(TestReaderChordsAndScroll)
#include "tst_reader_chords_and_scroll.moc"
