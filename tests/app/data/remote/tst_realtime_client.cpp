// The realtime client against the real server: another user's row changes
// reach the subscriber, the channel comes back after the server restarts,
// removal stops delivery, refreshed tokens keep the feed alive. A stub server
// over the same certificate checks garbage frames and missed heartbeats.

#include "app/data/remote/realtime_client.h"
#include "backend/support/local_server.h"

#include <QCoro/QCoroTask>
#include "app/data/remote/run_task.h"
#include <QDir>
#include <QRandomGenerator>
#include <QFile>
#include <QSignalSpy>
#include <QSslKey>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <memory>

using namespace marvola;
using namespace marvola::server;
using namespace marvola::testing;
using namespace std::chrono_literals;

namespace {

// The tests against the real server bind to this table; the stub tests use a table named t
// instead.
const QString overridesTable = QStringLiteral("shared_setlist_overrides");

// Binding callbacks append here through a reference, so an instance must stay in place while its
// channel can still deliver. The cast in count() turns the list's qsizetype into int, the type of
// the literals it is compared with.
struct Received {
    QList<PostgresChange> changes;
    int count() const { return int(changes.size()); }
};

// A channel's status changes as they came.
struct StatusLog {
    // Both lists grow together, one entry per signal, so the index of a status also finds its
    // message.
    QList<RealtimeStatus> statuses;
    QStringList messages;
    void attach(RealtimeChannel *channel)
    {
        // The channel is sender and context at once, so the connection ends with the channel. The
        // lambda holds this log's address, so the log must not be copied or moved after attach().
        QObject::connect(channel, &RealtimeChannel::statusChanged, channel,
                         [this](RealtimeStatus status, const QString &message) {
                             statuses.append(status);
                             messages.append(message);
                         });
    }
};

// A TLS WebSocket server with the local server's own certificate, speaking
// just enough Phoenix to accept a join.
class StubRealtimeServer : public QObject {
public:
    // Takes the certificate and key from the real server's data directory, so a client set up with
    // that server's TLS configuration accepts this one too. If either file can't be opened, the
    // socket still listens but has no certificate to show in a handshake.
    explicit StubRealtimeServer(const QString &dataDirectory)
        : m_server(QStringLiteral("stub"), QWebSocketServer::SecureMode)
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        QFile cert(QDir(dataDirectory).filePath(QStringLiteral("tls/server.pem")));
        QFile key(QDir(dataDirectory).filePath(QStringLiteral("tls/server-key.pem")));
        if (cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
            const auto chain = QSslCertificate::fromData(cert.readAll());
            if (!chain.isEmpty())
                tls.setLocalCertificate(chain.front());
            // Read once into a buffer, because a second readAll() on the same file would return
            // nothing and the RSA attempt below needs the same bytes.
            const QByteArray keyPem = key.readAll();
            // QSslKey has to be told the algorithm and is null when the PEM doesn't fit it, so the
            // key is tried as EC first and then as RSA.
            QSslKey privateKey(keyPem, QSsl::Ec);
            if (privateKey.isNull())
                privateKey = QSslKey(keyPem, QSsl::Rsa);
            tls.setPrivateKey(privateKey);
        }
        m_server.setSslConfiguration(tls);
        // Port 0 lets the system choose a free port, which url() then reads back. A failed listen
        // shows only through listening(), so each test checks that first.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            // One signal may stand for several waiting sockets, so the queue is emptied until it
            // returns null.
            while (QWebSocket *socket = m_server.nextPendingConnection()) {
                // Nothing deletes a socket earlier, so one from a dropped connection lives on as a
                // child of the stub.
                socket->setParent(this);
                // Counts handshakes and never goes down, so a value of 2 means that the client
                // came back, not that two sockets are open.
                ++connections;
                connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &text) {
                    onText(socket, text);
                });
            }
        });
    }

    QUrl url() const
    {
        // The scheme is https because the client takes the server's base address and derives the
        // wss address from it, as socketUrlCarriesKeyAndVersion() shows.
        return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_server.serverPort()));
    }
    bool listening() const { return m_server.isListening(); }

    QList<QByteArray> garbage;      // sent right after the join reply
    // When false, beats are still counted but get no reply, while joins are answered as usual.
    // That makes the link look dead to the client although the socket stays open.
    bool answerHeartbeats = true;
    int connections = 0;
    int heartbeats = 0;
    int joins = 0;

private:
    // Answers two events, heartbeat and phx_join, and drops everything else. A join sets off a
    // fixed sequence on the same socket: the reply with the binding ids, then the garbage frames,
    // then one good change.
    void onText(QWebSocket *socket, const QString &text)
    {
        // With exceptions turned off, bad text gives a discarded value, for which is_object() is
        // false, so it leaves at the next check.
        const Json frame = Json::parse(text.toStdString(), nullptr, false);
        if (!frame.is_object() || !frame.contains("event") || !frame["event"].is_string())
            return;
        const std::string event = frame["event"].get<std::string>();
        if (event == "heartbeat") {
            ++heartbeats;
            if (answerHeartbeats)
                reply(socket, frame, Json::object());
        } else if (event == "phx_join") {
            ++joins;
            // The client lists its bindings in the join itself. The frame is const, so these
            // lookups need the keys to exist; a join without payload, config and postgres_changes
            // breaks the precondition.
            const Json bindings = frame["payload"]["config"]["postgres_changes"];
            Json answered = Json::array();
            // Ids follow the order of the bindings: three bindings get 100, 101 and 102. The good
            // change below names only 100, so it belongs to the first binding registered.
            for (size_t i = 0; i < bindings.size(); ++i)
                answered.push_back({{"id", 100 + int(i)}});
            // Must go out before any change, since the client learns from this reply which id
            // belongs to which binding.
            reply(socket, frame, {{"postgres_changes", answered}});
            for (const QByteArray &text : std::as_const(garbage))
                socket->sendTextMessage(QString::fromUtf8(text));
            // A good change after the garbage shows the client still reads.
            socket->sendTextMessage(QString::fromStdString(
                Json{{"topic", frame["topic"]},
                     {"event", "postgres_changes"},
                     {"payload", {{"ids", {100}},
                                  {"data", {{"schema", "public"}, {"table", "t"}, {"type", "INSERT"},
                                            {"commit_timestamp", "2026-01-02T03:04:05Z"},
                                            {"record", {{"id", "after-garbage"}}}}}}},
                     {"ref", nullptr}}.dump()));
        }
    }
    // Echoes the topic and ref of the request, by which the client can match the answer to what it
    // sent. A request without a ref is answered with a null one.
    static void reply(QWebSocket *socket, const Json &frame, const Json &response)
    {
        socket->sendTextMessage(QString::fromStdString(
            Json{{"topic", frame["topic"]},
                 {"event", "phx_reply"},
                 {"payload", {{"status", "ok"}, {"response", response}}},
                 {"ref", frame.value("ref", Json())}}.dump()));
    }

    QWebSocketServer m_server;
};

// The task is moved because QCoro tasks can't be copied. Returning the result of a void call is
// legal, so this works for Task<void> as well.
template <typename T>
T run(QCoro::Task<T> task)
{
    return marvola::testing::runTask(std::move(task));
}

} // namespace

// All tests share one server, one owner who writes and one member who listens. Each test that
// writes takes its own setlist items, so it starts from an untouched override and no other test's
// changes match its filter. Qt Test runs the slots in the order they are declared, which the
// restart test depends on.
class TestRealtimeClient : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Sweeps every second, so an expired token closes its channel quickly;
        // silent sockets are closed after four seconds.
        qputenv("MARVOLA_SERVER_REALTIME_TIMEOUT", "4");
        // start() returns an error text, empty on success. When a check fails in initTestCase(),
        // Qt Test skips the test functions.
        const QString failure = m_server.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        m_owner = m_server.createUser(QStringLiteral("owner@band.test"));
        m_member = m_server.createUser(QStringLiteral("member@band.test"));
        PgConnection &db = m_server.database();
        {
            // Writes as the owner, under the authenticated role and the owner's claims. The order
            // is fixed by what each row refers to: band, song, revision, setlist, items.
            RequestTransaction owner(db, RequestRole::authenticated, claimsOf(m_owner));
            m_band = text(owner.query(QStringLiteral("SELECT public.create_organization('Band') AS id"))[0]["id"]);
            owner.query(QStringLiteral(R"SQL(SELECT public.apply_song_mutation('create-song', 'song', 'create', jsonb_build_object(
                'local_id', 'song-1', 'server_id', null, 'organization_id', $1::uuid, 'title', 'First', 'artist', 'The Band',
                'status', 'active', 'trashed_at', null, 'created_by', 'x', 'created_at', '2026-01-02T03:04:05Z',
                'local_updated_at', '2026-01-02T03:04:05Z'), null))SQL"), {m_band});
            // The revision finds its song through song_local_id, which repeats the local_id song-1
            // given above, so the song has to be created first.
            owner.query(QStringLiteral(R"SQL(SELECT public.apply_song_mutation('create-revision', 'song_revision', 'create', jsonb_build_object(
                'local_id', 'revision-1', 'server_id', null, 'song_local_id', 'song-1', 'revision_number', 1, 'title', 'First',
                'artist', 'The Band', 'chordpro_content', '[G]Hello', 'original_key', 'G', 'detected_key', 'G',
                'key_detection_confidence', 0.9, 'preferred_accidentals', 'auto', 'bpm', 120, 'time_signature', '4/4',
                'duration_seconds', 200, 'spotify_track_uri', null, 'spotify_url', null, 'tags', '[]'::jsonb,
                'change_summary', null, 'created_by', 'x', 'created_at', '2026-01-02T03:04:05Z'), null))SQL"));
            // The mutations were given local ids only. The setlist items need the ids of the
            // database rows, so these are read back here.
            const Json song = owner.query(QStringLiteral("SELECT id, current_revision_id FROM public.songs WHERE organization_id = $1"), {m_band});
            QCOMPARE(song.size(), 1u);
            const QString setlist = text(owner.query(QStringLiteral(
                "INSERT INTO public.setlists (organization_id, name, status, created_by) VALUES ($1, 'Sunday', 'draft', $2) RETURNING id"),
                {m_band, m_owner})[0]["id"]);
            // Makes twelve items at positions 0 to 11 and keeps their ids for nextItem(). A full
            // run takes seven of them; a new test that needs items draws from the rest.
            for (int position = 0; position < 12; ++position) {
                m_items.append(text(owner.query(QStringLiteral(
                    "INSERT INTO public.setlist_items (setlist_id, song_id, song_revision_id, position) VALUES ($1, $2, $3, $4) RETURNING id"),
                    {setlist, text(song[0]["id"]), text(song[0]["current_revision_id"]), QString::number(position)})[0]["id"]));
            }
            // Until this commit no other connection can see the rows, and the API calls in the
            // tests would not find the items.
            owner.commit();
        }
        // Goes through the connection directly, not through the owner's claims, and only after the
        // owner's transaction object is gone, since both use the same connection.
        db.query(QStringLiteral("INSERT INTO public.organization_members (organization_id, user_id, role, status) VALUES ($1, $2, 'member', 'active')"),
                 {m_band, m_member});
    }

    void cleanupTestCase()
    {
        // Removed only after the last test, so the server started again by the restart test still
        // gets the same timeout.
        qunsetenv("MARVOLA_SERVER_REALTIME_TIMEOUT");
    }

    void socketUrlCarriesKeyAndVersion()
    {
        WebSocketRealtimeClient client(QUrl(QStringLiteral("https://example.test:8443/")), QStringLiteral("sb_publishable_abc"),
                                       QSslConfiguration::defaultConfiguration(), {});
        // The https scheme becomes wss, the port is kept, and the trailing slash of the base
        // address does not lead to a double slash before realtime.
        QCOMPARE(client.socketUrl(),
                 QUrl(QStringLiteral("wss://example.test:8443/realtime/v1/websocket?apikey=sb_publishable_abc&vsn=1.0.0")));
        // Created channels do not connect anything yet.
        client.channel(QStringLiteral("idle"));
        // Asking twice for one name must give the same object, not a second channel on the same
        // topic.
        QCOMPARE(client.channel(QStringLiteral("idle")), client.channel(QStringLiteral("idle")));
        QVERIFY(!client.isConnected());
    }

    // The column frame says whether the text parses as a Phoenix frame, and change whether its
    // payload then reads as a row change. The second is only compared when the first holds, so
    // rows that are no frame carry false for both.
    void framesAreReadTotally_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("frame");
        QTest::addColumn<bool>("change");
        QTest::newRow("change") << QByteArray(R"({"topic":"realtime:a","event":"postgres_changes","ref":null,"payload":{"ids":[1,2],"data":{"type":"DELETE","old_record":{"id":"x"}}}})") << true << true;
        // A ref that is a number instead of text must not cost the whole frame. The payload has
        // neither ids nor data, so it is no change.
        QTest::newRow("numeric ref") << QByteArray(R"({"topic":"realtime:a","event":"phx_reply","ref":7,"payload":{"status":"ok"}})") << true << false;
        // Version 2 of the Phoenix protocol sends arrays like this one. The client asks for
        // vsn=1.0.0 in its address, so only objects count as frames.
        QTest::newRow("array framing") << QByteArray(R"([null,"1","realtime:a","phx_reply",{}])") << false << false;
        QTest::newRow("topic not text") << QByteArray(R"({"topic":1,"event":"x"})") << false << false;
        QTest::newRow("no event") << QByteArray(R"({"topic":"t"})") << false << false;
        // The frame itself is sound here; only the change reader turns it down, because of the
        // type. The next two rows work the same way with a wrong ids value and a wrong payload.
        QTest::newRow("unknown change type") << QByteArray(R"({"topic":"t","event":"postgres_changes","payload":{"ids":[1],"data":{"type":"TRUNCATE"}}})") << true << false;
        QTest::newRow("ids not a list") << QByteArray(R"({"topic":"t","event":"postgres_changes","payload":{"ids":1,"data":{"type":"INSERT"}}})") << true << false;
        QTest::newRow("payload not an object") << QByteArray(R"({"topic":"t","event":"postgres_changes","payload":"x"})") << true << false;
        QTest::newRow("truncated") << QByteArray("{\"topic\":\"t\",\"event\":\"postgres_cha") << false << false;
        QTest::newRow("invalid UTF-8") << QByteArray("{\"topic\":\"\xff\",\"event\":\"x\"}") << false << false;
        QTest::newRow("empty") << QByteArray() << false << false;
    }
    void framesAreReadTotally()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, frame);
        QFETCH(bool, change);
        const auto read = realtime::parsePhoenixFrame(text);
        QCOMPARE(read.has_value(), frame);
        if (read)
            QCOMPARE(realtime::readChangeMessage(read->payload).has_value(), change);
        // Every prefix and byte flip of the text reads without crashing.
        QRandomGenerator random(42);
        // For the text abc and i = 1, the mutated text is a, a random byte, then c, and the prefix
        // is a. The last round, i = 3, leaves the text whole. The fixed seed above repeats the
        // same bytes on each run, so a failure can be reproduced.
        for (int i = 0; i <= text.size(); ++i) {
            QByteArray mutated = text.left(i);
            if (i < text.size())
                mutated.append(char(random.bounded(256)));
            mutated.append(text.mid(i + 1));
            if (const auto other = realtime::parsePhoenixFrame(mutated)) {
                // The results are dropped on purpose: a mutated text may or may not still be
                // valid, and what counts is that each reader returns. All readers get the payload
                // whatever the event says.
                realtime::readChangeMessage(other->payload);
                realtime::readSystemMessage(other->payload);
                if (const auto reply = realtime::readReply(other->payload))
                    realtime::readSubscriptionIds(reply->response, 2);
                realtime::readReason(other->payload);
            }
            realtime::parsePhoenixFrame(text.left(i));
        }
    }

    void receivesAnotherUsersChanges()
    {
        const QString item = nextItem();
        auto client = memberClient();
        RealtimeChannel *channel = client->channel(QStringLiteral("overrides-") + item);
        Received all;
        Received inserts;
        Received updates;
        // Declared after the lists, so it is destroyed before them, and with it goes the binding
        // of every callback that refers to them.
        QObject context;
        // A failing callback is recorded and does not keep the others from running.
        channel->onPostgresChanges(QStringLiteral("*"), QStringLiteral("public"), overridesTable, itemFilter(item), &context,
                                   [](const PostgresChange &) { throw std::runtime_error("listener failed"); });
        channel->onPostgresChanges(QStringLiteral("*"), QStringLiteral("public"), overridesTable, itemFilter(item), &context,
                                   [&](const PostgresChange &change) { all.changes.append(change); });
        channel->onPostgresChanges(QStringLiteral("INSERT"), QStringLiteral("public"), overridesTable, itemFilter(item), &context,
                                   [&](const PostgresChange &change) { inserts.changes.append(change); });
        channel->onPostgresChanges(QStringLiteral("UPDATE"), QStringLiteral("public"), overridesTable, itemFilter(item), &context,
                                   [&](const PostgresChange &change) { updates.changes.append(change); });
        // Bindings have to be registered before this call, because the join message carries them
        // to the server.
        channel->subscribe();
        QTRY_COMPARE_WITH_TIMEOUT(channel->status(), RealtimeStatus::subscribed, 15000);

        // Base version 0 means that no override exists yet, so this write inserts the row. The
        // next one passes 1, the version this write left behind, and updates it.
        QCOMPARE(setOverride(item, 0, "A", 2), 200);
        QTRY_COMPARE_WITH_TIMEOUT(all.count(), 1, 15000);
        // A copy, because the list grows with the next change and a reference into it could then
        // dangle.
        const PostgresChange inserted = all.changes[0];
        QCOMPARE(inserted.type, QStringLiteral("INSERT"));
        QCOMPARE(inserted.schema, QStringLiteral("public"));
        QCOMPARE(inserted.table, overridesTable);
        QCOMPARE(inserted.record["setlist_item_id"], Json(item.toStdString()));
        QCOMPARE(inserted.record["performance_key"], Json("A"));
        QCOMPARE(inserted.record["shared_capo"], Json(2));
        // The writer is the owner while the client is signed in as the member, so the change did
        // cross from one user to another.
        QCOMPARE(inserted.record["updated_by"], Json(m_owner.toStdString()));
        // The server's clock sets the exact time, so the test only asks that a real time was read
        // and not the epoch.
        QVERIFY(inserted.commitTimestamp > Timestamp::fromMicrosecondsSinceEpoch(0));

        QCOMPARE(setOverride(item, 1, "Bb", 3), 200);
        QTRY_COMPARE_WITH_TIMEOUT(all.count(), 2, 15000);
        const PostgresChange updated = all.changes[1];
        QCOMPARE(updated.type, QStringLiteral("UPDATE"));
        QCOMPARE(updated.record["performance_key"], Json("Bb"));
        QCOMPARE(updated.record["shared_capo"], Json(3));
        // The old record holds only the item's id, not the earlier key A or capo 2. Code that
        // needs the previous values can't get them from here.
        QCOMPARE(updated.oldRecord, Json({{"setlist_item_id", item.toStdString()}}));

        // Each binding saw only its own kind of event.
        QCOMPARE(inserts.count(), 1);
        // Both writes have arrived by now, so a binding that ignored its event name would hold two
        // changes instead of one.
        QCOMPARE(inserts.changes[0].type, QStringLiteral("INSERT"));
        QCOMPARE(updates.count(), 1);
        QCOMPARE(updates.changes[0].type, QStringLiteral("UPDATE"));
        run(client->removeChannel(channel));
    }

    // Both channels share one client and one table, so only the filter on the item can keep their
    // changes apart.
    void anotherItemsChangesDoNotArrive()
    {
        const QString watched = nextItem();
        const QString other = nextItem();
        auto client = memberClient();
        Received watchedChanges;
        Received otherChanges;
        RealtimeChannel *first = client->channel(QStringLiteral("watched"));
        first->onPostgresChanges(QStringLiteral("*"), QStringLiteral("public"), overridesTable, itemFilter(watched), this,
                                 [&](const PostgresChange &change) { watchedChanges.changes.append(change); });
        RealtimeChannel *second = client->channel(QStringLiteral("other"));
        second->onPostgresChanges(QStringLiteral("*"), QStringLiteral("public"), overridesTable, itemFilter(other), this,
                                  [&](const PostgresChange &change) { otherChanges.changes.append(change); });
        first->subscribe();
        second->subscribe();
        QTRY_COMPARE_WITH_TIMEOUT(first->status(), RealtimeStatus::subscribed, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(second->status(), RealtimeStatus::subscribed, 15000);
        QCOMPARE(setOverride(other, 0, "E", 0), 200);
        QTRY_COMPARE_WITH_TIMEOUT(otherChanges.count(), 1, 15000);
        // Zero means something only after the wait above: the write has travelled the whole way to
        // the other channel by then.
        QCOMPARE(watchedChanges.count(), 0);
        QCOMPARE(otherChanges.changes[0].record["setlist_item_id"], Json(other.toStdString()));
    }

    void refusedJoinReportsAChannelErrorAndRetries()
    {
        const QString item = nextItem();
        // An hour past its expiry, so the server refuses the join itself.
        // refreshedTokenKeepsTheFeed() uses a token that is still accepted at first.
        const QString expired = m_server.tokens().sign(
            Json{{"sub", m_member.toStdString()}, {"role", "authenticated"}, {"exp", QDateTime::currentSecsSinceEpoch() - 3600}});
        WebSocketRealtimeClient client(m_server.url(), m_server.publishableKey(), m_server.tls(), [expired] { return expired; });
        speedUp(client);
        RealtimeChannel *channel = client.channel(QStringLiteral("refused"));
        StatusLog log;
        log.attach(channel);
        channel->onPostgresChanges(QStringLiteral("*"), QStringLiteral("public"), overridesTable, itemFilter(item), this,
                                   [](const PostgresChange &) {});
        channel->subscribe();
        // Looks into the log and not at status(), because the retries come so fast that the error
        // could be gone again between two polls.
        QTRY_VERIFY_WITH_TIMEOUT(log.statuses.contains(RealtimeStatus::channelError), 15000);
        const qsizetype at = log.statuses.indexOf(RealtimeStatus::channelError);
        QVERIFY2(log.messages[at].startsWith(u"InvalidJWTToken"), qPrintable(log.messages[at]));
        // The next attempt joins with the token given since.
        client.setAccessToken(m_server.accessToken(m_member));
        QTRY_COMPARE_WITH_TIMEOUT(channel->status(), RealtimeStatus::subscribed, 15000);
    }

    void removedChannelGetsNothingMore()
    {
        const QString item = nextItem();
        auto client = memberClient();
        Received removedChanges;
        Received keptChanges;
        Received deadContextChanges;
        RealtimeChannel *removed = client->channel(QStringLiteral("to-remove"));
        removed->onPostgresChanges(QStringLiteral("*"), QStringLiteral("public"), overridesTable, itemFilter(item), this,
                                   [&](const PostgresChange &change) { removedChanges.changes.append(change); });
        RealtimeChannel *kept = client->channel(QStringLiteral("to-keep"));
        kept->onPostgresChanges(QStringLiteral("*"), QStringLiteral("public"), overridesTable, itemFilter(item), this,
                                [&](const PostgresChange &change) { keptChanges.changes.append(change); });
        // Held by a pointer so that it can be destroyed in the middle of the test, while its
        // channel stays subscribed.
        auto context = std::make_unique<QObject>();
        kept->onPostgresChanges(QStringLiteral("*"), QStringLiteral("public"), overridesTable, itemFilter(item), context.get(),
                                [&](const PostgresChange &change) { deadContextChanges.changes.append(change); });
        removed->subscribe();
        kept->subscribe();
        QTRY_COMPARE_WITH_TIMEOUT(removed->status(), RealtimeStatus::subscribed, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(kept->status(), RealtimeStatus::subscribed, 15000);
        // All three callbacks must fire once before anything is removed; otherwise their silence
        // later would prove nothing.
        QCOMPARE(setOverride(item, 0, "C", 0), 200);
        QTRY_COMPARE_WITH_TIMEOUT(keptChanges.count(), 1, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(removedChanges.count(), 1, 15000);
        // Needs no wait of its own, as this binding sits on the kept channel, whose change has
        // already come in.
        QCOMPARE(deadContextChanges.count(), 1);

        const QPointer<RealtimeChannel> removedPointer(removed);
        // Set up before the removal, so it would also catch a status sent during it. The count of
        // zero further down says that a removal the caller asked for is not reported as a status
        // change.
        QSignalSpy removedStatus(removed, &RealtimeChannel::statusChanged);
        run(client->removeChannel(removed));
        context.reset();
        QCOMPARE(client->channelCount(), 1);
        QCOMPARE(setOverride(item, 1, "D", 0), 200);
        // The kept channel sees the change, so the removed one would have by now.
        QTRY_COMPARE_WITH_TIMEOUT(keptChanges.count(), 2, 15000);
        QCOMPARE(removedChanges.count(), 1);
        QCOMPARE(deadContextChanges.count(), 1);
        QCOMPARE(removedStatus.count(), 0);
        // Waited for, since the object may be deleted only once the event loop runs again. After
        // the removal the raw pointer must not be used.
        QTRY_VERIFY(removedPointer.isNull());
        // The same name gives a fresh channel now.
        QVERIFY(client->channel(QStringLiteral("to-remove")) != nullptr);
        // Takes the fresh channel away again, so that the kept one is the last and its removal can
        // be seen to close the socket.
        run(client->removeChannel(client->channel(QStringLiteral("to-remove"))));

        // The last channel gone, the socket closes.
        QVERIFY(client->isConnected());
        run(client->removeChannel(kept));
        QCOMPARE(client->channelCount(), 0);
        QVERIFY(!client->isConnected());
    }

    void refreshedTokenKeepsTheFeed()
    {
        const QString item = nextItem();
        // Inside the server's 30 seconds of grace when it joins, past them a few seconds later.
        const QString expiring = m_server.tokens().sign(
            Json{{"sub", m_member.toStdString()}, {"role", "authenticated"}, {"exp", QDateTime::currentSecsSinceEpoch() - 27}});
        WebSocketRealtimeClient refreshed(m_server.url(), m_server.publishableKey(), m_server.tls(), [expiring] { return expiring; });
        // A second client is needed because a token belongs to the client, not to a channel: on
        // one client the refresh would reach both channels.
        WebSocketRealtimeClient stale(m_server.url(), m_server.publishableKey(), m_server.tls(), [expiring] { return expiring; });
        speedUp(refreshed);
        speedUp(stale);
        Received changes;
        RealtimeChannel *channel = refreshed.channel(QStringLiteral("refreshed"));
        StatusLog log;
        log.attach(channel);
        channel->onPostgresChanges(QStringLiteral("*"), QStringLiteral("public"), overridesTable, itemFilter(item), this,
                                   [&](const PostgresChange &change) { changes.changes.append(change); });
        RealtimeChannel *staleChannel = stale.channel(QStringLiteral("stale"));
        staleChannel->onPostgresChanges(QStringLiteral("*"), QStringLiteral("public"), overridesTable, itemFilter(item), this,
                                        [](const PostgresChange &) {});
        channel->subscribe();
        staleChannel->subscribe();
        QTRY_COMPARE_WITH_TIMEOUT(channel->status(), RealtimeStatus::subscribed, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(staleChannel->status(), RealtimeStatus::subscribed, 15000);

        refreshed.setAccessToken(m_server.accessToken(m_member));
        // The channel that kept the old token is closed by the server...
        QTRY_COMPARE_WITH_TIMEOUT(staleChannel->status(), RealtimeStatus::closed, 30000);
        // ...the refreshed one lives on and still delivers.
        QCOMPARE(setOverride(item, 0, "F", 1), 200);
        QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 1, 15000);
        QCOMPARE(changes.changes[0].record["performance_key"], Json("F"));
        // The log is checked as well as the delivery, because a channel that was closed and had
        // joined again in between would also deliver.
        QVERIFY(!log.statuses.contains(RealtimeStatus::closed));
        QVERIFY(!log.statuses.contains(RealtimeStatus::channelError));
    }

    void garbageFramesAreIgnored()
    {
        StubRealtimeServer stub(m_server.dataDirectory());
        QVERIFY(stub.listening());
        // The first four entries are not usable frames at all; the others are JSON objects with
        // wrong types inside. Only the one with type INSERT, id 100 and a record of 5 is complete
        // enough to be delivered. The stub converts the bytes to a QString, so the invalid UTF-8
        // arrives as replacement characters.
        stub.garbage = {QByteArray("not json"), QByteArray("{}"), QByteArray("[1,2,3]"), QByteArray("\xff\xfe"),
                        QByteArray(R"({"topic":"realtime:stub","event":"postgres_changes","payload":[]})"),
                        QByteArray(R"({"topic":"realtime:stub","event":"postgres_changes","payload":{"ids":"x","data":{}}})"),
                        QByteArray(R"({"topic":"realtime:stub","event":"postgres_changes","payload":{"ids":[100],"data":{"type":7}}})"),
                        QByteArray(R"({"topic":"realtime:stub","event":"postgres_changes","payload":{"ids":[100],"data":{"type":"INSERT","record":5,"commit_timestamp":"yesterday"}}})"),
                        QByteArray(R"({"topic":"realtime:stub","event":"system","payload":{"status":5}})"),
                        QByteArray(R"({"topic":"realtime:stub","event":"phx_reply","ref":{"a":1},"payload":{}})"),
                        QByteArray(R"({"topic":7,"event":"phx_close"})"),
                        QByteArray(R"({"topic":"phoenix","event":"phx_reply","ref":null})")};
        // The stub never looks at the key or the token, so any text will do. The TLS configuration
        // is the real server's, whose certificate the stub shows.
        WebSocketRealtimeClient client(stub.url(), QStringLiteral("key"), m_server.tls(), [] { return QStringLiteral("token"); });
        speedUp(client);
        RealtimeChannel *channel = client.channel(QStringLiteral("stub"));
        Received changes;
        channel->onPostgresChanges(QStringLiteral("*"), QStringLiteral("public"), QStringLiteral("t"), {}, this,
                                   [&](const PostgresChange &change) { changes.changes.append(change); });
        channel->subscribe();
        QTRY_COMPARE_WITH_TIMEOUT(channel->status(), RealtimeStatus::subscribed, 15000);
        // The malformed change with a type still arrives, its bad parts left empty; the good one after it too.
        QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 2, 15000);
        // The record was the number 5 and is delivered as an empty object, so callbacks can rely
        // on getting an object.
        QCOMPARE(changes.changes[0].record, Json::object());
        QCOMPARE(changes.changes[1].record, Json({{"id", "after-garbage"}}));
        QCOMPARE(channel->status(), RealtimeStatus::subscribed);
        // One connection in all: the client did not drop the socket and start over to get past the
        // bad frames.
        QCOMPARE(stub.connections, 1);
    }

    // A callback runs only if the message names its binding's id and the type fits its event. Of
    // the update for 100 and 101, the INSERT binding is named but doesn't fit, the * binding gets
    // it, and the UPDATE binding fits but has id 102, which isn't named.
    void changesGoToBindingsByIdAndEvent()
    {
        StubRealtimeServer stub(m_server.dataDirectory());
        QVERIFY(stub.listening());
        // Ids 100, 101, 102 in binding order; an update named for the first two.
        stub.garbage = {QByteArray(R"({"topic":"realtime:routing","event":"postgres_changes","ref":null,"payload":{"ids":[100,101],"data":{"schema":"public","table":"t","type":"UPDATE","commit_timestamp":"2026-01-02T03:04:05Z","record":{"id":"updated"},"old_record":{"id":"updated"}}}})")};
        WebSocketRealtimeClient client(stub.url(), QStringLiteral("key"), m_server.tls(), [] { return QStringLiteral("token"); });
        speedUp(client);
        RealtimeChannel *channel = client.channel(QStringLiteral("routing"));
        Received inserts;
        Received all;
        Received updates;
        channel->onPostgresChanges(QStringLiteral("INSERT"), QStringLiteral("public"), QStringLiteral("t"), {}, this,
                                   [&](const PostgresChange &change) { inserts.changes.append(change); });
        channel->onPostgresChanges(QStringLiteral("*"), QStringLiteral("public"), QStringLiteral("t"), {}, this,
                                   [&](const PostgresChange &change) { all.changes.append(change); });
        channel->onPostgresChanges(QStringLiteral("UPDATE"), QStringLiteral("public"), QStringLiteral("t"), {}, this,
                                   [&](const PostgresChange &change) { updates.changes.append(change); });
        channel->subscribe();
        // Then the stub's insert for id 100.
        QTRY_COMPARE_WITH_TIMEOUT(inserts.count(), 1, 15000);
        // Frames on one socket keep their order, so the update sent before this insert has been
        // handled too, and the counts below are final.
        QCOMPARE(inserts.changes[0].record, Json({{"id", "after-garbage"}}));
        // Still one, because the insert names only id 100 and this binding has 101, although *
        // would fit it.
        QCOMPARE(all.count(), 1);
        QCOMPARE(all.changes[0].type, QStringLiteral("UPDATE"));
        QCOMPARE(all.changes[0].oldRecord, Json({{"id", "updated"}}));
        QCOMPARE(updates.count(), 0);
    }

    void missedHeartbeatReconnects()
    {
        StubRealtimeServer stub(m_server.dataDirectory());
        QVERIFY(stub.listening());
        stub.answerHeartbeats = false;
        WebSocketRealtimeClient client(stub.url(), QStringLiteral("key"), m_server.tls(), [] { return QStringLiteral("token"); });
        speedUp(client);
        RealtimeChannel *channel = client.channel(QStringLiteral("stub"));
        StatusLog log;
        log.attach(channel);
        channel->onPostgresChanges(QStringLiteral("*"), QStringLiteral("public"), QStringLiteral("t"), {}, this,
                                   [](const PostgresChange &) {});
        channel->subscribe();
        // Unanswered beats drop the connection; the client comes back and joins again.
        QTRY_VERIFY_WITH_TIMEOUT(stub.connections >= 2 && stub.joins >= 2, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(channel->status(), RealtimeStatus::subscribed, 15000);
        // At least two, not exactly two, since the stub goes on ignoring beats and the client may
        // drop and join again several times. The count also rules out that the status checked
        // above is still the first subscription.
        QVERIFY(log.statuses.count(RealtimeStatus::subscribed) >= 2);
    }

    // Last: it restarts the server.
    void channelRejoinsAfterTheServerRestarts()
    {
        const QString item = nextItem();
        auto client = memberClient();
        Received changes;
        RealtimeChannel *channel = client->channel(QStringLiteral("restart"));
        StatusLog log;
        log.attach(channel);
        channel->onPostgresChanges(QStringLiteral("*"), QStringLiteral("public"), overridesTable, itemFilter(item), this,
                                   [&](const PostgresChange &change) { changes.changes.append(change); });
        channel->subscribe();
        QTRY_COMPARE_WITH_TIMEOUT(channel->status(), RealtimeStatus::subscribed, 15000);
        QCOMPARE(setOverride(item, 0, "G", 0), 200);
        QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 1, 15000);

        // Kept before the stop, because the client holds on to this address and the server has to
        // come back on the same port to be found.
        const QUrl url = m_server.url();
        m_server.stopServer();
        // A lost server leaves the channel joining, not closed, which means that it goes on trying
        // by itself.
        QTRY_COMPARE_WITH_TIMEOUT(channel->status(), RealtimeStatus::joining, 15000);
        QVERIFY(!client->isConnected());
        // Failed attempts while it is down do not end the retries.
        QTest::qWait(500);
        const QString failure = m_server.start({QStringLiteral("--port"), QString::number(url.port())});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(m_server.url(), url);

        QTRY_COMPARE_WITH_TIMEOUT(channel->status(), RealtimeStatus::subscribed, 20000);
        QVERIFY(log.statuses.count(RealtimeStatus::subscribed) >= 2);
        // Base version 1 is still right because the row written before the stop survived the
        // restart. That is also why the change below arrives as an UPDATE.
        QCOMPARE(setOverride(item, 1, "Ab", 4), 200);
        QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 2, 15000);
        QCOMPARE(changes.changes[1].type, QStringLiteral("UPDATE"));
        QCOMPARE(changes.changes[1].record["performance_key"], Json("Ab"));
    }

private:
    // Throws if the value is not a string, so a null id from a query ends the test here instead of
    // going on as empty text.
    static QString text(const Json &value) { return QString::fromStdString(value.get<std::string>()); }
    // Builds a filter of the form column=eq.value, which the server applies to each changed row.
    static QString itemFilter(const QString &item) { return QStringLiteral("setlist_item_id=eq.") + item; }
    // Shortens the waits so that dropped links and retries fit into the test timeouts. A beat each
    // second stays well below the four seconds after which the server closes a silent socket; a
    // longer interval could make it close healthy clients.
    static void speedUp(WebSocketRealtimeClient &client)
    {
        client.setHeartbeatInterval(1000ms);
        client.setReconnectDelays({50ms, 100ms, 200ms});
        client.setPushTimeout(5000ms);
    }
    // Only for direct database transactions, which take the claims as they are. Requests over HTTP
    // carry a signed token instead.
    Json claimsOf(const QString &user) const
    {
        return Json{{"sub", user.toStdString()}, {"role", "authenticated"}, {"aud", "authenticated"},
                    {"exp", QDateTime::currentSecsSinceEpoch() + 3600}};
    }
    // Hands out each id once and never takes it back. at() needs a valid index, so calls must not
    // outnumber the items created in initTestCase().
    QString nextItem() { return m_items.at(m_nextItem++); }
    std::unique_ptr<WebSocketRealtimeClient> memberClient()
    {
        // Fetched once and captured by value, so the callback returns the same token at every
        // join, also after the server restart.
        const QString token = m_server.accessToken(m_member);
        auto client = std::make_unique<WebSocketRealtimeClient>(m_server.url(), m_server.publishableKey(), m_server.tls(),
                                                                [token] { return token; });
        speedUp(*client);
        return client;
    }
    // The owner sets an item's shared state through the API.
    int setOverride(const QString &item, int baseVersion, const char *key, int capo)
    {
        // The server compares baseVersion with the item's current state: 0 for the first write,
        // then one more after each success. The note is always sent as null.
        HttpCall call;
        call.method = "POST";
        call.path = QStringLiteral("/rest/v1/rpc/update_shared_setlist_override");
        call.body = QByteArray::fromStdString(Json{{"target_setlist_item_id", item.toStdString()},
                                                   {"base_state_version", baseVersion},
                                                   {"new_performance_key", key},
                                                   {"new_shared_capo", capo},
                                                   {"new_shared_note", nullptr}}.dump());
        call.bearer = m_server.accessToken(m_owner);
        const HttpAnswer answer = m_server.call(call);
        // The tests compare only the status, so the body is logged here to show why the server
        // refused.
        if (answer.status != 200)
            qWarning() << answer.body;
        return answer.status;
    }

    LocalServer m_server;
    QString m_owner;
    QString m_member;
    QString m_band;
    QStringList m_items;
    // Index of the next unused entry in m_items, shared by all tests of a run.
    int m_nextItem = 0;
};

// Starts a QCoreApplication without a GUI: the sockets, timers and QTRY waits need an event loop,
// but no display.
QTEST_GUILESS_MAIN(TestRealtimeClient)
#include "tst_realtime_client.moc"
