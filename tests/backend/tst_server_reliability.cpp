// What the server does when things go wrong around it: PostgreSQL goes away
// and comes back, the server dies in the middle of a request.

#include "backend/support/local_server.h"

#include <QtTest>

#include <algorithm>
#include <csignal>

using namespace marvola;
using namespace marvola::server;
using namespace marvola::testing;
using Json = nlohmann::json;

class TestServerReliability : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString failure = m_server.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        m_user = m_server.createUser(QStringLiteral("cleo@example.com"));
    }

    void aRestartedDatabaseIsReportedThenUsedAgain()
    {
        QCOMPARE(createOrganization().status, 200);
        m_server.stopDatabase();

        const HttpAnswer down = createOrganization();
        QCOMPARE(down.status, 503);
        QVERIFY(QString::fromStdString(down.json.value("code", std::string())).startsWith(u"08"));
        QVERIFY(!down.json.value("message", std::string()).empty());
        QVERIFY(down.json.contains("details") && down.json.contains("hint"));
        QCOMPARE(m_server.process().state(), QProcess::Running);

        const QString failure = m_server.startDatabase();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const HttpAnswer up = createOrganization();
        QCOMPARE(up.status, 200);
        const Json rows = m_server.database().query(
            QStringLiteral("SELECT count(*) AS n FROM public.organizations WHERE id = $1::uuid"),
            {QString::fromStdString(up.json.get<std::string>())});
        QCOMPARE(rows[0]["n"].get<qint64>(), 1);
    }

    // The server learns of the restart only from its next request, which
    // must not fail for it.
    void aDatabaseRestartedBetweenRequestsGoesUnnoticed()
    {
        QCOMPARE(createOrganization().status, 200);
        m_server.stopDatabase();
        const QString failure = m_server.startDatabase();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(createOrganization().status, 200);
    }

    // Requests in flight while PostgreSQL stops: each is answered, either
    // done or refused with a clear error; none is half done or lost.
    void aDatabaseStoppedUnderLoad()
    {
        HttpCall call;
        call.method = "POST";
        call.path = QStringLiteral("/rest/v1/rpc/create_organization");
        call.bearer = m_server.accessToken(m_user);
        QList<QNetworkReply *> replies;
        for (int i = 0; i < 40; ++i) {
            call.body = QByteArray::fromStdString(Json{{"organization_name", "Load " + std::to_string(i)}}.dump());
            replies << m_server.send(call);
        }
        QTest::qWaitFor([&] { return std::any_of(replies.cbegin(), replies.cend(), [](auto *r) { return r->isFinished(); }); },
                        20000);
        m_server.beginStoppingDatabase();
        QVERIFY(QTest::qWaitFor([&] { return std::all_of(replies.cbegin(), replies.cend(), [](auto *r) { return r->isFinished(); }); },
                                30000));
        int done = 0;
        for (QNetworkReply *reply : std::as_const(replies)) {
            const HttpAnswer answer = LocalServer::answerOf(reply);
            QVERIFY2(answer.status == 200 || answer.status == 503, answer.body.constData());
            if (answer.status == 503)
                QVERIFY(QString::fromStdString(answer.json.value("code", std::string())).startsWith(u"08"));
            else
                ++done;
            delete reply;
        }
        qInfo("%d of %zu requests were done before PostgreSQL stopped", done, size_t(replies.size()));
        QCOMPARE(m_server.process().state(), QProcess::Running);

        const QString failure = m_server.startDatabase();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const Json rows = m_server.database().query(
            QStringLiteral("SELECT count(*) AS n FROM public.organizations WHERE name LIKE 'Load %'"));
        // Every answered success is stored. A commit whose acknowledgement the
        // stopping database never sent is in doubt, as with any database:
        // stored, yet answered 503 (clients retry such calls idempotently).
        const qint64 stored = rows[0]["n"].get<qint64>();
        QVERIFY2(stored >= done && stored <= done + 1, qPrintable(QStringLiteral("%1 stored, %2 done").arg(stored).arg(done)));
        QCOMPARE(createOrganization().status, 200);
    }

    // A huge body is refused while it arrives, not after it was held in memory.
    void anOversizedBodyIsCutOffEarly()
    {
        const qint64 before = peakMemoryKiB();
        QVERIFY(before > 0);
        HttpCall call;
        call.method = "POST";
        call.path = QStringLiteral("/rest/v1/rpc/create_organization");
        call.body = QByteArray(64 * 1024 * 1024, 'a');
        call.bearer = m_server.accessToken(m_user);
        const HttpAnswer answer = m_server.call(call, 60000);
        QVERIFY2(answer.status == 413 || answer.status == 0, qPrintable(QString::number(answer.status)));
        // Held whole, the body costs the server some 270 MiB. Under
        // AddressSanitizer the peak says nothing: its allocator keeps freed
        // buffers in quarantine.
#if !defined(__SANITIZE_ADDRESS__)
        QVERIFY2(peakMemoryKiB() - before < 32 * 1024, qPrintable(QString::number(peakMemoryKiB() - before)));
#endif
        QCOMPARE(m_server.process().state(), QProcess::Running);
        QCOMPARE(createOrganization().status, 200);
    }

    // The request's work is committed only with its answer.
    void aServerKilledMidRequestLeavesNothingHalfDone()
    {
        m_server.database().query(QStringLiteral(
            "CREATE OR REPLACE FUNCTION public.slow_create_organization(organization_name text) RETURNS uuid "
            "LANGUAGE plpgsql AS $$ DECLARE created uuid; BEGIN "
            "created := public.create_organization(organization_name); PERFORM pg_sleep(3); RETURN created; END $$"));
        m_server.database().query(QStringLiteral("GRANT EXECUTE ON FUNCTION public.slow_create_organization(text) TO authenticated"));

        HttpCall call;
        call.method = "POST";
        call.path = QStringLiteral("/rest/v1/rpc/slow_create_organization");
        call.body = R"({"organization_name": "Half Done"})";
        call.bearer = m_server.accessToken(m_user);
        QTimer::singleShot(1000, [this] { m_server.process().kill(); });
        const HttpAnswer answer = m_server.call(call, 10000);
        QCOMPARE(answer.status, 0);

        // PostgreSQL ends the orphaned session once it notices; the work is rolled back.
        QTRY_COMPARE_WITH_TIMEOUT(
            m_server.database()
                .query(QStringLiteral("SELECT count(*) AS n FROM pg_stat_activity WHERE query LIKE '%slow_create_organization%' "
                                      "AND pid <> pg_backend_pid()"))[0]["n"]
                .get<qint64>(),
            qint64(0), 20000);
        const Json rows = m_server.database().query(
            QStringLiteral("SELECT count(*) AS n FROM public.organizations WHERE name = 'Half Done'"));
        QCOMPARE(rows[0]["n"].get<qint64>(), 0);
    }

private:
    qint64 peakMemoryKiB()
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_server.process().processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
        return -1;
    }

    HttpAnswer createOrganization()
    {
        HttpCall call;
        call.method = "POST";
        call.path = QStringLiteral("/rest/v1/rpc/create_organization");
        call.body = R"({"organization_name": "Sunday Band"})";
        call.bearer = m_server.accessToken(m_user);
        return m_server.call(call);
    }

    LocalServer m_server;
    QString m_user;
};

QTEST_GUILESS_MAIN(TestServerReliability)
#include "tst_server_reliability.moc"
