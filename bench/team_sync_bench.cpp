// Team sync against a real marvola-server and PostgreSQL, started once: a
// backlog of queued song changes pushed through the backend, and the first
// pull of a large workspace into an empty device.

#include "../tests/app/data/local/local_fixtures.h"
#include "app/core/platform/deep_link_source.h"
#include "app/core/platform/preferences_store.h"
#include "app/core/platform/secure_storage.h"
#include "../tests/app/data/music_director/music_director_fixtures.h"
#include "app/data/music_director/music_director_controller.h"
#include "app/data/music_director/music_director_local_store.h"
#include "app/data/music_director/setlist_publication_coordinator.h"
#include "app/data/music_director/supabase_music_director_repository.h"
#include "app/data/remote/qt_backend_client.h"
#include "app/data/remote/run_task.h"
#include "app/data/sync/queued_local_song_repository.h"
#include "app/data/sync/setlist_sync.h"
#include "app/data/sync/song_sync_coordinator.h"
#include "app/data/sync/song_sync_local_store.h"
#include "app/data/sync/song_sync_remote.h"
#include "app/data/sync/sync_engine.h"
#include "backend/support/local_server.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <cstdio>
#include <algorithm>
#include <memory>
#include <vector>

using namespace marvola;
using namespace marvola::testing;

namespace {

using Json = nlohmann::json;

const QString password = QStringLiteral("correct horse");
// Sets both how many songs are seeded and how many the pull benchmark demands, so the two cannot
// drift apart.
constexpr int largeWorkspaceSongs = 10000;

// Gives a null QString for anything that is not a JSON string, so a null id from the database
// turns into an empty value here and not into an exception.
QString text(const Json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// The server, the signed-in director's client and the workspaces that the benchmarks share.
// Members are destroyed in reverse order, so the client goes before the link source, the stores
// and the server it was given; keep it declared after them.
struct Fixture {
    LocalServer server;
    InMemoryPreferencesStore preferences;
    InMemorySecureStorage secrets;
    InMemoryDeepLinkSource links;
    std::unique_ptr<QtBackendClient> client;
    QString userId;
    QString pushWorkspace;
    QString largeWorkspace;
};

// Created by the first call to fixture() and released explicitly in main() and fail(). Left to
// static destruction, it would outlive the QCoreApplication, which is a local of main().
std::unique_ptr<Fixture> running;

// std::exit does not unwind the stack, so the fixture is released by hand first. References to it
// dangle from then on, which is harmless to callers only because this function does not return.
[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "marvola-team-sync-bench: %s\n", qPrintable(message));
    running.reset();
    std::exit(1);
}

// Creates the workspace as the fixture's user by setting the JWT claims that the server's SQL
// functions run under. The last argument of set_config is false, so the claims last for the
// database session and still hold for the next query, not just for one transaction.
QString createWorkspace(Fixture &f, const QString &name)
{
    auto &db = f.server.database();
    db.query(QStringLiteral("SELECT set_config('request.jwt.claims', $1, false)"),
             {QString::fromStdString(Json{{"sub", f.userId.toStdString()}, {"role", "authenticated"}}.dump())});
    return text(db.query(QStringLiteral("SELECT public.create_organization($1) AS id"), {name})[0]["id"]);
}

// 10,000 songs with one revision each, written by the server's own function
// as devices would have pushed them.
void seedLargeWorkspace(Fixture &f)
{
    auto &db = f.server.database();
    db.query(QStringLiteral("SELECT set_config('request.jwt.claims', $1, false)"),
             {QString::fromStdString(Json{{"sub", f.userId.toStdString()}, {"role", "authenticated"}}.dump())});
    // In batches: one transaction taking every song's locks runs out of lock slots.
    constexpr int batch = 250;
    // Runs 40 batches, from 1..250 to 9751..10000; std::min cuts the last one short if the total
    // is not a multiple of 250. The arguments fill the markers by number, not by position: %1 is
    // the end of the range, %2 the workspace and %3 the start, so the second batch loops over
    // 251..500. Within the loop each song is created before its revision, which names it by
    // song_local_id.
    for (int first = 1; first <= largeWorkspaceSongs; first += batch)
    db.query(QStringLiteral(
        "DO $$ DECLARE i int; BEGIN FOR i IN %3..%1 LOOP "
        "PERFORM public.apply_song_mutation('seed-s-' || i, 'song', 'create', jsonb_build_object('local_id', 'seed-' || i, "
        "'server_id', null, 'organization_id', '%2', 'title', 'Song ' || i, 'artist', 'Artist ' || (i % 97), "
        "'status', 'active', 'trashed_at', null, 'created_by', 'seed', 'created_at', '2026-12-01T10:00:00Z', "
        "'local_updated_at', '2026-12-01T10:00:00Z'), null); "
        "PERFORM public.apply_song_mutation('seed-r-' || i, 'song_revision', 'create', jsonb_build_object("
        "'local_id', 'seed-r-' || i, 'server_id', null, 'song_local_id', 'seed-' || i, 'revision_number', 1, "
        "'title', 'Song ' || i, 'artist', 'Artist ' || (i % 97), "
        "'chordpro_content', '{title: Song ' || i || E'}\\n[G]Amazing [D]grace how [Em]sweet the [C]sound\\n[G]That saved a [D]wretch like [G]me', "
        "'original_key', 'G', 'detected_key', null, 'key_detection_confidence', null, 'preferred_accidentals', 'auto', "
        "'bpm', 72, 'time_signature', '4/4', 'duration_seconds', 200, 'spotify_track_uri', null, 'spotify_url', null, "
        "'tags', '[]'::jsonb, 'change_summary', null, 'created_by', 'seed', 'created_at', '2026-12-01T10:00:00Z'), null); "
        "END LOOP; END $$")
                 .arg(std::min(first + batch - 1, largeWorkspaceSongs))
                 .arg(f.largeWorkspace)
                 .arg(first));
}

// Starts the server, signs up the director and seeds the data on the first call; later calls
// return the same fixture. Benchmarks call it before their timed loop, so this cost stays out of
// their results, but even a run filtered down to one benchmark pays for the whole seeding.
Fixture &fixture()
{
    if (running)
        return *running;
    // Stored in the global before the server starts, so that fail() can tear down a half-built
    // fixture.
    running = std::make_unique<Fixture>();
    Fixture &f = *running;
    const QString failure = f.server.start({QStringLiteral("--autoconfirm"), QStringLiteral("--password-hashing"),
                                            QStringLiteral("minimal")});
    if (!failure.isEmpty())
        fail(failure);
    // Filled in after start() has succeeded, because the address, key and CA certificates are read
    // from the server object.
    BackendClientOptions options;
    options.url = f.server.url();
    options.publishableKey = f.server.publishableKey();
    options.appScheme = QStringLiteral("marvola");
    options.extraCaCertificates = f.server.tls().caCertificates();
    f.client = std::make_unique<QtBackendClient>(options, f.preferences, f.secrets, &f.links);
    runTask(f.client->initialize());
    const AuthAnswer answer = runTask(f.client->auth().signUp(QStringLiteral("sync-bench@example.com"), password,
                                                              Json::object(), QStringLiteral("marvola://auth-callback")));
    if (!answer.session)
        fail(QStringLiteral("sign-up gave no session"));
    // Must be set before the workspaces are created: createWorkspace() and seedLargeWorkspace()
    // put this id in the claims they run under.
    f.userId = answer.session->user.id;
    f.pushWorkspace = createWorkspace(f, QStringLiteral("Push bench"));
    f.largeWorkspace = createWorkspace(f, QStringLiteral("Large workspace"));
    seedLargeWorkspace(f);
    return f;
}

// Reads one kilobyte figure of this process from Linux's /proc/self/status. The field must include
// its colon: for "VmRSS:" the line "VmRSS:   123456 kB" loses its label, is trimmed and split at
// the space, and gives 123456. The result is 0 if the file cannot be opened, the field is absent
// or the value is not a number.
qint64 statusKilobytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// 500 songs published on one device, each a song and a revision operation:
// 1,000 operations pushed one at a time, each acknowledged and reconciled.
void BM_PushQueuedSongOperations(benchmark::State &state)
{
    Fixture &f = fixture();
    SupabaseSongSyncRepository remote(*f.client);
    int round = 0;
    int pushed = 0;
    for (auto _ : state) {
        // Building the device's database and publishing the songs locally is preparation; the
        // clock is stopped until the engine is ready to push.
        state.PauseTiming();
        // Each round works on a fresh database. It is declared before the repositories, queue and
        // store that use it, so they are destroyed first.
        fixtures::TempDatabase files;
        SqliteLocalSongRepository songs(*files.database);
        SqliteSyncOperationQueue queue(*files.database);
        SongSyncLocalStore store(*files.database, songs);
        int counter = 0;
        const QString account = f.userId;
        // Mutation ids join the user, the round and a counter, as in USER-bench0-1. The counter
        // restarts each round, so it is the round number that keeps ids from repeating on the
        // server, which lives through all rounds.
        QueuedLocalSongRepository queued(songs, queue, account,
                                         [&] { return QStringLiteral("%1-bench%2-%3").arg(account).arg(round).arg(++counter); },
                                         [] {});
        for (int i = 0; i < 500; ++i) {
            const QString id = QStringLiteral("push-%1-%2").arg(round).arg(i);
            // The fixture song is taken apart into its fields and rebuilt to put it in the push
            // workspace, since that id exists only once the server has created it.
            LocalSongRecord::Fields fields = fixtures::song(id, QStringLiteral("Song %1").arg(i)).fields();
            Song::Fields song = fields.song.fields();
            song.organizationId = f.pushWorkspace;
            fields.song = Song(song);
            queued.publish(LocalSongRecord(fields));
        }
        // Advanced only after the publishing loop, because the id callback reads the round by
        // reference and would otherwise number this round's mutations with the next one.
        ++round;
        SongSyncRemoteGateway gateway(remote);
        // Sends queued operations through the gateway and hands each acknowledged one, with the
        // server's snapshot, to the local store. The callback holds the store by reference, so the
        // store must outlive the engine.
        SyncEngine engine(
            queue, gateway,
            [&store](const SyncOperation &operation, const std::optional<QString> &snapshot) -> QCoro::Task<void> {
                store.reconcile(operation, snapshot);
                co_return;
            },
            {songEntityType, songRevisionEntityType});
        state.ResumeTiming();
        const SyncCycleOutcome outcome = runTask(engine.synchronize(account));
        state.PauseTiming();
        // 500 songs with two operations each make 1,000. A smaller count is reported as an error,
        // so that a partial push cannot pass for a fast one. SkipWithError does not leave the loop
        // body by itself, hence the break.
        if (outcome.applied != 1000) {
            state.SkipWithError(qPrintable(QStringLiteral("only %1 operations applied").arg(outcome.applied)));
            break;
        }
        pushed += outcome.applied;
        // The clock must be running again when the loop ends, because the library stops it there
        // itself.
        state.ResumeTiming();
    }
    // A rate counter is divided by the elapsed time: 3,000 operations over 60 timed seconds would
    // show as 50 per second.
    state.counters["operations_per_second"] = benchmark::Counter(pushed, benchmark::Counter::kIsRate);
}
// Uses wall-clock time because much of a push is spent waiting for the server, which the CPU time
// of this process would not show.
BENCHMARK(BM_PushQueuedSongOperations)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A device that has never seen the workspace pulls all 10,000 songs with
// their current revisions in one cycle.
void BM_FirstPullOfLargeWorkspace(benchmark::State &state)
{
    Fixture &f = fixture();
    SupabaseSongSyncRepository remote(*f.client);
    SupabaseSetlistSyncRepository setlistRemote(*f.client);
    // Keeps the largest growth of all rounds, not the last or the average.
    qint64 growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fixtures::TempDatabase files;
        SqliteLocalSongRepository songs(*files.database);
        SetlistSyncLocalStore setlistStore(*files.database);
        int counter = 0;
        SongSyncCoordinator coordinator(f.userId, {*files.database, songs, remote, setlistStore, setlistRemote, {}},
                                        [&] { return QStringLiteral("pull-%1").arg(++counter); });
        // Resident size just before the pull, read while the clock is stopped. It is later
        // subtracted from VmHWM, the peak resident size of the process.
        const qint64 before = statusKilobytes("VmRSS:");
        state.ResumeTiming();
        // Handing over the workspace is what sets off the pull; runTask waits for it to finish, so
        // the status and the song count can be checked straight afterwards.
        runTask(coordinator.setOrganizations({f.largeWorkspace}));
        state.PauseTiming();
        growth = std::max(growth, statusKilobytes("VmHWM:") - before);
        const int pulled = songs.listSummariesByOrganization(f.largeWorkspace, false).size();
        // Checks both the status and the number of songs in the local database, as a synced status
        // alone would not show that songs are absent.
        if (coordinator.status() != SongSyncStatus::synced || pulled != largeWorkspaceSongs) {
            state.SkipWithError(qPrintable(QStringLiteral("pulled %1 songs, status %2, %3")
                                               .arg(pulled)
                                               .arg(QString(name(coordinator.status())))
                                               .arg(coordinator.lastError().value_or(QString()))));
            break;
        }
        state.ResumeTiming();
    }
    state.counters["songs"] = largeWorkspaceSongs;
    // Converts kilobytes to megabytes: a resident size of 100,000 kB before and a peak of 151,200
    // kB give 51,200 kB, shown as 50.
    state.counters["peak_rss_growth_mb"] = double(growth) / 1024.0;
}
BENCHMARK(BM_FirstPullOfLargeWorkspace)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A second signed-in device of the band.
struct Member {
    InMemoryPreferencesStore preferences;
    InMemorySecureStorage secrets;
    InMemoryDeepLinkSource links;
    std::unique_ptr<QtBackendClient> client;
    QString userId;
};

// The director (the fixture's user, owner of the push workspace) and a member,
// each with a device holding the same one-song setlist, published.
struct Stage {
    Member member;
    fixtures::TempDatabase directorFiles;
    fixtures::TempDatabase memberFiles;
    std::unique_ptr<SqliteLocalSetlistRepository> directorSetlists;
    std::unique_ptr<SqliteLocalSetlistRepository> memberSetlists;
    std::unique_ptr<MusicDirectorLocalStore> directorStore;
    std::unique_ptr<MusicDirectorLocalStore> memberStore;
    std::unique_ptr<SupabaseMusicDirectorRepository> directorRemote;
    std::unique_ptr<SupabaseMusicDirectorRepository> memberRemote;
};

// Brings both devices to the same published state. It signs up the member, creates a song and its
// revision on the server as the director, adds the member to the workspace, puts the song on both
// devices, publishes the setlist from the director's device and copies its server ids to the
// member's.
std::unique_ptr<Stage> setUpStage(Fixture &f)
{
    auto stage = std::make_unique<Stage>();
    BackendClientOptions options;
    options.url = f.server.url();
    options.publishableKey = f.server.publishableKey();
    options.appScheme = QStringLiteral("marvola");
    options.extraCaCertificates = f.server.tls().caCertificates();
    Member &member = stage->member;
    // The member gets separate preference and secret stores, so this sign-up leaves the director's
    // session in the fixture alone. Both clients talk to the same server.
    member.client = std::make_unique<QtBackendClient>(options, member.preferences, member.secrets, &member.links);
    runTask(member.client->initialize());
    const AuthAnswer answer = runTask(member.client->auth().signUp(QStringLiteral("member-bench@example.com"), password,
                                                                   Json::object(), QStringLiteral("marvola://auth-callback")));
    if (!answer.session)
        fail(QStringLiteral("the member's sign-up gave no session"));
    member.userId = answer.session->user.id;

    auto &db = f.server.database();
    // The two mutations below run as the director, who owns the workspace they write to.
    db.query(QStringLiteral("SELECT set_config('request.jwt.claims', $1, false)"),
             {QString::fromStdString(Json{{"sub", f.userId.toStdString()}, {"role", "authenticated"}}.dump())});
    // The song has to come before its revision, which refers to it by the local id 'stage'. The
    // answers are kept because they carry the server ids that both devices need.
    const Json song = db.query(QStringLiteral(
        "SELECT public.apply_song_mutation('stage-song', 'song', 'create', jsonb_build_object('local_id', 'stage', "
        "'server_id', null, 'organization_id', $1::text, 'title', 'Latency', 'artist', 'The Band', 'status', 'active', "
        "'trashed_at', null, 'created_by', 'device', 'created_at', '2026-12-01T10:00:00Z', "
        "'local_updated_at', '2026-12-01T10:00:00Z'), null) AS answer"), {f.pushWorkspace})[0]["answer"];
    const Json revision = db.query(QStringLiteral(
        "SELECT public.apply_song_mutation('stage-revision', 'song_revision', 'create', jsonb_build_object("
        "'local_id', 'stage-r1', 'server_id', null, 'song_local_id', 'stage', 'revision_number', 1, "
        "'title', 'Latency', 'artist', 'The Band', 'chordpro_content', '[G]Hello', 'original_key', 'G', "
        "'detected_key', null, 'key_detection_confidence', null, 'preferred_accidentals', 'auto', 'bpm', null, "
        "'time_signature', null, 'duration_seconds', null, 'spotify_track_uri', null, 'spotify_url', null, "
        "'tags', '[]'::jsonb, 'change_summary', null, 'created_by', 'device', 'created_at', '2026-12-01T10:00:00Z'), null) "
        "AS answer"))[0]["answer"];
    // Writes an active membership straight into the table, with no invitation step. It needs the
    // user id from the sign-up above.
    db.query(QStringLiteral("INSERT INTO public.organization_members (organization_id, user_id, role, status) "
                            "VALUES ($1::uuid, $2::uuid, 'member', 'active')"),
             {f.pushWorkspace, member.userId});
    const QString songId = text(song["snapshot"]["id"]);
    // Prefers the revision found in the song's own answer and falls back to the answer of the
    // revision mutation when the first holds no revision object.
    const QString revisionId = text(song["snapshot"]["revision"].is_object() ? song["snapshot"]["revision"]["id"]
                                                                             : revision["snapshot"]["revision"]["id"]);

    stage->directorSetlists = std::make_unique<SqliteLocalSetlistRepository>(*stage->directorFiles.database);
    stage->memberSetlists = std::make_unique<SqliteLocalSetlistRepository>(*stage->memberFiles.database);
    stage->directorStore = std::make_unique<MusicDirectorLocalStore>(*stage->directorFiles.database);
    stage->memberStore = std::make_unique<MusicDirectorLocalStore>(*stage->memberFiles.database);
    // Each remote pairs one user's client with that user's local store. Mixing them up would send
    // the changes of one device under the other's session.
    stage->directorRemote = std::make_unique<SupabaseMusicDirectorRepository>(*f.client, *stage->directorStore);
    stage->memberRemote = std::make_unique<SupabaseMusicDirectorRepository>(*member.client, *stage->memberStore);
    // Both devices hold the song under the same local and server ids, so the setlist's reference
    // to 'stage' resolves on either one.
    for (fixtures::TempDatabase *device : {&stage->directorFiles, &stage->memberFiles})
        music_director_fixtures::insertSyncedSong(*device->database, f.pushWorkspace, QStringLiteral("stage"), songId,
                                                  revisionId);
    const Setlist setlist = music_director_fixtures::setlistOf(QStringLiteral("gig"), f.pushWorkspace,
                                                               QStringLiteral("Gig"), {QStringLiteral("stage")});
    stage->directorSetlists->save(setlist);
    // The role callback answers owner for any organization, so publishing here does not depend on
    // a role lookup. The coordinator is needed only for this one publication and ends with the
    // function.
    SetlistPublicationCoordinator publications(*stage->directorSetlists, *stage->directorStore, *stage->directorRemote,
                                               [](const QString &) { return std::optional(OrganizationRole::owner); });
    runTask(publications.queueAndSynchronize(QStringLiteral("gig")));
    // The member's device as a pull would leave it: the same setlist under the same server ids.
    const LocalSetlistRecord published = *stage->directorSetlists->getById(QStringLiteral("gig"));
    if (!published.serverId)
        fail(QStringLiteral("the setlist was not published"));
    // Saved before the updates below, which only change existing rows; without it they would match
    // nothing and the member's copy would have no server ids.
    stage->memberSetlists->save(setlist);
    stage->memberFiles.database->execute(QStringLiteral("UPDATE setlists SET server_id = ? WHERE local_id = 'gig'"),
                                         {*published.serverId});
    // The map goes from an item's local id to its server id. The local ids fit the member's rows
    // because both devices saved the same setlist.
    for (auto it = published.itemServerIds.cbegin(); it != published.itemServerIds.cend(); ++it)
        stage->memberFiles.database->execute(QStringLiteral("UPDATE setlist_items SET server_id = ? WHERE local_id = ?"),
                                             {it.value(), it.key()});
    return stage;
}

// From the director choosing a key to the member's controller holding it,
// through the server and the realtime feed; the member's performance view
// repaints on that controller's notice.
void BM_DirectorChangeToMember(benchmark::State &state)
{
    Fixture &f = fixture();
    const std::unique_ptr<Stage> stage = setUpStage(f);
    // The local id of the only item in the setlist: the setlist 'gig' and the song 'stage'.
    const QString item = QStringLiteral("gig-stage");
    MusicDirectorController director(f.userId, true, *stage->directorStore,
                                     *stage->directorSetlists->getById(QStringLiteral("gig")), stage->directorRemote.get());
    MusicDirectorController member(stage->member.userId, false, *stage->memberStore,
                                   *stage->memberSetlists->getById(QStringLiteral("gig")), stage->memberRemote.get());
    runTask(director.initialize());
    runTask(member.initialize());
    // Both sides must be synced before the loop, or the first sample would measure start-up as
    // well as the change.
    if (director.status() != MusicDirectorSyncStatus::synced || member.status() != MusicDirectorSyncStatus::synced) {
        state.SkipWithError("the controllers did not start synced");
        return;
    }
    const QStringList keys{QStringLiteral("A"), QStringLiteral("Bb"), QStringLiteral("C"), QStringLiteral("D")};
    std::vector<double> latencies;
    for (auto _ : state) {
        // Steps through the keys by the number of samples so far: A, Bb, C, D, then A again.
        // Neighbouring rounds always use different keys, so a value left from the previous round
        // cannot satisfy the wait below.
        const QString key = keys.value(int(latencies.size() % keys.size()));
        QElapsedTimer timer;
        timer.start();
        // The task is started but not awaited yet, so the wait for the member begins while the
        // director's request may still be under way.
        auto sent = director.update(item, key, std::nullopt, std::nullopt);
        // Keeps the event loop turning for up to five seconds while it checks the condition. Both
        // controllers live in this thread, so a blocking wait would keep the change from arriving.
        const bool arrived = QTest::qWaitFor(
            [&] {
                const auto seen = member.overrideFor(item);
                return seen && seen->performanceKey == key;
            },
            5000);
        // Taken before the director's task is awaited, so time that the director spends finishing
        // after the member has the key is not counted.
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        // Awaited even after a timeout, so that no update is still running when the next round
        // starts or the controllers are disposed of.
        runTask(std::move(sent));
        if (!arrived) {
            state.SkipWithError("a change never reached the member");
            break;
        }
        latencies.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    director.dispose();
    member.dispose();
    // Empty when the very first change fails to arrive, in which case there is nothing to index.
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        state.counters["median_ms"] = latencies[latencies.size() / 2] * 1000;
        // Relies on the sort above. With 100 samples the median is at index 50 and the 99th
        // percentile at index 99, the slowest one; std::min keeps the index within the list.
        state.counters["p99_ms"] = latencies[std::min(latencies.size() - 1, size_t(double(latencies.size()) * 0.99))] * 1000;
    }
}
// The reported time is the one passed to SetIterationTime, so the wait for the director's task
// stays out of it. The fixed count gives 100 samples for the percentiles.
BENCHMARK(BM_DirectorChangeToMember)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

} // namespace

// The application object comes first because the clients need Qt's event loop. Initialize takes
// the benchmark library's own flags out of the arguments, and whatever is left over ends the run
// with code 1.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    try {
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "marvola-team-sync-bench: %s\n", error.what());
        // The fixture is released here too, while the application object still exists.
        running.reset();
        return 1;
    }
    benchmark::Shutdown();
    running.reset(); // stops the server and its cluster
    return 0;
}
