/*
 * Runs the setlist library page against a temporary SQLite database and checks its cards, dialogs,
 * messages and callbacks together with what ends up stored. A test builds a Screen, usually writes
 * setlists straight into the repository, then calls open(), which creates and shows the page. From
 * there it acts through simulated clicks and keys or through the page's own methods. The page
 * reports back through callbacks that record ids, so opening and publishing can be checked with no
 * other screen or server. Failure flags meant for the first load or pull must be set before
 * open(), and rows written behind an open page need a reload to show.
 */
#include "../../data/local/local_fixtures.h"
#include "app/features/setlists/setlist_library_page.h"
#include "support/screenshots.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QtTest>

#include <QCoro/QCoroTimer>

using namespace marvola;
using namespace fixtures;

namespace {

// The SQLite repository, failing listings on demand.
struct FlakySetlists : LocalSetlistRepository {
    SqliteLocalSetlistRepository inner;
    // Read on each listing, so a test can break the first load and then let a later reload succeed
    // on the same page. Lookups and writes keep working while it is set.
    bool failList = false;
    explicit FlakySetlists(SongbookDatabase &database) : inner(database) {}
    QList<LocalSetlistRecord> listByOrganization(const QString &org, bool archived) override
    {
        // Throws before the real repository is asked, so the stored rows stay as they were and
        // come back once the flag is cleared.
        if (failList)
            throw SqlError("database disk image is malformed");
        return inner.listByOrganization(org, archived);
    }
    std::optional<LocalSetlistRecord> getById(const QString &id) override { return inner.getById(id); }
    void save(const Setlist &setlist) override { inner.save(setlist); }
    void remove(const QString &id) override { inner.remove(id); }
    void reorderItems(const QString &id, const QStringList &items) override { inner.reorderItems(id, items); }
    QList<SetlistSongUsage> listSongUsage(const QString &org, const QString &song) override
    {
        return inner.listSongUsage(org, song);
    }
    QStringList removeSongFromSetlists(const QString &org, const QString &song) override
    {
        return inner.removeSongFromSetlists(org, song);
    }
    std::optional<SongRevision> getItemRevision(const SetlistItem &item) override { return inner.getItemRevision(item); }
    std::optional<SongRevision> getLatestRevision(const SetlistItem &item) override
    {
        return inner.getLatestRevision(item);
    }
    LocalSetlistRecord verifyAndMarkDownloaded(const QString &id) override { return inner.verifyAndMarkDownloaded(id); }
};

// Builds on the plain fixture item, which points at revision "<songId>-r1", and replaces just the
// planned duration. Passing nullopt gives an item with no planned time.
SetlistItem timedItem(const QString &setlistId, const QString &id, int position, const QString &songId,
                      std::optional<int> seconds)
{
    // The item is taken apart into its fields and built anew, so everything the fixture filled in
    // apart from the duration is carried over.
    SetlistItem::Fields fields = item(setlistId, id, position, songId, songId + "-r1").fields();
    fields.plannedDurationSeconds = seconds;
    return SetlistItem(fields);
}

// Holds the page and everything it depends on. Members are destroyed in reverse order, so the page
// goes first, while the repository it points to and the lists its callbacks write to still exist.
// Keep the database first and the page last.
struct Screen {
    TempDatabase temp;
    SqliteLocalSongRepository songs{*temp.database};
    // Shares one database with the song repository, so setlist items can refer to the songs saved
    // in the constructor.
    FlakySetlists setlists{*temp.database};
    // Ids the page asked to open, in order. Nothing else happens on opening, so the page stays up
    // and further cards can be opened.
    QStringList opened;
    // Ids the page handed over for publishing, in order and with repeats, so archiving and then
    // restoring one setlist leaves its id here twice.
    QStringList published;
    // Counts pulls that really started. A request the page ignores leaves it unchanged.
    int pulls = 0;
    bool pullFails = false;
    std::unique_ptr<SetlistLibraryPage> page;

    Screen()
    {
        // These three songs are what the tests' timed items refer to, and the deletion test counts
        // them to show that none was lost.
        for (const char *id : {"s1", "s2", "s3"})
            songs.save(song(id));
    }

    // Creates the page from the state set up so far. Calling it is what triggers the first load,
    // so before it the page pointer is null and the lookup helpers below cannot be used.
    void open(bool canManage = true, bool withSync = false)
    {
        SetlistLibraryInputs inputs;
        inputs.setlists = &setlists;
        inputs.organizationId = organization;
        inputs.canManage = canManage;
        inputs.onOpenSetlist = [this](const QString &id) { opened << id; };
        inputs.synchronizeSetlist = [this](const QString &id) { published << id; };
        // Without this the synchronize callback stays empty, which is how the page learns that
        // there is nothing to pull from and leaves out its sync button.
        if (withSync) {
            inputs.synchronize = [this]() -> QCoro::Task<void> {
                ++pulls;
                // Suspends the pull so that the page can be observed in the middle of one. The
                // timer needs a running event loop, so the pull cannot finish while a test runs
                // straight through without waiting.
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
                if (pullFails)
                    throw StateError(QStringLiteral("sync failed"));
            };
        }
        page = std::make_unique<SetlistLibraryPage>(inputs);
        page->resize(900, 640);
        page->show();
        // QVERIFY returns from this helper alone when it fails. The failure is recorded, but the
        // calling test goes on to its next line.
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    }

    template <typename T>
    T *find(const QString &name) const { return page->findChild<T *>(name); }
    // Names the view on top of the page's stack: the empty view, the error view or the scrolling
    // list of cards.
    QString shownView() const
    {
        return page->findChild<QStackedWidget *>()->currentWidget()->objectName();
    }
    // Whether some control of that name shows ("setlists-create" is in the header and the empty view).
    bool visible(const QString &name) const
    {
        const QList<QWidget *> widgets = page->findChildren<QWidget *>(name);
        // isVisibleTo asks whether the widget would show when the page does, so the answer does
        // not depend on the state of the window itself.
        return std::any_of(widgets.begin(), widgets.end(), [&](QWidget *w) { return w->isVisibleTo(page.get()); });
    }
    QString text(const QString &name) const { return find<QLabel>(name)->text(); }
    // Reads the page's own records rather than its card widgets, so the order compared in tests is
    // the order the page keeps them in.
    QStringList cardIds() const
    {
        QStringList ids;
        for (const LocalSetlistRecord &record : page->records())
            ids << record.setlist.id();
        return ids;
    }
    // The open name dialog, answered with `name` (nothing: cancelled).
    void answerName(const std::optional<QString> &name)
    {
        QDialog *dialog = nullptr;
        // Waits for the dialog, since it need not exist yet when the triggering call returns. The
        // lambda stores what it finds, so the pointer is set once the wait succeeds.
        QVERIFY(QTest::qWaitFor([&] { return (dialog = page->findChild<QDialog *>("setlist-name-dialog")) != nullptr; }));
        if (!name) {
            dialog->reject();
            return;
        }
        dialog->findChild<QLineEdit *>("setlist-name")->setText(*name);
        // Return in the name field submits the dialog as a user would, so the page's own check of
        // the name applies. A refused name leaves the dialog open, and this helper can be called
        // again on it.
        QTest::keyClick(dialog->findChild<QLineEdit *>("setlist-name"), Qt::Key_Return);
    }
    QStringList messages() const
    {
        QStringList texts;
        // Searches from the window rather than the page, so a message bar attached to the window
        // is found as well.
        for (QLabel *label : page->window()->findChildren<QLabel *>("snack-bar"))
            texts << label->text();
        return texts;
    }
};

} // namespace

// Qt Test calls the private slots one by one, and a slot ending in _data supplies the rows for the
// slot of the same name. Every test makes its own Screen, so no stored setlist or recorded id
// carries over and the order of tests does not matter.
class TestSetlistLibraryPage : public QObject {
    Q_OBJECT

private slots:
    // Covers all four pairs of role and view. The actions are compared as a list, so their order
    // counts too: rename, archive, remove for a manager's active setlist.
    void roleAndViewDecideWhatIsOffered_data()
    {
        QTest::addColumn<bool>("canManage");
        QTest::addColumn<bool>("archive");
        QTest::addColumn<bool>("createShown");
        QTest::addColumn<QString>("help");
        QTest::addColumn<QList<SetlistAction>>("actions");
        using A = SetlistAction;
        QTest::newRow("manager") << true << false << true
                                 << "Open a setlist to edit songs or start a performance."
                                 << QList<A>{A::rename, A::archive, A::remove};
        QTest::newRow("manager, archive") << true << true << false << "Restore a setlist to use it again."
                                          << QList<A>{A::restore, A::remove};
        QTest::newRow("member") << false << false << false << "Choose a setlist to start a performance."
                                << QList<A>{};
        QTest::newRow("member, archive") << false << true << false << "Restore a setlist to use it again."
                                         << QList<A>{};
    }
    void roleAndViewDecideWhatIsOffered()
    {
        QFETCH(bool, canManage);
        QFETCH(bool, archive);
        QFETCH(bool, createShown);
        QFETCH(QString, help);
        QFETCH(QList<SetlistAction>, actions);
        Screen screen;
        // The status follows the view under test, so exactly one card is expected in every row and
        // the role is what changes the offer.
        screen.setlists.save(setlist("setlist-a", "Sunday", {}, archive ? SetlistStatus::archived : SetlistStatus::draft));
        screen.open(canManage);
        screen.page->setShowingArchive(archive);
        QCOMPARE(screen.cardIds(), QStringList{"setlist-a"});
        QCOMPARE(screen.visible("setlists-create"), createShown);
        QCOMPARE(screen.text("setlists-help"), help);
        QCOMPARE(screen.text("setlists-header-title"), archive ? "Archived setlists" : "Your setlists");
        QCOMPARE(screen.page->actionsFor(screen.page->records().front()), actions);
        // A member has no actions in either view, so the button that would open an empty menu must
        // not show.
        QCOMPARE(screen.visible("setlist-actions-setlist-a"), canManage);
    }

    void emptyViewsSpeakToTheRole_data()
    {
        QTest::addColumn<bool>("canManage");
        QTest::addColumn<bool>("archive");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("createShown");
        QTest::newRow("manager") << true << false
                                 << "Create your first setlist, then add songs for a rehearsal or performance." << true;
        QTest::newRow("member") << false << false << "A setlist will appear here when a workspace manager creates one."
                                << false;
        QTest::newRow("archive") << true << true << "Setlists you archive will appear here." << false;
    }
    void emptyViewsSpeakToTheRole()
    {
        QFETCH(bool, canManage);
        QFETCH(bool, archive);
        QFETCH(QString, text);
        QFETCH(bool, createShown);
        Screen screen;
        screen.open(canManage);
        screen.page->setShowingArchive(archive);
        QCOMPARE(screen.shownView(), QStringLiteral("setlists-empty"));
        QWidget *empty = screen.find<QWidget>("setlists-empty");
        QStringList texts;
        for (QLabel *label : empty->findChildren<QLabel *>())
            texts << label->text();
        QVERIFY2(texts.contains(text), qPrintable(texts.join('|')));
        QVERIFY(texts.contains(archive ? "No archived setlists" : "No setlists yet"));
        // Searched for inside the empty view, because the header has a button of the same name.
        // The button has to exist even where it is hidden, since its visibility is read directly.
        QPushButton *create = empty->findChild<QPushButton *>("setlists-create");
        QCOMPARE(create->isVisibleTo(screen.page.get()), createShown);
    }

    void cardsCountSongsDurationAndReadiness()
    {
        Screen screen;
        // The planned times add up to 200 + 154 = 354 seconds, shown as 5:54. The third item has
        // no planned time: it counts as a song but adds nothing to the duration.
        screen.setlists.save(setlist("setlist-a", "Sunday",
                                     {timedItem("setlist-a", "i0", 0, "s1", 200), timedItem("setlist-a", "i1", 1, "s2", 154),
                                      timedItem("setlist-a", "i2", 2, "s3", std::nullopt)}));
        screen.open();
        QCOMPARE(screen.text("setlists-count"), QStringLiteral("1 setlist"));
        QCOMPARE(screen.text("setlist-line-setlist-a"), QStringLiteral("3 songs · 5:54 · Needs verification"));

        // Both changes go to the repository behind the page's back, so the counts and lines below
        // are right only after the reload.
        screen.setlists.verifyAndMarkDownloaded("setlist-a");
        screen.setlists.save(setlist("setlist-b", "band practice"));
        screen.page->reload();
        QCOMPARE(screen.text("setlists-count"), QStringLiteral("2 setlists"));
        QCOMPARE(screen.text("setlist-line-setlist-a"), QStringLiteral("3 songs · 5:54 · Offline ready"));
        // A setlist with no songs is not ready by default: it still reads as needing verification.
        QCOMPARE(screen.text("setlist-line-setlist-b"), QStringLiteral("0 songs · 0:00 · Needs verification"));
        // Ordered by name ignoring case.
        QCOMPARE(screen.cardIds(), (QStringList{"setlist-b", "setlist-a"}));
    }

    // Follows one creation from the button to the stored row. The results are checked without
    // waiting, so saving, publishing and opening must all be done by the time the accepted
    // dialog's key press returns.
    void creatingAsksForANameSavesADraftPublishesAndOpensIt()
    {
        Screen screen;
        screen.open();
        QTest::mouseClick(screen.find<QPushButton>("setlists-create"), Qt::LeftButton);
        // A blank name cannot be saved: the dialog stays.
        screen.answerName(QStringLiteral("   "));
        QVERIFY(screen.page->findChild<QDialog *>("setlist-name-dialog")->isVisible());
        QVERIFY(screen.page->findChild<QLabel *>("setlist-name-hint")->isVisible());
        // Passing true lists archived setlists along with the active ones, so an empty result
        // means that nothing was stored under any status.
        QVERIFY(screen.setlists.listByOrganization(organization, true).isEmpty());
        screen.answerName(QStringLiteral("  Friday gig  "));

        const QList<LocalSetlistRecord> stored = screen.setlists.listByOrganization(organization, true);
        QCOMPARE(stored.size(), 1);
        // A reference into the list above, which therefore has to stay alive for the checks that
        // follow.
        const Setlist &created = stored.front().setlist;
        QCOMPARE(created.name(), QStringLiteral("Friday gig"));
        QCOMPARE(created.status(), SetlistStatus::draft);
        QCOMPARE(created.createdBy(), QStringLiteral("local-profile"));
        QVERIFY(created.id().startsWith("setlist-"));
        // The prefix "setlist-" is 8 characters long, and the rest is the creation time in
        // microseconds. The id and createdAt must come from one reading of the clock, as two
        // readings could differ.
        QCOMPARE(created.id().mid(8).toLongLong(), created.createdAt().microsecondsSinceEpoch());
        QCOMPARE(screen.published, QStringList{created.id()});
        QCOMPARE(screen.opened, QStringList{created.id()});
        QCOMPARE(screen.cardIds(), QStringList{created.id()});
    }

    void cancellingTheNameDialogCreatesNothing()
    {
        Screen screen;
        screen.open();
        screen.page->createSetlist();
        screen.answerName(std::nullopt);
        // The rejected dialog may be deleted later by the event loop, so its disappearance is
        // waited for rather than checked at once.
        QTRY_VERIFY(!screen.page->findChild<QDialog *>("setlist-name-dialog"));
        QVERIFY(screen.setlists.listByOrganization(organization, true).isEmpty());
        QVERIFY(screen.opened.isEmpty());
        QVERIFY(screen.published.isEmpty());
    }

    void renamingKeepsTheItems()
    {
        Screen screen;
        screen.setlists.save(setlist("setlist-a", "Old", {timedItem("setlist-a", "i0", 0, "s1", 60)}));
        screen.open();
        screen.page->runAction("setlist-a", SetlistAction::rename);
        // The dialog must already exist when runAction returns, and it starts from the current
        // name rather than an empty field.
        QCOMPARE(screen.page->findChild<QDialog *>("setlist-name-dialog")->findChild<QLineEdit *>("setlist-name")->text(),
                 QStringLiteral("Old"));
        screen.answerName(QStringLiteral(" New "));
        const Setlist renamed = screen.setlists.getById("setlist-a")->setlist;
        QCOMPARE(renamed.name(), QStringLiteral("New"));
        // Renaming saves the whole setlist again, so a save built without the old items would lose
        // them here.
        QCOMPARE(renamed.items().size(), 1);
        QCOMPARE(screen.published, QStringList{"setlist-a"});
    }

    void archivingHidesAndRestoringMakesADraft()
    {
        Screen screen;
        // Starts out frozen to show that restoring does not bring back the earlier status: it goes
        // from frozen to archived to draft.
        screen.setlists.save(setlist("setlist-a", "Pinned", {timedItem("setlist-a", "i0", 0, "s1", 60)},
                                     SetlistStatus::frozen));
        screen.setlists.save(setlist("setlist-b", "Other"));
        screen.open();
        screen.page->runAction("setlist-a", SetlistAction::archive);
        QCOMPARE(screen.setlists.getById("setlist-a")->setlist.status(), SetlistStatus::archived);
        // The second setlist proves that archiving takes away one card and not the whole list.
        QCOMPARE(screen.cardIds(), QStringList{"setlist-b"});

        QTest::mouseClick(screen.find<QToolButton>("setlists-archive-toggle"), Qt::LeftButton);
        QCOMPARE(screen.cardIds(), QStringList{"setlist-a"});
        QCOMPARE(screen.find<QToolButton>("setlists-archive-toggle")->toolTip(), QStringLiteral("Show active setlists"));
        // An archived card does not open.
        QTest::mouseClick(screen.find<QWidget>("setlist-setlist-a"), Qt::LeftButton, {}, QPoint(60, 20));
        QVERIFY(screen.opened.isEmpty());

        screen.page->runAction("setlist-a", SetlistAction::restore);
        QCOMPARE(screen.setlists.getById("setlist-a")->setlist.status(), SetlistStatus::draft);
        QCOMPARE(screen.setlists.getById("setlist-a")->setlist.items().size(), 1);
        // The page is still showing the archive, so the restored setlist drops out of sight here
        // although it is stored as a draft.
        QVERIFY(screen.cardIds().isEmpty());
        // One entry comes from archiving and one from restoring, since both change what others
        // should see.
        QCOMPARE(screen.published, (QStringList{"setlist-a", "setlist-a"}));
    }

    void deletingAsksFirstAndOnlyUnpublishedSetlists()
    {
        Screen screen;
        screen.setlists.save(setlist("setlist-a", "Local one", {timedItem("setlist-a", "i0", 0, "s1", 60)}));
        screen.setlists.save(setlist("setlist-b", "Published"));
        // Setting the server id directly makes the row count as published without a sync. That
        // alone takes the remove action away from a manager.
        screen.temp.database->execute("UPDATE setlists SET server_id = 'srv-b' WHERE local_id = 'setlist-b'");
        screen.open();
        QVERIFY(!screen.page->actionsFor(*screen.setlists.getById("setlist-b")).contains(SetlistAction::remove));

        screen.page->runAction("setlist-a", SetlistAction::remove);
        auto *box = screen.page->findChild<QMessageBox *>("setlist-delete-dialog");
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("\u201CLocal one\u201D will be removed. Songs stay in your library."));
        QAbstractButton *remove = nullptr;
        // The button is picked by its exact label, so changing that text in the page also means
        // changing it here.
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == "Delete")
                remove = button;
        }
        QVERIFY(remove);
        remove->click();
        QVERIFY(!screen.setlists.getById("setlist-a"));
        QCOMPARE(screen.songs.listByOrganization(organization).size(), 3); // songs stay
        QCOMPARE(screen.cardIds(), QStringList{"setlist-b"});
        // The removed setlist never had a server id, so there is nothing to publish about its
        // deletion.
        QVERIFY(screen.published.isEmpty());
    }

    void anActionOnASetlistDeletedElsewhereSaysSoAndReloads()
    {
        Screen screen;
        screen.setlists.save(setlist("setlist-a", "Gone soon"));
        screen.open();
        // Removed through the repository, so the page still shows the card and acts on a record
        // that is out of date.
        screen.setlists.remove("setlist-a");
        screen.page->runAction("setlist-a", SetlistAction::archive);
        QVERIFY(screen.messages().contains("This setlist no longer exists."));
        QVERIFY(screen.cardIds().isEmpty());
        // Archiving must look the setlist up again. Saving the page's old copy with a new status
        // would bring the deleted row back.
        QVERIFY(!screen.setlists.getById("setlist-a"));
    }

    void aFailedLoadShowsItsMessageUntilTheNextReload()
    {
        Screen screen;
        screen.setlists.save(setlist("setlist-a", "Sunday"));
        // Set before open() because the first listing happens as the page opens.
        screen.setlists.failList = true;
        screen.open();
        QCOMPARE(screen.shownView(), QStringLiteral("setlists-load-error"));
        QCOMPARE(screen.text("setlists-load-error"), QStringLiteral("Could not load setlists."));
        screen.setlists.failList = false;
        screen.page->reload();
        QCOMPARE(screen.shownView(), QStringLiteral("setlists-scroll"));
    }

    void damagedStoredSetlistsAreLeftOutNotFatal()
    {
        Screen screen;
        screen.setlists.save(setlist("setlist-a", "Good"));
        screen.setlists.save(setlist("setlist-b", "Becomes blank"));
        // Written with SQL to put a name of nothing but spaces into the row, past the name
        // handling in the page's dialog.
        screen.temp.database->execute("UPDATE setlists SET name = '   ' WHERE local_id = 'setlist-b'");
        screen.open();
        QCOMPARE(screen.shownView(), QStringLiteral("setlists-scroll"));
        QCOMPARE(screen.cardIds(), QStringList{"setlist-a"});
        // An action on a row that cannot be read says so and changes nothing.
        screen.page->runAction("setlist-b", SetlistAction::archive);
        QVERIFY(screen.messages().contains("This setlist no longer exists."));
        // Read with SQL because the repository cannot turn this row into a setlist. The status is
        // still draft, so the refused archive wrote nothing.
        QCOMPARE(screen.temp.database->select("SELECT status FROM setlists WHERE local_id = 'setlist-b'")
                     .front().value(u"status").toString(),
                 QStringLiteral("draft"));
    }

    void pullsQuietlyOnOpenAndLoudlyFromTheButton()
    {
        Screen screen;
        // Makes the pull on opening fail as well, so the empty message list below shows that this
        // failure was kept quiet and not that there was none.
        screen.pullFails = true;
        screen.open(true, true);
        QTRY_COMPARE(screen.pulls, 1);
        QTRY_VERIFY(!screen.page->pulling());
        QVERIFY(screen.messages().isEmpty());

        auto *sync = screen.find<QToolButton>("setlists-sync");
        QVERIFY(sync);
        QTest::mouseClick(sync, Qt::LeftButton);
        // Checked straight after the click: the page must mark itself as pulling before control
        // returns, or a second request could slip in.
        QVERIFY(screen.page->pulling());
        QVERIFY(!sync->isEnabled());
        // A second request while one runs does nothing.
        screen.page->pullRemote(true);
        // The pull may have written setlists: they show once it ends, failed or not.
        screen.setlists.save(setlist("setlist-new", "Pulled"));
        QTRY_VERIFY(!screen.page->pulling());
        // One pull from opening and one from the click. The extra request made during the second
        // pull adds nothing.
        QCOMPARE(screen.pulls, 2);
        QVERIFY(sync->isEnabled());
        QVERIFY(screen.messages().contains("Could not sync setlists. Try again."));
        QCOMPARE(screen.cardIds(), QStringList{"setlist-new"});
    }

    void noSyncButtonWithoutAnAccount()
    {
        Screen screen;
        screen.open(true, false);
        QVERIFY(!screen.find<QToolButton>("setlists-sync"));
    }

    void aPullEndingAfterTheScreenClosedTouchesNothing()
    {
        Screen screen;
        screen.open(true, true);
        screen.page->pullRemote(true);
        screen.page.reset();
        // 30 ms is well beyond the 5 ms the pull sleeps, and waiting this way runs the event loop
        // its timer needs.
        QTest::qWait(30); // the pull ends with no screen to reload
        QCOMPARE(screen.pulls, 1);
    }

    void keyboardMovesBetweenCardsAndOpensOne()
    {
        Screen screen;
        screen.setlists.save(setlist("setlist-a", "A"));
        screen.setlists.save(setlist("setlist-b", "B"));
        screen.open();
        QWidget *first = screen.find<QWidget>("setlist-setlist-a");
        // The first card has the keyboard as soon as the screen shows.
        screen.page->activateWindow();
        // Focus arrives once the window system has activated the window, so it is waited for. The
        // later key presses depend on it, as they go to whichever widget has the focus.
        QTRY_COMPARE(QApplication::focusWidget(), first);
        QTest::keyClick(first, Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), screen.find<QWidget>("setlist-setlist-b"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(screen.opened, QStringList{"setlist-b"});
        // Opening a card leaves the focus on it, so Up goes from B back to A. Space then opens
        // that card just as Return opened the other.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(screen.opened, (QStringList{"setlist-b", "setlist-a"}));
    }

    void escapeLeaves()
    {
        Screen screen;
        screen.open();
        // The spy must be connected before the key is pressed, as it records only signals sent
        // after that. The page asks to be left and does not close itself.
        QSignalSpy left(screen.page.get(), &SetlistLibraryPage::leaveRequested);
        screen.page->setFocus();
        QTest::keyClick(screen.page.get(), Qt::Key_Escape);
        QCOMPARE(left.size(), 1);
    }

    void looksAsExpected()
    {
        Screen screen;
        // Two cards in different states: the first totals 240 + 300 = 540 seconds, or 9:00, and is
        // marked as downloaded, while the second lasts 185 seconds, or 3:05, and is not. The image
        // size follows from the fixed size given in open().
        screen.setlists.save(setlist("setlist-a", "Sunday service",
                                     {timedItem("setlist-a", "i0", 0, "s1", 240), timedItem("setlist-a", "i1", 1, "s2", 300)}));
        screen.setlists.verifyAndMarkDownloaded("setlist-a");
        screen.setlists.save(setlist("setlist-b", "Rehearsal", {timedItem("setlist-b", "b0", 0, "s3", 185)}));
        screen.open();
        compareWithReference(screen.page->grab().toImage(), QStringLiteral("setlist-library"));
    }
};

// Supplies main() with the application object that widgets need. The include after it brings in
// the generated meta-object code, which is required here because the Q_OBJECT class is defined in
// a .cpp file.
QTEST_MAIN(TestSetlistLibraryPage)
#include "tst_setlist_library_page.moc"
