#pragma once

#include "backend/server/jwt_codec.h"
#include "backend/server/postgres.h"

#include <QHttpServerResponse>

class QHttpServer;
class QHttpServerRequest;

namespace marvola::server {

// Who is calling, from the request's apikey and bearer token.
struct Caller {
    RequestRole role = RequestRole::anon;
    nlohmann::json claims = nlohmann::json::object();
};

// The REST and RPC routes over one database connection. Every request needs
// the publishable key; a bearer token other than that key must be an access
// token this server signed.
class ApiRoutes {
public:
    static constexpr qsizetype maximumBodyBytes = 1024 * 1024;

    ApiRoutes(PgConnection &database, const JwtCodec &tokens, QString publishableKey);
    void install(QHttpServer &http);

    // The answer to `POST /rest/v1/rpc/<name>`.
    QHttpServerResponse rpc(const QString &name, const QHttpServerRequest &request);

private:
    Caller callerOf(const QHttpServerRequest &request) const;

    PgConnection &m_database;
    const JwtCodec &m_tokens;
    QString m_publishableKey;
};

// Whether the request carries the publishable key (header, or the `apikey`
// URL parameter), which the gateway requires of every call.
bool carriesPublishableKey(const QHttpServerRequest &request, const QString &publishableKey);
// The gateway's answer when it does not.
QHttpServerResponse missingApiKeyResponse();

// The platform's error body and HTTP status for a failed statement.
QHttpServerResponse errorResponse(const PgError &error, RequestRole role);

} // namespace marvola::server
