// scripts/serve: a persistent cluster and the server on it, the three lines a
// client needs, answers over HTTPS, and a clean stop of both on SIGTERM; a
// second run finds the same database and keys.

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// The lines the script prints, by name. Three entries mean that it is ready.
struct Served {
    QMap<QString, QString> printed;
};

Served serve(QProcess &process, const QString &data)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("MARVOLA_SERVER_DATA", data);
    // Port 0 lets the system choose a free port; the tests learn the real address from the printed
    // URL.
    environment.insert("MARVOLA_SERVER_PORT", "0");
    environment.insert("MARVOLA_SERVE_NO_BUILD", "1");
    environment.insert("MARVOLA_BUILD_DIR", QStringLiteral(MARVOLA_BUILD_DIR));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("bash"), {QStringLiteral(MARVOLA_SOURCE_DIR "/scripts/serve")});
    Served served;
    QByteArray out;
    // Ends with fewer than three entries when the script exits or stays silent for a minute, so
    // callers check the size before using the values.
    while (served.printed.size() < 3 && process.waitForReadyRead(60000)) {
        out += process.readAllStandardOutput();
        // All output so far is parsed again after each read. The map keeps one entry per name, so
        // lines seen before are not counted twice.
        for (const QByteArray &line : out.split('\n')) {
            // Cut at the first equals sign, so later ones, such as base64 padding, stay in the
            // value.
            const int equals = line.indexOf('=');
            if (line.startsWith("MARVOLA_SERVER_") && equals > 0)
                served.printed.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
        }
    }
    return served;
}

int rpcStatus(const Served &served, const QString &function)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(served.printed.value("MARVOLA_SERVER_URL") + "/rest/v1/rpc/" + function));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // The server's certificate is checked against the authority it printed and not against the
    // system's list.
    tls.setCaCertificates(QSslCertificate::fromPath(served.printed.value("MARVOLA_SERVER_CA_CERT")));
    request.setSslConfiguration(tls);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("apikey", served.printed.value("MARVOLA_SERVER_PUBLISHABLE_KEY").toUtf8());
    QNetworkReply *reply = network.post(request, QByteArray("{}"));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // The wait runs the event loop. If no answer comes, the attribute is unset and the status
    // becomes 0, which matches none of the expected values.
    finished.wait(20000);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    delete reply;
    return status;
}

// Answers -1 for a process that does not end within a minute or that crashes, so neither can pass
// for the clean exit code 0.
int terminate(QProcess &process)
{
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(60000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

class TestServeScript : public QObject {
    Q_OBJECT

private slots:
    void servesUntilToldToStopAndKeepsItsData()
    {
        QTemporaryDir data;
        QString key;
        {
            QProcess process;
            const Served served = serve(process, data.path());
            QVERIFY2(served.printed.size() == 3, process.readAllStandardError().constData());
            key = served.printed.value("MARVOLA_SERVER_PUBLISHABLE_KEY");
            // Signed out, a function for signed-in users is refused by the database itself.
            QCOMPARE(rpcStatus(served, "delete_current_account"), 401);
            QCOMPARE(terminate(process), 0);
        }
        // PostgreSQL keeps this file while it runs and removes it on an orderly stop, so its
        // absence shows that the script shut the cluster down too.
        const QString pid = QDir(data.path()).filePath("postgres/data/postmaster.pid");
        QVERIFY2(!QFile::exists(pid), "the cluster still runs");
        {
            QProcess process;
            const Served served = serve(process, data.path());
            // The first process is gone by now, so an equal key can only come from what it left in
            // the data directory.
            QCOMPARE(served.printed.value("MARVOLA_SERVER_PUBLISHABLE_KEY"), key);
            QCOMPARE(rpcStatus(served, "no_such_function"), 404);
            QCOMPARE(terminate(process), 0);
        }
        QVERIFY(!QFile::exists(pid));
    }
};

QTEST_GUILESS_MAIN(TestServeScript)
#include "tst_serve_script.moc"
