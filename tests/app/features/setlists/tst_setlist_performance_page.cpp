// Playing a setlist: which item and revision the reader shows, the bottom
// bar's cues and buttons, moving by buttons and keys, and the unavailable
// view; nothing breaks when rows vanish under the open view.

#include "../../data/local/local_fixtures.h"
#include "app/core/errors/backend_errors.h"
#include "app/core/platform/preferences_store.h"
#include "app/data/music_director/music_director_controller.h"
#include "app/features/setlists/music_director_tools.h"
#include "app/features/reader/reader_preferences_store.h"
#include "app/features/reader/song_reader_page.h"
#include "app/features/setlists/performance_bottom_bar.h"
#include "app/features/setlists/performance_keys.h"
#include "app/features/reader/in_memory_annotation_repository.h"
#include "app/features/setlists/setlist_performance_page.h"
#include "support/screenshots.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QtTest>

using namespace marvola;
using namespace fixtures;

// Drives a real SetlistPerformancePage against a temporary SQLite database and checks what a
// player would see and press. Library builds the database, a setlist of numbered songs and the
// page's inputs; open() shows the page and runs the event loop briefly; barOf(), inBar() and
// markerText() then find the visible widgets by type or object name. The page reads through two
// thin wrappers, one that can make rows vanish or reads fail and one that counts preference reads,
// so a test can change the storage under an open page. Inputs hold raw pointers and references
// into the test's locals, so the page has to be destroyed before them.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// One id shared by the stored rows, the inputs and the keys of the stored preferences, so that all
// three meet.
const QString setlistId = QStringLiteral("setlist-1");

// Item ids follow the position: index 2 gives "item-2", and the page shown for it is expected to
// name its reader "performance-item-2".
QString itemId(int index)
{
    return QStringLiteral("item-%1").arg(index);
}

// Builds a revision whose ids, title and key can be foretold from its arguments: index 1 with
// number 1 gives song "song-1", revision "song-1-r1" and title "Song 1". The key goes both into
// the chord sheet and into originalKey, so the two agree. Different words let a test tell one
// revision's text from another's.
SongRevision revisionOf(int index, const QString &key = QStringLiteral("G"), int number = 1,
                        const QString &words = QStringLiteral("la la"))
{
    const QString songId = QStringLiteral("song-%1").arg(index);
    return SongRevision({.id = songId + QStringLiteral("-r%1").arg(number), .songId = songId, .revisionNumber = number,
                         .title = QStringLiteral("Song %1").arg(index), .artist = "Artist",
                         .chordProContent = QStringLiteral("{title: Song %1}\n{key: %2}\n[%2]%3 [C]and [D]more\n")
                                                .arg(index)
                                                .arg(key, words),
                         .originalKey = key, .createdBy = "local-profile", .createdAt = at(number)});
}

// Hands out the stored setlist until told that it vanished.
class VanishingRepository final : public LocalSetlistRepository {
public:
    // Keeps only a reference, so the wrapped repository must outlive this one.
    explicit VanishingRepository(LocalSetlistRepository &inner) : m_inner(inner) {}
    // Affects both counted reads: getById and getItemRevision answer none, while the other calls
    // still reach the real repository.
    bool gone = false;
    // Makes getById throw; it is checked before gone, so failing wins when both are set.
    bool failing = false;
    QStringList goneRevisions; // getItemRevision answers none for these
    // Counts getById and getItemRevision together, answered or not. A test takes the value before
    // an action and compares it afterwards to prove that the page did not go back to the storage.
    int reads = 0;

    QList<LocalSetlistRecord> listByOrganization(const QString &o, bool a) override { return m_inner.listByOrganization(o, a); }
    std::optional<LocalSetlistRecord> getById(const QString &id) override
    {
        // Counted before the throw, so a failing read is counted too.
        ++reads;
        if (failing)
            throw SqlError("disk I/O error");
        return gone ? std::nullopt : m_inner.getById(id);
    }
    void save(const Setlist &s) override { m_inner.save(s); }
    void remove(const QString &id) override { m_inner.remove(id); }
    void reorderItems(const QString &id, const QStringList &ids) override { m_inner.reorderItems(id, ids); }
    QList<SetlistSongUsage> listSongUsage(const QString &o, const QString &s) override { return m_inner.listSongUsage(o, s); }
    QStringList removeSongFromSetlists(const QString &o, const QString &s) override { return m_inner.removeSongFromSetlists(o, s); }
    std::optional<SongRevision> getItemRevision(const SetlistItem &item) override
    {
        ++reads;
        if (gone || goneRevisions.contains(item.songRevisionId()))
            return std::nullopt;
        return m_inner.getItemRevision(item);
    }
    std::optional<SongRevision> getLatestRevision(const SetlistItem &item) override { return m_inner.getLatestRevision(item); }
    LocalSetlistRecord verifyAndMarkDownloaded(const QString &id) override { return m_inner.verifyAndMarkDownloaded(id); }

private:
    LocalSetlistRepository &m_inner;
};

// Counts the reads of each key.
class CountingStore final : public PreferencesStore {
public:
    // Public so that a test can look at what was stored without adding to the counts.
    InMemoryPreferencesStore inner;
    // Counts by key, including reads that find nothing. A key that was not read has no entry, and
    // value() then gives 0.
    QHash<QString, int> reads;
    std::optional<QString> getString(const QString &key) override
    {
        ++reads[key];
        return inner.getString(key);
    }
    void setString(const QString &key, const QString &value) override { inner.setString(key, value); }
    void remove(const QString &key) override { inner.remove(key); }
};

// A library with a setlist of `count` songs (keys from `keys`, G by default), verified unless told not to.
struct Library {
    // The members depend on each other from top to bottom: the repositories use the database and
    // the vanishing wrapper refers to sqliteSetlists. C++ builds them in this order and destroys
    // them in reverse, so the order must stay.
    TempDatabase temp;
    SqliteLocalSongRepository songs{*temp.database};
    SqliteLocalSetlistRepository sqliteSetlists{*temp.database};
    VanishingRepository setlists{sqliteSetlists};
    CountingStore preferences;

    // Saves each song before the setlist whose items refer to its revision. Keys may be fewer than
    // songs: with count 3 and keys {"G", "D"}, the third song falls back to G. The status and
    // label apply to the setlist and to all of its items. Works on sqliteSetlists directly, so the
    // wrapper's counter still stands at 0 afterwards.
    explicit Library(int count, QStringList keys = {}, bool verified = true,
                     SetlistStatus status = SetlistStatus::draft, std::optional<QString> label = std::nullopt)
    {
        QList<SetlistItem> items;
        for (int i = 0; i < count; ++i) {
            const SongRevision revision = revisionOf(i, i < keys.size() ? keys[i] : QStringLiteral("G"));
            songs.save(song(revision.songId(), revision.title(), "Artist", revision));
            // The fixture's item carries no label argument here, so its fields are copied, changed
            // and made into an item again.
            SetlistItem::Fields fields = item(setlistId, itemId(i), i, revision.songId(), revision.id()).fields();
            fields.arrangementLabel = label;
            items << SetlistItem(fields);
        }
        sqliteSetlists.save(setlist(setlistId, "Gig", items, status));
        // Comes after the save, since it marks the stored rows. Without it the page reports that
        // the setlist is not verified for offline performance.
        if (verified)
            sqliteSetlists.verifyAndMarkDownloaded(setlistId);
    }

    // Fills in just what is needed to play; accounts, annotations and the music director are left
    // to the tests that need them. The pointers lead to this object's members, so the Library must
    // outlive a page opened with them.
    SetlistPerformanceInputs inputs(int startIndex = 0)
    {
        return {.setlistId = setlistId, .startIndex = startIndex, .setlists = &setlists, .preferences = &preferences,
                .organizationId = organization};
    }

    // Stores reader preferences under the key of the setlist item, not of the song. Call it before
    // the page opens or moves to the item, so that the page finds them.
    void storePreferences(int index, const ReaderPreferences &stored)
    {
        ReaderPreferencesStore(preferences).save(setlistItemReaderAccountId(setlistId, itemId(index)), stored);
    }
};

// A backend that cannot be reached, counting how often it was tried.
class UnreachableRemote final : public MusicDirectorRemoteRepository {
public:
    int attempts = 0;
    // The throw happens inside a coroutine, so QCoro keeps the exception in the task and raises it
    // where the task is awaited, as with a real network failure.
    QCoro::Task<void> publishSetlist(LocalSetlistRecord) override { co_return fail(); }
    QCoro::Task<std::optional<Timestamp>> fetchSetlistUpdatedAt(QString) override
    {
        fail();
        // Not reached, because fail() throws. The co_return still matters: it makes the function a
        // coroutine, without which the exception would leave the call itself instead of the task.
        co_return std::nullopt;
    }
    QCoro::Task<QList<SharedPerformanceOverride>> fetchOverrides(QMap<QString, QString>) override
    {
        fail();
        co_return {};
    }
    QCoro::Task<Unsubscribe> subscribe(QMap<QString, QString>,
                                       std::function<void(const SharedPerformanceOverride &)>) override
    {
        fail();
        co_return Unsubscribe{};
    }
    QCoro::Task<OverrideUpdateResult> updateOverride(SharedPerformanceOverride) override
    {
        fail();
        co_return OverrideUpdateResult{};
    }

private:
    // Counts first and then throws, so that each try shows in attempts although none succeeds.
    void fail()
    {
        ++attempts;
        throw NetworkError(QStringLiteral("offline"));
    }
};

// The view shown on screen, active, with the deferred neighbour load done.
std::unique_ptr<SetlistPerformancePage> open(SetlistPerformanceInputs inputs, QSize size = QSize(900, 640))
{
    auto page = std::make_unique<SetlistPerformancePage>(std::move(inputs));
    page->resize(size);
    page->show();
    QApplication::setActiveWindow(page.get());
    // Runs the event loop for a moment, so that work the page put off until after opening is done
    // before the first check.
    QTest::qWait(20);
    return page;
}

// The bar sits inside the reader, and a move brings a new reader. Ask for it again after each move
// instead of keeping the pointer; the result is null when the unavailable view is shown.
PerformanceBottomBar *barOf(const SetlistPerformancePage &page)
{
    return page.reader() ? page.reader()->findChild<PerformanceBottomBar *>() : nullptr;
}

// Finds a part of the current bar by type and object name, and gives null if there is no bar or no
// such part. As with barOf(), the pointer is good only until the next move.
template <typename T>
T *inBar(const SetlistPerformancePage &page, const char *name)
{
    PerformanceBottomBar *bar = barOf(page);
    return bar ? bar->findChild<T *>(QString::fromLatin1(name)) : nullptr;
}

// Reads a marker through its accessible name, which is also what a screen reader gets. An absent
// marker gives an empty text, but the page must have a reader with content.
QString markerText(const SetlistPerformancePage &page, const char *name)
{
    const QWidget *marker = page.reader()->content()->findChild<QWidget *>(QString::fromLatin1(name));
    return marker ? marker->accessibleName() : QString();
}

// The content itself is compared separately because isAncestorOf() does not count a widget as its
// own ancestor.
bool focusInReader(const SetlistPerformancePage &page)
{
    QWidget *focus = QApplication::focusWidget();
    return focus && page.reader() && page.reader()->content()
        && (focus == page.reader()->content() || page.reader()->content()->isAncestorOf(focus));
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot with a partner ending in
// _data runs once for each row that the partner adds, and QFETCH picks that row's values. Each
// test builds its own Library, so no stored state passes from one to the next.
class TestSetlistPerformancePage : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests. Text widths decide the bar's layout and the pictures, so the
    // font is fixed for the whole run.
    void initTestCase() { QApplication::setFont(QFont(QStringLiteral("Noto Sans"), 10)); }
    void ctrlPPrintsTheSetlist();
    void startIndexIsClamped_data();
    void startIndexIsClamped();
    void endsShowDashesAndDisableTheirButton_data();
    void endsShowDashesAndDisableTheirButton();
    void performanceKeyTransposesTheReader_data();
    void performanceKeyTransposesTheReader();
    void neighbourKeyFollowsItsStoredTransposition_data();
    void neighbourKeyFollowsItsStoredTransposition();
    void noAccountMeansNoTools();
    void annotationsBelongToTheItem();
    void musicDirectorControllerDrivesTheView();
    void memberFollowsWithoutTools();
    void retryButtonWhileWaitingToReconnect();
    void movesByButtonsWithMouseAndKeyboard();
    void movesByReaderKeysAtTheSongsEnds_data();
    void movesByReaderKeysAtTheSongsEnds();
    void pinnedRevisionIsShownThoughTheSongMovedOn();
    void unavailableWhenContentIsMissing_data();
    void unavailableWhenContentIsMissing();
    void unavailableViewCanBeLeft_data();
    void unavailableViewCanBeLeft();
    void keepsPlayingWhenRowsVanish();
    void staleNeighbourLoadsAreDropped();
    void leftItemShowsItsNewKeyAtOnce();
    void closingWhileAMoveIsUnderWay_data();
    void closingWhileAMoveIsUnderWay();
    void eachSongStartsAtItsTopInTheCarriedPresentation();
    void fiveHundredItems();
    void longArrangementLabelTakesOneLine();
    void barLayoutFollowsTheWidth_data();
    void barLayoutFollowsTheWidth();
    void screenshots_data();
    void screenshots();
};

// A library of three has indexes 0 to 2, so 7 comes down to 2 and -3 goes up to 0.
void TestSetlistPerformancePage::startIndexIsClamped_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("shown");
    QTest::newRow("beyond the end starts at the last") << 7 << 2;
    QTest::newRow("negative starts at the first") << -3 << 0;
    QTest::newRow("inside is kept") << 1 << 1;
}

// Opens on the second song, so that the item shown differs from the first and the printed id can
// be seen to be the setlist's. Comparing with a list of one also proves that one key press prints
// once.
void TestSetlistPerformancePage::ctrlPPrintsTheSetlist()
{
    Library library(2);
    QStringList printed;
    SetlistPerformanceInputs inputs = library.inputs(1);
    inputs.printSetlist = [&printed](QWidget *over, const QString &id) {
        // A failed check leaves only this lambda, before the id is added, so the comparison of the
        // printed list fails as well.
        QVERIFY(qobject_cast<SetlistPerformancePage *>(over));
        printed << id;
    };
    auto page = open(inputs);
    page->activateWindow();
    // Qt matches window shortcuts only in the active window, so the key waits until activation is
    // confirmed.
    QVERIFY(QTest::qWaitForWindowActive(page.get()));
    QTest::keyClick(page->reader()->content(), Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(printed, QStringList{setlistId});
    // The item shown is not what is printed: the whole setlist is.
    QCOMPARE(page->currentIndex(), 1);
}

// Checks the clamped index in four places that could drift apart: the page, the reader's object
// name, the bar's cues and the title in the song itself.
void TestSetlistPerformancePage::startIndexIsClamped()
{
    QFETCH(int, start);
    QFETCH(int, shown);
    Library library(3);
    auto page = open(library.inputs(start));
    QVERIFY(page->available());
    QCOMPARE(page->currentIndex(), shown);
    QCOMPARE(page->reader()->objectName(), QStringLiteral("performance-") + itemId(shown));
    QCOMPARE(barOf(*page)->cues().index, shown);
    QCOMPARE(markerText(*page, "song-title"), QStringLiteral("Song %1").arg(shown));
}

// The single item is the one case that is both ends at once, so both buttons must be disabled
// there.
void TestSetlistPerformancePage::endsShowDashesAndDisableTheirButton_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("previousEnd");
    QTest::addColumn<bool>("nextEnd");
    QTest::newRow("first of three") << 3 << 0 << true << false;
    QTest::newRow("middle of three") << 3 << 1 << false << false;
    QTest::newRow("last of three") << 3 << 2 << false << true;
    QTest::newRow("only item") << 1 << 0 << true << true;
}

void TestSetlistPerformancePage::endsShowDashesAndDisableTheirButton()
{
    QFETCH(int, count);
    QFETCH(int, start);
    QFETCH(bool, previousEnd);
    QFETCH(bool, nextEnd);
    Library library(count);
    auto page = open(library.inputs(start));
    // Checks one side of the bar. At an end the neighbour number is out of range (-1, or the
    // count) and goes unused. For the middle of three on the previous side it is 0, which expects
    // the title "Song 0", the key "Key G" and the accessible name "Prev song Song 0, key G".
    const auto check = [&](const char *cueName, const char *buttonName, const QString &label, bool atEnd, int neighbour) {
        auto *cue = inBar<NeighborCue>(*page, cueName);
        QVERIFY(cue);
        QVERIFY(cue->isVisible());
        QCOMPARE(inBar<QToolButton>(*page, buttonName)->isEnabled(), !atEnd);
        if (atEnd) {
            QCOMPARE(cue->titleText(), QString("-"));
            QCOMPARE(cue->keyText(), QString("-"));
            QCOMPARE(cue->accessibleName(), label + " song unavailable");
        } else {
            QCOMPARE(cue->titleText(), QStringLiteral("Song %1").arg(neighbour));
            QCOMPARE(cue->keyText(), QString("Key G"));
            QCOMPARE(cue->accessibleName(), QStringLiteral("%1 song Song %2, key G").arg(label).arg(neighbour));
        }
    };
    check("performance-previous-cue", "performance-previous", "Prev", previousEnd, start - 1);
    check("performance-next-cue", "performance-next", "Next", nextEnd, start + 1);
    // The player counts from one: start 1 in a setlist of three reads "2 of 3".
    const QString position = QStringLiteral("%1 of %2").arg(start + 1).arg(count);
    bool found = false;
    // The position is looked up by its text among all labels of the current cue, so the test does
    // not depend on the label's name.
    for (auto *label : inBar<QWidget>(*page, "performance-current-cue")->findChildren<QLabel *>())
        found = found || label->text() == position;
    QVERIFY2(found, qPrintable(position));
}

// From G to E is three semitones down or nine up, and from G to C five up or seven down; both rows
// expect the shorter way, -3 and +5. A key that cannot be parsed is still named in the status but
// moves nothing, so the song stays in G.
void TestSetlistPerformancePage::performanceKeyTransposesTheReader_data()
{
    QTest::addColumn<std::optional<QString>>("performanceKey");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("keyLabel");
    QTest::newRow("E for a song in G: -3") << std::optional<QString>("E") << "MD key E \u00B7 Displayed chords -3"
                                           << "Key of E (Original G)";
    QTest::newRow("C for a song in G: +5") << std::optional<QString>("C") << "MD key C \u00B7 Displayed chords +5"
                                           << "Key of C (Original G)";
    QTest::newRow("unparsable: 0") << std::optional<QString>("nonsense") << "MD key nonsense \u00B7 Displayed chords Original"
                                   << "Key of G";
}

void TestSetlistPerformancePage::performanceKeyTransposesTheReader()
{
    QFETCH(std::optional<QString>, performanceKey);
    QFETCH(QString, status);
    QFETCH(QString, keyLabel);
    Library library(2);
    SetlistPerformanceInputs inputs = library.inputs();
    QStringList asked;
    // Supplies the shared settings directly, without a controller, and records the ids asked for,
    // which shows that settings are looked up by item. It captures locals by reference; they are
    // declared before the page and so outlive it.
    inputs.sharedSettingsFor = [&](const QString &id) -> std::optional<SharedPerformanceSettings> {
        asked << id;
        return SharedPerformanceSettings{.performanceKey = performanceKey};
    };
    auto page = open(std::move(inputs));
    QVERIFY(asked.contains(itemId(0)));
    auto *statusText = page->reader()->content()->findChild<QLabel *>("reader-performance-status-text");
    QVERIFY(statusText);
    QCOMPARE(statusText->text(), status);
    QCOMPARE(markerText(*page, "reader-song-key"), keyLabel);
}

// Follows a director's change all the way round: a stored override shows on opening, a choice in
// the tools changes the open reader, and the change lands in the local store as pending. The
// controller gets no remote, so it stays offline and nothing is sent.
void TestSetlistPerformancePage::musicDirectorControllerDrivesTheView()
{
    Library library(2);
    MusicDirectorLocalStore store(*library.temp.database);
    // The override below must name the item's server id, so the ids are created first and read
    // back from the returned record.
    const LocalSetlistRecord record = store.ensureServerIds(*library.sqliteSetlists.getById(setlistId));
    store.reconcile(SharedPerformanceOverride{.setlistItemLocalId = itemId(0),
                                              .setlistItemServerId = record.itemServerIds.value(itemId(0)),
                                              .performanceKey = QStringLiteral("E"),
                                              .stateVersion = 3,
                                              .updatedBy = QStringLiteral("director"),
                                              .updatedAt = at(3)});
    SetlistPerformanceInputs inputs = library.inputs();
    inputs.accountId = QStringLiteral("acct-1");
    inputs.isMusicDirector = true;
    // The page calls this with the record it has opened and owns the controller that comes back.
    // The store is captured by reference and must outlive the page.
    inputs.makeMusicDirectorController = [&store](const LocalSetlistRecord &opened) {
        return std::make_unique<MusicDirectorController>(QStringLiteral("acct-1"), true, store, opened, nullptr);
    };
    auto page = open(std::move(inputs));
    QVERIFY(page->musicDirector());
    QCOMPARE(page->musicDirector()->status(), MusicDirectorSyncStatus::offline);
    // Looks the label up anew on each call, so it always reads the reader that is current.
    const auto statusLine = [&] {
        return page->reader()->content()->findChild<QLabel *>("reader-performance-status-text")->text();
    };
    // The stored override is followed from the start.
    QCOMPARE(statusLine(), QStringLiteral("MD key E \u00B7 Displayed chords -3"));
    QVERIFY(page->reader()->content()->findChild<QToolButton *>("reader-extension-tools"));
    MusicDirectorTools *tools = page->musicDirectorTools();
    QVERIFY(tools);
    QCOMPARE(tools->objectName(), QStringLiteral("music-director-tools-") + itemId(0));
    auto *key = tools->findChild<QComboBox *>("md-performance-key");
    QCOMPARE(key->currentText(), QStringLiteral("E"));

    // The director's choice shows at once, in the same reader, and waits to be sent.
    SongReaderPage *reader = page->reader();
    const int c = key->findText(QStringLiteral("C"));
    key->setCurrentIndex(c);
    // Setting the index in code does not emit activated(), which QComboBox keeps for choices made
    // by the user, so the test emits it to stand for the click.
    emit key->activated(c);
    QTRY_COMPARE(statusLine(), QStringLiteral("MD key C \u00B7 Displayed chords +5"));
    // The same pointer proves that the reader was updated in place; a rebuilt one would lose the
    // player's position in the song.
    QCOMPARE(page->reader(), reader);
    const QList<SharedPerformanceOverride> pending = store.pendingUpdates(setlistId);
    QCOMPARE(pending.size(), 1);
    QCOMPARE(pending[0].performanceKey, std::optional(QStringLiteral("C")));
    // The pending update still carries version 3, the one it was based on, and does not count
    // itself up.
    QCOMPARE(pending[0].stateVersion, 3);
    // With no remote there is nothing to retry, so the button stays hidden although a change is
    // waiting.
    QVERIFY(!inBar<QToolButton>(*page, "music-director-retry")->isVisible());

    // Closing disposes the controller.
    QPointer<MusicDirectorController> controller(page->musicDirector());
    page.reset();
    QVERIFY(!controller);
}

// A member sees the shared key and capo but gets no tools to change them. The override is on the
// second item, so it is seen first from outside, in the next cue, and then in the reader after the
// move.
void TestSetlistPerformancePage::memberFollowsWithoutTools()
{
    Library library(2);
    MusicDirectorLocalStore store(*library.temp.database);
    // Gives the items server ids directly in SQL, "item-1" becoming "item-1-server", to match the
    // override that is reconciled next.
    library.temp.database->execute(QStringLiteral("UPDATE setlist_items SET server_id = local_id || '-server'"));
    store.reconcile(SharedPerformanceOverride{.setlistItemLocalId = itemId(1),
                                              .setlistItemServerId = itemId(1) + QStringLiteral("-server"),
                                              .performanceKey = QStringLiteral("A"),
                                              .sharedCapo = 2,
                                              .stateVersion = 1,
                                              .updatedBy = QStringLiteral("director"),
                                              .updatedAt = at(1)});
    SetlistPerformanceInputs inputs = library.inputs();
    inputs.accountId = QStringLiteral("acct-2");
    inputs.mayShare = false;
    inputs.makeMusicDirectorController = [&store](const LocalSetlistRecord &opened) {
        return std::make_unique<MusicDirectorController>(QStringLiteral("acct-2"), false, store, opened, nullptr);
    };
    auto page = open(std::move(inputs));
    QVERIFY(!page->musicDirectorTools());
    QVERIFY(!page->reader()->content()->findChild<QToolButton *>("reader-extension-tools"));
    // The next item's cue carries the shared key.
    QCOMPARE(inBar<NeighborCue>(*page, "performance-next-cue")->keyText(), QStringLiteral("Key A"));
    page->moveTo(1);
    QTRY_VERIFY(page->reader()->content());
    // From G to A is +2 and a capo at 2 takes those two semitones off again, so the chords to play
    // stay as written and the status says Original. The cue above shows A, the key that sounds.
    QCOMPARE(page->reader()->content()->findChild<QLabel *>("reader-performance-status-text")->text(),
             QStringLiteral("MD key A \u00B7 MD capo 2 \u00B7 Displayed chords Original"));
}

// The remote fails each call, so the controller ends in the retrying state and the bar offers its
// button. A click must lead to at least one more attempt, and the state stays retrying because
// that attempt fails too.
void TestSetlistPerformancePage::retryButtonWhileWaitingToReconnect()
{
    Library library(1);
    MusicDirectorLocalStore store(*library.temp.database);
    UnreachableRemote remote;
    SetlistPerformanceInputs inputs = library.inputs();
    inputs.accountId = QStringLiteral("acct-1");
    inputs.isMusicDirector = true;
    inputs.makeMusicDirectorController = [&](const LocalSetlistRecord &opened) {
        return std::make_unique<MusicDirectorController>(QStringLiteral("acct-1"), true, store, opened, &remote);
    };
    auto page = open(std::move(inputs));
    QTRY_COMPARE(page->musicDirector()->status(), MusicDirectorSyncStatus::retrying);
    auto *retry = inBar<QToolButton>(*page, "music-director-retry");
    QTRY_VERIFY(retry->isVisible());
    QCOMPARE(retry->accessibleName(), QStringLiteral("Retry shared performance sync"));
    // Taken just before the click. Only a rise is checked, since the number of calls that one try
    // makes is not what matters here.
    const int before = remote.attempts;
    retry->click();
    QTRY_VERIFY(remote.attempts > before);
    QCOMPARE(page->musicDirector()->status(), MusicDirectorSyncStatus::retrying);
}

// The neighbour's cue must show the key the player will meet there: D moved by the stored +2 is E.
void TestSetlistPerformancePage::neighbourKeyFollowsItsStoredTransposition_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("+2 on D shows E") << true << "Key E";
    QTest::newRow("nothing stored shows D") << false << "Key D";
}

// Item 0 is in G and items 1 and 2 in D; +2 is stored for items 0 and 1 only. Seen from item 0 the
// next key is E. Seen from item 1 the previous key is A (G plus 2), while the next stays D because
// nothing is stored for item 2.
void TestSetlistPerformancePage::neighbourKeyFollowsItsStoredTransposition()
{
    QFETCH(bool, stored);
    QFETCH(QString, shown);
    Library library(3, {"G", "D", "D"});
    if (stored) {
        // Stored before the page opens, so that the load of the neighbours finds the values.
        library.storePreferences(1, ReaderPreferences().copyWith({.transposeSemitones = 2}));
        library.storePreferences(0, ReaderPreferences().copyWith({.transposeSemitones = 2}));
    }
    auto page = open(library.inputs(0));
    // Neighbour preferences are loaded after the page is shown or moved, so the cue may change a
    // little later and is polled.
    QTRY_COMPARE(inBar<NeighborCue>(*page, "performance-next-cue")->keyText(), shown);
    // After a move the new neighbours' preferences are loaded as well.
    page->moveTo(1);
    QTRY_COMPARE(inBar<NeighborCue>(*page, "performance-previous-cue")->keyText(), stored ? QString("Key A") : QString("Key G"));
    QTRY_COMPARE(inBar<NeighborCue>(*page, "performance-next-cue")->keyText(), QString("Key D"));
}

// The director flag alone is not enough. The search covers the whole page, so tools, retry button
// and extension button must not exist at all, while the status label exists but stays hidden.
void TestSetlistPerformancePage::noAccountMeansNoTools()
{
    Library library(2);
    SetlistPerformanceInputs inputs = library.inputs();
    inputs.isMusicDirector = true; // without an account there is no controller to publish with
    auto page = open(std::move(inputs));
    QVERIFY(page->reader()->content());
    QVERIFY(!page->findChild<QToolButton *>("reader-extension-tools"));
    QVERIFY(!page->findChild<QWidget *>("music-director-retry"));
    QVERIFY(!page->findChild<QWidget *>(QStringLiteral("music-director-tools-") + itemId(0)));
    QVERIFY(!page->reader()->content()->findChild<QLabel *>("reader-performance-status-text")->isVisible());
}

// Follows the annotation inputs through the page: they are read for the item's revision, a new
// mark is stored with the item's id, and moving on changes the scope. Two further pages then leave
// out the owner or the account.
void TestSetlistPerformancePage::annotationsBelongToTheItem()
{
    Library library(2);
    testing::InMemoryAnnotationRepository annotations("user-1");
    SetlistPerformanceInputs inputs = library.inputs();
    inputs.accountId = "user-1";
    inputs.annotations = &annotations;
    inputs.annotationOwnerId = "user-1";
    inputs.mayShare = true;
    auto page = open(std::move(inputs));
    QVERIFY(page->reader()->content()->annotationsOffered());
    QCOMPARE(annotations.lastRevision, revisionOf(0).id());
    QCOMPARE(annotations.lastItem, std::optional<QString>(itemId(0)));

    // A highlight made here belongs to the item.
    ReaderContent *content = page->reader()->content();
    // The tool has to be chosen first; the click then lands on the middle of the first laid-out
    // line and makes one highlight there.
    content->setAnnotationTool(ReaderAnnotationTool::highlight);
    SongSheetView *sheet = content->verticalReader()->sheet();
    QTest::mouseClick(sheet, Qt::LeftButton, {}, sheet->lineRects().first().rect.center().toPoint());
    QCOMPARE(annotations.live().size(), 1);
    QCOMPARE(annotations.live().first().setlistItemLocalId(), std::optional<QString>(itemId(0)));
    QCOMPARE(annotations.live().first().songRevisionLocalId(), revisionOf(0).id());

    page->moveTo(1);
    QCOMPARE(annotations.lastItem, std::optional<QString>(itemId(1)));
    // Both items are in the same repository, so an empty list here shows that the mark made on
    // item 0 does not leak into item 1.
    QVERIFY(page->reader()->content()->annotations().isEmpty());

    QVERIFY(page->reader()->content()->inputs().annotations.scope->canShare);

    // Without an owner for new marks nothing is offered.
    SetlistPerformanceInputs anonymous = library.inputs();
    anonymous.annotations = &annotations;
    auto none = open(std::move(anonymous));
    QVERIFY(!none->reader()->content()->annotationsOffered());

    // The local library's owner marks privately: there is nobody to share with.
    SetlistPerformanceInputs local = library.inputs();
    local.annotations = &annotations;
    local.annotationOwnerId = "local-profile";
    local.mayShare = true;
    auto device = open(std::move(local));
    QVERIFY(device->reader()->content()->annotationsOffered());
    // The inputs say mayShare, yet sharing stays off, so that flag by itself does not turn it on.
    QVERIFY(!device->reader()->content()->inputs().annotations.scope->canShare);
}

// Goes forward with the mouse, back with Space and forward again with Return and the keypad's
// Enter, ending on the last item, where the next button is disabled. After a move the keyboard
// focus has to return to the song, or the reader's own keys would do nothing.
void TestSetlistPerformancePage::movesByButtonsWithMouseAndKeyboard()
{
    Library library(3);
    auto page = open(library.inputs(0));
    // Watches the first reader so that the test can see it being destroyed; this happens after the
    // move, not during the click.
    QPointer<SongReaderPage> first = page->reader();
    QTest::mouseClick(inBar<QToolButton>(*page, "performance-next"), Qt::LeftButton);
    QCOMPARE(page->currentIndex(), 1);
    QCOMPARE(page->reader()->objectName(), QStringLiteral("performance-item-1"));
    QTRY_VERIFY(first.isNull()); // the old reader goes
    QTRY_VERIFY(focusInReader(*page));

    auto *previous = inBar<QToolButton>(*page, "performance-previous");
    previous->setFocus();
    QTest::keyClick(previous, Qt::Key_Space);
    QTRY_COMPARE(page->currentIndex(), 0);

    auto *next = inBar<QToolButton>(*page, "performance-next");
    next->setFocus();
    QTest::keyClick(next, Qt::Key_Return);
    QTRY_COMPARE(page->currentIndex(), 1);
    // The button pressed before belonged to the previous reader's bar, so the new bar's button is
    // fetched.
    next = inBar<QToolButton>(*page, "performance-next");
    next->setFocus();
    QTest::keyClick(next, Qt::Key_Enter);
    QTRY_COMPARE(page->currentIndex(), 2);
    QVERIFY(!inBar<QToolButton>(*page, "performance-next")->isEnabled());
}

// Keys are held as plain int columns and cast back to Qt::Key when pressed, which spares the enum
// a metatype of its own.
void TestSetlistPerformancePage::movesByReaderKeysAtTheSongsEnds_data()
{
    QTest::addColumn<bool>("pages");
    QTest::addColumn<int>("forward");
    QTest::addColumn<int>("backward");
    QTest::newRow("scroll: Space at the bottom, Page Up at the top") << false << int(Qt::Key_Space) << int(Qt::Key_PageUp);
    QTest::newRow("scroll: Down and Up arrows") << false << int(Qt::Key_Down) << int(Qt::Key_Up);
    QTest::newRow("pages: Right on the last page, Left on the first") << true << int(Qt::Key_Right) << int(Qt::Key_Left);
    QTest::newRow("pages: Page Down and Page Up (pedals)") << true << int(Qt::Key_PageDown) << int(Qt::Key_PageUp);
}

// Each song fits on one screen, so a single key press already passes its end. Starting from item
// 0, three presses forward give 1, 2 and 2 again, since the last item has nowhere to go. One press
// backward then gives 1.
void TestSetlistPerformancePage::movesByReaderKeysAtTheSongsEnds()
{
    QFETCH(bool, pages);
    QFETCH(int, forward);
    QFETCH(int, backward);
    Library library(3);
    if (pages) {
        for (int i = 0; i < 3; ++i)
            library.storePreferences(i, ReaderPreferences().copyWith({.navigationMode = ReaderNavigationMode::horizontalPages}));
    }
    auto page = open(library.inputs(0));
    // Short songs: the first page is the last and the top is the bottom.
    for (int expected : {1, 2, 2}) {
        // The new reader may take the focus a little after the move. Without this wait the next
        // key could go to a widget that is about to be deleted.
        QTRY_VERIFY(focusInReader(*page));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(forward));
        QTRY_COMPARE(page->currentIndex(), expected);
    }
    QTRY_VERIFY(focusInReader(*page));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(backward));
    QTRY_COMPARE(page->currentIndex(), 1);
    QCOMPARE(page->reader()->objectName(), QStringLiteral("performance-item-1"));
}

// Publishes a second revision of song 0 in another key and with other words, then checks that the
// setlist still shows the first. The text is read from the sheet as laid out and the key from its
// marker, so both parts are known to come from the pinned revision.
void TestSetlistPerformancePage::pinnedRevisionIsShownThoughTheSongMovedOn()
{
    Library library(2, {}, true, SetlistStatus::frozen);
    // The song has moved on; the frozen item keeps the revision it was pinned to.
    const SongRevision newer = revisionOf(0, "A", 2, "brand new words");
    library.songs.publish(song(newer.songId(), "Song 0", "Artist", newer));
    // Verifies once more with the newer revision already in the library, to show that this step
    // does not move the item on to it either.
    library.sqliteSetlists.verifyAndMarkDownloaded(setlistId);
    auto page = open(library.inputs(0));
    QVERIFY(page->available());
    SongSheetView *sheet = page->reader()->content()->verticalReader()->sheet();
    sheet->selectAll();
    QVERIFY2(sheet->selectedText().contains("la la"), qPrintable(sheet->selectedText()));
    QVERIFY(!sheet->selectedText().contains("brand new"));
    QCOMPARE(markerText(*page, "reader-song-key"), QString("Key of G"));
}

// Each row breaks one precondition of playing. The last has an empty reason, which tells the test
// to check the kind of text instead of its exact words. A setlist without items gets the same
// reason as an unverified one, although verification was run on it.
void TestSetlistPerformancePage::unavailableWhenContentIsMissing_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no such setlist") << "absent" << "Setlist no longer exists.";
    QTest::newRow("not verified") << "unverified" << "Setlist is not verified for offline performance.";
    QTest::newRow("no items") << "empty" << "Setlist is not verified for offline performance.";
    QTest::newRow("a revision is missing") << "revision" << "Frozen revision song-1-r1 is missing.";
    QTest::newRow("the database fails") << "failing" << "";
}

void TestSetlistPerformancePage::unavailableWhenContentIsMissing()
{
    QFETCH(QString, situation);
    QFETCH(QString, reason);
    Library library(situation == "empty" ? 0 : 3, {}, situation != "unverified");
    SetlistPerformanceInputs inputs = library.inputs(1);
    if (situation == "absent")
        inputs.setlistId = "setlist-unknown";
    // Only the lookup of this one revision answers none. The other two songs are intact, so a
    // single gap is enough to make the whole setlist unavailable.
    if (situation == "revision")
        library.setlists.goneRevisions << "song-1-r1";
    // Set before the page opens, because the page reads the setlist while opening. getById then
    // throws, and the page has to turn that into its unavailable view.
    library.setlists.failing = situation == "failing";
    auto page = open(std::move(inputs));
    QVERIFY(!page->available());
    QVERIFY(!page->reader());
    auto *view = page->findChild<QWidget *>("performance-unavailable");
    QVERIFY(view && view->isVisible());
    QStringList texts;
    for (auto *label : view->findChildren<QLabel *>())
        texts << label->text();
    QVERIFY(texts.contains("Performance unavailable"));
    QVERIFY(texts.contains("Local content is missing. Return to the setlist and run Download & verify."));
    auto *why = view->findChild<QLabel *>("performance-unavailable-reason");
    if (!reason.isEmpty())
        QCOMPARE(why->text(), reason);
    else
        QVERIFY(!why->text().isEmpty() && !why->text().contains("I/O")); // a plain sentence, not the raw error
}

// The tag of each row is also its value, so the gesture's name appears in the test output.
void TestSetlistPerformancePage::unavailableViewCanBeLeft_data()
{
    QTest::addColumn<QString>("gesture");
    for (const char *gesture : {"esc", "alt-left", "arrow"})
        QTest::newRow(gesture) << gesture;
}

// An unverified setlist brings up the unavailable view without a reader, so the view has to handle
// the keyboard and the back arrow itself. Each gesture must ask to leave exactly once; the page
// only emits the signal and does not close itself.
void TestSetlistPerformancePage::unavailableViewCanBeLeft()
{
    QFETCH(QString, gesture);
    Library library(2, {}, false);
    auto page = open(library.inputs());
    int left = 0;
    connect(page.get(), &SetlistPerformancePage::leaveRequested, this, [&] { ++left; });
    auto *view = page->findChild<QWidget *>("performance-unavailable");
    // Esc and Alt+Left are sent to whatever has the focus. If the view did not take it on opening,
    // a player with only a keyboard would be stuck.
    QWidget *focus = QApplication::focusWidget();
    QVERIFY2(focus && (focus == view || view->isAncestorOf(focus)), "the unavailable view takes the keyboard");
    if (gesture == "esc")
        QTest::keyClick(focus, Qt::Key_Escape);
    else if (gesture == "alt-left")
        QTest::keyClick(focus, Qt::Key_Left, Qt::AltModifier);
    else
        view->findChild<QToolButton *>("reader-back")->click();
    QCOMPARE(left, 1);
}

// Everything the page could ask for is taken away after it has opened: the rows are deleted, the
// wrapper answers none and the shared settings throw. Moves must still show each song, and the
// read counter must not move, which proves that the page plays from what it loaded on opening.
void TestSetlistPerformancePage::keepsPlayingWhenRowsVanish()
{
    Library library(3);
    SetlistPerformanceInputs inputs = library.inputs(0);
    bool sharedFails = false;
    inputs.sharedSettingsFor = [&](const QString &) -> std::optional<SharedPerformanceSettings> {
        // Switched on only after opening, so the failure hits the lookups made while moving.
        if (sharedFails)
            throw SqlError("no such table");
        return std::nullopt;
    };
    auto page = open(std::move(inputs));
    // The setlist and its revisions go while the view plays: what it read on opening stays playable.
    library.sqliteSetlists.remove(setlistId);
    library.setlists.gone = true;
    sharedFails = true;
    const int readsBefore = library.setlists.reads;
    QTest::mouseClick(inBar<QToolButton>(*page, "performance-next"), Qt::LeftButton);
    QTRY_COMPARE(page->currentIndex(), 1);
    QVERIFY(page->available());
    QVERIFY(page->reader()->content()); // the song shows, not the retry view
    page->moveTo(2);
    page->moveTo(0);
    QTRY_VERIFY(focusInReader(*page));
    QCOMPARE(page->reader()->objectName(), QStringLiteral("performance-item-0"));
    QCOMPARE(library.setlists.reads, readsBefore);
}

// Moves twice without returning to the event loop in between. The neighbours of item 1 are 0 and
// 2, those of item 2 are 1 and 3. Item 3 must be read once and item 0 not at all, which shows that
// the load planned for the first move was dropped.
void TestSetlistPerformancePage::staleNeighbourLoadsAreDropped()
{
    Library library(5);
    auto page = open(library.inputs(0));
    // Opening already read some preferences; clearing the counts leaves only those caused by the
    // moves.
    library.preferences.reads.clear();
    page->moveTo(1);
    page->moveTo(2); // before the load for item 1's neighbours ran
    QTRY_COMPARE(library.preferences.reads.value(
                     ReaderPreferencesStore::keyFor(setlistItemReaderAccountId(setlistId, itemId(3)))),
                 1);
    // Gives a load that was wrongly kept the time to run before its absence is checked.
    QTest::qWait(20);
    // Item 0 is a neighbour only of the abandoned position.
    QCOMPARE(library.preferences.reads.value(ReaderPreferencesStore::keyFor(setlistItemReaderAccountId(setlistId, itemId(0)))), 0);
}

// The transposition is changed and the item left at once, so the previous cue has to take the key
// from the reader that is going, not from the store: G plus 2 is A.
void TestSetlistPerformancePage::leftItemShowsItsNewKeyAtOnce()
{
    Library library(2);
    auto page = open(library.inputs(0));
    page->reader()->content()->setPerformance(2, 0, AccidentalPreference::automatic, false);
    page->moveTo(1); // the change was not saved yet
    QCOMPARE(inBar<NeighborCue>(*page, "performance-previous-cue")->keyText(), QString("Key A"));
    QTest::qWait(20);
    // Checked a second time after the deferred load of the neighbours has run, since a load of
    // older preferences could put the cue back to G.
    QCOMPARE(inBar<NeighborCue>(*page, "performance-previous-cue")->keyText(), QString("Key A"));
    // Reads the inner store to see that the change was saved in the end, under the key of the item
    // that was left.
    const auto stored = library.preferences.inner.getString(
        ReaderPreferencesStore::keyFor(setlistItemReaderAccountId(setlistId, itemId(0))));
    QVERIFY(stored);
    QCOMPARE(ReaderPreferences::decode(*stored).transposeSemitones(), 2);
}

void TestSetlistPerformancePage::closingWhileAMoveIsUnderWay_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("deleted right after a key moved") << "delete";
    QTest::newRow("deleted later from its own Esc") << "esc";
    QTest::newRow("deleted from the unavailable view's Esc") << "unavailable";
}

// Destroys the page at awkward moments: in the middle of a move with a change just made, and from
// inside the handling of its own key. The page is a raw pointer because it is deleted here by hand
// or through deleteLater(), so open() with its unique_ptr would not fit.
void TestSetlistPerformancePage::closingWhileAMoveIsUnderWay()
{
    QFETCH(QString, how);
    Library library(3, {}, how != "unavailable");
    auto *page = new SetlistPerformancePage(library.inputs(0));
    QPointer<SetlistPerformancePage> guard(page);
    // deleteLater() waits for the event loop, so the page is not destroyed while it is still
    // emitting the signal.
    connect(page, &SetlistPerformancePage::leaveRequested, page, &QObject::deleteLater);
    page->resize(800, 600);
    page->show();
    QApplication::setActiveWindow(page);
    QTest::qWait(20);
    if (how == "delete") {
        page->reader()->content()->setPerformance(3, 0, AccidentalPreference::automatic, false);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space); // moves; the old reader is still pending deletion
        QCOMPARE(page->currentIndex(), 1);
        // Deleted without a return to the event loop, so anything still waiting there has had no
        // chance to run. The transposition of 3 must be in the store all the same.
        delete page;
        const auto stored = library.preferences.inner.getString(
            ReaderPreferencesStore::keyFor(setlistItemReaderAccountId(setlistId, itemId(0))));
        QVERIFY(stored);
        QCOMPARE(ReaderPreferences::decode(*stored).transposeSemitones(), 3);
    } else {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(guard.isNull());
    }
    QTest::qWait(300); // no late timer of the gone view
}

// Separates what follows the player from what belongs to the song. Stage mode and the choice of
// pages or scrolling go along to the next item; the position starts at the top and the
// transposition comes from the item's own stored preferences.
void TestSetlistPerformancePage::eachSongStartsAtItsTopInTheCarriedPresentation()
{
    Library library(3);
    // Item 1 was last read halfway down, in the light scroll view.
    const ReaderPreferences halfway = ReaderPreferences().copyWith(
        {.vertical = ReaderModePreferences(0.5, 1.0), .transposeSemitones = 2});
    library.storePreferences(1, halfway);
    library.storePreferences(0, halfway);
    auto page = open(library.inputs(0));
    // The stored position was 0.5, so 0.0 shows that it is passed over on opening and not just
    // after a move.
    QCOMPARE(page->reader()->content()->preferences().vertical().semanticPosition(), 0.0);

    // Dark stage and pages chosen on item 0 ...
    ReaderContent *first = page->reader()->content();
    first->setMode(ReaderNavigationMode::horizontalPages);
    // setPerformance() sets all its values together, so the present transposition is passed back
    // in and only the stage mode changes.
    first->setPerformance(first->preferences().transposeSemitones(), 0, AccidentalPreference::automatic, true);
    page->moveTo(1);
    // ... stay for item 1, which starts at its top and keeps its own transposition.
    const ReaderPreferences shown = page->reader()->content()->preferences();
    QVERIFY(shown.stageMode());
    QCOMPARE(shown.navigationMode(), ReaderNavigationMode::horizontalPages);
    QCOMPARE(shown.vertical().semanticPosition(), 0.0);
    QCOMPARE(shown.transposeSemitones(), 2);
    QCOMPARE(page->reader()->content()->horizontalReader()->currentPage(), 0);

    // Back to the light scroll view on item 1: item 2 follows.
    page->reader()->content()->setPerformance(2, 0, AccidentalPreference::automatic, false);
    page->reader()->content()->setMode(ReaderNavigationMode::verticalScroll);
    page->moveTo(2);
    QVERIFY(!page->reader()->content()->preferences().stageMode());
    QCOMPARE(page->reader()->content()->preferences().navigationMode(), ReaderNavigationMode::verticalScroll);
}

// Checks the far ends of a long setlist: a start of 600 is clamped to 499, whose previous song is
// 498. One step back and a jump over the whole list to 0 must leave the count and the buttons
// right.
void TestSetlistPerformancePage::fiveHundredItems()
{
    Library library(500);
    auto page = open(library.inputs(600));
    QCOMPARE(page->currentIndex(), 499);
    QCOMPARE(page->itemCount(), 500);
    QCOMPARE(inBar<NeighborCue>(*page, "performance-next-cue")->titleText(), QString("-"));
    QCOMPARE(inBar<NeighborCue>(*page, "performance-previous-cue")->titleText(), QString("Song 498"));
    QTest::mouseClick(inBar<QToolButton>(*page, "performance-previous"), Qt::LeftButton);
    QTRY_COMPARE(page->currentIndex(), 498);
    page->moveTo(0);
    QCOMPARE(barOf(*page)->cues().count, 500);
    QVERIFY(!inBar<QToolButton>(*page, "performance-previous")->isEnabled());
}

// The label is 33 characters repeated 300 times, 9900 in all with 300 line breaks, and must
// neither widen the bar beyond the window nor make it taller.
void TestSetlistPerformancePage::longArrangementLabelTakesOneLine()
{
    const QString label = QString("Extended outro with a key change\n").repeated(300);
    Library library(2, {}, true, SetlistStatus::draft, label);
    auto page = open(library.inputs(0), QSize(720, 600));
    QWidget *current = inBar<QWidget>(*page, "performance-current-cue");
    QLabel *line = nullptr;
    // The label is found by the start of its text, as the current cue also holds labels for other
    // things.
    for (auto *candidate : current->findChildren<QLabel *>())
        line = candidate->text().startsWith("Extended") ? candidate : line;
    QVERIFY(line);
    QVERIFY(!line->text().contains('\n'));
    QCOMPARE(line->toolTip(), line->text()); // the whole label stays reachable
    // Less than two text lines high means that the text was not wrapped, while still leaving room
    // for margins.
    QVERIFY(line->height() < 2 * line->fontMetrics().height());
    // The bar stays within the window and the song keeps most of the height.
    QVERIFY(barOf(*page)->geometry().right() <= page->width());
    QVERIFY(barOf(*page)->height() < 150);
}

// The widths stand on both sides of the two limits: 1000 is still wide and 999 is not, 700 is
// still one row and 699 is not. Where there are two rows the cue width is -1 and is not compared.
void TestSetlistPerformancePage::barLayoutFollowsTheWidth_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("oneRow");
    QTest::addColumn<int>("cueWidth");
    QTest::newRow("1200: one row, wide cues") << 1200 << true << 200;
    QTest::newRow("1000: one row, wide cues") << 1000 << true << 200;
    QTest::newRow("999: one row, narrow cues") << 999 << true << 160;
    QTest::newRow("700: one row, narrow cues") << 700 << true << 160;
    QTest::newRow("699: two rows") << 699 << false << -1;
    QTest::newRow("420: two rows") << 420 << false << -1;
}

// Opens the middle of three items, so that both cues show a real song. The x and y values are
// relative to each part's parent, so comparing them relies on the five parts sharing one.
void TestSetlistPerformancePage::barLayoutFollowsTheWidth()
{
    QFETCH(int, width);
    QFETCH(bool, oneRow);
    QFETCH(int, cueWidth);
    Library library(3);
    auto page = open(library.inputs(1), QSize(width, 640));
    PerformanceBottomBar *bar = barOf(*page);
    QCOMPARE(bar->width(), width);
    QCOMPARE(bar->oneRow(), oneRow);
    auto *previousButton = inBar<QWidget>(*page, "performance-previous");
    auto *nextButton = inBar<QWidget>(*page, "performance-next");
    auto *current = inBar<QWidget>(*page, "performance-current-cue");
    auto *previousCue = inBar<QWidget>(*page, "performance-previous-cue");
    auto *nextCue = inBar<QWidget>(*page, "performance-next-cue");
    if (oneRow) {
        QCOMPARE(previousCue->width(), cueWidth);
        QCOMPARE(nextCue->width(), cueWidth);
        // Left to right: previous button, previous cue, current, next cue, next button.
        QVERIFY(previousButton->x() < previousCue->x());
        QVERIFY(previousCue->x() < current->x());
        QVERIFY(current->x() < nextCue->x());
        QVERIFY(nextCue->x() < nextButton->x());
        QCOMPARE(previousCue->y(), current->y());
    } else {
        // In two rows the cues move below the current song, side by side, and the buttons stay to
        // its left and right.
        QVERIFY(previousCue->y() > current->y());
        QCOMPARE(previousCue->y(), nextCue->y());
        QVERIFY(previousCue->x() < nextCue->x());
        QVERIFY(previousButton->x() < current->x() && current->x() < nextButton->x());
    }
    for (QWidget *part : {previousButton, nextButton, current, previousCue, nextCue}) {
        QVERIFY(part->isVisible());
        // QRect::right() is x + width - 1, so a part that ends exactly at the bar's edge still
        // passes: in a bar 420 wide the largest value allowed is 419.
        QVERIFY2(part->geometry().right() < bar->width(),
                 qPrintable(QStringLiteral("%1 ends at %2").arg(part->objectName()).arg(part->geometry().right())));
    }
}

// The row's name is also the name of the reference picture it is compared with.
void TestSetlistPerformancePage::screenshots_data()
{
    QTest::addColumn<bool>("stage");
    QTest::newRow("setlist-performance") << false;
    QTest::newRow("setlist-performance-stage") << true;
}

// Opens the middle item so that both cues are filled. Stage mode is stored for that item, as it is
// the one shown on opening. Item 2 is in E with -2 stored, so its cue should read D, which puts a
// transposed neighbour into the picture.
void TestSetlistPerformancePage::screenshots()
{
    QFETCH(bool, stage);
    Library library(3, {"G", "D", "E"}, true, SetlistStatus::draft, std::optional<QString>("Acoustic, half-time bridge"));
    if (stage)
        library.storePreferences(1, ReaderPreferences().copyWith({.stageMode = true}));
    library.storePreferences(2, ReaderPreferences().copyWith({.transposeSemitones = -2}));
    auto page = std::make_unique<SetlistPerformancePage>(library.inputs(1));
    page->resize(1000, 640);
    // Has to be set before show(). The page is then laid out and painted as if visible, without a
    // window on the screen, which is why open() is not used here.
    page->setAttribute(Qt::WA_DontShowOnScreen);
    page->show();
    // Lets the deferred load of the neighbours finish; a picture taken earlier could still show
    // item 2 in its original key.
    QTest::qWait(30);
    compareWithReference(page->grab().toImage(), QString::fromLatin1(QTest::currentDataTag()));
}

// Creates the QApplication that the widgets need and runs the slots. The class is declared in a
// .cpp file, so the moc output has to be included below it.
QTEST_MAIN(TestSetlistPerformancePage)
#include "tst_setlist_performance_page.moc"
