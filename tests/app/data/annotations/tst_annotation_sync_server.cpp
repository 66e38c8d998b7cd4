// Annotation sync between devices against a real marvola-server and
// PostgreSQL whose table reads are capped at a few rows: three databases, the
// owner on two of them and a member on the third. Shared annotations travel,
// the last write wins, every row of a large workspace arrives, changes that
// cannot go yet or whose server row vanished do not stall the queue, and
// unusable rows are skipped.

#include "../local/local_fixtures.h"
#include "../remote/run_task.h"
#include "app/core/platform/deep_link_source.h"
#include "app/core/platform/preferences_store.h"
#include "app/core/platform/secure_storage.h"
#include "app/data/annotations/annotation_sync_local_store.h"
#include "app/data/annotations/annotation_sync_remote.h"
#include "app/data/annotations/annotation_sync_session_registry.h"
#include "app/data/annotations/queued_annotation_repository.h"
#include "app/data/annotations/sqlite_annotation_repository.h"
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

const QString password = QStringLiteral("correct horse");
// The row limit the server is started with. The tests take their row counts from it, so it can be
// changed in this one place.
constexpr int serverPage = 50;

// One computer with its own settings, secrets, database and connection, so that two devices can
// meet only through the server. Later members are built from references to earlier ones: the order
// of declaration therefore is also the order of need, and destruction runs the other way. The
// struct is held by unique_ptr so that it never moves under those references.
struct Device {
    InMemoryPreferencesStore preferences;
    InMemorySecureStorage secrets;
    InMemoryDeepLinkSource links;
    std::unique_ptr<QtBackendClient> client;
    std::unique_ptr<SupabaseOrganizationRepository> organizations;
    QString userId;

    fixtures::TempDatabase files;
    std::unique_ptr<SqliteLocalSongRepository> songs;
    std::unique_ptr<SupabaseSongSyncRepository> songRemote;
    std::unique_ptr<SetlistSyncLocalStore> setlistStore;
    std::unique_ptr<SupabaseSetlistSyncRepository> setlistRemote;
    std::unique_ptr<SongSyncSessionRegistry> songRegistry;
    std::unique_ptr<SupabaseAnnotationSyncRepository> remote;
    std::unique_ptr<AnnotationSyncSessionRegistry> registry;
    std::unique_ptr<SqliteAnnotationRepository> stored;

    // Finds the coordinator by account, so userId must be set and open() must have run before this
    // or the two accessors after it are used.
    AnnotationSyncCoordinator &sync() { return registry->forAccount(userId); }
    QueuedAnnotationRepository &annotations() { return sync().repository(); }
    SongSyncCoordinator &songSync() { return songRegistry->forAccount(userId); }

    // Builds everything that needs the client and the database. connect() calls it once the client
    // is signed in. Each registry comes after the repositories and stores it is given.
    void open()
    {
        songs = std::make_unique<SqliteLocalSongRepository>(*files.database);
        songRemote = std::make_unique<SupabaseSongSyncRepository>(*client);
        setlistStore = std::make_unique<SetlistSyncLocalStore>(*files.database);
        setlistRemote = std::make_unique<SupabaseSetlistSyncRepository>(*client);
        songRegistry = std::make_unique<SongSyncSessionRegistry>(SongSyncCoordinator::Services{
            .database = *files.database,
            .songs = *songs,
            .remote = *songRemote,
            .setlistStore = *setlistStore,
            .setlistRemote = *setlistRemote,
            .publication = {},
        });
        remote = std::make_unique<SupabaseAnnotationSyncRepository>(*client, *files.database);
        registry = std::make_unique<AnnotationSyncSessionRegistry>(*files.database, *remote);
        // The same table without the decorator: tests use it to see rows whatever their
        // visibility, and to write without queueing an operation.
        stored = std::make_unique<SqliteAnnotationRepository>(*files.database);
    }

    // The account's annotation operations that are not applied yet.
    QList<SyncOperation> pending()
    {
        // A queue object of its own is enough here, since the operations are read from the
        // database.
        SqliteSyncOperationQueue queue(*files.database);
        QList<SyncOperation> found;
        for (const SyncOperation &operation : queue.list(userId)) {
            // The queue also holds the song operations of the account, which would spoil the
            // counts.
            if (operation.entityType == annotationEntityType && operation.state != SyncOperationState::applied)
                found << operation;
        }
        return found;
    }
};

} // namespace

// The test functions run in the order of their declaration and share one server and three devices.
// Rows of earlier tests are still there in later ones, so counts are asked from the server or
// matched by id. The test that empties the member's database comes last for that reason.
class TestAnnotationSyncServer : public QObject {
    Q_OBJECT

private slots:
    // Turns an exception from the set-up into an ordinary failure with its text. A check that
    // fails inside setUpBand() returns from that function only, but QtTest still records it and
    // skips the test functions.
    void initTestCase()
    {
        try {
            setUpBand();
        } catch (const std::exception &error) {
            QFAIL(error.what());
        }
    }
    void cleanupTestCase();
    void sharedHighlightReachesTheMember();
    void lastWriteWinsBetweenTwoDevices();
    void everyRowArrivesPastTheServersCap();
    void annotationOnAnUnpushedRevisionWaits();
    void changesToVanishedRowsDoNotBlockTheQueue();
    void unusableRowsAreSkipped();
    void emptyMembershipListDeletesEverythingAndRunsNoCycle();

private:
    void setUpBand();
    void restartServer();
    std::unique_ptr<Device> connect(const QString &email, bool signUp);
    PerformanceAnnotation highlight(Device &device, AnnotationVisibility visibility, const QString &color);
    // Runs one cycle and waits for it, so that the checks that follow see its outcome.
    void synchronize(Device &device) { runTask(device.sync().synchronize()); }

    // Declared before the devices, so it is still there when their connections are closed.
    LocalServer m_server;
    // Kept so that restartServer() can start the server with the same settings.
    QStringList m_serverArguments;
    std::unique_ptr<Device> m_a;  // the owner
    std::unique_ptr<Device> m_a2; // the owner's second computer
    std::unique_ptr<Device> m_b;  // a member
    QString m_band;
    QString m_revision;       // the server id of the revision everyone annotates
    QString m_revisionLocal;  // its local id on the owner's first computer
};

// Makes a device and signs it in, either with a new account or, for a second computer, with one
// that exists. Throws if no session comes back; initTestCase() reports that.
std::unique_ptr<Device> TestAnnotationSyncServer::connect(const QString &email, bool signUp)
{
    auto device = std::make_unique<Device>();
    BackendClientOptions options;
    options.url = m_server.url();
    options.publishableKey = m_server.publishableKey();
    options.appScheme = QStringLiteral("marvola");
    // The test server brings its own certificates, which the client would not accept without being
    // told of them.
    options.extraCaCertificates = m_server.tls().caCertificates();
    device->client = std::make_unique<QtBackendClient>(options, device->preferences, device->secrets, &device->links);
    const AuthAnswer answer =
        signUp ? runTask(device->client->auth().signUp(email, password, Json{{"display_name", "Player"}},
                                                       QStringLiteral("marvola://auth-callback")))
               : runTask(device->client->auth().signInWithPassword(email, password));
    // The user id is read from the session, so there is no way on without one.
    if (!answer.session)
        throw std::runtime_error("no session");
    device->userId = answer.session->user.id;
    // The function asks for the user at each call, so it follows a later sign-out and then gives
    // no id. The pointer stays good because the client lives on the heap and is declared before
    // the repository that uses it.
    AuthClient *auth = &device->client->auth();
    device->organizations = std::make_unique<SupabaseOrganizationRepository>(*device->client, [auth]() {
        const auto user = auth->currentUser();
        return user ? std::optional(user->id) : std::nullopt;
    });
    // Comes last, because the remote repositories are built on the client made above.
    device->open();
    return device;
}

// Brings everyone to the same start: two accounts on three devices, one band, one published song,
// and a first annotation cycle with nothing to carry. The steps build on each other: membership
// comes before the song, and the song before any annotation.
void TestAnnotationSyncServer::setUpBand()
{
    // Cheap password hashing and a high sign-in limit keep the sign-ins of the tests quick and
    // admitted. The row limit is what everyRowArrivesPastTheServersCap() needs.
    m_serverArguments = {QStringLiteral("--autoconfirm"), QStringLiteral("--password-hashing"),
                         QStringLiteral("minimal"), QStringLiteral("--sign-in-rate-limit"),
                         QStringLiteral("1000"), QStringLiteral("--max-rows"), QString::number(serverPage)};
    // start() answers with the text of the failure; an empty text means that the server is up.
    const QString failure = m_server.start(m_serverArguments);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    m_a = connect(QStringLiteral("ana@band.test"), true);
    m_b = connect(QStringLiteral("ben@band.test"), true);
    // Signs in with the address registered two lines above, so it has to come after that sign-up.
    m_a2 = connect(QStringLiteral("ana@band.test"), false);
    QCOMPARE(m_a2->userId, m_a->userId);

    m_band = runTask(m_a->organizations->createOrganization(QStringLiteral("Band")));
    // The raw token is what the member hands in to join, which makes the second account a member
    // and not an owner.
    const WorkspaceInvitationLink link =
        runTask(m_a->organizations->createWorkspaceInvitationLink(1, m_band, OrganizationRole::member));
    QCOMPARE(runTask(m_b->organizations->acceptWorkspaceInvitation(link.rawToken)).outcome,
             InvitationAcceptanceOutcome::joined);

    // A song published by the owner and pulled by everyone: the annotated revision.
    LocalIdGenerator ids;
    // One instant serves for both ids and all times of the song, so the record agrees with itself.
    const Timestamp now = ids.nextInstant();
    const QString songId = LocalIdGenerator::idFor(QStringLiteral("song-"), now);
    m_revisionLocal = LocalIdGenerator::idFor(QStringLiteral("revision-"), now);
    const SongRevision revision({.id = m_revisionLocal, .songId = songId, .revisionNumber = 1, .title = "Song",
                                 .artist = "Band", .chordProContent = "[G]la", .originalKey = "G", .createdBy = m_a->userId,
                                 .createdAt = now});
    // The song coordinator has to know the band before the song is published into it.
    runTask(m_a->songRegistry->updateMemberships(m_a->userId, {m_band}));
    // Stored on the owner's first computer as pendingUpload. The revision gets its server id when
    // the cycle below pushes it.
    m_a->songSync().repository().publish(LocalSongRecord({
        .song = Song({.id = songId, .organizationId = m_band, .title = "Song", .artist = "Band",
                      .currentRevisionId = m_revisionLocal, .createdBy = m_a->userId, .createdAt = now}),
        .currentRevision = revision,
        .downloadState = LocalDownloadState::downloaded,
        .syncState = LocalSyncState::pendingUpload,
        .localUpdatedAt = now,
        .downloadedAt = now,
    }));
    runTask(m_a->songSync().synchronize());
    // A revision that was not pushed gives an empty text, which the next check reports.
    m_revision = m_a->songs->getByLocalId(songId)->serverRevisionId().value_or(QString());
    QVERIFY(!m_revision.isEmpty());
    // Besides setting the list, this runs a cycle that pulls the song. highlight() relies on it,
    // because it looks for the revision in the device's own database.
    for (Device *device : {m_a2.get(), m_b.get()})
        runTask(device->songRegistry->updateMemberships(device->userId, {m_band}));

    for (Device *device : {m_a.get(), m_a2.get(), m_b.get()}) {
        // Set up before the update, so that the change to syncing is counted too.
        QSignalSpy changed(&device->sync(), &AnnotationSyncCoordinator::statusChanged);
        // The band is given twice on purpose: the coordinator must keep it once.
        runTask(device->registry->updateMemberships(device->userId, {m_band, m_band}));
        QCOMPARE(device->sync().organizationIds(), QStringList{m_band});
        QCOMPARE(device->sync().status(), AnnotationSyncStatus::synced);
        QCOMPARE(changed.count(), 2); // syncing, synced
    }
}

// Starts the server again on the port it had before, because the devices keep the address they
// were connected with.
void TestAnnotationSyncServer::restartServer()
{
    const QString failure =
        m_server.start(m_serverArguments + QStringList{QStringLiteral("--port"), QString::number(m_server.url().port())});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestAnnotationSyncServer::cleanupTestCase()
{
    // Lets go of the devices while the server object is still there.
    m_a.reset();
    m_a2.reset();
    m_b.reset();
}

// Builds a highlight on the band's song as the device's user would make it, without saving it. The
// song must have been pulled to that device already; otherwise the query finds no row and front()
// has nothing to give.
PerformanceAnnotation TestAnnotationSyncServer::highlight(Device &device, AnnotationVisibility visibility,
                                                          const QString &color)
{
    // The revision's local id on that device: the pull names it by its server id.
    const SqlRows found = device.files.database->select(
        QStringLiteral("SELECT local_id FROM song_revisions WHERE server_id = ?"), {m_revision});
    const Timestamp now = Timestamp::now();
    PerformanceAnnotationFields f;
    f.id = newAnnotationId();
    f.organizationId = m_band;
    f.songRevisionLocalId = found.front().value(u"local_id").toString();
    f.ownerUserId = device.userId;
    f.visibility = visibility;
    f.kind = AnnotationKind::highlight;
    f.anchorType = AnnotationAnchorType::semantic;
    f.anchorData = nlohmann::ordered_json{{"node_id", "line-1"}};
    f.payload = nlohmann::ordered_json{{"color", color.toStdString()}};
    // Creation and update share one instant. A test that edits the highlight sets a later update
    // time itself.
    f.createdAt = now;
    f.updatedAt = now;
    return PerformanceAnnotation(f);
}

// Pushes one shared and one private annotation from the owner, then pulls on the member's
// computer. Only the shared one may arrive there.
void TestAnnotationSyncServer::sharedHighlightReachesTheMember()
{
    const PerformanceAnnotation shared = highlight(*m_a, AnnotationVisibility::shared, QStringLiteral("yellow"));
    const PerformanceAnnotation mine = highlight(*m_a, AnnotationVisibility::privateToOwner, QStringLiteral("blue"));
    m_a->annotations().save(shared);
    m_a->annotations().save(mine);
    synchronize(*m_a);
    QCOMPARE(m_a->sync().status(), AnnotationSyncStatus::synced);
    QVERIFY(m_a->pending().isEmpty());
    const PerformanceAnnotation pushed = *m_a->stored->getById(shared.id());
    QCOMPARE(pushed.syncState(), AnnotationSyncState::clean);
    // highlight() sets just the local id of the revision; the push filled in the server id.
    QCOMPARE(pushed.songRevisionServerId(), m_revision);
    // The push keeps the time of the edit. Which write is the last could not be decided between
    // devices if the server's time took its place.
    QCOMPARE(pushed.updatedAt(), shared.updatedAt());

    synchronize(*m_b);
    QCOMPARE(m_b->sync().status(), AnnotationSyncStatus::synced);
    const PerformanceAnnotation arrived = *m_b->stored->getById(shared.id());
    QCOMPARE(arrived.payload(), shared.payload());
    QCOMPARE(arrived.ownerUserId(), m_a->userId);
    QCOMPARE(arrived.visibility(), AnnotationVisibility::shared);
    QCOMPARE(arrived.syncState(), AnnotationSyncState::clean);
    // Asks with the revision id of the arrived row, which is the member's own local one, and goes
    // through the decorator that hides the private annotations of others.
    const QList<PerformanceAnnotation> listed =
        m_b->annotations().listForRevision(arrived.songRevisionLocalId(), std::nullopt);
    QVERIFY(std::any_of(listed.cbegin(), listed.cend(), [&](const auto &a) { return a.id() == shared.id(); }));
    QCOMPARE(m_b->stored->getById(mine.id()), std::nullopt); // private stays with its owner
}

// Both computers of the owner change the same annotation. The first pushes green, the second then
// pushes purple without having seen green, and both must end with the later purple.
void TestAnnotationSyncServer::lastWriteWinsBetweenTwoDevices()
{
    // A private annotation still travels to the second computer, because it belongs to the same
    // account.
    const PerformanceAnnotation original = highlight(*m_a, AnnotationVisibility::privateToOwner, QStringLiteral("red"));
    m_a->annotations().save(original);
    synchronize(*m_a);
    synchronize(*m_a2);
    QVERIFY(m_a2->stored->getById(original.id()));

    // The second computer edits after the first pushed, without having pulled.
    PerformanceAnnotationFields first = original.fields();
    first.payload["color"] = "green";
    first.updatedAt = Timestamp::now();
    // Starts from the second computer's own copy, so that the local ids in it are those of that
    // database.
    PerformanceAnnotationFields second = m_a2->stored->getById(original.id())->fields();
    second.payload["color"] = "purple";
    // Exactly 1000 microseconds later than the first edit, so the order of the two does not hang
    // on how fast the clock moves between the lines.
    second.updatedAt = Timestamp::fromMicrosecondsSinceEpoch(first.updatedAt.microsecondsSinceEpoch() + 1000);
    m_a->annotations().save(PerformanceAnnotation(first));
    synchronize(*m_a);
    m_a2->annotations().save(PerformanceAnnotation(second));
    synchronize(*m_a2);
    // The green row on the server is older, so this cycle must not bring it down over the local
    // edit.
    QCOMPARE(m_a2->stored->getById(original.id())->payload()["color"], "purple");

    // Now the first computer is the one that is behind, and the newer purple replaces its green.
    synchronize(*m_a);
    const PerformanceAnnotation settled = *m_a->stored->getById(original.id());
    QCOMPARE(settled.payload()["color"], "purple");
    QCOMPARE(settled.updatedAt(), second.updatedAt);
    QCOMPARE(settled.syncState(), AnnotationSyncState::clean);
    // Asks the database directly, so the outcome is checked on the server as well as on both
    // devices.
    const Json server = m_server.database().query(
        QStringLiteral("SELECT payload->>'color' AS color FROM public.annotations WHERE id = $1"), {original.id()});
    QCOMPARE(server[0]["color"], "purple");
}

// Puts more rows on the server than one answer may hold and checks that the pull still brings each
// of them once.
void TestAnnotationSyncServer::everyRowArrivesPastTheServersCap()
{
    // With a page of 50 this makes 107 rows, so at least three requests are needed.
    const int extra = serverPage * 2 + 7;
    // n % 3 gives the rows only three different update times, some 36 rows to each. Pages of 50
    // then end among rows of equal time, where paging by time alone would lose or repeat some.
    m_server.database().query(
        QStringLiteral("INSERT INTO public.annotations (id, organization_id, song_revision_id, owner_user_id, "
                       "visibility, kind, anchor_type, anchor_data, payload, created_at, updated_at) "
                       "SELECT gen_random_uuid(), $1::uuid, $2::uuid, $3::uuid, 'shared', 'text', 'semantic', "
                       "'{\"node_id\":\"line-2\"}', jsonb_build_object('text', 'note ' || n), now() - interval '1 minute', "
                       "now() - (n % 3) * interval '1 second' FROM generate_series(1, $4::int) AS n"),
        {m_band, m_revision, m_a->userId, QString::number(extra)});
    // Counts by the rule that applies to the member: shared rows and the member's own. Rows of
    // earlier tests are included, the owner's private ones are not.
    const Json visible = m_server.database().query(
        QStringLiteral("SELECT count(*) AS n FROM public.annotations WHERE organization_id = $1 AND "
                       "(visibility = 'shared' OR owner_user_id = $2)"),
        {m_band, m_b->userId});
    const int expected = visible[0]["n"].get<int>();
    QVERIFY(expected > serverPage * 2);

    // The server does cap a plain read.
    const Json plain = runTask(m_b->client->from(TableRequest::from(QStringLiteral("annotations")).select()));
    // Shows that the limit is in force; without it the pull below would pass even if it never
    // asked for a second page.
    QCOMPARE(int(plain.size()), serverPage);

    const QList<nlohmann::json> rows = runTask(m_b->remote->pullOrganization(m_band));
    QCOMPARE(rows.size(), expected);
    // The right number of rows could still hide one repeated and one missing, so the ids are
    // counted without repeats.
    QSet<QString> ids;
    for (const nlohmann::json &row : rows)
        ids.insert(QString::fromStdString(row["id"].get<std::string>()));
    QCOMPARE(ids.size(), expected); // no row twice, none missing

    synchronize(*m_b);
    // The same number must also end up in the member's database, which shows that merging dropped
    // none of the pulled rows.
    const int count =
        m_b->files.database->select(QStringLiteral("SELECT count(*) AS n FROM annotations")).front().value(u"n").toInt();
    QCOMPARE(count, expected);
}

void TestAnnotationSyncServer::annotationOnAnUnpushedRevisionWaits()
{
    // A song published while the server is down: its revision has no server id yet.
    m_server.stopServer();
    LocalIdGenerator ids;
    const Timestamp now = ids.nextInstant();
    const QString songId = LocalIdGenerator::idFor(QStringLiteral("song-"), now);
    const QString revisionId = LocalIdGenerator::idFor(QStringLiteral("revision-"), now);
    // Goes through the queued song repository on the second computer, so the song is stored and
    // waits for a push that cannot happen yet.
    m_a2->songSync().repository().publish(LocalSongRecord({
        .song = Song({.id = songId, .organizationId = m_band, .title = "Draft", .artist = "Band",
                      .currentRevisionId = revisionId, .createdBy = m_a2->userId, .createdAt = now}),
        .currentRevision = SongRevision({.id = revisionId, .songId = songId, .revisionNumber = 1, .title = "Draft",
                                         .artist = "Band", .chordProContent = "[C]x", .originalKey = "C",
                                         .createdBy = m_a2->userId, .createdAt = now}),
        .downloadState = LocalDownloadState::downloaded,
        .syncState = LocalSyncState::pendingUpload,
        .localUpdatedAt = now,
        .downloadedAt = now,
    }));
    // This cycle cannot reach the server, so the draft's revision stays without a server id.
    runTask(m_a2->songSync().synchronize());
    // highlight() attaches to the band's pushed revision; the next line moves the annotation to
    // the draft.
    PerformanceAnnotationFields f = highlight(*m_a2, AnnotationVisibility::privateToOwner, QStringLiteral("grey")).fields();
    f.songRevisionLocalId = revisionId;
    m_a2->annotations().save(PerformanceAnnotation(f));
    synchronize(*m_a2);

    // Waiting for the song counts as retrying, and the operation stays queued with the reason in
    // lastError, so a later cycle takes it up again.
    QCOMPARE(m_a2->sync().status(), AnnotationSyncStatus::retrying);
    const QList<SyncOperation> waiting = m_a2->pending();
    QCOMPARE(waiting.size(), 1);
    QCOMPARE(waiting.front().state, SyncOperationState::queued);
    QCOMPARE(waiting.front().lastError, QStringLiteral("The annotated revision has not synchronized yet."));
    // Not exactly one: saving through the repository starts a cycle by itself, so the operation
    // may have been tried before the cycle asked for here.
    QVERIFY(waiting.front().attemptCount >= 1);
    QCOMPARE(m_a2->stored->getById(f.id)->syncState(), AnnotationSyncState::pendingUpload);

    // Once the song is pushed the annotation follows.
    restartServer();
    // The song has to go first, because the annotation is sent with the server id of its revision.
    runTask(m_a2->songSync().synchronize());
    QVERIFY(m_a2->songs->getByLocalId(songId)->serverRevisionId());
    synchronize(*m_a2);
    QCOMPARE(m_a2->sync().status(), AnnotationSyncStatus::synced);
    QVERIFY(m_a2->pending().isEmpty());
    QCOMPARE(m_a2->stored->getById(f.id)->syncState(), AnnotationSyncState::clean);
}

// Two annotations vanish from the server while the owner's computer still has them. One is then
// deleted there and the other edited, and a new one is queued behind both.
void TestAnnotationSyncServer::changesToVanishedRowsDoNotBlockTheQueue()
{
    const PerformanceAnnotation deleted = highlight(*m_a, AnnotationVisibility::privateToOwner, QStringLiteral("c1"));
    const PerformanceAnnotation edited = highlight(*m_a, AnnotationVisibility::privateToOwner, QStringLiteral("c2"));
    m_a->annotations().save(deleted);
    m_a->annotations().save(edited);
    synchronize(*m_a);
    QVERIFY(m_a->pending().isEmpty());
    // Removes the rows themselves without leaving a deletion time, so nothing tells the device
    // that they are gone.
    m_server.database().query(QStringLiteral("DELETE FROM public.annotations WHERE id IN ($1, $2)"),
                              {deleted.id(), edited.id()});

    m_a->annotations().softDelete(deleted.id(), Timestamp::now());
    PerformanceAnnotationFields change = edited.fields();
    change.payload["color"] = "c3";
    change.updatedAt = Timestamp::now();
    m_a->annotations().save(PerformanceAnnotation(change));
    // Queued last, so it reaches the server only if the two changes before it do not hold up the
    // queue.
    const PerformanceAnnotation later = highlight(*m_a, AnnotationVisibility::privateToOwner, QStringLiteral("c4"));
    m_a->annotations().save(later);
    synchronize(*m_a);

    QCOMPARE(m_a->sync().status(), AnnotationSyncStatus::synced);
    QVERIFY(m_a->pending().isEmpty());
    // The deletion counts as done although there was no row to delete. The local row stays, marked
    // as deleted and clean.
    const PerformanceAnnotation gone = *m_a->stored->getById(deleted.id());
    QVERIFY(gone.deletedAt());
    QCOMPARE(gone.syncState(), AnnotationSyncState::clean);
    // An edit recreates its row; a deletion does not.
    const Json server = m_server.database().query(
        QStringLiteral("SELECT id::text AS id, payload->>'color' AS color FROM public.annotations "
                       "WHERE id IN ($1, $2, $3) ORDER BY payload->>'color'"),
        {deleted.id(), edited.id(), later.id()});
    // Of the three ids the deleted one is missing. Ordering by color puts the edited c3 before the
    // new c4.
    QCOMPARE(server.size(), 2u);
    QCOMPARE(server[0]["color"], "c3");
    QCOMPARE(server[1]["color"], "c4");
}

void TestAnnotationSyncServer::unusableRowsAreSkipped()
{
    // Real rows serve as patterns, so that each spoiled copy differs from a usable one in a known
    // way.
    QList<nlohmann::json> rows = runTask(m_b->remote->pullOrganization(m_band));
    QVERIFY(rows.size() > 3);
    // Rows no server of ours would hold, as a newer or damaged one might send.
    nlohmann::json unknownKind = rows[0];
    // Each copy gets a new id. With the old one it would meet the usable row, and the checks by id
    // could not tell them apart.
    unknownKind["id"] = newAnnotationId().toStdString();
    unknownKind["kind"] = "sticker";
    // Shaped like proper ink, with a page anchor, a layout fingerprint and strokes; what spoils it
    // is the point at x 2.
    nlohmann::json badInk = rows[1];
    badInk["id"] = newAnnotationId().toStdString();
    badInk["kind"] = "ink";
    badInk["anchor_type"] = "page";
    badInk["layout_fingerprint"] = "layout";
    badInk["anchor_data"] = {{"semantic_position", 0.5}};
    badInk["payload"] = nlohmann::json::parse(R"({"strokes":[{"points":[{"x":2,"y":0}]}]})");
    // Here the type of a value is wrong and not its content: a text where an object is expected.
    nlohmann::json wrongType = rows[2];
    wrongType["id"] = newAnnotationId().toStdString();
    wrongType["anchor_data"] = "not an object";
    // An annotation of a setlist item this computer never linked it to.
    nlohmann::json othersItem = rows[2];
    othersItem["id"] = newAnnotationId().toStdString();
    othersItem["setlist_item_id"] = newAnnotationId().toStdString();
    // Names a revision that this computer does not have, so there is no local revision to attach
    // it to.
    nlohmann::json otherRevision = rows[2];
    otherRevision["id"] = newAnnotationId().toStdString();
    otherRevision["song_revision_id"] = newAnnotationId().toStdString();

    // The usable rows are merged afresh on the member's computer.
    const QList<nlohmann::json> usable = {rows[0], rows[1], rows[2]};
    // These rows came with earlier pulls. Without removing them, finding them afterwards would
    // prove nothing about this merge.
    for (const nlohmann::json &row : usable)
        m_b->files.database->execute(QStringLiteral("DELETE FROM annotations WHERE local_id = ?"),
                                     {QString::fromStdString(row["id"].get<std::string>())});
    SqliteAnnotationRepository &annotations = *m_b->stored;
    // Works on the member's database directly, so that the rows can be handed in without passing
    // through the server.
    AnnotationSyncLocalStore store(*m_b->files.database, annotations);
    // Usable and spoiled rows take turns and a usable one comes last, so a merge that stopped at
    // the first bad row would fall short.
    const QList<nlohmann::json> mixed = {unknownKind, rows[0], badInk, rows[1], wrongType, othersItem, otherRevision, rows[2]};
    // Returns the number of rows taken over: 3 of the 8.
    const int merged = store.pullOrganization(mixed);
    QCOMPARE(merged, 3);
    for (const nlohmann::json &row : usable)
        QVERIFY(annotations.getById(QString::fromStdString(row["id"].get<std::string>())));
    const QList<nlohmann::json> unusable = {unknownKind, badInk, wrongType, othersItem, otherRevision};
    for (const nlohmann::json &row : unusable)
        QCOMPARE(annotations.getById(QString::fromStdString(row["id"].get<std::string>())), std::nullopt);
}

// When the member belongs to no band any more, the local annotations and their operations go,
// including one that was never pushed. The coordinator must not start a cycle for it.
void TestAnnotationSyncServer::emptyMembershipListDeletesEverythingAndRunsNoCycle()
{
    const PerformanceAnnotation waiting = highlight(*m_b, AnnotationVisibility::privateToOwner, QStringLiteral("x"));
    SqliteSyncOperationQueue queue(*m_b->files.database);
    // Queued straight into the table: the repository would start a cycle.
    m_b->stored->save(waiting);
    // Gives the queue something to lose; with an empty queue the last checks would pass without
    // any deletion.
    queue.enqueue(SyncOperation{.mutationId = QStringLiteral("left-behind"),
                                .accountId = m_b->userId,
                                .entityType = annotationEntityType,
                                .entityLocalId = waiting.id(),
                                .mutationKind = SyncMutationKind::create,
                                .conflictPolicy = SyncConflictPolicy::lastWriteWins,
                                .payloadJson = annotationOperationPayload(waiting),
                                .createdAt = waiting.updatedAt()});
    // More than the row just saved: the pulled ones are there as well, so the zero below covers
    // both sorts.
    QVERIFY(m_b->files.database->select(QStringLiteral("SELECT count(*) AS n FROM annotations")).front().value(u"n").toInt() > 1);
    // The status before and the count of signals show together that no cycle ran, not even one
    // that ended in the same status.
    const AnnotationSyncStatus before = m_b->sync().status();
    QSignalSpy changed(&m_b->sync(), &AnnotationSyncCoordinator::statusChanged);
    runTask(m_b->registry->updateMemberships(m_b->userId, {}));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(m_b->sync().status(), before);
    QCOMPARE(m_b->files.database->select(QStringLiteral("SELECT count(*) AS n FROM annotations")).front().value(u"n").toInt(), 0);
    QVERIFY(m_b->pending().isEmpty());
    // pending() leaves out applied operations and other types; this looks at the account's list
    // without that filter.
    QCOMPARE(queue.list(m_b->userId).size(), 0);
}

QTEST_GUILESS_MAIN(TestAnnotationSyncServer)
#include "tst_annotation_sync_server.moc"
