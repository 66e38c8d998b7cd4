#pragma once

#include "backend/server/api_routes.h"
#include "backend/server/invitation_mail.h"

#include <QHttpServerResponse>

class QHttpServer;
class QHttpServerRequest;

namespace marvola::server {

// What one edge function answers: an HTTP status and a JSON body.
struct FunctionAnswer {
    int status = 200;
    nlohmann::json body;
};

// `/functions/v1/<name>`, as the platform's gateway and its functions answer:
// the publishable key and a verified access token are checked before a
// function runs (401 "Missing authorization header" / "Invalid JWT"), an
// unknown name is 404 NOT_FOUND. The one function is
// "send-workspace-invitation": it reserves the invitation with the caller's
// rights, writes the mail into the data directory's mail folder and records
// the delivery with the service role's.
class FunctionRoutes {
public:
    static constexpr qsizetype maximumBodyBytes = 64 * 1024;

    FunctionRoutes(PgConnection &database, const JwtCodec &tokens, QString publishableKey, QString dataDirectory,
                   InvitationLinks links);
    void install(QHttpServer &http);

    QHttpServerResponse call(const QString &name, const QHttpServerRequest &request);

private:
    FunctionAnswer sendWorkspaceInvitation(const Caller &caller, const QHttpServerRequest &request);

    PgConnection &m_database;
    const JwtCodec &m_tokens;
    QString m_publishableKey;
    QString m_dataDirectory;
    InvitationLinks m_links;
};

} // namespace marvola::server
