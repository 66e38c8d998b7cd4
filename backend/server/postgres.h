#pragma once

// The server's way into PostgreSQL: one libpq connection, statements with
// parameters only, and each API request in one transaction under the
// caller's role and JWT claims, as the platform runs it, so that row-level
// security decides what the caller sees.

#include "core/base/errors.h"

#include <nlohmann/json.hpp>

#include <QList>
#include <QString>

#include <optional>

typedef struct pg_conn PGconn;

namespace marvola::server {

// A failed statement in the platform's error shape.
class PgError : public Error {
public:
    PgError(QString code, QString message, QString details = {}, QString hint = {});
    QLatin1String typeName() const noexcept override { return QLatin1String("PgError"); }
    const QString &code() const noexcept { return m_code; } // SQLSTATE, e.g. "42501"
    const QString &details() const noexcept { return m_details; }
    const QString &hint() const noexcept { return m_hint; }

private:
    QString m_code;
    QString m_details;
    QString m_hint;
};

using SqlParameters = QList<std::optional<QString>>; // texts; none is NULL

class PgConnection {
public:
    // Throws PgError ("08006") when the database cannot be reached.
    explicit PgConnection(const QString &connectionInfo);
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    // Rows as JSON objects: numbers and booleans as such, json and jsonb
    // parsed, everything else as text; NULL as null.
    // A lost connection is opened again before the next statement; if that
    // fails the statement throws PgError "08006".
    nlohmann::json query(const QString &sql, const SqlParameters &parameters = {});

    // Counts reconnections, so that a transaction can tell it lost its session.
    quint64 generation() const noexcept { return m_generation; }
    bool isLost() const;
    // The libpq connection itself, for waiting on notifications.
    PGconn *handle() const noexcept { return m_connection; }

private:
    void reconnectIfLost();

    PGconn *m_connection;
    quint64 m_generation = 0;
};

// The API roles a request may act as.
enum class RequestRole { anon, authenticated, serviceRole };

// One request's transaction. Rolled back unless committed.
class RequestTransaction {
public:
    RequestTransaction(PgConnection &connection, RequestRole role, const nlohmann::json &claims,
                       const nlohmann::json &headers = nlohmann::json::object(),
                       const QString &method = QStringLiteral("POST"), const QString &path = QStringLiteral("/"));
    ~RequestTransaction();
    RequestTransaction(const RequestTransaction &) = delete;
    RequestTransaction &operator=(const RequestTransaction &) = delete;

    nlohmann::json query(const QString &sql, const SqlParameters &parameters = {});
    void commit();

private:
    void requireSameSession();

    PgConnection &m_connection;
    quint64 m_generation = 0;
    bool m_open = false;
};

} // namespace marvola::server
