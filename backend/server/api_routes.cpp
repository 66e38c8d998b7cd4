/*
 * Answers calls to database functions under /rest/v1/rpc and lets TableRoutes install its own
 * routes beside them. rpc() works out the caller from the key and token, parses the body, runs the
 * function in a RequestTransaction opened with that caller's role and claims, then commits and
 * replies in JSON. Failures travel as PgError exceptions, and errorResponse() turns them into a
 * status and a body of code, message, details and hint.
 */
#include "backend/server/api_routes.h"

#include "backend/server/rpc_call.h"
#include "backend/server/table_routes.h"

#include <QHttpServer>
#include <QHttpServerRequest>

namespace marvola::server {

namespace {

using Status = QHttpServerResponse::StatusCode;

nlohmann::json textOrNull(const QString &text)
{
    return text.isEmpty() ? nlohmann::json(nullptr) : nlohmann::json(text.toStdString());
}

QHttpServerResponse json(const nlohmann::json &body, Status status)
{
    return QHttpServerResponse(QByteArrayLiteral("application/json"), QByteArray::fromStdString(body.dump()), status);
}

// Maps an error code to an HTTP status, from exact codes to whole classes; what matches nothing is
// a 400. The role matters for 42501 alone: an anonymous caller gets 401, since signing in may
// help, and others get 403.
Status statusOf(const PgError &error, RequestRole role)
{
    const QString &code = error.code();
    if (code == u"42501")
        return role == RequestRole::anon ? Status::Unauthorized : Status::Forbidden;
    if (code == u"23505" || code == u"23503")
        return Status::Conflict;
    if (code == u"PGRST202" || code == u"PGRST205" || code == u"42883" || code == u"42P01")
        return Status::NotFound;
    if (code == u"PGRST301" || code == u"PGRST303")
        return Status::Unauthorized;
    // The code itself can carry the status: PT418 gives 418. PT302 lies outside 400 to 599, so it
    // falls through to 400.
    if (code.size() == 5 && code.startsWith(u"PT")) {
        bool ok = false;
        const int status = code.mid(2).toInt(&ok);
        if (ok && status >= 400 && status < 600)
            return Status(status);
    }
    if (code == u"08006" || code.startsWith(u"08") || code.startsWith(u"57"))
        return Status::ServiceUnavailable;
    if (code.startsWith(u"XX"))
        return Status::InternalServerError;
    return Status::BadRequest; // 22P02, 23502, P0001, PGRST100 and the other client errors
}

} // namespace

// Scans the raw bytes for nesting before the parser sees them, so the depth is bounded before any
// value is built. 128 open brackets pass and the 129th is refused. A blank body is an error here;
// rpc() replaces it with an empty object beforehand.
nlohmann::json parseRequestJson(const QByteArray &body)
{
    constexpr int maximumDepth = 128;
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (inString) {
            // Skips the escaped character, so an escaped quote does not end the string and
            // brackets in text are not counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maximumDepth)
                throw RequestError(Status::BadRequest, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"),
                                   QStringLiteral("The JSON is nested too deeply."));
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    // The last argument turns exceptions off; bad input comes back as a discarded value instead.
    nlohmann::json value = nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (value.is_discarded())
        throw RequestError(Status::BadRequest, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
    return value;
}

nlohmann::json requestHeadersJson(const QHttpServerRequest &request)
{
    nlohmann::json headers = nlohmann::json::object();
    for (const auto &[name, value] : request.headers()) {
        // Lower case gives the database one spelling per header and makes the comparison below
        // independent of case. A repeated name keeps its later value.
        const std::string key = name.toLower().toStdString();
        // The caller's credentials never reach the database's settings.
        if (key == "authorization" || key == "apikey" || key == "cookie")
            continue;
        headers[key] = value.toStdString();
    }
    return headers;
}

namespace {

// The status a function set in "response.status", or 200.
Status chosenStatus(RequestTransaction &transaction)
{
    // Has to run before the commit, because a setting made local to the transaction ends with it.
    // The true argument yields null instead of an error when nothing was set.
    const nlohmann::json rows = transaction.query(QStringLiteral("SELECT current_setting('response.status', true) AS status"));
    bool ok = false;
    const int status = rows.empty() || !rows[0]["status"].is_string()
        ? 0
        : QString::fromStdString(rows[0]["status"].get<std::string>()).toInt(&ok);
    // "201" gives 201, while "abc" and "700" fall back to 200.
    return ok && status >= 200 && status < 600 ? Status(status) : Status::Ok;
}

RequestError missingApiKey()
{
    return RequestError(Status::Unauthorized, QStringLiteral("401"), QStringLiteral("No API key found in request"),
                        QString(), QStringLiteral("No `apikey` request header or url param was found."));
}

} // namespace

// The header goes first; the query parameter counts only when the header is missing or empty. A
// request without a key is refused whatever the expected key is.
bool carriesPublishableKey(const QHttpServerRequest &request, const QString &publishableKey)
{
    QString apikey = QString::fromUtf8(request.value(QByteArrayLiteral("apikey")));
    if (apikey.isEmpty())
        apikey = request.query().queryItemValue(QStringLiteral("apikey"), QUrl::FullyDecoded);
    return !apikey.isEmpty() && apikey == publishableKey;
}

QHttpServerResponse missingApiKeyResponse()
{
    return errorResponse(missingApiKey(), RequestRole::anon);
}

QHttpServerResponse errorResponse(const PgError &error, RequestRole role)
{
    // A RequestError brings its own status; for other errors it is derived from the code and the
    // role.
    const Status status = [&] {
        if (const auto *request = dynamic_cast<const RequestError *>(&error))
            return request->status();
        return statusOf(error, role);
    }();
    QHttpServerResponse response = json(nlohmann::json{{"code", error.code().toStdString()},
                                                       {"message", error.message().toStdString()},
                                                       {"details", textOrNull(error.details())},
                                                       {"hint", textOrNull(error.hint())}},
                                        status);
    // Only token errors get this header; a 401 for a missing key or for lacking rights goes
    // without it.
    if (status == Status::Unauthorized && (error.code() == u"PGRST301" || error.code() == u"PGRST303"))
        response.addHeader(QByteArrayLiteral("WWW-Authenticate"), QByteArrayLiteral("Bearer error=\"invalid_token\""));
    return response;
}

ApiRoutes::ApiRoutes(PgConnection &database, const JwtCodec &tokens, QString publishableKey, int maxRows)
    : m_database(database)
    , m_tokens(tokens)
    , m_publishableKey(std::move(publishableKey))
    , m_tables(std::make_unique<TableRoutes>(database, *this, maxRows))
{
}

// Defined here because deleting the TableRoutes behind the unique_ptr needs its complete type.
ApiRoutes::~ApiRoutes() = default;

void ApiRoutes::install(QHttpServer &http)
{
    // The handler captures this object, so it must outlive the server's use of the route.
    http.route(QStringLiteral("/rest/v1/rpc/<arg>"), QHttpServerRequest::Method::Post,
               [this](const QString &name, const QHttpServerRequest &request) { return rpc(name, request); });
    m_tables->install(http);
}

// Requires the publishable key first, even beside a valid token. With no Authorization header, or
// with the key repeated as the bearer token, the caller is anonymous; otherwise the verified
// claims replace the anonymous ones and their role decides.
Caller ApiRoutes::callerOf(const QHttpServerRequest &request) const
{
    if (!carriesPublishableKey(request, m_publishableKey))
        throw missingApiKey();
    const QByteArray authorization = request.value(QByteArrayLiteral("Authorization"));
    Caller caller;
    caller.claims = nlohmann::json{{"role", "anon"}};
    if (authorization.isEmpty())
        return caller;
    if (!authorization.startsWith("Bearer "))
        throw RequestError(Status::Unauthorized, QStringLiteral("PGRST301"), QStringLiteral("Expected a bearer token."));
    const QString token = QString::fromUtf8(authorization.mid(7)).trimmed();
    if (token == m_publishableKey)
        return caller; // signed out: the key alone
    try {
        caller.claims = m_tokens.verify(token, Timestamp::now());
    } catch (const TokenError &error) {
        // Depends on the wording of the TokenError: a message containing "expired" becomes the
        // fixed text "JWT expired", and others pass through unchanged.
        const bool expired = error.message().contains(QLatin1String("expired"));
        throw RequestError(Status::Unauthorized, QStringLiteral("PGRST303"),
                           expired ? QStringLiteral("JWT expired") : error.message());
    }
    const auto role = caller.claims.value("role", std::string());
    // A missing role reads as empty and is refused, like an unknown one.
    if (role == "authenticated")
        caller.role = RequestRole::authenticated;
    else if (role == "service_role")
        caller.role = RequestRole::serviceRole;
    else if (role != "anon")
        throw RequestError(Status::Unauthorized, QStringLiteral("PGRST301"), QStringLiteral("The token's role is not allowed."));
    return caller;
}

QHttpServerResponse ApiRoutes::rpc(const QString &name, const QHttpServerRequest &request)
{
    // Lives outside the try block so that the handlers know the role. Until callerOf() returns,
    // errors are answered as for an anonymous caller.
    RequestRole role = RequestRole::anon;
    try {
        const Caller caller = callerOf(request);
        role = caller.role;
        const QByteArray body = request.body();
        // Checked before parsing, so an oversized body costs no parse.
        if (body.size() > maximumBodyBytes)
            throw RequestError(Status::PayloadTooLarge, QStringLiteral("PGRST413"), QStringLiteral("The request body is too large."));
        const nlohmann::json arguments = body.trimmed().isEmpty() ? nlohmann::json::object() : parseRequestJson(body);
        RequestTransaction transaction(m_database, caller.role, caller.claims, requestHeadersJson(request),
                                       QStringLiteral("POST"), request.url().path());
        const RpcAnswer answer = callRpc(transaction, name, arguments);
        // A function may choose its HTTP status without raising, as the
        // platform allows; the transaction still commits.
        const Status chosen = chosenStatus(transaction);
        // An exception before this point skips the commit.
        transaction.commit();
        // Without a body, 200 becomes 204, even if the function chose 200 itself; a chosen 201
        // stays.
        if (answer.noContent)
            return QHttpServerResponse(chosen == Status::Ok ? Status::NoContent : chosen);
        return json(answer.body, chosen);
    } catch (const PgError &error) {
        return errorResponse(error, role);
    } catch (const std::exception &error) {
        // Never leaves the handler: an unexpected failure is the server's.
        qWarning("marvola-server: unexpected failure in an RPC call: %s", error.what());
        // The details go to the log only; XX000 makes statusOf() answer 500.
        return errorResponse(PgError(QStringLiteral("XX000"), QStringLiteral("Internal error")), role);
    }
}

} // namespace marvola::server
