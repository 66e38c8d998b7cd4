#pragma once

#include "backend/server/jwt_codec.h"
#include "backend/server/postgres.h"

#include <QHttpServerResponse>

#include <memory>

class QHttpServer;
class QHttpServerRequest;

namespace marvola::server {

// Who is calling, from the request's apikey and bearer token.
struct Caller {
    RequestRole role = RequestRole::anon;
    nlohmann::json claims = nlohmann::json::object();
};

// An error that is not the database's: the client's token or request, with
// the HTTP status the platform answers it with.
class RequestError : public PgError {
public:
    RequestError(QHttpServerResponse::StatusCode status, QString code, QString message, QString details = {},
                 QString hint = {})
        : PgError(std::move(code), std::move(message), std::move(details), std::move(hint))
        , m_status(status)
    {
    }
    QHttpServerResponse::StatusCode status() const noexcept { return m_status; }

private:
    QHttpServerResponse::StatusCode m_status;
};

class TableRoutes;

// The REST and RPC routes over one database connection. Every request needs
// the publishable key; a bearer token other than that key must be an access
// token this server signed.
class ApiRoutes {
public:
    static constexpr qsizetype maximumBodyBytes = 1024 * 1024;

    // `maxRows` caps every table read (0: no cap).
    ApiRoutes(PgConnection &database, const JwtCodec &tokens, QString publishableKey, int maxRows = 0);
    ~ApiRoutes();
    void install(QHttpServer &http);

    // The answer to `POST /rest/v1/rpc/<name>`.
    QHttpServerResponse rpc(const QString &name, const QHttpServerRequest &request);

    // The caller from the apikey and bearer token; throws RequestError (401).
    Caller callerOf(const QHttpServerRequest &request) const;

private:
    PgConnection &m_database;
    const JwtCodec &m_tokens;
    QString m_publishableKey;
    std::unique_ptr<TableRoutes> m_tables;
};

// Whether the request carries the publishable key (header, or the `apikey`
// URL parameter), which the gateway requires of every call.
bool carriesPublishableKey(const QHttpServerRequest &request, const QString &publishableKey);
// The gateway's answer when it does not.
QHttpServerResponse missingApiKeyResponse();

// The platform's error body and HTTP status for a failed statement.
QHttpServerResponse errorResponse(const PgError &error, RequestRole role);

// A request body as JSON; empty, malformed or nested deeper than any of the
// project's data is RequestError "PGRST102" (400), so that no body can
// exhaust the stack of the code that walks it.
nlohmann::json parseRequestJson(const QByteArray &body);

// The request's headers as `request.headers` holds them: names lower-cased,
// without the caller's credentials.
nlohmann::json requestHeadersJson(const QHttpServerRequest &request);

} // namespace marvola::server
