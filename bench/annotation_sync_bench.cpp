// Annotation sync against a real marvola-server and PostgreSQL with the
// platform's default cap of 1,000 rows per read: a device that has the
// workspace's song pulls its 5,000 annotations in one cycle, page by page.

#include "../tests/app/data/local/local_fixtures.h"
#include "app/data/remote/run_task.h"
#include "app/core/platform/deep_link_source.h"
#include "app/core/platform/preferences_store.h"
#include "app/core/platform/secure_storage.h"
#include "app/data/annotations/annotation_sync_coordinator.h"
#include "app/data/annotations/annotation_sync_remote.h"
#include "app/data/local/local_id_generator.h"
#include "app/data/remote/qt_backend_client.h"
#include "app/data/sync/queued_local_song_repository.h"
#include "app/data/sync/setlist_sync.h"
#include "app/data/sync/song_sync_coordinator.h"
#include "app/data/sync/song_sync_remote.h"
#include "backend/support/local_server.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdio>
#include <memory>

using namespace marvola;
using namespace marvola::testing;

namespace {

using Json = nlohmann::json;

const QString password = QStringLiteral("correct horse");
// Used both to seed the table and to check the result. At 1,000 rows per read, a full pull needs
// at least five reads.
constexpr int workspaceAnnotations = 5000;

// The two remotes are built on the client, so they are declared after it and destroyed before it.
struct Fixture {
    LocalServer server;
    InMemoryPreferencesStore preferences;
    InMemorySecureStorage secrets;
    InMemoryDeepLinkSource links;
    std::unique_ptr<QtBackendClient> client;
    std::unique_ptr<SupabaseSongSyncRepository> songRemote;
    std::unique_ptr<SupabaseSetlistSyncRepository> setlistRemote;
    QString userId;
    QString workspace;
    // The server's id of the song's revision, to which all seeded annotations are attached.
    QString revisionServerId;
};

std::unique_ptr<Fixture> running;

[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "marvola-annotation-sync-bench: %s\n", qPrintable(message));
    running.reset();
    std::exit(1);
}

// The workspace's one song, pushed as a device would, and 5,000 shared
// notes on its revision written straight into the server's table.
void seed(Fixture &f)
{
    auto &db = f.server.database();
    // Keeps the claims for the whole session, so create_organization below runs with the signed-in
    // user as `sub`.
    db.query(QStringLiteral("SELECT set_config('request.jwt.claims', $1, false)"),
             {QString::fromStdString(Json{{"sub", f.userId.toStdString()}, {"role", "authenticated"}}.dump())});
    const Json created = db.query(QStringLiteral("SELECT public.create_organization($1) AS id"), {QStringLiteral("Bench")});
    f.workspace = QString::fromStdString(created[0]["id"].get<std::string>());

    // This database belongs to the seeding device alone and goes away with this function; the
    // measured devices start from their own empty ones.
    fixtures::TempDatabase files;
    SqliteLocalSongRepository songs(*files.database);
    SetlistSyncLocalStore setlistStore(*files.database);
    // Gives the ids seed-1, seed-2 and so on. The coordinator's generator refers to it, so it is
    // declared first and outlives the coordinator.
    int counter = 0;
    SongSyncCoordinator pusher(f.userId, {*files.database, songs, *f.songRemote, setlistStore, *f.setlistRemote, {}},
                               [&] { return QStringLiteral("seed-%1").arg(++counter); });
    runTask(pusher.setOrganizations({f.workspace}));
    // The records are changed by copying their fields out, editing them and building a new record.
    // Here the fixture song is moved into the new workspace.
    LocalSongRecord::Fields fields = fixtures::song(QStringLiteral("bench-song")).fields();
    Song::Fields song = fields.song.fields();
    song.organizationId = f.workspace;
    fields.song = Song(song);
    // Published through the coordinator's repository and not through `songs`, so that the
    // synchronize() below sends it.
    pusher.repository().publish(LocalSongRecord(fields));
    runTask(pusher.synchronize());
    // A server revision id in the local record shows that the push went through; without it there
    // is nothing to attach the annotations to.
    const std::optional<LocalSongRecord> pushed = songs.getByLocalId(QStringLiteral("bench-song"));
    if (!pushed || !pushed->serverRevisionId())
        fail(QStringLiteral("the song did not reach the server"));
    f.revisionServerId = *pushed->serverRevisionId();

    // The rows spread over 40 anchors with 125 notes each. `updated_at` takes 500 different
    // values, each shared by ten rows: n = 7, 507, 1007 and so on to 4507 have the same time. The
    // time alone therefore does not order the rows uniquely across pages.
    db.query(QStringLiteral("INSERT INTO public.annotations (id, organization_id, song_revision_id, owner_user_id, "
                            "visibility, kind, anchor_type, anchor_data, payload, created_at, updated_at) "
                            "SELECT gen_random_uuid(), $1::uuid, $2::uuid, $3::uuid, 'shared', 'text', 'semantic', "
                            "jsonb_build_object('node_id', 'line-' || (n % 40)), "
                            "jsonb_build_object('text', 'cue ' || n), now() - interval '1 hour', "
                            "now() - (n % 500) * interval '1 second' FROM generate_series(1, $4::int) AS n"),
             {f.workspace, f.revisionServerId, f.userId, QString::number(workspaceAnnotations)});
}

Fixture &fixture()
{
    if (running)
        return *running;
    // Stored before the server starts, so that a failure during set-up can still be cleaned up
    // through `running`.
    running = std::make_unique<Fixture>();
    Fixture &f = *running;
    const QString failure = f.server.start({QStringLiteral("--autoconfirm"), QStringLiteral("--password-hashing"),
                                            QStringLiteral("minimal")});
    if (!failure.isEmpty())
        fail(failure);
    BackendClientOptions options;
    options.url = f.server.url();
    options.publishableKey = f.server.publishableKey();
    options.appScheme = QStringLiteral("marvola");
    options.extraCaCertificates = f.server.tls().caCertificates();
    f.client = std::make_unique<QtBackendClient>(options, f.preferences, f.secrets, &f.links);
    runTask(f.client->initialize());
    const AuthAnswer answer = runTask(f.client->auth().signUp(QStringLiteral("annotation-bench@example.com"), password,
                                                              Json::object(), QStringLiteral("marvola://auth-callback")));
    if (!answer.session)
        fail(QStringLiteral("sign-up gave no session"));
    f.userId = answer.session->user.id;
    // Both remotes must exist before seed(), which pushes the song through them.
    f.songRemote = std::make_unique<SupabaseSongSyncRepository>(*f.client);
    f.setlistRemote = std::make_unique<SupabaseSetlistSyncRepository>(*f.client);
    seed(f);
    return f;
}

// A device that holds the song but none of its annotations pulls all 5,000.
void BM_PullWorkspaceAnnotations(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        // Creating the database and fetching the song are kept out of the measured time.
        state.PauseTiming();
        // A new database per iteration, so that each pull begins without annotations.
        fixtures::TempDatabase files;
        SqliteLocalSongRepository songs(*files.database);
        SetlistSyncLocalStore setlistStore(*files.database);
        int counter = 0;
        SongSyncCoordinator songSync(f.userId, {*files.database, songs, *f.songRemote, setlistStore, *f.setlistRemote, {}},
                                     [&] { return QStringLiteral("pull-%1").arg(++counter); });
        runTask(songSync.setOrganizations({f.workspace}));
        // Works with both sides, the client for the server and the temporary database for the
        // device.
        SupabaseAnnotationSyncRepository remote(*f.client, *files.database);
        // Shares `counter` with the song coordinator; the different prefixes and the common count
        // keep the generated ids apart.
        AnnotationSyncCoordinator coordinator(f.userId, *files.database, remote,
                                              [&] { return QStringLiteral("annotation-%1").arg(++counter); });
        state.ResumeTiming();
        // The pull being measured: runTask returns once the task has finished.
        runTask(coordinator.setOrganizations({f.workspace}));
        state.PauseTiming();
        const int pulled =
            files.database->select(QStringLiteral("SELECT count(*) AS n FROM annotations")).front().value(u"n").toInt();
        // The status alone would not show a short pull, so the rows are counted too; stopping
        // after one full page would leave 1,000 instead of 5,000.
        if (coordinator.status() != AnnotationSyncStatus::synced || pulled != workspaceAnnotations) {
            state.SkipWithError(qPrintable(QStringLiteral("pulled %1 annotations, status %2")
                                               .arg(pulled)
                                               .arg(QString(name(coordinator.status())))));
            break;
        }
        // Pairs with the pause above, since the next iteration begins by pausing a running timer.
        state.ResumeTiming();
    }
    state.counters["annotations"] = workspaceAnnotations;
    // kIsRate divides by the measured time. Three pulls of two seconds each would give 15,000 / 6
    // = 2,500 per second.
    state.counters["annotations_per_second"] =
        benchmark::Counter(double(workspaceAnnotations) * double(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall-clock time is used because much of a pull is spent waiting for the server, which this
// process's CPU time would not show.
BENCHMARK(BM_PullWorkspaceAnnotations)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Errors thrown during set-up or a pull end here, so the fixture is still taken down before
    // the program returns 1.
    try {
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "marvola-annotation-sync-bench: %s\n", error.what());
        running.reset();
        return 1;
    }
    benchmark::Shutdown();
    // Done before main() returns, because the fixture's Qt objects should not outlive `app`.
    running.reset(); // stops the server and its cluster
    return 0;
}
