/*
 * Runs the server program against a PostgreSQL cluster of its own, so that tests can call it over
 * the network and also look straight into its database. start() brings up the cluster by script,
 * launches the server and reads its address, key and CA certificate from its output; send() and
 * call() depend on these values. The cluster survives stopServer(), so a test can restart the
 * server on the same data.
 */
#include "backend/support/local_server.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslCertificate>

#include <csignal>
#include <exception>

using namespace marvola::server;
using Json = nlohmann::json;

namespace marvola::testing {
namespace {

const QString clusterScript = QStringLiteral(MARVOLA_BACKEND_DIR "/local/cluster");
// Copy of the running cluster's path for the terminate handler, which takes no arguments and
// cannot reach a LocalServer object.
QString runningCluster;

// A test that dies must not leave its cluster running.
[[noreturn]] void stopClusterAndAbort()
{
    if (!runningCluster.isEmpty())
        QProcess::execute(QStringLiteral("bash"), {clusterScript, QStringLiteral("stop"), runningCluster});
    // A terminate handler must not return.
    std::abort();
}

} // namespace

LocalServer::LocalServer() = default;

LocalServer::~LocalServer()
{
    // The server goes first, so that its database is still there while it shuts down.
    stopServer();
    stopCluster();
}

QString LocalServer::connectionInfo() const
{
    // A directory given as host makes the PostgreSQL client connect through the Unix socket in it.
    return QStringLiteral("host=%1 user=postgres dbname=marvola").arg(m_cluster.path());
}

QString LocalServer::start(const QStringList &serverArguments)
{
    // Returns an empty string on success, otherwise the error text. A later call skips this block
    // and only launches the server again.
    if (!m_clusterRunning) {
        QProcess cluster;
        cluster.start(QStringLiteral("bash"), {clusterScript, QStringLiteral("start"), m_cluster.path()});
        if (!cluster.waitForFinished(180000) || cluster.exitCode() != 0)
            return QStringLiteral("cluster: ") + QString::fromUtf8(cluster.readAllStandardError());
        m_clusterRunning = true;
        runningCluster = m_cluster.path();
        std::set_terminate(stopClusterAndAbort);
        m_database = std::make_unique<PgConnection>(connectionInfo());
    }

    // Port 0 leaves the choice of a free port to the system, so the address must be read from the
    // output.
    QStringList arguments{QStringLiteral("--data"), m_data.path(), QStringLiteral("--port"), QStringLiteral("0"),
                          QStringLiteral("--database"), connectionInfo()};
    arguments += serverArguments;
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.start(QStringLiteral(MARVOLA_SERVER_PATH), arguments);
    QByteArray out;
    // The certificate line ends the wait, so the address and key must not be printed after it. The
    // 30 seconds apply to each wait for output, not to the whole start.
    while (!out.contains("MARVOLA_SERVER_CA_CERT=") && m_server.waitForReadyRead(30000))
        out += m_server.readAllStandardOutput();
    // Without this, a failed restart could pass the check below with the previous address.
    m_url.clear();
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith("MARVOLA_SERVER_URL="))
            m_url = QUrl(QString::fromUtf8(line.mid(19)));
        else if (line.startsWith("MARVOLA_SERVER_PUBLISHABLE_KEY="))
            m_key = QString::fromUtf8(line.mid(31));
        else if (line.startsWith("MARVOLA_SERVER_CA_CERT="))
            m_tls.setCaCertificates(QSslCertificate::fromPath(QString::fromUtf8(line.mid(23))));
    }
    if (!m_url.isValid() || m_key.isEmpty())
        return QStringLiteral("server: ") + QString::fromUtf8(out + m_server.readAllStandardError());
    // Signing with the server's own secret lets accessToken() make tokens that the server accepts.
    QFile secret(QDir(m_data.path()).filePath(QStringLiteral("jwt-secret")));
    if (!secret.open(QIODevice::ReadOnly))
        return QStringLiteral("server: no jwt-secret");
    m_tokens = std::make_unique<JwtCodec>(QByteArray::fromBase64(secret.readAll().trimmed()));
    return {};
}

void LocalServer::stopServer()
{
    if (m_server.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_server.processId()), SIGTERM);
        // SIGTERM allows an orderly exit; after ten seconds the process is killed.
        if (!m_server.waitForFinished(10000))
            m_server.kill();
        m_server.waitForFinished(5000);
    }
}

void LocalServer::stopCluster()
{
    m_database.reset();
    if (m_clusterRunning) {
        QProcess::execute(QStringLiteral("bash"), {clusterScript, QStringLiteral("stop"), m_cluster.path()});
        m_clusterRunning = false;
        runningCluster.clear();
    }
}

void LocalServer::stopDatabase()
{
    // m_clusterRunning stays true, so this is an outage under a running server, and stopCluster()
    // will still clean up.
    m_database.reset();
    QProcess::execute(QStringLiteral("bash"), {clusterScript, QStringLiteral("stop"), m_cluster.path()});
}

void LocalServer::beginStoppingDatabase()
{
    m_database.reset();
    // Returns while the script is still running, so a test can act during the shutdown.
    m_stopper.start(QStringLiteral("bash"), {clusterScript, QStringLiteral("stop"), m_cluster.path()});
}

QString LocalServer::startDatabase()
{
    // Lets a stop begun in the background finish, so that the two scripts do not overlap.
    if (m_stopper.state() != QProcess::NotRunning)
        m_stopper.waitForFinished(60000);
    QProcess cluster;
    cluster.start(QStringLiteral("bash"), {clusterScript, QStringLiteral("start"), m_cluster.path()});
    if (!cluster.waitForFinished(180000) || cluster.exitCode() != 0)
        return QStringLiteral("cluster: ") + QString::fromUtf8(cluster.readAllStandardError());
    m_database = std::make_unique<PgConnection>(connectionInfo());
    return {};
}

PgConnection &LocalServer::database()
{
    // Valid only while the connection is open; each stop of the database ends the reference.
    return *m_database;
}

QString LocalServer::createUser(const QString &email)
{
    const Json rows = m_database->query(QStringLiteral("INSERT INTO auth.users (email) VALUES ($1) RETURNING id"), {email});
    return QString::fromStdString(rows[0]["id"].get<std::string>());
}

QString LocalServer::accessToken(const QString &userId, qint64 expiresInSeconds) const
{
    // A negative lifetime gives an expired token: at 1000 with -60, exp is 940.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    return m_tokens->sign(Json{{"sub", userId.toStdString()}, {"role", "authenticated"}, {"aud", "authenticated"},
                               {"iat", now}, {"exp", now + expiresInSeconds}});
}

QNetworkReply *LocalServer::send(const HttpCall &call)
{
    QNetworkRequest request(m_url.resolved(QUrl(call.path)));
    request.setSslConfiguration(m_tls);
    // Redirects are not followed, so a test sees the 3xx answer itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!call.body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    if (call.withKey)
        request.setRawHeader("apikey", m_key.toUtf8());
    if (call.bearer)
        request.setRawHeader("Authorization", "Bearer " + call.bearer->toUtf8());
    // Set last, so a test's own header replaces a default of the same name.
    for (auto it = call.headers.cbegin(); it != call.headers.cend(); ++it)
        request.setRawHeader(it.key(), it.value());
    return m_network.sendCustomRequest(request, call.method, call.body);
}

HttpAnswer LocalServer::answerOf(QNetworkReply *reply)
{
    HttpAnswer answer;
    // Stays 0 when no HTTP response arrived.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    // Parsing without exceptions turns a body that is not JSON into a null value, while the raw
    // bytes stay in body.
    answer.json = Json::parse(answer.body.constData(), answer.body.constData() + answer.body.size(), nullptr, false);
    if (answer.json.is_discarded())
        answer.json = Json();
    for (const auto &pair : reply->rawHeaderPairs())
        answer.headers.insert(pair.first.toLower(), pair.second);
    return answer;
}

HttpAnswer LocalServer::call(const HttpCall &call, int timeoutMs)
{
    QNetworkReply *reply = send(call);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // Waiting for a signal that has already fired would use up the whole timeout.
    if (!reply->isFinished())
        finished.wait(timeoutMs);
    const HttpAnswer answer = answerOf(reply);
    // Ends a request that timed out; the answer is already copied.
    reply->abort();
    delete reply;
    return answer;
}

} // namespace marvola::testing
