// The music director's data layer against a real marvola-server and
// PostgreSQL: publishing and republishing a setlist, parked publications,
// a director's change reaching a member live or on the member's next start,
// changes made offline sent in order, a member's update refused, two quick
// changes both landing, and a newer setlist on the server left alone.

#include "app/core/errors/backend_errors.h"
#include "app/core/platform/deep_link_source.h"
#include "app/core/platform/preferences_store.h"
#include "app/core/platform/secure_storage.h"
#include "app/data/local/local_fixtures.h"
#include "app/data/music_director/music_director_controller.h"
#include "app/data/music_director/music_director_fixtures.h"
#include "app/data/music_director/setlist_publication_coordinator.h"
#include "app/data/music_director/supabase_music_director_repository.h"
#include "app/data/remote/qt_backend_client.h"
#include "app/data/remote/run_task.h"
#include "backend/support/local_server.h"

#include <QtTest>

#include <memory>

using namespace marvola;
using namespace marvola::server;
using namespace marvola::testing;
using namespace music_director_fixtures;

namespace {

// Runs two complete devices, a director's and a member's, against one server that is started once
// and kept for the whole run. A test acts through a controller or the publication coordinator,
// lets runTask wait for the result, and then looks from the other side: with SQL straight in the
// server's database, in the device's own store, or through the other device's controller. The
// devices share no local state, so what one sees of the other has passed through the server or was
// copied by copySetlistTo. The setlist s1 and its overrides carry over from test to test.
const QString password = QStringLiteral("correct horse");

// A value that is not a string, SQL null included, becomes an empty QString instead of throwing,
// so a missing column shows up as a failed comparison.
QString text(const Json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// One signed-in account on its own device: client, database and stores.
struct Device {
    // The order of the members matters for destruction, which runs backwards: the remote
    // repository goes first, then the stores, then the database files, and the client goes before
    // the preferences, secrets and links it was built with.
    InMemoryPreferencesStore preferences;
    InMemorySecureStorage secrets;
    InMemoryDeepLinkSource links;
    std::unique_ptr<QtBackendClient> client;
    fixtures::TempDatabase files;
    std::unique_ptr<SqliteLocalSetlistRepository> setlists;
    std::unique_ptr<MusicDirectorLocalStore> store;
    std::unique_ptr<SupabaseMusicDirectorRepository> remote;
    QString userId;

    SongbookDatabase &database() { return *files.database; }
    // Reads the current row on each call. The setlist must exist, as the optional is dereferenced
    // unchecked.
    LocalSetlistRecord record(const QString &id) { return *setlists->getById(id); }
};

} // namespace

// Qt Test runs the slots in the order declared here, and the order is part of the setup.
// Publishing gives s1 the server ids that the live test copies to the member. The live test leaves
// s1-a with key F on the server, which the next two tests expect. The offline test creates the
// first override of s1-b, whose version the later tests read. Moving a slot or running one alone
// breaks these links.
class TestMusicDirectorServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void publishesAndRepublishesASetlist();
    void refusedPublicationsAreParked();
    void directorsChangeReachesAMemberLive();
    void memberAwayGetsTheChangeOnItsNextStart();
    void memberCannotUpdate();
    void directorOfflineQueuesAndSendsInOrder();
    void twoQuickChangesBothLand();
    void newerSetlistOnTheServerIsNotOverwritten();
    void refusedChangeIsParkedAndTheRestGoOn();

private:
    std::unique_ptr<Device> signUp(const QString &email);
    void giveSongs(Device &device);
    // The member's device after a pull: the director's setlist under the same server ids.
    void copySetlistTo(Device &device, const QString &setlistId);
    std::unique_ptr<MusicDirectorController> controllerOf(Device &device, const QString &setlistId, bool director,
                                                          MusicDirectorRemoteRepository *remote);
    Json serverItems(const QString &setlistServerId);
    Json serverOverride(const QString &itemServerId);

    // Declared before the devices so that it is destroyed after them; the coordinator, built on
    // the director's stores, is declared last and goes first.
    LocalServer m_server;
    std::unique_ptr<Device> m_director;
    std::unique_ptr<Device> m_member;
    std::unique_ptr<SetlistPublicationCoordinator> m_publications;
    QString m_band;
    QHash<QString, QPair<QString, QString>> m_songs; // local id -> (song, revision) server ids
};

// Builds a device from the bottom up: client, session, local stores, then the remote repository,
// which needs both the client and the store. The account's user id is kept because the controllers
// and the checks on the server's rows need it.
std::unique_ptr<Device> TestMusicDirectorServer::signUp(const QString &email)
{
    auto device = std::make_unique<Device>();
    BackendClientOptions options;
    options.url = m_server.url();
    options.publishableKey = m_server.publishableKey();
    options.appScheme = QStringLiteral("marvola");
    // The local server's certificate comes from its own authority, so the client is handed that CA
    // to be able to verify it.
    options.extraCaCertificates = m_server.tls().caCertificates();
    device->client = std::make_unique<QtBackendClient>(options, device->preferences, device->secrets, &device->links);
    const AuthAnswer answer = runTask(device->client->auth().signUp(email, password, Json{{"display_name", "Player"}},
                                                                    QStringLiteral("marvola://auth-callback")));
    // The server runs with --autoconfirm, so a session is expected in the sign-up answer itself.
    // QVERIFY fails with a plain return, which does not fit a function that returns a device,
    // hence the exception.
    if (!answer.session)
        throw std::runtime_error("sign-up gave no session");
    device->userId = answer.session->user.id;
    device->setlists = std::make_unique<SqliteLocalSetlistRepository>(device->database());
    device->store = std::make_unique<MusicDirectorLocalStore>(device->database());
    device->remote = std::make_unique<SupabaseMusicDirectorRepository>(*device->client, *device->store);
    return device;
}

// Needs m_band and m_songs, so it can run only after the songs exist on the server. The local ids
// match the ones used there, for example song a with revision a-r1.
void TestMusicDirectorServer::giveSongs(Device &device)
{
    for (auto it = m_songs.cbegin(); it != m_songs.cend(); ++it)
        insertSyncedSong(device.database(), m_band, it.key(), it.value().first, it.value().second);
}

// The setlist must have been published by the director, as its server id is dereferenced, and the
// device must already have the songs.
void TestMusicDirectorServer::copySetlistTo(Device &device, const QString &setlistId)
{
    const LocalSetlistRecord source = m_director->record(setlistId);
    device.setlists->save(source.setlist);
    // The server ids live in the record beside the Setlist, not in it, so save cannot carry them
    // over and they are written separately for the setlist and each item.
    device.database().execute(QStringLiteral("UPDATE setlists SET server_id = ? WHERE local_id = ?"),
                              {*source.serverId, setlistId});
    for (auto it = source.itemServerIds.cbegin(); it != source.itemServerIds.cend(); ++it)
        device.database().execute(QStringLiteral("UPDATE setlist_items SET server_id = ? WHERE local_id = ?"),
                                  {it.value(), it.key()});
    device.setlists->verifyAndMarkDownloaded(setlistId);
}

// The setlist record is read at this moment, so a setlist saved later calls for a new controller.
// Controllers of one device share its store, which is how a later one finds what an earlier one
// kept or queued. A null remote means having no backend; otherwise the caller keeps ownership of
// it.
std::unique_ptr<MusicDirectorController> TestMusicDirectorServer::controllerOf(Device &device, const QString &setlistId,
                                                                              bool director,
                                                                              MusicDirectorRemoteRepository *remote)
{
    return std::make_unique<MusicDirectorController>(device.userId, director, *device.store,
                                                     device.record(setlistId), remote);
}

// Ids are cast to text so that they can be compared with the locally stored strings, and sorting
// by position lets the tests use the index as the expected position.
Json TestMusicDirectorServer::serverItems(const QString &setlistServerId)
{
    return m_server.database().query(
        QStringLiteral("SELECT id::text AS id, position, song_id::text AS song_id, "
                       "song_revision_id::text AS song_revision_id FROM public.setlist_items "
                       "WHERE setlist_id = $1::uuid ORDER BY position"),
        {setlistServerId});
}

// Gives a null Json when the item has no override yet, which is different from an override whose
// values are null.
Json TestMusicDirectorServer::serverOverride(const QString &itemServerId)
{
    const Json rows = m_server.database().query(
        QStringLiteral("SELECT performance_key, shared_capo, shared_note, state_version::int AS state_version, "
                       "updated_by, updated_at FROM public.shared_setlist_overrides WHERE setlist_item_id = $1::uuid"),
        {itemServerId});
    return rows.empty() ? Json() : rows[0];
}

// Runs once before the tests. The songs have to be created on the server first, because both
// devices then get local copies carrying the server's ids.
void TestMusicDirectorServer::initTestCase()
{
    // The answer is empty on success and otherwise holds the reason, which the check below prints.
    const QString failure = m_server.start({QStringLiteral("--autoconfirm"), QStringLiteral("--password-hashing"),
                                            QStringLiteral("minimal"), QStringLiteral("--sign-in-rate-limit"),
                                            QStringLiteral("1000")});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    m_director = signUp(QStringLiteral("dana@band.test"));
    m_member = signUp(QStringLiteral("milo@band.test"));

    PgConnection &db = m_server.database();
    // The claims name the director as the caller, so the organization and the songs are created in
    // the director's name, as in a signed-in request.
    const Json claims{{"sub", m_director->userId.toStdString()}, {"role", "authenticated"}, {"aud", "authenticated"}};
    {
        // The block ends the transaction before the same connection is used directly again further
        // down.
        RequestTransaction owner(db, RequestRole::authenticated, claims);
        m_band = text(owner.query(QStringLiteral("SELECT public.create_organization('Band')::text AS id"))[0]["id"]);
        for (const QString song : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
            // Here $1 is the organization and $2 the song. The first argument gives each mutation
            // its own id, such as create-a.
            owner.query(QStringLiteral(R"SQL(SELECT public.apply_song_mutation('create-' || $2, 'song', 'create', jsonb_build_object(
                'local_id', $2, 'server_id', null, 'organization_id', $1::uuid, 'title', 'Song ' || $2, 'artist', 'The Band',
                'status', 'active', 'trashed_at', null, 'created_by', 'x', 'created_at', '2026-01-02T03:04:05Z',
                'local_updated_at', '2026-01-02T03:04:05Z'), null))SQL"),
                        {m_band, song});
            // Comes after the song because the revision refers to it by local id. Here $1 is the
            // song, so a gives the revision a-r1, the same name that insertSyncedSong uses on the
            // devices.
            owner.query(QStringLiteral(R"SQL(SELECT public.apply_song_mutation('revise-' || $1, 'song_revision', 'create', jsonb_build_object(
                'local_id', $1 || '-r1', 'server_id', null, 'song_local_id', $1, 'revision_number', 1, 'title', 'Song ' || $1,
                'artist', 'The Band', 'chordpro_content', '[G]Hello', 'original_key', 'G', 'detected_key', null,
                'key_detection_confidence', null, 'preferred_accidentals', 'auto', 'bpm', null, 'time_signature', null,
                'duration_seconds', null, 'spotify_track_uri', null, 'spotify_url', null, 'tags', '[]'::jsonb,
                'change_summary', null, 'created_by', 'x', 'created_at', '2026-01-02T03:04:05Z'), null))SQL"),
                        {song});
        }
        // Reads back the ids the server gave. The current revision is taken from the song row, and
        // the check after the block makes sure that creating a revision has set it.
        const Json songs = owner.query(
            QStringLiteral("SELECT local_id, id::text AS id, current_revision_id::text AS revision FROM public.songs "
                           "WHERE organization_id = $1::uuid"),
            {m_band});
        for (const Json &song : songs)
            m_songs.insert(text(song["local_id"]), {text(song["id"]), text(song["revision"])});
        // The songs and the organization must be committed here, as the devices reach the server
        // over connections of their own.
        owner.commit();
    }
    QCOMPARE(m_songs.size(), 3);
    QVERIFY(!m_songs.value(QStringLiteral("a")).second.isEmpty());
    // Adds the membership directly in the table, after the owner's transaction and without its
    // claims, so no invitation has to be played through.
    db.query(QStringLiteral("INSERT INTO public.organization_members (organization_id, user_id, role, status) "
                            "VALUES ($1::uuid, $2::uuid, 'member', 'active')"),
             {m_band, m_member->userId});
    giveSongs(*m_director);
    giveSongs(*m_member);
    // The callback answers owner for whatever organization is asked about, so the role check on
    // the device lets the director through and the server's own answer decides.
    m_publications = std::make_unique<SetlistPublicationCoordinator>(
        *m_director->setlists, *m_director->store, *m_director->remote,
        [](const QString &) { return std::optional(OrganizationRole::owner); });
}

// Also leaves s1 published with its three items, which the later tests build on.
void TestMusicDirectorServer::publishesAndRepublishesASetlist()
{
    m_director->setlists->save(setlistOf(QStringLiteral("s1"), m_band, QStringLiteral("Sunday"),
                                         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    runTask(m_publications->queueAndSynchronize(QStringLiteral("s1")));
    // Read again after publishing, because the ids are stored in the local database on the way.
    // This copy is also the reference for the reordering below.
    const LocalSetlistRecord published = m_director->record(QStringLiteral("s1"));
    QVERIFY(published.serverId.has_value());
    QVERIFY(!m_director->store->hasPendingSetlistPublication(QStringLiteral("s1")));

    const Json setlist = m_server.database().query(
        QStringLiteral("SELECT name, created_by, status FROM public.setlists WHERE id = $1::uuid"), {*published.serverId});
    QCOMPARE(setlist.size(), 1u);
    QCOMPARE(text(setlist[0]["name"]), QStringLiteral("Sunday"));
    QCOMPARE(text(setlist[0]["created_by"]), m_director->userId);
    Json items = serverItems(*published.serverId);
    QCOMPARE(items.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const QString song = QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}[i];
        // The server's row has the very id kept on the device, so overrides can later be addressed
        // by it without a lookup.
        QCOMPARE(text(items[i]["id"]), published.itemServerIds.value(QStringLiteral("s1-") + song));
        QCOMPARE(items[i]["position"].get<int>(), i);
        QCOMPARE(text(items[i]["song_id"]), m_songs.value(song).first);
        QCOMPARE(text(items[i]["song_revision_id"]), m_songs.value(song).second);
    }

    // Reordered with b removed: c and a take positions 0 and 1, b's row goes.
    m_director->setlists->save(
        setlistOf(QStringLiteral("s1"), m_band, QStringLiteral("Sunday"), {QStringLiteral("c"), QStringLiteral("a")}));
    runTask(m_publications->queueAndSynchronize(QStringLiteral("s1")));
    items = serverItems(*published.serverId);
    QCOMPARE(items.size(), 2u);
    // Compared with the ids from before the reordering: c moves from position 2 to 0 and a from 0
    // to 1, and both keep their rows instead of getting new ones.
    QCOMPARE(text(items[0]["id"]), published.itemServerIds.value(QStringLiteral("s1-c")));
    QCOMPARE(items[0]["position"].get<int>(), 0);
    QCOMPARE(text(items[1]["id"]), published.itemServerIds.value(QStringLiteral("s1-a")));
    QCOMPARE(items[1]["position"].get<int>(), 1);

    // Back to all three for the tests that follow.
    m_director->setlists->save(setlistOf(QStringLiteral("s1"), m_band, QStringLiteral("Sunday"),
                                         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    // The later tests take the item ids from a fresh record and not from the one above, since the
    // row of b was deleted on the server in between.
    runTask(m_publications->queueAndSynchronize(QStringLiteral("s1")));
    QCOMPARE(serverItems(*published.serverId).size(), 3u);
    m_director->setlists->verifyAndMarkDownloaded(QStringLiteral("s1"));
}

// Goes through three outcomes: a publication stopped on the device by the role, one refused by the
// server for good, and one that fails for now and succeeds later.
void TestMusicDirectorServer::refusedPublicationsAreParked()
{
    // A member's device never sends a publication it cannot make.
    SetlistPublicationCoordinator memberPublications(
        *m_member->setlists, *m_member->store, *m_member->remote,
        [](const QString &) { return std::optional(OrganizationRole::member); });
    m_member->setlists->save(setlistOf(QStringLiteral("mine"), m_band, QStringLiteral("Mine"), {QStringLiteral("a")}));
    runTask(memberPublications.queueAndSynchronize(QStringLiteral("mine")));
    QCOMPARE(memberPublications.parkedPublications(m_band),
             (QList<ParkedChange>{{QStringLiteral("mine"), SetlistPublicationCoordinator::roleCannotPublish}}));
    // Still without a server id, so the role check stopped the publication before the setlist was
    // prepared for sending.
    QCOMPARE(m_member->record(QStringLiteral("mine")).serverId, std::nullopt);

    // A setlist the server refuses for good does not hold back the one behind it.
    m_director->setlists->save(
        setlistOf(QStringLiteral("long"), m_band, QString(201, u'x'), {QStringLiteral("a")}));
    m_director->setlists->save(setlistOf(QStringLiteral("s2"), m_band, QStringLiteral("Later"), {QStringLiteral("b")}));
    // Both are queued through the store, which sends nothing yet. The one to be refused goes
    // first, so s2 can arrive only if the same round moves on past it.
    m_director->store->queueSetlistPublication(QStringLiteral("long"));
    m_director->store->queueSetlistPublication(QStringLiteral("s2"));
    runTask(m_publications->synchronizeOrganization(m_band));
    const QList<ParkedChange> parked = m_publications->parkedPublications(m_band);
    QCOMPARE(parked.size(), 1);
    QCOMPARE(parked[0].localId, QStringLiteral("long"));
    // Checks only that there is a reason, as its wording comes from the server.
    QVERIFY2(!parked[0].reason.isEmpty(), "the reason is kept");
    QVERIFY(!m_director->store->hasPendingSetlistPublication(QStringLiteral("s2")));
    const QString later = *m_director->record(QStringLiteral("s2")).serverId;
    QCOMPARE(serverItems(later).size(), 1u);

    // A failure that may pass is kept with its error and passed on; the queue waits.
    m_director->database().execute(QStringLiteral("UPDATE song_revisions SET server_id = NULL WHERE local_id = 'c-r1'"));
    m_director->setlists->save(setlistOf(QStringLiteral("s3"), m_band, QStringLiteral("Waits"), {QStringLiteral("c")}));
    // The flag is needed because a try block that never throws would otherwise pass without a
    // word.
    bool failed = false;
    try {
        runTask(m_publications->queueAndSynchronize(QStringLiteral("s3")));
    } catch (const StateError &error) {
        failed = true;
        QCOMPARE(error.message(), QStringLiteral("Download and synchronize every setlist song before sharing the setlist."));
    }
    QVERIFY(failed);
    // Shows the difference to parking: s3 is still in line to be sent, while the parked setlist
    // from before is not listed.
    QCOMPARE(m_director->store->pendingSetlistPublications(m_band), QStringList{QStringLiteral("s3")});
    // Puts the id back, which lets s3 through and also restores the revision that s1 uses in the
    // later tests.
    m_director->database().execute(QStringLiteral("UPDATE song_revisions SET server_id = ? WHERE local_id = 'c-r1'"),
                                   {m_songs.value(QStringLiteral("c")).second});
    // The setlist is not queued again; the entry left by the failure is enough for the next round
    // to pick it up.
    runTask(m_publications->synchronizeOrganization(m_band));
    QVERIFY(m_director->store->pendingSetlistPublications(m_band).isEmpty());
}

void TestMusicDirectorServer::directorsChangeReachesAMemberLive()
{
    // Must come before the member's controller is made, as that reads the setlist record right
    // away.
    copySetlistTo(*m_member, QStringLiteral("s1"));
    auto director = controllerOf(*m_director, QStringLiteral("s1"), true, m_director->remote.get());
    auto member = controllerOf(*m_member, QStringLiteral("s1"), false, m_member->remote.get());
    runTask(director->initialize());
    // Both controllers are started before the change is made, so the member can get it only while
    // running and not from its initial load.
    runTask(member->initialize());
    QCOMPARE(director->status(), MusicDirectorSyncStatus::synced);
    QCOMPARE(member->status(), MusicDirectorSyncStatus::synced);
    int memberNotices = 0;
    connect(member.get(), &MusicDirectorController::changed, this, [&] { ++memberNotices; });

    // The note has blanks around it and comes out as "Count in" at the member, so it is trimmed on
    // the way.
    runTask(director->update(QStringLiteral("s1-a"), QStringLiteral("E"), 2, QStringLiteral("  Count in ")));
    // The item had no override, so the server's first version is 1.
    QCOMPARE(director->overrideFor(QStringLiteral("s1-a"))->stateVersion, 1);
    // The member does nothing to ask for the change. The macro keeps the event loop running until
    // the change arrives, or fails after 15 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(member->overrideFor(QStringLiteral("s1-a")).has_value(), 15000);
    const SharedPerformanceOverride seen = *member->overrideFor(QStringLiteral("s1-a"));
    QCOMPARE(seen.performanceKey, std::optional(QStringLiteral("E")));
    QCOMPARE(seen.sharedCapo, std::optional(2));
    QCOMPARE(seen.sharedNote, std::optional(QStringLiteral("Count in")));
    QCOMPARE(seen.stateVersion, 1);
    QCOMPARE(seen.updatedBy, m_director->userId);
    // At least one, as the exact number of notices is not part of what is promised.
    QVERIFY(memberNotices >= 1);
    // Kept on the member's device for the next time offline.
    QCOMPARE(m_member->store->listOverrides(QStringLiteral("s1")), QList<SharedPerformanceOverride>{seen});
    director->dispose();
    member->dispose();
    // Nothing is shown or stored after dispose.
    runTask(m_director->remote->updateOverride(
        SharedPerformanceOverride{.setlistItemLocalId = QStringLiteral("s1-a"),
                                  .setlistItemServerId = m_director->record(QStringLiteral("s1")).itemServerIds.value(QStringLiteral("s1-a")),
                                  .performanceKey = QStringLiteral("F"),
                                  .stateVersion = 1,
                                  .updatedBy = m_director->userId}));
    // The absence of an update cannot be waited for, so the event loop simply gets half a second
    // in which a late one could still arrive. Key F stays on the server for the tests that follow.
    QTest::qWait(500);
    QCOMPARE(member->overrideFor(QStringLiteral("s1-a"))->performanceKey, std::optional(QStringLiteral("E")));
}

// Three controllers on the member's device follow one another: without a backend, with one, and
// without again. The last shows that the second stored what it fetched.
void TestMusicDirectorServer::memberAwayGetsTheChangeOnItsNextStart()
{
    auto director = controllerOf(*m_director, QStringLiteral("s1"), true, m_director->remote.get());
    runTask(director->initialize());
    // No controller of the member is running at this point, so the change cannot reach it live.
    runTask(director->update(QStringLiteral("s1-c"), QStringLiteral("D"), std::nullopt, std::nullopt));

    // Without a backend the member sees what it stored before.
    auto offline = controllerOf(*m_member, QStringLiteral("s1"), false, nullptr);
    runTask(offline->initialize());
    QCOMPARE(offline->status(), MusicDirectorSyncStatus::offline);
    QCOMPARE(offline->overrideFor(QStringLiteral("s1-c")), std::nullopt);
    // The change made while it was away is not there yet either.
    QCOMPARE(offline->overrideFor(QStringLiteral("s1-a"))->performanceKey, std::optional(QStringLiteral("E")));

    auto online = controllerOf(*m_member, QStringLiteral("s1"), false, m_member->remote.get());
    runTask(online->initialize());
    QCOMPARE(online->status(), MusicDirectorSyncStatus::synced);
    QCOMPARE(online->overrideFor(QStringLiteral("s1-c"))->performanceKey, std::optional(QStringLiteral("D")));
    QCOMPARE(online->overrideFor(QStringLiteral("s1-c"))->sharedCapo, std::nullopt);
    // This is the change sent after the member's controller was disposed in the live test;
    // starting up catches up on more than the latest change.
    QCOMPARE(online->overrideFor(QStringLiteral("s1-a"))->performanceKey, std::optional(QStringLiteral("F")));
    online->dispose();

    auto later = controllerOf(*m_member, QStringLiteral("s1"), false, nullptr);
    runTask(later->initialize());
    // There is no remote here, so the D can only come from the device's own store.
    QCOMPARE(later->overrideFor(QStringLiteral("s1-c"))->performanceKey, std::optional(QStringLiteral("D")));
    director->dispose();
}

// The refusal comes from the controller and leaves no trace: nothing is queued, and the shown
// value stays what the server has.
void TestMusicDirectorServer::memberCannotUpdate()
{
    auto member = controllerOf(*m_member, QStringLiteral("s1"), false, m_member->remote.get());
    runTask(member->initialize());
    // Stays empty if nothing is thrown, so the comparison below catches that case too.
    QString message;
    try {
        runTask(member->update(QStringLiteral("s1-a"), QStringLiteral("A"), 1, std::nullopt));
    } catch (const StateError &error) {
        message = error.message();
    }
    QCOMPARE(message, QStringLiteral("Only music directors can update state."));
    QVERIFY(m_member->store->pendingUpdates(QStringLiteral("s1")).isEmpty());
    QCOMPARE(member->overrideFor(QStringLiteral("s1-a"))->performanceKey, std::optional(QStringLiteral("F")));
    member->dispose();
}

void TestMusicDirectorServer::directorOfflineQueuesAndSendsInOrder()
{
    // The same account on a client that cannot reach any server.
    InMemoryPreferencesStore preferences;
    InMemorySecureStorage secrets;
    BackendClientOptions options;
    options.url = QUrl(QStringLiteral("https://127.0.0.1:9"));
    options.publishableKey = m_server.publishableKey();
    options.appScheme = QStringLiteral("marvola");
    QtBackendClient unreachable(options, preferences, secrets);
    // Uses the director's real store with the unreachable client, so the changes queued here are
    // found by the online controller later.
    SupabaseMusicDirectorRepository offlineRemote(unreachable, *m_director->store);

    const QString b = m_director->record(QStringLiteral("s1")).itemServerIds.value(QStringLiteral("s1-b"));
    const QString c = m_director->record(QStringLiteral("s1")).itemServerIds.value(QStringLiteral("s1-c"));
    // The two items differ on purpose: b has no override yet and starts from base 0, while c
    // already has a version to build on.
    QVERIFY(serverOverride(b).is_null());
    const int cVersion = serverOverride(c)["state_version"].get<int>();

    auto offline = controllerOf(*m_director, QStringLiteral("s1"), true, &offlineRemote);
    runTask(offline->initialize());
    // A backend that cannot be reached gives retrying; the status offline was seen above for a
    // controller without any remote.
    QCOMPARE(offline->status(), MusicDirectorSyncStatus::retrying);
    int notices = 0;
    connect(offline.get(), &MusicDirectorController::changed, this, [&] { ++notices; });
    // The task is not awaited yet. What the update does before its first wait has already happened
    // when the call returns, so the notice and the new value can be checked at once.
    auto first = offline->update(QStringLiteral("s1-b"), QStringLiteral("A"), 3, std::nullopt);
    // Shown before anything is sent.
    QCOMPARE(notices, 1);
    QCOMPARE(offline->overrideFor(QStringLiteral("s1-b"))->performanceKey, std::optional(QStringLiteral("A")));
    // The version stays 0 because only the server raises it; the shown value is merely ahead of
    // it.
    QCOMPARE(offline->overrideFor(QStringLiteral("s1-b"))->stateVersion, 0);
    // Finishes without throwing although nothing could be sent, since the change is safely queued
    // by then.
    runTask(std::move(first));
    runTask(offline->update(QStringLiteral("s1-c"), QStringLiteral("Eb"), std::nullopt, QStringLiteral("Slow")));
    QCOMPARE(offline->status(), MusicDirectorSyncStatus::retrying);
    const QList<PendingOverrideUpdate> pending = m_director->store->pendingUpdateRows(QStringLiteral("s1"));
    QCOMPARE(pending.size(), 2);
    QCOMPARE(pending[0].change.setlistItemLocalId, QStringLiteral("s1-b"));
    QCOMPARE(pending[0].change.stateVersion, 0);
    // Each queued change remembers the version it was made on, here the one read from the server
    // for c before going offline.
    QCOMPARE(pending[1].change.stateVersion, cVersion);
    QVERIFY(pending[0].lastError.has_value());
    offline->dispose();

    // Back online, the next start sends them in the order they were made.
    auto online = controllerOf(*m_director, QStringLiteral("s1"), true, m_director->remote.get());
    runTask(online->initialize());
    QCOMPARE(online->status(), MusicDirectorSyncStatus::synced);
    QVERIFY(m_director->store->pendingUpdates(QStringLiteral("s1")).isEmpty());
    const Json sentB = serverOverride(b);
    const Json sentC = serverOverride(c);
    QCOMPARE(text(sentB["performance_key"]), QStringLiteral("A"));
    QCOMPARE(sentB["shared_capo"].get<int>(), 3);
    // Each change raises the version by one from its base: b goes from 0 to 1, and c below from
    // cVersion to cVersion + 1.
    QCOMPARE(sentB["state_version"].get<int>(), 1);
    QCOMPARE(text(sentC["performance_key"]), QStringLiteral("Eb"));
    QCOMPARE(text(sentC["shared_note"]), QStringLiteral("Slow"));
    QCOMPARE(sentC["state_version"].get<int>(), cVersion + 1);
    // The strict comparison of the server's own times proves that b was written before c.
    QVERIFY(Timestamp::parseIso8601(text(sentB["updated_at"])) < Timestamp::parseIso8601(text(sentC["updated_at"])));
    QCOMPARE(online->overrideFor(QStringLiteral("s1-c"))->stateVersion, cVersion + 1);
    online->dispose();
}

void TestMusicDirectorServer::twoQuickChangesBothLand()
{
    auto director = controllerOf(*m_director, QStringLiteral("s1"), true, m_director->remote.get());
    runTask(director->initialize());
    const QString b = m_director->record(QStringLiteral("s1")).itemServerIds.value(QStringLiteral("s1-b"));
    // The offline test created this override, so the row is there.
    const int before = serverOverride(b)["state_version"].get<int>();

    // The second change is made while the first is still on its way.
    auto first = director->update(QStringLiteral("s1-b"), QStringLiteral("Bb"), 1, std::nullopt);
    // Started before the first task is awaited, so the item has a newer change while the older one
    // is being sent.
    auto second = director->update(QStringLiteral("s1-b"), QStringLiteral("B"), 2, QStringLiteral("Tag"));
    // The latest change is shown at once, before either has been confirmed.
    QCOMPARE(director->overrideFor(QStringLiteral("s1-b"))->performanceKey, std::optional(QStringLiteral("B")));
    runTask(std::move(first));
    runTask(std::move(second));

    const Json stored = serverOverride(b);
    QCOMPARE(text(stored["performance_key"]), QStringLiteral("B"));
    QCOMPARE(stored["shared_capo"].get<int>(), 2);
    QCOMPARE(text(stored["shared_note"]), QStringLiteral("Tag"));
    // Two steps, so the server accepted both changes: from version 1 it goes to 3. Had the second
    // merely replaced an unsent first one, it would be 2.
    QCOMPARE(stored["state_version"].get<int>(), before + 2);
    QVERIFY(m_director->store->pendingUpdates(QStringLiteral("s1")).isEmpty());
    const SharedPerformanceOverride shown = *director->overrideFor(QStringLiteral("s1-b"));
    QCOMPARE(shown.performanceKey, std::optional(QStringLiteral("B")));
    QCOMPARE(shown.stateVersion, before + 2);
    QCOMPARE(director->status(), MusicDirectorSyncStatus::synced);
    director->dispose();
}

// What decides is the publication queue: starting a director's controller sends the local setlist
// if it is queued and leaves the server's copy alone if it is not.
void TestMusicDirectorServer::newerSetlistOnTheServerIsNotOverwritten()
{
    const QString serverId = *m_director->record(QStringLiteral("s1")).serverId;
    // The precondition of the first half. With an entry waiting, the start below would publish and
    // undo the rename.
    QVERIFY(!m_director->store->hasPendingSetlistPublication(QStringLiteral("s1")));
    // Another manager renamed it since this device last published it.
    m_server.database().query(QStringLiteral("UPDATE public.setlists SET name = 'Renamed elsewhere' WHERE id = $1::uuid"),
                              {serverId});
    auto director = controllerOf(*m_director, QStringLiteral("s1"), true, m_director->remote.get());
    runTask(director->initialize());
    QCOMPARE(director->status(), MusicDirectorSyncStatus::synced);
    // Asks the server anew on each call, so it serves both before and after the publication.
    const auto nameOnServer = [&] {
        return text(m_server.database().query(QStringLiteral("SELECT name FROM public.setlists WHERE id = $1::uuid"),
                                              {serverId})[0]["name"]);
    };
    QCOMPARE(nameOnServer(), QStringLiteral("Renamed elsewhere"));
    director->dispose();

    // Changed on this device since, its copy goes up.
    m_director->setlists->save(setlistOf(QStringLiteral("s1"), m_band, QStringLiteral("Sunday late"),
                                         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    // Marks the local copy as changed since it was last published, which is what allows it to
    // replace the name set elsewhere.
    m_director->store->queueSetlistPublication(QStringLiteral("s1"));
    auto edited = controllerOf(*m_director, QStringLiteral("s1"), true, m_director->remote.get());
    // Starting the controller is enough to send the queued publication; the coordinator is not
    // involved here.
    runTask(edited->initialize());
    QCOMPARE(edited->status(), MusicDirectorSyncStatus::synced);
    QCOMPARE(nameOnServer(), QStringLiteral("Sunday late"));
    edited->dispose();
}

// Follows a refused change through its whole life: shown, refused, rolled back, left out of a
// retry, and replaced by a new one.
void TestMusicDirectorServer::refusedChangeIsParkedAndTheRestGoOn()
{
    auto director = controllerOf(*m_director, QStringLiteral("s1"), true, m_director->remote.get());
    runTask(director->initialize());
    // Taken before the change as the state to return to. The earlier tests gave s1-a an override,
    // so there is one to dereference.
    const SharedPerformanceOverride before = *director->overrideFor(QStringLiteral("s1-a"));
    const QString b = m_director->record(QStringLiteral("s1")).itemServerIds.value(QStringLiteral("s1-b"));
    const int bVersion = serverOverride(b)["state_version"].get<int>();

    // The server never takes a key this long; the change after it still goes.
    auto refused = director->update(QStringLiteral("s1-a"), QStringLiteral("Far too long a key"), std::nullopt, std::nullopt);
    auto accepted = director->update(QStringLiteral("s1-b"), QStringLiteral("G"), std::nullopt, std::nullopt);
    // Does not throw: a refusal by the server is reported through parkedUpdates and not to the
    // caller of update.
    runTask(std::move(refused));
    runTask(std::move(accepted));

    QCOMPARE(text(serverOverride(b)["performance_key"]), QStringLiteral("G"));
    QCOMPARE(serverOverride(b)["state_version"].get<int>(), bVersion + 1);
    const QList<ParkedChange> parked = director->parkedUpdates();
    QCOMPARE(parked.size(), 1);
    QCOMPARE(parked[0].localId, QStringLiteral("s1-a"));
    // The server's message is kept word for word as the reason.
    QCOMPARE(parked[0].reason, QStringLiteral("new_performance_key is too long."));
    // The item shows the server's state again, and the status is not held back.
    QCOMPARE(*director->overrideFor(QStringLiteral("s1-a")), before);
    QCOMPARE(director->status(), MusicDirectorSyncStatus::synced);

    // Not sent again by the next round; a new change of the item replaces it.
    runTask(director->retry());
    QCOMPARE(director->parkedUpdates().size(), 1);
    runTask(director->update(QStringLiteral("s1-a"), QStringLiteral("Ab"), std::nullopt, std::nullopt));
    QVERIFY(director->parkedUpdates().isEmpty());
    // Empty means that the new change was also sent and accepted, not just swapped in for the
    // parked one.
    QVERIFY(m_director->store->pendingUpdates(QStringLiteral("s1")).isEmpty());
    QCOMPARE(director->overrideFor(QStringLiteral("s1-a"))->performanceKey, std::optional(QStringLiteral("Ab")));
    director->dispose();
}

// A QCoreApplication is enough, as the network and the timed waits need an event loop but no
// display.
QTEST_GUILESS_MAIN(TestMusicDirectorServer)
#include "tst_music_director_server.moc"
