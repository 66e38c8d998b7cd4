// RPC over HTTPS against a real PostgreSQL: the publishable key and the
// bearer token decide the role, row security the rest; every failure comes
// back in the platform's error shape and status.

#include "backend/support/local_server.h"

#include <QtTest>

using namespace marvola;
using namespace marvola::server;
using namespace marvola::testing;
using Json = nlohmann::json;

// Runs RPC calls against a live server and database and checks the status, the JSON answer and the
// error code of each. One server and one user, set up in initTestCase, serve all the tests, so
// rows a test stores stay visible to later ones. Tests go through call(), which builds the POST
// and hands it to m_server; SQL setup goes straight to the database instead. The table-driven
// tests pair a _data method, which lists cases, with a method of the same name that Qt Test runs
// once per row.
class TestServerRpc : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the other tests and skips them if it fails, so they may rely
    // on m_user being set.
    void initTestCase()
    {
        const QString failure = m_server.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        m_user = m_server.createUser(QStringLiteral("cleo@example.com"));
    }

    void signedInCallsRunAsTheUser()
    {
        const HttpAnswer created = call("create_organization", R"({"organization_name": "Sunday Band"})", userToken());
        QCOMPARE(created.status, 200);
        QVERIFY(created.json.is_string());
        // The first answer is a bare JSON string, so it can be passed on unchanged as the id
        // argument of the second call.
        const HttpAnswer members = call("list_organization_members",
                                    QString::fromStdString(Json{{"target_organization_id", created.json}}.dump()), userToken());
        QCOMPARE(members.status, 200);
        // Creating the organization must also have made the caller its one member, although the
        // request never named a user.
        QCOMPARE(members.json.size(), 1u);
        QCOMPARE(QString::fromStdString(members.json[0]["user_id"].get<std::string>()), m_user);
    }

    void argumentsWithDefaultsMayBeLeftOut_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("answer"); // or the error code
        QTest::newRow("all given") << QByteArray(R"({"name": "Cleo", "punctuation": "?"})") << 200 << "Hello, Cleo?";
        QTest::newRow("default left out") << QByteArray(R"({"name": "Cleo"})") << 200 << "Hello, Cleo!";
        // Arguments are part of finding the function: a missing required one or an unknown one
        // gives 404, as if no such function existed.
        QTest::newRow("required left out") << QByteArray(R"({"punctuation": "?"})") << 404 << "PGRST202";
        QTest::newRow("unknown argument") << QByteArray(R"({"name": "Cleo", "volume": 11})") << 404 << "PGRST202";
    }
    void argumentsWithDefaultsMayBeLeftOut()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, answer);
        // This runs again for every row, so it must be CREATE OR REPLACE. With only name given,
        // punctuation falls back to '!' and the answer is "Hello, Cleo!".
        m_server.database().query(QStringLiteral(
            "CREATE OR REPLACE FUNCTION public.greeting(name text, punctuation text DEFAULT '!') RETURNS text "
            "LANGUAGE sql STABLE AS $$ SELECT 'Hello, ' || name || punctuation $$"));
        const HttpAnswer reply = call("greeting", QString::fromUtf8(body), userToken());
        QCOMPARE(reply.status, status);
        if (status == 200)
            QCOMPARE(QString::fromStdString(reply.json.get<std::string>()), answer);
        else
            QCOMPARE(QString::fromStdString(reply.json.value("code", std::string())), answer);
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
        // The body is valid JSON of 1,100,024 bytes, so its size is the only thing to refuse.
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
        // Left empty, no bearer is passed on. That is the case for "none" and "keyOnly", which
        // differ only in withKey.
        std::optional<QString> bearer;
        bool withKey = true;
        // Each bad token has one defect: "expired" is signed with the server's own codec but ended
        // an hour ago, while "forged" has an hour left but is signed with another key.
        if (credentials == "none")
            withKey = false;
        else if (credentials == "user")
            bearer = userToken();
        else if (credentials == "expired")
            bearer = m_server.tokens().sign(claims(-3600));
        else if (credentials == "forged")
            bearer = JwtCodec(QByteArray(32, 'x')).sign(claims(3600));
        const HttpAnswer answer = call(function, QString::fromUtf8(body), bearer, withKey);
        QCOMPARE(answer.status, status);
        QCOMPARE(QString::fromStdString(answer.json.value("code", std::string())), code);
        QVERIFY(answer.json.contains("message") && answer.json.contains("details") && answer.json.contains("hint"));
        // Only refused tokens are checked for this header; a missing key also gives 401, but with
        // another code.
        if (code == "PGRST303")
            QCOMPARE(answer.headers.value("www-authenticate"), QByteArray("Bearer error=\"invalid_token\""));
    }

private:
    // expiresIn counts seconds from now and may be negative: -3600 gives a token that ran out an
    // hour ago.
    Json claims(qint64 expiresIn) const
    {
        return Json{{"sub", m_user.toStdString()}, {"role", "authenticated"}, {"aud", "authenticated"},
                    {"exp", QDateTime::currentSecsSinceEpoch() + expiresIn}};
    }
    QString userToken() const { return m_server.accessToken(m_user); }

    // An empty bearer differs from an empty string, so pass std::nullopt to send the request
    // signed out.
    HttpAnswer call(const QString &function, const QString &body, std::optional<QString> bearer, bool withKey = true)
    {
        HttpCall call;
        call.method = "POST";
        call.path = QStringLiteral("/rest/v1/rpc/") + function;
        call.body = body.toUtf8();
        call.bearer = bearer;
        call.withKey = withKey;
        return m_server.call(call);
    }

    LocalServer m_server;
    QString m_user;
};

QTEST_GUILESS_MAIN(TestServerRpc)
#include "tst_server_rpc.moc"
