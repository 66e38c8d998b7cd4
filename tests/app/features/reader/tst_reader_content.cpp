// The reader screen driven offscreen: zoom bounds, keyboard and pedal
// navigation, the status bar, saving the position, the performance sheet.

#include "app/core/platform/preferences_store.h"
#include "app/features/reader/reader_content.h"
#include "core/chordpro/chordpro_parser.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace marvola;

namespace {

// Eight verses of six lines give 48 lines in separate sections. That is tall enough to scroll and
// splits into several pages, and the key of G is what the status bar texts are built on.
QString longSong()
{
    QString song = "{title: Long}\n{key: G}\n";
    for (int s = 0; s < 8; ++s) {
        song += "{start_of_verse}\n";
        for (int l = 0; l < 6; ++l)
            song += "[G]Walking down the [C]river road [D]under evening [G]light\n";
        song += "{end_of_verse}\n";
    }
    return song;
}

// Opens the reader in a shown 1280 by 720 window over an in-memory store and counts the calls to
// the neighbouring songs. The content is declared last so that it goes first, while the store it
// writes to is still there.
struct Harness {
    InMemoryPreferencesStore backing;
    ReaderPreferencesStore store{backing};
    int next = 0;
    int previous = 0;
    std::unique_ptr<ReaderContent> content;

    explicit Harness(ReaderPreferences preferences = {}, SharedPerformanceSettings shared = {}, int base = 0,
                     bool neighbours = true, const QString &text = longSong())
    {
        ReaderInputs inputs;
        inputs.document = ChordProParser().parse(text);
        inputs.shared = shared;
        inputs.baseTransposeSemitones = base;
        // Without neighbours both callbacks stay unset, which is how the reader can tell that
        // there is no song before or after this one.
        if (neighbours) {
            inputs.onNextSong = [this] { ++next; };
            inputs.onPreviousSong = [this] { ++previous; };
        }
        content = std::make_unique<ReaderContent>(inputs, preferences, store, "local-profile:reader:song-1");
        content->resize(1280, 720);
        content->show();
        // Gives the window a moment to be shown and laid out; page counts and scroll ranges read
        // earlier could belong to another size.
        QTest::qWait(20);
    }

    template <typename T>
    T *find(const char *name) const { return content->findChild<T *>(QString::fromLatin1(name)); }
    // Expects the zoom label to exist, since the lookup result is used without a check.
    QString zoomText() const { return find<QLabel>("reader-zoom-value")->text(); }
    // Keys are sent to the content itself and not to the focused child, so they show the reader's
    // own handling. Tests about children send to the child instead.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(content.get(), Qt::Key(key), modifiers);
    }
};

} // namespace

// Each test builds its own reader, most through Harness, and a slot ending in _data supplies the
// rows for the slot of the same name. The tests work on real widgets with real timers, hence the
// short waits and the retrying comparisons.
class TestReaderContent : public QObject {
    Q_OBJECT

private slots:
    void zoomStepsAndBounds();
    void statusBarRules();
    void scrollKeysAndNeighbours();
    void pageKeysAndNeighbours();
    void typingInAFieldNeverScrolls();
    void leavingSavesThePosition();
    void modeKeepsItsOwnZoom();
    void selectedTextCopiesChordsAndLyrics();
    void bottomBarAndExtensionPalette();
    void paintedPartsCarryTheirIdentifiers();
    void zoomKeepsThePageOfTheSamePassage();
    void scrollPositionSurvivesZoomAndResize_data();
    void scrollPositionSurvivesZoomAndResize();
    void leaveGestures_data();
    void leaveGestures();
    void stageModeDarkensTheWholeScreen();
    void sheetGeometryFollowsTheZoom_data();
    void sheetGeometryFollowsTheZoom();
    void aSectionTallerThanAPageNeverGrowsTheScreen();
};

// Steps are ten points, and a step that would cross a limit is cut to the limit: 170% goes to
// 175%, not 180%. The button is disabled there, but the keyboard can still ask for more and must
// change nothing.
void TestReaderContent::zoomStepsAndBounds()
{
    Harness h;
    QCOMPARE(h.zoomText(), QString("100%"));
    for (int i = 0; i < 7; ++i)
        h.find<QToolButton>("reader-zoom-in")->click();
    QCOMPARE(h.zoomText(), QString("170%"));
    h.find<QToolButton>("reader-zoom-in")->click();
    QCOMPARE(h.zoomText(), QString("175%"));
    QVERIFY(!h.find<QToolButton>("reader-zoom-in")->isEnabled());
    h.press(Qt::Key_Plus, Qt::ControlModifier); // handled, unchanged
    QCOMPARE(h.zoomText(), QString("175%"));

    // A new screen starts at 100% again, so three steps down go to 90%, 80% and then 75%, where a
    // full step would have given 70%.
    Harness fresh;
    for (int i = 0; i < 3; ++i)
        fresh.press(Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(fresh.zoomText(), QString("75%"));
    QVERIFY(!fresh.find<QToolButton>("reader-zoom-out")->isEnabled());
}

// Each case has a scope of its own, so one screen is gone before the next opens. The bar appears
// for a capo or a personal transposition, and its text gives the resulting shift of the displayed
// chords.
void TestReaderContent::statusBarRules()
{
    {
        Harness h;
        QVERIFY(!h.find<QWidget>("reader-performance-status")->isVisible());
    }
    {
        Harness h(ReaderPreferences().copyWith({.capo = 3}));
        QVERIFY(h.find<QWidget>("reader-performance-status")->isVisible());
        // A capo on fret 3 raises what sounds by three semitones, so the displayed shapes go down
        // by three to keep the pitch.
        QCOMPARE(h.find<QLabel>("reader-performance-status-text")->text(), QString("Capo 3 \u00B7 Displayed chords -3"));
    }
    {
        // A shared capo shows the bar although the user's own preferences are untouched, and it is
        // labelled differently from a personal one.
        Harness h({}, SharedPerformanceSettings{.sharedCapo = 2});
        QCOMPARE(h.find<QLabel>("reader-performance-status-text")->text(), QString("MD capo 2 \u00B7 Displayed chords -2"));
    }
    {
        Harness h({}, {}, 2); // a setlist item's key alone shows no bar
        QVERIFY(!h.find<QWidget>("reader-performance-status")->isVisible());
    }
    {
        // The song is in G, so two semitones up name A as the target key. With no capo the
        // displayed chords move by the same +2.
        Harness h(ReaderPreferences().copyWith({.transposeSemitones = 2}));
        QCOMPARE(h.find<QLabel>("reader-performance-status-text")->text(),
                 QString("Transpose to A (+2) \u00B7 Displayed chords +2"));
    }
}

void TestReaderContent::scrollKeysAndNeighbours()
{
    Harness h;
    QScrollBar *bar = h.content->verticalReader()->verticalScrollBar();
    // Without a scroll range Down would have nowhere to go, and both ends would be the same place.
    QVERIFY(bar->maximum() > 0);
    h.press(Qt::Key_Down);
    // Scrolling is animated, so the value is polled until it arrives at the one-step distance of
    // 64 pixels.
    QTRY_COMPARE(bar->value(), 64);
    h.press(Qt::Key_End);
    QTRY_COMPARE(bar->value(), bar->maximum());
    // Arriving at the end is not yet a wish for the next song; it takes one more forward key from
    // there.
    QCOMPARE(h.next, 0);
    h.press(Qt::Key_Space); // at the bottom: the next song
    QCOMPARE(h.next, 1);
    h.press(Qt::Key_Home);
    QTRY_COMPARE(bar->value(), 0);
    // The mirror image at the top: a backward key with nothing left to scroll opens the previous
    // song.
    h.press(Qt::Key_Up);
    QCOMPARE(h.previous, 1);

    Harness library({}, {}, 0, false);
    library.press(Qt::Key_End);
    library.press(Qt::Key_Space); // no neighbours: nothing happens
    QCOMPARE(library.next, 0);
}

void TestReaderContent::pageKeysAndNeighbours()
{
    Harness h(ReaderPreferences().copyWith({.navigationMode = ReaderNavigationMode::horizontalPages}));
    HorizontalReader *pages = h.content->horizontalReader();
    // With at least three pages there is a page that is neither first nor last, so plain paging
    // can be told apart from crossing into a neighbour.
    QVERIFY(pages->pages().size() > 2);
    // The indicator counts from one while currentPage() counts from zero, so page index 0 reads "1
    // /".
    QCOMPARE(h.find<QLabel>("reader-page-indicator")->text(), QString("1 / %1").arg(pages->pages().size()));
    QVERIFY(!h.find<QPushButton>("reader-previous-page")->isEnabled());
    h.press(Qt::Key_Right);
    QCOMPARE(pages->currentPage(), 1);
    h.press(Qt::Key_PageUp);
    QCOMPARE(pages->currentPage(), 0);
    // On the first page a backward key leaves for the previous song, although the button for the
    // previous page is disabled there.
    h.press(Qt::Key_Left);
    QCOMPARE(h.previous, 1);
    pages->showPage(pages->pages().size() - 1);
    QVERIFY(!h.find<QPushButton>("reader-next-page")->isEnabled());
    h.press(Qt::Key_Right);
    QCOMPARE(h.next, 1);
    // The last page is position 1.0 whatever the number of pages, which keeps a stored position
    // usable when the page count changes.
    QCOMPARE(h.content->preferences().horizontal().semanticPosition(), 1.0);
}

void TestReaderContent::typingInAFieldNeverScrolls()
{
    Harness h;
    // The field is a child of the reader. Keys that a child does not use travel up to its parent,
    // so the reader has to leave them alone while someone is typing.
    auto *field = new QLineEdit(h.content.get());
    field->show();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Space);
    QTest::keyClick(field, Qt::Key_Down);
    // Long enough for a scroll animation to have moved the bar, so that a value of zero really
    // means that nothing scrolled.
    QTest::qWait(200);
    QCOMPARE(h.content->verticalReader()->verticalScrollBar()->value(), 0);
    QCOMPARE(field->text(), QString(" "));
}

// Guards against losing the last movement when the reader is closed before a delayed save has run.
void TestReaderContent::leavingSavesThePosition()
{
    InMemoryPreferencesStore backing;
    ReaderPreferencesStore store(backing);
    {
        Harness h;
        h.content->verticalReader()->verticalScrollBar()->setValue(
            h.content->verticalReader()->verticalScrollBar()->maximum() / 2);
        QVERIFY(h.content->preferences().vertical().semanticPosition() > 0.4);
        // Leave within 250 ms of the scroll.
        const QString stored = [&] {
            // Destroying the content is the last chance to write. The harness still owns the
            // backing store, so the raw value can be read right afterwards.
            h.content.reset();
            return h.backing.values.value(ReaderPreferencesStore::keyFor("local-profile:reader:song-1"));
        }();
        const double position = ReaderPreferences::decode(stored).vertical().semanticPosition();
        // The bar was set to the middle, and the margin allows for whole pixels. A lost save would
        // not decode to a position near 0.5.
        QVERIFY(position > 0.4 && position < 0.6);
    }
}

// Scrolling and paging each keep their own zoom. Changing the mode brings back the value that
// belongs to it and carries nothing over.
void TestReaderContent::modeKeepsItsOwnZoom()
{
    Harness h;
    h.find<QToolButton>("reader-zoom-in")->click();
    QCOMPARE(h.zoomText(), QString("110%"));
    h.content->setMode(ReaderNavigationMode::horizontalPages);
    QCOMPARE(h.zoomText(), QString("100%"));
    h.content->setMode(ReaderNavigationMode::verticalScroll);
    QCOMPARE(h.zoomText(), QString("110%"));
}

void TestReaderContent::selectedTextCopiesChordsAndLyrics()
{
    Harness h({}, {}, 0, false, "{title: T}\n[G]Amazing [C]grace");
    SongSheetView *sheet = h.content->verticalReader()->sheet();
    sheet->selectAll();
    const QString text = sheet->selectedText();
    // Chords are copied as a row of their own above the lyric, here with one space between them,
    // and the lyric comes out unbroken although it was written with chords inside it.
    QVERIFY2(text.contains("G C\nAmazing grace"), qPrintable(text));
    QVERIFY(text.startsWith("T"));
}

void TestReaderContent::bottomBarAndExtensionPalette()
{
    InMemoryPreferencesStore backing;
    ReaderPreferencesStore store(backing);
    ReaderInputs inputs;
    inputs.document = ChordProParser().parse("{title: T}\n[G]la");
    // The label is created without a parent. The screen takes it in, as the lookup below finds it
    // among the screen's children, and Qt then deletes it together with the screen.
    inputs.bottomBar = new QLabel("Item 2 of 5");
    inputs.bottomBar->setObjectName("setlist-bar");
    inputs.extensionPalette = new QLabel("Director tools");
    inputs.extensionLabel = "Music Director";
    ReaderContent screen(inputs, {}, store, "ctx");
    screen.resize(800, 600);
    screen.show();
    QVERIFY(screen.findChild<QLabel *>("setlist-bar")->isVisible());
    auto *tools = screen.findChild<QToolButton *>("reader-extension-tools");
    QVERIFY(tools);
    QCOMPARE(tools->toolTip(), QString("Music Director"));
    // The palette starts closed, and the same button opens and closes it, so two clicks must lead
    // back to the first state.
    QVERIFY(!screen.extensionPaletteOpen());
    tools->click();
    QVERIFY(screen.extensionPaletteOpen());
    tools->click();
    QVERIFY(!screen.extensionPaletteOpen());

    // Without a palette there is no button.
    Harness plain;
    QVERIFY(!plain.find<QToolButton>("reader-extension-tools"));
}

// The song is painted, not built from labels, so the parts get markers with names. These serve
// accessibility and let tests find a passage; renaming one breaks both.
void TestReaderContent::paintedPartsCarryTheirIdentifiers()
{
    Harness h(ReaderPreferences().copyWith({.transposeSemitones = 2}), {}, 0, false,
              "{title: Grace}\n{artist: Trad}\n{key: G}\n{c: Slowly}\n[G]Amazing [C]grace\n{x}");
    QCOMPARE(h.find<QWidget>("song-title")->accessibleName(), QString("Grace"));
    // Two semitones above G is A. The label gives the key now shown and keeps the original beside
    // it.
    QCOMPARE(h.find<QWidget>("reader-song-key")->accessibleName(), QString("Key of A (Original G)"));
    QCOMPARE(h.find<QWidget>("song-artist")->accessibleName(), QString("Trad"));
    QCOMPARE(h.find<QWidget>("parser-notes")->accessibleName(), QString("Parser notes"));
    QWidget *comment = h.find<QWidget>("chordpro-comment-line-1");
    QCOMPARE(comment->accessibleName(), QString("ChordPro comment"));
    QCOMPARE(comment->accessibleDescription(), QString("Slowly"));
    QWidget *line = h.find<QWidget>("annotation-line-line-2");
    QVERIFY(line);
    // The markers must also lie where the parts are painted: the lyric starts below the bottom of
    // the comment.
    QVERIFY(line->geometry().top() > comment->geometry().bottom());
    QVERIFY(line->geometry().width() > 0);
}

void TestReaderContent::zoomKeepsThePageOfTheSamePassage()
{
    Harness h(ReaderPreferences().copyWith({.navigationMode = ReaderNavigationMode::horizontalPages}));
    HorizontalReader *reader = h.content->horizontalReader();
    const qsizetype before = reader->pages().size();
    reader->showPage(before / 2);
    const double position = h.content->preferences().horizontal().semanticPosition();
    // At either end the position would survive a change of zoom by itself, so the test makes sure
    // that it starts in between.
    QVERIFY(position > 0 && position < 1);
    h.press(Qt::Key_Plus, Qt::ControlModifier);
    h.press(Qt::Key_Plus, Qt::ControlModifier);
    // Fetched again, since the zoom lays the pages out anew and the earlier pointer need not be
    // the current reader.
    reader = h.content->horizontalReader();
    QVERIFY(reader->pages().size() > before); // bigger text, more pages
    QCOMPARE(reader->currentPage(), pageForSemanticPosition(reader->pages(), position));
    // Blocks are never split and pages follow each other in order.
    qsizetype expected = 0;
    // The counter runs on across the pages, so a block that is missing, repeated or out of order
    // fails at the first wrong number.
    for (const auto &page : reader->pages()) {
        for (qsizetype block : page)
            QCOMPARE(block, expected++);
    }
}

namespace {

// The line of the sheet at a point of the viewport (sheet geometry).
QString lineAtViewport(ReaderContent *content, QPointF viewportPoint)
{
    VerticalReader *reader = content->verticalReader();
    SongSheetView *sheet = reader->sheet();
    // Converts from the viewport to the sheet, which takes in how far the song is scrolled. The
    // same viewport point therefore names another line after scrolling.
    const QPointF point = sheet->mapFrom(reader->viewport(), viewportPoint.toPoint());
    QString found; // a gap between lines counts with the line above
    // Relies on the lines coming from top to bottom: the last one that starts at or above the
    // point wins. With lines starting at 100 and 140, a point at 130 belongs to the first. A point
    // above the first line gives an empty result.
    for (const auto &line : sheet->lineRects()) {
        if (line.rect.top() <= point.y())
            found = line.lineId;
    }
    return found;
}

} // namespace

// An invalid size means that the window is not resized, so a row can test zoom or size alone, or
// both one after the other.
void TestReaderContent::scrollPositionSurvivesZoomAndResize_data()
{
    QTest::addColumn<int>("zoomSteps");
    QTest::addColumn<QSize>("resizeTo");
    QTest::addColumn<int>("lineSlack"); // rewrapped lines move the song's proportions a little
    QTest::newRow("zoom in step by step") << 5 << QSize() << 0;
    QTest::newRow("zoom out") << -2 << QSize() << 0;
    QTest::newRow("smaller window") << 0 << QSize(700, 480) << 0;
    QTest::newRow("larger window") << 0 << QSize(1600, 1000) << 0;
    QTest::newRow("zoom in, then a narrow window") << 7 << QSize(560, 640) << 1;
}

void TestReaderContent::scrollPositionSurvivesZoomAndResize()
{
    QFETCH(int, zoomSteps);
    QFETCH(QSize, resizeTo);
    QFETCH(int, lineSlack);
    Harness h;
    QScrollBar *bar = h.content->verticalReader()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    const double position = h.content->preferences().vertical().semanticPosition();
    // The bar takes whole pixels, so half of the maximum is close to 0.5 but not always equal to
    // it. The later checks compare with the measured value.
    QVERIFY(std::abs(position - 0.5) < 0.01);
    // The semantic position keeps the passage at the same share of the
    // viewport: for the middle of the song, the middle of the viewport.
    auto anchor = [&] { return QPointF(200, h.content->verticalReader()->viewport()->height() * position); };
    const QString line = lineAtViewport(h.content.get(), anchor());
    QVERIFY(!line.isEmpty());

    // A failed check returns from this lambda only. The failure is recorded, but the steps after
    // it still run.
    auto check = [&](const char *when) {
        // Held to 1e-9 because zoom and resize must leave the stored position alone. Reading it
        // back from the bar would round it to a pixel at each step, and the passage would drift.
        const double stored = h.content->preferences().vertical().semanticPosition();
        QVERIFY2(std::abs(stored - position) < 1e-9, qPrintable(QStringLiteral("%1: stored %2").arg(when).arg(stored)));
        // The bar itself can only come near the stored position, so it gets a wider tolerance than
        // the stored value.
        const double shown = double(bar->value()) / bar->maximum();
        QVERIFY2(std::abs(shown - position) < 0.005, qPrintable(QStringLiteral("%1: shown %2").arg(when).arg(shown)));
        const QString now = lineAtViewport(h.content.get(), anchor());
        // Dropping the first five characters turns "line-12" into 12, so lines can be compared by
        // distance and a row may allow for one line of slack.
        QVERIFY2(std::abs(now.mid(5).toInt() - line.mid(5).toInt()) <= lineSlack,
                 qPrintable(QStringLiteral("%1: %2 instead of %3").arg(when, now, line)));
    };
    for (int i = 0; i < std::abs(zoomSteps); ++i) {
        h.press(zoomSteps > 0 ? Qt::Key_Plus : Qt::Key_Minus, Qt::ControlModifier);
        check("right after a zoom step"); // no waiting: the range is already the new one
        QCoreApplication::processEvents();
        check("after a zoom step");
    }
    if (resizeTo.isValid()) {
        h.content->resize(resizeTo);
        // Checked before events are processed as well as after: the reader must not pass through a
        // wrong position and correct it later.
        check("right after a resize");
        QTest::qWait(20);
        check("after a resize");
    }
    // The saved position is the one the reader left, not one of the steps in between.
    h.content.reset();
    const double saved = ReaderPreferences::decode(
        h.backing.values.value(ReaderPreferencesStore::keyFor("local-profile:reader:song-1"))).vertical().semanticPosition();
    QVERIFY(std::abs(saved - position) < 1e-9);
}

// The second column is the exact number of requests, so a gesture that is reported twice fails
// just like one that is not noticed.
void TestReaderContent::leaveGestures_data()
{
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<int>("leaves");
    QTest::newRow("Esc") << "esc" << 1;
    QTest::newRow("Alt+Left") << "alt-left" << 1;
    QTest::newRow("Back key") << "back-key" << 1;
    QTest::newRow("mouse Back button over the song") << "mouse-back" << 1;
    QTest::newRow("mouse Back button over the toolbar") << "mouse-back-toolbar" << 1;
    QTest::newRow("back arrow") << "arrow" << 1;
    QTest::newRow("Esc while typing a note") << "esc-in-field" << 0;
    QTest::newRow("Left alone scrolls") << "left" << 0;
    QTest::newRow("mouse left button") << "mouse-left" << 0;
}

void TestReaderContent::leaveGestures()
{
    QFETCH(QString, gesture);
    QFETCH(int, leaves);
    Harness h;
    int left = 0;
    QObject::connect(h.content.get(), &ReaderContent::leaveRequested, [&] { ++left; });
    QWidget *sheet = h.content->verticalReader()->sheet();
    // Keys go to the content, while the Back key and the mouse buttons go to child widgets, which
    // shows that the gesture works wherever it lands. The Back button is only pressed, never
    // released, so the press alone must be enough.
    if (gesture == "esc")
        h.press(Qt::Key_Escape);
    else if (gesture == "alt-left")
        h.press(Qt::Key_Left, Qt::AltModifier);
    else if (gesture == "back-key")
        QTest::keyClick(sheet, Qt::Key_Back);
    else if (gesture == "mouse-back")
        QTest::mousePress(sheet, Qt::BackButton, {}, QPoint(100, 100));
    else if (gesture == "mouse-back-toolbar")
        QTest::mousePress(h.find<QWidget>("reader-toolbar"), Qt::BackButton, {}, QPoint(5, 5));
    else if (gesture == "arrow") {
        auto *arrow = h.find<QToolButton>("reader-back");
        QVERIFY(arrow);
        QCOMPARE(arrow->toolTip(), QString("Back"));
        arrow->click();
    } else if (gesture == "esc-in-field") {
        // Esc pressed in a field belongs to the field. If it left the reader, the text being typed
        // would be lost.
        auto *field = new QLineEdit(h.content.get());
        field->show();
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Escape);
    } else if (gesture == "left")
        h.press(Qt::Key_Left);
    else if (gesture == "mouse-left")
        QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(100, 100));
    QCOMPARE(left, leaves);
}

void TestReaderContent::stageModeDarkensTheWholeScreen()
{
    InMemoryPreferencesStore backing;
    ReaderPreferencesStore store(backing);
    ReaderInputs inputs;
    inputs.document = ChordProParser().parse(longSong());
    inputs.bottomBar = new QLabel("Item 2 of 5");
    // The left margin keeps the text away from the edge, so the pixel column sampled below shows
    // the bar's background and not a letter.
    inputs.bottomBar->setContentsMargins(12, 6, 12, 6);
    ReaderContent screen(inputs, ReaderPreferences().copyWith({.stageMode = true}), store, "ctx");
    screen.resize(800, 600);
    screen.show();
    QTest::qWait(20);
    const QImage image = screen.grab().toImage();
    // Down the left edge, through app bar, toolbar, song and bottom bar, nothing is bright.
    for (int y = 0; y < image.height(); ++y)
        QVERIFY2(qGray(image.pixel(1, y)) < 60, qPrintable(QStringLiteral("bright at y %1").arg(y)));
    // This pixel of the app bar must have the stage colour exactly. Its channels are 7, 9 and 11,
    // which qGray turns into 8, far below the limit of 60 used for the rest of the edge.
    QCOMPARE(image.pixelColor(1, 1), QColor(0xFF07090B));
}

void TestReaderContent::sheetGeometryFollowsTheZoom_data()
{
    QTest::addColumn<int>("zoomSteps");
    QTest::newRow("100%") << 0;
    QTest::newRow("150%") << 5;
}

void TestReaderContent::sheetGeometryFollowsTheZoom()
{
    QFETCH(int, zoomSteps);
    Harness h({}, {}, 0, false,
              "{title: T}\n{c: Slowly, with feeling}\n[G]Amazing [C]grace, how [D]sweet the [G]sound that saved a "
              "wretch like me, I once was lost but now am found, was blind but now I see");
    for (int i = 0; i < zoomSteps; ++i)
        h.content->zoomBy(0.1);
    // A narrow sheet makes the long lyric wrap, so that positions on later rows are tested too.
    h.content->resize(420, 900);
    QTest::qWait(20);
    SongSheetView *sheet = h.content->verticalReader()->sheet();
    const QImage image = sheet->grab().toImage();
    const auto lines = sheet->lineRects();
    // The comment and the lyric are the only lines; the title has no line rectangle.
    QCOMPARE(lines.size(), 2);
    for (const auto &line : lines) {
        // The identifier markers and the geometry agree.
        QWidget *marker = sheet->findChild<QWidget *>(
            (line.lineId == "line-1" ? "chordpro-comment-" : "annotation-line-") + line.lineId);
        QVERIFY(marker);
        // Widget geometry is in whole pixels while the line rectangle has fractions, hence the
        // tolerance of one pixel.
        QVERIFY(std::abs(marker->geometry().top() - line.rect.top()) <= 1);
        QCOMPARE(sheet->lineRect(line.lineId), std::optional<QRectF>(line.rect));
    }
    int rows = 0;
    double lastTop = -1;
    // Must be the song's line exactly as above but without the chord brackets, because the loop
    // uses its index as the offset in the painted line.
    const QString lyric = "Amazing grace, how sweet the sound that saved a wretch like me, I once was lost but now am "
                          "found, was blind but now I see";
    for (qsizetype offset = 0; offset < lyric.size(); ++offset) {
        const SongSheetView::TextPosition position{"line-2", offset};
        const auto rect = sheet->positionRect(position);
        QVERIFY(rect);
        // Characters of one row share nearly the same top, so a jump of more than one pixel means
        // that the text has wrapped onto a new row.
        if (rect->top() > lastTop + 1) {
            ++rows;
            lastTop = rect->top();
        }
        // A round trip: the middle of a character's rectangle must lead back to the same offset,
        // also on wrapped rows.
        QCOMPARE(sheet->positionAt(rect->center()), std::optional(position));
        if (!lyric[offset].isLetter())
            continue;
        bool ink = false;
        // Clipped to the image, so no pixel outside it is read. One dark pixel is enough as proof
        // that the letter is painted where the geometry says; spaces and punctuation are skipped
        // above.
        const QRect pixels = rect->toAlignedRect() & image.rect();
        for (int y = pixels.top(); y <= pixels.bottom() && !ink; ++y) {
            for (int x = pixels.left(); x <= pixels.right() && !ink; ++x)
                ink = qGray(image.pixel(x, y)) < 128;
        }
        QVERIFY2(ink, qPrintable(QStringLiteral("nothing painted at offset %1").arg(offset)));
    }
    QVERIFY(rows >= 3); // the line wraps, and positions follow it onto each row
    // Over a chord: the lyric under it.
    const auto overChord = sheet->positionAt(sheet->positionRect({"line-2", 8})->center() - QPointF(0, 20));
    QVERIFY(overChord);
    QCOMPARE(overChord->lineId, QString("line-2"));
    // "Amazing " has eight characters, so offset 8 is the g of "grace", under the C chord. A point
    // 20 pixels above the letter falls on the chord and must still give the lyric position.
    QCOMPARE(overChord->offset, 8);
}

void TestReaderContent::aSectionTallerThanAPageNeverGrowsTheScreen()
{
    // The parser notes are one block, here far taller than a page.
    QString song = "{title: Endless}\n";
    // Eighty unknown directives give a long list of notes, and the notes are a single block that
    // paging never splits.
    for (int l = 0; l < 80; ++l)
        song += QStringLiteral("{unknown_directive_%1: x}\n[G]Line\n").arg(l);
    Harness h(ReaderPreferences().copyWith({.navigationMode = ReaderNavigationMode::horizontalPages}), {}, 0, true, song);
    // So many notes start as one summary line; opened, the box has a page of
    // its own, taller than the page.
    h.content->toggleParseNotes();
    QTest::qWait(20);
    h.content->horizontalReader()->showPage(1);
    // The opened notes stand alone on the second page, so nothing else on that page can account
    // for its height.
    QCOMPARE(h.content->horizontalReader()->pages().at(1).size(), 1);
    // A layout does not make a widget smaller than its minimum size. If the tall block counted
    // towards it, the window below would be pushed beyond 720 pixels.
    QVERIFY(h.content->minimumSizeHint().height() < 720);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(h.content.get());
    window.resize(1280, 720);
    window.show();
    QTest::qWait(20);
    QCOMPARE(window.height(), 720);
    QVERIFY(h.find<QPushButton>("reader-next-page")->isVisible());
    // Being visible is not enough, as a button below the window's edge also counts as visible. Its
    // position in the window shows that it can be reached.
    QVERIFY(h.find<QPushButton>("reader-next-page")->mapTo(&window, QPoint(0, 0)).y() < 720);
    // The window is declared after the harness and so destroyed before it, and it would delete the
    // content as its child. Without this line the harness would then delete the same object again.
    h.content->setParent(nullptr); // the harness deletes it
}

QTEST_MAIN(TestReaderContent)
#include "tst_reader_content.moc"
