// The desktop program's root over a real library file: the sample song in the
// library, opening it in the reader and going back; the exception boundary;
// and closing the window with each kind of screen open.

#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/core/platform/application_support_directory.h"
#include "app/core/platform/file_picker.h"
#include "app/core/platform/preferences_store.h"
#include "app/data/local/local_song_repository.h"
#include "app/data/local/song_import.h"
#include "app/features/editor/editor_logic.h"
#include "app/features/editor/song_editor_page.h"
#include "app/features/reader/reader_content.h"
#include "app/features/reader/reader_ink_layer.h"
#include "app/features/reader/song_sheet_view.h"
#include "app/features/library/song_card_delegate.h"
#include "app/features/library/song_library_page.h"
#include "app/features/setlists/add_song_dialog.h"
#include "app/features/setlists/setlist_editor_page.h"
#include "app/features/setlists/setlist_library_page.h"
#include "app/features/setlists/setlist_performance_page.h"
#include "app/data/local/local_setlist_repository.h"
#include "app/features/reader/song_file_window.h"
#include "app/features/reader/song_reader_page.h"
#include "app/main/app_services.h"
#include "app/main/bundled_song.h"
#include "app/main/main_app.h"
#include "app/main/marvola_application.h"
#include "app/features/print/print_dialog.h"
#include "support/screenshots.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace marvola;

namespace {

// Opens the services on the library in dir, without a backend. A second call with the same dir
// acts as a restart that keeps the library file but begins with empty preferences. The pointer
// given out through preferences belongs to the services and dies with them.
std::unique_ptr<AppServices> openServices(const QTemporaryDir &dir, InMemoryPreferencesStore **preferences = nullptr)
{
    auto store = std::make_unique<InMemoryPreferencesStore>();
    if (preferences)
        *preferences = store.get();
    auto services = AppServices::openLocal(FixedApplicationSupportDirectory(dir.path()), std::move(store));
    // Answers from memory, so no native file dialog opens. The print test casts the picker back to
    // this type.
    services->filePicker = std::make_unique<InMemoryFilePicker>();
    return services;
}

// The key under which the reader keeps its settings for the sample song. It has to match the one
// the reader builds itself, or the tests below would look in the wrong place.
const QString sampleReadingContext = QStringLiteral("local-profile:reader:") + localBootstrapSongId;

// Opens the sample song in the window's reader and gives its loaded screen.
ReaderContent *openSampleInReader(MainApp &window, AppServices &services)
{
    // The record is what the reader route takes as its argument; a plain id or string is refused.
    // Each step that fails gives nullptr, so callers check the result with QVERIFY.
    const auto record = services.songs->getByLocalId(localBootstrapSongId);
    if (!record || !window.navigator()->push(QStringLiteral("/reader"), *record))
        return nullptr;
    ReaderContent *content = nullptr;
    // The content appears only once the song has been loaded, and qWaitFor keeps the event loop
    // running until then.
    if (!QTest::qWaitFor([&] { return (content = window.findChild<ReaderContent *>()) != nullptr; }))
        return nullptr;
    return content;
}

} // namespace

// Each test that needs a library opens its own in a temporary directory. What the tests share is
// the application object with its font and theme, and the BetaDiagnostics instance.
class TestMainApp : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The font and the theme are fixed before the first test: the reference picture of the
        // reader depends on both, and disabledControlsLookDisabled() reads the palette the theme
        // sets.
        QApplication::setFont(QFont(QStringLiteral("Noto Sans"), 10));
        applyMarvolaTheme();
    }
    void libraryOpensTheSampleInTheReader();
    void exceptionFromAHandlerIsRecordedAndShown();
    void closingWithTheEditorChangedKeepsTheDraft();
    void closingRightAfterAZoomSavesIt();
    void closingWithTheSettingsSheetOpen();
    // Qt Test pairs a function with the one of the same name ending in _data and runs it once for
    // each row.
    void closingWithTheSongMenuOpen_data();
    void closingWithTheSongMenuOpen();
    void ctrlQQuitsWithADialogOpen();
    void aSetlistIsMadeAndPlayedFromTheKeyboard();
    void closingWithEachSetlistScreenOpen_data();
    void closingWithEachSetlistScreenOpen();
    void ctrlPOpensThePrintDialogEverywhere_data();
    void ctrlPOpensThePrintDialogEverywhere();
    void disabledControlsLookDisabled();
    void localLibraryMarksSurviveARestart();
    void songFilesFromOutsideOpenInTheirOwnReader();
    void unreadableFilesFromOutsideAreExplained_data();
    void unreadableFilesFromOutsideAreExplained();
};

void TestMainApp::libraryOpensTheSampleInTheReader()
{
    QTemporaryDir dir;
    auto services = openServices(dir);
    MainApp window(*services);
    window.show();
    QCOMPARE(window.windowTitle(), QString("Marvola"));
    QCOMPARE(window.size(), QSize(1280, 720));
    Navigator *navigator = window.navigator();
    QCOMPARE(navigator->objectName(), QString("navigator-local-bootstrap-organization"));
    QCOMPARE(navigator->depth(), 1);
    // The focus check further down needs an active window, since no widget has the keyboard focus
    // without one.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *libraryPage = window.findChild<SongLibraryPage *>("song-library");
    QVERIFY(libraryPage);
    const QModelIndex sample = libraryPage->indexOfSong("local-bundled-reader-song");
    QVERIFY(sample.isValid());
    auto *songList = libraryPage->findChild<QListView *>("song-library-scroll");
    // A list view takes its mouse events in the viewport, and visualRect() is in viewport
    // coordinates too. cardArea() narrows the row to the card, so the click lands on the card
    // itself.
    QTest::mouseClick(songList->viewport(), Qt::LeftButton, {},
                      SongCardDelegate::cardArea(songList->visualRect(sample)).center());
    QCOMPARE(navigator->depth(), 2);
    // The name carries the song's id and its revision's id, so this also proves which revision was
    // opened.
    QVERIFY(window.findChild<QWidget *>("repository-reader-local-bundled-reader-song-local-bundled-reader-revision"));
    // Lets pending layout and paint events run before the picture is taken.
    QTest::qWait(20);
    compareWithReference(window.grab().toImage(), "main-reader");

    // An unknown route and an argument of the wrong type are both refused with false, and the
    // depth stays at 2.
    QVERIFY(!navigator->push("/nowhere"));
    QVERIFY(!navigator->push("/reader", QString("not a record")));
    QCOMPARE(navigator->depth(), 2);
    window.findChild<QAbstractButton *>("reader-back")->click();
    QCOMPARE(navigator->depth(), 1);
    // The keyboard is back on the song list, so arrows and Enter go on from there.
    QCOMPARE(songList->hasFocus() || songList->viewport()->hasFocus(), true);

    // A requested splash hands over to the library when it finishes.
    QVERIFY(navigator->push("/splash"));
    QCOMPARE(navigator->currentWidget()->objectName(), QString("startup-splash"));
    // The splash ends by itself after a while, so the change of screen is waited for.
    QTRY_COMPARE_WITH_TIMEOUT(navigator->currentWidget()->objectName(), QString("song-library"), 4000);
}

void TestMainApp::exceptionFromAHandlerIsRecordedAndShown()
{
    // The diagnostics are shared by the whole process. Without clearing them, events from earlier
    // tests would spoil the count of one below.
    BetaDiagnostics::instance().clear();
    QWidget window;
    auto *button = new QPushButton(QStringLiteral("Throw"), &window);
    // The exception leaves the slot through Qt's event delivery, where the MarvolaApplication made
    // in main() catches it. With a plain QApplication it would end the program.
    connect(button, &QPushButton::clicked, button, [] { throw std::runtime_error("escaped"); });
    window.resize(400, 300);
    window.show();
    QTest::mouseClick(button, Qt::LeftButton);

    // Still running, the failure recorded as the framework's, and the user told.
    QVERIFY(window.isVisible());
    const auto &events = BetaDiagnostics::instance().events();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().category, QString("crash"));
    QCOMPARE(events.first().operation, QString("qt-framework"));
    // The message is looked for in the very window whose button threw.
    auto *snack = window.findChild<QLabel *>("snack-bar");
    QVERIFY(snack);
    QCOMPARE(snack->text(), QString("Something went wrong. Please try again."));
}

// The screens below save when they go away; the services they save into must
// still exist then (the sanitizer build catches the use after free).
void TestMainApp::closingWithTheEditorChangedKeepsTheDraft()
{
    QTemporaryDir dir;
    InMemoryPreferencesStore *preferences = nullptr;
    auto services = openServices(dir, &preferences);
    // Created with new so that the test decides when it goes: the window is deleted while the
    // services still live, and the preferences can be read in between.
    auto *window = new MainApp(*services);
    window->show();
    QVERIFY(window->navigator()->push("/editor"));
    auto *title = window->findChild<QLineEdit *>("editor-title");
    QVERIFY(title);
    title->setFocus();
    QTest::keyClicks(title, QStringLiteral("Closing Time"));
    window->close();
    delete window;
    // Read after the window is gone but before services.reset(), as the store belongs to the
    // services.
    const auto draft = preferences->getString(QStringLiteral("song-editor-draft-new"));
    QVERIFY(draft);
    QVERIFY(draft->contains(QStringLiteral("Closing Time")));
    services.reset();
}

void TestMainApp::closingRightAfterAZoomSavesIt()
{
    QTemporaryDir dir;
    InMemoryPreferencesStore *preferences = nullptr;
    auto services = openServices(dir, &preferences);
    auto *window = new MainApp(*services);
    window->show();
    ReaderContent *content = openSampleInReader(*window, *services);
    QVERIFY(content);
    // Takes the zoom of an untouched song from 1.0 to 1.1, the value expected below.
    content->zoomBy(0.1);
    window->close();
    delete window; // well inside the 250 ms save delay
    // Checked before load(), so a setting that was not saved fails as a missing entry and not as a
    // wrong zoom.
    QVERIFY(preferences->getString(ReaderPreferencesStore::keyFor(sampleReadingContext)));
    // A store of its own over the same preferences, so the value comes from what was saved and not
    // from the reader's memory.
    ReaderPreferencesStore store(*preferences);
    QCOMPARE(store.load(sampleReadingContext).currentMode().zoom(), 1.1);
    services.reset();
}

void TestMainApp::closingWithTheSettingsSheetOpen()
{
    QTemporaryDir dir;
    InMemoryPreferencesStore *preferences = nullptr;
    auto services = openServices(dir, &preferences);
    auto *window = new MainApp(*services);
    window->show();
    ReaderContent *content = openSampleInReader(*window, *services);
    QVERIFY(content);
    content->openPerformanceSettings();
    // Opening the sheet may take a few turns of the event loop, and its capo button is looked up
    // only once the sheet is there.
    QTRY_VERIFY(window->findChild<QWidget *>("reader-performance-sheet-surface"));
    auto *up = window->findChild<QAbstractButton *>("reader-capo-up");
    QVERIFY(up);
    // One click takes the capo from 0 to 1; the window then closes with the sheet still open.
    up->click();
    window->close();
    delete window;
    ReaderPreferencesStore store(*preferences);
    QCOMPARE(store.load(sampleReadingContext).capo(), 1);
    services.reset();
}

void TestMainApp::closingWithTheSongMenuOpen_data()
{
    // The rows differ in what is open at the end: the menu itself, or the confirmation that its
    // trash entry leads to.
    QTest::addColumn<bool>("chooseTrash");
    QTest::newRow("menu open") << false;
    QTest::newRow("trash confirmation open") << true;
}

void TestMainApp::closingWithTheSongMenuOpen()
{
    QFETCH(bool, chooseTrash);
    QTemporaryDir dir;
    auto services = openServices(dir);
    auto *window = new MainApp(*services);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto *library = window->findChild<SongLibraryPage *>("song-library");
    auto *list = library->findChild<QListView *>("song-library-scroll");
    list->setFocus();
    // The menu key acts on the current row, so the sample has to be current before the key is
    // pressed.
    list->setCurrentIndex(library->indexOfSong(localBootstrapSongId));
    QTest::keyClick(list, Qt::Key_Menu);
    QMenu *menu = nullptr;
    // Searched again on each poll, because the menu may be created only after the key press.
    // Existing is not enough; it also has to be visible.
    QTRY_VERIFY((menu = window->findChild<QMenu *>("song-library-actions-menu")) && menu->isVisible());
    if (chooseTrash) {
        for (QAction *action : menu->actions()) {
            // Makes the entry the active one, so that the Return below triggers it as it would for
            // a keyboard user. The entry is found by its text, so a new label has to be changed
            // here too.
            if (action->text() == QStringLiteral("Move to trash"))
                menu->setActiveAction(action);
        }
        QTest::keyClick(menu, Qt::Key_Return);
        QTRY_VERIFY(window->findChild<QWidget *>("trash-song-confirmation"));
    }
    window->close();
    delete window;
    // Nothing was trashed by closing.
    QVERIFY(services->songs->getByLocalId(localBootstrapSongId));
    services.reset();
}

void TestMainApp::ctrlQQuitsWithADialogOpen()
{
    QTemporaryDir dir;
    auto services = openServices(dir);
    auto *window = new MainApp(*services);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto *library = window->findChild<SongLibraryPage *>("song-library");
    // Reaches the confirmation directly, without the menu that the test above goes through.
    library->runAction(localBootstrapSongId, QStringLiteral("trash"));
    QWidget *dialog = nullptr;
    QTRY_VERIFY((dialog = window->findChild<QWidget *>("trash-song-confirmation")) && dialog->isVisible());
    // The key goes to the dialog and not to the main window, which shows that the shortcut works
    // while the dialog has the keyboard.
    QTest::keyClick(dialog, Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(!window->isVisible());
    delete window;
    // Quitting answered the dialog as Cancel.
    const auto sample = services->songs->getByLocalId(localBootstrapSongId);
    QVERIFY(sample);
    // The status is compared as well, since finding a record does not by itself say that the song
    // is still active.
    QCOMPARE(sample->song().status(), SongStatus::active);
    services.reset();
}

namespace {

// Polls until a visible T below window is found and gives nullptr when qWaitFor's default time
// runs out. Without a name, objects of any name match; if several are visible, the last one found
// is returned.
template <typename T>
T *waitFor(QWidget *window, const QString &name = QString())
{
    T *found = nullptr;
    if (!QTest::qWaitFor([&] {
            for (T *candidate : window->findChildren<T *>(name)) {
                // Hidden widgets of the same type are passed over, so a page lying under the
                // present one or a closed dialog is not mistaken for what is shown.
                if (candidate->isVisible())
                    found = candidate;
            }
            return found != nullptr;
        }))
        return nullptr;
    return found;
}

// Adds a song through the editor's picker, as a user does: Ctrl+N, type, Enter.
void addSongByKeyboard(MainApp &window, const QString &query)
{
    // Sent to the page on top of the navigator, so the caller has to have the setlist editor open.
    QTest::keyClick(window.navigator()->currentWidget(), Qt::Key_N, Qt::ControlModifier);
    auto *picker = waitFor<AddSongDialog>(&window);
    QVERIFY(picker);
    QTest::keyClicks(picker->findChild<QLineEdit *>("setlist-song-search"), query);
    QTest::keyClick(picker->findChild<QLineEdit *>("setlist-song-search"), Qt::Key_Return);
    // Return takes the song that was found and closes the picker, so waiting for it to vanish
    // keeps the next step from typing into the old one.
    QTRY_VERIFY(!picker->isVisible());
    // Back to the window, whose shortcuts then apply again.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

QStringList itemTitles(AppServices &services, const QString &setlistId)
{
    // Reads the stored setlist afresh on each call, so it can be polled with QTRY_COMPARE. Each
    // title comes from the revision the item points to, in the setlist's order. The setlist must
    // exist, as the record is used unchecked.
    QStringList titles;
    const auto record = services.setlists->getById(setlistId);
    for (const SetlistItem &item : record->setlist.items())
        titles << services.setlists->getItemRevision(item)->title();
    return titles;
}

// A library of three songs and a verified setlist of them; returns its id.
QString storeVerifiedSetlist(AppServices &services)
{
    QList<SetlistItem> items;
    const QString setlistId = QStringLiteral("setlist-1");
    // The three items all point to the sample song and its current revision; only their id and
    // position differ. The 3 expected by the print test therefore counts items and not different
    // songs.
    for (int i = 0; i < 3; ++i) {
        auto record = services.songs->getByLocalId(localBootstrapSongId);
        items << SetlistItem({.id = QStringLiteral("setlist-item-%1").arg(i), .setlistId = setlistId,
                              .songId = localBootstrapSongId, .songRevisionId = *record->song().currentRevisionId(),
                              .position = i});
    }
    // Saved first, because the verification works by id on the stored setlist. Its result is what
    // isOfflineReady() reports in the tests.
    services.setlists->save(Setlist({.id = setlistId, .organizationId = localBootstrapOrganization, .name = "Gig",
                                     .createdBy = "local-profile", .createdAt = Timestamp::now(), .items = items}));
    services.setlists->verifyAndMarkDownloaded(setlistId);
    return setlistId;
}

} // namespace

void TestMainApp::aSetlistIsMadeAndPlayedFromTheKeyboard()
{
    QTemporaryDir dir;
    auto services = openServices(dir);
    LocalIdGenerator ids;
    // Together with the sample song these give the three songs that the setlist is made from.
    for (const char *title : {"Amazing Grace", "Be Thou My Vision"}) {
        const QString text = QStringLiteral("{title: %1}\n{artist: Trad}\n{key: D}\n[D]Words [G]here").arg(title);
        // The import gives a variant, and std::get throws if it does not hold a record, so a text
        // that cannot be imported stops the test here.
        services->songs->publish(std::get<LocalSongRecord>(
            songRecordFromChordPro(text, QStringLiteral("x.cho"), localBootstrapOrganization, ids)));
    }
    {
        // Lives in a block of its own, so it is destroyed before the services are reset at the
        // end.
        MainApp window(*services);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // Ctrl+L: setlists; Ctrl+N: a new one, named and opened in the editor.
        QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier);
        QVERIFY(waitFor<SetlistLibraryPage>(&window));
        QTest::keyClick(window.navigator()->currentWidget(), Qt::Key_N, Qt::ControlModifier);
        auto *name = waitFor<QLineEdit>(&window, "setlist-name");
        QVERIFY(name);
        QTest::keyClicks(name, "Friday gig");
        QTest::keyClick(name, Qt::Key_Return);
        auto *editor = waitFor<SetlistEditorPage>(&window);
        QVERIFY(editor);
        // The library is fresh, so the list holds just the setlist made above and front() is the
        // right one.
        const QString setlistId = services->setlists->listByOrganization(localBootstrapOrganization, false).front().setlist.id();

        addSongByKeyboard(window, "amazing");
        // Finds the sample song, whose full title is in the list below. A few letters in lower
        // case are enough for the search.
        addSongByKeyboard(window, "lantern");
        addSongByKeyboard(window, "vision");
        QTRY_COMPARE(itemTitles(*services, setlistId),
                     (QStringList{"Amazing Grace", "Lanterns on the Harbour", "Be Thou My Vision"}));
        // The last song added has the keyboard: move it up once.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up, Qt::ControlModifier);
        QTRY_COMPARE(itemTitles(*services, setlistId),
                     (QStringList{"Amazing Grace", "Be Thou My Vision", "Lanterns on the Harbour"}));

        // Ctrl+D verifies, F5 plays from the first item.
        QTest::keyClick(editor, Qt::Key_D, Qt::ControlModifier);
        // Playing starts only after the setlist is stored as ready for offline use.
        QTRY_VERIFY(services->setlists->getById(setlistId)->isOfflineReady());
        QTest::keyClick(editor, Qt::Key_F5);
        auto *performance = waitFor<SetlistPerformancePage>(&window);
        QVERIFY(performance);
        QCOMPARE(performance->currentIndex(), 0);

        // Space pages down; at the bottom of a song it moves to the next item.
        for (int expected = 1; expected < 3; ++expected) {
            // Both pointers can be null for a while after a change of item, until the new song has
            // loaded.
            QTRY_VERIFY(performance->reader() && performance->reader()->content());
            QWidget *reader = performance->reader()->content();
            // The new item's reader has the keyboard.
            QTRY_VERIFY(QApplication::focusWidget()
                        && (QApplication::focusWidget() == reader || reader->isAncestorOf(QApplication::focusWidget())));
            // How many presses a song takes depends on its length and the window's height, so the
            // loop stops as soon as the item changes. The bound of 20 keeps a reader that is stuck
            // from hanging the test.
            for (int press = 0; press < 20 && performance->currentIndex() < expected; ++press) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
                QTest::qWait(200); // the scroll animates
            }
            QCOMPARE(performance->currentIndex(), expected);
        }
        // Each Escape goes back one screen: from the performance to the editor, then from the
        // editor to the setlist library.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(waitFor<SetlistEditorPage>(&window));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        auto *library = waitFor<SetlistLibraryPage>(&window);
        QVERIFY(library);
        // Back in the setlist library, the card shows what the editor did.
        const auto cardLine = [&] {
            auto *line = library->findChild<QLabel *>("setlist-line-" + setlistId);
            return line ? line->text() : QString();
        };
        QTRY_COMPARE(cardLine(), QStringLiteral("3 songs · 0:00 · Offline ready"));
        // The keyboard is back on the card of the setlist that was edited, so the user can go on
        // from there.
        QCOMPARE(QApplication::focusWidget(), library->findChild<QWidget *>("setlist-" + setlistId));
    }
    services.reset();
}

void TestMainApp::closingWithEachSetlistScreenOpen_data()
{
    QTest::addColumn<QString>("route");
    // Holds the object name of the dialog in the name-dialog row, but in the other filled rows
    // that of the button that opens something. An empty value leaves the screen as it is.
    QTest::addColumn<QString>("dialog");
    QTest::newRow("library") << "/setlists" << "";
    QTest::newRow("library, name dialog") << "/setlists" << "setlist-name-dialog";
    QTest::newRow("editor") << "/setlists/editor" << "";
    QTest::newRow("editor, song picker") << "/setlists/editor" << "setlist-add-song";
    QTest::newRow("performance") << "/setlists/performance" << "";
    QTest::newRow("performance, settings sheet") << "/setlists/performance" << "reader-performance-settings";
}

void TestMainApp::closingWithEachSetlistScreenOpen()
{
    QFETCH(QString, route);
    QFETCH(QString, dialog);
    QTemporaryDir dir;
    auto services = openServices(dir);
    const QString setlistId = storeVerifiedSetlist(*services);
    auto *window = new MainApp(*services);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The list of setlists is pushed without an argument, the editor and the performance with the
    // setlist's id.
    QVERIFY(window->navigator()->push(route, route == "/setlists" ? std::any() : std::any(setlistId)));
    if (dialog == "setlist-name-dialog") {
        auto *library = waitFor<SetlistLibraryPage>(window);
        QVERIFY(library);
        // This dialog is opened by a call on the page, and the test goes on only once the dialog
        // is visible.
        library->createSetlist();
        QVERIFY(waitFor<QDialog>(window, dialog));
    } else if (!dialog.isEmpty()) {
        // A button that opens a dialog or sheet over the screen.
        auto *button = waitFor<QAbstractButton>(window, dialog);
        QVERIFY(button);
        button->click();
        // A fixed wait, since the rows open different things over the screen and no common name
        // could be polled for.
        QTest::qWait(50);
    }
    window->close();
    delete window;
    // Closing saves whatever the screen has to save, and the setlist has to come out of that still
    // marked as verified.
    QVERIFY(services->setlists->getById(setlistId)->isOfflineReady());
    services.reset();
}

void TestMainApp::ctrlPOpensThePrintDialogEverywhere_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("screen");
    // The number of entries expected in the printed book: 1 for a single song, 3 for the setlist
    // from storeVerifiedSetlist().
    QTest::addColumn<int>("songs");
    QTest::newRow("library") << "/library" << "song-library" << 1;
    QTest::newRow("reader") << "/reader" << "song-reader-scaffold" << 1;
    QTest::newRow("setlist editor") << "/setlists/editor" << "setlist-editor" << 3;
    QTest::newRow("performance") << "/setlists/performance" << "setlist-performance" << 3;
}

void TestMainApp::ctrlPOpensThePrintDialogEverywhere()
{
    QFETCH(QString, route);
    QFETCH(QString, screen);
    QFETCH(int, songs);
    QTemporaryDir dir;
    auto services = openServices(dir);
    const QString setlistId = storeVerifiedSetlist(*services);
    auto *window = new MainApp(*services);
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // The reader takes a song record and the setlist screens take an id, while the library is
    // already open when the window starts and needs no push.
    if (route == "/reader")
        QVERIFY(openSampleInReader(*window, *services));
    else if (route != "/library")
        QVERIFY(window->navigator()->push(route, std::any(setlistId)));
    QWidget *shown = waitFor<QWidget>(window, screen);
    QVERIFY(shown);
    QTest::qWait(20);
    // The key goes to the focused widget if that lies inside the screen under test, and otherwise
    // to the screen itself, so a focus left elsewhere does not decide the outcome.
    QWidget *target = QApplication::focusWidget() && shown->isAncestorOf(QApplication::focusWidget())
        ? QApplication::focusWidget()
        : shown;
    QTest::keyClick(target, Qt::Key_P, Qt::ControlModifier);
    // A QPointer turns null when its object is deleted, which is what the check after the window's
    // deletion relies on.
    QPointer<PrintDialog> dialog = waitFor<PrintDialog>(window, "songbook-print-dialog");
    QVERIFY(dialog);
    QVERIFY(!dialog->isModal());
    QCOMPARE(dialog->book().entries.size(), songs);
    QCOMPARE(dialog->book().title.has_value(), songs == 3); // a setlist carries its name
    // The dialog saves through the program's file picker.
    auto *picker = static_cast<InMemoryFilePicker *>(services->filePicker.get());
    // Queued before the click, so the answer is ready when the dialog asks for a path.
    picker->answers << dir.filePath("printed.pdf");
    QSignalSpy saved(dialog.data(), &PrintDialog::pdfSaved);
    dialog->findChild<QPushButton *>("print-save-pdf")->click();
    // The file is looked at only after the signal, when writing is finished. A size above 1000
    // bytes then shows that more than an empty file was written.
    QTRY_COMPARE(saved.size(), 1);
    QVERIFY(QFileInfo(dir.filePath("printed.pdf")).size() > 1000);
    // Closing the window with the dialog open takes the dialog along.
    window->close();
    delete window;
    QVERIFY(dialog.isNull());
    services.reset();
}

void TestMainApp::disabledControlsLookDisabled()
{
    // Reads the palette that applyMarvolaTheme() set in initTestCase(). If the theme gave only the
    // active colours, both groups could look alike and a disabled button could not be told from a
    // live one.
    const QPalette palette = QApplication::palette();
    QVERIFY(palette.color(QPalette::Disabled, QPalette::ButtonText) != palette.color(QPalette::Active, QPalette::ButtonText));
    QVERIFY(palette.color(QPalette::Disabled, QPalette::Text) != palette.color(QPalette::Active, QPalette::Text));
    QCOMPARE(palette.color(QPalette::Active, QPalette::Window), QColor(0xFFF4F1EA));
}

void TestMainApp::localLibraryMarksSurviveARestart()
{
    QTemporaryDir dir;
    // Declared outside the block so that the line marked in the first run can be compared with the
    // mark found in the second.
    QString lineId;
    {
        // The first run ends with this block: the window is deleted by hand and the services go at
        // the closing brace, so the library is closed before it is opened again.
        auto services = openServices(dir);
        auto *window = new MainApp(*services);
        window->show();
        ReaderContent *content = openSampleInReader(*window, *services);
        QVERIFY(content);
        QVERIFY(content->annotationsOffered());
        // Without a backend the marks belong to the local profile, and there is nobody to share
        // them with.
        QCOMPARE(content->inputs().annotations.scope->ownerUserId, QStringLiteral("local-profile"));
        QVERIFY(!content->inputs().annotations.scope->canShare);

        // A highlight by a click on a line, and an ink stroke dragged over the song.
        content->toggleAnnotationPalette();
        content->setAnnotationTool(ReaderAnnotationTool::highlight);
        SongSheetView *sheet = content->verticalReader()->sheet();
        // The rectangles are in the sheet's own coordinates, so the centre of one can be clicked
        // on the sheet as it is.
        const auto lines = sheet->lineRects();
        QVERIFY(!lines.isEmpty());
        lineId = lines.first().lineId;
        QTest::mouseClick(sheet, Qt::LeftButton, {}, lines.first().rect.center().toPoint());
        content->setAnnotationTool(ReaderAnnotationTool::ink);
        ReaderInkLayer *layer = content->inkLayer();
        // Press, two moves and release make one stroke. The events go straight to the ink layer,
        // which lies over the song.
        QTest::mousePress(layer, Qt::LeftButton, {}, QPoint(100, 100));
        QTest::mouseMove(layer, QPoint(160, 120));
        QTest::mouseMove(layer, QPoint(220, 110));
        QTest::mouseRelease(layer, Qt::LeftButton, {}, QPoint(220, 110));
        // One highlight and one ink stroke. Both are there before the window closes, so a loss
        // found later comes from saving or loading.
        QCOMPARE(content->annotations().size(), 2);
        window->close();
        delete window;
    }
    // Opens the same directory with new, empty preferences, so the marks can only have come from
    // the library's files.
    auto services = openServices(dir);
    MainApp window(*services);
    window.show();
    ReaderContent *content = openSampleInReader(window, *services);
    QVERIFY(content);
    const QList<PerformanceAnnotation> kept = content->annotations();
    QCOMPARE(kept.size(), 2);
    // The marks come back in the order they were made, the highlight first and the ink second.
    QCOMPARE(kept.at(0).kind(), AnnotationKind::highlight);
    QCOMPARE(kept.at(0).nodeId(), std::optional(lineId));
    QCOMPARE(kept.at(1).kind(), AnnotationKind::ink);
    for (const PerformanceAnnotation &mark : kept)
        QCOMPARE(mark.syncState(), AnnotationSyncState::clean); // nothing waits for a server
    // Only the ink stroke is drawn by this layer; the highlight is not counted here.
    QCOMPARE(content->inkLayer()->shownStrokes().size(), 1);
}


void TestMainApp::songFilesFromOutsideOpenInTheirOwnReader()
{
    QTemporaryDir dir;
    InMemoryPreferencesStore *preferences = nullptr;
    auto services = openServices(dir, &preferences);
    auto *window = new MainApp(*services);
    window->show();
    // The name has a space and letters outside ASCII, so the address made from it below is
    // percent-encoded and has to be decoded correctly to find the file.
    const QString path = dir.filePath(QStringLiteral("Caf\u00E9 \u266F.cho"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("{title: Wayfaring Stranger}\n{artist: Trad.}\n[Am]I am a poor [Dm]wayfaring [Am]stranger\n")
                   .toUtf8());
    // Closed before it is handed over, so the program reads the complete text.
    file.close();

    // As the file manager hands it over: a file: address.
    window->openFromOutside({QUrl::fromLocalFile(path).toString()});
    // Found as a child of the main window, which owns it, and yet a top-level window of its own,
    // as isWindow() confirms.
    auto *opened = window->findChild<SongFileWindow *>();
    QVERIFY(opened);
    QVERIFY(opened->isWindow());
    // The title comes from the song's title line and not from the name of the file.
    QCOMPARE(opened->windowTitle(), QStringLiteral("Wayfaring Stranger \u2014 Marvola"));
    QVERIFY(QTest::qWaitFor([&] { return opened->findChild<ReaderContent *>() != nullptr; }));
    QCOMPARE(services->songs->listByOrganization(localBootstrapOrganization).size(), 1); // nothing stored yet
    // A second start gives a plain path; the song opens again beside the first.
    window->openFromOutside({path});
    // Opening the same file again adds a second window and does not bring the first one forward.
    QTRY_COMPARE(window->findChildren<SongFileWindow *>().size(), 2);

    // "Add to library" closes the file and opens the editor with its text as a new song.
    auto *add = opened->findChild<QPushButton *>(QStringLiteral("song-file-add"));
    QVERIFY(add);
    // Clicked in the first of the two windows; the second stays open until the main window closes.
    add->click();
    auto *editor = window->findChild<SongEditorPage *>();
    QVERIFY(editor);
    auto *source = editor->findChild<QPlainTextEdit *>(QStringLiteral("editor-source"));
    QVERIFY(source);
    QVERIFY(source->toPlainText().contains(QStringLiteral("[Am]I am a poor [Dm]wayfaring")));
    // Named as the file names it, ready to publish.
    QCOMPARE(editor->findChild<QLineEdit *>(QStringLiteral("editor-title"))->text(), QStringLiteral("Wayfaring Stranger"));
    QCOMPARE(editor->findChild<QLineEdit *>(QStringLiteral("editor-artist"))->text(), QStringLiteral("Trad."));
    // Goes from 2 to 1. Waited for, since the window may be deleted only on a later turn of the
    // event loop.
    QTRY_COMPARE(window->findChildren<SongFileWindow *>().size(), 1);

    window->close(); // with a file window still open
    delete window;
    // Quitting at once keeps the song as the new song's draft.
    const auto draft = preferences->getString(editorDraftKey(std::nullopt));
    QVERIFY(draft);
    QVERIFY(draft->contains(QStringLiteral("wayfaring")));
    QVERIFY(draft->contains(QStringLiteral("Wayfaring Stranger")));
    services.reset();
}

void TestMainApp::unreadableFilesFromOutsideAreExplained_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    // The length is given because the bytes begin with a zero, which would end a C string at once:
    // three control bytes and four letters make 7.
    QTest::newRow("binary") << QByteArray("\x00\x01\x02song", 7) << QStringLiteral("is not a text file.");
    // One byte above the limit, and all of it plain text, so only the size can be the reason for
    // refusing it.
    QTest::newRow("too big") << QByteArray(SongFileWindow::maximumFileBytes + 1, 'a')
                             << QStringLiteral("is too big to be a song.");
}

void TestMainApp::unreadableFilesFromOutsideAreExplained()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QTemporaryDir dir;
    auto services = openServices(dir);
    MainApp window(*services);
    window.show();
    const QString path = dir.filePath(QStringLiteral("broken.cho"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    window.openFromOutside({path});
    QVERIFY(!window.findChild<SongFileWindow *>());
    const auto labels = window.findChildren<QLabel *>();
    // The message may be shown by any label, so all of them are searched. It has to be visible and
    // to name the file in quotes before the reason, as in “broken.cho” is not a text file.
    QVERIFY(std::any_of(labels.cbegin(), labels.cend(), [&](const QLabel *label) {
        return label->isVisible() && label->text().contains(QStringLiteral("\u201Cbroken.cho\u201D ") + message);
    }));
    // A link nobody handles (no backend here) changes nothing; a missing file is named.
    window.openFromOutside({QStringLiteral("marvola://invite/x"), dir.filePath(QStringLiteral("gone.cho"))});
    QVERIFY(!window.findChild<SongFileWindow *>());
    const auto later = window.findChildren<QLabel *>();
    QVERIFY(std::any_of(later.cbegin(), later.cend(), [](const QLabel *label) {
        return label->isVisible() && label->text() == QStringLiteral("\u201Cgone.cho\u201D was not found.");
    }));
}

// Written out because QTEST_MAIN would create a plain QApplication, and
// exceptionFromAHandlerIsRecordedAndShown() needs the boundary of this one.
int main(int argc, char **argv)
{
    // The application's own object, with its exception boundary.
    MarvolaApplication app(argc, argv);
    // Created after the application, as widgets and fonts need one. qExec() returns the number of
    // failed tests, which becomes the exit code, so 0 means that all passed.
    TestMainApp test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_main_app.moc"
