/*
 * Drives a real song library page, backed by a temporary SQLite database, with clicks, keys and
 * direct calls, then checks what the user sees, what the host callbacks receive and what the
 * database holds. Each page test builds its own Library, fills the repositories, calls open() and
 * then acts. The page reads songs through a wrapper that counts summary listings and can throw,
 * while the tests save and inspect songs through the SQLite repository underneath it. A save made
 * after open() therefore reaches the screen once the page reloads.
 */
#include "../../data/local/local_fixtures.h"
#include "app/core/errors/user_facing_error.h"
#include "app/features/library/song_card_delegate.h"
#include "app/features/library/song_library_page.h"
#include "app/features/library/song_list_model.h"
#include "support/screenshots.h"

#include <QApplication>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QtTest>

using namespace marvola;
using namespace fixtures;

namespace {

// Builds on the fixture's record so that the remaining fields stay valid, then swaps in the given
// title and artist. The revision and the download time are cleared together with the state change,
// so the record is consistently one whose content is not on the device.
LocalSongRecord metadataOnly(const QString &id, const QString &title, const QString &artist)
{
    LocalSongRecord::Fields fields = song(id).fields();
    fields.song = Song({.id = id, .organizationId = organization, .title = title, .artist = artist,
                        .createdBy = "me", .createdAt = at(0)});
    fields.currentRevision.reset();
    fields.downloadState = LocalDownloadState::metadataOnly;
    fields.downloadedAt.reset();
    return LocalSongRecord(fields);
}

// The SQLite repository, counting listings and failing on demand.
struct WatchedSongs : LocalSongRepository {
    SqliteLocalSongRepository &inner;
    int listings = 0;
    bool failList = false;
    bool failWrites = false;

    explicit WatchedSongs(SqliteLocalSongRepository &songs) : inner(songs) {}
    std::optional<LocalSongRecord> getByLocalId(const QString &id) override { return inner.getByLocalId(id); }
    QList<LocalSongRecord> listByOrganization(const QString &org, bool trashed) override
    {
        return inner.listByOrganization(org, trashed);
    }
    // The one listing that is counted and can fail. The counter goes up before the throw, so a
    // failed load counts as well; editorClosingReloadsOnlyALivePage() compares this counter to
    // detect a reload.
    QList<LocalSongSummary> listSummariesByOrganization(const QString &org, bool trashed) override
    {
        ++listings;
        if (failList)
            throw SqlError("database disk image is malformed");
        return inner.listSummariesByOrganization(org, trashed);
    }
    QList<SongRevision> listRevisions(const QString &id) override { return inner.listRevisions(id); }
    void publish(const LocalSongRecord &record) override { inner.publish(record); }
    // The flag is read on every call, so a test can open the page normally and switch failures on
    // later. Throwing before the inner call leaves the database as it was, which
    // repositoryFailuresShowAMessage() relies on.
    void trash(const QString &id, Timestamp at) override
    {
        if (failWrites)
            throw SqlError("disk I/O error");
        inner.trash(id, at);
    }
    void restore(const QString &id, Timestamp at) override
    {
        if (failWrites)
            throw SqlError("disk I/O error");
        inner.restore(id, at);
    }
};

// Bundles the storage, the recorded callbacks and the page for one test. Member order matters:
// members are destroyed in reverse, so the page goes first, while the repositories it points to
// and the members its callbacks write to still exist. The database outlives the repositories for
// the same reason.
struct Library {
    TempDatabase temp;
    SqliteLocalSongRepository songs{*temp.database};
    SqliteLocalSetlistRepository setlists{*temp.database};
    WatchedSongs watched{songs};
    QList<LocalSongRecord> opened;
    QStringList synchronized;
    int setlistOpenings = 0;
    QList<std::optional<LocalSongRecord>> edited;
    std::function<void()> editorClosed; // kept while the editor is "open"
    // With true, the edit callback reports the editor as closed before it returns. With false, the
    // closing callback is stored in editorClosed, so a test can decide when it runs, even after
    // the page is destroyed.
    bool closeEditorAtOnce = true;
    // Holds the latest confirmation the page requested, including one that was declined, because
    // the callback stores it before answering with confirm.
    std::optional<TrashConfirmation> asked;
    bool confirm = true;
    bool askForReal = false;
    bool printable = false;
    QList<QStringList> printed;
    std::unique_ptr<SongLibraryPage> page;

    // Set the flags of this struct that shape the inputs, askForReal and printable, before calling
    // this, because they are read here once. The other switches are read when a callback or
    // repository call happens and can change while the page is open.
    void open(bool canEdit = true)
    {
        SongLibraryInputs inputs;
        inputs.songs = &watched;
        inputs.setlists = &setlists;
        inputs.organizationId = organization;
        inputs.canEdit = canEdit;
        inputs.onOpenSong = [this](const LocalSongRecord &r) { opened << r; };
        inputs.onEditSong = [this](const std::optional<LocalSongRecord> &record, std::function<void()> closed) {
            edited << record;
            if (closeEditorAtOnce)
                closed();
            else
                editorClosed = std::move(closed);
        };
        inputs.synchronizeSetlist = [this](const QString &id) { synchronized << id; };
        inputs.onOpenSetlists = [this] { ++setlistOpenings; };
        // Left unset, the page has no print button at all, which
        // printTakesTheSelectedSongsElseAllListed() checks first.
        if (printable)
            inputs.onPrint = [this](QWidget *, const QStringList &ids) { printed << ids; };
        // Answering inside the callback makes a trash action finish before runAction() returns, so
        // tests can check the result on the next line. When askForReal is set, the input stays
        // empty and the page shows its own confirmation dialog instead.
        if (!askForReal) {
            inputs.confirmTrash = [this](QWidget *, const TrashConfirmation &c, std::function<void(bool)> answer) {
                asked = c;
                answer(confirm);
            };
        }
        page = std::make_unique<SongLibraryPage>(inputs);
        page->resize(900, 700);
        page->show();
    }
    // Returns null when the current page has no such child, and needs an open page. Several tests
    // use the null result itself to show that a button or dialog does not exist.
    template <typename T>
    T *find(const QString &name) const { return page->findChild<T *>(name); }
    QString view() const { return find<QStackedWidget>("song-library-body")->currentWidget()->objectName(); }
    QListView *list() const { return find<QListView>("song-library-scroll"); }
    QStringList openedIds() const
    {
        QStringList ids;
        for (const LocalSongRecord &record : opened)
            ids << record.song().id();
        return ids;
    }
    // Reads the ids from the model behind the list view, in row order, so the result reflects both
    // the sorting and the current search. The role number is the one under which the model returns
    // a song's id.
    QStringList shownIds() const
    {
        QStringList ids;
        for (int row = 0; row < list()->model()->rowCount(); ++row)
            ids << list()->model()->index(row, 0).data(Qt::UserRole + 1).toString();
        return ids;
    }
    const LocalSongSummary &summary(const QString &id) const
    {
        for (const LocalSongSummary &song : page->songs()) {
            if (song.id == id)
                return song;
        }
        qFatal("no such song");
    }
    // Sends a real mouse event to the viewport, because item views receive their mouse input
    // there. The position comes from the delegate's own geometry, shifted left of the card's
    // centre, away from the actions button. The song must be listed, as the rectangle is looked up
    // through its index.
    void click(const QString &id, Qt::MouseButton button = Qt::LeftButton) const
    {
        const QRect item = list()->visualRect(page->indexOfSong(id));
        QTest::mouseClick(list()->viewport(), button, {}, SongCardDelegate::cardArea(item).center() - QPoint(40, 0));
    }
    void clickActions(const QString &id) const
    {
        const QRect item = list()->visualRect(page->indexOfSong(id));
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, SongCardDelegate::actionsArea(item).center());
    }
    // Searches from the top-level window, so the label is found wherever in the window it is
    // placed. An empty string can mean that there is no bar or that its text is empty.
    QString snackBar() const
    {
        auto *bar = page->window()->findChild<QLabel *>("snack-bar");
        return bar ? bar->text() : QString();
    }
};

// Gives null both when no popup is open and when the active popup is not a menu. Callers verify
// the result before passing it to texts(), which dereferences it.
QMenu *openMenu()
{
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

QStringList texts(const QMenu *menu)
{
    QStringList out;
    for (const QAction *action : menu->actions())
        out << action->text();
    return out;
}

} // namespace

// Qt Test runs the private slots as test functions in the order declared here. A slot ending in
// _data fills the table for the test of the same name, which then runs once per row, and cleanup()
// runs after every one of those runs.
class TestSongLibraryPage : public QObject {
    Q_OBJECT

private slots:
    // A fixed font and size keep text widths from following the desktop's default font. Both the
    // reference image in screenshot() and the measured title widths in
    // titlesArePaintedAsPlainText() depend on them.
    void initTestCase() { QApplication::setFont(QFont(QStringLiteral("Noto Sans"), 10)); }
    void cleanup();
    void textsForCountsAndTrash();
    void screenshot();
    void emptyAndCount();
    void searchMatchesTitleOrArtist();
    void searchKeepsUpWithTyping();
    void permissionsShapeTheActions();
    void notDownloadedSongsCannotOpen();
    void trashingRemovesFromSetlistsAndRestoreBringsBack();
    void menuActionRunsAfterItsMenuClosed_data();
    void menuActionRunsAfterItsMenuClosed();
    void menuKeysOpenTheCurrentSongsActions_data();
    void menuKeysOpenTheCurrentSongsActions();
    void enterOpensTheCurrentSongWithItsFullRecord();
    void printTakesTheSelectedSongsElseAllListed();
    void tabLeadsFromSearchToTheList();
    void repositoryFailuresShowAMessage_data();
    void repositoryFailuresShowAMessage();
    void failedLoadShowsTheFailureView();
    void titlesArePaintedAsPlainText();
    void editorClosingReloadsOnlyALivePage();
    void songGoneBeforeOpeningShowsAMessage();
    void dialogsOpenWithoutBlocking();
};

// Closes popups until none is active, since they can be stacked. A failed check returns from its
// test early and may leave a menu open, which openMenu() would then find in the next test.
void TestSongLibraryPage::cleanup()
{
    for (QWidget *popup = QApplication::activePopupWidget(); popup; popup = QApplication::activePopupWidget())
        popup->close();
}

void TestSongLibraryPage::textsForCountsAndTrash()
{
    QCOMPARE(songCountText(1), QString("1 song on this device"));
    QCOMPARE(songCountText(4), QString("4 songs on this device"));
    QCOMPARE(searchQuery("  AMA "), QString("ama"));
    QCOMPARE(trashConfirmation("Grace", {}).text, QString("Are you sure you want to move this song to trash?"));
    QCOMPARE(trashConfirmation("Grace", {}).title, QString::fromUtf16(u"Move \u201CGrace\u201D to trash?"));
    // Each entry is a setlist's id, title and number of placements. One setlist with 2 placements
    // names the number, while a single placement speaks of "the song" instead. Below, three
    // setlists with 1 placement each add up to 3 placements from 3 setlists, listed by title.
    QCOMPARE(trashConfirmation("Grace", {{"a", "Sunday", 2}}).text.section('\n', 0, 0),
             QString("This will also permanently remove all 2 placements from this setlist:"));
    QCOMPARE(trashConfirmation("Grace", {{"a", "Sunday", 1}}).text.section('\n', 0, 0),
             QString("This will also permanently remove the song from this setlist:"));
    const QString three = trashConfirmation("Grace", {{"a", "A", 1}, {"b", "B", 1}, {"c", "C", 1}}).text;
    QCOMPARE(three, QString::fromUtf16(u"This will also permanently remove all 3 placements from these 3 setlists:\n"
                                       u"\u2022 A\n\u2022 B\n\u2022 C\n"
                                       u"Restoring the song later will not add it back to these setlists."));
}

void TestSongLibraryPage::emptyAndCount()
{
    Library library;
    library.open();
    QCOMPARE(library.view(), QString("song-library-empty"));
    QVERIFY(!library.find<QLineEdit>("song-library-search")->isVisible());
    // The song goes straight into the repository, so the open page knows nothing of it until
    // reload() is called.
    library.songs.save(song("s1", "Amazing Grace", "Trad"));
    library.page->reload();
    QCOMPARE(library.view(), QString("song-library-list"));
    bool found = false;
    for (QLabel *label : library.page->findChildren<QLabel *>())
        found = found || (label->isVisible() && label->text() == "1 song on this device");
    QVERIFY(found);
}

void TestSongLibraryPage::searchMatchesTitleOrArtist()
{
    Library library;
    library.songs.save(song("s1", "Amazing Grace", "Trad"));
    library.songs.save(song("s2", "River", "Obama Band"));
    library.songs.save(song("s3", "Other", "Someone"));
    library.open();
    // Finds the count by its visible text, since the label is not looked up by an object name. An
    // empty string means that no such label is showing.
    const auto countShown = [&] {
        for (QLabel *label : library.page->findChildren<QLabel *>()) {
            if (label->isVisible() && label->text().endsWith("on this device"))
                return label->text();
        }
        return QString();
    };
    // The query is trimmed and matched without regard to case. "ama" is found in the title
    // "Amazing Grace" and in the artist "Obama Band", but in neither field of s3, so s1 and s2
    // remain.
    library.find<QLineEdit>("song-library-search")->setText("  AMA ");
    QCOMPARE(library.shownIds(), (QStringList{"s1", "s2"}));
    QVERIFY(library.page->indexOfSong("s1").isValid());
    QVERIFY(!library.page->indexOfSong("s3").isValid());
    QCOMPARE(countShown(), QString("3 songs on this device")); // the whole view, not the matches
    QVERIFY(library.find<QToolButton>("song-library-clear-search")->isVisible());
    library.find<QLineEdit>("song-library-search")->setText("zzz ");
    QVERIFY(library.find<QWidget>("song-library-no-results")->isVisible());
    QVERIFY(!library.list()->isVisible());
    QVERIFY(library.find<QLineEdit>("song-library-search")->isVisible());
    bool quoted = false;
    // The message quotes the text as typed, with the trailing space that the search itself
    // ignores.
    for (QLabel *label : library.page->findChildren<QLabel *>())
        quoted = quoted || (label->isVisible() && label->text() == QString::fromUtf16(u"Nothing matches \u201Czzz \u201D."));
    QVERIFY(quoted);
    library.find<QToolButton>("song-library-clear-search")->click();
    QCOMPARE(library.find<QLineEdit>("song-library-search")->text(), QString());
    // Clearing brings back all songs in title order: Amazing Grace, Other, River. That is why s3
    // comes before s2.
    QCOMPARE(library.shownIds(), (QStringList{"s1", "s3", "s2"}));
    QVERIFY(!library.find<QToolButton>("song-library-clear-search")->isVisible());
}

// Feeds a single model a series of queries and compares its rows with a plain scan over all songs
// after each step. Keeping the same model is the point: a result derived wrongly from the previous
// query would show here. After "grac" the rows are 0, 1, 3 and 4; "ma" must then give 0, 1 and 2,
// so row 2 has to come back although the previous result lacked it.
void TestSongLibraryPage::searchKeepsUpWithTyping()
{
    QList<LocalSongSummary> songs;
    const QStringList titles = {"Amazing Grace", "Gracefully", "Old Rugged Cross", "Graceland", "Cross Road"};
    const QStringList artists = {"Trad", "Mazurka", "Amadeus", "Paul", "Grace Band"};
    for (int i = 0; i < titles.size(); ++i)
        songs.append({.id = QString::number(i), .title = titles[i], .artist = artists[i]});
    SongListModel model;
    model.setSongs(songs);
    // Narrowing, widening back, unrelated, and clearing, as a user types.
    for (const QString typed : {"g", "gr", "gra", "grace", "grac", "ma", "maz", "a", "", "cross", "ross r", "o", ""}) {
        model.setQuery(searchQuery(typed));
        QStringList expected;
        for (const LocalSongSummary &song : songs) {
            if (song.title.toLower().contains(typed) || song.artist.toLower().contains(typed))
                expected << song.id;
        }
        QStringList shown;
        for (int row = 0; row < model.rowCount(); ++row)
            shown << model.index(row).data(SongListModel::SongIdRole).toString();
        QVERIFY2(shown == expected, qPrintable(typed + ": " + shown.join(',') + " != " + expected.join(',')));
    }
}

void TestSongLibraryPage::permissionsShapeTheActions()
{
    Library library;
    library.songs.save(song("s1"));
    library.open(false);
    QCOMPARE(library.page->actionsFor(library.page->songs().front()), QStringList{"history"});
    QVERIFY(!library.find<QToolButton>("song-library-trash-toggle")->isVisible());
    QVERIFY(!library.find<QToolButton>("song-library-add")->isVisible());
    library.clickActions("s1");
    QVERIFY(openMenu());
    QCOMPARE(texts(openMenu()), QStringList{"Revision history"});

    Library editor;
    editor.songs.save(song("s1"));
    editor.open(true);
    QCOMPARE(editor.page->actionsFor(editor.page->songs().front()), (QStringList{"edit", "history", "trash"}));
    // Calling click() on the button needs no mouse event, so the menu still open on the first page
    // cannot get in its way. Adding hands the editor an empty optional, where editing passes the
    // existing record.
    editor.find<QToolButton>("song-library-add")->click();
    QCOMPARE(editor.edited, (QList<std::optional<LocalSongRecord>>{std::nullopt}));
}

// A song known by its metadata alone has nothing to read, edit or show a history of, so moving it
// to trash is its one remaining action. The subtitle says so, and the same words reach screen
// readers through the accessible text.
void TestSongLibraryPage::notDownloadedSongsCannotOpen()
{
    Library library;
    library.songs.save(metadataOnly("s1", "Remote", "Band"));
    library.open();
    const LocalSongSummary &remote = library.page->songs().front();
    QCOMPARE(songCardSubtitle(remote), QString::fromUtf16(u"Band \u00B7 Not downloaded"));
    QCOMPARE(library.page->indexOfSong("s1").data(Qt::AccessibleTextRole).toString(),
             QString::fromUtf16(u"Remote, Band \u00B7 Not downloaded"));
    QCOMPARE(library.page->actionsFor(remote), QStringList{"trash"});
    library.click("s1");
    QVERIFY(library.opened.isEmpty());
}

void TestSongLibraryPage::trashingRemovesFromSetlistsAndRestoreBringsBack()
{
    Library library;
    library.songs.save(song("s1", "Grace"));
    library.songs.save(song("s2", "Other"));
    // s1 is placed twice and s2 once, so trashing s1 must remove two items and leave one.
    library.setlists.save(setlist("L", "Sunday", {item("L", "a", 0, "s1", "s1-r1"), item("L", "b", 1, "s1", "s1-r1"),
                                                  item("L", "c", 2, "s2", "s2-r1")}));
    library.open();
    library.click("s1");
    QCOMPARE(library.openedIds(), QStringList{"s1"});

    library.confirm = false; // Cancel changes nothing
    library.page->runAction("s1", "trash");
    QCOMPARE(library.page->songs().size(), 2);

    library.confirm = true;
    library.page->runAction("s1", "trash");
    QVERIFY(library.asked->text.startsWith("This will also permanently remove all 2 placements from this setlist:"));
    QCOMPARE(library.page->songs().size(), 1);
    // The setlist is handed over for synchronizing once, although two of its items were removed.
    QCOMPARE(library.synchronized, QStringList{"L"});
    QCOMPARE(library.setlists.getById("L")->setlist.items().size(), 1);

    library.find<QToolButton>("song-library-trash-toggle")->click();
    QVERIFY(library.page->showingTrash());
    QCOMPARE(library.page->songs().size(), 1);
    QCOMPARE(library.page->actionsFor(library.page->songs().front()), (QStringList{"history", "restore"}));
    library.click("s1"); // disabled in the trash
    // The list still holds the single opening from before the trash was shown, so this click added
    // nothing.
    QCOMPARE(library.openedIds(), QStringList{"s1"});
    library.page->runAction("s1", "restore");
    QCOMPARE(library.view(), QString("song-library-trash-empty"));
    library.page->setShowingTrash(false);
    QCOMPARE(library.page->songs().size(), 2);
    QCOMPARE(library.setlists.getById("L")->setlist.items().size(), 1); // not added back
}

void TestSongLibraryPage::menuActionRunsAfterItsMenuClosed_data()
{
    QTest::addColumn<bool>("inTrash");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<SongStatus>("after");
    QTest::newRow("move to trash") << false << "Move to trash" << SongStatus::trashed;
    QTest::newRow("restore") << true << "Restore" << SongStatus::active;
}

// Choosing a menu entry must not change the list while the menu is still handling the choice. The
// test looks at the state inside the action's signal, then lets the event loop run and checks that
// the action took effect and the menu was deleted. s2 starts with the same status as s1 and so
// stays listed afterwards.
void TestSongLibraryPage::menuActionRunsAfterItsMenuClosed()
{
    QFETCH(bool, inTrash);
    QFETCH(QString, entry);
    QFETCH(SongStatus, after);
    Library library;
    library.songs.save(song("s1", "Grace", "A", std::nullopt, inTrash ? SongStatus::trashed : SongStatus::active));
    library.songs.save(song("s2", "Other", "B", std::nullopt, inTrash ? SongStatus::trashed : SongStatus::active));
    library.open();
    library.page->setShowingTrash(inTrash);

    library.clickActions("s1");
    // The guarded pointer becomes null when the menu is deleted, so it can be tested later without
    // touching a dead object.
    const QPointer<QMenu> menu = openMenu();
    QVERIFY(menu);
    QAction *chosen = nullptr;
    for (QAction *action : menu->actions())
        chosen = action->text() == entry ? action : chosen;
    QVERIFY(chosen);
    // Runs right after the page's own handler of the entry.
    bool menuAliveInItsSignal = false;
    bool rowsUntouchedInItsSignal = false;
    // Qt calls directly connected slots in the order they were connected, and the page connected
    // its own when it built the menu. Had that handler changed the list at once, s1 would already
    // be missing here.
    connect(chosen, &QAction::triggered, chosen, [&] {
        menuAliveInItsSignal = !menu.isNull();
        rowsUntouchedInItsSignal = library.page->indexOfSong("s1").isValid();
    });
    menu->setActiveAction(chosen);
    QTest::keyClick(menu, Qt::Key_Return);
    QVERIFY(menuAliveInItsSignal);
    QVERIFY(rowsUntouchedInItsSignal);

    // The action runs from the event loop, so this has to wait instead of checking once.
    QTRY_VERIFY(!library.page->indexOfSong("s1").isValid());
    QTRY_VERIFY(menu.isNull()); // freed once closed
    QCOMPARE(library.songs.getByLocalId("s1", true)->song().status(), after);
    QCOMPARE(library.shownIds(), QStringList{"s2"});
}

void TestSongLibraryPage::menuKeysOpenTheCurrentSongsActions_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("menu key") << int(Qt::Key_Menu) << Qt::KeyboardModifiers();
    QTest::newRow("shift+f10") << int(Qt::Key_F10) << Qt::KeyboardModifiers(Qt::ShiftModifier);
}

// The two songs offer different actions, which lets the menu's entries reveal which song it
// belongs to. Moving down from s1 makes s2 current, and its menu has the single trash entry; going
// back to s1 must bring the full set.
void TestSongLibraryPage::menuKeysOpenTheCurrentSongsActions()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    Library library;
    library.songs.save(song("s1", "Alpha"));
    library.songs.save(metadataOnly("s2", "Beta", "Band"));
    library.open();
    QListView *list = library.list();
    list->setFocus();
    list->setCurrentIndex(library.page->indexOfSong("s1"));
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key(key), modifiers);
    QVERIFY(openMenu());
    QCOMPARE(texts(openMenu()), QStringList{"Move to trash"}); // the current song's, not the first's
    openMenu()->close();
    list->setCurrentIndex(library.page->indexOfSong("s1"));
    QTest::keyClick(list, Qt::Key(key), modifiers);
    QVERIFY(openMenu());
    QCOMPARE(texts(openMenu()), (QStringList{"Edit", "Revision history", "Move to trash"}));
}

void TestSongLibraryPage::enterOpensTheCurrentSongWithItsFullRecord()
{
    Library library;
    library.songs.save(song("s1", "Alpha"));
    // The revision carries text of its own, so comparing the opened record with the stored one
    // shows that the page fetched the complete record and not just the summary it lists.
    library.songs.save(song("s2", "Beta", "B", revision("s2", "s2-r1", 1, "{title: Beta}\n[D]Full text")));
    library.songs.save(metadataOnly("s3", "Gamma", "Band"));
    library.open();
    QListView *list = library.list();
    list->setFocus();
    list->setCurrentIndex(library.page->indexOfSong("s1"));
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(library.openedIds(), QStringList{"s2"});
    QCOMPARE(library.opened.front(), *library.songs.getByLocalId("s2"));
    QTest::keyClick(list, Qt::Key_Down);
    // Key_Enter is the keypad key and Key_Return the main one; both have to open a song, so the
    // test uses each of them.
    QTest::keyClick(list, Qt::Key_Enter); // not downloaded: stays
    QCOMPARE(library.openedIds(), QStringList{"s2"});
    QTest::keyClick(list, Qt::Key_Home);
    QTest::keyClick(list, Qt::Key_Enter);
    QCOMPARE(library.openedIds(), (QStringList{"s2", "s1"}));
}

void TestSongLibraryPage::printTakesTheSelectedSongsElseAllListed()
{
    Library library;
    library.open();
    QVERIFY(!library.find<QToolButton>("song-library-print")); // nothing to print with
    // Destroys the first page before the second is opened. Assigning a new page in open() would
    // otherwise build it while the old one still exists.
    library.page.reset();

    library.songs.save(song("s1", "Alpha"));
    library.songs.save(song("s2", "Beta"));
    library.songs.save(metadataOnly("s3", "Gamma", "Band"));
    library.songs.save(song("s4", "Delta"));
    library.printable = true;
    library.open();
    auto *print = library.find<QToolButton>("song-library-print");
    QVERIFY(print);
    QCOMPARE(print->shortcut(), QKeySequence(QKeySequence::Print));
    // Nothing selected: every listed song that can be read here, in list order.
    print->click();
    // By title the list runs Alpha, Beta, Delta, Gamma. s3 is Gamma and not downloaded, so it is
    // left out and s1, s2, s4 remain.
    QCOMPARE(library.printed, (QList<QStringList>{{"s1", "s2", "s4"}}));
    // Two songs chosen with Ctrl: just those, still in list order.
    QListView *list = library.list();
    // s4 is selected before s1 on purpose: the printed order s1, s4 then has to come from the list
    // and not from the order of selection.
    list->selectionModel()->select(library.page->indexOfSong("s4"), QItemSelectionModel::Select);
    list->selectionModel()->select(library.page->indexOfSong("s1"), QItemSelectionModel::Select);
    print->click();
    QCOMPARE(library.printed.back(), (QStringList{"s1", "s4"}));
    // A search narrows what "all" means.
    list->clearSelection();
    library.find<QLineEdit>("song-library-search")->setText("Beta");
    QTRY_COMPARE(list->model()->rowCount(), 1);
    print->click();
    QCOMPARE(library.printed.back(), QStringList{"s2"});
}

void TestSongLibraryPage::tabLeadsFromSearchToTheList()
{
    Library library;
    library.songs.save(song("s1"));
    library.open();
    library.page->activateWindow();
    // Keyboard focus is reported for the active window, so the focus checks below would be
    // unreliable before the window is activated.
    QVERIFY(QTest::qWaitForWindowActive(library.page.get()));
    auto *search = library.find<QLineEdit>("song-library-search");
    search->setFocus();
    QTest::keyClick(search, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), library.list());
    // With text, the clear button comes first, then the list.
    search->setFocus();
    // The text has to match the fixture song. With no match the list is hidden behind the
    // no-results view and could not take the focus at the end.
    QTest::keyClicks(search, "tit");
    QTest::keyClick(search, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), library.find<QToolButton>("song-library-clear-search"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), library.list());
}

void TestSongLibraryPage::repositoryFailuresShowAMessage_data()
{
    QTest::addColumn<bool>("inTrash");
    QTest::addColumn<QString>("action");
    QTest::newRow("trash") << false << "trash";
    QTest::newRow("restore") << true << "restore";
}

void TestSongLibraryPage::repositoryFailuresShowAMessage()
{
    QFETCH(bool, inTrash);
    QFETCH(QString, action);
    Library library;
    library.songs.save(song("s1", "Grace", "A", std::nullopt, inTrash ? SongStatus::trashed : SongStatus::active));
    library.open();
    library.page->setShowingTrash(inTrash);
    // Failures are switched on after the page has loaded, so the error comes from the action
    // itself and not from opening.
    library.watched.failWrites = true;
    library.page->runAction("s1", action); // nothing escapes
    QCOMPARE(library.snackBar(), userFacingErrorMessage(SqlError("disk I/O error")));
    // Without this check, two empty strings would satisfy the comparison above.
    QVERIFY(!library.snackBar().isEmpty());
    QVERIFY(library.page->indexOfSong("s1").isValid());
    QCOMPARE(library.songs.getByLocalId("s1", true)->song().status(),
             inTrash ? SongStatus::trashed : SongStatus::active);
}

void TestSongLibraryPage::failedLoadShowsTheFailureView()
{
    Library library;
    library.songs.save(song("s1"));
    // Set before open(), so the very first load fails. The retry button then has to recover on the
    // same page once listing works again.
    library.watched.failList = true;
    library.open();
    QCOMPARE(library.view(), QString("song-library-error"));
    QVERIFY(library.snackBar().isEmpty()); // the view is the message
    library.watched.failList = false;
    library.find<QPushButton>("song-library-retry")->click();
    QCOMPARE(library.view(), QString("song-library-list"));
    QCOMPARE(library.shownIds(), QStringList{"s1"});
}

// Markup in a title must appear literally. Both songs share the word "Wide", so a title drawn as
// rich text would end at about the same place as the plain one, while literal tags push its end to
// the right.
void TestSongLibraryPage::titlesArePaintedAsPlainText()
{
    Library library;
    library.songs.save(song("s1", "<b>Wide</b>", "<i>Band</i>"));
    library.songs.save(song("s2", "Wide", "Band"));
    library.open();
    QCOMPARE(library.shownIds(), (QStringList{"s1", "s2"}));
    const QImage shot = library.list()->viewport()->grab().toImage();
    // The right end of the ink on the title line of a card.
    const auto titleInkEnd = [&](const QString &id) {
        const QRect item = library.list()->visualRect(library.page->indexOfSong(id));
        const QRect card = SongCardDelegate::cardArea(item);
        const QRect actions = SongCardDelegate::actionsArea(item);
        int end = -1;
        for (int y = card.top() + 4; y < card.center().y(); ++y) {
            for (int x = card.left() + 60; x < actions.left(); ++x) {
                if (qGray(shot.pixel(x, y)) < 110)
                    end = qMax(end, x);
            }
        }
        return end;
    };
    QFont bold = library.list()->font();
    bold.setBold(true);
    const int tags = QFontMetrics(bold).horizontalAdvance("<b></b>");
    QVERIFY(titleInkEnd("s2") > 0);
    // Half the width of the tags leaves room for differences in rendering. If the tags measured 60
    // pixels, s1 would have to end more than 30 pixels further right than s2.
    QVERIFY2(titleInkEnd("s1") > titleInkEnd("s2") + tags / 2, "the tags must show as text");
    QCOMPARE(library.page->indexOfSong("s1").data(Qt::AccessibleTextRole).toString(), QString("<b>Wide</b>, <i>Band</i>"));
}

// The editor's closing callback can be called long after it was handed out. With the page alive it
// must cause exactly one new listing; with the page destroyed it must do nothing, which the
// unchanged counter shows because the counter belongs to Library and not to the page.
void TestSongLibraryPage::editorClosingReloadsOnlyALivePage()
{
    Library library;
    library.songs.save(song("s1", "Grace"));
    library.closeEditorAtOnce = false;
    library.open();
    library.page->runAction("s1", "edit");
    QCOMPARE(library.edited.size(), 1);
    QCOMPARE(library.edited.front(), library.songs.getByLocalId("s1")); // the full record, read now
    const int before = library.watched.listings;
    library.editorClosed();
    QCOMPARE(library.watched.listings, before + 1); // a live page reloads

    library.page->runAction("s1", "edit");
    library.page.reset();
    const int listed = library.watched.listings;
    library.editorClosed(); // after the page is gone
    QCOMPARE(library.watched.listings, listed);
}

void TestSongLibraryPage::songGoneBeforeOpeningShowsAMessage()
{
    Library library;
    library.songs.save(song("s1", "Alpha"));
    library.songs.save(song("s2", "Beta"));
    library.open();
    // Deleting the row behind the page's back leaves it on screen. The click then looks up the
    // full record, finds none, shows the message and refreshes the list.
    library.temp.database->execute("DELETE FROM songs WHERE local_id = 's1'");
    library.click("s1");
    QVERIFY(library.opened.isEmpty());
    QCOMPARE(library.snackBar(), QString("This song is no longer on this device."));
    QCOMPARE(library.shownIds(), QStringList{"s2"});

    library.temp.database->execute("DELETE FROM songs WHERE local_id = 's2'");
    // The edit path meets the same missing record: no editor opens, and the refresh leaves an
    // empty library.
    library.page->runAction("s2", "edit");
    QVERIFY(library.edited.isEmpty());
    QCOMPARE(library.view(), QString("song-library-empty"));
}

void TestSongLibraryPage::dialogsOpenWithoutBlocking()
{
    Library library;
    // Must be set before open(), so that the page gets no confirmation callback and uses its own
    // dialog.
    library.askForReal = true;
    library.songs.save(song("s1", "Grace"));
    library.songs.save(song("s2", "Other"));
    library.open();

    library.page->runAction("s1", "history"); // returns with the dialog open
    auto *history = library.find<QDialog>("revision-history-dialog");
    QVERIFY(history && history->isVisible());
    QCOMPARE(history->windowTitle(), QString("Grace history"));
    QVERIFY(history->findChild<QPushButton *>("revision-history-s1-r1"));
    history->findChild<QPushButton *>("revision-history-s1-r1")->click();
    QVERIFY(history->findChild<QWidget *>("revision-source-s1-r1")->isVisible());
    history->accept();
    // The dialog is deleted through the event loop after it is accepted, so its disappearance has
    // to be waited for.
    QTRY_VERIFY(!library.find<QDialog>("revision-history-dialog"));

    library.page->runAction("s1", "trash");
    auto *confirmation = library.find<QDialog>("trash-song-confirmation");
    QVERIFY(confirmation && confirmation->isVisible());
    confirmation->findChild<QPushButton *>("trash-song-cancel")->click();
    QCOMPARE(library.page->songs().size(), 2);

    library.page->runAction("s1", "trash");
    QTRY_VERIFY(library.find<QDialog>("trash-song-confirmation"));
    // The confirmation must still apply to s1 after the rows beneath it were loaded afresh.
    library.page->reload(); // a refresh under the open dialog takes nothing away
    library.find<QDialog>("trash-song-confirmation")->findChild<QPushButton *>("trash-song-confirm")->click();
    QCOMPARE(library.shownIds(), QStringList{"s2"});
    QCOMPARE(library.songs.getByLocalId("s1", true)->song().status(), SongStatus::trashed);
}

void TestSongLibraryPage::screenshot()
{
    Library library;
    library.songs.save(song("s1", QString::fromUtf16(u"Lanterns on the Harbour"), "Marvola Band"));
    library.songs.save(song("s2", "Amazing Grace", "Traditional"));
    library.songs.save(metadataOnly("s3", "River Road", "The Generators"));
    library.open();
    library.page->resize(900, 600);
    // Gives pending layout and paint events time to run after the resize, before the page is
    // captured.
    QTest::qWait(10);
    compareWithReference(library.page->grab().toImage(), "song-library");
}

// Creates the application object and runs the slots. The moc file has to be included because the
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestSongLibraryPage)
#include "tst_song_library_page.moc"
