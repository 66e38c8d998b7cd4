// Song and setlist sync between two devices against a real marvola-server
// and PostgreSQL: two local databases, two users of one workspace, each with
// its own backend client and session registry. Edits converge, a conflict is
// shown on the device that pushed second and is resolved both ways, a trashed
// song is restored elsewhere, a draft setlist follows a pulled revision, and
// a cycle that meets a malformed answer or a stopped server fails cleanly and
// loses nothing.

#include "../local/local_fixtures.h"
#include "../remote/run_task.h"
#include "app/core/platform/deep_link_source.h"
#include "app/core/platform/preferences_store.h"
#include "app/core/platform/secure_storage.h"
#include "app/data/local/local_id_generator.h"
#include "app/data/remote/qt_backend_client.h"
#include "app/data/remote/supabase_organization_repository.h"
#include "app/data/sync/queued_local_song_repository.h"
#include "app/data/sync/setlist_sync.h"
#include "app/data/sync/song_sync_remote.h"
#include "app/data/sync/song_sync_session_registry.h"
#include "backend/support/local_server.h"

#include <QSignalSpy>
#include <QtTest>

using namespace marvola;
using namespace marvola::testing;

namespace {

// Both accounts are created with this one password in signUp().
const QString password = QStringLiteral("correct horse");

// One user's machine: its own database, backend client and sync registry.
struct Device {
    // The client is built on these three stores, so they stand before it: members are destroyed in
    // reverse order, and the client must go first. Each device has its own set, which keeps the
    // two sign-ins apart inside one process.
    InMemoryPreferencesStore preferences;
    InMemorySecureStorage secrets;
    InMemoryDeepLinkSource links;
    std::unique_ptr<QtBackendClient> client;
    std::unique_ptr<SupabaseOrganizationRepository> organizations;
    QString userId;

    // The stores below work on this database by reference. It is declared before them so that it
    // outlives them.
    fixtures::TempDatabase files;
    std::unique_ptr<SqliteLocalSongRepository> songs;
    std::unique_ptr<SqliteLocalSetlistRepository> setlists;
    std::unique_ptr<SupabaseSongSyncRepository> remote;
    std::unique_ptr<SetlistSyncLocalStore> setlistStore;
    std::unique_ptr<SupabaseSetlistSyncRepository> setlistRemote;
    // Holds references to the database, the stores and the remotes above, so it is declared after
    // them and destroyed before them. Moving it up would leave it with dangling references during
    // destruction.
    std::unique_ptr<SongSyncSessionRegistry> registry;
    QStringList publications; // organizations whose publications the cycle pushed
    // Runs inside the publication step of a cycle when set. A test uses it to change the world in
    // the middle of a cycle, which cannot be timed from outside; it has to be cleared afterwards
    // or the next cycle runs it again.
    std::function<void()> duringPublication;
    LocalIdGenerator ids;

    // Needs userId and openRegistry() first. The registry hands back the same coordinator for the
    // same account, so a spy set on one call's result also sees the cycles started through a later
    // call.
    SongSyncCoordinator &sync() { return registry->forAccount(userId); }
    // Writes made here are queued for sync. The songs member reaches the same database without the
    // queue, so the tests use it to read state, trashed songs included, and make their edits here.
    QueuedLocalSongRepository &repository() { return sync().repository(); }

    // Must run after the client exists, because both remotes are built on it. The publication
    // callback captures this, so a Device has to stay at its address; the tests hold it by
    // unique_ptr, where moving the pointer does not move the object.
    void openRegistry()
    {
        songs = std::make_unique<SqliteLocalSongRepository>(*files.database);
        setlists = std::make_unique<SqliteLocalSetlistRepository>(*files.database);
        remote = std::make_unique<SupabaseSongSyncRepository>(*client);
        setlistStore = std::make_unique<SetlistSyncLocalStore>(*files.database);
        setlistRemote = std::make_unique<SupabaseSetlistSyncRepository>(*client);
        registry = std::make_unique<SongSyncSessionRegistry>(SongSyncCoordinator::Services{
            .database = *files.database,
            .songs = *songs,
            .remote = *remote,
            .setlistStore = *setlistStore,
            .setlistRemote = *setlistRemote,
            .publication = [this](const QString &organizationId) -> QCoro::Task<void> {
                // Noted before the hook runs, so the list is right even when the hook stops the
                // server. The callback sends nothing itself: rows waiting in
                // pending_setlist_publications stay there.
                publications << organizationId;
                if (duringPublication)
                    duringPublication();
                // There is nothing to await, but this makes the lambda a coroutine, as its Task
                // return type requires.
                co_return;
            },
        });
    }
};

} // namespace

// Qt Test runs the private slots in the order they are declared, and these share the server, both
// devices and their databases. A slot therefore starts from what the earlier ones left: the second
// test sets m_song for the third, and the refused song stays in B's queue. Add or move a slot with
// that in mind. Since the tests count revisions and conflicts exactly, most of them create a song
// of their own.
class TestSongSyncServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void withoutOrganizationsNothingHappens();
    void editsOnEachDeviceConverge();
    void conflictResolvedWithTheServersVersion();
    void conflictResolvedWithThisDevicesVersion();
    void trashedSongIsRestoredOnTheOtherDevice();
    void draftSetlistFollowsAPulledRevision();
    void malformedAnswerFailsTheCycleCleanly();
    void stoppedServerFailsTheCycleCleanly();
    void concurrentCallsShareOneCycle();
    void gatewayAnswersWhatNeedsNoCall();
    void refusedOperationIsListedAsBlocked();
    void offlineEditsOfOneSongDoNotConflict();
    void trashQueuedBeforeTheCreationWasAnsweredReachesTheServer();

private:
    std::unique_ptr<Device> signUp(const QString &email);
    void restartServer();
    // Publishes the next revision of a song (a new song when it has none yet) and waits for the cycle.
    QString publish(Device &device, const QString &songId, const QString &content, bool wait = true);
    void synchronize(Device &device);
    std::optional<LocalSongRecord> current(Device &device, const QString &serverSongId);
    QString serverIdOf(Device &device, const QString &localSongId);
    // A setlist with one item written straight to the server, as a publication would.
    QString shareSetlist(const QString &status, const QString &songId, const QString &revisionId);
    // Replaces a backend function through the superuser until the answer goes away.
    std::shared_ptr<void> replaceFunction(const QString &signature, const QString &definition);

    // Declared before the devices, so it is destroyed after them.
    LocalServer m_server;
    // Kept from the first start so that restartServer() runs the server with the same switches.
    QStringList m_serverArguments;
    std::unique_ptr<Device> m_a;
    std::unique_ptr<Device> m_b;
    // Id of the workspace that A creates and B joins; songs and setlists in these tests belong to
    // it.
    QString m_band;
    QString m_song; // the server id of the song both devices edit
};

// Builds a device in the order its parts depend on each other: client, account, organizations,
// then the registry. The result has no memberships yet, so its coordinator has nothing to sync
// until updateMemberships() is called.
std::unique_ptr<Device> TestSongSyncServer::signUp(const QString &email)
{
    auto device = std::make_unique<Device>();
    BackendClientOptions options;
    options.url = m_server.url();
    options.publishableKey = m_server.publishableKey();
    options.appScheme = QStringLiteral("marvola");
    // The test server brings its own certificate authority, which the client has to be told about
    // before it can verify the connection.
    options.extraCaCertificates = m_server.tls().caCertificates();
    device->client = std::make_unique<QtBackendClient>(options, device->preferences, device->secrets, &device->links);
    const AuthAnswer answer = runTask(device->client->auth().signUp(email, password, Json{{"display_name", "Player"}},
                                                                    QStringLiteral("marvola://auth-callback")));
    // The user id is needed at once, so a sign-up without a session cannot go on. It throws
    // because QVERIFY by default expands to a bare return, which does not fit a function that
    // returns a value.
    if (!answer.session)
        throw std::runtime_error("sign-up gave no session");
    device->userId = answer.session->user.id;
    // The callback below keeps this pointer and asks for the user at every call, so it follows the
    // client's session. It stays valid because the client is declared before organizations in
    // Device and is destroyed after it.
    AuthClient *auth = &device->client->auth();
    device->organizations = std::make_unique<SupabaseOrganizationRepository>(*device->client, [auth]() {
        const auto user = auth->currentUser();
        return user ? std::optional(user->id) : std::nullopt;
    });
    device->openRegistry();
    return device;
}

// Expects a server that was stopped before. The clients got their URL once, in signUp(), so the
// server has to come back on the same port; on another one both devices would go on calling a dead
// address. A failed check here returns from this helper only, and the calling test continues.
void TestSongSyncServer::restartServer()
{
    const QStringList arguments = m_serverArguments + QStringList{QStringLiteral("--port"),
                                                                  QString::number(m_server.url().port())};
    const QString failure = m_server.start(arguments);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

// Prepares what the other slots take for granted: a running server, two signed-in devices in one
// workspace, and a first finished cycle on both.
void TestSongSyncServer::initTestCase()
{
    m_serverArguments = {QStringLiteral("--autoconfirm"), QStringLiteral("--password-hashing"),
                         QStringLiteral("minimal"), QStringLiteral("--sign-in-rate-limit"), QStringLiteral("1000")};
    const QString failure = m_server.start(m_serverArguments);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    m_a = signUp(QStringLiteral("ana@band.test"));
    m_b = signUp(QStringLiteral("ben@band.test"));

    m_band = runTask(m_a->organizations->createOrganization(QStringLiteral("Band")));
    // B joins as an editor, since the tests need B to push songs as well as read them.
    const WorkspaceInvitationLink link =
        runTask(m_a->organizations->createWorkspaceInvitationLink(1, m_band, OrganizationRole::editor));
    QCOMPARE(runTask(m_b->organizations->acceptWorkspaceInvitation(link.rawToken)).outcome,
             InvitationAcceptanceOutcome::joined);

    // A gets the same workspace twice on purpose. The checks below show that the duplicate is
    // dropped: one organization id, and one publication step in the first cycle instead of two.
    // updateMemberships() also runs that first cycle, which is why the status is already synced.
    runTask(m_a->registry->updateMemberships(m_a->userId, {m_band, m_band}));
    runTask(m_b->registry->updateMemberships(m_b->userId, {m_band}));
    QCOMPARE(m_a->sync().organizationIds(), QStringList{m_band});
    QCOMPARE(m_a->sync().status(), SongSyncStatus::synced);
    QCOMPARE(m_b->sync().status(), SongSyncStatus::synced);
    QCOMPARE(m_a->publications, QStringList{m_band});
}

// Releases the devices while the server is still there, instead of leaving it to the destructor of
// the test object.
void TestSongSyncServer::cleanupTestCase()
{
    m_a.reset();
    m_b.reset();
}

// Takes and returns a local id. On the device that created a song this differs from the server id;
// on a device that pulled it the two are equal, so B can pass the server id. An id that is not
// found gives a new song under a fresh id, so callers must go on with the returned one.
QString TestSongSyncServer::publish(Device &device, const QString &songId, const QString &content, bool wait)
{
    // One instant supplies both ids and all the times of this edit, so they agree with each other.
    const Timestamp now = device.ids.nextInstant();
    const QString revisionId = LocalIdGenerator::idFor(QStringLiteral("revision-"), now);
    std::optional<LocalSongRecord> existing =
        songId.isEmpty() ? std::nullopt : device.repository().getByLocalId(songId);
    const QString id = existing ? songId : LocalIdGenerator::idFor(QStringLiteral("song-"), now);
    // The list is newest first, so the front has the highest number: with revisions 2 and 1 stored
    // the next is 3. The highest is not always the current one, as a kept local revision can stand
    // above it.
    const int number = existing ? device.songs->listRevisions(id).front().revisionNumber() + 1 : 1;
    const SongRevision revision({.id = revisionId, .songId = id, .revisionNumber = number, .title = "Song",
                                 .artist = "Band", .chordProContent = content, .originalKey = "G",
                                 .tags = {"set"}, .createdBy = device.userId, .createdAt = now});
    LocalSongRecord::Fields fields{
        .song = Song({.id = id, .organizationId = m_band, .title = "Song", .artist = "Band",
                      .currentRevisionId = revisionId, .createdBy = device.userId,
                      .createdAt = existing ? existing->song().createdAt() : now}),
        .currentRevision = revision,
        .downloadState = LocalDownloadState::downloaded,
        .syncState = LocalSyncState::pendingUpload,
        .localUpdatedAt = now,
        .downloadedAt = now,
    };
    // The new record replaces the stored one, so what the server has told about the song is
    // carried over. Without the server id the edit would look like a song the server never saw,
    // and without the time there would be no base version to detect a conflict against.
    if (existing) {
        fields.serverSongId = existing->serverSongId();
        fields.serverUpdatedAt = existing->serverUpdatedAt();
    }
    // The queued change starts a cycle by itself; synchronize() joins it.
    device.repository().publish(LocalSongRecord(fields));
    if (wait)
        synchronize(device);
    return id;
}

// Returns when the cycle has ended, whether it succeeded or not. A failed cycle does not throw
// here; it shows in status() and lastError(), which is why the tests can call this with the server
// stopped.
void TestSongSyncServer::synchronize(Device &device)
{
    runTask(device.sync().synchronize());
}

// Finds a song by server id, the one id both devices agree on. The flag includes trashed songs, so
// a test can look at their status. The result is empty when the device has not pulled the song.
std::optional<LocalSongRecord> TestSongSyncServer::current(Device &device, const QString &serverSongId)
{
    for (const LocalSongRecord &record : device.songs->listByOrganization(m_band, true)) {
        if (record.serverSongId() == serverSongId)
            return record;
    }
    return std::nullopt;
}

// Gives an empty string while the song has not reached the server. The song must exist on this
// device, as the lookup is dereferenced unchecked; the flag makes that hold for trashed songs too.
QString TestSongSyncServer::serverIdOf(Device &device, const QString &localSongId)
{
    return device.songs->getByLocalId(localSongId, true)->serverSongId().value_or(QString());
}

// Uses an account the registry was never given memberships for. Its cycle ends without a changed
// signal and the status stays offline, and the last check compares addresses to show that the
// registry keeps one coordinator per account.
void TestSongSyncServer::withoutOrganizationsNothingHappens()
{
    SongSyncCoordinator &idle = m_a->registry->forAccount(QStringLiteral("no-workspaces"));
    QSignalSpy changed(&idle, &SongSyncCoordinator::changed);
    runTask(idle.synchronize());
    QCOMPARE(idle.status(), SongSyncStatus::offline);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(&m_a->registry->forAccount(QStringLiteral("no-workspaces")), &idle);
}

void TestSongSyncServer::editsOnEachDeviceConverge()
{
    // A's local id is generated on the device, so the server id has to be read back after the
    // push. It is kept in m_song for the next test.
    const QString local = publish(*m_a, {}, QStringLiteral("[G]one"));
    QCOMPARE(m_a->sync().status(), SongSyncStatus::synced);
    m_song = serverIdOf(*m_a, local);
    QVERIFY(!m_song.isEmpty());
    QCOMPARE(m_a->songs->getByLocalId(local)->syncState(), LocalSyncState::clean);

    // B has no edit of its own here, so this cycle is a pure pull. The revision keeps its id on
    // both devices even though the song's local ids differ.
    synchronize(*m_b);
    auto onB = current(*m_b, m_song);
    QVERIFY(onB);
    QCOMPARE(onB->song().id(), m_song); // first seen on the server: the server id is its local id
    QCOMPARE(onB->currentRevision()->chordProContent(), QStringLiteral("[G]one"));
    QCOMPARE(onB->currentRevision()->id(), m_a->songs->getByLocalId(local)->currentRevision()->id());

    // B edits A's song, which makes revision 2, and then creates a second song. A must receive
    // both in one cycle: two revisions of the first song, and two songs in the workspace.
    publish(*m_b, m_song, QStringLiteral("[G]two"));
    const QString other = publish(*m_b, {}, QStringLiteral("[D]other"));
    QCOMPARE(m_b->sync().status(), SongSyncStatus::synced);
    synchronize(*m_a);
    QCOMPARE(m_a->songs->getByLocalId(local)->currentRevision()->chordProContent(), QStringLiteral("[G]two"));
    QCOMPARE(m_a->songs->getByLocalId(local)->currentRevision()->revisionNumber(), 2);
    QCOMPARE(m_a->songs->listRevisions(local).size(), 2);
    QVERIFY(current(*m_a, serverIdOf(*m_b, other)));
    QCOMPARE(m_a->songs->listByOrganization(m_band).size(), 2);
    QCOMPARE(m_b->songs->listByOrganization(m_band).size(), 2);
    QCOMPARE(m_a->sync().lastError(), std::nullopt);
}

// The song starts at revision 2, so both devices write a revision numbered 3 on the same base. An
// edit is queued as a song operation and a revision operation that depends on it, so the conflicts
// appear one after the other and B has to choose twice.
void TestSongSyncServer::conflictResolvedWithTheServersVersion()
{
    // B edits while the server cannot be reached; A edits and pushes first.
    m_server.stopServer();
    // The cycle inside publish() fails here, so the edit stays in B's queue and is sent once the
    // server is back.
    publish(*m_b, m_song, QStringLiteral("[G]three from B"));
    QCOMPARE(m_b->sync().status(), SongSyncStatus::retrying);
    QVERIFY(m_b->sync().lastError());
    restartServer();
    // A created this song, so its local id there is not m_song. publish() would not find the
    // server id on A and would create a new song.
    const QString onA = current(*m_a, m_song)->song().id();
    publish(*m_a, onA, QStringLiteral("[G]three from A"));
    QCOMPARE(m_a->sync().status(), SongSyncStatus::synced);

    // Set up before the cycle, because the view depends on this signal to learn of a conflict that
    // nobody on B caused just then.
    QSignalSpy changed(&m_b->sync(), &SongSyncCoordinator::changed);
    synchronize(*m_b);
    QVERIFY(changed.count() > 0);
    QCOMPARE(m_b->sync().status(), SongSyncStatus::conflict);
    QCOMPARE(m_b->sync().conflicts().size(), 1);
    QCOMPARE(m_b->sync().conflicts()[0].entityType, songEntityType);
    QCOMPARE(current(*m_b, m_song)->syncState(), LocalSyncState::conflict);
    // While the conflict is open nothing is pulled.
    QCOMPARE(current(*m_b, m_song)->currentRevision()->chordProContent(), QStringLiteral("[G]three from B"));

    runTask(m_b->sync().chooseRemote(m_b->sync().conflicts()[0]));
    // The song's server version is current; B's revision 3 then meets A's number 3 and conflicts too.
    QCOMPARE(current(*m_b, m_song)->currentRevision()->chordProContent(), QStringLiteral("[G]three from A"));
    // The revision operation was held back behind the song operation. It is sent once the first
    // choice has settled that one, and meets A's revision 3.
    QCOMPARE(m_b->sync().conflicts().size(), 1);
    QCOMPARE(m_b->sync().conflicts()[0].entityType, songRevisionEntityType);
    runTask(m_b->sync().chooseRemote(m_b->sync().conflicts()[0]));
    QCOMPARE(m_b->sync().status(), SongSyncStatus::synced);
    QCOMPARE(m_b->sync().conflicts().size(), 0);
    QCOMPARE(m_b->sync().lastError(), std::nullopt);

    synchronize(*m_a);
    const auto a = current(*m_a, m_song);
    const auto b = current(*m_b, m_song);
    QCOMPARE(a->currentRevision()->chordProContent(), QStringLiteral("[G]three from A"));
    QCOMPARE(b->currentRevision()->chordProContent(), a->currentRevision()->chordProContent());
    QCOMPARE(b->syncState(), LocalSyncState::clean);
    // B's own text stays in its history.
    QStringList history;
    // A list by m_song works on B, where the server id is the local id.
    for (const SongRevision &r : m_b->songs->listRevisions(m_song))
        history << r.chordProContent();
    QVERIFY(history.contains(QStringLiteral("[G]three from B")));

    // That revision never reached the server; a later revision with its number still merges.
    publish(*m_a, current(*m_a, m_song)->song().id(), QStringLiteral("[G]four from A"));
    synchronize(*m_b);
    QCOMPARE(m_b->sync().status(), SongSyncStatus::synced);
    QCOMPARE(current(*m_b, m_song)->currentRevision()->chordProContent(), QStringLiteral("[G]four from A"));
    QCOMPARE(current(*m_b, m_song)->currentRevision()->revisionNumber(), 4);
    QStringList numbered;
    for (const SongRevision &r : m_b->songs->listRevisions(m_song))
        numbered << QStringLiteral("%1:%2").arg(r.revisionNumber()).arg(r.chordProContent());
    // B's unsent text has moved from number 3 to 5, out of the way of A's 3 and 4, so no two
    // revisions share a number. It stands first in the list although the current revision is 4.
    QCOMPARE(numbered.front(), QStringLiteral("5:[G]three from B"));
}

// Both devices edit revision 1 and write a revision 2. A pushes first, and B's own publish()
// already ends in the conflict. Unlike the choice for the server's version, this one must carry
// B's text to A.
void TestSongSyncServer::conflictResolvedWithThisDevicesVersion()
{
    const QString onA = publish(*m_a, {}, QStringLiteral("[A]one"));
    const QString song = serverIdOf(*m_a, onA);
    synchronize(*m_b);
    publish(*m_a, onA, QStringLiteral("[A]two from A"));
    publish(*m_b, song, QStringLiteral("[A]two from B"));
    QCOMPARE(m_b->sync().status(), SongSyncStatus::conflict);

    // The song is sent again as it is; its revision 2 then meets A's and is sent as a new one above it.
    runTask(m_b->sync().chooseLocal(m_b->sync().conflicts()[0]));
    // The first choice got the song itself accepted; the revision behind it is refused next, since
    // number 2 is taken by A.
    QCOMPARE(m_b->sync().conflicts().size(), 1);
    QCOMPARE(m_b->sync().conflicts()[0].entityType, songRevisionEntityType);
    QCOMPARE(m_b->sync().status(), SongSyncStatus::conflict);
    runTask(m_b->sync().chooseLocal(m_b->sync().conflicts()[0]));
    QCOMPARE(m_b->sync().status(), SongSyncStatus::synced);
    QCOMPARE(m_b->sync().conflicts().size(), 0);
    const auto b = current(*m_b, song);
    QCOMPARE(b->currentRevision()->chordProContent(), QStringLiteral("[A]two from B"));
    // One above A's revision 2. The text is sent under a new id as well, which the prefix in the
    // next check shows.
    QCOMPARE(b->currentRevision()->revisionNumber(), 3);
    QVERIFY(b->currentRevision()->id().startsWith(QStringLiteral("resolution-") + m_b->userId + u'-'));
    QCOMPARE(b->syncState(), LocalSyncState::clean);

    synchronize(*m_a);
    const auto a = current(*m_a, song);
    QCOMPARE(a->currentRevision()->chordProContent(), QStringLiteral("[A]two from B"));
    // Equal ids, not just equal text: A pulled the very revision that B sent as its resolution.
    QCOMPARE(a->currentRevision()->id(), b->currentRevision()->id());
    // A's version stays in A's history.
    QStringList history;
    for (const SongRevision &r : m_a->songs->listRevisions(onA))
        history << QStringLiteral("%1:%2").arg(r.revisionNumber()).arg(r.chordProContent());
    // Newest first. A's revision 2 keeps its number and text, and B's text follows it as 3, so
    // resolving a conflict rewrites nothing in the history.
    QCOMPARE(history, (QStringList{"3:[A]two from B", "2:[A]two from A", "1:[A]one"}));
    QCOMPARE(m_a->sync().status(), SongSyncStatus::synced);
}

void TestSongSyncServer::trashedSongIsRestoredOnTheOtherDevice()
{
    const QString local = publish(*m_a, {}, QStringLiteral("[E]to trash"));
    const QString server = serverIdOf(*m_a, local);
    synchronize(*m_b);
    QVERIFY(current(*m_b, server));

    // Goes through the queueing repository, so the trashing becomes an operation for the server;
    // synchronize() then waits until it has been sent.
    m_a->repository().trash(local, Timestamp::now());
    synchronize(*m_a);
    QCOMPARE(m_a->sync().status(), SongSyncStatus::synced);
    synchronize(*m_b);
    QCOMPARE(current(*m_b, server)->song().status(), SongStatus::trashed);
    // The repository hides trashed songs, while current() above asks for them as well. The pair of
    // checks shows that B still has the song but no longer offers it.
    QCOMPARE(m_b->repository().getByLocalId(server), std::nullopt);

    // B can restore by the server id because it first saw the song on the server.
    m_b->repository().restore(server, Timestamp::now());
    synchronize(*m_b);
    QCOMPARE(m_b->sync().status(), SongSyncStatus::synced);
    synchronize(*m_a);
    const auto restored = m_a->repository().getByLocalId(local);
    QVERIFY(restored);
    QCOMPARE(restored->song().status(), SongStatus::active);
    // A restored song must lose its trash time too, not just change its status.
    QCOMPARE(restored->song().trashedAt(), std::nullopt);
    QCOMPARE(restored->syncState(), LocalSyncState::clean);
    QCOMPARE(restored->currentRevision()->chordProContent(), QStringLiteral("[E]to trash"));
}

// Writes with A's session straight to the server's tables and leaves A's local database alone. The
// setlist goes first because its item needs the id. The returned server id is also the id under
// which B finds the setlist after pulling it.
QString TestSongSyncServer::shareSetlist(const QString &status, const QString &songId, const QString &revisionId)
{
    const Json setlist = runTask(m_a->client->from(TableRequest::from(QStringLiteral("setlists"))
                                                       .insert(Json{{"organization_id", m_band.toStdString()},
                                                                    {"name", "Sunday " + status.toStdString()},
                                                                    {"status", status.toStdString()},
                                                                    {"created_by", m_a->userId.toStdString()}})
                                                       .select(QStringLiteral("id"))
                                                       .singleRow()));
    // Stays a std::string for the second insert, as the Json values take that type, and is
    // converted for the caller at the end.
    const std::string id = setlist["id"].get<std::string>();
    runTask(m_a->client->from(TableRequest::from(QStringLiteral("setlist_items"))
                                  .insert(Json{{"setlist_id", id},
                                               {"organization_id", m_band.toStdString()},
                                               {"song_id", songId.toStdString()},
                                               {"song_revision_id", revisionId.toStdString()},
                                               {"position", 0}})));
    return QString::fromStdString(id);
}

// Two setlists with the same pinned revision differ in their status alone, so the outcome shows
// what the status decides: the draft is moved to the song's latest revision, the frozen one keeps
// its pin.
void TestSongSyncServer::draftSetlistFollowsAPulledRevision()
{
    const QString local = publish(*m_a, {}, QStringLiteral("[C]z one"));
    const QString song = serverIdOf(*m_a, local);
    // Read before the second edit, since afterwards the record describes revision 2 and no longer
    // gives the id to pin.
    const QString first = *m_a->songs->getByLocalId(local)->serverRevisionId();
    publish(*m_a, local, QStringLiteral("[C]z two"));
    // Shared as a publication would: both pinned to revision 1, which B has never seen.
    const QString draft = shareSetlist(QStringLiteral("draft"), song, first);
    const QString frozen = shareSetlist(QStringLiteral("frozen"), song, first);

    // Cleared so that the check below counts this one cycle and not the earlier ones.
    m_b->publications.clear();
    synchronize(*m_b);
    QCOMPARE(m_b->sync().status(), SongSyncStatus::synced);
    QCOMPARE(m_b->publications, QStringList{m_band});
    // B pulls the song at revision 2, so revision 1 can only have come along because the setlists
    // refer to it. Without it the frozen setlist could not be shown offline.
    const auto brought = m_b->songs->getRevision(song, first);
    QVERIFY(brought);
    QCOMPARE(brought->chordProContent(), QStringLiteral("[C]z one"));
    const QString latest = current(*m_b, song)->currentRevision()->id();
    QCOMPARE(current(*m_b, song)->currentRevision()->chordProContent(), QStringLiteral("[C]z two"));

    const auto frozenOnB = m_b->setlists->getById(frozen);
    QVERIFY(frozenOnB);
    QCOMPARE(frozenOnB->setlist.items()[0].songRevisionId(), first);
    QVERIFY(frozenOnB->isOfflineReady());
    auto draftOnB = m_b->setlists->getById(draft);
    QVERIFY(draftOnB);
    QCOMPARE(draftOnB->setlist.items()[0].songRevisionId(), latest);
    QVERIFY(draftOnB->isOfflineReady());
    // Counts the publications waiting for the draft, with a fresh query at every call. Moving the
    // draft is a local change, so it has to be queued for the server once.
    auto queued = [&] {
        return m_b->files.database
            ->select("SELECT 1 FROM pending_setlist_publications WHERE setlist_local_id = ?", {draft})
            .size();
    };
    QCOMPARE(queued(), 1);

    // A newer revision pulled later moves the draft again; the frozen setlist stays.
    m_b->files.database->execute("DELETE FROM pending_setlist_publications");
    publish(*m_a, local, QStringLiteral("[C]z three"));
    synchronize(*m_b);
    draftOnB = m_b->setlists->getById(draft);
    QCOMPARE(m_b->songs->getRevision(song, draftOnB->setlist.items()[0].songRevisionId())->chordProContent(),
             QStringLiteral("[C]z three"));
    QCOMPARE(queued(), 1);
    // Still revision 1 after two newer ones have been pulled.
    QCOMPARE(m_b->setlists->getById(frozen)->setlist.items()[0].songRevisionId(), first);
}

// The signature must name an existing function, and the definition must keep its arguments and
// return type: PostgreSQL refuses to replace a function with another return type, and other
// arguments would add an overload beside the real one. The caller has to hold the result for as
// long as the replacement should last.
std::shared_ptr<void> TestSongSyncServer::replaceFunction(const QString &signature, const QString &definition)
{
    auto &database = m_server.database();
    // Read before the replacement. pg_get_functiondef gives a complete CREATE OR REPLACE
    // statement, so running its text again is enough to restore the function.
    const Json found = database.query(
        QStringLiteral("SELECT pg_get_functiondef('%1'::regprocedure) AS definition").arg(signature));
    const QString original = QString::fromStdString(found[0]["definition"].get<std::string>());
    database.query(definition);
    // Put back also when a comparison fails half-way, so that later tests see the real function.
    return std::shared_ptr<void>(nullptr, [this, original](void *) { m_server.database().query(original); });
}

// Replaces three backend functions in turn, one per stage of the cycle: pulling songs, pulling
// setlists and pushing a change. The real function is put back before the next is replaced, so
// each failure has a single cause.
void TestSongSyncServer::malformedAnswerFailsTheCycleCleanly()
{
    // The answer is valid JSON with an empty songs list, yet the client must not take it for a
    // workspace without songs. The cycle has to stop with an error instead.
    std::shared_ptr<void> replaced = replaceFunction(
        QStringLiteral("public.pull_organization_songs(uuid)"),
        QStringLiteral("CREATE OR REPLACE FUNCTION public.pull_organization_songs(target_organization_id uuid) "
                       "RETURNS jsonb LANGUAGE sql STABLE AS $$ SELECT '{\"songs\": []}'::jsonb $$"));
    const QString local = publish(*m_b, {}, QStringLiteral("[F]kept"));
    QCOMPARE(m_b->sync().status(), SongSyncStatus::retrying);
    QCOMPARE(m_b->sync().lastError(), std::optional<QString>("pull_organization_songs returned an invalid list."));
    // The push went through before the pull failed.
    const auto record = m_b->songs->getByLocalId(local);
    QCOMPARE(record->syncState(), LocalSyncState::clean);
    QVERIFY(record->serverSongId());
    // With the song pull working again, the next cycle gets as far as the setlists.
    replaced.reset();

    // An array where an object is expected, so the message differs from that of the song pull and
    // shows which call failed.
    replaced = replaceFunction(
        QStringLiteral("public.pull_organization_setlists(uuid)"),
        QStringLiteral("CREATE OR REPLACE FUNCTION public.pull_organization_setlists(target_organization_id uuid) "
                       "RETURNS jsonb LANGUAGE sql STABLE AS $$ SELECT '[1]'::jsonb $$"));
    synchronize(*m_b);
    QCOMPARE(m_b->sync().lastError(), std::optional<QString>("pull_organization_setlists returned an invalid object."));
    replaced.reset();

    // A mutation answered without a snapshot is kept and sent again next time.
    replaced = replaceFunction(
        QStringLiteral("public.apply_song_mutation(text, text, text, jsonb, timestamptz)"),
        QStringLiteral("CREATE OR REPLACE FUNCTION public.apply_song_mutation(new_mutation_id text, new_entity_type "
                       "text, new_mutation_kind text, new_payload jsonb, expected_server_updated_at timestamptz "
                       "DEFAULT NULL) RETURNS jsonb LANGUAGE sql AS $$ SELECT '{\"outcome\": \"applied\"}'::jsonb $$"));
    publish(*m_b, local, QStringLiteral("[F]kept, edited"));
    QCOMPARE(m_b->sync().status(), SongSyncStatus::retrying);
    QCOMPARE(m_b->sync().lastError(), std::nullopt); // one operation's failure does not fail the cycle
    // Reads the queue directly from B's database, because an operation that waits for another try
    // is neither a conflict nor a blocked one and the coordinator lists only those here.
    const QList<SyncOperation> operations = SqliteSyncOperationQueue(*m_b->files.database).list(m_b->userId);
    // The list also holds operations already applied, so the search goes by state. An attempt
    // count above zero tells an operation that was sent and put back from one still waiting for
    // its turn.
    const auto unsent = std::find_if(operations.cbegin(), operations.cend(), [](const SyncOperation &operation) {
        return operation.state == SyncOperationState::queued && operation.attemptCount > 0;
    });
    QVERIFY(unsent != operations.cend());
    QVERIFY(unsent->lastError);
    QVERIFY2(unsent->lastError->endsWith(QStringLiteral("Song mutation response has no snapshot.")),
             qPrintable(*unsent->lastError));
    replaced.reset();

    // The operation was kept with its payload, so a plain cycle delivers it; the edit is not made
    // again.
    synchronize(*m_b);
    QCOMPARE(m_b->sync().status(), SongSyncStatus::synced);
    QCOMPARE(m_b->sync().lastError(), std::nullopt);
    synchronize(*m_a);
    // The record was read before the edit, but the server id of a song stays the same, so it still
    // finds the song on A.
    QCOMPARE(current(*m_a, *record->serverSongId())->currentRevision()->chordProContent(),
             QStringLiteral("[F]kept, edited"));
}

void TestSongSyncServer::stoppedServerFailsTheCycleCleanly()
{
    // The server goes away after the songs were pulled, before the setlists are.
    m_a->duringPublication = [this] { m_server.stopServer(); };
    // The push and the song pull succeed, then the publication step stops the server and the
    // setlist pull fails. The song therefore has a server id although the cycle as a whole failed.
    const QString local = publish(*m_a, {}, QStringLiteral("[B]mid"));
    // Cleared at once, or the cycles after the restart would stop the server again.
    m_a->duringPublication = nullptr;
    QCOMPARE(m_a->sync().status(), SongSyncStatus::retrying);
    QVERIFY(m_a->sync().lastError());
    const QString song = serverIdOf(*m_a, local);
    QVERIFY(!song.isEmpty());

    // Edited while it is away: kept and queued.
    publish(*m_a, local, QStringLiteral("[B]mid, offline edit"));
    QCOMPARE(m_a->sync().status(), SongSyncStatus::retrying);
    QCOMPARE(m_a->songs->getByLocalId(local)->syncState(), LocalSyncState::pendingUpload);
    // Applied operations remain in the queue's list, so they are filtered out to see what is still
    // to be sent.
    QList<SyncOperation> waiting;
    for (const SyncOperation &operation : SqliteSyncOperationQueue(*m_a->files.database).list(m_a->userId)) {
        if (operation.state != SyncOperationState::applied)
            waiting << operation;
    }
    // One edit gives two operations, the song and its revision. The second names the first as its
    // parent, so it cannot overtake it.
    QCOMPARE(waiting.size(), 2);
    QCOMPARE(waiting[0].entityType, songEntityType);
    QCOMPARE(waiting[0].state, SyncOperationState::queued);
    // At least one and not exactly one, because the edit starts a cycle by itself and the number
    // of tries is not fixed.
    QVERIFY(waiting[0].attemptCount >= 1);
    QVERIFY(waiting[0].lastError);
    QCOMPARE(waiting[1].parentMutationId, std::optional(waiting[0].mutationId));

    // A device whose very first cycle fails says offline.
    fixtures::TempDatabase files;
    SqliteLocalSongRepository songs(*files.database);
    SetlistSyncLocalStore setlistStore(*files.database);
    // A second machine of the same user: an empty database, but A's remotes, so it acts under A's
    // session. The null publication callback shows that the service may be left out.
    SongSyncSessionRegistry fresh(SongSyncCoordinator::Services{.database = *files.database,
                                                                .songs = songs,
                                                                .remote = *m_a->remote,
                                                                .setlistStore = setlistStore,
                                                                .setlistRemote = *m_a->setlistRemote,
                                                                .publication = nullptr});
    runTask(fresh.updateMemberships(m_a->userId, {m_band}));
    // A's own coordinator reports retrying in the same outage. The difference is that this one has
    // never finished a cycle.
    QCOMPARE(fresh.forAccount(m_a->userId).status(), SongSyncStatus::offline);
    QVERIFY(fresh.forAccount(m_a->userId).lastError());

    restartServer();
    synchronize(*m_a);
    QCOMPARE(m_a->sync().status(), SongSyncStatus::synced);
    QCOMPARE(m_a->sync().lastError(), std::nullopt);
    // This registry has its own queue and state, so A's cycle above does nothing for it and it
    // needs one of its own.
    runTask(fresh.forAccount(m_a->userId).synchronize());
    QCOMPARE(fresh.forAccount(m_a->userId).status(), SongSyncStatus::synced);
    // Looked up by server id, as this database first saw the song on the server.
    QCOMPARE(songs.getByLocalId(song)->currentRevision()->chordProContent(), QStringLiteral("[B]mid, offline edit"));
    synchronize(*m_b);
    QCOMPARE(current(*m_b, song)->currentRevision()->chordProContent(), QStringLiteral("[B]mid, offline edit"));
    // The fresh database started empty and must end with as many active songs as B, which gathered
    // them over the whole run.
    QCOMPARE(songs.listByOrganization(m_band).size(), m_b->songs->listByOrganization(m_band).size());
}

void TestSongSyncServer::concurrentCallsShareOneCycle()
{
    // The count at the end must hold this cycle alone.
    m_a->publications.clear();
    QSignalSpy changed(&m_a->sync(), &SongSyncCoordinator::changed);
    // A QCoro task starts running when it is called, up to its first suspension. That is why the
    // status is already syncing on the next line, before anything has been awaited.
    QCoro::Task<void> first = m_a->sync().synchronize();
    QCOMPARE(m_a->sync().status(), SongSyncStatus::syncing);
    QCoro::Task<void> second = m_a->sync().synchronize();
    // The joining call is awaited first on purpose. If it returned early instead of waiting for
    // the running cycle, the status below would still be syncing.
    runTask(std::move(second));
    QCOMPARE(m_a->sync().status(), SongSyncStatus::synced);
    runTask(std::move(first));
    // One cycle: the organization's publications were pushed once.
    QCOMPARE(m_a->publications, QStringList{m_band});
    QCOMPARE(changed.count(), 2); // syncing, then synced
}

// Talks to the gateway directly, without queue or coordinator, to pin down two operations it
// settles by itself.
void TestSongSyncServer::gatewayAnswersWhatNeedsNoCall()
{
    SongSyncRemoteGateway gateway(*m_a->remote);
    const SyncOperation note{.mutationId = "n", .accountId = m_a->userId, .entityType = annotationEntityType,
                             .entityLocalId = "a", .payloadJson = "{}"};
    QString error;
    try {
        runTask(gateway.apply(note));
    } catch (const UnsupportedError &e) {
        // If nothing is thrown the text stays empty and the comparison below fails, so a missing
        // exception is noticed too.
        error = e.message();
    }
    QCOMPARE(error, QStringLiteral("Unsupported sync entity: annotation"));

    // Trashing a song the server never had: answered with its own payload.
    const QString payload = QStringLiteral("{\"local_id\":\"s\",\"server_id\":null,\"organization_id\":\"o\"}");
    // The payload has a null server_id, so there is nothing on the server to remove. The gateway
    // returns the payload unchanged as applied, and the queue can treat the operation as done.
    const SyncOperation trash{.mutationId = "t", .accountId = m_a->userId, .entityType = songEntityType,
                              .entityLocalId = "s", .mutationKind = SyncMutationKind::remove, .payloadJson = payload};
    m_server.stopServer(); // no call is made
    const SyncApplyResult result = runTask(gateway.apply(trash));
    // Comes before the comparisons, because a failing one returns from the test and would leave
    // the server stopped for the slots after it.
    restartServer();
    QCOMPARE(result.appliedPayloadJson, std::optional(payload));
    QCOMPARE(result.conflictPayloadJson, std::nullopt);
}

// Leaves its operation in B's queue for good. The later tests therefore check B through
// lastError() and its records and not through a synced status.
void TestSongSyncServer::refusedOperationIsListedAsBlocked()
{
    // The server refuses a title longer than it stores, for good; the device keeps the song.
    const Timestamp now = Timestamp::now();
    const QString title(600, u't');
    const SongRevision revision({.id = "revision-long", .songId = "song-long", .revisionNumber = 1, .title = title,
                                 .artist = "Band", .chordProContent = "[G]x", .originalKey = "G",
                                 .createdBy = m_b->userId, .createdAt = now});
    // Built by hand because publish() uses a fixed title. The fixed ids make the song easy to
    // recognise in the list of blocked operations.
    m_b->repository().publish(LocalSongRecord({
        .song = Song({.id = "song-long", .organizationId = m_band, .title = title, .artist = "Band",
                      .currentRevisionId = revision.id(), .createdBy = m_b->userId, .createdAt = now}),
        .currentRevision = revision,
        .localUpdatedAt = now,
        .downloadedAt = now,
    }));
    synchronize(*m_b);
    // The cycle itself went through, so there is no lastError(); the status still tells that
    // something is left unsent.
    QCOMPARE(m_b->sync().status(), SongSyncStatus::retrying);
    QCOMPARE(m_b->sync().lastError(), std::nullopt);
    const QList<SyncOperation> blocked = m_b->sync().blockedOperations();
    // One entry for the song. The revision that depends on it is not listed as blocked.
    QCOMPARE(blocked.size(), 1);
    QCOMPARE(blocked[0].entityLocalId, QStringLiteral("song-long"));
    QVERIFY(blocked[0].lastError);
    QVERIFY(m_b->songs->getByLocalId("song-long"));
    QCOMPARE(m_b->sync().conflicts().size(), 0);
}

// Covers two cases with the same start. Two queued edits of one device are based on the same
// server version, and the first one changes that version when it is applied; this alone must not
// count as a conflict. A change by B in between must.
void TestSongSyncServer::offlineEditsOfOneSongDoNotConflict()
{
    const QString local = publish(*m_a, {}, QStringLiteral("[A]x one"));
    const QString song = serverIdOf(*m_a, local);
    synchronize(*m_b);
    QVERIFY(current(*m_b, song));

    // Two edits while the server is away, each based on the version A knew then.
    m_server.stopServer();
    // publish() waits for a failing cycle each time, so both edits are in the queue when the
    // server returns. They make revisions 2 and 3.
    publish(*m_a, local, QStringLiteral("[A]x two"));
    publish(*m_a, local, QStringLiteral("[A]x three"));
    restartServer();
    synchronize(*m_a);
    QCOMPARE(m_a->sync().conflicts().size(), 0);
    QCOMPARE(m_a->sync().status(), SongSyncStatus::synced);
    synchronize(*m_b);
    QCOMPARE(current(*m_b, song)->currentRevision()->chordProContent(), QStringLiteral("[A]x three"));
    // Asks the server's own table: three rows for revisions 1, 2 and 3 show that the middle edit
    // was sent as well and not merged into the last.
    const Json revisions = m_server.database().query(
        QStringLiteral("SELECT count(*) AS n FROM public.song_revisions WHERE song_id = '%1'").arg(song));
    QCOMPARE(revisions[0]["n"].get<int>(), 3);

    // Another device's edit in between still conflicts with both of A's.
    m_server.stopServer();
    publish(*m_a, local, QStringLiteral("[A]x four from A"));
    publish(*m_a, local, QStringLiteral("[A]x five from A"));
    restartServer();
    // B runs its cycle before A does, so B's revision 4 is accepted and A's queued edits 4 and 5
    // are now based on an outdated version.
    publish(*m_b, song, QStringLiteral("[A]x four from B"));
    QCOMPARE(m_b->sync().lastError(), std::nullopt);
    QCOMPARE(current(*m_b, song)->syncState(), LocalSyncState::clean);
    synchronize(*m_a);
    QCOMPARE(m_a->sync().status(), SongSyncStatus::conflict);
    // One conflict for each of A's two song operations. Their revisions still wait behind them, so
    // no revision conflict is listed yet.
    QCOMPARE(m_a->sync().conflicts().size(), 2);
    for (const SyncConflict &conflict : m_a->sync().conflicts())
        QCOMPARE(conflict.entityType, songEntityType);
    synchronize(*m_b);
    QCOMPARE(current(*m_b, song)->currentRevision()->chordProContent(), QStringLiteral("[A]x four from B"));

    // Settling a song can bring up the conflict of its revision, as in the earlier tests, so the
    // loop reads the list anew each round and takes the first entry. The limit of 8 makes a
    // conflict that keeps coming back fail the check below instead of hanging the run.
    for (int round = 0; round < 8 && !m_a->sync().conflicts().isEmpty(); ++round)
        runTask(m_a->sync().chooseRemote(m_a->sync().conflicts()[0]));
    QCOMPARE(m_a->sync().conflicts().size(), 0);
    QCOMPARE(m_a->sync().status(), SongSyncStatus::synced);
    synchronize(*m_b);
    // B has no open edit of this song, so equal ids mean that A has really arrived at the server's
    // version.
    QCOMPARE(current(*m_a, song)->currentRevision()->id(), current(*m_b, song)->currentRevision()->id());
}

// Creation and trashing are both queued while the server is away. When the song is trashed its
// server id is not known yet, so the trash operation has to pick up the id that the creation
// receives when it is sent first.
void TestSongSyncServer::trashQueuedBeforeTheCreationWasAnsweredReachesTheServer()
{
    m_server.stopServer();
    const QString local = publish(*m_a, {}, QStringLiteral("[D]short-lived"));
    m_a->repository().trash(local, Timestamp::now());
    restartServer();
    synchronize(*m_a);
    QCOMPARE(m_a->sync().status(), SongSyncStatus::synced);
    const QString song = serverIdOf(*m_a, local);
    // The creation was sent although the song was already in the trash. Dropping both operations
    // on the device would leave this empty.
    QVERIFY(!song.isEmpty());
    QCOMPARE(m_a->songs->getByLocalId(local, true)->song().status(), SongStatus::trashed);
    QCOMPARE(m_a->repository().getByLocalId(local), std::nullopt);
    synchronize(*m_b);
    QVERIFY(current(*m_b, song));
    // B gets the song for the first time in its trashed state and must store it like that.
    QCOMPARE(current(*m_b, song)->song().status(), SongStatus::trashed);

    // A song that never reached the server is still answered on the device.
    SongSyncRemoteGateway gateway(*m_a->remote, [](const QString &) { return std::optional<QString>(); });
    const QString payload = QStringLiteral("{\"local_id\":\"s\",\"server_id\":null,\"organization_id\":\"o\"}");
    m_server.stopServer();
    const SyncApplyResult result = runTask(gateway.apply(SyncOperation{
        .mutationId = "u", .accountId = m_a->userId, .entityType = songEntityType, .entityLocalId = "s",
        .mutationKind = SyncMutationKind::remove, .payloadJson = payload}));
    // Restarted before the comparison, so a failure does not end the test with the server stopped.
    restartServer();
    QCOMPARE(result.appliedPayloadJson, std::optional(payload));
}

// Runs the tests with a QCoreApplication: the network client needs an event loop but no display.
// The moc file is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TestSongSyncServer)
#include "tst_song_sync_server.moc"
