#pragma once

// A BackendClient for unit and screen tests: it records every call and
// answers from handlers the test sets. A handler answers with JSON or throws
// (DatabaseError, EdgeFunctionError, NetworkError, ...); a call nobody
// scripted fails with DatabaseError "not scripted". Answers come on a later
// turn of the event loop, as from the real client, and can be held back to
// look at a screen while a call is under way.

#include "app/data/remote/backend_client.h"

#include <QHash>
#include <QPointer>

#include <functional>
#include <memory>

namespace marvola {

// A channel that delivers what the test pushes into it.
class ScriptedRealtimeChannel final : public RealtimeChannel {
    Q_OBJECT

public:
    explicit ScriptedRealtimeChannel(QString name, QObject *parent = nullptr);

    const QString &name() const noexcept { return m_name; }

    void onPostgresChanges(const QString &event, const QString &schema, const QString &table, const QString &filter,
                           QObject *context, std::function<void(const PostgresChange &)> callback) override;
    // Becomes subscribed at once.
    void subscribe() override;
    RealtimeStatus status() const override { return m_status; }

    // Hands the change to every subscription whose event, schema, table and
    // "column=eq.value" filter match (the filter is matched against the new
    // row, or the old one for DELETE). Returns how many callbacks ran.
    int push(const PostgresChange &change);
    void setStatus(RealtimeStatus status, const QString &message = {});

    struct Subscription {
        QString event;
        QString schema;
        QString table;
        QString filter;
        QPointer<QObject> context;
        bool hadContext = false;
        std::function<void(const PostgresChange &)> callback;
    };
    const QList<Subscription> &subscriptions() const noexcept { return m_subscriptions; }
    bool subscribed() const noexcept { return m_subscribed; }

private:
    QString m_name;
    QList<Subscription> m_subscriptions;
    RealtimeStatus m_status = RealtimeStatus::closed;
    bool m_subscribed = false;
};

class ScriptedBackendClient final : public BackendClient {
    Q_OBJECT

public:
    using TableHandler = std::function<Json(const TableRequest &request)>;
    using RpcHandler = std::function<Json(const Json &parameters)>;
    using FunctionHandler = std::function<Json(const Json &body)>;

    struct Call {
        enum class Kind { table, rpc, function };
        Kind kind;
        QString name;      // the table, database function or edge function
        Json payload;      // rpc parameters or function body; the request's body for a table call
        TableRequest request; // table calls only
    };

    explicit ScriptedBackendClient(AuthClient &auth, QObject *parent = nullptr);
    ~ScriptedBackendClient() override;

    AuthClient &auth() override { return m_auth; }
    QCoro::Task<Json> from(TableRequest request) override;
    QCoro::Task<Json> rpc(QString name, Json parameters = Json::object()) override;
    QCoro::Task<Json> invokeFunction(QString name, Json body) override;
    RealtimeChannel *channel(const QString &name) override;
    QCoro::Task<void> removeChannel(RealtimeChannel *channel) override;

    // Replaces the handler for that table, database function or edge function.
    void onTable(const QString &table, TableHandler handler);
    void onRpc(const QString &name, RpcHandler handler);
    void onFunction(const QString &name, FunctionHandler handler);
    // Shorthands: always answer `answer`.
    void answerRpc(const QString &name, Json answer);
    void answerTable(const QString &table, Json answer);

    const QList<Call> &calls() const noexcept { return m_calls; }
    // The calls of one kind and name, in order.
    QList<Call> callsTo(Call::Kind kind, const QString &name) const;
    void clearCalls() { m_calls.clear(); }

    // While held, calls are recorded but wait for release() to be answered.
    void hold() { m_held = true; }
    void release();
    bool held() const noexcept { return m_held; }

    // The channels handed out and not removed, in the order they were made.
    QList<ScriptedRealtimeChannel *> channels() const;
    ScriptedRealtimeChannel *findChannel(const QString &name) const;

signals:
    void released();

private:
    QCoro::Task<void> answerLater();

    AuthClient &m_auth;
    QHash<QString, TableHandler> m_tables;
    QHash<QString, RpcHandler> m_rpcs;
    QHash<QString, FunctionHandler> m_functions;
    QList<Call> m_calls;
    QList<QPointer<ScriptedRealtimeChannel>> m_channels;
    bool m_held = false;
};

} // namespace marvola
