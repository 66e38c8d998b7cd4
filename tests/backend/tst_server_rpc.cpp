// RPC over HTTPS against a real PostgreSQL: the publishable key and the
// bearer token decide the role, row security the rest; every failure comes
// back in the platform's error shape and status.

#include "backend/server/jwt_codec.h"
#include "backend/server/postgres.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace marvola;
using namespace marvola::server;
using Json = nlohmann::json;

namespace {

const QString clusterScript = QStringLiteral(MARVOLA_BACKEND_DIR "/local/cluster");
QString clusterDirectory;

[[noreturn]] void stopClusterAndAbort()
{
    if (!clusterDirectory.isEmpty())
        QProcess::execute(QStringLiteral("bash"), {clusterScript, "stop", clusterDirectory});
    std::abort();
}

struct Answer {
    int status = 0;
    Json body;
    QByteArray authenticate;
};

} // namespace

class TestServerRpc : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QProcess cluster;
        cluster.start(QStringLiteral("bash"), {clusterScript, "start", m_cluster.path()});
        QVERIFY(cluster.waitForFinished(120000));
        QVERIFY2(cluster.exitCode() == 0, cluster.readAllStandardError().constData());
        clusterDirectory = m_cluster.path();
        std::set_terminate(stopClusterAndAbort);
        const QString conninfo = QStringLiteral("host=%1 user=postgres dbname=marvola").arg(m_cluster.path());
        m_db = std::make_unique<PgConnection>(conninfo);
        m_user = QString::fromStdString(
            m_db->query(QStringLiteral("INSERT INTO auth.users (email) VALUES ('cleo@example.com') RETURNING id"))[0]["id"]
                .get<std::string>());

        m_server.start(QStringLiteral(MARVOLA_SERVER_PATH), {"--data", m_data.path(), "--port", "0", "--database", conninfo});
        QByteArray out;
        while (!out.contains("MARVOLA_SERVER_CA_CERT=") && m_server.waitForReadyRead(20000))
            out += m_server.readAllStandardOutput();
        for (const QByteArray &line : out.split('\n')) {
            if (line.startsWith("MARVOLA_SERVER_URL="))
                m_url = QUrl(QString::fromUtf8(line.mid(19)));
            else if (line.startsWith("MARVOLA_SERVER_PUBLISHABLE_KEY="))
                m_key = QString::fromUtf8(line.mid(31));
            else if (line.startsWith("MARVOLA_SERVER_CA_CERT="))
                m_tls.setCaCertificates(QSslCertificate::fromPath(QString::fromUtf8(line.mid(23))));
        }
        QVERIFY2(m_url.isValid() && !m_key.isEmpty(), out.constData());
        QFile secret(QDir(m_data.path()).filePath("jwt-secret"));
        QVERIFY(secret.open(QIODevice::ReadOnly));
        m_tokens = std::make_unique<JwtCodec>(QByteArray::fromBase64(secret.readAll().trimmed()));
    }

    void cleanupTestCase()
    {
        if (m_server.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_server.processId()), SIGTERM);
            m_server.waitForFinished(10000);
        }
        m_db.reset();
        clusterDirectory.clear();
        QProcess::execute(QStringLiteral("bash"), {clusterScript, "stop", m_cluster.path()});
    }

    void signedInCallsRunAsTheUser()
    {
        const Answer created = call("create_organization", R"({"organization_name": "Sunday Band"})", userToken());
        QCOMPARE(created.status, 200);
        QVERIFY(created.body.is_string());
        const Answer members = call("list_organization_members",
                                    QString::fromStdString(Json{{"target_organization_id", created.body}}.dump()), userToken());
        QCOMPARE(members.status, 200);
        QCOMPARE(members.body.size(), 1u);
        QCOMPARE(QString::fromStdString(members.body[0]["user_id"].get<std::string>()), m_user);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("credentials"); // key, none, user, expired, forged, keyOnly
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("no api key") << "create_organization" << QByteArray(R"({"organization_name":"x"})") << "none" << 401 << "401";
        QTest::newRow("signed out") << "create_organization" << QByteArray(R"({"organization_name":"x"})") << "keyOnly" << 401 << "42501";
        QTest::newRow("expired token") << "create_organization" << QByteArray(R"({"organization_name":"x"})") << "expired" << 401 << "PGRST303";
        QTest::newRow("forged token") << "create_organization" << QByteArray(R"({"organization_name":"x"})") << "forged" << 401 << "PGRST303";
        QTest::newRow("unknown function") << "no_such_function" << QByteArray("{}") << "user" << 404 << "PGRST202";
        QTest::newRow("malformed JSON") << "create_organization" << QByteArray("{\"organization_name\":") << "user" << 400 << "PGRST102";
        QTest::newRow("not a uuid") << "list_organization_members" << QByteArray(R"({"target_organization_id":"x"})") << "user" << 400 << "22P02";
        QTest::newRow("body too large") << "create_organization"
                                        << QByteArray("{\"organization_name\":\"") + QByteArray(1100000, 'a') + "\"}" << "user" << 413
                                        << "PGRST413";
    }
    void refusals()
    {
        QFETCH(QString, function);
        QFETCH(QByteArray, body);
        QFETCH(QString, credentials);
        QFETCH(int, status);
        QFETCH(QString, code);
        std::optional<QString> bearer;
        bool withKey = true;
        if (credentials == "none")
            withKey = false;
        else if (credentials == "user")
            bearer = userToken();
        else if (credentials == "expired")
            bearer = m_tokens->sign(claims(-3600));
        else if (credentials == "forged")
            bearer = JwtCodec(QByteArray(32, 'x')).sign(claims(3600));
        const Answer answer = call(function, QString::fromUtf8(body), bearer, withKey);
        QCOMPARE(answer.status, status);
        QCOMPARE(QString::fromStdString(answer.body.value("code", std::string())), code);
        QVERIFY(answer.body.contains("message") && answer.body.contains("details") && answer.body.contains("hint"));
        if (code == "PGRST303")
            QCOMPARE(answer.authenticate, QByteArray("Bearer error=\"invalid_token\""));
    }

private:
    Json claims(qint64 expiresIn) const
    {
        return Json{{"sub", m_user.toStdString()}, {"role", "authenticated"}, {"aud", "authenticated"},
                    {"exp", QDateTime::currentSecsSinceEpoch() + expiresIn}};
    }
    QString userToken() const { return m_tokens->sign(claims(3600)); }

    Answer call(const QString &function, const QString &body, std::optional<QString> bearer, bool withKey = true)
    {
        QNetworkRequest request(m_url.resolved(QUrl(QStringLiteral("/rest/v1/rpc/") + function)));
        request.setSslConfiguration(m_tls);
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        if (withKey)
            request.setRawHeader("apikey", m_key.toUtf8());
        if (bearer)
            request.setRawHeader("Authorization", "Bearer " + bearer->toUtf8());
        QNetworkReply *reply = m_network.post(request, body.toUtf8());
        QSignalSpy finished(reply, &QNetworkReply::finished);
        finished.wait(20000);
        Answer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray bytes = reply->readAll();
        answer.body = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
        answer.authenticate = reply->rawHeader("WWW-Authenticate");
        delete reply;
        return answer;
    }

    QTemporaryDir m_cluster;
    QTemporaryDir m_data;
    QProcess m_server;
    QUrl m_url;
    QString m_key;
    QSslConfiguration m_tls = QSslConfiguration::defaultConfiguration();
    QNetworkAccessManager m_network;
    std::unique_ptr<PgConnection> m_db;
    std::unique_ptr<JwtCodec> m_tokens;
    QString m_user;
};

QTEST_GUILESS_MAIN(TestServerRpc)
#include "tst_server_rpc.moc"
