// marvola-server under a client's load: a real PostgreSQL cluster and the
// server, started once, called over HTTPS with keep-alive from one client.

#include "backend/support/local_server.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace marvola::testing;
using Json = nlohmann::json;

namespace {

// What the server benchmarks share: the running server, the id of the one user created on it, and
// the organization that user made. The owner's id serves as the source of access tokens, as the
// "sub" claim in SQL, and as created_by of the setlist.
struct Band {
    LocalServer server;
    QString owner;
    QString organization;
};

// Empty until the first call of band(). main resets it before returning, so that the server goes
// down while the QCoreApplication still exists; left alone, this static would be destroyed only
// after main's locals.
std::unique_ptr<Band> running;

// One server for all the benchmarks; starting a cluster takes seconds.
Band &band()
{
    // The Band is filled in a local and moved into running at the end, so an exception on the way
    // leaves running empty and no caller gets a half-made one.
    if (!running) {
        auto created = std::make_unique<Band>();
        const QString failure = created->server.start();
        // start() answers with an empty string on success. Without a server there is nothing to
        // measure, so the process ends at once with the reason on stderr.
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(failure));
            std::abort();
        }
        created->owner = created->server.createUser(QStringLiteral("owner@band.test"));
        HttpCall call;
        call.method = "POST";
        call.path = QStringLiteral("/rest/v1/rpc/create_organization");
        call.body = R"({"organization_name": "Benchmark Band"})";
        call.bearer = created->server.accessToken(created->owner);
        // The answer is a bare JSON string, not an object; get throws if it holds anything else.
        created->organization = QString::fromStdString(created->server.call(call).json.get<std::string>());
        running = std::move(created);
    }
    return *running;
}

// The request body for creating one song. A fresh UUID serves as the mutation id and, behind
// "song-", as the local id, so each call describes a new song and not a repeat of the last.
QByteArray songCreation(const QString &organization)
{
    const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    // nlohmann::json turns a braced list into an object only if every element is a pair that
    // begins with a string. Adding a third value to one entry would silently turn the whole level
    // into an array.
    return QByteArray::fromStdString(Json{
        {"new_mutation_id", id},
        {"new_entity_type", "song"},
        {"new_mutation_kind", "create"},
        {"new_payload",
         {{"local_id", "song-" + id}, {"server_id", nullptr}, {"organization_id", organization.toStdString()},
          {"title", "Benchmark song"}, {"artist", "The Band"}, {"status", "active"}, {"trashed_at", nullptr},
          {"created_by", "device"}, {"created_at", "2026-12-01T10:00:00Z"}, {"local_updated_at", "2026-12-01T10:00:00Z"}}},
        {"expected_server_updated_at", nullptr}}
                                          .dump());
}

// Times one complete HTTPS call for each song. The token is obtained once, ahead of the loop, and
// the organization gains a song with every successful pass.
void BM_ApplySongMutationOverHttps(benchmark::State &state)
{
    Band &b = band();
    HttpCall call;
    call.method = "POST";
    call.path = QStringLiteral("/rest/v1/rpc/apply_song_mutation");
    call.bearer = b.server.accessToken(b.owner);
    for (auto _ : state) {
        // Making the UUID and serializing the JSON is the client's work, so it is kept off the
        // clock.
        state.PauseTiming();
        call.body = songCreation(b.organization);
        state.ResumeTiming();
        const HttpAnswer answer = b.server.call(call);
        if (answer.status != 200) {
            // SkipWithError only marks the run as failed; the break is what leaves the loop.
            state.SkipWithError(answer.body.constData());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApplySongMutationOverHttps)->Unit(benchmark::kMicrosecond)->MinTime(3);

// The library may enter this function more than once in a run, so the workspace is built in the
// initializer of a static, which runs a single time. It also finishes before the timed loop
// begins.
void BM_PullTenThousandSongWorkspace(benchmark::State &state)
{
    Band &b = band();
    // A second workspace of exactly 10,000 songs with a revision each, made in SQL.
    static const QString workspace = [&b] {
        auto &db = b.server.database();
        // The third argument of set_config, false, keeps the claims for the session and not just
        // for this transaction. The batches below depend on that, as they call apply_song_mutation
        // without setting the claims again.
        const QString id = QString::fromStdString(
            db.query(QStringLiteral("SELECT set_config('request.jwt.claims', $1, false), "
                                    "public.create_organization('Ten Thousand') AS id"),
                     {QString::fromStdString(Json{{"sub", b.owner.toStdString()}, {"role", "authenticated"}}.dump())})[0]["id"]
                .get<std::string>());
        // In batches: each song takes a lock until its transaction ends.
        for (int first = 1; first <= 10000; first += 100) {
            // A DO block takes no bound parameters, so the organization and the range are put into
            // the text: the first pass covers 1..100, the last 9901..10000. Each song is created
            // ahead of the revision that names it in song_local_id. The doubled backslash reaches
            // PostgreSQL as \n, which the E'' string turns into a line break.
            db.query(QStringLiteral(
                         "DO $$ DECLARE i int; BEGIN FOR i IN %2..%3 LOOP "
                         "PERFORM public.apply_song_mutation('pull-song-' || i, 'song', 'create', jsonb_build_object("
                         "'local_id', 'pull-song-' || i, 'server_id', null, 'organization_id', '%1', 'title', 'Song ' || i, "
                         "'artist', 'The Band', 'status', 'active', 'trashed_at', null, 'created_by', 'device', "
                         "'created_at', '2026-12-01T10:00:00Z', 'local_updated_at', '2026-12-01T10:00:00Z'), null); "
                         "PERFORM public.apply_song_mutation('pull-revision-' || i, 'song_revision', 'create', jsonb_build_object("
                         "'local_id', 'pull-revision-' || i, 'server_id', null, 'song_local_id', 'pull-song-' || i, "
                         "'revision_number', 1, 'title', 'Song ' || i, 'artist', 'The Band', "
                         "'chordpro_content', '{title: Song ' || i || E'}\\n[G]Amazing [C]grace, how [G]sweet the [D]sound', "
                         "'original_key', 'G', 'detected_key', null, 'key_detection_confidence', null, "
                         "'preferred_accidentals', 'flats', 'bpm', 72, 'time_signature', '3/4', 'duration_seconds', 240, "
                         "'spotify_track_uri', null, 'spotify_url', null, 'tags', '[\"hymn\"]'::jsonb, "
                         "'change_summary', 'First', 'created_by', 'device', 'created_at', '2026-12-01T10:00:00Z'), null); "
                         "END LOOP; END $$")
                         .arg(id).arg(first).arg(first + 99));
        }
        return id;
    }();
    HttpCall call;
    call.method = "POST";
    call.path = QStringLiteral("/rest/v1/rpc/pull_organization_songs");
    call.bearer = b.server.accessToken(b.owner);
    call.body = QByteArray::fromStdString(Json{{"target_organization_id", workspace.toStdString()}}.dump());
    // Sum of the body sizes over all passes, from which the library derives bytes per second.
    qint64 bytes = 0;
    for (auto _ : state) {
        const HttpAnswer answer = b.server.call(call, 120000);
        if (answer.status != 200) {
            // Cut to 500 bytes, since the body may be long. The temporary lives until the end of
            // the statement, so the pointer is valid during the call.
            state.SkipWithError(answer.body.left(500).constData());
            break;
        }
        bytes += answer.body.size();
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_PullTenThousandSongWorkspace)->Unit(benchmark::kMillisecond)->Iterations(5);

// From the statement that commits a music director's change to the event in
// a member's realtime socket (the statement's own commit included).
void BM_RealtimeOverrideLatency(benchmark::State &state)
{
    Band &b = band();
    auto &db = b.server.database();
    // The claims are set here as well because a filter can run this benchmark without the one
    // above.
    db.query(QStringLiteral("SELECT set_config('request.jwt.claims', $1, false)"),
             {QString::fromStdString(Json{{"sub", b.owner.toStdString()}, {"role", "authenticated"}}.dump())});
    const QString org = b.organization;
    // Kept for its answer: the setlist item below needs the server's id of the song, found at
    // snapshot.id, and not the local id sent here.
    const Json song = db.query(QStringLiteral(
        "SELECT public.apply_song_mutation('latency-song', 'song', 'create', jsonb_build_object('local_id', 'latency-song', "
        "'server_id', null, 'organization_id', $1::text, 'title', 'Latency', 'artist', 'The Band', 'status', 'active', "
        "'trashed_at', null, 'created_by', 'device', 'created_at', '2026-12-01T10:00:00Z', "
        "'local_updated_at', '2026-12-01T10:00:00Z'), null) AS answer"), {org})[0]["answer"];
    // The revision's answer nests one level deeper than the song's: its id is at
    // snapshot.revision.id.
    const Json revision = db.query(QStringLiteral(
        "SELECT public.apply_song_mutation('latency-revision', 'song_revision', 'create', jsonb_build_object("
        "'local_id', 'latency-revision', 'server_id', null, 'song_local_id', 'latency-song', 'revision_number', 1, "
        "'title', 'Latency', 'artist', 'The Band', 'chordpro_content', '[G]Hello', 'original_key', 'G', "
        "'detected_key', null, 'key_detection_confidence', null, 'preferred_accidentals', 'flats', 'bpm', 72, "
        "'time_signature', '4/4', 'duration_seconds', 200, 'spotify_track_uri', null, 'spotify_url', null, "
        "'tags', '[]'::jsonb, 'change_summary', null, 'created_by', 'device', 'created_at', '2026-12-01T10:00:00Z'), null) AS answer"))[0]["answer"];
    // The setlist and its item are inserted straight into the tables, in this order, because the
    // item refers to the setlist, the song and the revision by their server ids.
    const QString setlist = QString::fromStdString(db.query(QStringLiteral(
        "INSERT INTO public.setlists (organization_id, name, status, created_by) VALUES ($1::uuid, 'Latency', 'draft', $2) "
        "RETURNING id"), {org, b.owner})[0]["id"].get<std::string>());
    const QString item = QString::fromStdString(db.query(QStringLiteral(
        "INSERT INTO public.setlist_items (setlist_id, song_id, song_revision_id, position) VALUES ($1::uuid, $2::uuid, $3::uuid, 0) "
        "RETURNING id"), {setlist, QString::fromStdString(song["snapshot"]["id"].get<std::string>()),
                          QString::fromStdString(revision["snapshot"]["revision"]["id"].get<std::string>())})[0]["id"].get<std::string>());

    QWebSocket socket;
    socket.setSslConfiguration(b.server.tls());
    QUrl url = b.server.url();
    url.setScheme(QStringLiteral("wss"));
    url.setPath(QStringLiteral("/realtime/v1/websocket"));
    url.setQuery(QStringLiteral("apikey=%1&vsn=1.0.0").arg(b.server.publishableKey()));
    QList<Json> frames;
    // With exceptions turned off, a frame that is not valid JSON becomes a discarded value instead
    // of throwing out of a Qt signal handler. It still counts as a frame.
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&frames](const QString &text) {
        frames.append(Json::parse(text.toStdString(), nullptr, false));
    });
    socket.open(url);
    // open() only starts the handshake and connected is emitted later from the event loop, so a
    // spy made after open() still sees it.
    QSignalSpy connected(&socket, &QWebSocket::connected);
    if (!connected.wait(10000)) {
        state.SkipWithError("the realtime socket did not open");
        return;
    }
    // The filter limits the subscription to overrides of this one setlist item, so changes to
    // other items bring no events that could be taken for the measured one.
    const Json join{{"topic", "realtime:latency"}, {"event", "phx_join"}, {"ref", "1"},
                    {"payload", {{"access_token", b.server.accessToken(b.owner).toStdString()},
                                 {"config", {{"postgres_changes", Json::array({{{"event", "*"}, {"schema", "public"},
                                     {"table", "shared_setlist_overrides"}, {"filter", "setlist_item_id=eq." + item.toStdString()}}})}}}}}};
    socket.sendTextMessage(QString::fromStdString(join.dump()));
    // Looks at all frames since the last clear, so other messages may arrive before or after the
    // change. is_object() has to come first, as value() throws on anything that is not an object.
    const auto changeArrived = [&frames] {
        for (const Json &frame : frames) {
            if (frame.is_object() && frame.value("event", std::string()) == "postgres_changes")
                return true;
        }
        return false;
    };
    // The first update must not be made before the subscription is in place, or its event could be
    // missed. Two frames of any kind are taken as the answer to the join; qWaitFor runs the event
    // loop that delivers them.
    if (!QTest::qWaitFor([&] { return frames.size() >= 2; }, 10000)) {
        state.SkipWithError("no answer to the join");
        return;
    }

    // One entry in seconds for each finished pass. Its size also picks the next key, so it must
    // grow by exactly one each time.
    std::vector<double> latencies;
    // Sent along with each update and then replaced by the state_version in the answer: the first
    // call sends 0, the second whatever the first one returned.
    qint64 version = 0;
    // Taken in turn (A, Bb, C, D, then A again), so that each update differs from the one before
    // it.
    const char *keys[] = {"A", "Bb", "C", "D"};
    for (auto _ : state) {
        // Without this, the event of the previous pass would satisfy changeArrived at once and the
        // measured time would be nearly that of the statement alone.
        frames.clear();
        QElapsedTimer timer;
        timer.start();
        const Json answer = db.query(QStringLiteral("SELECT public.update_shared_setlist_override($1::uuid, $2::bigint, $3) AS answer"),
                                     {item, QString::number(version), QString::fromLatin1(keys[latencies.size() % 4])})[0]["answer"];
        version = answer["override"]["state_version"].get<qint64>();
        if (!QTest::qWaitFor(changeArrived, 5000)) {
            state.SkipWithError("a change never arrived");
            break;
        }
        // SetIterationTime expects seconds; the counters below multiply by 1000 to show
        // milliseconds.
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        latencies.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    // If the first pass fails there are no samples, and the indexing below would read past the
    // end. With all 200 samples the median is element 100 and the 95th percentile element 200 * 95
    // / 100 = 190 of the sorted list.
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        state.counters["median_ms"] = latencies[latencies.size() / 2] * 1000;
        state.counters["p95_ms"] = latencies[latencies.size() * 95 / 100] * 1000;
    }
}
// Manual time makes the reported figure come from SetIterationTime, leaving out the clearing of
// frames and other bookkeeping. The fixed count gives the percentiles a known number of samples.
BENCHMARK(BM_RealtimeOverrideLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

// The application object comes first because the sockets and the waits in the benchmarks need Qt's
// event loop. Both ways out after the benchmarks have started reset running.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    try {
        benchmark::RunSpecifiedBenchmarks();
    } catch (const marvola::Error &error) {
        std::fprintf(stderr, "marvola-server-bench: %s\n", qPrintable(error.message()));
        running.reset();
        return 1;
    }
    benchmark::Shutdown();
    running.reset(); // stops the server and its cluster
    return 0;
}
