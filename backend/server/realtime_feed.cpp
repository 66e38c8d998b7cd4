/*
 * Keeps one database session listening for row changes and hands each well-formed one to the
 * registered handler. `connectNow` builds the session and its socket notifier, `readNotifications`
 * drains what arrives, and a loss found by either the reader or a caller goes to `connectionLost`.
 * That method only arms the retry timer: the old connection stays in place until `connectNow` runs
 * from the event loop, because a caller further up the stack may still be using it.
 */
#include "backend/server/realtime_feed.h"

#include <QSocketNotifier>

#include <libpq-fe.h>

#include <array>
#include <cstdio>

namespace marvola::server::realtime {

namespace {

// Pauses before reconnecting, in seconds; the last one repeats.
constexpr std::array<int, 5> retryPauses{1, 2, 5, 10, 30};

// Parses with exceptions turned off, so a malformed payload gives nothing and is skipped instead
// of ending the read loop. The type must match in capitals: "insert" is dropped.
std::optional<RowChange> changeOf(const char *text)
{
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    const auto string = [&](const char *name) {
        const auto it = json.find(name);
        return it != json.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    RowChange change;
    change.schema = string("schema");
    change.table = string("table");
    change.type = string("type");
    change.commitTimestamp = string("commit_timestamp");
    change.key = json.value("key", nlohmann::json());
    change.oldKey = json.value("old_key", nlohmann::json());
    if (change.schema.isEmpty() || change.table.isEmpty()
        || (change.type != u"INSERT" && change.type != u"UPDATE" && change.type != u"DELETE"))
        return std::nullopt;
    return change;
}

} // namespace

RealtimeFeed::RealtimeFeed(QString connectionInfo, QObject *parent)
    : QObject(parent)
    , m_connectionInfo(std::move(connectionInfo))
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] { connectNow(); });
}

RealtimeFeed::~RealtimeFeed() = default;

void RealtimeFeed::start()
{
    connectNow();
}

void RealtimeFeed::connectNow()
{
    // The notifier goes before the connection, since it watches that connection's socket.
    drop();
    try {
        auto connection = std::make_unique<PgConnection>(m_connectionInfo);
        connection->query(QStringLiteral("SELECT set_config('application_name', $1, false)"),
                          {QString::fromLatin1(applicationName)});
        connection->query(QStringLiteral("LISTEN ") + QString::fromLatin1(channelName));
        PGconn *raw = connection->handle();
        if (PQsetnonblocking(raw, 0) != 0 || PQsocket(raw) < 0)
            throw PgError(QStringLiteral("08006"), QStringLiteral("The feed's connection has no socket."));
        // Taken after LISTEN, so a reconnection during the two statements is already counted in
        // it.
        m_listeningGeneration = connection->generation();
        m_connection = std::move(connection);
        m_notifier = std::make_unique<QSocketNotifier>(PQsocket(raw), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { readNotifications(); });
        if (m_failures > 0)
            std::fprintf(stderr, "marvola-server: realtime feed connected again\n");
        m_failures = 0;
        // Notifications that came in with the replies above are already in libpq's buffer, and the
        // socket would not signal for them again.
        readNotifications();
    } catch (const Error &error) {
        // The first failure waits 1 s, the fifth and every later one 30 s.
        const int pause = retryPauses[std::min<std::size_t>(std::size_t(m_failures), retryPauses.size() - 1)];
        ++m_failures;
        std::fprintf(stderr, "marvola-server: realtime feed: %s (retrying in %d s)\n", qPrintable(error.message()), pause);
        m_retry.start(pause * 1000);
    }
}

void RealtimeFeed::drop()
{
    m_notifier.reset();
    m_connection.reset();
}

void RealtimeFeed::connectionLost()
{
    // An active timer means a reconnection is already due, so several failed statements lead to
    // one.
    if (!m_connection || m_retry.isActive())
        return;
    // A dead socket stays readable and would keep firing the notifier.
    if (m_notifier)
        m_notifier->setEnabled(false);
    m_retry.start(0);
}

// A connection that reconnected on its own under a re-read has lost its LISTEN.
bool RealtimeFeed::isListening() const
{
    return m_connection && PQstatus(m_connection->handle()) != CONNECTION_BAD
        && m_connection->generation() == m_listeningGeneration;
}

bool RealtimeFeed::checkConnection()
{
    if (isListening())
        return false;
    connectionLost();
    return true;
}

void RealtimeFeed::readNotifications()
{
    // A handler that ends up here again must not start a second loop inside the first.
    if (!m_connection || m_reading)
        return;
    m_reading = true;
    PGconn *raw = m_connection->handle();
    if (!isListening() || PQconsumeInput(raw) == 0 || PQstatus(raw) == CONNECTION_BAD) {
        m_reading = false;
        std::fprintf(stderr, "marvola-server: realtime feed lost its connection\n");
        connectionLost();
        return;
    }
    // Re-reads on this connection may bring more notifications; take them all.
    while (m_connection && !m_retry.isActive()) {
        PGnotify *notification = PQnotifies(m_connection->handle());
        if (!notification)
            break;
        const std::optional<RowChange> change = changeOf(notification->extra);
        PQfreemem(notification);
        if (change && m_handler)
            m_handler(*change);
        // The handler's statements use this same session, so the loss may have happened there;
        // arming the timer ends the loop.
        if (m_connection && !isListening())
            connectionLost();
    }
    m_reading = false;
}

} // namespace marvola::server::realtime
