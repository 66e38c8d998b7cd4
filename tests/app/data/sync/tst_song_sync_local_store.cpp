// The local side of song and setlist sync on a real SQLite file: merges of
// pulled snapshots, acknowledgements of pushed changes, renumbering of local
// revisions, removal of vanished and unreachable songs, and the setlist
// pull's merge rules.

#include "../local/local_fixtures.h"
#include "app/data/sync/setlist_sync.h"
#include "app/data/sync/song_sync_local_store.h"
#include "app/data/sync/song_sync_remote.h"
#include "app/data/sync/sync_operation_queue.h"

#include <QtTest>

using namespace marvola;
using namespace fixtures;
using Json = nlohmann::json;

namespace {

// Owner of the queued operations in these tests. Entries under "acct-2" sit beside its own in two
// tests, to show that work done for one account leaves the other's queue as it was.
const QString account = QStringLiteral("acct");

// Turns the outcome of a call into one text, so that success and failure can be compared with the
// same QCOMPARE. It returns "ok" when nothing was thrown and the message when an Error was. An
// exception that isn't an Error passes through and fails the test by itself.
QString errorOf(const std::function<void()> &run)
{
    try {
        run();
        return "ok";
    } catch (const Error &error) {
        return error.message();
    }
}

// Builds the revision part of a server answer with each field filled in, so that a test for bad
// input can spoil exactly one of them. The time signature travels as two numbers, 6 and 8, which
// the device stores as the text "6/8". The creation time carries a +01:00 offset on purpose:
// 09:00+01:00 has to come back equal to 08:00Z.
Json revisionObject(const QString &id, int number, const QString &content = QStringLiteral("[C]server"),
                    std::optional<QString> localId = std::nullopt)
{
    Json revision = {{"id", id.toStdString()},
                     {"revision_number", number},
                     {"title", "Server title"},
                     {"artist", "Server artist"},
                     {"chordpro_content", content.toStdString()},
                     {"original_key", "C"},
                     {"preferred_accidentals", "flats"},
                     {"time_signature_numerator", 6},
                     {"time_signature_denominator", 8},
                     {"tags", {"live"}},
                     {"created_by", "user-b"},
                     {"created_at", "2026-12-02T09:00:00+01:00"}};
    // Without a local id the key is left out, not set to null. That is the case in which the
    // server's own id has to serve as the revision's local id.
    if (localId)
        revision["local_id"] = localId->toStdString();
    return revision;
}

// Builds one song as a pull or an acknowledgement delivers it. "id" and "server_id" hold the same
// value, while "local_id" and "revision" appear only when the caller passes them. Its updated_at
// is the time that the tests expect as the stored server time and as the new base of later
// changes.
Json songSnapshot(const QString &id, std::optional<Json> revision = std::nullopt,
                  std::optional<QString> localId = std::nullopt, const QString &title = QStringLiteral("Server title"))
{
    Json snapshot = {{"id", id.toStdString()},
                     {"server_id", id.toStdString()},
                     {"organization_id", organization.toStdString()},
                     {"title", title.toStdString()},
                     {"artist", "Server artist"},
                     {"status", "active"},
                     {"created_by", "user-b"},
                     {"created_at", "2026-12-02T08:00:00Z"},
                     {"updated_at", "2026-12-02T08:30:00.123456Z"}};
    if (localId)
        snapshot["local_id"] = localId->toStdString();
    if (revision)
        snapshot["revision"] = *revision;
    return snapshot;
}

// Writes the JSON out as text, for the data columns of the tables and for the calls that take an
// answer or a payload as text, such as reconcile and acceptRemote.
QString text(const Json &json)
{
    return QString::fromStdString(json.dump());
}

} // namespace

// Runs both sync stores against a database file that is new for each test and each data row. A
// test puts rows in place through the song repository, the queue or plain SQL, hands a made-up
// server answer to a store, and then checks the result through the repositories or with SQL. No
// server and no event loop take part.
class TestSongSyncLocalStore : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void pullStoresUnknownSongs_data();
    void pullStoresUnknownSongs();
    void pullLeavesLocalChangesAlone_data();
    void pullLeavesLocalChangesAlone();
    void pullDeletesOnlyCleanVanishedSongs();
    void acknowledgingASong_data();
    void acknowledgingASong();
    void acknowledgedRevisionRenumbersALocalOne();
    void acknowledgementRebasesLaterSongChanges_data();
    void acknowledgementRebasesLaterSongChanges();
    void acceptRemoteKeepsTheDevicesRevision();
    void malformedSnapshots_data();
    void malformedSnapshots();
    void cleanInaccessibleOrganizations();
    void setlistPullStoresUnknownSetlists();
    void setlistPullRenumbersOrFailsOnTakenNumbers_data();
    void setlistPullRenumbersOrFailsOnTakenNumbers();
    void setlistPullAdvancesDrafts();
    void setlistPullKeepsUnpublishedItems();
    void malformedSetlists_data();
    void malformedSetlists();

private:
    // A song as the server knows it: synced, clean.
    void storeSynced(const QString &localId, const QString &serverId, LocalSyncState state = LocalSyncState::clean);
    QString syncStateOf(const QString &localId);
    int count(const QString &sql, const QVariantList &parameters = {});

    // Declared first and therefore destroyed last, so the database outlives the repositories and
    // stores built on it even when cleanup() didn't run.
    std::unique_ptr<TempDatabase> m_temp;
    std::unique_ptr<SqliteLocalSongRepository> m_songs;
    std::unique_ptr<SqliteLocalSetlistRepository> m_setlists;
    std::unique_ptr<SongSyncLocalStore> m_store;
    std::unique_ptr<SetlistSyncLocalStore> m_setlistStore;
};

// QtTest calls this before each test function and again before each data row, so no row sees the
// songs of the row before it. The database has to come first because the four others are
// constructed from a reference to it, and the song store also needs the song repository.
void TestSongSyncLocalStore::init()
{
    m_temp = std::make_unique<TempDatabase>();
    m_songs = std::make_unique<SqliteLocalSongRepository>(*m_temp->database);
    m_setlists = std::make_unique<SqliteLocalSetlistRepository>(*m_temp->database);
    m_store = std::make_unique<SongSyncLocalStore>(*m_temp->database, *m_songs);
    m_setlistStore = std::make_unique<SetlistSyncLocalStore>(*m_temp->database);
}

void TestSongSyncLocalStore::cleanup()
{
    // Taken down in the reverse order of init(): what holds a reference goes before the thing it
    // refers to, and the database goes last.
    m_setlistStore.reset();
    m_store.reset();
    m_setlists.reset();
    m_songs.reset();
    m_temp.reset();
}

// Saves a song as it looks after an earlier sync, with the server's revision id derived from its
// song id: storeSynced("s1", "srv-1") gives the local revision "s1-r1" the server id "srv-1-rev".
// The server time at(5) matters to the rebase test, whose queued operations use the same value as
// their base. Passing another state gives a song that the server knows but that has unsent or
// disputed changes.
void TestSongSyncLocalStore::storeSynced(const QString &localId, const QString &serverId, LocalSyncState state)
{
    LocalSongRecord::Fields fields = song(localId).fields();
    fields.serverSongId = serverId;
    fields.serverRevisionId = serverId + "-rev";
    fields.syncState = state;
    fields.serverUpdatedAt = at(5);
    m_songs->save(LocalSongRecord(fields));
}

// Reads the column straight from the table and answers "gone" when the row doesn't exist, so a
// removed song can be compared in the same way as a state name.
QString TestSongSyncLocalStore::syncStateOf(const QString &localId)
{
    const SqlRows found = m_temp->database->select("SELECT sync_state FROM songs WHERE local_id = ?", {localId});
    return found.isEmpty() ? QString("gone") : found.front().value(u"sync_state").toString();
}

// Counts the rows that a query returns, which is why callers write SELECT 1. A SELECT COUNT(*)
// would return a single row and so give 1 whatever the table holds.
int TestSongSyncLocalStore::count(const QString &sql, const QVariantList &parameters)
{
    return m_temp->database->select(sql, parameters).size();
}

void TestSongSyncLocalStore::pullStoresUnknownSongs_data()
{
    QTest::addColumn<QString>("snapshot");
    QTest::addColumn<QString>("revisionId"); // "" when none
    QTest::addColumn<bool>("downloaded");
    // When the revision's creator gave it a local id, that id is kept, so the revision has the
    // same name on the creator's device and on this one. The next row falls back to the server's
    // id.
    QTest::newRow("revision known by its creator's local id")
        << text(songSnapshot("srv-1", revisionObject("srv-rev-1", 1, "[C]x", QString("revision-77")))) << "revision-77"
        << true;
    QTest::newRow("revision without a local id") << text(songSnapshot("srv-1", revisionObject("srv-rev-1", 1)))
                                                  << "srv-rev-1" << true;
    QTest::newRow("no revision") << text(songSnapshot("srv-1")) << "" << false;
}

// A song seen for the first time without a local_id is stored under its server id, which is why
// the lookup by local id below asks for "srv-1". The time passed to the pull must turn up as the
// sync time and, when a revision came along, as the download time too.
void TestSongSyncLocalStore::pullStoresUnknownSongs()
{
    QFETCH(QString, snapshot);
    QFETCH(QString, revisionId);
    QFETCH(bool, downloaded);
    const Timestamp now = at(30);
    m_store->pullOrganization(organization, {Json::parse(snapshot.toStdString())}, now);

    const auto record = m_songs->getByLocalId("srv-1");
    QVERIFY(record);
    QCOMPARE(record->serverSongId(), std::optional<QString>("srv-1"));
    QCOMPARE(record->song().title(), QString("Server title"));
    QCOMPARE(record->syncState(), LocalSyncState::clean);
    QCOMPARE(record->serverUpdatedAt(), Timestamp::parseIso8601(QString("2026-12-02T08:30:00.123456Z")));
    QCOMPARE(record->lastSyncedAt(), std::optional(now));
    QCOMPARE(record->downloadState(), downloaded ? LocalDownloadState::downloaded : LocalDownloadState::metadataOnly);
    // A snapshot without a revision still gives a clean song, but one with metadata only: there is
    // no current revision, and no server revision id may be claimed for it.
    if (!downloaded) {
        QCOMPARE(record->currentRevision(), std::nullopt);
        QCOMPARE(record->serverRevisionId(), std::nullopt);
        return;
    }
    QCOMPARE(record->currentRevision()->id(), revisionId);
    QCOMPARE(record->serverRevisionId(), std::optional<QString>("srv-rev-1"));
    QCOMPARE(record->currentRevision()->timeSignature(), std::optional<QString>("6/8"));
    QCOMPARE(record->currentRevision()->tags(), QStringList{"live"});
    QCOMPARE(record->currentRevision()->preferredAccidentals(), AccidentalPreference::flats);
    // The server's text was 09:00 at +01:00, so a store that dropped the offset would be an hour
    // off here.
    QCOMPARE(record->currentRevision()->createdAt(), Timestamp::parseIso8601(QString("2026-12-02T08:00:00Z")));
    QCOMPARE(record->downloadedAt(), std::optional(now));
}

// Clean is the one state here in which a pull may overwrite the song. In the three others the
// device holds something the server hasn't settled yet, and merging would lose it.
void TestSongSyncLocalStore::pullLeavesLocalChangesAlone_data()
{
    QTest::addColumn<LocalSyncState>("state");
    QTest::addColumn<bool>("merged");
    QTest::newRow("clean") << LocalSyncState::clean << true;
    QTest::newRow("pendingUpload") << LocalSyncState::pendingUpload << false;
    QTest::newRow("pendingDelete") << LocalSyncState::pendingDelete << false;
    QTest::newRow("conflict") << LocalSyncState::conflict << false;
}

// The snapshot offers a new title and a revision 2 for a song that the device already has. It
// names the song by server id and by local id, so in the unmerged rows it is the sync state that
// holds the merge back and not a failed lookup.
void TestSongSyncLocalStore::pullLeavesLocalChangesAlone()
{
    QFETCH(LocalSyncState, state);
    QFETCH(bool, merged);
    storeSynced("s1", "srv-1", state);
    const LocalSongRecord before = *m_songs->getByLocalId("s1");
    // Found by its server id, and (for the creator) by its local id.
    m_store->pullOrganization(organization, {songSnapshot("srv-1", revisionObject("srv-1-rev2", 2), QString("s1"))},
                              at(30));
    const LocalSongRecord after = *m_songs->getByLocalId("s1");
    if (!merged) {
        // The whole record is compared, so a pull that changed nothing but the sync time of a song
        // with local changes would fail too.
        QCOMPARE(after, before);
        return;
    }
    QCOMPARE(after.song().title(), QString("Server title"));
    QCOMPARE(after.currentRevision()->id(), QString("srv-1-rev2"));
    QCOMPARE(after.currentRevision()->revisionNumber(), 2);
    // The earlier revision stays in the history.
    QCOMPARE(m_songs->listRevisions("s1").size(), 2);
    // The snapshot has to land in the row of "s1". A second row would mean that the song was taken
    // for an unknown one and stored again under its server id.
    QCOMPARE(count("SELECT 1 FROM songs"), 1);
}

// Five songs, of which one meets every condition for removal: it is clean, known to the server, in
// the pulled organization and absent from the answer. Each of the others misses at least one
// condition and has to survive, since deleting it would lose unsent work or reach into another
// organization.
void TestSongSyncLocalStore::pullDeletesOnlyCleanVanishedSongs()
{
    storeSynced("clean-gone", "srv-gone");
    storeSynced("changed-gone", "srv-changed", LocalSyncState::pendingUpload);
    // Saved straight from the fixture, so it has no server id and waits for upload. Its absence
    // from the answer means that it was never sent, not that somebody deleted it.
    m_songs->save(song("never-pushed"));
    storeSynced("listed", "srv-listed");
    LocalSongRecord::Fields elsewhere = song("other-org").fields();
    // The fixture's song belongs to the pulled organization, so the Song is rebuilt with "org-2".
    // Its currentRevisionId still has to name the revision held in the same fields.
    elsewhere.song = Song({.id = "other-org", .organizationId = "org-2", .title = "T", .artist = "A",
                           .currentRevisionId = elsewhere.currentRevision->id(), .createdBy = "u", .createdAt = at(0)});
    elsewhere.serverSongId = "srv-other";
    elsewhere.syncState = LocalSyncState::clean;
    m_songs->save(LocalSongRecord(elsewhere));

    m_store->pullOrganization(organization, {songSnapshot("srv-listed", std::nullopt, QString("listed"))}, at(30));
    QCOMPARE(syncStateOf("clean-gone"), QString("gone"));
    // The revisions have to go with their song, or they would stay behind as rows that belong to
    // nothing.
    QCOMPARE(count("SELECT 1 FROM song_revisions WHERE song_local_id = 'clean-gone'"), 0);
    QCOMPARE(syncStateOf("changed-gone"), QString("pendingUpload"));
    QCOMPARE(syncStateOf("never-pushed"), QString("pendingUpload"));
    QCOMPARE(syncStateOf("listed"), QString("clean"));
    QCOMPARE(syncStateOf("other-org"), QString("clean")); // another organization's pull decides about it
}

// The state after an acknowledgement depends on whether the song's revision has reached the server
// as well. A song and its revision are pushed as separate operations, so an answer for the song
// alone leaves it at pendingUpload until the revision is through. Trashing a song that was never
// pushed also ends clean, as nothing is left to send.
void TestSongSyncLocalStore::acknowledgingASong_data()
{
    QTest::addColumn<bool>("revisionSynced");
    QTest::addColumn<bool>("deletion");
    QTest::addColumn<bool>("neverPushed");
    QTest::addColumn<QString>("state");
    QTest::newRow("revision still to come") << false << false << false << "pendingUpload";
    QTest::newRow("revision already synced") << true << false << false << "clean";
    QTest::newRow("trash of a synced song") << true << true << false << "clean";
    QTest::newRow("trash of a song that never reached the server") << false << true << true << "clean";
}

// Hands reconcile an operation that was built here and never queued, so the outcome rests on the
// operation's fields, the stored song and the answer. The server ids are set beforehand only for
// the rows in which the revision counts as synced.
void TestSongSyncLocalStore::acknowledgingASong()
{
    QFETCH(bool, revisionSynced);
    QFETCH(bool, deletion);
    QFETCH(bool, neverPushed);
    QFETCH(QString, state);
    LocalSongRecord::Fields fields = song("s1").fields();
    if (revisionSynced) {
        fields.serverSongId = "srv-1";
        fields.serverRevisionId = "srv-rev-1";
    }
    m_songs->save(LocalSongRecord(fields));
    if (deletion)
        m_songs->trash("s1", at(9));

    const SyncOperation operation{.mutationId = "m1", .accountId = account, .entityType = songEntityType,
                                  .entityLocalId = "s1",
                                  .mutationKind = deletion ? SyncMutationKind::remove : SyncMutationKind::update};
    // For a song that never reached the server the answer holds just the local id, a null server
    // id and the organization. Reconcile must accept it without a title or times, and the song
    // must not gain a server id from it.
    const Json snapshot = neverPushed ? Json{{"local_id", "s1"}, {"server_id", nullptr}, {"organization_id", "org-1"}}
                                      : songSnapshot("srv-1");
    m_store->reconcile(operation, text(snapshot));

    QCOMPARE(syncStateOf("s1"), state);
    const auto record = m_songs->getByLocalId("s1", true);
    QVERIFY(record->lastSyncedAt());
    if (neverPushed) {
        QCOMPARE(record->serverSongId(), std::nullopt);
        return;
    }
    QCOMPARE(record->serverSongId(), std::optional<QString>("srv-1"));
    QCOMPARE(record->serverUpdatedAt(), Timestamp::parseIso8601(QString("2026-12-02T08:30:00.123456Z")));
    // The song row is acknowledged; its revision is left as it is.
    QCOMPARE(record->currentRevision()->id(), QString("s1-r1"));
}

// Two devices each made a revision 2 of the same song. The server's numbering wins: its revision
// is stored as 2, and the one made here, which the server doesn't know, moves to the free number
// 3. The content made here stays in the history, but the server's revision becomes the current one
// although its number is now lower.
void TestSongSyncLocalStore::acknowledgedRevisionRenumbersALocalOne()
{
    storeSynced("s1", "srv-1");
    // A revision 2 made here that never reached the server.
    LocalSongRecord::Fields mine = song("s1", "Title", "Artist", revision("s1", "mine-2", 2, "[D]mine")).fields();
    mine.serverSongId = "srv-1";
    m_songs->save(LocalSongRecord(mine));

    // The server took another device's revision 2 (seen here through an acknowledgement).
    const SyncOperation operation{.mutationId = "m2", .accountId = account, .entityType = songRevisionEntityType,
                                  .entityLocalId = "resolution-x", .mutationKind = SyncMutationKind::create};
    // The operation's entity id, "resolution-x", matches no stored revision, so the stored one
    // must take its names from the answer: "theirs-2" as local id and "srv-rev-2" as server id.
    m_store->reconcile(operation, text(songSnapshot("srv-1", revisionObject("srv-rev-2", 2, "[C]theirs",
                                                                            QString("theirs-2")))));
    QStringList history;
    for (const SongRevision &r : m_songs->listRevisions("s1"))
        history << QString("%1:%2").arg(r.id()).arg(r.revisionNumber());
    // The history lists the highest number first. Traced: "mine-2" goes from 2 to 3, "theirs-2"
    // comes in as 2, and "s1-r1" keeps 1.
    QCOMPARE(history, (QStringList{"mine-2:3", "theirs-2:2", "s1-r1:1"}));
    const auto record = m_songs->getByLocalId("s1");
    QCOMPARE(record->currentRevision()->id(), QString("theirs-2"));
    QCOMPARE(record->syncState(), LocalSyncState::clean);
    QCOMPARE(record->serverRevisionId(), std::optional<QString>("srv-rev-2"));

    // Acknowledging the same revision again keeps the stored row as it is.
    m_store->reconcile(operation, text(songSnapshot("srv-1", revisionObject("srv-rev-2", 2, "[C]theirs",
                                                                            QString("theirs-2")))));
    // Three revisions as before. A store that didn't recognise "theirs-2" would add it a second
    // time or push "mine-2" on to yet another number.
    QCOMPARE(m_songs->listRevisions("s1").size(), 3);
}

// A later song change still in the queue remembers the server time it was based on, and that time
// has to move on when this device's own push changed it. After a song is acknowledged the base
// moves whatever it was, at(5) or at(3). After a revision is acknowledged it moves only if the
// song in the answer still has the values this device sent and the later change had the same base.
// Otherwise the old base stays, so that a change made elsewhere isn't passed over unnoticed.
void TestSongSyncLocalStore::acknowledgementRebasesLaterSongChanges_data()
{
    QTest::addColumn<QString>("acknowledged");
    QTest::addColumn<QString>("snapshotTitle");
    QTest::addColumn<int>("laterBase"); // seconds, as at() counts them
    QTest::addColumn<bool>("rebased");
    QTest::newRow("song acknowledged") << "p" << "Server title" << 5 << true;
    QTest::newRow("song acknowledged, later change on another base") << "p" << "Server title" << 3 << true;
    QTest::newRow("revision acknowledged, song as this device sent it") << "r" << "Server title" << 5 << true;
    QTest::newRow("revision acknowledged, song changed elsewhere meanwhile") << "r" << "Their title" << 5 << false;
    QTest::newRow("revision acknowledged, later change on another base") << "r" << "Server title" << 3 << false;
}

// Queues a song change "p", its revision "r" as a child, a later change of the same song, and two
// bystanders: a change of another song and one of another account. After "p" or "r" is
// acknowledged, "later" is the one operation whose base may move.
void TestSongSyncLocalStore::acknowledgementRebasesLaterSongChanges()
{
    QFETCH(QString, acknowledged);
    QFETCH(QString, snapshotTitle);
    QFETCH(int, laterBase);
    QFETCH(bool, rebased);
    storeSynced("s1", "srv-1");
    SqliteSyncOperationQueue queue(*m_temp->database);
    // The same title, artist and status as songSnapshot() gives by default. The answer thus counts
    // as the song this device sent, unless the row swaps in "Their title".
    const QString sent = text(Json{{"title", "Server title"}, {"artist", "Server artist"}, {"status", "active"}});
    auto operation = [&](const QString &id, const QString &type, const QString &entity, const QString &owner,
                         std::optional<QString> parent, Timestamp base) {
        // Song operations carry the sent song as their payload, while a revision names its song by
        // song_local_id, because its entity id is that of the revision.
        return SyncOperation{.mutationId = id, .accountId = owner, .entityType = type, .entityLocalId = entity,
                             .mutationKind = SyncMutationKind::update,
                             .payloadJson = type == songEntityType ? sent : text(Json{{"song_local_id", "s1"}}),
                             .createdAt = at(6), .parentMutationId = parent, .baseServerUpdatedAt = base};
    };
    queue.enqueue(operation("p", songEntityType, "s1", account, std::nullopt, at(5)));
    queue.enqueue(operation("r", songRevisionEntityType, "s1-r2", account, QString("p"), at(5)));
    queue.enqueue(operation("later", songEntityType, "s1", account, std::nullopt, at(laterBase)));
    queue.enqueue(operation("other song", songEntityType, "s2", account, std::nullopt, at(5)));
    queue.enqueue(operation("other account", songEntityType, "s1", "acct-2", std::nullopt, at(5)));

    const Json snapshot = acknowledged == "r" ? songSnapshot("srv-1", revisionObject("srv-rev-2", 2), {}, snapshotTitle)
                                              : songSnapshot("srv-1", std::nullopt, {}, snapshotTitle);
    const QList<SyncOperation> before = queue.list(account) + queue.list("acct-2");
    // Taken back out of the queue, so reconcile gets the operation as it was stored. The search
    // always finds one, as the rows name just "p" and "r" and both were queued above.
    const SyncOperation acknowledgedOperation =
        *std::find_if(before.cbegin(), before.cend(), [&](const SyncOperation &o) { return o.mutationId == acknowledged; });
    m_store->reconcile(acknowledgedOperation, text(snapshot));

    const Timestamp answered = Timestamp::parseIso8601(QString("2026-12-02T08:30:00.123456Z"));
    for (const SyncOperation &o : queue.list(account) + queue.list("acct-2")) {
        // For "later" the base becomes the answer's updated_at or keeps the row's own value. The
        // other operations must still stand at at(5), the acknowledged one included.
        const std::optional<Timestamp> expected = o.mutationId == "later" ? (rebased ? answered : at(laterBase))
                                                                          : std::optional(at(5));
        QVERIFY2(o.baseServerUpdatedAt == expected, qPrintable(o.mutationId));
    }
}

// Taking the server's version settles a conflict without throwing away what was written here. The
// device's revision 2 gives up its number to the server's and stays in the history as 3, where the
// user can still find it.
void TestSongSyncLocalStore::acceptRemoteKeepsTheDevicesRevision()
{
    storeSynced("s1", "srv-1");
    LocalSongRecord::Fields mine = song("s1", "Mine", "Artist", revision("s1", "mine-2", 2, "[D]mine")).fields();
    mine.serverSongId = "srv-1";
    mine.syncState = LocalSyncState::conflict;
    m_songs->save(LocalSongRecord(mine));
    const LocalSongRecord before = *m_songs->getByLocalId("s1");
    const Json theirs = songSnapshot("srv-1", revisionObject("srv-rev-2", 2, "[C]theirs"));

    // A pull leaves the song in conflict alone; the user's choice takes the server's version.
    m_store->pullOrganization(organization, {theirs}, at(30));
    // Compared as a whole record, to show that the same snapshot changes nothing when it arrives
    // by a pull and takes effect only through acceptRemote.
    QCOMPARE(*m_songs->getByLocalId("s1"), before);
    m_store->acceptRemote(text(theirs));
    const auto record = m_songs->getByLocalId("s1");
    QCOMPARE(record->syncState(), LocalSyncState::clean);
    QCOMPARE(record->song().title(), QString("Server title"));
    // The snapshot's revision has no local id, so it is stored under its server id.
    QCOMPARE(record->currentRevision()->id(), QString("srv-rev-2"));
    QStringList history;
    for (const SongRevision &r : m_songs->listRevisions("s1"))
        history << QString("%1:%2").arg(r.id()).arg(r.revisionNumber());
    QCOMPARE(history, (QStringList{"mine-2:3", "srv-rev-2:2", "s1-r1:1"}));
}

// Each row spoils one thing in an otherwise complete answer, so the expected message can come from
// that spot alone. "Is missing" also covers a value that is there but unusable: an empty artist, a
// number as id, or the text "one" as revision number. A bad time is reported in the date parser's
// own words.
void TestSongSyncLocalStore::malformedSnapshots_data()
{
    QTest::addColumn<QString>("snapshot");
    QTest::addColumn<QString>("error");
    Json noTitle = songSnapshot("srv-1");
    noTitle.erase("title");
    Json emptyArtist = songSnapshot("srv-1");
    emptyArtist["artist"] = "";
    Json numberId = songSnapshot("srv-1");
    numberId["id"] = 7;
    Json badRevision = songSnapshot("srv-1", revisionObject("r", 1));
    badRevision["revision"].erase("chordpro_content");
    Json badNumber = songSnapshot("srv-1", revisionObject("r", 1));
    badNumber["revision"]["revision_number"] = "one";
    Json badTime = songSnapshot("srv-1");
    badTime["updated_at"] = "yesterday";
    QTest::newRow("missing title") << text(noTitle) << "Song sync field title is missing.";
    QTest::newRow("empty artist") << text(emptyArtist) << "Song sync field artist is missing.";
    QTest::newRow("id not a text") << text(numberId) << "Song sync field id is missing.";
    QTest::newRow("revision without content") << text(badRevision) << "Song sync field chordpro_content is missing.";
    QTest::newRow("revision number a text") << text(badNumber) << "Song sync field revision_number is missing.";
    QTest::newRow("unreadable time") << text(badTime) << "Invalid date-time text.";
    QTest::newRow("not an object") << "[1, 2]"
                                   << "Song sync response must be an object.";
}

// The same broken answer goes through acceptRemote and reconcile, which must reject it with the
// same message. The empty songs table shows that acceptRemote stored nothing, not even the song
// itself when just its revision was bad.
void TestSongSyncLocalStore::malformedSnapshots()
{
    QFETCH(QString, snapshot);
    QFETCH(QString, error);
    QCOMPARE(errorOf([&] { m_store->acceptRemote(snapshot); }), error);
    QCOMPARE(count("SELECT 1 FROM songs"), 0);
    const SyncOperation operation{.mutationId = "m", .accountId = account, .entityType = songRevisionEntityType,
                                  .entityLocalId = "r"};
    QCOMPARE(errorOf([&] { m_store->reconcile(operation, snapshot); }), error);
    // The remote repository's decoder has its own check: a quoted text is valid JSON, but it isn't
    // an object.
    QCOMPARE(errorOf([&] { SupabaseSongSyncRepository::decodeSyncObject("\"text\""); }),
             QString("Expected a JSON object from song sync."));
}

// When the account can no longer reach an organization, its songs, their revisions, this account's
// operations on them and the conflicts recorded for those have to go together. Otherwise the queue
// would keep trying to send changes for songs that no longer exist here. Songs of organizations
// still in the list stay as they are, unsent changes included.
void TestSongSyncLocalStore::cleanInaccessibleOrganizations()
{
    SqliteSyncOperationQueue queue(*m_temp->database);
    m_songs->save(song("kept"));
    LocalSongRecord::Fields gone = song("gone").fields();
    gone.song = Song({.id = "gone", .organizationId = "org-left", .title = "T", .artist = "A",
                      .currentRevisionId = gone.currentRevision->id(), .createdBy = "u", .createdAt = at(0)});
    m_songs->save(LocalSongRecord(gone));
    auto enqueue = [&](const QString &id, const QString &type, const QString &entity, const QString &payload,
                       const QString &owner = account, std::optional<QString> parent = std::nullopt) {
        queue.enqueue({.mutationId = id, .accountId = owner, .entityType = type, .entityLocalId = entity,
                       .payloadJson = payload, .createdAt = at(1), .parentMutationId = parent});
    };
    enqueue("song-gone", songEntityType, "gone", "{}");
    // A revision's operation leads to its song only through song_local_id in the payload. It is
    // also a child of "song-gone", so both ends of a parent link are removed in one go.
    enqueue("revision-gone", songRevisionEntityType, "gone-r1", R"({"song_local_id":"gone"})", account,
            QString("song-gone"));
    enqueue("song-kept", songEntityType, "kept", "{}");
    enqueue("revision-kept", songRevisionEntityType, "kept-r1", R"({"song_local_id":"kept"})");
    // With a payload that can't be read there is no telling which song it belongs to, so this
    // operation has to be kept rather than dropped on a guess, and it must not stop the cleaning
    // of the others.
    enqueue("undecodable", songRevisionEntityType, "x", "not json");
    enqueue("other-account", songEntityType, "gone", "{}", "acct-2");
    queue.markApplying("song-gone");
    // Records a conflict for "song-gone", the first operation queued, so that the empty
    // sync_conflicts table at the end shows a removal and not just a table that was never filled.
    queue.preserveConflict(at(2), queue.list(account).front(), "{}");

    m_store->cleanInaccessibleOrganizations(account, {organization});
    QCOMPARE(syncStateOf("gone"), QString("gone"));
    QCOMPARE(count("SELECT 1 FROM song_revisions WHERE song_local_id = 'gone'"), 0);
    QCOMPARE(syncStateOf("kept"), QString("pendingUpload"));
    QStringList left;
    for (const SyncOperation &op : queue.list(account))
        left << op.mutationId;
    QCOMPARE(left, (QStringList{"song-kept", "revision-kept", "undecodable"}));
    // The other account's operation names the same song "gone" and still stays, because the
    // cleaning was asked for on behalf of one account.
    QCOMPARE(queue.list("acct-2").size(), 1);
    QCOMPARE(count("SELECT 1 FROM sync_conflicts"), 0);

    // Nothing unreachable: nothing changes.
    m_store->cleanInaccessibleOrganizations(account, {organization});
    QCOMPARE(queue.list(account).size(), 3);
}

namespace {

// Builds one setlist entry. The revision object is needed only when the device may not have that
// revision yet. It is then given the entry's song id, but its own id is left alone, so the caller
// has to pass a revisionId equal to it unless a mismatch is wanted. Each entry plans 240 seconds.
Json setlistItem(const QString &id, int position, const QString &songId, const QString &revisionId,
                 std::optional<Json> revision = std::nullopt)
{
    Json item = {{"id", id.toStdString()},
                 {"song_id", songId.toStdString()},
                 {"song_revision_id", revisionId.toStdString()},
                 {"position", position},
                 {"planned_duration_seconds", 240}};
    if (revision) {
        (*revision)["song_id"] = songId.toStdString();
        item["revision"] = *revision;
    }
    return item;
}

// Frozen by default, so that a pull keeps the named revisions; tests about moving on to newer ones
// pass "draft". The event date is 10:00 at +01:00, which is 09:00Z.
Json setlistSnapshot(const QString &id, Json items, const QString &status = QStringLiteral("frozen"))
{
    return {{"id", id.toStdString()},     {"organization_id", organization.toStdString()},
            {"name", "Sunday"},           {"status", status.toStdString()},
            {"created_by", "user-b"},     {"created_at", "2026-12-02T08:00:00Z"},
            {"event_date", "2026-12-06T10:00:00+01:00"}, {"items", std::move(items)}};
}

} // namespace

// Follows a setlist through its first pull and a second one with fewer items. The first item names
// a revision that the device already has, found by its server id, while the second brings its
// revision 9 along and has it stored as a song revision. Server song ids have to end up as local
// ones: "srv-1" becomes "s1".
void TestSongSyncLocalStore::setlistPullStoresUnknownSetlists()
{
    storeSynced("s1", "srv-1");
    const Json pulled = {
        setlistSnapshot("srv-list",
                        {setlistItem("srv-item-0", 0, "srv-1", "srv-1-rev"),
                         setlistItem("srv-item-1", 1, "srv-1", "srv-rev-9", revisionObject("srv-rev-9", 9, "[E]nine")),
                         "not an item"}),
        setlistSnapshot("srv-empty", Json::array())};
    m_setlistStore->pullOrganization(organization, {pulled[0], pulled[1]}, at(40));

    const auto record = m_setlists->getById("srv-list");
    QVERIFY(record);
    QCOMPARE(record->serverId, std::optional<QString>("srv-list"));
    QCOMPARE(record->setlist.status(), SetlistStatus::frozen);
    QCOMPARE(record->setlist.eventDate(), Timestamp::parseIso8601(QString("2026-12-06T09:00:00Z")));
    // Three entries were sent, and the plain text among them is skipped without failing the pull.
    QCOMPARE(record->setlist.items().size(), 2);
    QCOMPARE(record->setlist.items()[0].id(), QString("srv-item-0"));
    QCOMPARE(record->setlist.items()[0].songId(), QString("s1"));
    QCOMPARE(record->setlist.items()[0].songRevisionId(), QString("s1-r1")); // found by its server id
    QCOMPARE(record->setlist.items()[1].songRevisionId(), QString("srv-rev-9")); // brought along
    // Two items of 240 seconds each.
    QCOMPARE(record->setlist.plannedDurationSeconds(), 480);
    QCOMPARE(record->itemServerIds.value("srv-item-1"), QString("srv-item-1"));
    QCOMPARE(record->offlineVerifiedAt, std::optional(at(40)));
    QVERIFY(record->isOfflineReady());
    const auto brought = m_songs->getRevision("s1", "srv-rev-9");
    QVERIFY(brought);
    QCOMPARE(brought->revisionNumber(), 9);
    QCOMPARE(brought->timeSignature(), std::optional<QString>("6/8"));
    QCOMPARE(count("SELECT 1 FROM song_revisions WHERE server_id = 'srv-rev-9'"), 1);

    const auto empty = m_setlists->getById("srv-empty");
    QVERIFY(empty);
    // With no items there is nothing that could be verified for offline use, so no time is
    // recorded and the setlist doesn't count as ready.
    QCOMPARE(empty->offlineVerifiedAt, std::nullopt);
    QVERIFY(!empty->isOfflineReady());

    // Pulled again with one item fewer: the item goes, the setlist keeps its local id.
    m_setlistStore->pullOrganization(organization, {setlistSnapshot("srv-list", {setlistItem("srv-item-1", 0, "srv-1", "srv-rev-9")})},
                                     at(41));
    QCOMPARE(m_setlists->getById("srv-list")->setlist.items().size(), 1);
    QCOMPARE(m_setlists->getById("srv-list")->setlist.items()[0].position(), 0);
    // "srv-empty" wasn't part of the second answer and is still there: unlike a song pull, this
    // pull didn't remove what the answer left out.
    QCOMPARE(count("SELECT 1 FROM setlists"), 2);
    QCOMPARE(count("SELECT 1 FROM pending_setlist_publications"), 0); // frozen: nothing to advance
}

void TestSongSyncLocalStore::setlistPullRenumbersOrFailsOnTakenNumbers_data()
{
    QTest::addColumn<bool>("takenBySynced");
    QTest::newRow("taken by a revision that never reached the server") << false;
    QTest::newRow("taken by a synced revision") << true;
}

// An incoming revision 2 meets a local revision 2. One that the server doesn't know can move to 3,
// as it does after an acknowledgement. One that has a server id has a number the server gave it,
// so renumbering would make the two sides disagree, and the pull has to fail instead.
void TestSongSyncLocalStore::setlistPullRenumbersOrFailsOnTakenNumbers()
{
    QFETCH(bool, takenBySynced);
    storeSynced("s1", "srv-1");
    LocalSongRecord::Fields second = song("s1", "Title", "Artist", revision("s1", "local-2", 2)).fields();
    second.serverSongId = "srv-1";
    if (takenBySynced)
        second.serverRevisionId = "srv-local-2";
    m_songs->save(LocalSongRecord(second));

    // The first setlist merges fine; the second's revision 2 collides.
    const QList<Json> pulled{
        setlistSnapshot("srv-a", {setlistItem("srv-a-0", 0, "srv-1", "srv-1-rev")}),
        setlistSnapshot("srv-b", {setlistItem("srv-b-0", 0, "srv-1", "srv-rev-2", revisionObject("srv-rev-2", 2))})};
    const QString error = errorOf([&] { m_setlistStore->pullOrganization(organization, pulled, at(40)); });
    if (takenBySynced) {
        QCOMPARE(error, QString("Setlist revision number 2 conflicts with local data."));
        // The whole organization is rolled back.
        QCOMPARE(count("SELECT 1 FROM setlists"), 0);
        QCOMPARE(count("SELECT 1 FROM setlist_items"), 0);
        // The two revisions from the setup. Along with "srv-b", the setlist "srv-a", which had
        // nothing wrong with it, is undone as well.
        QCOMPARE(m_songs->listRevisions("s1").size(), 2);
        return;
    }
    QCOMPARE(error, QString("ok"));
    QStringList history;
    for (const SongRevision &r : m_songs->listRevisions("s1"))
        history << QString("%1:%2").arg(r.id()).arg(r.revisionNumber());
    QCOMPARE(history, (QStringList{"local-2:3", "srv-rev-2:2", "s1-r1:1"}));
    QCOMPARE(count("SELECT 1 FROM setlists"), 2);
}

// A draft follows the newest revision that the device has of each song, while a frozen setlist
// stays with the ones it was given. As the moved draft then differs from the server's copy, it is
// noted in pending_setlist_publications to be sent later.
void TestSongSyncLocalStore::setlistPullAdvancesDrafts()
{
    storeSynced("s1", "srv-1");
    storeSynced("s2", "srv-2");
    // This device has a newer revision of s1 than the server's setlist names.
    LocalSongRecord::Fields newer = song("s1", "Title", "Artist", revision("s1", "s1-r2", 2, "[A]new")).fields();
    newer.serverSongId = "srv-1";
    newer.serverRevisionId = "srv-1-rev2";
    m_songs->save(LocalSongRecord(newer));

    const Json items = {setlistItem("i0", 0, "srv-1", "srv-1-rev"), setlistItem("i1", 1, "srv-2", "srv-2-rev")};
    m_setlistStore->pullOrganization(organization,
                                     {setlistSnapshot("draft", items, "draft"), setlistSnapshot("frozen", Json::array({setlistItem("f0", 0, "srv-1", "srv-1-rev")}))},
                                     at(40));
    const auto draft = m_setlists->getById("draft");
    // The server named "srv-1-rev", which is "s1-r1" here, and the pull moved the item on to
    // "s1-r2". The item of "s2" stays, since "s2-r1" is already the newest.
    QCOMPARE(draft->setlist.items()[0].songRevisionId(), QString("s1-r2"));
    QCOMPARE(draft->setlist.items()[1].songRevisionId(), QString("s2-r1"));
    QCOMPARE(count("SELECT 1 FROM pending_setlist_publications WHERE setlist_local_id = 'draft' AND last_error IS NULL"), 1);
    QVERIFY(draft->isOfflineReady());
    // A frozen setlist keeps the revision it was pinned to and is not queued.
    QCOMPARE(m_setlists->getById("frozen")->setlist.items()[0].songRevisionId(), QString("s1-r1"));
    QCOMPARE(count("SELECT 1 FROM pending_setlist_publications"), 1);

    // An up-to-date draft queues nothing.
    m_temp->database->execute("DELETE FROM pending_setlist_publications");
    // Now the server names "srv-1-rev2", the same revision as "s1-r2", so there is nothing to
    // move. An entry here would mean that each pull sends the draft again without a change.
    const Json current = {setlistItem("i0", 0, "srv-1", "srv-1-rev2"), setlistItem("i1", 1, "srv-2", "srv-2-rev")};
    m_setlistStore->pullOrganization(organization, {setlistSnapshot("draft", current, "draft")}, at(41));
    QCOMPARE(count("SELECT 1 FROM pending_setlist_publications"), 0);
}

// An item added on this device has no server id and can't be in the server's answer yet. Its
// absence there must not be read as a removal, as it is for an item that came from the server.
void TestSongSyncLocalStore::setlistPullKeepsUnpublishedItems()
{
    storeSynced("s1", "srv-1");
    m_setlistStore->pullOrganization(organization, {setlistSnapshot("srv-list", {setlistItem("i0", 0, "srv-1", "srv-1-rev")})},
                                     at(40));
    // A local addition, not yet published.
    m_temp->database->execute("INSERT INTO setlist_items (local_id, setlist_local_id, song_local_id, "
                              "song_revision_local_id, position) VALUES ('local-item', 'srv-list', 's1', 's1-r1', 1)");
    m_setlistStore->pullOrganization(organization, {setlistSnapshot("srv-list", {setlistItem("i0", 0, "srv-1", "srv-1-rev")})},
                                     at(41));
    // "i0" from the server at position 0, and "local-item" at position 1.
    QCOMPARE(m_setlists->getById("srv-list")->setlist.items().size(), 2);

    // A pulled item that takes its position fails the organization's pull, which keeps nothing.
    const QString error = errorOf([&] {
        // The pulled "i1" wants position 1, which "local-item" holds. The message comes from
        // SQLite's unique constraint, so the clash shows up only while rows are being written, and
        // the transaction has to take back what was done up to then.
        m_setlistStore->pullOrganization(organization,
                                         {setlistSnapshot("srv-list", {setlistItem("i0", 0, "srv-1", "srv-1-rev"),
                                                                       setlistItem("i1", 1, "srv-1", "srv-1-rev")})},
                                         at(42));
    });
    QVERIFY2(error.contains("UNIQUE"), qPrintable(error));
    QCOMPARE(m_setlists->getById("srv-list")->setlist.items().size(), 2);
    // Still the time of the pull before, at(41). If it were at(42), part of the failed pull would
    // have been kept.
    QCOMPARE(m_setlists->getById("srv-list")->offlineVerifiedAt, std::optional(at(41)));
}

// Each row spoils one entry, mostly in its revision object. Revision number 5 is free on both
// songs, so no clash of numbers can get in before the error that the row is about.
void TestSongSyncLocalStore::malformedSetlists_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("error");
    const Json revision = revisionObject("srv-rev-5", 5);
    Json mismatch = setlistItem("i", 0, "srv-1", "srv-rev-5", revision);
    mismatch["revision"]["id"] = "another";
    Json halfSignature = setlistItem("i", 0, "srv-1", "srv-rev-5", revision);
    halfSignature["revision"].erase("time_signature_denominator");
    Json badTags = setlistItem("i", 0, "srv-1", "srv-rev-5", revision);
    badTags["revision"]["tags"] = {"a", 1};
    // Uses a revision that the device already has, so the missing id is the one thing wrong with
    // the entry.
    Json noId = setlistItem("i", 0, "srv-1", "srv-1-rev");
    noId.erase("id");
    Json badNumber = setlistItem("i", 0, "srv-1", "srv-rev-5", revision);
    // A fraction has to be refused; cutting it down to 5 would store the revision under a number
    // the server never gave.
    badNumber["revision"]["revision_number"] = 5.5;
    QTest::newRow("unknown song") << text(setlistItem("i", 0, "srv-x", "r")) << "Setlist item references unavailable song srv-x.";
    // "srv-2-rev" exists, but it is the revision that storeSynced() made for "s2". The lookup by
    // server id succeeds, and the pull must still notice that the songs differ.
    QTest::newRow("revision of another song") << text(setlistItem("i", 0, "srv-1", "srv-2-rev"))
                                              << "Setlist revision srv-2-rev belongs to another song.";
    // The device doesn't know "srv-rev-5", so the entry has to bring the revision along. For a
    // known one, such as "srv-1-rev", leaving it out is fine.
    QTest::newRow("missing revision") << text(setlistItem("i", 0, "srv-1", "srv-rev-5"))
                                      << "Setlist sync field revision is missing.";
    QTest::newRow("revision of another item") << text(mismatch) << "Setlist revision snapshot does not match its item.";
    QTest::newRow("half a time signature") << text(halfSignature) << "Setlist revision time signature is incomplete.";
    QTest::newRow("tags that are not texts") << text(badTags) << "Setlist revision tags are invalid.";
    QTest::newRow("item without id") << text(noId) << "Setlist sync field id is missing.";
    QTest::newRow("revision number not whole") << text(badNumber) << "Setlist sync field revision_number is missing.";
}

// A good setlist goes first and the broken one second, so the test checks the rollback as well as
// the message: an organization's setlists are merged together or not at all.
void TestSongSyncLocalStore::malformedSetlists()
{
    QFETCH(QString, item);
    QFETCH(QString, error);
    storeSynced("s1", "srv-1");
    storeSynced("s2", "srv-2");
    const QList<Json> pulled{setlistSnapshot("ok", {setlistItem("ok-0", 0, "srv-1", "srv-1-rev")}),
                             setlistSnapshot("bad", {Json::parse(item.toStdString())})};
    QCOMPARE(errorOf([&] { m_setlistStore->pullOrganization(organization, pulled, at(40)); }), error);
    QCOMPARE(count("SELECT 1 FROM setlists"), 0);
    // The two revisions that storeSynced() made, "s1-r1" and "s2-r1". None that a broken entry
    // brought along may remain.
    QCOMPARE(count("SELECT 1 FROM song_revisions"), 2);
}

// Runs on a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestSongSyncLocalStore)
#include "tst_song_sync_local_store.moc"
