// marvola-server's first start and restarts: the keys and certificates it
// makes (never built in, owner-only files), the HTTPS it serves with them,
// refusals of bad settings, and a clean stop on SIGTERM.

#include "backend/server/server_secrets.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace marvola::server;

namespace {

// Owns one server process. QProcess kills a child that is still running when it is destroyed, so a
// test that stops at a failed check leaves no server behind.
struct Started {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QMap<QString, QString> printed; // MARVOLA_SERVER_* lines
};

// Starts the server and waits for its three lines.
std::unique_ptr<Started> start(const QStringList &arguments)
{
    // Returns null only when the program cannot be started within five seconds. A server that
    // starts but prints too little still comes back, with fewer than three entries, so callers
    // check the values they need.
    auto started = std::make_unique<Started>();
    started->process->setProgram(QStringLiteral(MARVOLA_SERVER_PATH));
    started->process->setArguments(arguments);
    started->process->start();
    if (!started->process->waitForStarted(5000))
        return nullptr;
    QByteArray out;
    // Gives up once ten seconds pass without new output, or as soon as the process ends, because
    // waitForReadyRead() then returns false.
    while (started->printed.size() < 3 && started->process->waitForReadyRead(10000)) {
        out += started->process->readAllStandardOutput();
        // Each pass parses all output since the start, not just the new bytes, so the map is
        // emptied and built again.
        started->printed.clear();
        for (const QByteArray &line : out.split('\n')) {
            const int equals = line.indexOf('=');
            if (line.startsWith("MARVOLA_SERVER_") && equals > 0)
                started->printed.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
        }
    }
    return started;
}

// Returns the exit code, or -1 if the server is still running after ten seconds or was ended by a
// signal. A result of 0 therefore shows that the server caught SIGTERM and left by itself, since
// an unhandled SIGTERM counts as a crash exit.
int stop(Started &started)
{
    ::kill(pid_t(started.process->processId()), SIGTERM);
    if (!started.process->waitForFinished(10000))
        return -1;
    return started.process->exitStatus() == QProcess::NormalExit ? started.process->exitCode() : -1;
}

// The status stays 0 when no HTTP answer arrived, as after a failed TLS handshake; error then
// tells why.
struct Answer {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
};

Answer get(const QUrl &url, const QString &authority)
{
    // A manager of its own for each call means no connection is reused, so every call goes through
    // a new TLS handshake and its certificate check.
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    if (!authority.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Replaces the system's list of authorities for this request, so the server's certificate
        // has to chain to the given file. With an empty authority the default list applies.
        tls.setCaCertificates(QSslCertificate::fromPath(authority));
        request.setSslConfiguration(tls);
    }
    QNetworkReply *reply = network.get(request);
    // The reply signals from the event loop, which first runs inside wait(), so the spy cannot
    // miss a finish.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(10000);
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->error(), reply->readAll()};
    delete reply;
    return answer;
}

// Qt on Unix reports the owner's rights a second time as the User flags when the caller owns the
// file, so both sets are needed for an exact match. Any group, other or execute bit makes the
// comparison fail.
QFileDevice::Permissions ownerOnly()
{
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
}

} // namespace

class TestServerStart : public QObject {
    Q_OBJECT

private slots:
    // A valid key has 46 characters: the 15 of "sb_publishable_" and 31 letters, digits or
    // underscores. The bad rows break one rule each: "other prefix" is also 46 long, and "dash"
    // has the right length but a character that is not allowed.
    void publishableKeyForm_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("valid");
        QTest::newRow("platform form") << "sb_publishable_abcdefghijklmnopqrstuvwxyz01234" << true;
        QTest::newRow("underscores count") << "sb_publishable_abc_defghijklmnopqrstuvwxyz0123" << true;
        QTest::newRow("one short") << "sb_publishable_abcdefghijklmnopqrstuvwxyz0123" << false;
        QTest::newRow("one long") << "sb_publishable_abcdefghijklmnopqrstuvwxyz012345" << false;
        QTest::newRow("other prefix") << "sb_secret_abcdefghijklmnopqrstuvwxyz0123456789" << false;
        QTest::newRow("dash") << "sb_publishable_abcdefghijklmnopqrstuvwxyz-1234" << false;
    }
    void publishableKeyForm()
    {
        QFETCH(QString, key);
        QFETCH(bool, valid);
        QCOMPARE(isPublishableKey(key), valid);
    }

    void firstStartMakesItsKeysAndServesHttps()
    {
        QTemporaryDir data;
        // Port 0 lets the system pick a free port, so the tests can run beside other servers. The
        // real port is known only from the printed URL.
        auto server = start({"--data", data.path(), "--port", "0"});
        QVERIFY(server);
        QCOMPARE(server->printed.size(), 3);
        const QUrl url(server->printed.value("MARVOLA_SERVER_URL"));
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(url.host(), QStringLiteral("127.0.0.1"));
        const QString key = server->printed.value("MARVOLA_SERVER_PUBLISHABLE_KEY");
        QVERIFY2(isPublishableKey(key), qPrintable(key));
        QCOMPARE(key.size(), 46);
        const QString authority = server->printed.value("MARVOLA_SERVER_CA_CERT");
        QVERIFY(QFile::exists(authority));

        // Every key and secret is readable by its owner only.
        for (const char *file : {"jwt-secret", "publishable-key", "tls/ca-key.pem", "tls/server-key.pem"})
            QCOMPARE(QFile::permissions(QDir(data.path()).filePath(file)), ownerOnly());

        // Trusted through the printed authority, by address and by name.
        const Answer health = get(url.resolved(QUrl("/health")), authority);
        QCOMPARE(health.status, 200);
        QCOMPARE(QJsonDocument::fromJson(health.body).object().value("status").toString(), QStringLiteral("ok"));
        // Only the host changes, so the same certificate has to cover the name localhost as well
        // as the address 127.0.0.1.
        QUrl byName = url.resolved(QUrl("/auth/v1/health"));
        byName.setHost("localhost");
        QCOMPARE(get(byName, authority).status, 200);
        // Without it, the certificate is not trusted: no plain fallback.
        QVERIFY(get(url.resolved(QUrl("/health")), QString()).error != QNetworkReply::NoError);
        QCOMPARE(stop(*server), 0);
    }

    void restartKeepsKeysAndCertificate()
    {
        QTemporaryDir data;
        auto first = start({"--data", data.path(), "--port", "0"});
        QVERIFY(first);
        const QString key = first->printed.value("MARVOLA_SERVER_PUBLISHABLE_KEY");
        // Reads the content and not just the path, because a certificate made anew at the same
        // path would otherwise go unnoticed.
        const QByteArray certificate = [&] {
            QFile file(first->printed.value("MARVOLA_SERVER_CA_CERT"));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        // The first server must have ended before the second one opens the same directory.
        QCOMPARE(stop(*first), 0);

        auto second = start({"--data", data.path(), "--port", "0"});
        QVERIFY(second);
        QCOMPARE(second->printed.value("MARVOLA_SERVER_PUBLISHABLE_KEY"), key);
        QFile file(second->printed.value("MARVOLA_SERVER_CA_CERT"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), certificate);
        QCOMPARE(stop(*second), 0);

        // Two data directories never share a key.
        QTemporaryDir other;
        auto third = start({"--data", other.path(), "--port", "0"});
        QVERIFY(third);
        QVERIFY(third->printed.value("MARVOLA_SERVER_PUBLISHABLE_KEY") != key);
        QCOMPARE(stop(*third), 0);
    }

    // Each message is the name of the setting at fault, which the error text has to contain.
    void badSettingsAreRefusedWithAReason_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("certificate without key") << QStringList{"--tls-cert", "/nonexistent.pem"} << "tls-cert";
        // The highest TCP port is 65535.
        QTest::newRow("port out of range") << QStringList{"--port", "70000"} << "port";
        QTest::newRow("port not a number") << QStringList{"--port", "eighty"} << "port";
        QTest::newRow("listen not an address") << QStringList{"--listen", "somewhere"} << "listen";
        QTest::newRow("missing config file") << QStringList{"--config", "/nonexistent.ini"} << "config";
        QTest::newRow("sign-in limit of zero") << QStringList{"--sign-in-rate-limit", "0"} << "sign-in-rate-limit";
        QTest::newRow("mail limit not a number") << QStringList{"--email-rate-limit", "many"} << "email-rate-limit";
        QTest::newRow("negative reuse interval") << QStringList{"--refresh-token-reuse-interval", "-1"} << "refresh-token-reuse-interval";
        QTest::newRow("unknown hashing limits") << QStringList{"--password-hashing", "none"} << "password-hashing";
        QTest::newRow("proxy not an address") << QStringList{"--trusted-proxy", "gateway"} << "trusted-proxy";
        QTest::newRow("negative row cap") << QStringList{"--max-rows", "-5"} << "max-rows";
    }
    void badSettingsAreRefusedWithAReason()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QTemporaryDir data;
        QProcess process;
        process.start(QStringLiteral(MARVOLA_SERVER_PATH), QStringList{"--data", data.path()} + arguments);
        // A server that accepted the bad setting would keep running, so the wait would time out
        // and fail here.
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 2);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(err.startsWith("marvola-server: ") && err.contains(message), qPrintable(err));
    }

    void aDamagedKeyFileIsNeitherUsedNorReplaced()
    {
        QTemporaryDir data;
        QFile damaged(QDir(data.path()).filePath("publishable-key"));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("not a key\n");
        // Closing flushes the text to disk before the server looks at it.
        damaged.close();
        QProcess process;
        process.start(QStringLiteral(MARVOLA_SERVER_PATH), {"--data", data.path(), "--port", "0"});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(QString::fromUtf8(process.readAllStandardError()).contains("publishable key"));
        QVERIFY(damaged.open(QIODevice::ReadOnly));
        QCOMPARE(damaged.readAll(), QByteArray("not a key\n"));
    }

    void configFileAndEnvironmentFeedTheSettings()
    {
        QTemporaryDir data;
        const QString config = QDir(data.path()).filePath("server.ini");
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("listen = 127.0.0.1\nport = 1\n");
        file.close();
        // The environment's port beats the file's; the flag would beat both.
        QProcess process;
        // Starts from the system's environment so that search paths and the like survive; only the
        // two server variables are added.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("MARVOLA_SERVER_PORT", "0");
        environment.insert("MARVOLA_SERVER_DATA", data.path());
        Started started;
        started.process->setProcessEnvironment(environment);
        started.process->start(QStringLiteral(MARVOLA_SERVER_PATH), {"--config", config});
        QVERIFY(started.process->waitForReadyRead(10000));
        // The first bytes may be only part of a line, so this keeps the event loop running until a
        // whole line can be read.
        QTRY_VERIFY(started.process->canReadLine());
        const QString first = QString::fromUtf8(started.process->readLine()).trimmed();
        QVERIFY2(first.startsWith("MARVOLA_SERVER_URL=https://127.0.0.1:") && !first.endsWith(":1"), qPrintable(first));
        // The data directory was named only in the environment, so a secret inside it proves that
        // the variable was read.
        QVERIFY(QFile::exists(QDir(data.path()).filePath("jwt-secret")));
        QCOMPARE(stop(started), 0);
    }
};

QTEST_GUILESS_MAIN(TestServerStart)
#include "tst_server_start.moc"
