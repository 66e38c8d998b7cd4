// Realtime over the server's HTTPS port: Phoenix frames in both protocol
// versions, joins with postgres_changes under the caller's token, and row
// changes that reach only the subscribers row security lets see them.

#include "backend/server/realtime_protocol.h"
#include "backend/support/local_server.h"

#include <QUrlQuery>
#include <QWebSocket>
#include <QtTest>

#include <deque>

using namespace marvola;
using namespace marvola::server;
using namespace marvola::server::realtime;
using namespace marvola::testing;
using Json = nlohmann::json;

namespace {

// A realtime client as the platform's libraries speak it.
class Socket {
public:
    // Starts connecting and returns at once, so waitConnected() or waitClosed() must come next. An
    // empty key stands for the server's own publishable key. The handlers are attached before
    // open() so that no early message or close is missed, and they capture this, so the object has
    // to stay where it was built.
    Socket(LocalServer &server, Vsn vsn = Vsn::v2, const QString &key = {})
        : m_vsn(vsn)
    {
        QUrl url = server.url();
        url.setScheme(QStringLiteral("wss"));
        url.setPath(QStringLiteral("/realtime/v1/websocket"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("apikey"), key.isEmpty() ? server.publishableKey() : key);
        query.addQueryItem(QStringLiteral("vsn"), vsn == Vsn::v2 ? QStringLiteral("2.0.0") : QStringLiteral("1.0.0"));
        url.setQuery(query);
        m_socket.setSslConfiguration(server.tls());
        // Frames are queued as the bytes that came and parsed only when read. That lets a test
        // look at the exact framing and lets heartbeat() search the queue without taking anything
        // from it.
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            m_raw.push_back(text.toUtf8());
        });
        QObject::connect(&m_socket, &QWebSocket::disconnected, [this] { m_closed = true; });
        m_socket.open(url);
    }

    // A close ends the wait early and gives false, so a refused connection does not cost the full
    // 15 seconds.
    bool waitConnected()
    {
        return QTest::qWaitFor([&] { return m_socket.state() == QAbstractSocket::ConnectedState || m_closed; }, 15000)
            && !m_closed;
    }
    bool waitClosed(int timeoutMs = 15000)
    {
        return QTest::qWaitFor([&] { return m_closed; }, timeoutMs);
    }
    bool closed() const { return m_closed; }
    QWebSocket &socket() { return m_socket; }

    void sendRaw(const QByteArray &text) { m_socket.sendTextMessage(QString::fromUtf8(text)); }
    // Gives the message the next ref, counted from "1" for each socket, and does not wait for an
    // answer. A null joinRef is for messages outside a channel, such as heartbeats.
    void send(const std::string &topic, const std::string &event, const Json &payload, const Json &joinRef = nullptr)
    {
        Frame frame;
        frame.joinRef = joinRef;
        frame.ref = std::to_string(++m_ref);
        frame.topic = topic;
        frame.event = event;
        frame.payload = payload;
        sendRaw(serialiseFrame(frame, m_vsn));
    }
    // The ref of the latest send(), so it has to be read before anything else is sent on this
    // socket.
    std::string lastRef() const { return std::to_string(m_ref); }

    // The next frame's text, as it came.
    std::optional<QByteArray> nextRaw(int timeoutMs = 15000)
    {
        if (!QTest::qWaitFor([&] { return !m_raw.empty(); }, timeoutMs))
            return std::nullopt;
        QByteArray text = m_raw.front();
        m_raw.pop_front();
        return text;
    }
    // An empty result means either that nothing came in time or that the frame could not be parsed
    // in this socket's version.
    std::optional<Frame> next(int timeoutMs = 15000)
    {
        const auto text = nextRaw(timeoutMs);
        return text ? parseFrame(*text, m_vsn) : std::nullopt;
    }

    // Joins and reads the reply; the system message, if any, stays queued.
    Frame join(const std::string &topic, const Json &payload)
    {
        // The join ref has to equal the ref of the join message itself, and send() raises the
        // counter before using it. With m_ref at 0, both become "1".
        send(topic, "phx_join", payload, std::to_string(m_ref + 1));
        return next().value_or(Frame{});
    }

    // A heartbeat's reply: everything the server sent before it is in the queue by then.
    bool heartbeat()
    {
        // Sends the heartbeat and then only searches the queue for its reply, by topic and ref
        // together. Nothing is removed, so the frames that came before it are still there for
        // drainUntilHeartbeat().
        send("phoenix", "heartbeat", Json::object());
        const std::string ref = lastRef();
        return QTest::qWaitFor([&] {
            for (const QByteArray &text : m_raw) {
                const auto frame = parseFrame(text, m_vsn);
                if (frame && frame->topic == "phoenix" && frame->ref == ref)
                    return true;
            }
            return false;
        }, 15000);
    }
    // The frames queued before the latest heartbeat's reply, which is dropped.
    std::vector<Frame> drainUntilHeartbeat()
    {
        // Call this straight after heartbeat(): it stops at the reply whose ref is lastRef(), and
        // another send in between would move that ref on. Frames that do not parse are dropped
        // without notice, and frames after the reply stay queued.
        std::vector<Frame> frames;
        while (!m_raw.empty()) {
            const auto frame = parseFrame(m_raw.front(), m_vsn);
            m_raw.pop_front();
            if (frame && frame->topic == "phoenix" && frame->ref == lastRef())
                break;
            if (frame)
                frames.push_back(*frame);
        }
        return frames;
    }

private:
    QWebSocket m_socket;
    Vsn m_vsn;
    // Frames not yet read, oldest first. Pushed by the message handler while an event loop runs,
    // which here is during the qWaitFor calls.
    std::deque<QByteArray> m_raw;
    bool m_closed = false;
    // Number of the last message sent. It is raised before use, so 0 means nothing has been sent
    // yet.
    int m_ref = 0;
};

// A full join configuration with one subscription, to all events on the overrides table, narrowed
// by the given filter. It is a public channel unless the caller changes "private", as refusedJoins
// does.
Json overridesConfig(const QString &filter)
{
    return Json{{"broadcast", {{"self", false}, {"ack", false}}},
                {"presence", {{"key", ""}}},
                {"postgres_changes",
                 Json::array({{{"event", "*"}, {"schema", "public"}, {"table", "shared_setlist_overrides"},
                               {"filter", filter.toStdString()}}})},
                {"private", false}};
}

} // namespace

// Parses frames and filters directly, then opens real sockets against one running server. Tests
// trigger row changes through setOverride() or SQL and read what each socket receives. The rows
// outlive the tests: leaveClosesTheChannel brings the second item's override to version 1, and
// feedSurvivesALostConnection builds on that version. The order of the slots therefore matters,
// and silentSocketsAreClosed must stay last because it stops the server.
class TestServerRealtime : public QObject {
    Q_OBJECT

private slots:
    void framesOfBothVersions_data()
    {
        QTest::addColumn<bool>("v2");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("topic");
        QTest::newRow("1.0.0 object") << false << QByteArray(R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"3"})") << true << "phoenix";
        // A numeric ref is accepted too, and the round trip below must bring the same value back.
        QTest::newRow("1.0.0 numeric ref") << false << QByteArray(R"({"topic":"t","event":"e","payload":{},"ref":4})") << true << "t";
        // Each version takes only its own shape: an array is refused under 1.0.0 here, and an
        // object under 2.0.0 further down, though both are sound JSON.
        QTest::newRow("1.0.0 array") << false << QByteArray(R"([null,"1","phoenix","heartbeat",{}])") << false << "";
        QTest::newRow("1.0.0 no topic") << false << QByteArray(R"({"event":"heartbeat","ref":"1"})") << false << "";
        QTest::newRow("2.0.0 array") << true << QByteArray(R"(["1","2","realtime:x","phx_join",{"config":{}}])") << true << "realtime:x";
        QTest::newRow("2.0.0 object") << true << QByteArray(R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"3"})") << false << "";
        // Version 2.0.0 needs exactly the five places join ref, ref, topic, event and payload.
        // This one lacks the payload.
        QTest::newRow("2.0.0 four items") << true << QByteArray(R"(["1","2","t","e"])") << false << "";
        QTest::newRow("2.0.0 topic not text") << true << QByteArray(R"(["1","2",7,"e",{}])") << false << "";
        QTest::newRow("not JSON") << true << QByteArray("[\"1\",") << false << "";
    }
    void framesOfBothVersions()
    {
        QFETCH(bool, v2);
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(QString, topic);
        const auto frame = parseFrame(text, v2 ? Vsn::v2 : Vsn::v1);
        QCOMPARE(frame.has_value(), valid);
        // A refused frame has no value to look into, so the case ends here.
        if (!valid)
            return;
        QCOMPARE(QString::fromStdString(frame->topic), topic);
        // What the server writes back reads the same.
        const auto again = parseFrame(serialiseFrame(*frame, v2 ? Vsn::v2 : Vsn::v1), v2 ? Vsn::v2 : Vsn::v1);
        QVERIFY(again);
        QCOMPARE(again->event, frame->event);
        QCOMPARE(again->ref, frame->ref);
        QCOMPARE(again->payload, frame->payload);
    }

    // A filter reads column=operator.value. The rows cover where the text is split, how lists are
    // read, and the forms that must be refused.
    void filters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QStringList>("values");
        QTest::newRow("eq") << "organization_id=eq.5e1" << true << "organization_id" << "eq" << QStringList{"5e1"};
        // Only the first dot after the equals sign separates operator and value: "neq.a.b" is the
        // operator neq with the value "a.b".
        QTest::newRow("value with dots") << "note=neq.a.b" << true << "note" << "neq" << QStringList{"a.b"};
        QTest::newRow("gte") << "shared_capo=gte.3" << true << "shared_capo" << "gte" << QStringList{"3"};
        // The list is taken apart at the commas, and the space before "b" and the quotes around it
        // are removed, which leaves a, b and c.
        QTest::newRow("in") << "id=in.(a, \"b\",c)" << true << "id" << "in" << QStringList{"a", "b", "c"};
        QTest::newRow("in without parentheses") << "id=in.a,b" << false << "" << "" << QStringList{};
        QTest::newRow("unknown operator") << "id=like.a%" << false << "" << "" << QStringList{};
        QTest::newRow("no operator") << "id=5" << false << "" << "" << QStringList{};
    }
    void filters()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const auto filter = parseFilter(text);
        QCOMPARE(filter.has_value(), valid);
        if (!valid)
            return;
        // QTEST compares with the data column of that name directly, so these three columns need
        // no QFETCH.
        QTEST(filter->column, "column");
        QTEST(filter->op, "op");
        QTEST(filter->values, "values");
    }

    // Qt Test runs this before the other slots, wherever it is declared. It builds what they
    // share: a band whose owner has a setlist with two items, a member who may see them, and an
    // outsider who is signed in but belongs to another band.
    void initTestCase()
    {
        const QString failure = m_server.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        PgConnection &db = m_server.database();
        m_owner = m_server.createUser(QStringLiteral("owner@band.test"));
        m_member = m_server.createUser(QStringLiteral("member@band.test"));
        m_outsider = m_server.createUser(QStringLiteral("outsider@other.test"));
        {
            // The setup acts as the owner, under the authenticated role and their claims, so the
            // rows are made with the rights a real owner has.
            RequestTransaction owner(db, RequestRole::authenticated, claimsOf(m_owner));
            m_band = text(owner.query(QStringLiteral("SELECT public.create_organization('Band') AS id"))[0]["id"]);
            owner.query(QStringLiteral(R"SQL(SELECT public.apply_song_mutation('create-song', 'song', 'create', jsonb_build_object(
                'local_id', 'song-1', 'server_id', null, 'organization_id', $1::uuid, 'title', 'First', 'artist', 'The Band',
                'status', 'active', 'trashed_at', null, 'created_by', 'x', 'created_at', '2026-01-02T03:04:05Z',
                'local_updated_at', '2026-01-02T03:04:05Z'), null))SQL"), {m_band});
            // The revision names its song by the local id "song-1", so the song has to be created
            // first.
            owner.query(QStringLiteral(R"SQL(SELECT public.apply_song_mutation('create-revision', 'song_revision', 'create', jsonb_build_object(
                'local_id', 'revision-1', 'server_id', null, 'song_local_id', 'song-1', 'revision_number', 1, 'title', 'First',
                'artist', 'The Band', 'chordpro_content', '[G]Hello', 'original_key', 'G', 'detected_key', 'G',
                'key_detection_confidence', 0.9, 'preferred_accidentals', 'auto', 'bpm', 120, 'time_signature', '4/4',
                'duration_seconds', 200, 'spotify_track_uri', null, 'spotify_url', null, 'tags', '[]'::jsonb,
                'change_summary', null, 'created_by', 'x', 'created_at', '2026-01-02T03:04:05Z'), null))SQL"));
            // The setlist items need the database's own ids, not the local ones used above. The
            // song row is read only after the revision exists, because text() throws if
            // current_revision_id is still null.
            const Json song = owner.query(QStringLiteral("SELECT id, current_revision_id FROM public.songs WHERE organization_id = $1"), {m_band});
            QCOMPARE(song.size(), 1u);
            m_setlist = text(owner.query(QStringLiteral(
                "INSERT INTO public.setlists (organization_id, name, status, created_by) VALUES ($1, 'Sunday', 'draft', $2) RETURNING id"),
                {m_band, m_owner})[0]["id"]);
            // Two items of the same song, at positions 0 and 1. Two are needed so that a filter
            // can match one of them and miss the other.
            for (int position = 0; position < 2; ++position) {
                m_items.append(text(owner.query(QStringLiteral(
                    "INSERT INTO public.setlist_items (setlist_id, song_id, song_revision_id, position) VALUES ($1, $2, $3, $4) RETURNING id"),
                    {m_setlist, text(song[0]["id"]), text(song[0]["current_revision_id"]), QString::number(position)})[0]["id"]));
            }
            // The server reads over its own connections, which see only committed rows. Without
            // this the tests would find no setlist.
            owner.commit();
        }
        db.query(QStringLiteral("INSERT INTO public.organization_members (organization_id, user_id, role, status) VALUES ($1, $2, 'member', 'active')"),
                 {m_band, m_member});
        // The outsider gets a band of their own, so what is tested later is a normal user of the
        // wrong band and not an account without any.
        RequestTransaction outsider(db, RequestRole::authenticated, claimsOf(m_outsider));
        outsider.query(QStringLiteral("SELECT public.create_organization('Other band')"));
        outsider.commit();
    }

    void refusesAnotherApiKey()
    {
        Socket socket(m_server, Vsn::v2, QStringLiteral("sb_publishable_notthekeyofthisserver0000000"));
        // The refusal comes as a WebSocket close code, so the test waits for the close and then
        // reads the code, instead of expecting the connection to fail.
        QVERIFY(socket.waitClosed());
        QCOMPARE(socket.socket().closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    }

    void plainRequestsToTheSocketPathAreRefused()
    {
        // The key is the right one, so the 400 is about the request not being a WebSocket upgrade.
        HttpCall call;
        call.path = QStringLiteral("/realtime/v1/websocket?apikey=") + m_server.publishableKey();
        QCOMPARE(m_server.call(call).status, 400);
    }

    void tooManyChannelsAreRefused()
    {
        Socket socket(m_server);
        QVERIFY(socket.waitConnected());
        // The 100 joins are sent without reading in between. The heartbeat that follows is
        // answered after them, so by then their replies are queued and can be checked together.
        for (int i = 0; i < 100; ++i)
            socket.send("realtime:many-" + std::to_string(i), "phx_join", {{"config", Json::object()}});
        QVERIFY(socket.heartbeat());
        for (const Frame &reply : socket.drainUntilHeartbeat())
            QCOMPARE(reply.payload["status"], Json("ok"));
        // The 101st channel on the same socket is over the limit. It gets an error reply, and the
        // socket is not closed for it.
        const Frame refused = socket.join("realtime:one-more", {{"config", Json::object()}});
        QCOMPARE(refused.payload["status"], Json("error"));
    }

    void joinAnswersSubscriptionIdsInOrder_data()
    {
        QTest::addColumn<bool>("v2");
        QTest::newRow("1.0.0") << false;
        QTest::newRow("2.0.0") << true;
    }
    void joinAnswersSubscriptionIdsInOrder()
    {
        QFETCH(bool, v2);
        Socket socket(m_server, v2 ? Vsn::v2 : Vsn::v1);
        QVERIFY(socket.waitConnected());
        // The two subscriptions differ in event and in having a filter, so answers given in the
        // wrong order would be noticed.
        const Json changes = Json::array(
            {{{"event", "UPDATE"}, {"schema", "public"}, {"table", "shared_setlist_overrides"}, {"filter", "setlist_item_id=eq." + m_items[0].toStdString()}},
             {{"event", "*"}, {"schema", "public"}, {"table", "shared_setlist_overrides"}}});
        // Uses send() instead of join() in order to choose the join ref. "7" differs from the
        // message's own ref, which is "1" on this new socket, so a reply that mixes the two up
        // fails.
        socket.send("realtime:ids", "phx_join",
                    {{"config", {{"postgres_changes", changes}}}, {"access_token", m_server.accessToken(m_member).toStdString()}}, "7");
        const auto raw = socket.nextRaw();
        QVERIFY(raw);
        const Json reply = Json::parse(raw->toStdString());
        // The framing of the version asked for: arrays with the join ref, or objects without it.
        Json payload;
        if (v2) {
            QVERIFY(reply.is_array());
            // In an array frame the places are join ref, ref, topic, event and payload, so index 3
            // is the event and index 4 the payload.
            QCOMPARE(reply[0], Json("7"));
            QCOMPARE(reply[1], Json(socket.lastRef()));
            QCOMPARE(reply[3], Json("phx_reply"));
            payload = reply[4];
        } else {
            QVERIFY(reply.is_object());
            QVERIFY(!reply.contains("join_ref"));
            QCOMPARE(reply["ref"], Json(socket.lastRef()));
            QCOMPARE(reply["event"], Json("phx_reply"));
            payload = reply["payload"];
        }
        QCOMPARE(payload["status"], Json("ok"));
        const Json answered = payload["response"]["postgres_changes"];
        QCOMPARE(answered.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            QVERIFY(answered[i]["id"].is_number_integer());
            for (const char *key : {"event", "schema", "table"})
                QCOMPARE(answered[i][key], changes[i][key]);
        }
        // Only the first subscription was sent with a filter, so only its answer is compared for
        // one.
        QCOMPARE(answered[0]["filter"], changes[0]["filter"]);
        QVERIFY(answered[0]["id"] != answered[1]["id"]);
        // The reply only accepts the join. This second message reports that the subscriptions
        // themselves are in place, and tests that go on to change rows read it first.
        const auto system = socket.next();
        QVERIFY(system);
        QCOMPARE(system->event, std::string("system"));
        QCOMPARE(system->payload["status"], Json("ok"));
        QCOMPARE(system->payload["extension"], Json("postgres_changes"));
        if (v2)
            QCOMPARE(system->joinRef, Json("7"));
    }

    // Three listeners differ in one respect each. The member's filter covers both items, the
    // outsider has the same filter but no right to the rows, and the third has the right but a
    // filter for the second item only. The changes are made to the first item, so only the member
    // may hear of them.
    void changesReachOnlyMembersWhoseFilterMatches()
    {
        const QString filter = QStringLiteral("setlist_item_id=in.(%1,%2)").arg(m_items[0], m_items[1]);
        Socket member(m_server);
        Socket outsider(m_server, Vsn::v1);
        Socket otherItem(m_server);
        QVERIFY(member.waitConnected() && outsider.waitConnected() && otherItem.waitConnected());
        const Frame joined = member.join("realtime:setlist-overrides-" + m_items[0].toStdString(),
                                         {{"config", overridesConfig(filter)}, {"access_token", m_server.accessToken(m_member).toStdString()}});
        QCOMPARE(joined.payload["status"], Json("ok"));
        // The id given to this subscription in the join reply. Changes must name it in "ids",
        // which is how a client finds the subscription a change belongs to.
        const Json id = joined.payload["response"]["postgres_changes"][0]["id"];
        QCOMPARE(outsider.join("realtime:spy", {{"config", overridesConfig(filter)}, {"access_token", m_server.accessToken(m_outsider).toStdString()}})
                     .payload["status"], Json("ok"));
        QCOMPARE(otherItem.join("realtime:other", {{"config", overridesConfig(QStringLiteral("setlist_item_id=eq.") + m_items[1])},
                                                   {"access_token", m_server.accessToken(m_member).toStdString()}})
                     .payload["status"], Json("ok"));
        // Reading the system message makes sure each subscription is active before a row changes.
        // It also empties the queues, which the later checks for silence depend on.
        for (Socket *socket : {&member, &outsider, &otherItem}) {
            const auto system = socket->next();
            QVERIFY(system && system->event == "system" && system->payload["status"] == "ok");
        }

        // The owner sets the shared key through the API.
        QCOMPARE(setOverride(m_items[0], 0, "A", 2), 200);
        // There was no override for this item, so base version 0 creates the row and the change
        // must be an INSERT.
        const auto inserted = member.next();
        QVERIFY(inserted);
        QCOMPARE(inserted->event, std::string("postgres_changes"));
        QCOMPARE(inserted->topic, "realtime:setlist-overrides-" + m_items[0].toStdString());
        QCOMPARE(inserted->payload["ids"], Json::array({id}));
        const Json data = inserted->payload["data"];
        QCOMPARE(data["type"], Json("INSERT"));
        QCOMPARE(data["schema"], Json("public"));
        QCOMPARE(data["table"], Json("shared_setlist_overrides"));
        QVERIFY(data["errors"].is_null());
        QVERIFY(!data.contains("old_record"));
        QVERIFY(QString::fromStdString(data["commit_timestamp"].get<std::string>()).endsWith(u'Z'));
        QCOMPARE(data["record"]["setlist_item_id"], Json(m_items[0].toStdString()));
        QCOMPARE(data["record"]["performance_key"], Json("A"));
        // The capo must arrive as a JSON number. The text "2" would not be equal to it.
        QCOMPARE(data["record"]["shared_capo"], Json(2));
        QCOMPARE(data["record"]["updated_by"], Json(m_owner.toStdString()));
        QVERIFY(data["record"].contains("state_version") && data["record"].contains("updated_at"));
        QVERIFY(data["columns"].is_array());
        // Looks for the column's name and type anywhere in the list, so the order of the columns
        // is left open.
        QVERIFY(std::find(data["columns"].begin(), data["columns"].end(), Json{{"name", "setlist_item_id"}, {"type", "uuid"}})
                != data["columns"].end());

        // The insert left the row at version 1, so the next change has to state 1 as its base.
        QCOMPARE(setOverride(m_items[0], 1, "Bb", 3), 200);
        const auto updated = member.next();
        QVERIFY(updated);
        QCOMPARE(updated->payload["data"]["type"], Json("UPDATE"));
        QCOMPARE(updated->payload["data"]["record"]["performance_key"], Json("Bb"));
        // The old record holds the primary key and nothing else. The former key "A" is not sent.
        QCOMPARE(updated->payload["data"]["old_record"], Json({{"setlist_item_id", m_items[0].toStdString()}}));

        // Row security hides the row from the outsider; the other filter does not match.
        QVERIFY(outsider.heartbeat());
        // The member has already received both changes by now, so an empty queue up to the
        // heartbeat's reply means they were withheld, not that the test looked too soon.
        QVERIFY(outsider.drainUntilHeartbeat().empty());
        QVERIFY(otherItem.heartbeat());
        QVERIFY(otherItem.drainUntilHeartbeat().empty());

        // A deletion carries only the key, as on the platform.
        m_server.database().query(QStringLiteral("DELETE FROM public.shared_setlist_overrides WHERE setlist_item_id = $1"), {m_items[0]});
        // The row was deleted with plain SQL and not through the API, so this also shows that the
        // feed follows the database itself.
        const auto deleted = member.next();
        QVERIFY(deleted);
        QCOMPARE(deleted->payload["data"]["type"], Json("DELETE"));
        QVERIFY(!deleted->payload["data"].contains("record"));
        QCOMPARE(deleted->payload["data"]["old_record"], Json({{"setlist_item_id", m_items[0].toStdString()}}));
    }

    void refusedJoins_data()
    {
        QTest::addColumn<QString>("token");
        // Only the beginning of the reason is given, because the check below uses startsWith and
        // the server may add details after it.
        QTest::addColumn<QString>("reason");
        QTest::newRow("expired") << "expired" << "InvalidJWTToken";
        QTest::newRow("forged") << "forged" << "InvalidJWTToken";
        QTest::newRow("garbage") << "garbage" << "InvalidJWTToken";
        QTest::newRow("not a string") << "number" << "MalformedJWT";
        // The token in this row is the member's valid one. The channel being private is the only
        // ground for refusal.
        QTest::newRow("private channel") << "member-private" << "Unauthorized";
    }
    void refusedJoins()
    {
        QFETCH(QString, token);
        QFETCH(QString, reason);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        Json value;
        // Signed with the server's own key, so nothing but the expiry is wrong. An hour is far
        // beyond the 30 seconds of grace that expiringTokenClosesTheChannel relies on.
        if (token == "expired")
            value = m_server.tokens().sign(Json{{"sub", m_member.toStdString()}, {"role", "authenticated"}, {"exp", now - 3600}}).toStdString();
        else if (token == "forged")
            value = JwtCodec(QByteArray(32, 'x')).sign(claimsOf(m_member)).toStdString();
        else if (token == "garbage")
            value = "not.a.token";
        else if (token == "number")
            value = 42;
        else
            value = m_server.accessToken(m_member).toStdString();
        Json config = overridesConfig(QStringLiteral("setlist_item_id=eq.") + m_items[0]);
        // True for one row only. The other rows ask for a public channel, so their refusal has to
        // come from the token.
        config["private"] = token == "member-private";
        Socket socket(m_server);
        QVERIFY(socket.waitConnected());
        const Frame reply = socket.join("realtime:refused", {{"config", config}, {"access_token", value}});
        QCOMPARE(reply.event, std::string("phx_reply"));
        QCOMPARE(reply.payload["status"], Json("error"));
        QVERIFY2(QString::fromStdString(reply.payload["response"]["reason"].get<std::string>()).startsWith(reason),
                 reply.payload.dump().c_str());
        // The socket lives on.
        QVERIFY(socket.heartbeat());
    }

    // These joins carry a valid token and are accepted. What cannot work is the subscription, and
    // that is reported afterwards.
    void unknownTableFailsTheSubscription_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("filter");
        QTest::newRow("no such table") << "no_such_table" << "";
        // The songs table exists, and initTestCase has put a row in it. It must fail all the same,
        // so existing is not enough for a table to be listened to.
        QTest::newRow("not published") << "songs" << "";
        QTest::newRow("no such column") << "shared_setlist_overrides" << "nope=eq.1";
        // The column is a uuid, so the filter is well formed but its value can never be one.
        QTest::newRow("value of another type") << "shared_setlist_overrides" << "setlist_item_id=eq.not-a-uuid";
    }
    void unknownTableFailsTheSubscription()
    {
        QFETCH(QString, table);
        QFETCH(QString, filter);
        Socket socket(m_server);
        QVERIFY(socket.waitConnected());
        Json change{{"event", "*"}, {"schema", "public"}, {"table", table.toStdString()}};
        // Without a filter the member is left out altogether, which is not the same as sending an
        // empty one.
        if (!filter.isEmpty())
            change["filter"] = filter.toStdString();
        const Frame reply = socket.join("realtime:bad", {{"config", {{"postgres_changes", Json::array({change})}}},
                                                         {"access_token", m_server.accessToken(m_member).toStdString()}});
        // The reply says "ok" even here. A client that stops at the reply would miss the failure,
        // which comes only in the system message after it.
        QCOMPARE(reply.payload["status"], Json("ok"));
        const auto system = socket.next();
        QVERIFY(system);
        QCOMPARE(system->event, std::string("system"));
        QCOMPARE(system->payload["extension"], Json("postgres_changes"));
        QCOMPARE(system->payload["status"], Json("error"));
    }

    void heartbeatIsAnswered()
    {
        Socket socket(m_server, Vsn::v1);
        QVERIFY(socket.waitConnected());
        socket.send("phoenix", "heartbeat", Json::object());
        const auto reply = socket.next();
        QVERIFY(reply);
        QCOMPARE(reply->topic, std::string("phoenix"));
        QCOMPARE(reply->event, std::string("phx_reply"));
        QCOMPARE(reply->ref, Json(socket.lastRef()));
        // The whole payload is compared, so the empty "response" object has to be present and
        // nothing may be added.
        QCOMPARE(reply->payload, Json({{"status", "ok"}, {"response", Json::object()}}));
    }

    // Sends frames that fail at different depths, from text that is not JSON to joins whose
    // members have the wrong types. The server may answer some of them, but it must neither close
    // the socket nor stop serving it.
    void malformedFramesAreIgnored()
    {
        Socket socket(m_server);
        QVERIFY(socket.waitConnected());
        for (const QByteArray &garbage : {QByteArray("not json"), QByteArray("{}"), QByteArray("[1,2,3]"),
                                          QByteArray(R"([null,"1","realtime:x","phx_join",[1]])"),
                                          QByteArray(R"([null,"1","realtime:x","phx_join",{"config":{"postgres_changes":"x"}}])"),
                                          QByteArray(R"([null,"1","realtime:y","phx_join",{"config":[],"access_token":{}}])"),
                                          QByteArray(R"([null,"2","realtime:z","phx_join",{"config":{"postgres_changes":[null,5,{"table":7}]}}])"),
                                          QByteArray(R"([null,"3","realtime:unjoined","access_token",{"access_token":"x"}])"),
                                          QByteArray("\xff\xfe")})
            socket.sendRaw(garbage);
        // The length is given because the message contains a zero byte. Taken as a C string it
        // would end after the first byte.
        socket.socket().sendBinaryMessage(QByteArray("\x03\x00\x01", 3));
        // The heartbeat's ref is "1", which some of the frames above use too. Their topics are not
        // "phoenix", so an answer to one of them is not taken for the heartbeat's.
        QVERIFY(socket.heartbeat());
        QVERIFY(!socket.closed());
        // Throws away any answers to the bad frames. join() takes the next queued frame as its
        // reply, so a leftover would be mistaken for it.
        socket.drainUntilHeartbeat();
        // And a proper join still works.
        const Frame joined = socket.join("realtime:after", {{"config", overridesConfig(QStringLiteral("setlist_item_id=eq.") + m_items[1])},
                                                           {"access_token", m_server.accessToken(m_member).toStdString()}});
        QCOMPARE(joined.topic, std::string("realtime:after"));
        QCOMPARE(joined.payload["status"], Json("ok"));
    }

    // After leaving, a change that the old filter matches must not arrive. That change also
    // creates the second item's override at version 1, which feedSurvivesALostConnection needs.
    void leaveClosesTheChannel()
    {
        Socket socket(m_server);
        QVERIFY(socket.waitConnected());
        const std::string topic = "realtime:leaving";
        const Frame joined = socket.join(topic, {{"config", overridesConfig(QStringLiteral("setlist_item_id=eq.") + m_items[1])},
                                                 {"access_token", m_server.accessToken(m_member).toStdString()}});
        QCOMPARE(joined.payload["status"], Json("ok"));
        QVERIFY(socket.next()); // system
        // The leave carries the join ref from the reply, which ties it to this particular join of
        // the topic.
        socket.send(topic, "phx_leave", Json::object(), joined.joinRef);
        const auto reply = socket.next();
        QVERIFY(reply);
        QCOMPARE(reply->event, std::string("phx_reply"));
        QCOMPARE(reply->payload["status"], Json("ok"));
        // Leaving gives two frames in a fixed order: the reply to the leave, then phx_close for
        // the topic.
        const auto close = socket.next();
        QVERIFY(close);
        QCOMPARE(close->event, std::string("phx_close"));
        QCOMPARE(close->topic, topic);
        // No more changes for it.
        QCOMPARE(setOverride(m_items[1], 0, "C", 0), 200);
        QVERIFY(socket.heartbeat());
        QVERIFY(socket.drainUntilHeartbeat().empty());
    }

    // Replaces a channel's token twice. A valid one changes nothing the client can see, while an
    // expired one ends the channel but not the socket.
    void refusedTokenRefreshClosesTheChannel()
    {
        Socket socket(m_server);
        QVERIFY(socket.waitConnected());
        const std::string topic = "realtime:refresh";
        const Frame joined = socket.join(topic, {{"config", overridesConfig(QStringLiteral("setlist_item_id=eq.") + m_items[1])},
                                                 {"access_token", m_server.accessToken(m_member).toStdString()}});
        QCOMPARE(joined.payload["status"], Json("ok"));
        QVERIFY(socket.next()); // system ok
        // A fresh token is taken silently.
        socket.send(topic, "access_token", {{"access_token", m_server.accessToken(m_member, 7200).toStdString()}}, joined.joinRef);
        // A replaced token gets no reply, so the heartbeat is what shows that the server has dealt
        // with it and had nothing to say.
        QVERIFY(socket.heartbeat());
        QVERIFY(socket.drainUntilHeartbeat().empty());
        // Signed by the server but expired ten minutes ago, well past the grace period.
        const Json expired = m_server.tokens().sign(
            Json{{"sub", m_member.toStdString()}, {"role", "authenticated"}, {"exp", QDateTime::currentSecsSinceEpoch() - 600}}).toStdString();
        socket.send(topic, "access_token", {{"access_token", expired}}, joined.joinRef);
        // The client is told the reason first and gets phx_close after it. The test reads them in
        // that order.
        const auto system = socket.next();
        QVERIFY(system);
        QCOMPARE(system->event, std::string("system"));
        QCOMPARE(system->payload["status"], Json("error"));
        const auto close = socket.next();
        QVERIFY(close);
        QCOMPARE(close->event, std::string("phx_close"));
        // The channel is gone: an event on it is an unmatched topic.
        socket.send(topic, "access_token", {{"access_token", expired}}, joined.joinRef);
        // The same message now gets an error reply. This also shows that the socket outlived its
        // channel.
        const auto unmatched = socket.next();
        QVERIFY(unmatched);
        QCOMPARE(unmatched->payload["status"], Json("error"));
    }

    void expiringTokenClosesTheChannel()
    {
        Socket socket(m_server);
        QVERIFY(socket.waitConnected());
        // Still inside the 30 seconds of grace when it joins, past them moments later.
        const Json token = m_server.tokens().sign(
            Json{{"sub", m_member.toStdString()}, {"role", "authenticated"}, {"exp", QDateTime::currentSecsSinceEpoch() - 28}}).toStdString();
        // With 28 of the 30 seconds used up, about 2 remain at the join. The configuration asks
        // for no row changes, so the next frame after the reply is the one about the expiry.
        const Frame joined = socket.join("realtime:expiring", {{"config", Json::object()}, {"access_token", token}});
        QCOMPARE(joined.payload["status"], Json("ok"));
        // The server closes the channel by itself, without a message from the client, so the wait
        // is twice the usual 15 seconds.
        const auto system = socket.next(30000);
        QVERIFY(system);
        QCOMPARE(system->event, std::string("system"));
        QCOMPARE(system->payload["status"], Json("error"));
        QVERIFY(QString::fromStdString(system->payload["message"].get<std::string>()).startsWith(u"Token has expired"));
        const auto close = socket.next();
        QVERIFY(close);
        QCOMPARE(close->event, std::string("phx_close"));
    }

    // Cuts the database connection that brings in the row changes and checks that the server opens
    // a new one. The client does nothing: its channel must keep working without joining again.
    void feedSurvivesALostConnection()
    {
        Socket socket(m_server);
        QVERIFY(socket.waitConnected());
        const Frame joined = socket.join("realtime:reconnect", {{"config", overridesConfig(QStringLiteral("setlist_item_id=eq.") + m_items[1])},
                                                                {"access_token", m_server.accessToken(m_member).toStdString()}});
        QCOMPARE(joined.payload["status"], Json("ok"));
        QVERIFY(socket.next());
        PgConnection &db = m_server.database();
        // The feed's connection is recognised by its application name. There must be exactly one,
        // both before the cut and after it.
        const QString feedPid = QStringLiteral(
            "SELECT pid FROM pg_stat_activity WHERE application_name = 'marvola-server realtime'");
        const Json before = db.query(feedPid);
        QCOMPARE(before.size(), 1u);
        db.query(QStringLiteral("SELECT pg_terminate_backend($1)"), {QString::number(before[0]["pid"].get<qint64>())});
        // The old connection may still be listed for a moment, or none at all, so the wait is for
        // a single one with a different pid. Checking the size first keeps the index within the
        // array.
        QVERIFY(QTest::qWaitFor([&] {
            const Json now = db.query(feedPid);
            return now.size() == 1 && now[0]["pid"] != before[0]["pid"];
        }, 20000));
        HttpCall health;
        health.path = QStringLiteral("/health");
        QCOMPARE(m_server.call(health).status, 200);
        // Base version 1 is what leaveClosesTheChannel left behind. Run alone, without that test,
        // this call would not find the version it names.
        QCOMPARE(setOverride(m_items[1], 1, "D", 1), 200);
        const auto change = socket.next();
        QVERIFY(change);
        QCOMPARE(change->event, std::string("postgres_changes"));
        QCOMPARE(change->payload["data"]["record"]["performance_key"], Json("D"));
    }

    // Last: it restarts the server with a short silence limit.
    void silentSocketsAreClosed()
    {
        m_server.stopServer();
        // The limit is set only around start(), since the server process takes its environment
        // when it is launched. It is removed before the check, so a failed start does not leave it
        // set.
        qputenv("MARVOLA_SERVER_REALTIME_TIMEOUT", "2");
        const QString failure = m_server.start();
        qunsetenv("MARVOLA_SERVER_REALTIME_TIMEOUT");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        Socket silent(m_server);
        Socket talking(m_server);
        QVERIFY(silent.waitConnected() && talking.waitConnected());
        // qWaitFor calls this again and again, and each call sends a heartbeat. One socket is thus
        // kept busy while the other says nothing, until the silent one is closed.
        QVERIFY(QTest::qWaitFor([&] {
            talking.send("phoenix", "heartbeat", Json::object());
            return silent.closed();
        }, 20000));
        QVERIFY(!talking.closed());
        // An open socket does not keep the server from stopping cleanly.
        m_server.stopServer();
        // The process can still be asked after it has stopped. A normal exit with code 0 means
        // that it ended by itself and was not killed because of the socket still open.
        QCOMPARE(m_server.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_server.process().exitCode(), 0);
    }

private:
    // Throws if the value is null or not a string, so an id missing from a query result stops the
    // test where it is read.
    static QString text(const Json &value) { return QString::fromStdString(value.get<std::string>()); }
    // The claims of a signed-in user, valid for an hour from the call. They are used without a
    // signature for the setup transactions, and refusedJoins signs them with a foreign key.
    Json claimsOf(const QString &user) const
    {
        return Json{{"sub", user.toStdString()}, {"role", "authenticated"}, {"aud", "authenticated"},
                    {"exp", QDateTime::currentSecsSinceEpoch() + 3600}};
    }
    // Changes an item's override as the owner, through the API. baseVersion is the version the
    // caller believes is current: 0 when there is no row yet, then 1 after the first change. The
    // status is returned and not checked here, because a QCOMPARE would leave only this helper and
    // not the test.
    int setOverride(const QString &item, int baseVersion, const char *key, int capo)
    {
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
        // The answer's body is logged because the caller compares only the status, which would not
        // say why the change was refused.
        if (answer.status != 200)
            qWarning() << answer.body;
        return answer.status;
    }

    LocalServer m_server;
    QString m_owner;
    QString m_member;
    QString m_outsider;
    QString m_band;
    QString m_setlist;
    // Ids of the two setlist items in order of position. The first is used to test changes and
    // deletion, the second for most other subscriptions.
    QStringList m_items;
};

// The sockets need a running event loop but no display, and a QCoreApplication is enough for that.
QTEST_GUILESS_MAIN(TestServerRealtime)
#include "tst_server_realtime.moc"
