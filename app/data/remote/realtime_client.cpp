/*
 * Multiplexes named channels over one WebSocket and keeps them joined while the connection comes
 * and goes. subscribe() marks a channel as wanted, and the client then joins it at once or opens
 * the socket, in which case onConnected() joins the wanted channels. Requests carry a ref from one
 * counter; onTextMessage() uses it to match a reply to the pending heartbeat, join or leave, and
 * hands frames for a channel's topic to that channel, whose bindings filter the changes. A lost
 * socket clears the joins and starts a backoff, while a refused, failed or unanswered join backs
 * off per channel on the live socket. Register callbacks before subscribe(), because a join sends
 * the bindings present at that moment.
 */
#include "app/data/remote/realtime_client.h"

#include "app/core/errors/user_facing_error.h"

#include <QCoro/QCoroSignal>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <stdexcept>

namespace marvola {

using namespace std::chrono_literals;
using realtime::PhoenixFrame;

namespace {

// Heartbeats and their replies use this topic and not a channel's "realtime:" topic, so
// onTextMessage() handles it before it looks for a channel.
const QString phoenixTopic = QStringLiteral("phoenix");

} // namespace

// ---- WebSocketRealtimeChannel ----

WebSocketRealtimeChannel::WebSocketRealtimeChannel(WebSocketRealtimeClient *client, QString name)
    : RealtimeChannel(client), m_client(client), m_name(std::move(name))
{
    m_rejoinTimer.setSingleShot(true);
    // The state is checked again when the timer fires, as the channel may have been closed or
    // removed since. Without a connection nothing is lost: onConnected() joins every wanted
    // channel.
    connect(&m_rejoinTimer, &QTimer::timeout, this, [this] {
        if (m_client && m_wanted && !m_removed && m_client->isConnected())
            m_client->join(this);
    });
}

WebSocketRealtimeChannel::~WebSocketRealtimeChannel()
{
    // Deleted by someone else than removeChannel(): the client forgets it.
    if (m_client) {
        // m_client is null once removeChannel() has finished or the client is being destroyed; in
        // both cases the list needs no cleaning or no longer exists.
        auto &channels = m_client->m_channels;
        channels.erase(std::remove(channels.begin(), channels.end(), this), channels.end());
    }
}

// Records a binding locally and sends nothing. It has no id until a join reply assigns one, and
// deliver() skips bindings without an id, so one added to a subscribed channel stays silent until
// the next join.
void WebSocketRealtimeChannel::onPostgresChanges(const QString &event, const QString &schema, const QString &table,
                                                 const QString &filter, QObject *context,
                                                 std::function<void(const PostgresChange &)> callback)
{
    if (m_removed || !callback)
        return;
    Binding binding;
    // An empty event means every kind of change. The upper case matters because deliver() compares
    // exactly: "insert" is kept as "INSERT".
    binding.subscription = {event.isEmpty() ? QStringLiteral("*") : event.toUpper(), schema, table, filter};
    // A null QPointer alone could mean "no context given" or "context destroyed"; the flag tells
    // them apart, so a binding without a context keeps running and one with a dead context does
    // not.
    binding.hasContext = context != nullptr;
    binding.context = context;
    binding.callback = std::move(callback);
    m_bindings.push_back(std::move(binding));
}

void WebSocketRealtimeChannel::subscribe()
{
    // A channel that is already wanted is joined, joining or waiting for a retry, so a second call
    // must not start another join. After the service closes the channel, m_wanted is false and
    // subscribe() works again.
    if (m_removed || !m_client || m_wanted)
        return;
    m_wanted = true;
    m_rejoinTries = 0;
    m_client->channelWantsJoin(this);
}

void WebSocketRealtimeChannel::setStatus(RealtimeStatus status, const QString &message)
{
    // Repeating a status emits nothing, even with a different message, so a rejoin that is already
    // "joining" does not notify twice.
    if (status == m_status)
        return;
    m_status = status;
    if (!m_removed)
        emit statusChanged(status, message);
}

// Runs the callbacks whose id the message names and whose event fits. With ids [7] and type
// "UPDATE", a binding with id 7 runs for "*" or "UPDATE" but not for "INSERT". An exception from
// one callback is recorded and does not keep the others from running.
void WebSocketRealtimeChannel::deliver(const realtime::ChangeMessage &message)
{
    if (m_removed)
        return;
    // A callback may also delete this channel. The guard is tested before any member is read, in
    // the loop and again after it.
    const QPointer<WebSocketRealtimeChannel> self(this);
    // A copy: a callback may add bindings or remove the channel.
    const std::vector<Binding> bindings = m_bindings;
    for (const Binding &binding : bindings) {
        if (!self || m_removed)
            return;
        if (!binding.id || !message.ids.contains(*binding.id))
            continue;
        if (binding.subscription.event != u"*" && binding.subscription.event != message.change.type)
            continue;
        // The copied QPointer still follows the context, so a context destroyed by an earlier
        // callback in this loop is noticed here.
        if (binding.hasContext && !binding.context)
            continue;
        try {
            binding.callback(message.change);
        } catch (const std::exception &error) {
            recordHandledError(error, QStringLiteral("realtime-callback"));
        } catch (...) {
            recordHandledError(std::runtime_error("unknown exception"), QStringLiteral("realtime-callback"));
        }
    }
    if (self) {
        // Bindings of destroyed contexts are dropped here, after the loop, so later joins do not
        // ask for them.
        std::erase_if(m_bindings, [](const Binding &binding) { return binding.hasContext && !binding.context; });
    }
}

void WebSocketRealtimeChannel::dropCallbacks()
{
    m_bindings.clear();
}

// ---- WebSocketRealtimeClient ----

WebSocketRealtimeClient::WebSocketRealtimeClient(QUrl base, QString publishableKey, QSslConfiguration tls,
                                                 std::function<QString()> accessToken, QObject *parent)
    : QObject(parent),
      m_base(std::move(base)),
      m_key(std::move(publishableKey)),
      m_tls(std::move(tls)),
      m_accessTokenProvider(std::move(accessToken)),
      m_reconnectDelays{1000ms, 2000ms, 5000ms, 10000ms}
{
    m_heartbeatTimer.setInterval(25000ms);
    connect(&m_heartbeatTimer, &QTimer::timeout, this, &WebSocketRealtimeClient::onHeartbeatTick);
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, [this] {
        if (!m_channels.empty())
            connectSocket();
    });
}

WebSocketRealtimeClient::~WebSocketRealtimeClient()
{
    // Set first because the emits below can resume removeChannel(), which must then leave the
    // client's state alone.
    m_destroying = true;
    m_heartbeatTimer.stop();
    m_reconnectTimer.stop();
    // Children are searched instead of m_channels because a channel waiting for its leave reply is
    // no longer in that list. QObject deletes the children after this class's members are gone, so
    // their destructors must find a null m_client.
    const auto children = findChildren<WebSocketRealtimeChannel *>(Qt::FindDirectChildrenOnly);
    for (WebSocketRealtimeChannel *channel : children)
        channel->m_client = nullptr;
    // Lets removeChannel() calls that wait for a reply finish.
    for (const QPointer<WebSocketRealtimeChannel> &channel : std::as_const(m_pendingLeaves)) {
        if (channel)
            emit channel->leaveFinished();
    }
    m_pendingLeaves.clear();
    if (m_socket) {
        // Disconnecting before abort() keeps the socket's last signals from calling
        // onDisconnected() on a half-destroyed client.
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

// Returns the existing channel of that name or makes one as a child of the client. Making it opens
// no socket; subscribe() does that.
RealtimeChannel *WebSocketRealtimeClient::channel(const QString &name)
{
    for (WebSocketRealtimeChannel *channel : m_channels) {
        if (channel->name() == name && !channel->m_removed)
            return channel;
    }
    auto *channel = new WebSocketRealtimeChannel(this, name);
    m_channels.push_back(channel);
    return channel;
}

QCoro::Task<void> WebSocketRealtimeClient::removeChannel(RealtimeChannel *channel)
{
    auto *ours = qobject_cast<WebSocketRealtimeChannel *>(channel);
    if (!ours || ours->m_client != this || ours->m_removed)
        co_return;
    // Everything up to the wait happens at once, so no callback runs after this call begins. Since
    // the channel also leaves m_channels, channel() with the same name makes a new one even while
    // the old leave is still pending.
    ours->m_removed = true;
    ours->m_wanted = false;
    ours->m_rejoinTimer.stop();
    ours->dropCallbacks();
    m_channels.erase(std::remove(m_channels.begin(), m_channels.end(), ours), m_channels.end());

    const QPointer<WebSocketRealtimeClient> self(this);
    const QPointer<WebSocketRealtimeChannel> guard(ours);
    // m_joinRef is set as soon as a join is sent, so a join still awaiting its reply is left as
    // well. A channel without one has nothing to leave and skips the wait.
    if (m_connected && ours->m_joinRef) {
        const QString ref = makeRef();
        m_pendingLeaves.insert(ref, ours);
        push(ours->topic(), QStringLiteral("phx_leave"), Json::object(), ref, ours->m_joinRef);
        // Ends on the reply, on loss of the socket, which emits the same signal, or after the push
        // timeout.
        co_await qCoro(ours, &WebSocketRealtimeChannel::leaveFinished, m_pushTimeout);
        // The client may have been destroyed during the wait, so no member may be read before this
        // check.
        if (!self || m_destroying)
            co_return;
        m_pendingLeaves.remove(ref);
    }
    if (guard) {
        guard->m_joinRef.reset();
        guard->m_status = RealtimeStatus::closed;
        // Cleared before deleteLater() so the channel's destructor does not reach back into the
        // client.
        guard->m_client = nullptr;
        guard->deleteLater();
    }
    // Checked after the wait: a channel made in the meantime keeps the socket open.
    if (m_channels.empty())
        closeSocket();
}

void WebSocketRealtimeClient::setAccessToken(const QString &token)
{
    // Stored even while offline, because later joins read it. An empty token is not pushed to
    // joined topics; it makes currentToken() ask the provider again.
    m_accessToken = token;
    if (!m_connected || token.isEmpty())
        return;
    for (WebSocketRealtimeChannel *channel : m_channels) {
        if (!channel->m_removed && channel->m_joinRef)
            push(channel->topic(), QStringLiteral("access_token"), Json{{"access_token", token.toStdString()}},
                 makeRef(), channel->m_joinRef);
    }
}

// Trailing slashes of the base path are cut before the endpoint is added: "/api//" gives
// "/api/realtime/v1/websocket". Any query or fragment of the base is replaced.
QUrl WebSocketRealtimeClient::socketUrl() const
{
    // Always TLS: the client trusts HTTPS only.
    QUrl url = m_base;
    url.setScheme(QStringLiteral("wss"));
    QString path = m_base.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    url.setPath(path + QStringLiteral("/realtime/v1/websocket"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("apikey"), m_key);
    query.addQueryItem(QStringLiteral("vsn"), QStringLiteral("1.0.0"));
    url.setQuery(query);
    url.setFragment({});
    return url;
}

bool WebSocketRealtimeClient::isConnected() const
{
    return m_connected;
}

void WebSocketRealtimeClient::setHeartbeatInterval(std::chrono::milliseconds interval)
{
    // At least 1 ms, since a zero interval would fire on every pass of the event loop, leaving no
    // time for a reply before the next tick declares the connection dead.
    m_heartbeatTimer.setInterval(std::max(interval, 1ms));
}

void WebSocketRealtimeClient::setReconnectDelays(QList<std::chrono::milliseconds> delays)
{
    // An empty list is ignored because delayFor() needs at least one entry.
    if (!delays.isEmpty())
        m_reconnectDelays = std::move(delays);
}

void WebSocketRealtimeClient::setPushTimeout(std::chrono::milliseconds timeout)
{
    m_pushTimeout = std::max(timeout, 1ms);
}

// Tries beyond the list reuse its last entry: with the default delays, 0 gives 1000 ms, 2 gives
// 5000 ms and 3 or more give 10000 ms.
std::chrono::milliseconds WebSocketRealtimeClient::delayFor(int tries) const
{
    return m_reconnectDelays.at(std::clamp(tries, 0, int(m_reconnectDelays.size()) - 1));
}

QString WebSocketRealtimeClient::makeRef()
{
    // The counter is not reset on reconnection, so a ref identifies one request for the client's
    // whole life and a late reply cannot match a newer one.
    return QString::number(++m_ref);
}

// A token from setAccessToken() wins over the provider. With neither, the result is empty and the
// join payload carries no token.
QString WebSocketRealtimeClient::currentToken()
{
    if (!m_accessToken.isEmpty())
        return m_accessToken;
    return m_accessTokenProvider ? m_accessTokenProvider() : QString();
}

void WebSocketRealtimeClient::connectSocket()
{
    // Allows one socket at a time and respects a running backoff: a subscribe() during the delay
    // waits for the timer. The single-shot timer is already inactive when its own timeout calls
    // this.
    if (m_socket || m_reconnectTimer.isActive() || m_destroying)
        return;
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket->setSslConfiguration(m_tls);
    QWebSocket *socket = m_socket;
    connect(socket, &QWebSocket::connected, this, &WebSocketRealtimeClient::onConnected);
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (socket == m_socket)
            onDisconnected();
    });
    // Handles failed connection attempts. An error on an open connection is left to the
    // disconnected signal, and if both signals come, the first handler clears m_socket and the
    // second does nothing.
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, socket](QAbstractSocket::SocketError) {
        if (socket == m_socket && socket->state() != QAbstractSocket::ConnectedState)
            onDisconnected();
    });
    connect(socket, &QWebSocket::textMessageReceived, this, &WebSocketRealtimeClient::onTextMessage);
    socket->open(socketUrl());
}

void WebSocketRealtimeClient::closeSocket()
{
    m_heartbeatTimer.stop();
    m_reconnectTimer.stop();
    m_reconnectTries = 0;
    m_pendingHeartbeat.reset();
    m_pendingJoins.clear();
    const bool wasConnected = m_connected;
    m_connected = false;
    if (m_socket) {
        QWebSocket *socket = m_socket;
        // Cleared and disconnected before close(), so an intended close does not run
        // onDisconnected() and schedule a reconnection.
        m_socket = nullptr;
        socket->disconnect(this);
        socket->close();
        socket->deleteLater();
    }
    if (wasConnected)
        emit connectionChanged(false);
}

void WebSocketRealtimeClient::onConnected()
{
    m_connected = true;
    m_reconnectTries = 0;
    m_pendingHeartbeat.reset();
    m_heartbeatTimer.start();
    emit connectionChanged(true);
    // A copy, because join() emits statusChanged and a slot may add or remove channels.
    // m_connected is tested each time since such a slot may also close the socket.
    const std::vector<WebSocketRealtimeChannel *> channels = m_channels;
    for (WebSocketRealtimeChannel *channel : channels) {
        if (m_connected && channel->m_wanted && !channel->m_removed)
            join(channel);
    }
}

// Shared end for a lost connection, a failed attempt and a missed heartbeat. Refs and subscription
// ids belong to the old connection, so they are cleared before wanted channels return to "joining"
// and a reconnection is scheduled.
void WebSocketRealtimeClient::onDisconnected()
{
    QWebSocket *socket = m_socket;
    m_socket = nullptr;
    if (socket) {
        socket->disconnect(this);
        socket->deleteLater();
    }
    const bool wasConnected = m_connected;
    m_connected = false;
    m_heartbeatTimer.stop();
    m_pendingHeartbeat.reset();
    m_pendingJoins.clear();
    // Copied and cleared before the emits, because a resumed removeChannel() changes this table
    // itself.
    const auto leaves = m_pendingLeaves;
    m_pendingLeaves.clear();
    for (const QPointer<WebSocketRealtimeChannel> &channel : leaves) {
        if (channel)
            emit channel->leaveFinished();
    }
    bool anyWanted = false;
    const std::vector<WebSocketRealtimeChannel *> channels = m_channels;
    for (WebSocketRealtimeChannel *channel : channels) {
        channel->m_rejoinTimer.stop();
        channel->m_joinRef.reset();
        for (auto &binding : channel->m_bindings)
            binding.id.reset();
        if (channel->m_wanted && !channel->m_removed) {
            anyWanted = true;
            channel->setStatus(RealtimeStatus::joining, QStringLiteral("The realtime connection was lost."));
        }
    }
    if (wasConnected)
        emit connectionChanged(false);
    // With no wanted channel the socket stays down until the next subscribe().
    if (anyWanted)
        scheduleReconnect();
}

void WebSocketRealtimeClient::scheduleReconnect()
{
    if (m_reconnectTimer.isActive() || m_destroying)
        return;
    // The delay uses the count before it is raised, so the first retry waits for the first entry.
    // onConnected() sets the count back to zero.
    m_reconnectTimer.start(delayFor(m_reconnectTries));
    ++m_reconnectTries;
}

// Each tick sends one beat and expects the previous one to be answered. At 25 s, a beat sent at 25
// s and still open at 50 s ends the connection.
void WebSocketRealtimeClient::onHeartbeatTick()
{
    if (!m_connected || !m_socket)
        return;
    if (m_pendingHeartbeat) {
        // The previous beat went unanswered: the connection is dead.
        QWebSocket *socket = m_socket;
        // Runs before abort() so the socket is already detached and abort() cannot trigger a
        // second cleanup. The local pointer is needed because this call clears m_socket; deletion
        // is deferred, so the pointer stays valid.
        onDisconnected();
        socket->abort();
        return;
    }
    const QString ref = makeRef();
    m_pendingHeartbeat = ref;
    push(phoenixTopic, QStringLiteral("heartbeat"), Json::object(), ref, std::nullopt);
}

void WebSocketRealtimeClient::push(const QString &topic, const QString &event, const Json &payload,
                                   const std::optional<QString> &ref, const std::optional<QString> &joinRef)
{
    // Without a connection the frame is dropped, not queued; the join after a reconnection sends
    // the current bindings and token instead.
    if (!m_socket || !m_connected)
        return;
    PhoenixFrame frame;
    frame.topic = topic;
    frame.event = event;
    frame.payload = payload;
    frame.ref = ref;
    frame.joinRef = joinRef;
    m_socket->sendTextMessage(QString::fromUtf8(realtime::serialisePhoenixFrame(frame)));
}

void WebSocketRealtimeClient::channelWantsJoin(WebSocketRealtimeChannel *channel)
{
    channel->setStatus(RealtimeStatus::joining);
    if (m_connected)
        join(channel);
    else
        connectSocket();
}

void WebSocketRealtimeClient::join(WebSocketRealtimeChannel *channel)
{
    channel->m_rejoinTimer.stop();
    QList<realtime::ChangeBinding> requested;
    // The order of this list is a contract: the reply gives ids by position, and handleJoinReply()
    // writes them back by the same index.
    for (auto &binding : channel->m_bindings) {
        binding.id.reset();
        requested.append(binding.subscription);
    }
    const QString ref = makeRef();
    // One ref serves as both message ref and join ref. If it is "5", m_joinRef is "5" and the
    // reply is looked up under "5"; a later join replaces m_joinRef, which makes the older one
    // stale.
    channel->m_joinRef = ref;
    m_pendingJoins.insert(ref, channel);
    channel->setStatus(RealtimeStatus::joining);
    push(channel->topic(), QStringLiteral("phx_join"), realtime::joinPayload(requested, currentToken()), ref, ref);
    // The channel is the timer's context, so deleting the channel cancels the timeout. A ref
    // missing from m_pendingJoins was answered or belonged to a lost connection.
    QTimer::singleShot(m_pushTimeout, channel, [this, channel, ref] {
        if (!m_pendingJoins.contains(ref))
            return;
        m_pendingJoins.remove(ref);
        if (channel->m_joinRef != ref || channel->m_removed)
            return;
        channel->m_joinRef.reset();
        channel->setStatus(RealtimeStatus::timedOut, QStringLiteral("The realtime service did not answer the join."));
        scheduleRejoin(channel);
    });
}

void WebSocketRealtimeClient::scheduleRejoin(WebSocketRealtimeChannel *channel)
{
    if (!m_connected || !channel->m_wanted || channel->m_removed)
        return; // a reconnection rejoins it
    // Uses the channel's own count, separate from the socket's. It returns to zero on a successful
    // join or a new subscribe(), so a third failure in a row waits 5000 ms by default.
    channel->m_rejoinTimer.start(delayFor(channel->m_rejoinTries));
    ++channel->m_rejoinTries;
}

void WebSocketRealtimeClient::onTextMessage(const QString &text)
{
    const auto frame = realtime::parsePhoenixFrame(text.toUtf8());
    if (!frame)
        return;
    if (frame->topic == phoenixTopic) {
        // Only the reply to the outstanding beat counts as a sign of life; one with another ref
        // leaves it pending.
        if (frame->event == u"phx_reply" && frame->ref && frame->ref == m_pendingHeartbeat)
            m_pendingHeartbeat.reset();
        return;
    }
    if (frame->event == u"phx_reply") {
        if (!frame->ref)
            return;
        if (const auto join = m_pendingJoins.find(*frame->ref); join != m_pendingJoins.end()) {
            const QPointer<WebSocketRealtimeChannel> channel = join.value();
            // Erased before handling, so the join's timeout finds nothing to do. The pointer is
            // copied first because erasing invalidates the iterator.
            m_pendingJoins.erase(join);
            if (channel)
                handleJoinReply(channel, *frame->ref, frame->payload);
        } else if (const auto leave = m_pendingLeaves.find(*frame->ref); leave != m_pendingLeaves.end()) {
            const QPointer<WebSocketRealtimeChannel> channel = leave.value();
            m_pendingLeaves.erase(leave);
            if (channel)
                emit channel->leaveFinished();
        }
        return;
    }
    WebSocketRealtimeChannel *target = nullptr;
    for (WebSocketRealtimeChannel *channel : m_channels) {
        if (!channel->m_removed && channel->topic() == frame->topic) {
            target = channel;
            break;
        }
    }
    if (target)
        handleChannelFrame(target, *frame);
}

void WebSocketRealtimeClient::handleJoinReply(WebSocketRealtimeChannel *channel, const QString &joinRef,
                                              const Json &payload)
{
    // Ignores a reply to a join that a newer one replaced, whose ids would not belong to the
    // current bindings.
    if (channel->m_removed || channel->m_joinRef != joinRef)
        return;
    const auto reply = realtime::readReply(payload);
    if (reply && reply->status == u"ok") {
        const auto ids = realtime::readSubscriptionIds(reply->response, qsizetype(channel->m_bindings.size()));
        if (!ids) {
            channel->setStatus(RealtimeStatus::channelError,
                               QStringLiteral("The realtime service answered the subscription with other bindings."));
            return;
        }
        // For two bindings and ids [11, 12], the first gets 11 and the second 12; deliver()
        // selects by these values.
        for (qsizetype i = 0; i < ids->size(); ++i)
            channel->m_bindings[size_t(i)].id = ids->at(i);
        channel->m_rejoinTries = 0;
        channel->setStatus(RealtimeStatus::subscribed);
        return;
    }
    // Clearing the ref marks the channel as not joined, so token updates skip it and removal sends
    // no leave until the next join.
    channel->m_joinRef.reset();
    QString reason = realtime::readReason(payload);
    if (reason.isEmpty())
        reason = QStringLiteral("The realtime service refused the subscription.");
    channel->setStatus(RealtimeStatus::channelError, reason);
    scheduleRejoin(channel);
}

void WebSocketRealtimeClient::handleChannelFrame(WebSocketRealtimeChannel *channel, const PhoenixFrame &frame)
{
    if (frame.event == u"postgres_changes") {
        if (const auto message = realtime::readChangeMessage(frame.payload))
            channel->deliver(*message);
    } else if (frame.event == u"system") {
        const auto message = realtime::readSystemMessage(frame.payload);
        if (message && !message->ok) {
            channel->setStatus(RealtimeStatus::channelError,
                               message->message.isEmpty() ? QStringLiteral("The realtime subscription failed.")
                                                          : message->message);
        }
    } else if (frame.event == u"phx_close") {
        // A close for an earlier join of the topic says nothing about this one.
        if (frame.ref && channel->m_joinRef && *frame.ref != *channel->m_joinRef)
            return;
        // A close from the service is final: with m_wanted false, neither a timer nor a
        // reconnection joins again, until subscribe() is called.
        channel->m_joinRef.reset();
        channel->m_wanted = false;
        channel->m_rejoinTimer.stop();
        for (auto &binding : channel->m_bindings)
            binding.id.reset();
        channel->setStatus(RealtimeStatus::closed, QStringLiteral("The realtime service closed the channel."));
    } else if (frame.event == u"phx_error") {
        // Unlike a close, an error keeps m_wanted set, so the channel joins again after its
        // backoff. The old ids are dropped because the next join assigns new ones.
        channel->m_joinRef.reset();
        for (auto &binding : channel->m_bindings)
            binding.id.reset();
        channel->setStatus(RealtimeStatus::channelError, QStringLiteral("The realtime channel failed."));
        scheduleRejoin(channel);
    }
}

} // namespace marvola
