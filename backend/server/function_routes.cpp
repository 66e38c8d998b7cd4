/*
 * Answers requests under /functions/v1/ and runs the one function known here, which mails an
 * invitation to a workspace. call checks the API key, the function's name and the bearer token in
 * that order and turns the token into a Caller. sendWorkspaceInvitation then checks the input,
 * reserves the invitation in one transaction, writes the mail and records the outcome in a second
 * transaction. No transaction is open while the mail is written, and the status in the reservation
 * decides whether a mail is written at all. Failures come back as JSON with a matching HTTP
 * status.
 */
#include "backend/server/function_routes.h"

#include "backend/server/mail_sink.h"

#include <QHttpServer>
#include <QHttpServerRequest>

namespace marvola::server {

namespace {

using Status = QHttpServerResponse::StatusCode;

const QString invitationFunction = QStringLiteral("send-workspace-invitation");

// dump throws on text that is not valid UTF-8; for an answer built inside call, the catch there
// turns that into a 500.
QHttpServerResponse json(const nlohmann::json &body, int status)
{
    return QHttpServerResponse(QByteArrayLiteral("application/json"), QByteArray::fromStdString(body.dump()),
                               Status(status));
}

// The gateway's refusal of a token it cannot verify, before any function runs.
QHttpServerResponse invalidJwt()
{
    return json({{"code", 401}, {"message", "Invalid JWT"}}, 401);
}

// The function's refusals: a code the devices map to an outcome.
FunctionAnswer refusal(int status, const char *code, const char *message)
{
    return {status, {{"code", code}, {"message", message}}};
}

// An empty text counts as present, so it passes the check for required members and goes on to the
// database.
std::optional<QString> textMember(const nlohmann::json &object, const char *name)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// Sorts by SQLSTATE: 42501 is a missing privilege; 22023, 22P02 and 23502 are bad input, such as
// an organizationId that fails the cast to uuid. The classes 08 (connection), 57 (operator
// intervention) and 40 (rollback, as after a deadlock) may pass on a second try, hence the 503.
// Only codes that fit none of these are logged.
FunctionAnswer reservationRefusal(const PgError &error)
{
    const QString &code = error.code();
    if (code == u"42501")
        return refusal(403, "not_authorized", "Only owners of a shared workspace can invite by e-mail.");
    if (code == u"22023" || code == u"22P02" || code == u"23502")
        return refusal(400, "invalid_request", "The invitation request is invalid.");
    if (code.startsWith(u"08") || code.startsWith(u"57") || code.startsWith(u"40"))
        return refusal(503, "retry_later", "The invitation service is busy. Try again.");
    qWarning("marvola-server: reserving an e-mail invitation failed: %s %s", qPrintable(code),
             qPrintable(error.message()));
    return refusal(500, "invitation_reservation_failed", "The invitation could not be reserved.");
}

} // namespace

FunctionRoutes::FunctionRoutes(PgConnection &database, const JwtCodec &tokens, QString publishableKey,
                               QString dataDirectory, InvitationLinks links)
    : m_database(database)
    , m_tokens(tokens)
    , m_publishableKey(std::move(publishableKey))
    , m_dataDirectory(std::move(dataDirectory))
    , m_links(std::move(links))
{
}

// The handler holds this object's address, so the object must outlive the server's use of the
// route. No method is named, so every HTTP method arrives here, and the function itself has to
// refuse those other than POST.
void FunctionRoutes::install(QHttpServer &http)
{
    http.route(QStringLiteral("/functions/v1/<arg>"),
               [this](const QString &name, const QHttpServerRequest &request) { return call(name, request); });
}

QHttpServerResponse FunctionRoutes::call(const QString &name, const QHttpServerRequest &request)
{
    try {
        const QByteArray apikey = request.value(QByteArrayLiteral("apikey"));
        // A missing key and a wrong one get the same answer, whatever function was named.
        if (apikey.isEmpty() || QString::fromUtf8(apikey) != m_publishableKey)
            return json({{"message", "No API key found in request"}}, 401);
        if (name != invitationFunction)
            return json({{"code", "NOT_FOUND"}, {"message", "Requested function was not found"}}, 404);

        const QByteArray authorization = request.value(QByteArrayLiteral("Authorization"));
        if (authorization.isEmpty())
            return json({{"code", 401}, {"message", "Missing authorization header"}}, 401);
        Caller caller;
        // The caller counts as anon until a verified token says otherwise.
        caller.claims = nlohmann::json{{"role", "anon"}};
        if (!authorization.startsWith("Bearer "))
            return invalidJwt();
        // Seven is the length of the word Bearer and its space.
        const QString token = QString::fromUtf8(authorization.mid(7)).trimmed();
        // The publishable key may also stand as the bearer token. It is not verified as a JWT
        // then, and the caller keeps the anon claims.
        if (token != m_publishableKey) {
            try {
                caller.claims = m_tokens.verify(token, Timestamp::now());
            } catch (const TokenError &) {
                return invalidJwt();
            }
            // A token without a role yields an empty text and is refused like one with an unknown
            // role. anon passes and leaves caller.role as it was.
            const auto role = caller.claims.value("role", std::string());
            if (role == "authenticated")
                caller.role = RequestRole::authenticated;
            else if (role == "service_role")
                caller.role = RequestRole::serviceRole;
            else if (role != "anon")
                return invalidJwt();
        }

        const FunctionAnswer answer = sendWorkspaceInvitation(caller, request);
        return json(answer.body, answer.status);
    } catch (const std::exception &error) {
        // Never leaves the handler: an unexpected failure is the function's.
        qWarning("marvola-server: unexpected failure in the function %s: %s", qPrintable(name), error.what());
        return json({{"code", "internal_error"}, {"message", "The function failed."}}, 500);
    }
}

// Each refusal up to the reservation returns before anything is written, so the client can correct
// the request and send it again with the same idempotencyKey.
FunctionAnswer FunctionRoutes::sendWorkspaceInvitation(const Caller &caller, const QHttpServerRequest &request)
{
    if (request.method() != QHttpServerRequest::Method::Post)
        return refusal(405, "method_not_allowed", "Use POST.");
    // This refuses service_role as well as anon, because the reservation is decided by the rights
    // of a signed-in user.
    if (caller.role != RequestRole::authenticated)
        return refusal(401, "not_authorized", "Sign in to invite members.");
    const QByteArray body = request.body();
    // Checked before parsing, so an oversized body costs no JSON work; a body of exactly the
    // maximum still passes.
    if (body.size() > maximumBodyBytes)
        return refusal(413, "payload_too_large", "The request is too large.");
    // The last argument turns exceptions off: malformed JSON gives a discarded value and a 400
    // here, where a throw would end as a 500 in call.
    const nlohmann::json arguments = nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (arguments.is_discarded() || !arguments.is_object())
        return refusal(400, "invalid_request", "The request must be a JSON object.");
    const auto organizationId = textMember(arguments, "organizationId");
    const auto email = textMember(arguments, "email");
    const auto role = textMember(arguments, "role");
    const auto idempotencyKey = textMember(arguments, "idempotencyKey");
    if (!organizationId || !email || !role || !idempotencyKey)
        return refusal(400, "invalid_request", "organizationId, email, role and idempotencyKey are required texts.");

    // The reservation runs with the caller's rights: the database decides
    // whether they own the workspace. It is committed before the mail goes
    // out, so a second request with the same key finds it.
    nlohmann::json reservation;
    try {
        RequestTransaction transaction(m_database, caller.role, caller.claims, nlohmann::json::object(),
                                       QStringLiteral("POST"), request.url().path());
        const nlohmann::json rows = transaction.query(
            QStringLiteral("SELECT public.reserve_workspace_email_invitation($1::uuid, $2, $3, $4) AS answer"),
            {*organizationId, *email, *role, *idempotencyKey});
        transaction.commit();
        reservation = rows.at(0).at("answer");
    } catch (const PgError &error) {
        return reservationRefusal(error);
    }

    // A missing status becomes an empty text, matches none of the cases and ends in the 500 below.
    const std::string status = reservation.value("status", std::string());
    // The mail already went out for this reservation, so the stored ids are returned and no second
    // mail is written.
    if (status == "sent") {
        return {200,
                {{"status", "sent"},
                 {"invitationId", reservation.value("invitation_id", nlohmann::json())},
                 {"expiresAt", reservation.value("expires_at", nlohmann::json())},
                 {"idempotent", true}}};
    }
    if (status == "in_progress")
        return {202, {{"status", "in_progress"}, {"invitationId", reservation.value("invitation_id", nlohmann::json())}}};
    if (status == "retry_limit_reached")
        return refusal(409, "retry_limit_reached", "This invitation failed too often. Start a new one.");
    if (status == "rate_limited")
        return refusal(429, "rate_limited", "Too many invitations were sent from this workspace. Try again later.");
    // outbox_id is needed to record the delivery, so its absence stops the request before a mail
    // is written.
    if (status != "reserved" || !reservation.contains("outbox_id"))
        return refusal(500, "invitation_reservation_failed", "The invitation could not be reserved.");

    // Stays empty when the mail was written. A failure is only noted at first, so that the second
    // transaction can record it before the client gets its 502.
    QString deliveryError;
    try {
        const InvitationMail mail = composeInvitationMail(reservation, m_links);
        writeMail(m_dataDirectory, mail.to, mail.subject, mail.body);
    } catch (const Error &error) {
        deliveryError = error.message();
        qWarning("marvola-server: an invitation mail could not be written: %s", qPrintable(deliveryError));
    }

    nlohmann::json recorded;
    try {
        // The reservation is already committed, so this is a transaction of its own, and it runs
        // with the rights of service_role rather than the caller's. $3 is null on success and
        // holds the error text otherwise.
        RequestTransaction transaction(m_database, RequestRole::serviceRole, nlohmann::json{{"role", "service_role"}});
        const nlohmann::json rows = transaction.query(
            QStringLiteral("SELECT public.record_workspace_invitation_delivery($1::uuid, $2::boolean, $3) AS answer"),
            {QString::fromStdString(reservation.at("outbox_id").get<std::string>()),
             deliveryError.isEmpty() ? QStringLiteral("true") : QStringLiteral("false"),
             deliveryError.isEmpty() ? std::nullopt : std::optional<QString>(deliveryError)});
        transaction.commit();
        recorded = rows.at(0).at("answer");
    } catch (const PgError &error) {
        qWarning("marvola-server: an invitation's delivery could not be recorded: %s", qPrintable(error.message()));
        return refusal(500, "delivery_record_failed", "The invitation was sent but could not be recorded.");
    }
    if (!deliveryError.isEmpty())
        return refusal(502, "email_delivery_failed", "The invitation mail could not be sent.");
    // The recorded values win over those of the reservation, and null stands in when neither has
    // the key. Here idempotent repeats what the reservation said, whereas the early answer for a
    // mail already sent sets it to true.
    return {200,
            {{"status", "sent"},
             {"invitationId", recorded.value("invitation_id", reservation.value("invitation_id", nlohmann::json()))},
             {"expiresAt", recorded.value("expires_at", reservation.value("expires_at", nlohmann::json()))},
             {"idempotent", reservation.value("idempotent", false)}}};
}

} // namespace marvola::server
