#pragma once

// The one door to the hosted backend: the auth session, table calls, RPC, the
// edge function and realtime channels. Every call carries the signed-in
// user's access token (or the publishable key when signed out); the
// database's row security decides what the user may read and write.
//
// Failures: DatabaseError (code, message, details, hint) for any non-2xx
// table or RPC answer; AuthError (HTTP status, error code) from the auth
// service; NetworkError when the service cannot be reached or the connection
// breaks; EdgeFunctionError for a function's non-2xx answer; FormatError for
// an answer that is not what the protocol promises. Nothing else escapes.

#include "core/base/timestamp.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace marvola {

using Json = nlohmann::json;

// The user as the auth service reports it.
struct AuthUser {
    QString id;
    std::optional<QString> email;
    Json userMetadata = Json::object();

    friend bool operator==(const AuthUser &, const AuthUser &) = default;
};

struct AuthSession {
    QString accessToken;
    QString refreshToken;
    Timestamp expiresAt; // when the access token stops being accepted
    AuthUser user;

    friend bool operator==(const AuthSession &, const AuthSession &) = default;
};

enum class AuthChangeEvent { initialSession, signedIn, signedOut, passwordRecovery, tokenRefreshed, userUpdated };

struct AuthStateChange {
    AuthChangeEvent event;
    std::optional<AuthSession> session;
};

// What a sign-in or a sign-up answered: a sign-up that waits for the address
// to be confirmed carries a user and no session.
struct AuthAnswer {
    std::optional<AuthUser> user;
    std::optional<AuthSession> session;
};

// The auth API with the session it keeps, persists and refreshes.
class AuthClient : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // No remote call.
    virtual std::optional<AuthSession> currentSession() const = 0;
    std::optional<AuthUser> currentUser() const
    {
        const auto session = currentSession();
        return session ? std::optional(session->user) : std::nullopt;
    }
    // The client's own expiry test: expired, or about to expire within its margin.
    virtual bool isExpired(const AuthSession &session) const = 0;

    virtual QCoro::Task<AuthAnswer> signInWithPassword(QString email, QString password) = 0;
    virtual QCoro::Task<AuthAnswer> signUp(QString email, QString password, Json userMetadata,
                                           QString emailRedirectTo) = 0;
    // Ends the session on the service and always forgets it locally.
    virtual QCoro::Task<void> signOut() = 0;
    virtual QCoro::Task<void> resetPasswordForEmail(QString email, QString redirectTo) = 0;
    // `attributes` as the service takes them, e.g. {"password": "..."}.
    virtual QCoro::Task<std::optional<AuthUser>> updateUser(Json attributes) = 0;
    // Throws AuthSessionMissingError without a session.
    virtual QCoro::Task<AuthSession> refreshSession() = 0;
    // Reads the user for the current access token from the service.
    virtual QCoro::Task<std::optional<AuthUser>> getUser() = 0;

signals:
    // Emitted in the order the session changes; `initialSession` once, after
    // the stored session was restored (or found missing).
    void stateChanged(const marvola::AuthStateChange &change);
    // A link back into the program that could not be completed into a session.
    void linkFailed(const QString &code, const QString &description);
};

// One table call, built like the platform's query builder:
// TableRequest::from("organization_members").select("organization_id, role").eq("status", "active").
struct TableRequest {
    enum class Method { select, insert, update, upsert, remove };
    struct Filter {
        QString column;
        QString op;          // "eq" or "in"
        QStringList values;  // one for "eq"
    };

    struct Order {
        QString column;
        bool ascending = true;
        std::optional<bool> nullsFirst; // none: the database's default
    };

    QString table;
    Method method = Method::select;
    QString columns;                 // the select list ("*" when empty)
    QList<Filter> filters;
    QList<Order> orders;             // in the order given
    std::optional<qint64> limit;     // select: at most this many rows
    qint64 offset = 0;               // select: skip this many rows
    Json body;                       // insert / update / upsert: an object or a list of objects
    QString onConflict;              // upsert: the conflict columns ("" = the primary key)
    bool ignoreDuplicates = false;   // upsert
    bool returnRows = false;         // insert / update / upsert / remove: answer the rows
    bool single = false;             // exactly one row as an object, else a DatabaseError

    static TableRequest from(QString table)
    {
        TableRequest request;
        request.table = std::move(table);
        return request;
    }
    TableRequest &select(QString list = QStringLiteral("*"))
    {
        columns = std::move(list);
        if (method != Method::select)
            returnRows = true;
        return *this;
    }
    TableRequest &insert(Json row)
    {
        method = Method::insert;
        body = std::move(row);
        return *this;
    }
    TableRequest &update(Json values)
    {
        method = Method::update;
        body = std::move(values);
        return *this;
    }
    TableRequest &upsert(Json rows, QString conflictColumns = {}, bool ignore = false)
    {
        method = Method::upsert;
        body = std::move(rows);
        onConflict = std::move(conflictColumns);
        ignoreDuplicates = ignore;
        return *this;
    }
    TableRequest &remove()
    {
        method = Method::remove;
        return *this;
    }
    TableRequest &eq(QString column, QString value)
    {
        filters.append({std::move(column), QStringLiteral("eq"), {std::move(value)}});
        return *this;
    }
    TableRequest &in(QString column, QStringList values)
    {
        filters.append({std::move(column), QStringLiteral("in"), std::move(values)});
        return *this;
    }
    // Each call adds a sort key after the earlier ones.
    TableRequest &order(QString column, bool inAscendingOrder = true, std::optional<bool> nullsComeFirst = std::nullopt)
    {
        orders.append({std::move(column), inAscendingOrder, nullsComeFirst});
        return *this;
    }
    // The rows from `from` to `to` inclusive (zero-based), as limit and offset.
    TableRequest &range(qint64 from, qint64 to)
    {
        offset = from;
        limit = to - from + 1;
        return *this;
    }
    TableRequest &singleRow()
    {
        single = true;
        return *this;
    }
};

// One row change delivered by a realtime channel.
struct PostgresChange {
    QString type; // "INSERT", "UPDATE" or "DELETE"
    QString schema;
    QString table;
    Timestamp commitTimestamp;
    Json record = Json::object();    // empty for DELETE
    Json oldRecord = Json::object(); // the primary key at least, for UPDATE and DELETE
};

enum class RealtimeStatus { joining, subscribed, channelError, timedOut, closed };

// A named channel with subscriptions to row changes. It rejoins by itself
// after a dropped connection (with backoff) and follows access-token refreshes.
class RealtimeChannel : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Call before subscribe(). `event` is "*", "INSERT", "UPDATE" or "DELETE";
    // `filter` e.g. "organization_id=eq.<uuid>" (empty: every row). The
    // callback is dropped when `context` goes away.
    virtual void onPostgresChanges(const QString &event, const QString &schema, const QString &table,
                                   const QString &filter, QObject *context,
                                   std::function<void(const PostgresChange &)> callback) = 0;
    virtual void subscribe() = 0;
    virtual RealtimeStatus status() const = 0;

signals:
    void statusChanged(marvola::RealtimeStatus status, const QString &message);
};

class BackendClient : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual AuthClient &auth() = 0;

    // The rows as JSON: a list, one object for a single-row request, or null
    // for a write that returns nothing.
    virtual QCoro::Task<Json> from(TableRequest request) = 0;
    // POST /rest/v1/rpc/<name>; the answer as JSON (null for a void function).
    virtual QCoro::Task<Json> rpc(QString name, Json parameters = Json::object()) = 0;
    // POST /functions/v1/<name> with a JSON body; the answer as JSON.
    virtual QCoro::Task<Json> invokeFunction(QString name, Json body) = 0;

    // The channel belongs to the client until removeChannel().
    virtual RealtimeChannel *channel(const QString &name) = 0;
    virtual QCoro::Task<void> removeChannel(RealtimeChannel *channel) = 0;
};

} // namespace marvola

Q_DECLARE_METATYPE(marvola::AuthStateChange)
Q_DECLARE_METATYPE(marvola::RealtimeStatus)
