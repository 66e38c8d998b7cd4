/*
 * Drives the setlist editing page as a user would, against SQLite repositories on a temporary
 * database, and checks both what it shows and what it stores. The Editor fixture holds the
 * database, the page and a record of the callbacks the page makes. A test first stores songs and
 * the setlist "set-1", then opens the page, acts through clicks, keys or direct page calls, and
 * finally reads the setlist back. Storing has to come before opening, and the order of saves
 * matters too, since a song revision saved later leaves a pinned item behind it. Dialogs and some
 * saves need the event loop, so tests poll or wait briefly before they compare.
 */
#include "../../data/local/local_fixtures.h"
#include "app/features/setlists/add_song_dialog.h"
#include "app/features/setlists/item_details_dialog.h"
#include "app/features/setlists/setlist_editor_page.h"
#include "app/features/setlists/setlist_item_model.h"
#include "support/screenshots.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QtTest>

using namespace marvola;
using namespace fixtures;

namespace {

// The id is built from song and number, so rev("s1", 2) has the id "s1-r2", which the tests write
// out by hand. The number also goes into the song text, where the preview test looks for "revision
// 1" and "revision 3".
SongRevision rev(const QString &songId, int number, const QString &title, std::optional<int> duration = std::nullopt,
                 QStringList tags = {}, std::optional<QString> summary = std::nullopt)
{
    return SongRevision({.id = songId + "-r" + QString::number(number), .songId = songId, .revisionNumber = number,
                         .title = title, .artist = "Artist",
                         .chordProContent = QString("{title: %1}\n[G]line of revision %2").arg(title).arg(number),
                         .durationSeconds = duration, .tags = std::move(tags), .changeSummary = summary,
                         .createdBy = "local-profile", .createdAt = at(number)});
}

// Member order matters. The repositories are built on the database declared above them, and the
// page comes last so that it is destroyed first, while the repositories and lists it was given
// pointers and callbacks to still exist.
struct Editor {
    TempDatabase temp;
    SqliteLocalSongRepository songs{*temp.database};
    SqliteLocalSetlistRepository setlists{*temp.database};
    // Item indexes handed to onPerform, zero-based and in the order they were started.
    QList<int> performed;
    // One setlist id for each call of synchronizeSetlist; its length shows how many times the page
    // asked for a synchronization.
    QStringList synchronized;
    int leaves = 0;
    // Read only by open(), so it must be set before the page is opened.
    bool printable = false;
    QStringList printed;
    std::unique_ptr<SetlistEditorPage> page;

    // Stores a song whose current revision is `current`.
    void addSong(const QString &id, const SongRevision &current) { songs.save(song(id, current.title(), "Artist", current)); }

    // Writes "set-1" with items i1, i2 and so on at positions 0, 1 and so on. The songs need not
    // exist: the missing-revision test names s9-r4 without ever adding s9. The default status is
    // frozen, so items stay on the revision given here even if a newer one is saved later.
    void storeSetlist(const QList<QPair<QString, QString>> &songAndRevision, SetlistStatus status = SetlistStatus::frozen,
                      const QString &name = "Sunday")
    {
        QList<SetlistItem> items;
        for (int i = 0; i < songAndRevision.size(); ++i)
            items << item("set-1", QString("i%1").arg(i + 1), i, songAndRevision[i].first, songAndRevision[i].second);
        setlists.save(setlist("set-1", name, items, status));
    }

    // Can be called again to build a new page over the same database. A failed QVERIFY in here
    // leaves only this helper, not the test that called it.
    void open()
    {
        SetlistEditorInputs inputs;
        inputs.setlistId = "set-1";
        inputs.setlists = &setlists;
        inputs.songs = &songs;
        inputs.organizationId = organization;
        inputs.onPerform = [this](int index) { performed << index; };
        inputs.synchronizeSetlist = [this](const QString &id) { synchronized << id; };
        // Without the callback the page has no print button at all, which printOffersTheSetlist
        // checks.
        if (printable)
            inputs.printSetlist = [this](QWidget *, const QString &id) { printed << id; };
        page = std::make_unique<SetlistEditorPage>(inputs);
        QObject::connect(page.get(), &SetlistEditorPage::leaveRequested, [this] { ++leaves; });
        page->resize(900, 700);
        // Many checks use isVisible(), which is false for children of a window that is not shown,
        // so the page has to be on screen before a test goes on.
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    }

    // Looks up by object name below the page and gives null when there is none. The short
    // accessors and label() use the result directly, so the widget they name must exist.
    template <typename T>
    T *find(const QString &name) const { return page->findChild<T *>(name); }
    QListView *list() const { return find<QListView>("setlist-items"); }
    QPushButton *verifyButton() const { return find<QPushButton>("setlist-verify-offline"); }
    QPushButton *performButton() const { return find<QPushButton>("setlist-start-performance"); }
    // All three conditions are needed: the label may exist while hidden, and another message would
    // not count as this failure.
    bool failed() const
    {
        auto *error = find<QLabel>("setlist-editor-error");
        return error && error->isVisible() && error->text() == "Could not open this setlist.";
    }
    // Reads the database afresh on each call, so it shows what was saved rather than what the page
    // displays. It needs "set-1" to exist; tests that remove the setlist ask the repository
    // directly.
    Setlist stored() { return setlists.getById("set-1").value().setlist; }
    QStringList storedIds()
    {
        QStringList ids;
        // Kept in a named variable because a range-for over stored().items() would not keep the
        // temporary setlist alive if items() returns a reference.
        const Setlist current = stored();
        for (const SetlistItem &i : current.items())
            ids << i.id();
        return ids;
    }
    QString label(const QString &name) const { return find<QLabel>(name)->text(); }
    // Polls up to 50 times with 10 ms pauses, about half a second, and gives null if no visible
    // dialog of the type turns up. The pauses run the event loop, which a dialog opened from a
    // queued call needs. Hidden dialogs are passed over, so one closed but not yet deleted is not
    // returned.
    template <typename T>
    T *waitForDialog() const
    {
        T *found = nullptr;
        for (int i = 0; i < 50 && !(found && found->isVisible()); ++i) {
            for (T *dialog : page->findChildren<T *>()) {
                if (dialog->isVisible())
                    found = dialog;
            }
            if (!found || !found->isVisible())
                QTest::qWait(10);
        }
        return found && found->isVisible() ? found : nullptr;
    }
    // Same polling, but by object name, for dialogs that have no class of their own to search for,
    // such as the revision preview.
    QDialog *waitForNamedDialog(const QString &name) const
    {
        for (int i = 0; i < 50; ++i) {
            for (QDialog *dialog : page->findChildren<QDialog *>(name)) {
                if (dialog->isVisible())
                    return dialog;
            }
            QTest::qWait(10);
        }
        return nullptr;
    }
    // Needs the picker to be open or about to open. The click goes to the centre of the song's row
    // in the viewport, so the choice takes the same path as a user's. The song must still be in
    // the picker's list, even if the database has changed since.
    void pickInPicker(const QString &songId) const
    {
        auto *picker = waitForDialog<AddSongDialog>();
        QVERIFY(picker);
        auto *results = picker->findChild<QListView *>("setlist-song-results");
        const QModelIndex index = picker->indexOfSong(songId);
        QVERIFY(index.isValid());
        QTest::mouseClick(results->viewport(), Qt::LeftButton, {}, results->visualRect(index).center());
    }
    // Menu, Return and the reorder keys act on the current row, so tests call this before sending
    // a key to the list.
    void selectRow(int row) const
    {
        list()->setFocus();
        list()->setCurrentIndex(list()->model()->index(row, 0));
    }
    // Lets queued actions run.
    static void settle() { QTest::qWait(20); }
};

// Null when no popup is open, and also when the open popup is not a menu, because qobject_cast
// gives null in both cases.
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

// The menu is closed before the action runs, so a dialog opened by the action does not appear
// under an active popup. The return after the trigger means the failure at the end is reached only
// when no entry has the text.
void triggerMenuEntry(const QString &text)
{
    QMenu *menu = openMenu();
    QVERIFY(menu);
    for (QAction *action : menu->actions()) {
        if (action->text() == text) {
            menu->close();
            action->trigger();
            return;
        }
    }
    QFAIL(qPrintable("no menu entry " + text));
}

} // namespace

// Qt Test runs the slots in the order declared, and one with a _data partner once per row. Each
// test builds its own Editor and database, so no stored state passes from one to the next.
class TestSetlistEditorPage : public QObject {
    Q_OBJECT

private slots:
    // A fixed font keeps text sizes from following the machine's default. The reference picture
    // depends on them, and so does the button area worked out from the list's font.
    void initTestCase() { QApplication::setFont(QFont(QStringLiteral("Noto Sans"), 10)); }
    void cleanup();
    void showsSummaryItemsAndStates();
    void printOffersTheSetlist();
    void addingAppendsTheCurrentRevisionWithItsDuration();
    void removingTheFirstOfThreeRenumbers();
    void itemMenuOpensFromKeysAndMouse_data();
    void itemMenuOpensFromKeysAndMouse();
    void revisionPolicy_data();
    void revisionPolicy();
    void pickerQuery_data();
    void pickerQuery();
    void pickerWithoutSongs();
    void emptySetlistCannotVerifyOrPerform();
    void savedChangesClearTheVerification_data();
    void savedChangesClearTheVerification();
    void detailsDialog_data();
    void detailsDialog();
    void previewAndUseNewRevision_data();
    void previewAndUseNewRevision();
    void keyboardReordering_data();
    void keyboardReordering();
    void droppingMovesTheDraggedItem();
    void performsFromAnItemOnlyWhenOfflineReady();
    void missingRevisionIsShownAndBlocksPerformance();
    void setlistVanishingUnderTheScreen_data();
    void setlistVanishingUnderTheScreen();
    void songOrRevisionVanishingUnderTheScreen();
    void largeSetlistAndLongTexts();
    void leaveKeys();
    void screenshot();
};

void TestSetlistEditorPage::cleanup()
{
    // Runs after each test, including one that a failed check ended early with a menu open.
    // Closing one popup can make another the active one, so it repeats until there is none.
    for (QWidget *popup = QApplication::activePopupWidget(); popup; popup = QApplication::activePopupWidget())
        popup->close();
}

// Opens two pages over the same setlist, first without the print callback and then with it.
void TestSetlistEditorPage::printOffersTheSetlist()
{
    Editor editor;
    editor.addSong("s1", rev("s1", 1, "Grace", 240));
    editor.storeSetlist({{"s1", "s1-r1"}}, SetlistStatus::draft);
    editor.open();
    QVERIFY(!editor.find<QToolButton>("setlist-print"));
    // Destroys the first page before the next is made. Assigning the new page alone would build it
    // while the old one was still alive.
    editor.page.reset();

    editor.printable = true;
    editor.open();
    auto *print = editor.find<QToolButton>("setlist-print");
    QVERIFY(print);
    // Compared with the platform's standard print key instead of a written-out combination, so the
    // check holds where that key differs.
    QCOMPARE(print->shortcut(), QKeySequence(QKeySequence::Print));
    print->click();
    QCOMPARE(editor.printed, QStringList{"set-1"});
}

void TestSetlistEditorPage::showsSummaryItemsAndStates()
{
    Editor editor;
    editor.addSong("s1", rev("s1", 1, "Grace", 240));
    editor.addSong("s2", rev("s2", 1, "River", 125));
    editor.storeSetlist({{"s1", "s1-r1"}, {"s2", "s2-r1"}}, SetlistStatus::draft);
    // Saves "set-1" again under the same id, replacing the items just stored, because storeSetlist
    // cannot set an arrangement, a duration or notes.
    editor.setlists.save(Setlist({.id = "set-1", .organizationId = organization, .name = "Sunday", .status = SetlistStatus::draft,
                                  .createdBy = "me", .createdAt = at(0),
                                  .items = {SetlistItem({.id = "i1", .setlistId = "set-1", .songId = "s1", .songRevisionId = "s1-r1",
                                                         .position = 0, .arrangementLabel = "Acoustic", .plannedDurationSeconds = 240,
                                                         .notes = "Slow intro"}),
                                            SetlistItem({.id = "i2", .setlistId = "set-1", .songId = "s2", .songRevisionId = "s2-r1",
                                                         .position = 1, .plannedDurationSeconds = 125})}}));
    editor.open();
    // The total is the sum of the planned durations: 240 + 125 = 365 seconds, shown as 6:05.
    QCOMPARE(editor.label("setlist-summary-count"), QString::fromUtf16(u"2 songs \u00B7 6:05"));
    QCOMPARE(editor.label("setlist-revision-policy"), QString("Auto-updates revisions"));
    QCOMPARE(editor.label("setlist-offline-state"), QString("Verify before performance"));
    QCOMPARE(editor.find<QLabel>("setlist-editor-name")->toolTip(), QString("Sunday"));
    // A draft follows new revisions, so only pinning is offered; the two actions are alternatives
    // and just one shows at a time.
    QVERIFY(editor.find<QAction>("setlist-pin-revisions")->isVisible());
    QVERIFY(!editor.find<QAction>("setlist-follow-latest")->isVisible());
    const QModelIndex first = editor.page->indexOfItem("i1");
    QCOMPARE(first.data(SetlistItemModel::KeyRole).toString(), QString("setlist-item-i1"));
    QCOMPARE(first.data(Qt::DisplayRole).toString(), QString("Grace"));
    // The parts stand in a fixed order: artist, revision, arrangement, duration, notes. The 240
    // seconds appear as 4:00.
    QCOMPARE(first.data(SetlistItemModel::SubtitleRole).toString(),
             QString::fromUtf16(u"Artist \u00B7 revision 1 \u00B7 Acoustic \u00B7 4:00 \u00B7 Slow intro"));
    // The number shown counts from one, so position 1 gives 2.
    QCOMPARE(editor.page->indexOfItem("i2").data(SetlistItemModel::NumberRole).toInt(), 2);
    QVERIFY(!editor.performButton()->isEnabled());

    // Verifying has effects in three places: it asks for a synchronization, changes the state
    // label and enables performing. All of them are checked straight after the click, so they must
    // happen before it returns.
    editor.verifyButton()->click();
    QCOMPARE(editor.synchronized, QStringList{"set-1"});
    QCOMPARE(editor.label("setlist-offline-state"), QString("Offline ready"));
    QVERIFY(editor.performButton()->isEnabled());
    QVERIFY(editor.page->indexOfItem("i1").data(SetlistItemModel::OfflineReadyRole).toBool());
}

void TestSetlistEditorPage::addingAppendsTheCurrentRevisionWithItsDuration()
{
    Editor editor;
    for (const QString id : {"s1", "s2", "s3"})
        editor.addSong(id, rev(id, 1, "Song " + id, 200));
    // The newest revision is the one added, with its own duration.
    editor.addSong("s4", rev("s4", 1, "Fourth", 100));
    // Saving s4 again makes revision 2 its current one. The durations differ, 100 and 321, so a
    // planned duration copied from the wrong revision would show up below.
    editor.addSong("s4", rev("s4", 2, "Fourth", 321));
    editor.songs.save(song("gone", "Gone", "Artist", rev("gone", 1, "Gone"), SongStatus::trashed));
    editor.storeSetlist({{"s1", "s1-r1"}, {"s2", "s2-r1"}, {"s3", "s3-r1"}});
    editor.open();
    editor.find<QToolButton>("setlist-add-song")->click();
    auto *picker = editor.waitForDialog<AddSongDialog>();
    QVERIFY(picker);
    QVERIFY(!picker->indexOfSong("gone").isValid()); // trashed songs are not offered
    // Five songs are stored, but the trashed one is left out of the count as well as the list.
    QCOMPARE(picker->findChild<QLabel *>("setlist-song-result-count")->text(), QString("4 songs available"));
    QCOMPARE(picker->indexOfSong("s4").data(Qt::DisplayRole).toString(),
             QString::fromUtf16(u"Fourth\nArtist \u00B7 revision 2"));
    QCOMPARE(picker->indexOfSong("s4").data(SongPickerModel::KeyRole).toString(), QString("setlist-add-s4"));
    // The search field has the focus from the start, so the user can type without clicking first.
    QCOMPARE(picker->focusWidget(), picker->findChild<QLineEdit *>("setlist-song-search"));
    editor.pickInPicker("s4");
    // Runs the event loop until the item is stored, since picking only starts the change.
    QTRY_COMPARE(editor.stored().items().size(), 4);
    // The new item goes last: three items held positions 0 to 2, so it takes 3.
    const SetlistItem added = editor.stored().items().at(3);
    QCOMPARE(added.position(), 3);
    QCOMPARE(added.songId(), QString("s4"));
    QCOMPARE(added.songRevisionId(), QString("s4-r2"));
    QCOMPARE(added.plannedDurationSeconds(), std::optional<int>(321));
    QVERIFY(added.id().startsWith("setlist-item-"));
    // The prefix is 13 characters long, so mid(13) is what follows it. toLongLong gives 0 for text
    // that is not a number, so the check asks for a positive number there.
    QVERIFY(added.id().mid(13).toLongLong() > 0);
    QCOMPARE(editor.synchronized, QStringList{"set-1"});
    QVERIFY(editor.page->indexOfItem(added.id()).isValid());
    // The added item becomes the current row, so the next key press acts on it.
    QCOMPARE(editor.list()->currentIndex(), editor.page->indexOfItem(added.id()));
}

// After i1 goes, i2 and i3 keep their ids but move down to positions 0 and 1, leaving no gap at
// the front. One removal causes one synchronization.
void TestSetlistEditorPage::removingTheFirstOfThreeRenumbers()
{
    Editor editor;
    for (const QString id : {"s1", "s2", "s3"})
        editor.addSong(id, rev(id, 1, "Song " + id));
    editor.storeSetlist({{"s1", "s1-r1"}, {"s2", "s2-r1"}, {"s3", "s3-r1"}});
    editor.open();
    editor.selectRow(0);
    QTest::keyClick(editor.list(), Qt::Key_Menu);
    triggerMenuEntry("Remove");
    QTRY_COMPARE(editor.storedIds(), (QStringList{"i2", "i3"}));
    QCOMPARE(editor.stored().items().at(0).position(), 0);
    QCOMPARE(editor.stored().items().at(1).position(), 1);
    QCOMPARE(editor.synchronized, QStringList{"set-1"});
    QCOMPARE(editor.list()->model()->rowCount(), 2);
    // The first nine characters run up to and including the dot, so the check covers the count and
    // leaves the total time out.
    QCOMPARE(editor.label("setlist-summary-count").left(9), QString("2 songs \u00B7"));
}

// The newer column decides whether the item has a later revision, and with it whether the menu has
// two entries or three. Both variants are covered without crossing every way of opening with each.
void TestSetlistEditorPage::itemMenuOpensFromKeysAndMouse_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("newer");
    QTest::newRow("menu key") << "menu" << false;
    QTest::newRow("shift f10") << "shift-f10" << true;
    QTest::newRow("right click") << "right" << true;
    QTest::newRow("dots") << "dots" << false;
}

void TestSetlistEditorPage::itemMenuOpensFromKeysAndMouse()
{
    QFETCH(QString, how);
    QFETCH(bool, newer);
    Editor editor;
    editor.addSong("s1", rev("s1", 1, "Grace"));
    editor.storeSetlist({{"s1", "s1-r1"}});
    // Saved after the setlist, which is frozen, so i1 stays on s1-r1 and falls behind. That is
    // what brings the preview entry into the menu.
    if (newer)
        editor.addSong("s1", rev("s1", 2, "Grace"));
    editor.open();
    editor.selectRow(0);
    // The dots are painted by the delegate and are no widget of their own, so the place to click
    // is worked out from the card's rectangle.
    const QRect rect = editor.list()->visualRect(editor.page->indexOfItem("i1"));
    if (how == "menu")
        QTest::keyClick(editor.list(), Qt::Key_Menu);
    else if (how == "shift-f10")
        QTest::keyClick(editor.list(), Qt::Key_F10, Qt::ShiftModifier);
    else if (how == "right") {
        // The event is built by hand and sent to the viewport, with the position given both in
        // viewport coordinates, to find the row, and in global ones, to place the menu.
        QContextMenuEvent event(QContextMenuEvent::Mouse, rect.center(), editor.list()->viewport()->mapToGlobal(rect.center()));
        QApplication::sendEvent(editor.list()->viewport(), &event);
    } else
        QTest::mouseClick(editor.list()->viewport(), Qt::LeftButton, {}, SetlistItemCardDelegate::menuArea(rect).center());
    QVERIFY(openMenu());
    QCOMPARE(openMenu()->objectName(), QString("setlist-item-menu"));
    const QStringList expected = newer ? QStringList{"Item details", "Preview newer revision", "Remove"}
                                       : QStringList{"Item details", "Remove"};
    QCOMPARE(texts(openMenu()), expected);
    QVERIFY(editor.performed.isEmpty());
}

// Following changes the status to draft and moves items to their current revision; s2 has only
// one, so it stays at s2-r1. Pinning changes the status alone, so i1 stays at s1-r1 although s1-r2
// exists.
void TestSetlistEditorPage::revisionPolicy_data()
{
    QTest::addColumn<SetlistStatus>("status");
    QTest::addColumn<QString>("action");
    QTest::addColumn<SetlistStatus>("expectedStatus");
    QTest::addColumn<QStringList>("expectedRevisions");
    QTest::newRow("follow latest moves every item") << SetlistStatus::frozen << "setlist-follow-latest"
                                                    << SetlistStatus::draft << QStringList{"s1-r2", "s2-r1"};
    QTest::newRow("archived follows too") << SetlistStatus::archived << "setlist-follow-latest"
                                          << SetlistStatus::draft << QStringList{"s1-r2", "s2-r1"};
    QTest::newRow("pin changes no item") << SetlistStatus::draft << "setlist-pin-revisions" << SetlistStatus::frozen
                                         << QStringList{"s1-r1", "s2-r1"};
}

void TestSetlistEditorPage::revisionPolicy()
{
    QFETCH(SetlistStatus, status);
    QFETCH(QString, action);
    QFETCH(SetlistStatus, expectedStatus);
    QFETCH(QStringList, expectedRevisions);
    Editor editor;
    editor.addSong("s1", rev("s1", 1, "Grace"));
    editor.addSong("s2", rev("s2", 1, "River"));
    editor.addSong("s1", rev("s1", 2, "Grace"));
    // Stored after the newer revision, so the item is behind it whatever the status.
    editor.storeSetlist({{"s1", "s1-r1"}, {"s2", "s2-r1"}}, status);
    editor.open();
    QAction *entry = editor.find<QAction>(action);
    // An action that does not fit the status is hidden, so this also confirms that the row's
    // starting status offers it, archived included.
    QVERIFY(entry->isVisible());
    entry->trigger();
    QTRY_COMPARE(editor.stored().status(), expectedStatus);
    QStringList revisions;
    const Setlist stored = editor.stored();
    for (const SetlistItem &item : stored.items())
        revisions << item.songRevisionId();
    QCOMPARE(revisions, expectedRevisions);
    QCOMPARE(editor.synchronized, QStringList{"set-1"});
    QCOMPARE(editor.label("setlist-revision-policy"),
             expectedStatus == SetlistStatus::draft ? QString("Auto-updates revisions") : QString("Revisions pinned"));
    // The offered action switches with the status: a draft can be pinned, a frozen setlist cannot
    // be pinned again.
    QCOMPARE(editor.find<QAction>("setlist-pin-revisions")->isVisible(), expectedStatus == SetlistStatus::draft);
}

// The text is split at whitespace and a song must match each word, in its title, artist or tags,
// whatever the case. For "grACE" and "worship", s2 has the title but not the tag and s3 the tag
// but not the title, which leaves s1.
void TestSetlistEditorPage::pickerQuery_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("count");
    QTest::newRow("none") << "" << QStringList{"s1", "s2", "s3"} << "3 songs available";
    QTest::newRow("title word in other case and a tag, extra blanks")
        << "   grACE \t  worship  " << QStringList{"s1"} << "1 of 3 songs";
    QTest::newRow("artist") << "band" << QStringList{"s3"} << "1 of 3 songs";
    QTest::newRow("two songs") << "amazing" << QStringList{"s1", "s2"} << "2 of 3 songs";
    QTest::newRow("no match") << "zzz" << QStringList{} << "0 of 3 songs";
    // Blanks alone count as no search: all songs are listed and the label has the wording without
    // "of".
    QTest::newRow("only blanks") << "   " << QStringList{"s1", "s2", "s3"} << "3 songs available";
}

void TestSetlistEditorPage::pickerQuery()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, shown);
    QFETCH(QString, count);
    Editor editor;
    // The first two songs share a title and artist, so only the "worship" tag can tell them apart.
    editor.addSong("s1", rev("s1", 1, "Amazing Grace", std::nullopt, {"worship", "hymn"}));
    editor.addSong("s2", rev("s2", 1, "Amazing Grace", std::nullopt, {"hymn"}));
    editor.songs.save(song("s3", "Other", "The Band", rev("s3", 1, "Other", std::nullopt, {"worship"})));
    editor.storeSetlist({});
    editor.open();
    editor.find<QToolButton>("setlist-add-song")->click();
    auto *picker = editor.waitForDialog<AddSongDialog>();
    QVERIFY(picker);
    // The checks follow without a wait, so the list, the count and the empty message must all be
    // up to date when setText returns.
    picker->findChild<QLineEdit *>("setlist-song-search")->setText(typed);
    QStringList ids;
    for (const QString id : {"s1", "s2", "s3"}) {
        if (picker->indexOfSong(id).isValid())
            ids << id;
    }
    QCOMPARE(ids, shown);
    QCOMPARE(picker->findChild<QLabel *>("setlist-song-result-count")->text(), count);
    QCOMPARE(picker->findChild<QLabel *>("setlist-song-no-results")->isVisible(), shown.isEmpty());
    // This button goes by the raw text, not by the words in it. With only blanks typed the full
    // list is shown, and yet there is something to clear, so the button is visible.
    QCOMPARE(picker->findChild<QToolButton *>("setlist-song-search-clear")->isVisible(), !typed.isEmpty());
    if (!typed.isEmpty()) {
        picker->findChild<QToolButton *>("setlist-song-search-clear")->click();
        QCOMPARE(picker->findChild<QLineEdit *>("setlist-song-search")->text(), QString());
        QCOMPARE(picker->model()->rowCount(), 3);
    }
}

void TestSetlistEditorPage::pickerWithoutSongs()
{
    Editor editor;
    // Not downloaded: not offered.
    LocalSongRecord::Fields remote = song("s1").fields();
    // The song is known to the database but only its metadata is here, so the picker must treat it
    // as if there were no song to add.
    remote.downloadState = LocalDownloadState::metadataOnly;
    editor.songs.save(LocalSongRecord(remote));
    editor.storeSetlist({});
    editor.open();
    editor.find<QToolButton>("setlist-add-song")->click();
    auto *picker = editor.waitForDialog<AddSongDialog>();
    QVERIFY(picker);
    QVERIFY(!picker->findChild<QLineEdit *>("setlist-song-search")->isEnabled());
    QVERIFY(picker->findChild<QLabel *>("setlist-song-none")->isVisible());
    QCOMPARE(picker->findChild<QLabel *>("setlist-song-none")->text(), QString("Download a song before adding it."));
    QCOMPARE(picker->findChild<QLabel *>("setlist-song-result-count")->text(), QString("0 songs available"));
    // The dialog may be deleted once it closes, which would leave the plain pointer dangling. The
    // QPointer turns null instead, and the next check accepts either a deleted or a hidden dialog.
    QPointer<AddSongDialog> closing = picker;
    picker->findChild<QToolButton *>("setlist-song-picker-close")->click();
    QTRY_VERIFY(!closing || !closing->isVisible());
    QVERIFY(editor.stored().items().isEmpty());
}

// With no items, no revision is missing either, yet that must not count as ready: both buttons
// stay off and the stored flag stays false.
void TestSetlistEditorPage::emptySetlistCannotVerifyOrPerform()
{
    Editor editor;
    editor.storeSetlist({});
    editor.open();
    QVERIFY(editor.find<QLabel>("setlist-items-empty")->isVisible());
    QCOMPARE(editor.label("setlist-items-empty"), QString("Add songs to build this setlist."));
    QCOMPARE(editor.label("setlist-summary-count"), QString::fromUtf16(u"0 songs \u00B7 0:00"));
    QVERIFY(!editor.verifyButton()->isEnabled());
    QVERIFY(!editor.performButton()->isEnabled());
    QVERIFY(!editor.setlists.getById("set-1")->isOfflineReady());
}

// Each row makes one kind of change to a verified setlist. All but reordering clear the
// verification, even editing an item's details. Pinning starts from a draft because the action is
// hidden once the setlist is frozen.
void TestSetlistEditorPage::savedChangesClearTheVerification_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<SetlistStatus>("status");
    QTest::addColumn<bool>("stillReady");
    QTest::newRow("add") << "add" << SetlistStatus::frozen << false;
    QTest::newRow("remove") << "remove" << SetlistStatus::frozen << false;
    QTest::newRow("details") << "details" << SetlistStatus::frozen << false;
    QTest::newRow("update") << "update" << SetlistStatus::frozen << false;
    QTest::newRow("follow") << "follow" << SetlistStatus::frozen << false;
    QTest::newRow("pin") << "pin" << SetlistStatus::draft << false;
    QTest::newRow("reorder keeps it") << "reorder" << SetlistStatus::frozen << true;
}

void TestSetlistEditorPage::savedChangesClearTheVerification()
{
    QFETCH(QString, change);
    QFETCH(SetlistStatus, status);
    QFETCH(bool, stillReady);
    Editor editor;
    editor.addSong("s1", rev("s1", 1, "Grace"));
    editor.addSong("s2", rev("s2", 1, "River"));
    editor.addSong("s3", rev("s3", 1, "Third"));
    // Stored before the setlist is, so i1 is behind from the start. The update and follow rows
    // need that newer revision to move to.
    editor.addSong("s1", rev("s1", 2, "Grace"));
    editor.storeSetlist({{"s1", "s1-r1"}, {"s2", "s2-r1"}}, status);
    editor.open();
    // The setlist has to be ready first; otherwise the rows that expect the flag to be cleared
    // would pass without any change.
    editor.verifyButton()->click();
    QVERIFY(editor.performButton()->isEnabled());
    const QStringList before = editor.storedIds();

    // Each branch waits until its own change is in the database, so the checks after the chain do
    // not look at the state before it. Removal is compared at once, because runItemAction has
    // saved by the time it returns.
    if (change == "add") {
        editor.find<QToolButton>("setlist-add-song")->click();
        editor.pickInPicker("s3");
        QTRY_COMPARE(editor.stored().items().size(), 3);
    } else if (change == "remove") {
        editor.page->runItemAction("i2", "remove");
        QCOMPARE(editor.storedIds(), QStringList{"i1"});
    } else if (change == "details") {
        editor.page->runItemAction("i1", "details");
        auto *dialog = editor.waitForDialog<ItemDetailsDialog>();
        QVERIFY(dialog);
        dialog->findChild<QPlainTextEdit *>("setlist-item-notes")->setPlainText("Capo 2");
        dialog->findChild<QPushButton *>("setlist-item-details-save")->click();
        QTRY_COMPARE(editor.stored().items().at(0).notes(), std::optional<QString>("Capo 2"));
    } else if (change == "update") {
        editor.page->runItemAction("i1", "preview");
        QDialog *dialog = editor.waitForNamedDialog("setlist-update-preview");
        QVERIFY(dialog);
        dialog->findChild<QPushButton *>("setlist-confirm-update")->click();
        QTRY_COMPARE(editor.stored().items().at(0).songRevisionId(), QString("s1-r2"));
    } else if (change == "follow" || change == "pin") {
        editor.find<QAction>(change == "pin" ? "setlist-pin-revisions" : "setlist-follow-latest")->trigger();
        QTRY_COMPARE(editor.stored().status(), change == "pin" ? SetlistStatus::frozen : SetlistStatus::draft);
    } else if (change == "reorder") {
        editor.selectRow(0);
        QTest::keyClick(editor.list(), Qt::Key_Down, Qt::ControlModifier);
        QTRY_COMPARE(editor.storedIds(), (QStringList{"i2", "i1"}));
    }
    // Gives queued work time to finish, so that a second, unwanted synchronization would be seen
    // as well.
    Editor::settle();
    // The stored flag, the button and the label must agree; one left stale would let the user
    // start an unverified setlist or keep them from starting a ready one.
    QCOMPARE(editor.setlists.getById("set-1")->isOfflineReady(), stillReady);
    QCOMPARE(editor.performButton()->isEnabled(), stillReady);
    QCOMPARE(editor.label("setlist-offline-state"), stillReady ? QString("Offline ready") : QString("Verify before performance"));
    QCOMPARE(editor.synchronized, (QStringList{"set-1", "set-1"})); // the verification's, then the change's
    Q_UNUSED(before);
}

// A duration is either plain seconds or minutes and seconds, so 3:30 is 3 * 60 + 30 = 210. Text
// that is neither clears the duration and the dialog closes. A value that reads as a number but is
// zero or less is refused: the dialog stays open and the item keeps its 180 seconds.
void TestSetlistEditorPage::detailsDialog_data()
{
    QTest::addColumn<QString>("arrangement");
    QTest::addColumn<QString>("duration");
    QTest::addColumn<QString>("notes");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<std::optional<QString>>("expectedArrangement");
    QTest::addColumn<std::optional<int>>("expectedDuration");
    QTest::addColumn<std::optional<QString>>("expectedNotes");
    const std::optional<QString> none;
    // Only the ends are trimmed; the line break inside the notes is kept.
    QTest::newRow("trimmed values") << "  Acoustic " << " 240 " << "  Capo 2\nslow " << true
                                    << std::optional<QString>("Acoustic") << std::optional<int>(240)
                                    << std::optional<QString>("Capo 2\nslow");
    QTest::newRow("blanks clear") << "   " << "" << " " << true << none << std::optional<int>() << none;
    QTest::newRow("not a number clears") << "Full band" << "four minutes" << "" << true
                                         << std::optional<QString>("Full band") << std::optional<int>() << none;
    QTest::newRow("minutes and seconds") << "" << " 3:30 " << "" << true << none << std::optional<int>(210) << none;
    QTest::newRow("zero minutes and seconds stays open") << "" << "0:00" << "" << false << none << std::optional<int>(180)
                                                        << none;
    // 3:75 is not carried over to 4:15; it counts as unreadable, like the words above, and clears
    // the duration.
    QTest::newRow("seconds past 59 are not a time") << "" << "3:75" << "" << true << none << std::optional<int>() << none;
    QTest::newRow("zero stays open") << "x" << "0" << "" << false << none << std::optional<int>(180) << none;
    QTest::newRow("negative stays open") << "x" << " -5 " << "" << false << none << std::optional<int>(180) << none;
}

void TestSetlistEditorPage::detailsDialog()
{
    QFETCH(QString, arrangement);
    QFETCH(QString, duration);
    QFETCH(QString, notes);
    QFETCH(bool, closes);
    QFETCH(std::optional<QString>, expectedArrangement);
    QFETCH(std::optional<int>, expectedDuration);
    QFETCH(std::optional<QString>, expectedNotes);
    Editor editor;
    editor.addSong("s1", rev("s1", 1, "Grace"));
    // The item starts with 180 seconds, so a duration left alone can be told from one that was
    // cleared.
    editor.setlists.save(Setlist({.id = "set-1", .organizationId = organization, .name = "Sunday", .status = SetlistStatus::frozen,
                                  .createdBy = "me", .createdAt = at(0),
                                  .items = {SetlistItem({.id = "i1", .setlistId = "set-1", .songId = "s1", .songRevisionId = "s1-r1",
                                                         .position = 0, .plannedDurationSeconds = 180})}}));
    editor.open();
    editor.selectRow(0);
    QTest::keyClick(editor.list(), Qt::Key_Menu);
    triggerMenuEntry("Item details");
    QPointer<ItemDetailsDialog> dialog = editor.waitForDialog<ItemDetailsDialog>();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QString("Setlist item"));
    QCOMPARE(dialog->findChild<QLineEdit *>("setlist-item-duration")->text(), QString("180")); // filled from the item
    dialog->findChild<QLineEdit *>("setlist-item-arrangement")->setText(arrangement);
    dialog->findChild<QLineEdit *>("setlist-item-duration")->setText(duration);
    dialog->findChild<QPlainTextEdit *>("setlist-item-notes")->setPlainText(notes);
    dialog->findChild<QPushButton *>("setlist-item-details-save")->click();
    // A fixed wait rather than polling for the dialog to close, since some rows expect it to stay
    // open.
    Editor::settle();
    // Closed dialogs are deleted.
    QCOMPARE(dialog && dialog->isVisible(), !closes);
    if (!closes)
        QVERIFY(dialog->findChild<QLabel *>("setlist-item-duration-hint")->isVisible());
    // A refused duration holds back the whole form. In the "zero stays open" row the arrangement
    // "x" was typed too, but the stored item still has none.
    const SetlistItem stored = editor.stored().items().at(0);
    QCOMPARE(stored.arrangementLabel(), expectedArrangement);
    QCOMPARE(stored.plannedDurationSeconds(), expectedDuration);
    QCOMPARE(stored.notes(), expectedNotes);
    // Only a save that went through asks for a synchronization.
    QCOMPARE(editor.synchronized.size(), closes ? 1 : 0);
    // Cancelling after a refusal closes the dialog and leaves the stored item as it was.
    if (!closes) {
        dialog->findChild<QPushButton *>("setlist-item-details-cancel")->click();
        QTRY_VERIFY(!dialog || !dialog->isVisible());
        QCOMPARE(editor.stored().items().at(0).plannedDurationSeconds(), std::optional<int>(180));
    }
}

void TestSetlistEditorPage::previewAndUseNewRevision_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<std::optional<QString>>("summary");
    QTest::addColumn<QString>("expectedRevision");
    QTest::newRow("use") << "setlist-confirm-update" << std::optional<QString>("New bridge") << "s1-r3";
    QTest::newRow("keep") << "setlist-keep-revision" << std::optional<QString>() << "s1-r1";
}

void TestSetlistEditorPage::previewAndUseNewRevision()
{
    QFETCH(QString, button);
    QFETCH(std::optional<QString>, summary);
    QFETCH(QString, expectedRevision);
    Editor editor;
    editor.addSong("s1", rev("s1", 1, "Grace"));
    editor.storeSetlist({{"s1", "s1-r1"}});
    // The song goes from revision 1 to 3 with no 2 between them, so the numbers in the dialog must
    // come from the revisions themselves and not from counting up by one.
    editor.addSong("s1", rev("s1", 3, "Grace", std::nullopt, {}, summary));
    editor.open();
    const QModelIndex index = editor.page->indexOfItem("i1");
    QCOMPARE(index.data(SetlistItemModel::UpdateKeyRole).toString(), QString("setlist-update-i1"));
    // The painted "Preview newer revision" button opens it.
    const QRect area = SetlistItemCardDelegate::updateArea(editor.list()->visualRect(index), editor.list()->font(), true);
    QTest::mouseClick(editor.list()->viewport(), Qt::LeftButton, {}, area.center());
    QDialog *dialog = editor.waitForNamedDialog("setlist-update-preview");
    QVERIFY(dialog);
    QCOMPARE(dialog->findChild<QLabel *>("setlist-update-numbers")->text(), QString::fromUtf16(u"Revision 1 \u2192 3"));
    QCOMPARE(dialog->findChild<QLabel *>("setlist-update-summary")->text(),
             summary.value_or("No change summary was provided."));
    // The two text fields show the song text of each side, so swapping the current and the new
    // revision would fail here.
    QVERIFY(dialog->findChild<QPlainTextEdit *>("setlist-update-current")->toPlainText().contains("revision 1"));
    QVERIFY(dialog->findChild<QPlainTextEdit *>("setlist-update-new")->toPlainText().contains("revision 3"));
    dialog->findChild<QPushButton *>(button)->click();
    // Keeping the revision changes nothing that could be polled for, so both rows simply wait a
    // moment.
    Editor::settle();
    QCOMPARE(editor.stored().items().at(0).songRevisionId(), expectedRevision);
    // After "use" the item is up to date and the mark goes away; after "keep" it is still behind
    // and the offer stays.
    QCOMPARE(editor.page->indexOfItem("i1").data(SetlistItemModel::NewerRevisionRole).toBool(),
             expectedRevision != "s1-r3");
}

// The last column names the item that should be current afterwards. Moving i1 down from row 0
// gives i2, i1, i3 with i1 still current, so pressing the key again moves the same item further.
// At either end the key does nothing, and without a modifier only the cursor moves.
void TestSetlistEditorPage::keyboardReordering_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<QString>("current");
    QTest::newRow("ctrl down") << 0 << int(Qt::Key_Down) << int(Qt::ControlModifier) << QStringList{"i2", "i1", "i3"} << "i1";
    QTest::newRow("ctrl up") << 2 << int(Qt::Key_Up) << int(Qt::ControlModifier) << QStringList{"i1", "i3", "i2"} << "i3";
    QTest::newRow("alt shift up") << 1 << int(Qt::Key_Up) << int(Qt::AltModifier | Qt::ShiftModifier)
                                  << QStringList{"i2", "i1", "i3"} << "i2";
    QTest::newRow("first cannot go up") << 0 << int(Qt::Key_Up) << int(Qt::ControlModifier)
                                        << QStringList{"i1", "i2", "i3"} << "i1";
    QTest::newRow("last cannot go down") << 2 << int(Qt::Key_Down) << int(Qt::ControlModifier)
                                         << QStringList{"i1", "i2", "i3"} << "i3";
    QTest::newRow("plain down only moves the cursor") << 0 << int(Qt::Key_Down) << 0 << QStringList{"i1", "i2", "i3"} << "i2";
}

void TestSetlistEditorPage::keyboardReordering()
{
    QFETCH(int, row);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QStringList, order);
    QFETCH(QString, current);
    Editor editor;
    for (const QString id : {"s1", "s2", "s3"})
        editor.addSong(id, rev(id, 1, "Song " + id));
    editor.storeSetlist({{"s1", "s1-r1"}, {"s2", "s2-r1"}, {"s3", "s3-r1"}});
    editor.open();
    editor.selectRow(row);
    QTest::keyClick(editor.list(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    Editor::settle();
    QCOMPARE(editor.storedIds(), order);
    // Compared by item id, not by row, because the row of a moved item changes while the selection
    // should stay with the item.
    QCOMPARE(editor.list()->currentIndex().data(SetlistItemModel::ItemIdRole).toString(), current);
    // A key press that leaves the order alone must not save or synchronize. The extra parentheses
    // keep the commas in the braces from being read as macro arguments.
    QCOMPARE(editor.synchronized.size(), (order == QStringList{"i1", "i2", "i3"} ? 0 : 1));
    // The rows on screen are compared as well, so that the list and the database cannot drift
    // apart.
    for (int i = 0; i < order.size(); ++i)
        QCOMPARE(editor.list()->model()->index(i, 0).data(SetlistItemModel::ItemIdRole).toString(), order[i]);
}

void TestSetlistEditorPage::droppingMovesTheDraggedItem()
{
    Editor editor;
    for (const QString id : {"s1", "s2", "s3"})
        editor.addSong(id, rev(id, 1, "Song " + id));
    editor.storeSetlist({{"s1", "s1-r1"}, {"s2", "s2-r1"}, {"s3", "s3-r1"}});
    editor.open();
    // What a drag of the first card carries, dropped on the lower half of the last.
    QMimeData *mime = editor.list()->model()->mimeData({editor.page->indexOfItem("i1")});
    QVERIFY(mime);
    const QRect last = editor.list()->visualRect(editor.page->indexOfItem("i3"));
    // Two pixels above the bottom edge lies in the lower half of the card, which means "after this
    // item". The dragged i1 therefore ends behind i3.
    const QPoint point(last.center().x(), last.bottom() - 2);
    // Enter, move and drop are sent in the order a real drag produces them, and each must be
    // accepted, as a refused enter or move would stop a drag before the drop.
    QDragEnterEvent enter(point, Qt::MoveAction, mime, Qt::LeftButton, {});
    QApplication::sendEvent(editor.list()->viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QDragMoveEvent over(point, Qt::MoveAction, mime, Qt::LeftButton, {});
    QApplication::sendEvent(editor.list()->viewport(), &over);
    QVERIFY(over.isAccepted());
    QDropEvent drop(point, Qt::MoveAction, mime, Qt::LeftButton, {});
    QApplication::sendEvent(editor.list()->viewport(), &drop);
    QVERIFY(drop.isAccepted());
    // Rows stay as stored until the page saves and reloads.
    QCOMPARE(editor.list()->model()->rowCount(), 3);
    QTRY_COMPARE(editor.storedIds(), (QStringList{"i2", "i3", "i1"}));
    QCOMPARE(editor.synchronized, QStringList{"set-1"});
    // mimeData gives the object to its caller, and the events only borrow it, so it is released
    // here once the last event has been handled.
    delete mime;
}

// Covers the three ways to start: Return on the current row, a click on a card and the perform
// button. The first two start at that item, the button at index 0.
void TestSetlistEditorPage::performsFromAnItemOnlyWhenOfflineReady()
{
    Editor editor;
    editor.addSong("s1", rev("s1", 1, "Grace"));
    editor.addSong("s2", rev("s2", 1, "River"));
    editor.storeSetlist({{"s1", "s1-r1"}, {"s2", "s2-r1"}});
    editor.open();
    editor.selectRow(1);
    QTest::keyClick(editor.list(), Qt::Key_Return);
    QVERIFY(editor.performed.isEmpty()); // not verified yet
    editor.verifyButton()->click();
    // Selected again so that the check does not depend on the verification having kept the current
    // row.
    editor.selectRow(1);
    QTest::keyClick(editor.list(), Qt::Key_Return);
    QCOMPARE(editor.performed, QList<int>{1});
    const QRect first = editor.list()->visualRect(editor.page->indexOfItem("i1"));
    // The point lies a quarter of the width in from the left edge, on the body of the card.
    QTest::mouseClick(editor.list()->viewport(), Qt::LeftButton, {}, first.center() - QPoint(first.width() / 4, 0));
    QCOMPARE(editor.performed, (QList<int>{1, 0}));
    editor.performButton()->click();
    QCOMPARE(editor.performed, (QList<int>{1, 0, 0}));
}

void TestSetlistEditorPage::missingRevisionIsShownAndBlocksPerformance()
{
    Editor editor;
    editor.addSong("s1", rev("s1", 1, "Grace"));
    // Item i2 points to a song that was never stored, so its revision cannot be found on this
    // device.
    editor.storeSetlist({{"s1", "s1-r1"}, {"s9", "s9-r4"}});
    editor.open();
    const QModelIndex missing = editor.page->indexOfItem("i2");
    QCOMPARE(missing.data(Qt::DisplayRole).toString(), QString("Missing local content"));
    QVERIFY(missing.data(SetlistItemModel::MissingRole).toBool());
    QCOMPARE(editor.label("setlist-offline-state"), QString("1 missing revision(s)"));
    // One missing revision does not disable verifying. The click simply fails to make the setlist
    // ready, on the page as well as in the database.
    QVERIFY(editor.verifyButton()->isEnabled());
    editor.verifyButton()->click();
    QVERIFY(!editor.performButton()->isEnabled());
    QVERIFY(!editor.setlists.getById("set-1")->isOfflineReady());
    editor.selectRow(1);
    QTest::keyClick(editor.list(), Qt::Key_Return);
    QVERIFY(editor.performed.isEmpty());
    // It can still be removed, which lets the rest be verified.
    editor.page->runItemAction("i2", "remove");
    // With only i1 left, each item has its revision again and verifying succeeds.
    editor.verifyButton()->click();
    QVERIFY(editor.performButton()->isEnabled());
}

// The action's name is both the name of the row and its data, so a failure says which action it
// was.
void TestSetlistEditorPage::setlistVanishingUnderTheScreen_data()
{
    QTest::addColumn<QString>("action");
    for (const char *action : {"remove", "details", "add", "follow", "verify", "reorder", "perform", "update"})
        QTest::newRow(action) << QString(action);
}

// The setlist is deleted while the page still shows it. Whatever the user does next must end in
// the error state and must not save, synchronize or perform anything.
void TestSetlistEditorPage::setlistVanishingUnderTheScreen()
{
    QFETCH(QString, action);
    Editor editor;
    editor.addSong("s1", rev("s1", 1, "Grace"));
    editor.addSong("s2", rev("s2", 1, "River"));
    editor.storeSetlist({{"s1", "s1-r1"}, {"s2", "s2-r1"}});
    // Gives i1 a newer revision, without which the "update" row would have no preview to open.
    editor.addSong("s1", rev("s1", 2, "Grace"));
    editor.open();
    // Verified first so that the perform button is enabled and its click really reaches the page.
    // The record is then emptied, so a later entry can come only from the action under test.
    editor.verifyButton()->click();
    editor.synchronized.clear();
    // Opened before the setlist goes, answered after.
    if (action == "details") {
        editor.page->runItemAction("i1", "details");
        QVERIFY(editor.waitForDialog<ItemDetailsDialog>());
    } else if (action == "add") {
        editor.find<QToolButton>("setlist-add-song")->click();
        QVERIFY(editor.waitForDialog<AddSongDialog>());
    } else if (action == "update") {
        editor.page->runItemAction("i1", "preview");
        QVERIFY(editor.waitForNamedDialog("setlist-update-preview"));
    }
    // Goes straight to the repository, so the page is not told and still holds its old copy.
    editor.setlists.remove("set-1");

    if (action == "remove")
        editor.page->runItemAction("i1", "remove");
    else if (action == "details")
        editor.waitForDialog<ItemDetailsDialog>()->findChild<QPushButton *>("setlist-item-details-save")->click();
    else if (action == "add")
        editor.pickInPicker("s2");
    else if (action == "follow")
        editor.find<QAction>("setlist-follow-latest")->trigger();
    else if (action == "verify")
        editor.verifyButton()->click();
    else if (action == "reorder")
        editor.page->moveItem(0, 1);
    else if (action == "perform")
        editor.performButton()->click();
    else if (action == "update")
        editor.waitForNamedDialog("setlist-update-preview")->findChild<QPushButton *>("setlist-confirm-update")->click();
    // The page has to find out by itself, at the moment of the action, that the setlist is gone.
    QTRY_VERIFY(editor.failed());
    Editor::settle();
    // Saving also creates setlists, as storeSetlist does, so a page that wrote back its old copy
    // would bring the deleted one to life again.
    QVERIFY(!editor.setlists.getById("set-1")); // not written back
    QVERIFY(editor.synchronized.isEmpty());
    QVERIFY(editor.performed.isEmpty());
    // The editing controls are hidden in the error state, and reloading does not leave it as long
    // as the setlist is absent.
    QVERIFY(!editor.find<QToolButton>("setlist-add-song")->isVisible());
    editor.page->reload();
    QVERIFY(editor.failed());
}

// Three losses in a row on one page, each building on the state left by the one before: a picked
// song, a previewed revision, and lastly the item's own revision. None of them may change the item
// or put the whole page into its error state.
void TestSetlistEditorPage::songOrRevisionVanishingUnderTheScreen()
{
    Editor editor;
    editor.addSong("s1", rev("s1", 1, "Grace"));
    editor.addSong("s2", rev("s2", 1, "River"));
    editor.storeSetlist({{"s1", "s1-r1"}});
    editor.addSong("s1", rev("s1", 2, "Grace"));
    editor.open();

    // A song picked after it was trashed elsewhere is not added.
    editor.find<QToolButton>("setlist-add-song")->click();
    QVERIFY(editor.waitForDialog<AddSongDialog>());
    // The picker was filled before this, so s2 is still listed and can be clicked; the page must
    // check again when it is chosen.
    editor.songs.trash("s2", at(30));
    editor.pickInPicker("s2");
    Editor::settle();
    QCOMPARE(editor.storedIds(), QStringList{"i1"});
    auto *snack = editor.page->window()->findChild<QLabel *>("snack-bar");
    QVERIFY(snack);
    QCOMPARE(snack->text(), QString("This song is no longer on this device."));

    // The previewed revision removed before it is confirmed: the item keeps its own.
    editor.page->runItemAction("i1", "preview");
    QDialog *preview = editor.waitForNamedDialog("setlist-update-preview");
    QVERIFY(preview);
    // The song is first set back to revision 1, so that after the delete below it still has a
    // current revision that exists. Direct SQL changes the data without the page knowing.
    editor.temp.database->execute("UPDATE songs SET current_revision_local_id = 's1-r1' WHERE local_id = 's1'");
    editor.temp.database->execute("DELETE FROM song_revisions WHERE local_id = 's1-r2'");
    preview->findChild<QPushButton *>("setlist-confirm-update")->click();
    Editor::settle();
    QCOMPARE(editor.stored().items().at(0).songRevisionId(), QString("s1-r1"));

    // The item's own revision gone: shown as missing on the next reload.
    editor.temp.database->execute("DELETE FROM song_revisions WHERE local_id = 's1-r1'");
    // The page keeps showing what it read earlier until it is told to read again.
    editor.page->reload();
    QCOMPARE(editor.page->indexOfItem("i1").data(Qt::DisplayRole).toString(), QString("Missing local content"));
    QVERIFY(!editor.failed());
}

// Checks that size alone breaks nothing: 500 items, a title of 400 characters, a name of 1000 and
// one note of 20000 lines, which is 100000 characters.
void TestSetlistEditorPage::largeSetlistAndLongTexts()
{
    Editor editor;
    editor.addSong("s1", rev("s1", 1, QString(400, QChar('T')), 300));
    const QString longNotes = QString("line\n").repeated(20000);
    QList<SetlistItem> items;
    for (int i = 0; i < 500; ++i)
        items << SetlistItem({.id = QString("i%1").arg(i), .setlistId = "set-1", .songId = "s1", .songRevisionId = "s1-r1",
                              .position = i, .plannedDurationSeconds = 300, .notes = i == 7 ? longNotes : QString("n")});
    editor.setlists.save(setlist("set-1", QString("Name ").repeated(200), items));
    editor.open();
    QCOMPARE(editor.list()->model()->rowCount(), 500);
    // 500 * 300 = 150000 seconds, which is 2500 minutes; the minutes run on and are not turned
    // into hours.
    QCOMPARE(editor.label("setlist-summary-count"), QString::fromUtf16(u"500 songs \u00B7 2500:00"));
    const QString subtitle = editor.page->indexOfItem("i7").data(SetlistItemModel::SubtitleRole).toString();
    // The subtitle is a single shortened line, so one huge note cannot stretch its card or slow
    // down the painting.
    QVERIFY(!subtitle.contains('\n'));
    QVERIFY(subtitle.size() < 1000);
    // Brings the card with the long note into view, so that the grab really has to paint it.
    editor.list()->scrollTo(editor.page->indexOfItem("i7"));
    QVERIFY(!editor.page->grab().isNull());
    // The item's notes are kept whole through an unrelated change.
    editor.selectRow(499);
    QTest::keyClick(editor.list(), Qt::Key_Up, Qt::ControlModifier);
    // The last item, at 499, moves up one place. The order is polled because the save may come
    // after the key press.
    QTRY_COMPARE(editor.stored().items().at(498).id(), QString("i499"));
    // The note must be stored in full. Writing back the shortened text of the subtitle while
    // saving the new order would lose most of it.
    QCOMPARE(editor.stored().items().at(7).notes(), std::optional<QString>(longNotes));
}

// Escape, Alt+Left and the back button each ask to leave exactly once, which makes three. The page
// only sends the signal and stays open, so all three can be tried on the same one.
void TestSetlistEditorPage::leaveKeys()
{
    Editor editor;
    editor.storeSetlist({});
    editor.open();
    editor.page->setFocus();
    QTest::keyClick(editor.page.get(), Qt::Key_Escape);
    QTest::keyClick(editor.page.get(), Qt::Key_Left, Qt::AltModifier);
    editor.find<QToolButton>("setlist-editor-back")->click();
    QCOMPARE(editor.leaves, 3);
}

void TestSetlistEditorPage::screenshot()
{
    Editor editor;
    editor.addSong("s1", rev("s1", 1, "Lanterns on the Harbour", 245));
    editor.addSong("s2", rev("s2", 1, "Amazing Grace", 190));
    // One setlist shows three kinds of card: i1 is complete, i2 is behind its song, and i3 names a
    // revision that is not on this device.
    editor.setlists.save(Setlist({.id = "set-1", .organizationId = organization, .name = "Sunday Evening Service",
                                  .status = SetlistStatus::frozen, .createdBy = "me", .createdAt = at(0),
                                  .items = {SetlistItem({.id = "i1", .setlistId = "set-1", .songId = "s1", .songRevisionId = "s1-r1",
                                                         .position = 0, .arrangementLabel = "Acoustic", .plannedDurationSeconds = 245,
                                                         .notes = "Soft intro, build on the last chorus"}),
                                            SetlistItem({.id = "i2", .setlistId = "set-1", .songId = "s2", .songRevisionId = "s2-r1",
                                                         .position = 1, .plannedDurationSeconds = 190}),
                                            SetlistItem({.id = "i3", .setlistId = "set-1", .songId = "s9", .songRevisionId = "s9-r2",
                                                         .position = 2})}}));
    // Saved after the frozen setlist, so i2 stays on revision 1 and its card offers the newer one.
    editor.addSong("s2", rev("s2", 2, "Amazing Grace", 190));
    editor.open();
    // The reference picture has a fixed size, smaller than the one open() uses. The short wait
    // lets the new layout settle before the page is grabbed.
    editor.page->resize(900, 600);
    QTest::qWait(10);
    compareWithReference(editor.page->grab().toImage(), "setlist-editor");
}

QTEST_MAIN(TestSetlistEditorPage)
#include "tst_setlist_editor_page.moc"
