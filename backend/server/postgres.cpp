/*
 * Runs parameterised SQL through libpq and hands the rows back as a JSON array of objects keyed by
 * column name. PgConnection wraps one connection, reconnects before a query when the last one was
 * lost, and counts reconnects in a generation number. RequestTransaction opens a transaction on it
 * under a request's role and claims, and compares that number to notice that its session is gone.
 * Work lasts only if commit is called; otherwise the destructor rolls it back. Failures come out
 * as PgError, with SQLSTATE 08006 for a lost or unreachable database.
 */
#include "backend/server/postgres.h"

#include <libpq-fe.h>

#include <memory>

namespace marvola::server {

namespace {

// Type oids of pg_type that the answers carry as JSON values.
constexpr Oid boolOid = 16;
constexpr Oid int8Oid = 20;
constexpr Oid int2Oid = 21;
constexpr Oid int4Oid = 23;
constexpr Oid jsonOid = 114;
constexpr Oid float4Oid = 700;
constexpr Oid float8Oid = 701;
constexpr Oid numericOid = 1700;
constexpr Oid jsonbOid = 3802;

struct ResultFree {
    void operator()(PGresult *result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

QString field(const PGresult *result, int code)
{
    const char *value = PQresultErrorField(result, code);
    // libpq gives null for a field the server did not send, such as a hint; that becomes a null
    // QString.
    return value ? QString::fromUtf8(value) : QString();
}

// Relies on query asking for text results: a bool arrives as "t" or "f" and a number as its
// digits.
nlohmann::json cell(const PGresult *result, int row, int column)
{
    if (PQgetisnull(result, row, column))
        return nullptr;
    const char *text = PQgetvalue(result, row, column);
    switch (PQftype(result, column)) {
    case boolOid:
        return text[0] == 't';
    case int2Oid:
    case int4Oid:
    case int8Oid:
        return std::stoll(text);
    case float4Oid:
    case float8Oid:
    case numericOid:
        // NaN and Infinity are valid in PostgreSQL but not in JSON, so they stay strings, while
        // "12.5" becomes a number.
        return nlohmann::json::parse(text, nullptr, false).is_number() ? nlohmann::json::parse(text)
                                                                        : nlohmann::json(text);
    case jsonOid:
    case jsonbOid:
        return nlohmann::json::parse(text, nullptr, false);
    default:
        // Other types, such as uuid and timestamps, keep PostgreSQL's own text form.
        return std::string(text);
    }
}

QString roleName(RequestRole role)
{
    switch (role) {
    case RequestRole::anon: return QStringLiteral("anon");
    case RequestRole::authenticated: return QStringLiteral("authenticated");
    case RequestRole::serviceRole: return QStringLiteral("service_role");
    }
    return QStringLiteral("anon");
}

} // namespace

PgError::PgError(QString code, QString message, QString details, QString hint)
    : Error(std::move(message))
    , m_code(std::move(code))
    , m_details(std::move(details))
    , m_hint(std::move(hint))
{
}

PgConnection::PgConnection(const QString &connectionInfo)
    : m_connection(PQconnectdb(connectionInfo.toUtf8().constData()))
{
    if (PQstatus(m_connection) != CONNECTION_OK) {
        // The reason is copied first, because PQfinish frees the message. PQfinish is needed here
        // since a destructor does not run for an object whose constructor throws.
        const QString reason = QString::fromUtf8(PQerrorMessage(m_connection)).trimmed();
        PQfinish(m_connection);
        throw PgError(QStringLiteral("08006"), QStringLiteral("The database cannot be reached: ") + reason);
    }
}

bool PgConnection::isLost() const
{
    // Reports what libpq last saw and does not probe the server, so a dropped connection shows
    // only after a call on it has failed.
    return PQstatus(m_connection) != CONNECTION_OK;
}

PgConnection::~PgConnection()
{
    PQfinish(m_connection);
}

void PgConnection::reconnectIfLost()
{
    if (PQstatus(m_connection) == CONNECTION_OK)
        return;
    // Reconnects with the parameters of the first connection. Session state, including an open
    // transaction, does not survive.
    PQreset(m_connection);
    if (PQstatus(m_connection) != CONNECTION_OK)
        throw PgError(QStringLiteral("08006"), QStringLiteral("The database cannot be reached: ")
                                                   + QString::fromUtf8(PQerrorMessage(m_connection)).trimmed());
    // Tells an open RequestTransaction that its session has been replaced.
    ++m_generation;
}

nlohmann::json PgConnection::query(const QString &sql, const SqlParameters &parameters)
{
    reconnectIfLost();
    // Holds the UTF-8 bytes that the pointers in values refer to, so it must live until
    // PQexecParams returns.
    QList<QByteArray> storage;
    std::vector<const char *> values;
    storage.reserve(parameters.size());
    for (const auto &parameter : parameters) {
        if (parameter) {
            storage.append(parameter->toUtf8());
            // An empty string still gives a valid pointer and arrives as '', whereas a parameter
            // without a value is sent as a null pointer and becomes SQL NULL.
            values.push_back(storage.back().constData());
        } else {
            values.push_back(nullptr);
        }
    }
    const Result result(PQexecParams(m_connection, sql.toUtf8().constData(), int(values.size()), nullptr,
                                     values.data(), nullptr, nullptr, 0));
    if (!result)
        throw PgError(QStringLiteral("08006"), QString::fromUtf8(PQerrorMessage(m_connection)).trimmed());
    const ExecStatusType status = PQresultStatus(result.get());
    // Tested before the ordinary error below, since a broken connection may leave no SQLSTATE to
    // report.
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK && PQstatus(m_connection) != CONNECTION_OK)
        throw PgError(QStringLiteral("08006"), QStringLiteral("The database connection was lost: ")
                                                   + QString::fromUtf8(PQerrorMessage(m_connection)).trimmed());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        throw PgError(field(result.get(), PG_DIAG_SQLSTATE), field(result.get(), PG_DIAG_MESSAGE_PRIMARY),
                      field(result.get(), PG_DIAG_MESSAGE_DETAIL), field(result.get(), PG_DIAG_MESSAGE_HINT));
    }
    // A command without a result set, such as BEGIN, has no rows and gives an empty array. When
    // two columns share a name, the later one replaces the earlier in the object.
    nlohmann::json rows = nlohmann::json::array();
    const int columns = PQnfields(result.get());
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        nlohmann::json object = nlohmann::json::object();
        for (int column = 0; column < columns; ++column)
            object[PQfname(result.get(), column)] = cell(result.get(), row, column);
        rows.push_back(std::move(object));
    }
    return rows;
}

RequestTransaction::RequestTransaction(PgConnection &connection, RequestRole role, const nlohmann::json &claims,
                                       const nlohmann::json &headers, const QString &method, const QString &path)
    : m_connection(connection)
{
    try {
        m_connection.query(QStringLiteral("BEGIN"));
    } catch (const PgError &error) {
        // A database restarted since the last request shows only now; nothing
        // has been done yet, so begin again on a new connection.
        if (!m_connection.isLost())
            throw;
        // This query reconnects first, because the failed one left the connection marked as lost.
        m_connection.query(QStringLiteral("BEGIN"));
    }
    // Read after BEGIN, which may itself have reconnected; a number taken earlier would make the
    // first query fail the session check.
    m_generation = m_connection.generation();
    m_open = true;
    // Values, never spliced: the role, the claims and the headers are parameters.
    m_connection.query(QStringLiteral("SELECT set_config('search_path', 'public, extensions', true), "
                                      "set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
                                      "set_config('request.method', $3, true), set_config('request.path', $4, true), "
                                      "set_config('request.headers', $5, true)"),
                       {roleName(role), QString::fromStdString(claims.dump()), method, path,
                        QString::fromStdString(headers.dump())});
}

// A reconnect in the middle would run the rest outside the transaction and
// without the caller's role.
void RequestTransaction::requireSameSession()
{
    // A changed number means a reconnect has happened; a lost connection means the next query
    // would cause one. Both have to be caught before the query runs.
    if (m_connection.generation() != m_generation || m_connection.isLost()) {
        // The transaction ended with its session, so the destructor has nothing to roll back.
        m_open = false;
        throw PgError(QStringLiteral("08006"), QStringLiteral("The database connection was lost during the request."));
    }
}

RequestTransaction::~RequestTransaction()
{
    if (!m_open || m_connection.generation() != m_generation)
        return;
    // An exception leaving a destructor would end the program, so a failed rollback is swallowed.
    try {
        m_connection.query(QStringLiteral("ROLLBACK"));
    } catch (const Error &) {
        // The connection is gone; so is the transaction.
    }
}

nlohmann::json RequestTransaction::query(const QString &sql, const SqlParameters &parameters)
{
    requireSameSession();
    return m_connection.query(sql, parameters);
}

void RequestTransaction::commit()
{
    requireSameSession();
    m_connection.query(QStringLiteral("COMMIT"));
    // Cleared only after COMMIT has succeeded; if it throws, the destructor still tries to roll
    // back.
    m_open = false;
}

} // namespace marvola::server
