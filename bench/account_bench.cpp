// The account side of the desktop program against a real marvola-server and
// PostgreSQL, started once: an RPC through the backend client, a change
// committed by another user reaching a realtime callback, and the account
// gate from the window's start to the workspace's library, online and
// offline with a cached membership.

#include "app/core/platform/application_support_directory.h"
#include "app/core/platform/deep_link_source.h"
#include "app/core/platform/file_picker.h"
#include "app/core/platform/preferences_store.h"
#include "app/core/platform/secure_storage.h"
#include "app/data/remote/qt_backend_client.h"
#include "app/features/account/account_gate.h"
#include "app/features/library/song_library_page.h"
#include "app/main/app_services.h"
#include "app/main/main_app.h"
#include "app/main/supabase_config.h"
#include "app/data/remote/run_task.h"
#include "backend/support/local_server.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace marvola;
using namespace marvola::testing;

namespace {

const QString password = QStringLiteral("correct horse");

// A missing, null or non-string value becomes an empty QString, so a caller can check an id with
// isEmpty(), as fixture() does for the personal workspace.
QString text(const Json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// What a signed-in user's machine keeps between runs.
struct Stores {
    // machine() later copies the `values` of these two stores, so whatever the fixture's client
    // leaves here becomes the disk of the simulated program starts.
    InMemoryPreferencesStore preferences;
    InMemorySecureStorage secrets;
    InMemoryDeepLinkSource links;
};

// Members are destroyed in reverse order, so the client goes before the stores it was given, and
// those before the directory and the server. Keep `client` below `server`, `files` and `stores`.
struct Fixture {
    LocalServer server;
    QTemporaryDir files;
    QString caPath;
    Stores stores;
    std::unique_ptr<QtBackendClient> client;
    QString userId;
    QString personalWorkspace;
    QString owner;
    // The band, its owner and its setlist item are filled in by makeBand(); the realtime benchmark
    // needs only `item`.
    QString band;
    QString item;
};

// Held by pointer so that main() and fail() can end it explicitly. Left to static destruction, it
// would outlive the QApplication, which is a local of main().
std::unique_ptr<Fixture> running;

// Prints before the reset, because the reset frees everything a caller may still refer to.
// std::exit does not unwind the stack, so locals in the callers are not destroyed.
[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "marvola-account-bench: %s\n", qPrintable(message));
    running.reset();
    std::exit(1);
}

// Reads the address, key and certificates from the server, so fixture() calls it only once the
// server has started.
BackendClientOptions optionsFor(Fixture &f)
{
    BackendClientOptions options;
    options.url = f.server.url();
    options.publishableKey = f.server.publishableKey();
    options.appScheme = QStringLiteral("marvola");
    options.extraCaCertificates = f.server.tls().caCertificates();
    return options;
}

// A band owned by another user with one setlist item whose shared setting
// the signed-in user (a member) follows.
void makeBand(Fixture &f)
{
    auto &db = f.server.database();
    f.owner = f.server.createUser(QStringLiteral("owner@band.test"));
    // The last argument, false, keeps the claims for the whole database session instead of one
    // transaction, so the calls below still carry the owner as `sub`.
    db.query(QStringLiteral("SELECT set_config('request.jwt.claims', $1, false)"),
             {QString::fromStdString(Json{{"sub", f.owner.toStdString()}, {"role", "authenticated"}}.dump())});
    f.band = text(db.query(QStringLiteral("SELECT public.create_organization('Benchmark Band') AS id"))[0]["id"]);
    // The song must exist before its revision, which names it by `song_local_id`. The server's own
    // id comes back in snapshot.id and is what the setlist item refers to.
    const Json song = db.query(QStringLiteral(
        "SELECT public.apply_song_mutation('bench-song', 'song', 'create', jsonb_build_object('local_id', 'bench-song', "
        "'server_id', null, 'organization_id', $1::text, 'title', 'Latency', 'artist', 'The Band', 'status', 'active', "
        "'trashed_at', null, 'created_by', 'device', 'created_at', '2026-12-01T10:00:00Z', "
        "'local_updated_at', '2026-12-01T10:00:00Z'), null) AS answer"), {f.band})[0]["answer"];
    // Here the wanted id sits one level deeper than for the song, in snapshot.revision.id.
    const Json revision = db.query(QStringLiteral(
        "SELECT public.apply_song_mutation('bench-revision', 'song_revision', 'create', jsonb_build_object("
        "'local_id', 'bench-revision', 'server_id', null, 'song_local_id', 'bench-song', 'revision_number', 1, "
        "'title', 'Latency', 'artist', 'The Band', 'chordpro_content', '[G]Hello', 'original_key', 'G', "
        "'detected_key', null, 'key_detection_confidence', null, 'preferred_accidentals', 'flats', 'bpm', 72, "
        "'time_signature', '4/4', 'duration_seconds', 200, 'spotify_track_uri', null, 'spotify_url', null, "
        "'tags', '[]'::jsonb, 'change_summary', null, 'created_by', 'device', 'created_at', '2026-12-01T10:00:00Z'), null) AS answer"))[0]["answer"];
    const QString setlist = text(db.query(QStringLiteral(
        "INSERT INTO public.setlists (organization_id, name, status, created_by) VALUES ($1::uuid, 'Latency', 'draft', $2) "
        "RETURNING id"), {f.band, f.owner})[0]["id"]);
    // Ties the setlist, the song and the revision together by server ids. The returned id serves
    // as both the realtime filter and the key of the timed updates.
    f.item = text(db.query(QStringLiteral(
        "INSERT INTO public.setlist_items (setlist_id, song_id, song_revision_id, position) VALUES ($1::uuid, $2::uuid, $3::uuid, 0) "
        "RETURNING id"), {setlist, text(song["snapshot"]["id"]), text(revision["snapshot"]["revision"]["id"])})[0]["id"]);
    // Makes the signed-in user an active member of the band, which is why fixture() sets `userId`
    // before it calls makeBand().
    db.query(QStringLiteral("INSERT INTO public.organization_members (organization_id, user_id, role, status) "
                            "VALUES ($1, $2, 'member', 'active')"), {f.band, f.userId});
    // The row is created here because the realtime benchmark listens for UPDATE and only updates.
    // It starts with the key G, which is not among the keys the benchmark cycles through.
    db.query(QStringLiteral("INSERT INTO public.shared_setlist_overrides (setlist_item_id, organization_id, performance_key, updated_by) "
                            "VALUES ($1, $2, 'G', $3)"), {f.item, f.band, f.owner});
}

// One server for all the benchmarks and one signed-in user with a personal
// workspace; starting a cluster takes seconds.
Fixture &fixture()
{
    if (running)
        return *running;
    // Set before the server starts, so that fail() and the handler in main() can take down a
    // fixture that is only partly built.
    running = std::make_unique<Fixture>();
    Fixture &f = *running;
    // start() returns an error text, empty on success. The sign-up below has to give a session at
    // once, or the set-up stops.
    const QString failure = f.server.start({QStringLiteral("--autoconfirm"), QStringLiteral("--password-hashing"),
                                            QStringLiteral("minimal"), QStringLiteral("--sign-in-rate-limit"),
                                            QStringLiteral("100000")});
    if (!failure.isEmpty())
        fail(failure);
    // The program reads a self-hosted server's authority from a PEM file.
    f.caPath = f.files.filePath(QStringLiteral("ca.pem"));
    QFile ca(f.caPath);
    if (!ca.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write the CA file"));
    for (const QSslCertificate &certificate : f.server.tls().caCertificates())
        ca.write(certificate.toPem());
    // Closing flushes QFile's buffer; the program's start-up later opens the file by its path and
    // needs the whole of it.
    ca.close();

    // The client works on the fixture's stores, so the session from the sign-up ends up where
    // machine() can copy it.
    f.client = std::make_unique<QtBackendClient>(optionsFor(f), f.stores.preferences, f.stores.secrets, &f.stores.links);
    runTask(f.client->initialize());
    const AuthAnswer answer = runTask(f.client->auth().signUp(QStringLiteral("bench@example.com"), password, Json::object(),
                                                              QStringLiteral("marvola://auth-callback")));
    if (!answer.session)
        fail(QStringLiteral("sign-up gave no session"));
    f.userId = answer.session->user.id;
    // singleRow() asks for one object instead of an array, which is why "id" can be read from the
    // answer directly.
    f.personalWorkspace = text(runTask(f.client->from(TableRequest::from(QStringLiteral("organizations"))
                                                          .select(QStringLiteral("id"))
                                                          .eq(QStringLiteral("personal_owner_id"), f.userId)
                                                          .singleRow()))["id"]);
    if (f.personalWorkspace.isEmpty())
        fail(QStringLiteral("the new user has no personal workspace"));
    // Comes last because the membership it inserts needs `userId`.
    makeBand(f);
    return f;
}

// Takes the samples by value because it sorts them. An empty list, as when the first iteration
// fails, returns early; otherwise size() - 1 would wrap around.
void reportPercentiles(benchmark::State &state, std::vector<double> seconds)
{
    if (seconds.empty())
        return;
    std::sort(seconds.begin(), seconds.end());
    // Picks the sample at index size * share, rounded down and capped at the last one. With 500
    // samples the median is index 250 and p99 index 495; with 20 samples p99 is index 19, the
    // slowest of them. The factor 1000 turns seconds into milliseconds.
    const auto at = [&](double share) {
        return seconds[std::min(seconds.size() - 1, size_t(double(seconds.size()) * share))] * 1000;
    };
    state.counters["median_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
}

// A cheap read for a signed-in user, through the client as the member list
// of the account screen asks for it.
void BM_RpcRoundTrip(benchmark::State &state)
{
    Fixture &f = fixture();
    const Json parameters{{"target_organization_id", f.personalWorkspace.toStdString()}};
    // The first call opens the TLS connection; later ones reuse it.
    runTask(f.client->rpc(QStringLiteral("list_organization_members"), parameters));
    std::vector<double> latencies;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const Json members = runTask(f.client->rpc(QStringLiteral("list_organization_members"), parameters));
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        // The personal workspace has one member, the signed-in user. The check comes after the
        // time is read, so it is not part of the latency.
        if (!members.is_array() || members.size() != 1) {
            state.SkipWithError("unexpected member list");
            break;
        }
        latencies.push_back(seconds);
        // With UseManualTime the benchmark reports only what is passed here, in seconds; the
        // set-up and the first call above stay out of the result.
        state.SetIterationTime(seconds);
    }
    reportPercentiles(state, latencies);
}
// A fixed number of iterations also fixes the number of samples behind the percentiles.
BENCHMARK(BM_RpcRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(500);

// From the statement that commits another user's change (its commit
// included) to the callback of the member's channel.
void BM_RealtimeChangeToCallback(benchmark::State &state)
{
    Fixture &f = fixture();
    auto &db = f.server.database();
    // The callback below writes to this local by reference, so the channel has to be removed
    // before the function returns.
    int received = 0;
    QObject context;
    RealtimeChannel *channel = f.client->channel(QStringLiteral("bench-overrides"));
    channel->onPostgresChanges(QStringLiteral("UPDATE"), QStringLiteral("public"), QStringLiteral("shared_setlist_overrides"),
                               QStringLiteral("setlist_item_id=eq.") + f.item, &context,
                               [&received](const PostgresChange &) { ++received; });
    channel->subscribe();
    // Waits until the subscription stands, since a change committed earlier might not be reported.
    // qWaitFor runs the event loop meanwhile, which lets the answer arrive.
    if (!QTest::qWaitFor([channel] { return channel->status() == RealtimeStatus::subscribed; }, 15000)) {
        state.SkipWithError("the channel did not subscribe");
        return;
    }
    std::vector<double> latencies;
    const char *keys[] = {"A", "Bb", "C", "D"};
    for (auto _ : state) {
        // Taken before the update, so a callback that runs while the query is still under way
        // counts as well.
        const int before = received;
        QElapsedTimer timer;
        timer.start();
        // `latencies` grows by one per iteration and so doubles as the iteration number: sizes 0,
        // 1, 2, 3, 4 give A, Bb, C, D, A. Two updates in a row therefore never write the same key.
        db.query(QStringLiteral("UPDATE public.shared_setlist_overrides SET performance_key = $2, "
                                "state_version = state_version + 1, updated_at = now() WHERE setlist_item_id = $1"),
                 {f.item, QString::fromLatin1(keys[latencies.size() % 4])});
        if (!QTest::qWaitFor([&] { return received > before; }, 5000)) {
            state.SkipWithError("a change never arrived");
            break;
        }
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        latencies.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    reportPercentiles(state, latencies);
    // Also reached when a change never arrived, because the loop is left with break and not with
    // return.
    runTask(f.client->removeChannel(channel));
}
BENCHMARK(BM_RealtimeChangeToCallback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// The first kind drops any cached memberships before the start, the other two keep them, and the
// last also runs with the server stopped.
enum class Start { onlineFirstTime, onlineCached, offlineCached };

// What the program would have on disk: the stored session, and the cached
// memberships once a start has stored them.
struct Machine {
    QHash<QString, QString> preferences;
    QHash<QString, QString> secrets;
};

// Copied from the fixture's stores once, at the first call. Every startOnce() then writes its
// results back, so the state carries over from one gate benchmark to the next.
Machine &machine()
{
    static Machine kept = [] {
        Fixture &f = fixture();
        return Machine{f.stores.preferences.values, f.stores.secrets.values};
    }();
    return kept;
}

// Unlike optionsFor(), this hands over the authority as a file path, the way the program is
// configured, and so relies on the PEM file written by fixture().
SupabaseConfig configFor(Fixture &f)
{
    SupabaseConfig config;
    config.url = f.server.url().toString();
    config.publishableKey = f.server.publishableKey();
    config.caCertificatePath = f.caPath;
    return config;
}

// Looks only at the key's prefix; what follows it and the stored value do not matter.
bool hasCachedMemberships(const QHash<QString, QString> &preferences)
{
    return std::any_of(preferences.keyBegin(), preferences.keyEnd(),
                       [](const QString &key) { return key.startsWith(QStringLiteral("account-memberships-")); });
}

// One start of the program from `disk`: the services with the session restored
// (as the start-up does before any window), then the window. The time is from
// building the window to the shown navigator's library page; negative when it
// never showed.
double startOnce(const SupabaseConfig &config, Machine &disk, Start start, const QString &libraryDirectory)
{
    // Each start gets new stores filled from `disk`, since the services own them and take them
    // along when they are destroyed.
    auto preferences = std::make_unique<InMemoryPreferencesStore>();
    preferences->values = disk.preferences;
    if (start == Start::onlineFirstTime) {
        // Only the session: the memberships have never been loaded here.
        for (auto it = preferences->values.begin(); it != preferences->values.end();)
            it = it.key().startsWith(QStringLiteral("account-memberships-")) ? preferences->values.erase(it) : std::next(it);
    }
    // Ownership moves into the services on the next line. The raw pointer stays usable until
    // services.reset(), and the values are copied back before that.
    InMemoryPreferencesStore *keptPreferences = preferences.get();
    auto services = AppServices::openLocal(FixedApplicationSupportDirectory(libraryDirectory), std::move(preferences));
    services->filePicker = std::make_unique<InMemoryFilePicker>();
    auto secrets = std::make_unique<InMemorySecureStorage>();
    secrets->values = disk.secrets;
    InMemorySecureStorage *keptSecrets = secrets.get();
    // The stored secrets have to be in place before connectBackend() below, which restores the
    // session.
    services->secureStorage = std::move(secrets);
    services->deepLinks = std::make_unique<InMemoryDeepLinkSource>();
    runTask(services->connectBackend(config, {}));

    QElapsedTimer timer;
    timer.start();
    auto window = std::make_unique<MainApp>(*services);
    window->resize(1280, 800);
    window->show();
    // The navigator may still be null while the gate is working, so it is fetched anew at each
    // check. The library page has to be the current widget and really visible, not merely created.
    const bool shown = QTest::qWaitFor([&] {
        Navigator *navigator = window->navigator();
        return navigator && qobject_cast<SongLibraryPage *>(navigator->currentWidget()) &&
               navigator->currentWidget()->isVisible();
    }, 30000);
    // Read before the waits below, so that settling and tearing down do not count.
    const double seconds = double(timer.nsecsElapsed()) / 1e9;

    // Let the background revalidation end before the window goes.
    (void)QTest::qWaitFor([&] { return !window->accountGate()->isLoading(); }, 15000);
    QTest::qWait(start == Start::offlineCached ? 50 : 300);
    // The window was built on a reference to the services and must go first. The stores are read
    // next, and only then are the services destroyed.
    window.reset();
    // The next start finds what this one stored (a refreshed session, the cache).
    disk.preferences = keptPreferences->values;
    disk.secrets = keptSecrets->values;
    services.reset();
    // A negative result marks a start that timed out; gateToLibrary() turns it into a benchmark
    // error instead of a sample.
    return shown ? seconds : -1;
}

void gateToLibrary(benchmark::State &state, Start start)
{
    Fixture &f = fixture();
    Machine &disk = machine();
    // One library directory serves all starts of a benchmark, including the preparing one, so
    // later starts open a library that already exists.
    QTemporaryDir libraryDirectory;
    const SupabaseConfig config = configFor(f);
    // A cached start needs one before it that stored the memberships.
    if (start != Start::onlineFirstTime && !hasCachedMemberships(disk.preferences))
        startOnce(config, disk, Start::onlineFirstTime, libraryDirectory.path());
    // Read while the server is running. The restart below uses the same port because the fixture's
    // client was built once with this address.
    const int port = f.server.url().port();
    // Stopped only after the preparing start above, which has to reach the server to load the
    // memberships.
    if (start == Start::offlineCached)
        f.server.stopServer();

    std::vector<double> latencies;
    for (auto _ : state) {
        const double seconds = startOnce(config, disk, start, libraryDirectory.path());
        if (seconds < 0) {
            state.SkipWithError("the library did not show");
            break;
        }
        latencies.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    reportPercentiles(state, latencies);

    // Also runs after a failed iteration, so that the server is back for whatever benchmark comes
    // next.
    if (start == Start::offlineCached) {
        const QString failure = f.server.start({QStringLiteral("--port"), QString::number(port), QStringLiteral("--autoconfirm"),
                                                QStringLiteral("--password-hashing"), QStringLiteral("minimal"),
                                                QStringLiteral("--sign-in-rate-limit"), QStringLiteral("100000")});
        if (!failure.isEmpty())
            fail(failure);
    }
}

void BM_GateToLibraryOnlineFirstStart(benchmark::State &state) { gateToLibrary(state, Start::onlineFirstTime); }
void BM_GateToLibraryOnlineCached(benchmark::State &state) { gateToLibrary(state, Start::onlineCached); }
void BM_GateToLibraryOfflineCached(benchmark::State &state) { gateToLibrary(state, Start::offlineCached); }
// In the registered order this benchmark leaves cached memberships behind, and the two after it
// need no preparing start. Run alone through a filter, they make one themselves.
BENCHMARK(BM_GateToLibraryOnlineFirstStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_GateToLibraryOnlineCached)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_GateToLibraryOfflineCached)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    // The platform plugin is chosen when QApplication is constructed, so the default has to be set
    // before it. A value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    applyMarvolaTheme();
    // Takes the benchmark's own flags out of argv; whatever is left over is then reported as
    // unknown and ends the program before a server is started.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    try {
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "marvola-account-bench: %s\n", error.what());
        running.reset();
        return 1;
    }
    benchmark::Shutdown();
    // Must happen here, while `app` still exists, since the fixture holds Qt objects.
    running.reset(); // stops the server and its cluster
    return 0;
}
