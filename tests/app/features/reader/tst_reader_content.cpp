// The reader screen driven offscreen: zoom bounds, keyboard and pedal
// navigation, the status bar, saving the position, the performance sheet.

#include "app/core/platform/preferences_store.h"
#include "app/features/reader/reader_content.h"
#include "core/chordpro/chordpro_parser.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest>

using namespace marvola;

namespace {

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
        if (neighbours) {
            inputs.onNextSong = [this] { ++next; };
            inputs.onPreviousSong = [this] { ++previous; };
        }
        content = std::make_unique<ReaderContent>(inputs, preferences, store, "local-profile:reader:song-1");
        content->resize(1280, 720);
        content->show();
        QTest::qWait(20);
    }

    template <typename T>
    T *find(const char *name) const { return content->findChild<T *>(QString::fromLatin1(name)); }
    QString zoomText() const { return find<QLabel>("reader-zoom-value")->text(); }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(content.get(), Qt::Key(key), modifiers);
    }
};

} // namespace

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
};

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

    Harness fresh;
    for (int i = 0; i < 3; ++i)
        fresh.press(Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(fresh.zoomText(), QString("75%"));
    QVERIFY(!fresh.find<QToolButton>("reader-zoom-out")->isEnabled());
}

void TestReaderContent::statusBarRules()
{
    {
        Harness h;
        QVERIFY(!h.find<QWidget>("reader-performance-status")->isVisible());
    }
    {
        Harness h(ReaderPreferences().copyWith({.capo = 3}));
        QVERIFY(h.find<QWidget>("reader-performance-status")->isVisible());
        QCOMPARE(h.find<QLabel>("reader-performance-status-text")->text(), QString("Capo 3 \u00B7 Displayed chords -3"));
    }
    {
        Harness h({}, SharedPerformanceSettings{.sharedCapo = 2});
        QCOMPARE(h.find<QLabel>("reader-performance-status-text")->text(), QString("MD capo 2 \u00B7 Displayed chords -2"));
    }
    {
        Harness h({}, {}, 2); // a setlist item's key alone shows no bar
        QVERIFY(!h.find<QWidget>("reader-performance-status")->isVisible());
    }
    {
        Harness h(ReaderPreferences().copyWith({.transposeSemitones = 2}));
        QCOMPARE(h.find<QLabel>("reader-performance-status-text")->text(),
                 QString("Transpose to A (+2) \u00B7 Displayed chords +2"));
    }
}

void TestReaderContent::scrollKeysAndNeighbours()
{
    Harness h;
    QScrollBar *bar = h.content->verticalReader()->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    h.press(Qt::Key_Down);
    QTRY_COMPARE(bar->value(), 64);
    h.press(Qt::Key_End);
    QTRY_COMPARE(bar->value(), bar->maximum());
    QCOMPARE(h.next, 0);
    h.press(Qt::Key_Space); // at the bottom: the next song
    QCOMPARE(h.next, 1);
    h.press(Qt::Key_Home);
    QTRY_COMPARE(bar->value(), 0);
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
    QVERIFY(pages->pages().size() > 2);
    QCOMPARE(h.find<QLabel>("reader-page-indicator")->text(), QString("1 / %1").arg(pages->pages().size()));
    QVERIFY(!h.find<QPushButton>("reader-previous-page")->isEnabled());
    h.press(Qt::Key_Right);
    QCOMPARE(pages->currentPage(), 1);
    h.press(Qt::Key_PageUp);
    QCOMPARE(pages->currentPage(), 0);
    h.press(Qt::Key_Left);
    QCOMPARE(h.previous, 1);
    pages->showPage(pages->pages().size() - 1);
    QVERIFY(!h.find<QPushButton>("reader-next-page")->isEnabled());
    h.press(Qt::Key_Right);
    QCOMPARE(h.next, 1);
    QCOMPARE(h.content->preferences().horizontal().semanticPosition(), 1.0);
}

void TestReaderContent::typingInAFieldNeverScrolls()
{
    Harness h;
    auto *field = new QLineEdit(h.content.get());
    field->show();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Space);
    QTest::keyClick(field, Qt::Key_Down);
    QTest::qWait(200);
    QCOMPARE(h.content->verticalReader()->verticalScrollBar()->value(), 0);
    QCOMPARE(field->text(), QString(" "));
}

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
            h.content.reset();
            return h.backing.values.value(ReaderPreferencesStore::keyFor("local-profile:reader:song-1"));
        }();
        const double position = ReaderPreferences::decode(stored).vertical().semanticPosition();
        QVERIFY(position > 0.4 && position < 0.6);
    }
}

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
    QVERIFY2(text.contains("G C\nAmazing grace"), qPrintable(text));
    QVERIFY(text.startsWith("T"));
}

void TestReaderContent::bottomBarAndExtensionPalette()
{
    InMemoryPreferencesStore backing;
    ReaderPreferencesStore store(backing);
    ReaderInputs inputs;
    inputs.document = ChordProParser().parse("{title: T}\n[G]la");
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
    QVERIFY(!screen.extensionPaletteOpen());
    tools->click();
    QVERIFY(screen.extensionPaletteOpen());
    tools->click();
    QVERIFY(!screen.extensionPaletteOpen());

    // Without a palette there is no button.
    Harness plain;
    QVERIFY(!plain.find<QToolButton>("reader-extension-tools"));
}

void TestReaderContent::paintedPartsCarryTheirIdentifiers()
{
    Harness h(ReaderPreferences().copyWith({.transposeSemitones = 2}), {}, 0, false,
              "{title: Grace}\n{artist: Trad}\n{key: G}\n{c: Slowly}\n[G]Amazing [C]grace\n{x}");
    QCOMPARE(h.find<QWidget>("song-title")->accessibleName(), QString("Grace"));
    QCOMPARE(h.find<QWidget>("reader-song-key")->accessibleName(), QString("Key of A (Original G)"));
    QCOMPARE(h.find<QWidget>("song-artist")->accessibleName(), QString("Trad"));
    QCOMPARE(h.find<QWidget>("parser-notes")->accessibleName(), QString("Parser notes"));
    QWidget *comment = h.find<QWidget>("chordpro-comment-line-1");
    QCOMPARE(comment->accessibleName(), QString("ChordPro comment"));
    QCOMPARE(comment->accessibleDescription(), QString("Slowly"));
    QWidget *line = h.find<QWidget>("annotation-line-line-2");
    QVERIFY(line);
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
    QVERIFY(position > 0 && position < 1);
    h.press(Qt::Key_Plus, Qt::ControlModifier);
    h.press(Qt::Key_Plus, Qt::ControlModifier);
    reader = h.content->horizontalReader();
    QVERIFY(reader->pages().size() > before); // bigger text, more pages
    QCOMPARE(reader->currentPage(), pageForSemanticPosition(reader->pages(), position));
    // Blocks are never split and pages follow each other in order.
    qsizetype expected = 0;
    for (const auto &page : reader->pages()) {
        for (qsizetype block : page)
            QCOMPARE(block, expected++);
    }
}

QTEST_MAIN(TestReaderContent)
#include "tst_reader_content.moc"
