// The library's sync badge and panel over a real coordinator: a SQLite file
// and a scripted server.

#include "../../data/local/local_fixtures.h"
#include "../../data/remote/run_task.h"
#include "app/core/errors/backend_errors.h"
#include "app/data/sync/queued_local_song_repository.h"
#include "app/data/sync/setlist_sync.h"
#include "app/data/sync/song_sync_coordinator.h"
#include "app/data/sync/song_sync_remote.h"
#include "app/features/library/song_library_page.h"
#include "app/features/library/song_sync_widgets.h"
#include "support/screenshots.h"

#include <nlohmann/json.hpp>

#include <QLabel>
#include <map>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace marvola;
using namespace fixtures;

namespace {

// Builds a song in the JSON shape the scripted server stores and lists. Only the id, title and
// update time vary. There is no "revision" or "local_id" key; apply() adds those when an operation
// brings them.
nlohmann::json serverSong(const QString &id, const QString &title, const QString &updatedAt)
{
    return {{"id", id.toStdString()},
            {"organization_id", organization.toStdString()},
            {"title", title.toStdString()},
            {"artist", "Band"},
            {"created_by", "someone"},
            {"status", "active"},
            {"created_at", "2026-12-01T10:00:00Z"},
            {"updated_at", updatedAt.toStdString()}};
}

// Answers like the team server would: what it acknowledged, it lists.
struct ScriptedSongServer : SongSyncRemoteRepository {
    // Both calls share this map: apply() writes it and pullOrganization() lists it. A test can
    // also insert an entry directly to stand for a song that came from elsewhere.
    std::map<std::string, nlohmann::json> songs; // by server id
    // Checked at the start of both calls. The throw happens inside a coroutine, so the error
    // reaches whoever awaits the task.
    bool unreachable = false;
    // Makes the next song operation answer with a conflict, then clears itself, so a later attempt
    // goes through.
    bool conflictOnce = false;

    // The organization argument is ignored, so every organization is given the whole map.
    QCoro::Task<QList<nlohmann::json>> pullOrganization(QString) override
    {
        if (unreachable)
            throw NetworkError(QStringLiteral("The server cannot be reached."));
        QList<nlohmann::json> listed;
        for (const auto &entry : songs)
            listed.append(entry.second);
        co_return listed;
    }
    // Takes two kinds of operation. A song operation carries the song's local id itself; anything
    // else is handled as a revision whose payload names its song in "song_local_id". Both
    // therefore end up on the same server entry.
    QCoro::Task<SyncApplyResult> apply(SyncOperation operation) override
    {
        if (unreachable)
            throw NetworkError(QStringLiteral("The server cannot be reached."));
        const auto payload = nlohmann::json::parse(operation.payloadJson.toStdString());
        const bool isSong = operation.entityType == songEntityType;
        const std::string songLocalId = isSong ? operation.entityLocalId.toStdString()
                                               : payload["song_local_id"].get<std::string>();
        // The server id is derived, not counted: "song-1" gives "server-song-1" each time, so
        // repeated operations update one entry instead of adding more.
        const std::string id = "server-" + songLocalId;
        SyncApplyResult result;
        // Revision operations pass by without using up the flag; only a song operation can meet
        // the conflict.
        if (isSong && conflictOnce) {
            // Somebody else changed the song first.
            conflictOnce = false;
            // Replaces the whole entry, including any revision stored by an earlier cycle. The
            // device's title is not written, and since only the conflict payload is set, the
            // caller gets no applied snapshot.
            songs[id] = serverSong(QString::fromStdString(id), QStringLiteral("Their title"),
                                   QStringLiteral("2026-12-02T10:00:00Z"));
            result.conflictPayloadJson = QString::fromStdString(songs[id].dump());
            co_return result;
        }
        // A stored entry is the starting point, so a song operation keeps the revision already
        // there. A song seen for the first time starts from the payload, with an empty title if it
        // has none.
        nlohmann::json snapshot = songs.count(id)
            ? songs[id]
            : serverSong(QString::fromStdString(id), QString::fromStdString(payload.value("title", "")),
                         QStringLiteral("2026-12-02T10:00:00Z"));
        // The payload is const, so reading a key with operator[] requires it to be present, unlike
        // the value() call above. The revision fields below have the same precondition.
        if (isSong)
            snapshot["title"] = payload["title"];
        // Returns the device's own id next to the server's, whichever kind of operation came in.
        snapshot["local_id"] = songLocalId;
        if (!isSong) {
            // The revision id follows the same pattern: "song-1-r2" becomes "server-song-1-r2".
            // The title of a song already stored stays as it is; only a song operation changes it.
            snapshot["revision"] = {{"id", "server-" + payload["local_id"].get<std::string>()},
                                    {"local_id", payload["local_id"]},
                                    {"revision_number", payload["revision_number"]},
                                    {"title", payload["title"]},
                                    {"artist", payload["artist"]},
                                    {"chordpro_content", payload["chordpro_content"]},
                                    {"created_by", payload["created_by"]},
                                    {"preferred_accidentals", "auto"},
                                    {"created_at", payload["created_at"]}};
        }
        songs[id] = snapshot;
        result.appliedPayloadJson = QString::fromStdString(snapshot.dump());
        co_return result;
    }
};

// Lists no setlists, so the song tests are not affected by setlist data. Only the pull is
// overridden.
struct NoSetlists : SetlistSyncRemoteRepository {
    QCoro::Task<QList<nlohmann::json>> pullOrganization(QString) override { co_return QList<nlohmann::json>{}; }
};

// One device with its own database and server. Members are built in declaration order and
// destroyed in reverse, so the coordinator stays last: everything handed to it must exist before
// it and outlive it.
struct Device {
    TempDatabase files;
    SqliteLocalSongRepository songs{*files.database};
    ScriptedSongServer server;
    NoSetlists setlistServer;
    SetlistSyncLocalStore setlistStore{*files.database};
    int counter = 0;
    // The id callback counts up, giving "account-1-m-1", then "account-1-m-2". It captures this,
    // so a Device must stay where it was created and not be copied or moved.
    SongSyncCoordinator coordinator{QStringLiteral("account-1"),
                                    SongSyncCoordinator::Services{*files.database, songs, server, setlistStore,
                                                                  setlistServer, {}},
                                    [this] { return QStringLiteral("account-1-m-%1").arg(++counter); }};
};

QString badgeText(const SongSyncBadge &badge)
{
    return badge.text();
}

} // namespace

class SongSyncWidgetsTest : public QObject {
    Q_OBJECT

private slots:
    // Takes one coordinator through Offline, Synced and Retrying and reads the badge after each
    // step. The window starts wide enough for the label to be shown.
    void badgeFollowsTheStatus()
    {
        Device device;
        QWidget window;
        window.resize(800, 400);
        auto *badge = new SongSyncBadge(device.coordinator, {}, &window);
        window.show();
        QCOMPARE(badge->objectName(), QStringLiteral("song-library-sync-status"));
        QVERIFY(badgeText(*badge).endsWith(QStringLiteral("Offline")));
        QCOMPARE(badge->accessibleName(), QStringLiteral("Song synchronization: Offline"));

        device.server.unreachable = true;
        // Setting the organizations already runs a cycle, which fails here. With no successful
        // cycle behind it the status stays offline; the same failure after a success gives
        // Retrying further down.
        testing::runTask(device.coordinator.setOrganizations({organization}));
        QCOMPARE(device.coordinator.status(), SongSyncStatus::offline); // never synced yet

        device.server.unreachable = false;
        testing::runTask(device.coordinator.synchronize());
        QVERIFY(badgeText(*badge).endsWith(QStringLiteral("Synced")));

        device.server.unreachable = true;
        testing::runTask(device.coordinator.synchronize());
        QVERIFY(badgeText(*badge).endsWith(QStringLiteral("Retrying")));
        QCOMPARE(badge->accessibleName(), QStringLiteral("Song synchronization: Retrying"));

        // Narrow windows keep the icon only; the accessible name still says it.
        window.resize(400, 400);
        // Lets the resize reach the badge before its text is read.
        QCoreApplication::processEvents();
        QVERIFY(!badgeText(*badge).contains(QStringLiteral("Retrying")));
        QCOMPARE(badge->accessibleName(), QStringLiteral("Song synchronization: Retrying"));
    }

    // Syncs a song, provokes a conflict on its second revision, then settles it through the
    // panel's button and checks the local store.
    void panelResolvesAConflictWithTheServersVersion()
    {
        Device device;
        testing::runTask(device.coordinator.setOrganizations({organization}));
        device.coordinator.repository().publish(song(QStringLiteral("song-1"), QStringLiteral("My title")));
        testing::runTask(device.coordinator.synchronize());
        QCOMPARE(device.coordinator.status(), SongSyncStatus::synced);

        // A second revision, while somebody else changed the song on the server.
        const auto synced = device.songs.getByLocalId(QStringLiteral("song-1"));
        QVERIFY(synced);
        // Starts from the stored record rather than a new one, so whatever the first cycle saved
        // on it is kept.
        LocalSongRecord::Fields next = synced->fields();
        next.currentRevision = revision(QStringLiteral("song-1"), QStringLiteral("song-1-r2"), 2);
        Song::Fields songFields = synced->song().fields();
        // The song names its current revision by id while the record holds the revision itself, so
        // both must move to "song-1-r2" together.
        songFields.currentRevisionId = QStringLiteral("song-1-r2");
        next.song = Song(songFields);
        next.localUpdatedAt = at(30);
        // The old value belongs to the first revision; the second has not been to the server yet.
        next.serverRevisionId.reset();
        // Set only after the first cycle, whose own song operation would otherwise have used it
        // up.
        device.server.conflictOnce = true;
        device.coordinator.repository().publish(LocalSongRecord(next));
        testing::runTask(device.coordinator.synchronize());
        QCOMPARE(device.coordinator.status(), SongSyncStatus::conflict);
        // value(0) gives a default entry when the list is empty, so a missing conflict fails the
        // check below instead of reading out of range. The id also forms the object names of the
        // conflict's widgets.
        const QString mutationId = device.coordinator.conflicts().value(0).mutationId;
        QVERIFY(!mutationId.isEmpty());

        QWidget window;
        window.resize(800, 600);
        auto *badge = new SongSyncBadge(device.coordinator, {}, &window);
        window.show();
        QVERIFY(badgeText(*badge).endsWith(QStringLiteral("Conflict")));
        badge->click();
        SongSyncPanel *panel = badge->panel();
        QVERIFY(panel);
        // The panel must be on screen before it is grabbed for the reference image.
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QCOMPARE(panel->findChild<QLabel *>(QStringLiteral("song-sync-panel-status"))->text(),
                 QStringLiteral("A song changed in two places. Choose which version becomes current."));
        QVERIFY(panel->findChild<QWidget *>(QStringLiteral("sync-conflict-") + mutationId));
        compareWithReference(panel->grab().toImage(), QStringLiteral("library-sync-panel-conflict"));

        auto *useServer = panel->findChild<QPushButton *>(QStringLiteral("sync-conflict-remote-") + mutationId);
        QVERIFY(useServer);
        // The click need not finish the resolution before it returns, so the status and the
        // vanishing row are polled.
        useServer->click();
        QTest::qWait(500);
        QTRY_COMPARE(device.coordinator.status(), SongSyncStatus::synced);
        QTRY_VERIFY(!panel->findChild<QWidget *>(QStringLiteral("sync-conflict-") + mutationId));
        // Read from the local store, not the panel: the server's title must have replaced "My
        // title" on the device.
        const auto kept = device.songs.getByLocalId(QStringLiteral("song-1"));
        QVERIFY(kept);
        QCOMPARE(kept->song().title(), QStringLiteral("Their title"));
        QCOMPARE(panel->findChild<QLabel *>(QStringLiteral("song-sync-panel-status"))->text(),
                 QStringLiteral("This device is up to date."));
    }

    void syncNowIsDisabledWhileSyncingAndShowsTheLastFailure()
    {
        Device device;
        testing::runTask(device.coordinator.setOrganizations({organization}));
        SongSyncPanel panel(device.coordinator);
        auto *error = panel.findChild<QLabel *>(QStringLiteral("song-sync-panel-error"));
        auto *syncNow = panel.findChild<QPushButton *>(QStringLiteral("song-library-sync-retry"));
        QVERIFY(error && syncNow);
        // The panel is never shown here, so isVisible() would be false for every child. isHidden()
        // tells whether the label itself was hidden.
        QVERIFY(error->isHidden());

        device.server.unreachable = true;
        bool sawDisabled = false;
        // The syncing state is over by the time the test can look, so it is caught from the
        // signal. Slots run in connection order, so any the panel connected in its constructor
        // have run before this one.
        connect(&device.coordinator, &SongSyncCoordinator::changed, &panel, [&] {
            if (device.coordinator.status() == SongSyncStatus::syncing)
                sawDisabled = !syncNow->isEnabled();
        });
        syncNow->click();
        // Retrying rather than offline, because the cycle at the start of the test succeeded.
        QTRY_COMPARE(device.coordinator.status(), SongSyncStatus::retrying);
        QVERIFY(sawDisabled);
        QVERIFY(syncNow->isEnabled());
        QVERIFY(!error->isHidden());
    }

    void panelShowsSetlistsTheServerRefused()
    {
        Device device;
        QStringList refused;
        // The callback reads the list by reference, so the panel sees the new content at its next
        // rebuild. Changing the list alone notifies nobody.
        SongSyncPanel panel(device.coordinator, [&refused] { return refused; });
        QVERIFY(!panel.findChild<QWidget *>(QStringLiteral("sync-refused-setlist")));
        refused = {QStringLiteral("\u201CFriday\u201D: value too long for type character varying(200)")};
        testing::runTask(device.coordinator.setOrganizations({organization})); // a change rebuilds the panel
        QTRY_VERIFY(panel.findChild<QWidget *>(QStringLiteral("sync-refused-setlist")));
        bool shown = false;
        // The refusal must appear word for word in one of the section's labels, curly quotes
        // included.
        for (QLabel *label : panel.findChild<QWidget *>(QStringLiteral("sync-refused-setlist"))->findChildren<QLabel *>())
            shown = shown || label->text() == refused.first();
        QVERIFY(shown);
    }

    void libraryShowsPulledSongsAfterACycle()
    {
        Device device;
        SongLibraryInputs inputs;
        // The page reads through the coordinator's repository, the same one the cycle fills.
        inputs.songs = &device.coordinator.repository();
        inputs.organizationId = organization;
        inputs.syncCoordinator = &device.coordinator;
        SongLibraryPage page(inputs);
        page.reload();
        QVERIFY(page.findChild<SongSyncBadge *>());
        QVERIFY(!page.findChild<QWidget *>(QStringLiteral("song-library-offline-badge")));
        // Only the difference is checked later, so the test does not depend on how many songs the
        // library starts with.
        const int before = page.songs().size();

        device.server.songs["pulled-1"] = serverSong(QStringLiteral("pulled-1"), QStringLiteral("Pulled song"),
                                                     QStringLiteral("2026-12-02T10:00:00Z"));
        // There is no second reload(): the page has to pick up the pulled song by itself, and by
        // the time the task is done.
        testing::runTask(device.coordinator.setOrganizations({organization}));
        QCOMPARE(page.songs().size(), before + 1);
        QVERIFY(page.indexOfSong(QStringLiteral("pulled-1")).isValid());
    }
};

// The moc include below is needed because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(SongSyncWidgetsTest)
#include "tst_song_sync_widgets.moc"
