/*
 * Sends the backend's HTTPS requests and turns each Qt reply into a BackendAnswer or a
 * NetworkError. The constructor checks the base address and prepares the TLS settings, time-out
 * and encoded base that send() reuses for every call. send() suspends on ReplyFinished, whose
 * wake-up is queued on the application object, so the client or the reply may be gone by then and
 * both are checked through QPointers first. The destructor relies on this: the replies it aborts
 * wake their coroutines later, from the event loop.
 */
#include "app/data/remote/backend_http.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>

namespace marvola {

namespace {

// Waits for a reply's `finished`; resumes from the event loop.
class ReplyFinished {
public:
    explicit ReplyFinished(QNetworkReply *reply) : m_reply(reply) {}
    bool await_ready() const noexcept { return !m_reply || m_reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        // With the application object as receiver, the queued call still arrives after the reply
        // itself has been deleted.
        QObject::connect(m_reply, &QNetworkReply::finished, QCoreApplication::instance(),
                         [awaiting] { awaiting.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}

private:
    QPointer<QNetworkReply> m_reply;
};

// Failures below HTTP: nothing (or not all) of an answer arrived.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    // HTTP error statuses fall outside these ranges: a 404 gives ContentNotFoundError (203), above
    // UnknownProxyError (199), so it counts as an answer.
    return (error >= QNetworkReply::ConnectionRefusedError && error <= QNetworkReply::UnknownProxyError)
        || error == QNetworkReply::ProtocolFailure || error == QNetworkReply::ProtocolUnknownError;
}

QByteArray clientInfo()
{
    const QString version = QCoreApplication::applicationVersion();
    return "marvola-desktop/" + (version.isEmpty() ? QByteArray("dev") : version.toUtf8());
}

} // namespace

void resumeLater(std::coroutine_handle<> coroutine)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), [coroutine] { coroutine.resume(); }, Qt::QueuedConnection);
}

QByteArray BackendAnswer::header(const QByteArray &name) const
{
    // The first match wins; an absent header and an empty one both give an empty array.
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

BackendHttp::BackendHttp(const QUrl &base, QString publishableKey, const QList<QSslCertificate> &extraCaCertificates,
                         int transferTimeoutMs, QObject *parent)
    : QObject(parent)
    , m_base(base)
    , m_key(std::move(publishableKey))
    , m_tls(QSslConfiguration::defaultConfiguration())
    , m_timeoutMs(transferTimeoutMs)
    , m_network(new QNetworkAccessManager(this))
{
    if (!base.isValid() || base.scheme() != u"https" || base.host().isEmpty())
        throw ArgumentError(QStringLiteral("url"), QStringLiteral("The backend address must be an https address."));
    // A base path of "/api/" becomes "/api", so appending "/rest/v1/songs" gives
    // "/api/rest/v1/songs". A query left in the base would swallow the appended path.
    m_encodedBase = base.adjusted(QUrl::StripTrailingSlash | QUrl::RemoveQuery | QUrl::RemoveFragment).toEncoded();
    // A self-hosted server's own authority is trusted by this client only, on
    // top of the system's; peer verification stays on.
    m_tls.addCaCertificates(extraCaCertificates);
    m_tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Redirects are not followed: a 3xx reaches the caller as an answer for which ok() is false.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

BackendHttp::~BackendHttp()
{
    // Waiting coroutines wake from the event loop, find this object gone and fail.
    const auto replies = m_network->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies)
        if (reply->isRunning())
            reply->abort();
}

QCoro::Task<BackendAnswer> BackendHttp::send(BackendRequest request)
{
    QNetworkRequest http(QUrl::fromEncoded(m_encodedBase + request.pathAndQuery, QUrl::StrictMode));
    http.setSslConfiguration(m_tls);
    http.setTransferTimeout(m_timeoutMs);
    http.setRawHeader("apikey", m_key.toUtf8());
    // The apikey header above stays the publishable key even when a user's token is sent here.
    http.setRawHeader("Authorization", "Bearer " + (request.bearer.isEmpty() ? m_key : request.bearer).toUtf8());
    http.setRawHeader("X-Client-Info", clientInfo());
    http.setRawHeader("Content-Type", "application/json");
    http.setRawHeader("Accept", "application/json");
    // Set last, because setRawHeader() replaces an earlier value: a caller's own "Accept"
    // overrides the default.
    for (const auto &[name, value] : request.headers)
        http.setRawHeader(name, value);

    const QPointer<BackendHttp> self(this);
    const QPointer<QNetworkReply> reply = m_network->sendCustomRequest(http, request.method, request.body);
    ReplyFinished finished(reply);
    co_await finished;
    if (!self || !reply)
        throw NetworkError(QStringLiteral("The connection was closed before the server answered."));
    // Deletion waits for the event loop, and nothing below suspends, so the reply stays readable
    // to the end.
    reply->deleteLater();

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Tested before isTransportFailure(), whose range includes this code too; the transfer
    // time-out ends a reply with it.
    if (error == QNetworkReply::OperationCanceledError)
        throw NetworkError(QStringLiteral("The server did not answer in time."));
    if (isTransportFailure(error) || !status.isValid())
        throw NetworkError(QStringLiteral("Could not reach the server: ") + reply->errorString());

    BackendAnswer answer;
    answer.status = status.toInt();
    answer.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    answer.body = reply->readAll();
    answer.headers = reply->rawHeaderPairs();
    co_return answer;
}

} // namespace marvola
