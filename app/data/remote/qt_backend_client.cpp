/*
 * Joins one HTTP transport, one auth session and one realtime client behind a single backend
 * client. Table requests and remote procedures share restCall(), which refreshes the session if
 * needed, attaches the current token and retries once when the server reports it expired. Edge
 * function calls refresh and send by themselves, without that retry, and turn transport failures
 * into EdgeFunctionError. Auth and realtime depend on the transport, which is therefore built
 * first and destroyed last.
 */
#include "app/data/remote/qt_backend_client.h"

#include "app/data/remote/backend_answers.h"
#include "app/data/remote/backend_http.h"
#include "app/data/remote/postgrest_query.h"
#include "app/data/remote/qt_auth_client.h"
#include "app/data/remote/realtime_client.h"

#include <QPointer>

namespace marvola {

namespace {

// Decides by error code, not HTTP status, so a 401 with another code is not retried.
bool isExpiredToken(const DatabaseError &error)
{
    return error.code() == u"PGRST301" || error.code() == u"PGRST303";
}

// Compact output; invalid UTF-8 in a string is replaced, where the default handler would make
// dump() throw.
QByteArray jsonBytes(const Json &value)
{
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace

// Realtime gets the token through a callback, so it reads the session current at that moment, or
// an empty text when there is none.
QtBackendClient::QtBackendClient(BackendClientOptions options, PreferencesStore &preferences, SecureStorage &secrets,
                                 DeepLinkSource *links, QObject *parent)
    : BackendClient(parent)
    , m_http(std::make_unique<BackendHttp>(options.url, options.publishableKey, options.extraCaCertificates,
                                           options.transferTimeoutMs))
    , m_auth(std::make_unique<QtAuthClient>(*m_http, options.appScheme, preferences, secrets, links))
    , m_realtime(std::make_unique<WebSocketRealtimeClient>(options.url, options.publishableKey, m_http->tls(),
                                                           [this] { return m_auth ? m_auth->accessToken() : QString(); }))
{
    connect(m_auth.get(), &QtAuthClient::sessionNotPersisted, this, &QtBackendClient::sessionNotPersisted);
    // Joined channels follow every refresh, so a long subscription outlives its first token.
    connect(m_auth.get(), &QtAuthClient::accessTokenChanged, m_realtime.get(), &WebSocketRealtimeClient::setAccessToken);
}

// The channels go first, then the auth session; then the transport aborts
// what is still running.
QtBackendClient::~QtBackendClient()
{
    // The token callback reads m_auth, and m_auth holds a reference to *m_http, so each object
    // goes before the one it uses.
    m_realtime.reset();
    m_auth.reset();
    m_http.reset();
}

QCoro::Task<void> QtBackendClient::initialize()
{
    return m_auth->initialize();
}

AuthClient &QtBackendClient::auth()
{
    return *m_auth;
}

QCoro::Task<BackendAnswer> QtBackendClient::restCall(BackendRequest request)
{
    // The client can be destroyed while this coroutine is suspended, so `self` is checked before
    // members are touched again.
    const QPointer<QtBackendClient> self(this);
    co_await m_auth->refreshIfExpired();
    if (!self)
        throw NetworkError(QStringLiteral("The backend client was closed."));
    // Read only after the refresh, which may have replaced the token. When signed out it is empty,
    // which selects the publishable key.
    request.bearer = m_auth->accessToken();
    // Passed as a copy, because the retry below sends the same request again.
    BackendAnswer answer = co_await m_http->send(request);
    if (answer.ok())
        co_return answer;
    const DatabaseError error = readDatabaseError(answer.status, answer.reason, answer.body);
    if (!isExpiredToken(error) || !m_auth->currentSession())
        throw error;

    // The token expired on the way (or the clock is off): refresh once and retry.
    bool refreshed = false;
    // A network failure goes to the caller as it is; any other refresh failure falls through to
    // the original expiry error.
    try {
        co_await m_auth->refreshSession();
        refreshed = true;
    } catch (const NetworkError &) {
        throw;
    } catch (const std::exception &) {
        // The session is over; the caller sees the expiry.
    }
    if (!refreshed || !self)
        throw error;
    request.bearer = m_auth->accessToken();
    answer = co_await m_http->send(request);
    // A second failure is final even if it is another expiry, so a call is sent at most twice.
    if (!answer.ok())
        throw readDatabaseError(answer.status, answer.reason, answer.body);
    co_return answer;
}

QCoro::Task<Json> QtBackendClient::from(TableRequest request)
{
    const PostgrestCall call = postgrestCall(request);
    BackendRequest http;
    http.method = call.method;
    http.pathAndQuery = call.pathAndQuery;
    http.headers = call.headers;
    http.body = call.body;
    const BackendAnswer answer = co_await restCall(std::move(http));

    // A write that did not ask for its rows yields null without its body being parsed.
    const bool rows = request.method == TableRequest::Method::select || request.returnRows;
    if (!rows)
        co_return Json();
    const QString what = QStringLiteral("The answer for table %1").arg(request.table);
    Json value = parseJsonAnswer(answer.body, what);
    // With `single`, an answer of [] throws; without it, [] is a valid empty result.
    if (request.single ? !value.is_object() : !value.is_array())
        throw FormatError(what + (request.single ? QStringLiteral(" is not an object.") : QStringLiteral(" is not a list.")));
    co_return value;
}

QCoro::Task<Json> QtBackendClient::rpc(QString name, Json parameters)
{
    BackendRequest http;
    http.method = "POST";
    // Encoding keeps the name one path segment: "a/b" becomes "a%2Fb".
    http.pathAndQuery = "/rest/v1/rpc/" + QUrl::toPercentEncoding(name);
    http.body = jsonBytes(parameters.is_null() ? Json::object() : parameters);
    const BackendAnswer answer = co_await restCall(std::move(http));
    if (answer.status == 204 || answer.body.trimmed().isEmpty())
        co_return Json();
    co_return parseJsonAnswer(answer.body, QStringLiteral("The answer of %1").arg(name));
}

QCoro::Task<Json> QtBackendClient::invokeFunction(QString name, Json body)
{
    const QPointer<QtBackendClient> self(this);
    BackendRequest http;
    http.method = "POST";
    http.pathAndQuery = "/functions/v1/" + QUrl::toPercentEncoding(name);
    http.body = jsonBytes(body);
    BackendAnswer answer;
    // Covers the refresh as well as the send; either one's NetworkError is reported with status 0,
    // meaning no HTTP answer.
    try {
        co_await m_auth->refreshIfExpired();
        if (!self)
            throw NetworkError(QStringLiteral("The backend client was closed."));
        http.bearer = m_auth->accessToken();
        answer = co_await m_http->send(std::move(http));
    } catch (const NetworkError &error) {
        throw EdgeFunctionError(QStringLiteral("Failed to send a request to the Edge Function: ") + error.message(), 0);
    }
    // Tested before the status, so a 200 carrying this header still fails.
    if (answer.header("x-relay-error") == "true")
        throw EdgeFunctionError(QStringLiteral("Relay Error invoking the Edge Function"), answer.status);
    if (!answer.ok()) {
        // Parsed without exceptions, just to test validity: a JSON body is passed on as its
        // original text, while plain text such as "Bad gateway" leaves the details empty.
        const Json details = Json::parse(answer.body.begin(), answer.body.end(), nullptr, false);
        throw EdgeFunctionError(QStringLiteral("Edge Function returned a non-2xx status code"), answer.status,
                                details.is_discarded() ? QString() : QString::fromUtf8(answer.body));
    }
    if (answer.body.trimmed().isEmpty())
        co_return Json();
    co_return parseJsonAnswer(answer.body, QStringLiteral("The answer of %1").arg(name));
}

RealtimeChannel *QtBackendClient::channel(const QString &name)
{
    return m_realtime->channel(name);
}

QCoro::Task<void> QtBackendClient::removeChannel(RealtimeChannel *channel)
{
    return m_realtime->removeChannel(channel);
}

} // namespace marvola
