/*
 * Plays the backend in memory: remote calls are logged, wait in answerLater() and are then
 * answered by the handler registered under their name. The three kinds of call follow the same
 * steps and differ only in the handler table they use. Channels are separate from that path: a
 * test pushes a change into one, and the matching callbacks run before push() returns. hold() and
 * release() affect the calls but not the channels.
 */
#include "app/data/remote/scripted_backend_client.h"

#include "app/core/errors/backend_errors.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include <chrono>

namespace marvola {

namespace {

// "column=eq.value" against the row; an empty filter matches every row.
bool filterMatches(const QString &filter, const Json &row)
{
    if (filter.isEmpty())
        return true;
    // For "user_id=eq.42" the operator is found at 7, so the column is the first 7 characters and
    // the value starts at 7 + 4 = 11. A result of -1 (no such operator) or 0 (no column name)
    // matches nothing.
    const qsizetype equals = filter.indexOf(QLatin1String("=eq."));
    if (equals <= 0)
        return false;
    const std::string column = filter.left(equals).toStdString();
    const QString expected = filter.mid(equals + 4);
    if (!row.is_object())
        return false;
    const auto found = row.find(column);
    if (found == row.end())
        return false;
    // Strings are compared unquoted, since dump() would put quotes around them. Other values
    // compare by their JSON text, so the number 42 matches "42" and true matches "true".
    if (found->is_string())
        return QString::fromStdString(found->get_ref<const std::string &>()) == expected;
    return QString::fromStdString(found->dump()) == expected;
}

} // namespace

ScriptedRealtimeChannel::ScriptedRealtimeChannel(QString name, QObject *parent)
    : RealtimeChannel(parent)
    , m_name(std::move(name))
{
}

void ScriptedRealtimeChannel::onPostgresChanges(const QString &event, const QString &schema, const QString &table,
                                                const QString &filter, QObject *context,
                                                std::function<void(const PostgresChange &)> callback)
{
    // A null QPointer cannot tell a context that was never given from one destroyed since, so the
    // difference is recorded here for push().
    m_subscriptions.append({event, schema, table, filter, context, context != nullptr, std::move(callback)});
}

void ScriptedRealtimeChannel::subscribe()
{
    // Set before the status signal, because push() needs both the flag and the status; a slot that
    // pushes on hearing "subscribed" then gets its change delivered.
    m_subscribed = true;
    setStatus(RealtimeStatus::subscribed);
}

void ScriptedRealtimeChannel::setStatus(RealtimeStatus status, const QString &message)
{
    m_status = status;
    emit statusChanged(status, message);
}

int ScriptedRealtimeChannel::push(const PostgresChange &change)
{
    if (!m_subscribed || m_status != RealtimeStatus::subscribed)
        return 0;
    int delivered = 0;
    // A callback may add subscriptions; deliver to the ones present now.
    const QList<Subscription> current = m_subscriptions;
    for (const Subscription &subscription : current) {
        // Checked just before each delivery, as an earlier callback in this loop may have
        // destroyed the context.
        if (subscription.hadContext && !subscription.context)
            continue;
        if (subscription.event != u"*" && subscription.event != change.type)
            continue;
        if (subscription.schema != change.schema || subscription.table != change.table)
            continue;
        // A DELETE whose old row lacks the filter's column is not delivered to a filtered
        // subscription.
        const Json &row = change.type == u"DELETE" ? change.oldRecord : change.record;
        if (!filterMatches(subscription.filter, row))
            continue;
        subscription.callback(change);
        ++delivered;
    }
    return delivered;
}

ScriptedBackendClient::ScriptedBackendClient(AuthClient &auth, QObject *parent)
    : BackendClient(parent)
    , m_auth(auth)
{
}

ScriptedBackendClient::~ScriptedBackendClient() = default;

QCoro::Task<void> ScriptedBackendClient::answerLater()
{
    // Tested once only: a call that has been released still gets its answer if hold() is called
    // again before the timer fires.
    if (m_held)
        co_await qCoro(this, &ScriptedBackendClient::released);
    // Even a zero sleep goes through the event loop, so the caller gets its task back before the
    // answer exists.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

void ScriptedBackendClient::release()
{
    // Cleared before the signal, so a call made by code that the signal wakes is not held again.
    m_held = false;
    emit released();
}

QCoro::Task<Json> ScriptedBackendClient::from(TableRequest request)
{
    // Logged before the wait, so a test can inspect the call while it is held.
    m_calls.append({Call::Kind::table, request.table, request.body, request});
    co_await answerLater();
    // Looked up after the wait, so a handler set while the call was held still counts. The copy
    // lets a handler replace itself while it runs. A name without a handler gives an empty
    // function, which the next check turns into the error.
    const TableHandler handler = m_tables.value(request.table);
    if (!handler)
        throw DatabaseError(QStringLiteral("not scripted"));
    co_return handler(request);
}

QCoro::Task<Json> ScriptedBackendClient::rpc(QString name, Json parameters)
{
    m_calls.append({Call::Kind::rpc, name, parameters, TableRequest{}});
    co_await answerLater();
    const RpcHandler handler = m_rpcs.value(name);
    if (!handler)
        throw DatabaseError(QStringLiteral("not scripted"));
    co_return handler(parameters);
}

QCoro::Task<Json> ScriptedBackendClient::invokeFunction(QString name, Json body)
{
    m_calls.append({Call::Kind::function, name, body, TableRequest{}});
    co_await answerLater();
    const FunctionHandler handler = m_functions.value(name);
    if (!handler)
        throw DatabaseError(QStringLiteral("not scripted"));
    co_return handler(body);
}

RealtimeChannel *ScriptedBackendClient::channel(const QString &name)
{
    // Makes a new channel even for a name already in use; findChannel() then returns the oldest
    // one still listed.
    auto *created = new ScriptedRealtimeChannel(name, this);
    m_channels.append(created);
    return created;
}

QCoro::Task<void> ScriptedBackendClient::removeChannel(RealtimeChannel *channel)
{
    for (qsizetype i = 0; i < m_channels.size(); ++i) {
        if (m_channels.at(i) == channel) {
            // Taken off the list before the status signal, so its slots no longer find the channel
            // in channels(). Deletion waits for the event loop, because the caller may be running
            // inside one of the channel's own slots.
            QPointer<ScriptedRealtimeChannel> removed = m_channels.takeAt(i);
            removed->setStatus(RealtimeStatus::closed);
            removed->deleteLater();
            break;
        }
    }
    co_return;
}

void ScriptedBackendClient::onTable(const QString &table, TableHandler handler)
{
    m_tables.insert(table, std::move(handler));
}

void ScriptedBackendClient::onRpc(const QString &name, RpcHandler handler)
{
    m_rpcs.insert(name, std::move(handler));
}

void ScriptedBackendClient::onFunction(const QString &name, FunctionHandler handler)
{
    m_functions.insert(name, std::move(handler));
}

void ScriptedBackendClient::answerRpc(const QString &name, Json answer)
{
    // The handler keeps the answer and returns a copy, so it serves any number of calls.
    onRpc(name, [answer = std::move(answer)](const Json &) { return answer; });
}

void ScriptedBackendClient::answerTable(const QString &table, Json answer)
{
    onTable(table, [answer = std::move(answer)](const TableRequest &) { return answer; });
}

QList<ScriptedBackendClient::Call> ScriptedBackendClient::callsTo(Call::Kind kind, const QString &name) const
{
    QList<Call> matching;
    for (const Call &call : m_calls) {
        if (call.kind == kind && call.name == name)
            matching.append(call);
    }
    return matching;
}

QList<ScriptedRealtimeChannel *> ScriptedBackendClient::channels() const
{
    QList<ScriptedRealtimeChannel *> alive;
    for (const auto &channel : m_channels) {
        if (channel)
            alive.append(channel);
    }
    return alive;
}

ScriptedRealtimeChannel *ScriptedBackendClient::findChannel(const QString &name) const
{
    for (const auto &channel : m_channels) {
        if (channel && channel->name() == name)
            return channel;
    }
    return nullptr;
}

} // namespace marvola
