/*
 * Serves row changes to WebSocket clients in Phoenix-style channels. An accepted socket becomes a
 * client whose text frames go through `receive` to join, leave or refresh a channel; a join checks
 * the token and compiles each requested subscription into SQL. Each change from the feed goes to
 * `deliver`, which runs that SQL per channel and pushes one message for the subscriptions that
 * match. A timer closes silent clients and channels with expired tokens. The client list is shared
 * by all of these paths, so a client is first marked closed and erased only later from the event
 * loop.
 */
#include "backend/server/realtime_hub.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDateTime>
#include <QUrlQuery>
#include <QWebSocket>

#include <cstdio>

namespace marvola::server::realtime {

namespace {

const QString websocketPath = QStringLiteral("/realtime/v1/websocket");

// The defaults describe a signed-out caller. An `expiresAt` of 0 means that the sweep never
// expires the channel.
struct Identity {
    RequestRole role = RequestRole::anon;
    nlohmann::json claims = nlohmann::json{{"role", "anon"}};
    qint64 expiresAt = 0;
    QString token;
};

// Refused tokens, worded as the platform words them.
class JoinRefusal : public Error {
public:
    using Error::Error;
    QLatin1String typeName() const noexcept override { return QLatin1String("JoinRefusal"); }
};

// The subscription could not be set up; the message says which one and why.
class SubscribeFailure : public Error {
public:
    using Error::Error;
    QLatin1String typeName() const noexcept override { return QLatin1String("SubscribeFailure"); }
};

// A missing token or a publishable key gives the signed-out identity; any other token must verify
// and name an API role. Every rejection leaves as `JoinRefusal`, whose text the callers pass on to
// the client.
Identity identityOf(const nlohmann::json &accessToken, const JwtCodec &tokens)
{
    Identity identity;
    if (accessToken.is_null())
        return identity;
    if (!accessToken.is_string())
        throw JoinRefusal(QStringLiteral("MalformedJWT: The token provided is not a valid JWT"));
    const QString token = QString::fromStdString(accessToken.get<std::string>());
    if (token.isEmpty() || token.startsWith(u"sb_"))
        return identity; // the publishable key: signed out
    try {
        identity.claims = tokens.verify(token, Timestamp::now());
    } catch (const TokenError &error) {
        throw JoinRefusal(QStringLiteral("InvalidJWTToken: ") + error.message());
    }
    const auto role = identity.claims.find("role");
    const auto expiry = identity.claims.find("exp");
    // Checked before the values are read below, so a verified token lacking either field gets a
    // worded refusal and not a JSON type error.
    if (role == identity.claims.end() || !role->is_string() || expiry == identity.claims.end() || !expiry->is_number())
        throw JoinRefusal(QStringLiteral("InvalidJWTToken: Fields `role` and `exp` are required in JWT"));
    const std::string roleName = role->get<std::string>();
    if (roleName == "anon")
        identity.role = RequestRole::anon;
    else if (roleName == "authenticated")
        identity.role = RequestRole::authenticated;
    else if (roleName == "service_role")
        identity.role = RequestRole::serviceRole;
    else
        throw JoinRefusal(QStringLiteral("Unauthorized: The role in the token is not an API role"));
    identity.expiresAt = expiry->get<qint64>();
    identity.token = token;
    return identity;
}

QString roleText(RequestRole role)
{
    switch (role) {
    case RequestRole::anon: return QStringLiteral("anon");
    case RequestRole::authenticated: return QStringLiteral("authenticated");
    case RequestRole::serviceRole: return QStringLiteral("service_role");
    }
    // Reached only by a value outside the enumerators; it falls back to the signed-out role.
    return QStringLiteral("anon");
}

// A value of the wrong type counts as missing: a request with 5 as its table yields the fallback.
QString text(const nlohmann::json &object, const char *name, const QString &fallback = {})
{
    if (!object.is_object())
        return fallback;
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : fallback;
}

// The catalogue's own quoted names and types of a table, with what the role may read.
const QString tableCatalogueSql = QStringLiteral(R"SQL(
SELECT pg_catalog.quote_ident(n.nspname) || '.' || pg_catalog.quote_ident(c.relname) AS relation,
       EXISTS (SELECT 1 FROM pg_catalog.pg_publication_tables p
                WHERE p.pubname = 'supabase_realtime' AND p.schemaname = n.nspname AND p.tablename = c.relname) AS published,
       pg_catalog.has_table_privilege($3, c.oid, 'SELECT') AS readable,
       COALESCE((SELECT pg_catalog.jsonb_agg(pg_catalog.jsonb_build_object(
                    'name', a.attname, 'type', t.typname,
                    'sqlType', pg_catalog.format_type(a.atttypid, a.atttypmod),
                    'ident', pg_catalog.quote_ident(a.attname), 'literal', pg_catalog.quote_literal(a.attname),
                    'key', EXISTS (SELECT 1 FROM pg_catalog.pg_index i
                                    WHERE i.indrelid = c.oid AND i.indisprimary AND a.attnum = ANY (i.indkey)),
                    'readable', pg_catalog.has_column_privilege($3, c.oid, a.attnum, 'SELECT')) ORDER BY a.attnum)
                   FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_type t ON t.oid = a.atttypid
                  WHERE a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped), '[]'::jsonb) AS columns
  FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
 WHERE n.nspname = $1 AND c.relname = $2 AND c.relkind IN ('r', 'p')
)SQL");

QString qs(const nlohmann::json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

} // namespace

RealtimeHub::RealtimeHub(RealtimeFeed &feed, const JwtCodec &tokens, QString publishableKey,
                         std::chrono::milliseconds idleTimeout, QObject *parent)
    : QObject(parent)
    , m_feed(feed)
    , m_tokens(tokens)
    , m_publishableKey(std::move(publishableKey))
    , m_idleTimeout(idleTimeout)
{
    m_feed.onChange([this](const RowChange &change) { deliver(change); });
    // A quarter of the idle timeout, kept between 100 ms and 5 s: a timeout of 60000 ms would give
    // 15000 and becomes 5000, one of 200 ms would give 50 and becomes 100. A silent client is thus
    // closed up to about one interval after its timeout.
    const qint64 every = std::clamp<qint64>(m_idleTimeout.count() / 4, 100, 5000);
    m_sweep.setInterval(int(every));
    connect(&m_sweep, &QTimer::timeout, this, [this] { sweep(); });
    m_sweep.start();
}

RealtimeHub::~RealtimeHub()
{
    // The handler captures this hub, so it is removed before the members go. The feed must outlive
    // the hub for this call.
    m_feed.onChange({});
    for (const auto &client : m_clients) {
        // Deleting an open socket can emit `disconnected`, which would call `forget` on a hub that
        // is being destroyed.
        client->socket->disconnect(this);
        delete client->socket;
    }
}

void RealtimeHub::install(QHttpServer &http)
{
    // The HTTP server hands a socket over only for a path one of its routes takes.
    http.route(websocketPath, [](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        if (request.value(QByteArrayLiteral("upgrade")).compare(QByteArrayLiteral("websocket"), Qt::CaseInsensitive) == 0)
            return; // the WebSocket handshake answers
        responder.write(QJsonDocument(QJsonObject{{QStringLiteral("error"), QStringLiteral("Expected a WebSocket upgrade")}}),
                        QHttpServerResponder::StatusCode::BadRequest);
    });
    connect(&http, &QAbstractHttpServer::newWebSocketConnection, this, [this, &http] {
        // One signal may stand for several waiting sockets, so the queue is emptied each time.
        while (http.hasPendingWebSocketConnections())
            accept(http.nextPendingWebSocketConnection());
    });
}

void RealtimeHub::accept(std::unique_ptr<QWebSocket> socket)
{
    if (!socket)
        return;
    // From here the socket is freed by hand: through `deleteLater` when it is refused or
    // forgotten, or in the destructor for a client still listed.
    QWebSocket *raw = socket.release();
    const QUrl url = raw->requestUrl();
    const QUrlQuery query(url);
    const std::optional<Vsn> vsn = vsnFromName(query.queryItemValue(QStringLiteral("vsn")));
    QString refusal;
    if (url.path() != websocketPath)
        refusal = QStringLiteral("Not found");
    else if (query.queryItemValue(QStringLiteral("apikey"), QUrl::FullyDecoded) != m_publishableKey)
        refusal = QStringLiteral("Invalid API key");
    else if (!vsn)
        refusal = QStringLiteral("Unsupported protocol version");
    if (!refusal.isEmpty()) {
        // The upgrade has happened already; the refusal is the close frame's reason.
        connect(raw, &QWebSocket::disconnected, raw, &QObject::deleteLater);
        raw->close(QWebSocketProtocol::CloseCodePolicyViolated, refusal);
        // The socket is the timer's context, so nothing runs if it has been deleted by then.
        QTimer::singleShot(5000, raw, [raw] { raw->abort(); }); // a peer that never answers the close
        return;
    }
    // Frames are small; a client may not make the server hold large ones.
    raw->setMaxAllowedIncomingMessageSize(maximumMessageBytes);
    raw->setMaxAllowedIncomingFrameSize(maximumMessageBytes);
    auto client = std::make_unique<Client>();
    client->socket = raw;
    client->vsn = *vsn;
    // Started at once, so that a client that never sends anything times out too.
    client->lastHeard.start();
    // The list holds pointers to clients, so this address stays valid while others come and go.
    // `forget` cuts the socket's connections to the hub before the entry is erased.
    Client *entry = client.get();
    m_clients.push_back(std::move(client));
    connect(raw, &QWebSocket::textMessageReceived, this, [this, entry](const QString &message) {
        receive(*entry, message.toUtf8());
    });
    // Binary messages are not parsed; they only count as a sign of life.
    connect(raw, &QWebSocket::binaryMessageReceived, this, [entry](const QByteArray &) { entry->lastHeard.start(); });
    connect(raw, &QWebSocket::disconnected, this, [this, raw] { forget(raw); });
}

// Runs from the socket's own signal, so the socket is deleted later and not under its own feet.
// Setting `closed` first makes deliveries, sweeps and sends skip the client until its entry is
// erased.
void RealtimeHub::forget(QWebSocket *socket)
{
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        if ((*it)->socket == socket) {
            (*it)->closed = true;
            socket->disconnect(this);
            socket->deleteLater();
            // Not erased now: a delivery may be walking the list.
            QTimer::singleShot(0, this, [this, socket] {
                // Only compares the pointer and does not follow it, as the socket may be deleted
                // by then.
                m_clients.remove_if([socket](const auto &client) { return client->socket == socket; });
            });
            return;
        }
    }
}

void RealtimeHub::receive(Client &client, const QByteArray &text)
{
    if (client.closed)
        return;
    // Any text resets the idle clock, even one that turns out not to be a frame.
    client.lastHeard.start();
    try {
        const std::optional<Frame> frame = parseFrame(text, client.vsn);
        if (!frame)
            return; // not a frame of this protocol: ignored, the socket stays
        // The connection's own topic, which belongs to no channel. Only heartbeats are answered;
        // other events on it are dropped.
        if (frame->topic == "phoenix") {
            if (frame->event == "heartbeat")
                send(client, replyTo(*frame, true));
            return;
        }
        auto channel = std::find_if(client.channels.begin(), client.channels.end(),
                                    [&](const Channel &c) { return c.topic == frame->topic; });
        // Handled before the unmatched check, since a join normally names a topic that has no
        // channel yet.
        if (frame->event == "phx_join") {
            join(client, *frame);
            return;
        }
        if (channel == client.channels.end()) {
            // Without a ref the client could not match the reply to its request, so none is sent.
            if (!frame->ref.is_null())
                send(client, replyTo(*frame, false, {{"reason", "unmatched topic"}}));
            return;
        }
        if (frame->event == "phx_leave")
            leave(client, *frame, channel);
        else if (frame->event == "access_token")
            refreshToken(client, *channel, frame->payload);
        // Broadcast and presence are not served; other events are ignored as the platform does.
    } catch (const Error &error) {
        // A failure while handling one frame is logged and the socket stays open for the next.
        std::fprintf(stderr, "marvola-server: realtime: %s\n", qPrintable(error.message()));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "marvola-server: realtime: %s\n", error.what());
    }
}

// Sets up a channel in a fixed order: close the old one, check topic and limit, check the token,
// compile the subscriptions, then reply. The old channel goes before any check, so a refused
// rejoin leaves the client without a channel on that topic.
void RealtimeHub::join(Client &client, const Frame &frame)
{
    // Phoenix closes an earlier join of the same topic before the new one.
    auto previous = std::find_if(client.channels.begin(), client.channels.end(),
                                 [&](const Channel &c) { return c.topic == frame.topic; });
    if (previous != client.channels.end()) {
        push(client, *previous, "phx_close", nlohmann::json::object());
        client.channels.erase(previous);
    }
    const QString topic = QString::fromStdString(frame.topic);
    if (!topic.startsWith(u"realtime:")) {
        send(client, replyTo(frame, false, {{"reason", "unmatched topic"}}));
        return;
    }
    // Drops the nine characters of the prefix: "realtime:room1" becomes "room1".
    const QString name = topic.mid(9);
    if (name.isEmpty()) {
        send(client, replyTo(frame, false, {{"reason", "TopicNameRequired: You must provide a topic name"}}));
        return;
    }
    // Counted after the earlier join was removed, so a client at the limit can still rejoin one of
    // its topics.
    if (client.channels.size() >= maximumChannels) {
        send(client, replyTo(frame, false, {{"reason", "ChannelRateLimitReached: Too many channels"}}));
        return;
    }
    const nlohmann::json &payload = frame.payload;
    const nlohmann::json config = payload.is_object() ? payload.value("config", nlohmann::json::object())
                                                      : nlohmann::json::object();
    Identity identity;
    try {
        nlohmann::json token = payload.is_object() ? payload.value("access_token", nlohmann::json()) : nlohmann::json();
        // The token may come under either name; with neither, the caller joins as signed out.
        if (token.is_null() && payload.is_object())
            token = payload.value("user_token", nlohmann::json());
        identity = identityOf(token, m_tokens);
        // A private channel is refused whatever the token says, even one that has just verified.
        if (config.is_object() && config.value("private", false) == true)
            throw JoinRefusal(QStringLiteral("Unauthorized: You do not have permissions to read from this Channel topic: ")
                              + name);
    } catch (const JoinRefusal &refusal) {
        send(client, replyTo(frame, false, {{"reason", refusal.message().toStdString()}}));
        return;
    }

    Channel channel;
    // A frame without a join ref lends its own ref, because later pushes identify the channel by
    // this value.
    channel.joinRef = frame.joinRef.is_null() ? frame.ref : frame.joinRef;
    channel.topic = frame.topic;
    channel.name = name;
    channel.role = identity.role;
    channel.claims = identity.claims;
    channel.expiresAt = identity.expiresAt;
    channel.token = identity.token;

    const nlohmann::json changes = config.is_object() ? config.value("postgres_changes", nlohmann::json::array())
                                                      : nlohmann::json::array();
    std::vector<nlohmann::json> echoed;
    QString failure;
    if (changes.is_array() && !changes.empty())
        subscribe(channel, changes, echoed, failure);
    client.channels.push_back(std::move(channel));
    Channel &joined = client.channels.back();
    // The reply is positive even when the subscriptions failed. It carries the ids the client will
    // see in later messages, and the failure follows in the system message below.
    send(client, replyTo(frame, true, {{"postgres_changes", echoed}}));
    // Nothing was asked of the database, so there is no subscription status to report.
    if (echoed.empty())
        return;
    if (failure.isEmpty())
        push(client, joined,"system", {{"extension", "postgres_changes"}, {"status", "ok"},
                                        {"message", "Subscribed to PostgreSQL"}, {"channel", name.toStdString()}});
    else
        push(client, joined, "system", {{"extension", "postgres_changes"}, {"status", "error"},
                                         {"message", failure.toStdString()}, {"channel", name.toStdString()}});
}

// Gives every request an id and an echo in the order asked, and stores the compiled subscriptions
// only if all succeed. With three requests and a bad second one, three ids are echoed, the third
// is not compiled, and the channel stays joined but receives no changes.
void RealtimeHub::subscribe(Channel &channel, const nlohmann::json &changes, std::vector<nlohmann::json> &echoed,
                            QString &failure)
{
    std::vector<Subscription> subscriptions;
    for (const nlohmann::json &request : changes) {
        const int id = m_nextSubscriptionId++;
        // A request that is not an object is still echoed, as an object with only its id, so the
        // echo keeps one entry per request.
        nlohmann::json echo = request.is_object() ? request : nlohmann::json::object();
        echo["id"] = id;
        echoed.push_back(std::move(echo));
        if (!failure.isEmpty())
            continue;
        try {
            subscriptions.push_back(compile(channel, request, id));
        } catch (const SubscribeFailure &error) {
            failure = error.message();
        } catch (const PgError &) {
            // The error may be the connection's; if so, this starts the reconnection.
            m_feed.checkConnection();
            failure = QStringLiteral("Realtime was unable to connect to the project database");
        } catch (const std::exception &) {
            failure = QStringLiteral("Unable to subscribe to changes with given parameters");
        }
    }
    // As on the platform, one bad subscription fails the channel's changes as a whole.
    if (failure.isEmpty())
        channel.subscriptions = std::move(subscriptions);
}

// Turns a request into statements that are run for each change. It asks the catalogue about the
// table, builds a re-read by primary key limited to the columns the role may read, and tries it
// once under the caller's role. Names from the request reach the catalogue as parameters only; the
// SQL text is put together from the quoted names it returns.
RealtimeHub::Subscription RealtimeHub::compile(const Channel &channel, const nlohmann::json &request, int id)
{
    // Lower case is accepted here; a missing event becomes empty and is refused below.
    const QString event = text(request, "event").toUpper();
    const QString schema = text(request, "schema", QStringLiteral("public"));
    const QString table = text(request, "table");
    const QString filterText = text(request, "filter");
    const QString described = QStringLiteral("[event: %1, schema: %2, table: %3, filters: [%4]]")
                                  .arg(event, schema, table, filterText);
    // Built once, since several checks throw it and the dry run reuses its message with the
    // database's reason added.
    const SubscribeFailure refused(
        QStringLiteral("Unable to subscribe to changes with given parameters. Please check Realtime is enabled for "
                       "the given connect parameters: ")
        + described);
    if (!request.is_object() || table.isEmpty() || table == u"*"
        || (event != u"*" && event != u"INSERT" && event != u"UPDATE" && event != u"DELETE"))
        throw refused;
    std::optional<ChangeFilter> filter;
    if (!filterText.isEmpty()) {
        filter = parseFilter(filterText);
        if (!filter)
            throw refused;
    }
    PgConnection *database = m_feed.connection();
    if (!database)
        throw SubscribeFailure(QStringLiteral("Realtime was unable to connect to the project database"));

    // The privileges are asked for the channel's role, not for the login this connection uses. A
    // view or an unknown table gives no rows and is refused like an unpublished one.
    const nlohmann::json rows = database->query(tableCatalogueSql, {schema, table, roleText(channel.role)});
    if (rows.empty() || rows[0].value("published", false) != true || rows[0].value("readable", false) != true)
        throw refused;
    const QString relation = qs(rows[0]["relation"]);
    Subscription subscription;
    subscription.id = id;
    subscription.event = event;
    subscription.schema = schema;
    subscription.table = table;
    subscription.columns = nlohmann::json::array();
    QStringList selected;
    QStringList keyConditions;
    QString filterCondition;
    for (const nlohmann::json &column : rows[0]["columns"]) {
        const QString ident = qs(column["ident"]);
        const QString sqlType = qs(column["sqlType"]);
        // The whole key travels as one JSON parameter, so a composite key needs no further ones.
        // For a uuid column id this gives: id = ($1::jsonb ->> 'id')::uuid. Key columns enter even
        // if the role may not read them; the dry run then fails on the privilege.
        if (column.value("key", false))
            keyConditions.append(QStringLiteral("%1 = ($1::jsonb ->> %2)::%3").arg(ident, qs(column["literal"]), sqlType));
        if (column.value("readable", false)) {
            selected.append(ident);
            subscription.columns.push_back({{"name", column["name"]}, {"type", column["type"]}});
        }
        // A filter on an unknown or unreadable column sets no condition here and is refused after
        // the loop.
        if (filter && qs(column["name"]) == filter->column && column.value("readable", false)) {
            static const QMap<QString, QString> operators{{QStringLiteral("eq"), QStringLiteral("=")},
                                                          {QStringLiteral("neq"), QStringLiteral("<>")},
                                                          {QStringLiteral("lt"), QStringLiteral("<")},
                                                          {QStringLiteral("lte"), QStringLiteral("<=")},
                                                          {QStringLiteral("gt"), QStringLiteral(">")},
                                                          {QStringLiteral("gte"), QStringLiteral(">=")}};
            // The list goes as one JSON array, so any number of values fits in $2: a and b are
            // sent as ["a","b"] and cast to an array of the column's type.
            if (filter->op == u"in") {
                filterCondition = QStringLiteral("%1 = ANY (ARRAY(SELECT pg_catalog.jsonb_array_elements_text($2::jsonb))::%2[])")
                                      .arg(ident, sqlType);
                nlohmann::json values = nlohmann::json::array();
                for (const QString &value : filter->values)
                    values.push_back(value.toStdString());
                subscription.filterValue = QString::fromStdString(values.dump());
            } else {
                filterCondition = QStringLiteral("%1 %2 $2::%3").arg(ident, operators.value(filter->op), sqlType);
                subscription.filterValue = filter->values.value(0);
            }
        }
    }
    // Without a primary key a changed row could not be found again, and without a readable column
    // there would be nothing to send.
    if (keyConditions.isEmpty() || selected.isEmpty() || (filter && filterCondition.isEmpty()))
        throw refused;
    const QString where = keyConditions.join(QStringLiteral(" AND "))
        + (filterCondition.isEmpty() ? QString() : QStringLiteral(" AND ") + filterCondition);
    // For a key id and an equality filter on owner, both uuid, the condition reads: id =
    // ($1::jsonb ->> 'id')::uuid AND owner = $2::uuid. The row comes back as one JSON object named
    // record.
    subscription.readSql = QStringLiteral("SELECT pg_catalog.to_jsonb(r) AS record FROM (SELECT %1 FROM %2 WHERE %3) r")
                               .arg(selected.join(QStringLiteral(", ")), relation, where);
    // The deleted row can't be re-read, so the filter is tried on a row built from its old key,
    // with every other column null. A filter on the key id works; one on a non-key column status
    // compares with null, and the deletion is not sent. Without a filter this stays empty and
    // deletions pass unchecked.
    if (!filterCondition.isEmpty())
        subscription.deleteSql = QStringLiteral("SELECT 1 AS visible FROM pg_catalog.jsonb_populate_record(NULL::%1, $1::jsonb) WHERE %2")
                                     .arg(relation, filterCondition);

    // A dry run under the caller's role proves the filter's value and the privileges.
    try {
        // Never committed, so it is rolled back on leaving the block. The empty object makes every
        // key null: no row comes back, but the statement is still checked.
        RequestTransaction check(*database, channel.role, channel.claims);
        SqlParameters parameters{QStringLiteral("{}")};
        if (subscription.filterValue)
            parameters.append(subscription.filterValue);
        check.query(subscription.readSql, parameters);
    } catch (const PgError &error) {
        // With the connection gone, the database's error passes through so that `subscribe`
        // reports a connection problem and does not blame the request.
        if (m_feed.checkConnection())
            throw;
        throw SubscribeFailure(refused.message() + QStringLiteral(" (") + error.message() + u')');
    }
    return subscription;
}

// The channel is erased last, because the close message still reads its topic and join ref. The
// iterator is invalid afterwards.
void RealtimeHub::leave(Client &client, const Frame &frame, std::list<Channel>::iterator channel)
{
    send(client, replyTo(frame, true));
    push(client, *channel, "phx_close", nlohmann::json::object());
    client.channels.erase(channel);
}

// Swaps the channel's identity without a new join. The compiled SQL and column list stay as they
// were at the join, but later re-reads run under the new role and claims. If the token is refused,
// the channel is closed and the reference passed in is dead on return.
void RealtimeHub::refreshToken(Client &client, Channel &channel, const nlohmann::json &payload)
{
    const nlohmann::json token = payload.is_object() ? payload.value("access_token", nlohmann::json()) : nlohmann::json();
    if (token.is_null())
        return;
    if (token.is_string()) {
        const QString value = QString::fromStdString(token.get<std::string>());
        // A publishable key would turn a signed-in channel into a signed-out one, so it is
        // ignored; an unchanged token needs no second check.
        if (value.startsWith(u"sb_") || value == channel.token)
            return;
    }
    try {
        // Nothing on the channel changes until the whole token has been accepted.
        const Identity identity = identityOf(token, m_tokens);
        channel.role = identity.role;
        channel.claims = identity.claims;
        channel.expiresAt = identity.expiresAt;
        channel.token = identity.token;
    } catch (const JoinRefusal &refusal) {
        QString message = refusal.message();
        // Removes the leading code: "InvalidJWTToken: Fields ..." is sent as "Fields ...".
        const qsizetype colon = message.indexOf(QStringLiteral(": "));
        if (colon > 0)
            message = message.mid(colon + 2);
        // Erasing needs an iterator, so the channel is found again by its address.
        auto it = std::find_if(client.channels.begin(), client.channels.end(),
                               [&](const Channel &c) { return &c == &channel; });
        shutDown(client, it, message);
    }
}

// Tells the client why before closing the channel; the socket and its other channels stay. The
// iterator is invalid afterwards, so a caller that is walking the list must step on first.
void RealtimeHub::shutDown(Client &client, std::list<Channel>::iterator channel, const QString &message)
{
    if (channel == client.channels.end())
        return;
    push(client, *channel, "system", {{"extension", "system"}, {"status", "error"}, {"message", message.toStdString()},
                                      {"channel", channel->name.toStdString()}});
    push(client, *channel, "phx_close", nlohmann::json::object());
    client.channels.erase(channel);
}

// Offers one change to every channel of every open client. An error in one channel is logged and
// the next still gets its turn, unless the connection is gone: then the rest could not be read
// either.
void RealtimeHub::deliver(const RowChange &change)
{
    for (const auto &client : m_clients) {
        if (client->closed)
            continue;
        for (Channel &channel : client->channels) {
            try {
                deliverTo(*client, channel, change);
            } catch (const PgError &error) {
                std::fprintf(stderr, "marvola-server: realtime: %s\n", qPrintable(error.message()));
                if (m_feed.checkConnection())
                    return;
            } catch (const std::exception &error) {
                std::fprintf(stderr, "marvola-server: realtime: %s\n", error.what());
            }
        }
    }
}

// Sends at most one message per channel, listing the ids of all its subscriptions that match.
// Inserts and updates are read again in a transaction under the channel's role and claims, so
// row-level security decides whether the client hears of them.
void RealtimeHub::deliverTo(Client &client, Channel &channel, const RowChange &change)
{
    std::vector<const Subscription *> matching;
    for (const Subscription &subscription : channel.subscriptions) {
        if (subscription.schema == change.schema && subscription.table == change.table
            && (subscription.event == u"*" || subscription.event == change.type))
            matching.push_back(&subscription);
    }
    // Leaves before any statement, so channels that don't listen to this table cost no database
    // work.
    if (matching.empty())
        return;
    PgConnection *database = m_feed.connection();
    if (!database)
        return;
    const QString oldKey = QString::fromStdString(change.oldKey.dump());
    nlohmann::json ids = nlohmann::json::array();
    nlohmann::json record;
    // Points into the channel's subscriptions, which stay unchanged during this call.
    const nlohmann::json *columns = nullptr;
    if (change.type == u"DELETE") {
        // As on the platform, a deletion is not checked against row security: only its key travels.
        for (const Subscription *subscription : matching) {
            // Runs straight on the feed's connection, outside any request transaction, so the
            // channel's role plays no part.
            if (!subscription->deleteSql.isEmpty()
                && database->query(subscription->deleteSql, {oldKey, subscription->filterValue}).empty())
                continue;
            ids.push_back(subscription->id);
            columns = columns ? columns : &subscription->columns;
        }
    } else {
        const QString key = QString::fromStdString(change.key.dump());
        RequestTransaction read(*database, channel.role, channel.claims);
        for (const Subscription *subscription : matching) {
            SqlParameters parameters{key};
            if (subscription->filterValue)
                parameters.append(subscription->filterValue);
            // Reads the row as it is now, not as it was when it changed: after two quick updates
            // both messages may show the later state. No row means it is hidden from the caller,
            // fails the filter or is gone.
            const nlohmann::json rows = read.query(subscription->readSql, parameters);
            if (rows.empty())
                continue;
            ids.push_back(subscription->id);
            // One record serves all ids, as these subscriptions were compiled together for the
            // same table and role and select the same columns.
            if (!columns) {
                record = rows[0]["record"];
                columns = &subscription->columns;
            }
        }
    }
    // Also guards the dereference below: `columns` is set whenever an id has been added.
    if (ids.empty())
        return;
    nlohmann::json data{{"schema", change.schema.toStdString()},
                        {"table", change.table.toStdString()},
                        {"commit_timestamp", change.commitTimestamp.toStdString()},
                        {"type", change.type.toStdString()},
                        {"columns", *columns},
                        {"errors", nullptr}};
    if (change.type != u"DELETE")
        data["record"] = record;
    // Holds only the old row's primary key, or an empty object if the notification had none.
    if (change.type != u"INSERT")
        data["old_record"] = change.oldKey.is_object() ? change.oldKey : nlohmann::json::object();
    push(client, channel, "postgres_changes", {{"ids", ids}, {"data", data}});
}

void RealtimeHub::sweep()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const auto &client : m_clients) {
        if (client->closed)
            continue;
        // Closing here does not disturb the loop, as the entry leaves the list only in a later
        // pass of the event loop.
        if (client->lastHeard.elapsed() > m_idleTimeout.count()) {
            close(*client, QWebSocketProtocol::CloseCodeNormal, QStringLiteral("heartbeat timeout"));
            continue;
        }
        for (auto channel = client->channels.begin(); channel != client->channels.end();) {
            // The same 30 seconds of grace as when the token was accepted.
            const qint64 late = now - channel->expiresAt;
            // With an expiry of 1000, the channel is kept at 1030 and shut at 1031 with "31
            // seconds ago".
            if (channel->expiresAt != 0 && late > 30) {
                // Steps to the next channel first, because `shutDown` erases the one it is given.
                auto expired = channel++;
                shutDown(*client, expired, QStringLiteral("Token has expired %1 seconds ago").arg(late));
            } else {
                ++channel;
            }
        }
    }
}

// Every frame to a listed client passes here, so this one check keeps a closed client from being
// written to.
void RealtimeHub::send(Client &client, const Frame &frame)
{
    if (!client.closed)
        client.socket->sendTextMessage(QString::fromUtf8(serialiseFrame(frame, client.vsn)));
}

// Builds a message the server sends unasked, as opposed to a reply, which takes its refs from the
// client's frame.
void RealtimeHub::push(Client &client, const Channel &channel, const char *event, nlohmann::json payload)
{
    Frame frame;
    frame.joinRef = channel.joinRef;
    // Phoenix sends a channel's close under its join ref; other pushes have none.
    frame.ref = std::string_view(event) == "phx_close" ? channel.joinRef : nlohmann::json();
    frame.topic = channel.topic;
    frame.event = event;
    frame.payload = std::move(payload);
    send(client, frame);
}

void RealtimeHub::close(Client &client, int code, const QString &reason)
{
    client.closed = true; // sends nothing more; forgotten once disconnected
    client.socket->close(QWebSocketProtocol::CloseCode(code), reason);
    QWebSocket *socket = client.socket;
    // Captures the socket and not the client, whose entry may be erased within the five seconds.
    QTimer::singleShot(5000, socket, [socket] { socket->abort(); }); // a peer that never answers the close
}

} // namespace marvola::server::realtime
