// The backend client against a real marvola-server and PostgreSQL: the auth
// session (sign-up with and without confirmation, links back into the
// program, refresh and reuse, restore after a restart, sign-out), table calls
// with awkward filter values, RPC, the edge function, and servers that are
// stopped, slow, drop the connection or answer nonsense.

#include "app/core/errors/backend_errors.h"
#include "app/data/remote/backend_answers.h"
#include "app/data/remote/postgrest_query.h"
#include "app/data/remote/qt_auth_client.h"
#include "app/data/remote/qt_backend_client.h"
#include "backend/support/local_server.h"

#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QtTest>

using namespace marvola;
using namespace marvola::testing;

namespace {

// signUp() and ensureUser() both register accounts with this one password, so a later sign-in or a
// repeated registration of the same address works with the same value.
const QString password = QStringLiteral("correct horse");
// The scheme must be the same "marvola" that newClient() passes as appScheme.
// linksWithTokensCompleteIntoSessions() also builds its link by appending a fragment to this
// address.
const QString callback = QStringLiteral("marvola://auth-callback");

// Returns a null string for a value of another kind, where get<std::string>() would throw. A field
// of the wrong type therefore shows up as a failed comparison with the text found, not as an
// exception.
QString str(const Json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Drives a task to its end, rethrowing what it threw; fails the test when it hangs.
template<typename T>
struct Outcome {
    // Set last by drive(), after either the value or the error is in place. finish() polls this
    // flag and reads the other two members only once it is true.
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};

// Takes the task and the outcome by value, so the coroutine frame owns both after start() has
// returned. The shared pointer also keeps the outcome valid when finish() gives up waiting and the
// call ends later.
template<typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        outcome->value = co_await task;
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

// Result type for calls that return nothing. std::optional<void> does not exist, so asValue()
// turns such a task into one that Outcome and finish() can hold.
struct Nothing {};

QCoro::Task<Nothing> asValue(QCoro::Task<void> task)
{
    co_await task;
    co_return Nothing{};
}

// QCoro tasks begin to run when they are created, so the call is already under way when this
// returns. Tests use that to have several calls in flight before they wait for the first one.
template<typename T>
std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<Outcome<T>>();
    drive(std::move(task), outcome);
    return outcome;
}

// Runs the event loop until the outcome is done, which lets network replies and timers be handled
// meanwhile. A failure inside the call is rethrown here with its original type, so failureOf() and
// the catch blocks see what the client threw.
template<typename T>
T finish(const std::shared_ptr<Outcome<T>> &outcome)
{
    // The limit of 60 s is above the 30 s transfer timeout newClient() sets by default, so a
    // silent server first shows as the client's own error and not as a hang here.
    if (!QTest::qWaitFor([&] { return outcome->done; }, 60000))
        throw std::runtime_error("the call did not finish");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return *outcome->value;
}

template<typename T>
T await(QCoro::Task<T> task)
{
    return finish(start(std::move(task)));
}

// Being no template, this overload is preferred for a Task<void>; the template above would try to
// form an Outcome<void>, which does not compile.
Nothing await(QCoro::Task<void> task)
{
    return finish(start(asValue(std::move(task))));
}

// The exception a call ends with, or nothing.
template<typename E, typename Call>
std::optional<E> failureOf(Call call)
{
    // Only E and types derived from it are caught. Another exception passes through to the test,
    // so a failure of the wrong type is not mistaken for "no failure".
    try {
        call();
    } catch (const E &error) {
        return error;
    }
    return std::nullopt;
}

// Stands for what outlives one run of the program. Tests imitate a restart by building a second
// client over the same Stores. The client works on these objects directly, so a Stores has to be
// declared before its client in order to be destroyed after it.
struct Stores {
    InMemoryPreferencesStore preferences;
    InMemorySecureStorage secrets;
    InMemoryDeepLinkSource links;

    // Copies the stored values only. The links and the persistent and failing switches of the
    // secure storage stay as they are in the target.
    void copyFrom(const Stores &other)
    {
        preferences.values = other.preferences.values;
        secrets.values = other.secrets.values;
    }
};

// A TLS server that misbehaves on purpose, with the local server's certificate.
class StubServer : public QObject {
public:
    // silent takes the request and never answers; dropMidAnswer sends the start of an answer and
    // closes; invalidJson sends a complete 200 answer whose body cannot be parsed.
    enum class Mode { silent, dropMidAnswer, invalidJson };

    // Uses the certificate and key from the local server's data directory, so that server must
    // have been started before. newClient() trusts the local server's CA certificates, which lets
    // the TLS handshake with the stub succeed and leaves only the chosen misbehaviour to be
    // tested.
    StubServer(const QString &dataDirectory, Mode mode) : m_mode(mode)
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        QFile certificate(QDir(dataDirectory).filePath(QStringLiteral("tls/server.pem")));
        QFile key(QDir(dataDirectory).filePath(QStringLiteral("tls/server-key.pem")));
        if (certificate.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
            tls.setLocalCertificateChain(QSslCertificate::fromData(certificate.readAll()));
            // QSslKey has to be told the algorithm and yields a null key when it does not fit, so
            // EC is tried first and RSA second.
            tls.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
            if (tls.privateKey().isNull()) {
                // The first readAll() moved to the end of the file; without going back, the second
                // attempt would read nothing.
                key.seek(0);
                tls.setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa));
            }
        }
        // answer() parses and writes HTTP/1.1 as text. If the handshake settled on HTTP/2, the
        // client would send binary frames in which no header end could be found.
        tls.setAllowedNextProtocols({QByteArray(QSslConfiguration::NextProtocolHttp1_1)});
        m_server.setSslConfiguration(tls);
        // One signal may stand for several waiting connections, so the loop takes them until none
        // is left.
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                connect(socket, &QIODevice::readyRead, this, [this, socket] { answer(socket); });
        });
        // No port is given, so the system picks a free one; url() reads it back from the server.
        m_server.listen(QHostAddress::LocalHost);
    }

    QUrl url() const { return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_server.serverPort())); }
    // Counts complete requests, whatever is answered. It goes up before the answer is written, so
    // a test that sees the new count cannot assume that the client has already noticed the
    // outcome.
    int requests = 0;

private:
    // Collects what arrives per socket, since a request may come in several pieces and readyRead
    // fires for each. Nothing is counted or answered until the header and the announced body are
    // both there.
    void answer(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const auto length = QRegularExpression(QStringLiteral("(?i)content-length: *(\\d+)"))
                                .match(QString::fromLatin1(buffer.left(end)));
        // The request is complete when the header, the four bytes of the blank line and the body
        // are present. With the header ending at 120 and a content length of 10, that is at 120 +
        // 4 + 10 = 134 bytes; without the header field the body counts as 0 bytes.
        if (buffer.size() < end + 4 + (length.hasMatch() ? length.captured(1).toInt() : 0))
            return;
        // The connection may be kept open for another request, which has to start with an empty
        // buffer.
        buffer.clear();
        ++requests;
        switch (m_mode) {
        case Mode::silent:
            break;
        case Mode::dropMidAnswer:
            // Announces 400 bytes but sends 7, so the client sees the connection close in the
            // middle of the body, after a status that looked like success.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 400\r\n\r\n[{\"id\":");
            socket->flush();
            socket->disconnectFromHost();
            break;
        case Mode::invalidJson:
            // The length of 9 matches the body exactly. The transfer itself succeeds and the
            // failure can only come from parsing.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 9\r\n\r\nnot json!");
            break;
        }
    }

    Mode m_mode;
    QSslServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

} // namespace

// Lets both enums be stored in a QVariant, which is how QTest::addColumn and QFETCH carry them
// from the data rows to the tests.
Q_DECLARE_METATYPE(StubServer::Mode)
Q_DECLARE_METATYPE(marvola::AuthChangeEvent)

class TestBackendClient : public QObject {
    Q_OBJECT

private slots:
    // Runs before the other tests. Registering the type lets QSignalSpy record the argument of
    // stateChanged, and a server that does not start ends the whole run here.
    void initTestCase()
    {
        qRegisterMetaType<AuthStateChange>();
        QVERIFY(restartServer(true));
    }

    // --- auth ---

    void signUpWithoutConfirmationSignsInAtOnce()
    {
        Stores stores;
        auto client = newClient(stores);
        // Created before the call, because the event is sent while signUp() is still running; a
        // spy made afterwards would miss it.
        QSignalSpy changes(&client->auth(), &AuthClient::stateChanged);
        const AuthAnswer answer = await(client->auth().signUp(QStringLiteral("cleo@example.com"), password,
                                                              Json{{"display_name", "Cleo"}}, callback));
        QVERIFY(answer.session);
        QCOMPARE(answer.user->email, QStringLiteral("cleo@example.com"));
        QCOMPARE(str(answer.user->userMetadata["display_name"]), QStringLiteral("Cleo"));
        QCOMPARE(client->auth().currentSession(), answer.session);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0][0].value<AuthStateChange>().event, AuthChangeEvent::signedIn);
        QVERIFY(!client->auth().isExpired(*answer.session));
    }

    void refusalsCarryStatusAndCode_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // "dora" is registered by ensureUser() before each row, so the first and third rows meet
        // an existing account. "erin" does not exist, which leaves the five-character password as
        // the reason for the refusal.
        QTest::newRow("wrong password") << "signIn" << "dora@example.com" << "not the password" << 400 << "invalid_credentials";
        QTest::newRow("weak password") << "signUp" << "erin@example.com" << "12345" << 422 << "weak_password";
        QTest::newRow("existing account") << "signUp" << "dora@example.com" << password << 422 << "user_already_exists";
    }
    void refusalsCarryStatusAndCode()
    {
        QFETCH(QString, call);
        QFETCH(QString, email);
        QFETCH(QString, secret);
        QFETCH(int, status);
        QFETCH(QString, code);
        ensureUser(QStringLiteral("dora@example.com"));
        Stores stores;
        auto client = newClient(stores);
        const auto error = failureOf<AuthError>([&] {
            if (call == u"signIn")
                await(client->auth().signInWithPassword(email, secret));
            else
                await(client->auth().signUp(email, secret, Json::object(), callback));
        });
        QVERIFY(error);
        QCOMPARE(error->statusCode(), status);
        QCOMPARE(error->code(), code);
        QVERIFY(!client->auth().currentSession());
    }

    // A second client over the same stores finds the session without a remote call.
    void sessionSurvivesRestartWithTokensOnlyInSecureStorage()
    {
        Stores stores;
        AuthSession session;
        {
            auto client = newClient(stores);
            session = signUp(*client, QStringLiteral("fay@example.com"), true);
            QSignalSpy changes(&client->auth(), &AuthClient::stateChanged);
            const auto user = await(client->auth().updateUser(Json{{"data", {{"display_name", "Fay"}}}}));
            QCOMPARE(str(user->userMetadata["display_name"]), QStringLiteral("Fay"));
            QCOMPARE(changes.size(), 1);
            QCOMPARE(changes[0][0].value<AuthStateChange>().event, AuthChangeEvent::userUpdated);
            // updateUser() changed the user but not the tokens. The expected session takes over
            // the returned user, so that it can be compared as a whole with what the restarted
            // client restores.
            session.user = *user;
        }
        // The preferences may hold details of the session, but neither token may appear in any of
        // their values; the check below makes sure that the tokens were not simply left unsaved.
        for (const QString &value : std::as_const(stores.preferences.values)) {
            QVERIFY(!value.contains(session.accessToken));
            QVERIFY(!value.contains(session.refreshToken));
        }
        QVERIFY(!stores.secrets.values.isEmpty());

        auto restarted = newClient(stores);
        QSignalSpy changes(&restarted->auth(), &AuthClient::stateChanged);
        m_server.stopServer(); // restoring needs no server
        await(restarted->initialize());
        // The server is brought back before the comparisons, since a failing QCOMPARE leaves the
        // function at once and would leave the later tests without a server.
        QVERIFY(restartServer(true));
        QCOMPARE(restarted->auth().currentSession(), session);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0][0].value<AuthStateChange>().event, AuthChangeEvent::initialSession);
        QCOMPARE(changes[0][0].value<AuthStateChange>().session, session);
    }

    void unsafeStorageKeepsTheSessionForTheProcessOnly_data()
    {
        QTest::addColumn<bool>("failing");
        QTest::newRow("keychain in memory") << false;
        QTest::newRow("keychain failing") << true;
    }
    void unsafeStorageKeepsTheSessionForTheProcessOnly()
    {
        QFETCH(bool, failing);
        Stores stores;
        // Both rows report a storage that does not persist; the second one fails its operations as
        // well. In either case the session must work in memory and leave nothing in the
        // preferences.
        stores.secrets.persistent = false;
        stores.secrets.failing = failing;
        auto client = newClient(stores);
        QSignalSpy told(client.get(), &QtBackendClient::sessionNotPersisted);
        signUp(*client, QStringLiteral("gus%1@example.com").arg(failing), true);
        // Sign-up and refresh each produce a session to be stored, yet the notice may be given
        // just once per client, which the count below checks.
        await(client->auth().refreshSession());
        QCOMPARE(told.size(), 1);
        QVERIFY(client->auth().currentSession());
        QVERIFY(stores.preferences.values.isEmpty());

        // The storage works again for the second client, so a missing session means that nothing
        // was kept, not that reading it failed.
        stores.secrets.failing = false;
        auto restarted = newClient(stores);
        await(restarted->initialize());
        QVERIFY(!restarted->auth().currentSession());
    }

    void refreshRotatesAndAReusedTokenEndsTheSession()
    {
        Stores stores;
        auto client = newClient(stores);
        const AuthSession first = signUp(*client, QStringLiteral("hal@example.com"), true);
        // Taken before the refresh, so it still holds the first refresh token, which the server
        // regards as used from then on.
        Stores before;
        before.copyFrom(stores);

        QSignalSpy changes(&client->auth(), &AuthClient::stateChanged);
        const AuthSession second = await(client->auth().refreshSession());
        QVERIFY(second.refreshToken != first.refreshToken);
        QCOMPARE(client->auth().currentSession(), second);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0][0].value<AuthStateChange>().event, AuthChangeEvent::tokenRefreshed);
        QCOMPARE(await(client->auth().getUser())->id, first.user.id);

        // The old token, as a stale copy of the stores would present it.
        auto stale = newClient(before);
        await(stale->initialize());
        // Restoring does not ask the server, so the outdated session is accepted at first. Its
        // token is found out only by the refresh that follows.
        QCOMPARE(stale->auth().currentSession(), first);
        QSignalSpy staleChanges(&stale->auth(), &AuthClient::stateChanged);
        // restartServer() sets the reuse interval to 0, so the server refuses the old token at
        // once and grants no grace period. The client must then drop the session, tell it once as
        // signedOut and empty its stores.
        const auto error = failureOf<AuthError>([&] { await(stale->auth().refreshSession()); });
        QVERIFY(error);
        QCOMPARE(error->code(), QStringLiteral("refresh_token_already_used"));
        QVERIFY(!stale->auth().currentSession());
        QCOMPARE(staleChanges.size(), 1);
        QCOMPARE(staleChanges[0][0].value<AuthStateChange>().event, AuthChangeEvent::signedOut);
        for (const QString &value : std::as_const(before.secrets.values))
            QVERIFY(!value.contains(first.refreshToken));
        QVERIFY(before.preferences.values.isEmpty());
    }

    void concurrentRefreshesShareOneCall()
    {
        Stores stores;
        auto client = newClient(stores);
        signUp(*client, QStringLiteral("ida@example.com"), true);
        // start() runs each call up to its first wait, so the second refresh begins while the
        // first is still unanswered. Calling await() twice would run them one after the other and
        // test nothing shared.
        auto one = start(client->auth().refreshSession());
        auto two = start(client->auth().refreshSession());
        const AuthSession a = finish(one);
        const AuthSession b = finish(two);
        QCOMPARE(a, b); // a second refresh with the same token would have been a reuse
        QCOMPARE(client->auth().currentSession(), a);
    }

    void aRefreshAnsweredAfterSignOutDoesNotSignInAgain()
    {
        Stores stores;
        auto client = newClient(stores);
        signUp(*client, QStringLiteral("ivy@example.com"), true);
        // The refresh is on its way before the sign-out begins. Its answer, whenever it comes,
        // must not be taken over: the waiting caller gets AuthSessionMissingError, and the empty
        // secure storage shows that nothing was written back.
        auto refresh = start(client->auth().refreshSession());
        auto signOut = start(asValue(client->auth().signOut()));
        finish(signOut);
        QVERIFY(failureOf<AuthSessionMissingError>([&] { finish(refresh); }));
        QVERIFY(!client->auth().currentSession());
        QVERIFY(stores.secrets.values.isEmpty());
    }

    void automaticRefresh_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("kept");
        QTest::newRow("refreshed before expiry") << "live" << true;
        QTest::newRow("token already used") << "reused" << false;
        QTest::newRow("server drops the connection") << "dropping" << true;
    }
    void automaticRefresh()
    {
        QFETCH(QString, situation);
        QFETCH(bool, kept);
        Stores stores;
        AuthSession original;
        {
            auto client = newClient(stores);
            original = signUp(*client, QStringLiteral("jo-%1@example.com").arg(situation), true);
            // Spends the stored refresh token and then puts the stores back as they were, so the
            // next client starts with a token the server has already exchanged.
            if (situation == u"reused") {
                Stores copy;
                copy.copyFrom(stores);
                await(client->auth().refreshSession());
                stores.copyFrom(copy);
            }
        }
        // Stored as if it had 60 seconds left: the refresh is due at once.
        const QString key = QtAuthClient::storageKeyFor(m_server.url());
        // The preferences keep the session's details as JSON under a key made from the server's
        // address, with the expiry in seconds since the epoch. Changing that field is enough; the
        // tokens in the secure storage stay untouched.
        Json details = Json::parse(stores.preferences.values.value(key).toStdString());
        details["expires_at"] = QDateTime::currentSecsSinceEpoch() + 60;
        stores.preferences.values.insert(key, QString::fromStdString(details.dump()));

        std::unique_ptr<StubServer> stub;
        if (situation == u"dropping")
            stub = std::make_unique<StubServer>(m_server.dataDirectory(), StubServer::Mode::dropMidAnswer);
        // The stub listens at another address than the server for which the session was stored.
        // The check after initialize() therefore also shows that the session is found when the
        // client uses the stub's address.
        auto client = newClient(stores, stub ? stub->url() : m_server.url());
        QSignalSpy changes(&client->auth(), &AuthClient::stateChanged);
        await(client->initialize());
        QVERIFY(client->auth().currentSession());
        if (stub) {
            // "At least one" and not "exactly one", because the client may try again on its own
            // after a dropped connection.
            QTRY_VERIFY_WITH_TIMEOUT(stub->requests >= 1, 20000);
            // The stub counts a request before it drops it. The pause gives the client time to
            // handle the failure, so that a session wrongly given up would be seen below.
            QTest::qWait(200);
            QCOMPARE(client->auth().currentSession()->refreshToken, original.refreshToken);
            // The one event is the initial session; a failed connection is neither a refresh nor a
            // sign-out.
            QCOMPARE(changes.size(), 1);
            return;
        }
        // The first event is the initial session, the second the result of the automatic refresh:
        // tokenRefreshed with a new token, or signedOut when the server has refused the old one.
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 2, 20000);
        const auto change = changes[1][0].value<AuthStateChange>();
        QCOMPARE(change.event, kept ? AuthChangeEvent::tokenRefreshed : AuthChangeEvent::signedOut);
        QCOMPARE(bool(client->auth().currentSession()), kept);
        if (kept)
            QVERIFY(client->auth().currentSession()->refreshToken != original.refreshToken);
    }

    void signOutForgetsTheSessionEvenWithTheServerStopped()
    {
        Stores stores;
        auto client = newClient(stores);
        signUp(*client, QStringLiteral("kit@example.com"), true);
        QSignalSpy changes(&client->auth(), &AuthClient::stateChanged);
        m_server.stopServer();
        // Offline, signing out of this device succeeds: nothing to tell the user.
        await(client->auth().signOut());
        QVERIFY(!client->auth().currentSession());
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0][0].value<AuthStateChange>().event, AuthChangeEvent::signedOut);
        QVERIFY(stores.preferences.values.isEmpty());
        QVERIFY(stores.secrets.values.isEmpty());

        // Every kind of call tells that the server is out of reach.
        QVERIFY(failureOf<NetworkError>([&] { await(client->auth().signInWithPassword(QStringLiteral("kit@example.com"), password)); }));
        QVERIFY(failureOf<NetworkError>([&] { await(client->from(TableRequest::from(QStringLiteral("profiles")).select())); }));
        QVERIFY(failureOf<NetworkError>([&] { await(client->rpc(QStringLiteral("create_organization"), Json{{"organization_name", "x"}})); }));
        const auto function = failureOf<EdgeFunctionError>([&] { await(client->invokeFunction(QStringLiteral("send-workspace-invitation"), Json::object())); });
        QVERIFY(function);
        // There was no HTTP answer, so there is no status to report, and 0 stands for that.
        QCOMPARE(function->status(), 0);
        QVERIFY(restartServer(true));
    }

    // --- links back into the program (confirmation required) ---

    void confirmationLinkSignsIn()
    {
        // From here on sign-up needs a confirmation by mail. The server stays in this mode until
        // signedInClient() sees m_autoconfirm is false and starts it anew.
        QVERIFY(restartServer(false));
        Stores stores;
        auto client = newClient(stores);
        await(client->initialize());
        const QString email = QStringLiteral("lou@example.com");
        const AuthAnswer answer = await(client->auth().signUp(email, password, Json{{"display_name", "Lou"}}, callback));
        QVERIFY(answer.user);
        QVERIFY(!answer.session);
        QVERIFY(!client->auth().currentSession());

        QSignalSpy changes(&client->auth(), &AuthClient::stateChanged);
        const QUrl link = openMailLink(email);
        // The link carries a code, not tokens. Only a client that kept the matching verifier from
        // its own sign-up can exchange it, so the link goes to the same client;
        // failedLinksAreReported() covers the case without a verifier.
        QVERIFY2(link.query().contains(QStringLiteral("code=")), qPrintable(link.toString()));
        stores.links.send(link);
        // send() returns before the code has been exchanged with the server, so the test waits for
        // the event.
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 1, 20000);
        QCOMPARE(changes[0][0].value<AuthStateChange>().event, AuthChangeEvent::signedIn);
        QCOMPARE(client->auth().currentUser()->id, answer.user->id);
    }

    void recoveryLinkOpensPasswordRecovery()
    {
        Stores stores;
        auto client = newClient(stores);
        await(client->initialize());
        const QString email = QStringLiteral("rae@example.com");
        m_server.createUser(email);
        await(client->auth().resetPasswordForEmail(email, callback));
        QSignalSpy changes(&client->auth(), &AuthClient::stateChanged);
        stores.links.send(openMailLink(email));
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 1, 20000);
        QCOMPARE(changes[0][0].value<AuthStateChange>().event, AuthChangeEvent::passwordRecovery);

        // The recovery link has signed the user in, which is what permits the change of password.
        // Signing out and in again then proves that the server took the new password, not just the
        // client.
        await(client->auth().updateUser(Json{{"password", "a new password"}}));
        await(client->auth().signOut());
        QVERIFY(await(client->auth().signInWithPassword(email, QStringLiteral("a new password"))).session);
    }

    void linksWithTokensCompleteIntoSessions_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<AuthChangeEvent>("event");
        QTest::newRow("confirmation") << "signup" << AuthChangeEvent::signedIn;
        QTest::newRow("recovery") << "recovery" << AuthChangeEvent::passwordRecovery;
    }
    void linksWithTokensCompleteIntoSessions()
    {
        QFETCH(QString, type);
        QFETCH(AuthChangeEvent, event);
        const QString email = QStringLiteral("%1-link@example.com").arg(type);
        const QString accessToken = m_server.accessToken(m_server.createUser(email));
        // The access token is a real one for the new account, but the refresh token is made up,
        // for example "r-signup" for the first row. With 3600 seconds left no refresh is due, so
        // it is not put to use.
        const QUrl link(callback + QStringLiteral("#access_token=%1&refresh_token=r-%2&expires_in=3600&token_type=bearer&type=%2")
                                       .arg(accessToken, type));
        Stores stores;
        stores.links.initial = link; // as the program was started with it
        auto client = newClient(stores);
        QSignalSpy changes(&client->auth(), &AuthClient::stateChanged);
        await(client->initialize());
        // The first event comes from initialize() finding no stored session, the second from the
        // link. That the link's event comes second is part of what is tested.
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 2, 20000);
        QCOMPARE(changes[1][0].value<AuthStateChange>().event, event);
        QCOMPARE(client->auth().currentSession()->accessToken, accessToken);
        // The link does not name the address, so the client has to get the user by way of the
        // access token.
        QCOMPARE(client->auth().currentUser()->email, email);
    }

    void failedLinksAreReported_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("description"); // empty: any
        // The description is form-encoded: each plus becomes a space and %21 an exclamation mark,
        // which gives "Email link is invalid!". The more precise error_code is reported, not the
        // general error.
        QTest::newRow("error in the fragment")
            << "marvola://auth-callback#error=access_denied&error_code=otp_expired&error_description=Email+link+is+invalid%21"
            << "otp_expired" << "Email link is invalid!";
        // This client never began a sign-up or a recovery, so it holds no verifier to send along
        // with the code.
        QTest::newRow("code without a verifier") << "marvola://auth-callback?code=0b5d7c4e" << "code_verifier_missing" << "";
    }
    void failedLinksAreReported()
    {
        QFETCH(QString, link);
        QFETCH(QString, code);
        QFETCH(QString, description);
        Stores stores;
        auto client = newClient(stores);
        await(client->initialize());
        QSignalSpy failures(&client->auth(), &AuthClient::linkFailed);
        QSignalSpy changes(&client->auth(), &AuthClient::stateChanged);
        // Sent first on purpose: if it were reported too, its failure would come first and the
        // code compared below would be wrong.
        stores.links.send(QUrl(QStringLiteral("marvola://invite/abc"))); // not for the auth session
        stores.links.send(QUrl(link));
        QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 20000);
        QCOMPARE(failures[0][0].toString(), code);
        QVERIFY(!failures[0][1].toString().isEmpty());
        if (!description.isEmpty())
            QCOMPARE(failures[0][1].toString(), description);
        QCOMPARE(changes.size(), 0);
    }

    // --- tables, RPC, the function ---

    void awkwardFilterValuesMatchExactly_data()
    {
        QTest::addColumn<QString>("name");
        // Each name holds characters with a meaning in a filter list, a quoted value or a URL.
        // Left unescaped they would split the value, end it early or change it, and the row would
        // not be found.
        QTest::newRow("commas and parentheses") << "Sunday, 10:00 (main)";
        QTest::newRow("quotes and backslash") << "He said \"hi\" \\ twice";
        QTest::newRow("dots and colons") << "v1.2: a.b";
        QTest::newRow("percent, ampersand, plus") << "100% & more + less = ?";
        QTest::newRow("blank edges") << "  spaced  ";
    }
    void awkwardFilterValuesMatchExactly()
    {
        QFETCH(QString, name);
        auto &client = signedInClient();
        const Json inserted = await(client.from(TableRequest::from(QStringLiteral("setlists"))
                                                      .insert(Json{{"organization_id", m_workspace.toStdString()},
                                                                   {"name", name.toStdString()},
                                                                   {"created_by", m_userId.toStdString()}})
                                                      .select(QStringLiteral("id, name"))));
        QCOMPARE(inserted.size(), 1u);
        QCOMPARE(str(inserted[0]["name"]), name);

        const Json byEquality = await(client.from(TableRequest::from(QStringLiteral("setlists")).select(QStringLiteral("id")).eq(QStringLiteral("name"), name)));
        QCOMPARE(byEquality.size(), 1u);
        // The list holds the name, the name with a comma added, and a name no row has. Exactly one
        // hit shows that a comma inside a value neither splits it nor gets lost.
        const Json byList = await(client.from(TableRequest::from(QStringLiteral("setlists"))
                                                    .select(QStringLiteral("id"))
                                                    .in(QStringLiteral("name"), {name, name + QStringLiteral(","), QStringLiteral("other")})));
        QCOMPARE(byList.size(), 1u);
        QCOMPARE(byList[0]["id"], inserted[0]["id"]);

        // Without select() a change answers with nothing, read as null, while a query that finds
        // no row gives an empty list. Callers have to tell the two apart.
        QCOMPARE(await(client.from(TableRequest::from(QStringLiteral("setlists")).remove().in(QStringLiteral("name"), {name}))), Json());
        QCOMPARE(await(client.from(TableRequest::from(QStringLiteral("setlists")).select().eq(QStringLiteral("name"), name))), Json::array());
    }

    void updateUpsertAndSingleRow()
    {
        auto &client = signedInClient();
        const Json created = await(client.from(TableRequest::from(QStringLiteral("setlists"))
                                                     .insert(Json{{"organization_id", m_workspace.toStdString()},
                                                                  {"name", "Easter"},
                                                                  {"created_by", m_userId.toStdString()}})
                                                     .select()
                                                     .singleRow()));
        QVERIFY(created.is_object());
        const QString id = str(created["id"]);

        // Without singleRow() the changed rows come back as a list, even if the filter can match
        // just one.
        const Json updated = await(client.from(TableRequest::from(QStringLiteral("setlists"))
                                                     .update(Json{{"notes", "Bring the capo"}})
                                                     .eq(QStringLiteral("id"), id)
                                                     .select(QStringLiteral("notes"))));
        QCOMPARE(updated, Json::parse(R"([{"notes":"Bring the capo"}])"));

        // Columns left out of an upsert keep their values.
        const Json row{{"id", created["id"]}, {"organization_id", created["organization_id"]},
                       {"name", "Easter Sunday"}, {"created_by", created["created_by"]}};
        // "id" names the column that decides about a conflict. The id exists already, so the row
        // is updated and no second one is inserted.
        await(client.from(TableRequest::from(QStringLiteral("setlists")).upsert(Json::array({row}), QStringLiteral("id"))));
        const Json single = await(client.from(TableRequest::from(QStringLiteral("setlists"))
                                                    .select(QStringLiteral("name, notes"))
                                                    .eq(QStringLiteral("id"), id)
                                                    .singleRow()));
        QCOMPARE(single, Json::parse(R"({"name":"Easter Sunday","notes":"Bring the capo"})"));

        // A fresh random id matches no row. With singleRow() this is an error with the code
        // PGRST116, where a plain select would answer with an empty list.
        const auto none = failureOf<DatabaseError>([&] {
            await(client.from(TableRequest::from(QStringLiteral("setlists")).select().eq(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)).singleRow()));
        });
        QVERIFY(none);
        QCOMPARE(none->code(), QStringLiteral("PGRST116"));

        const auto foreign = failureOf<DatabaseError>([&] {
            await(client.from(TableRequest::from(QStringLiteral("setlists"))
                                  .insert(Json{{"organization_id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
                                               {"name", "Not mine"},
                                               {"created_by", m_userId.toStdString()}})));
        });
        QVERIFY(foreign);
        // 42501 is PostgreSQL's code for missing privileges, 23503 for a broken foreign key. The
        // organization does not exist, so either check may be the one that refuses the row.
        QVERIFY2(foreign->code() == u"42501" || foreign->code() == u"23503", qPrintable(foreign->code().value_or("none")));
    }

    void rpcAnswers_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("parameters");
        QTest::addColumn<QString>("answer"); // JSON
        // The functions are created by restartServer(). client_square(7) gives 7 * 7 = 49 as a
        // bare number, client_series(3) a set that arrives as the list [1,2,3], and the void
        // function null.
        QTest::newRow("scalar") << "client_square" << R"({"n": 7})" << "49";
        QTest::newRow("list") << "client_series" << R"({"n": 3})" << "[1,2,3]";
        QTest::newRow("void") << "client_nothing" << "{}" << "null";
    }
    void rpcAnswers()
    {
        QFETCH(QString, function);
        QFETCH(QString, parameters);
        QFETCH(QString, answer);
        auto &client = signedInClient();
        QCOMPARE(await(client.rpc(function, Json::parse(parameters.toStdString()))), Json::parse(answer.toStdString()));
    }

    void raisedErrorsCarryDetailsAndHint()
    {
        auto &client = signedInClient();
        const auto error = failureOf<DatabaseError>([&] { await(client.rpc(QStringLiteral("client_refuse"))); });
        QVERIFY(error);
        // P0001 is the code PostgreSQL gives to RAISE EXCEPTION when none is named. The message,
        // detail and hint are the texts in the body of client_refuse().
        QCOMPARE(error->code(), QStringLiteral("P0001"));
        QCOMPARE(error->message(), QStringLiteral("Not allowed"));
        QCOMPARE(error->details(), QStringLiteral("Only owners may"));
        QCOMPARE(error->hint(), QStringLiteral("Ask an owner"));
        const auto unknown = failureOf<DatabaseError>([&] { await(client.rpc(QStringLiteral("no_such_function"))); });
        QVERIFY(unknown);
        QCOMPARE(unknown->code(), QStringLiteral("PGRST202"));
    }

    // The server refuses a token that the client still believes in: one refresh, one retry.
    void expiredTokenIsRefreshedAndTheCallRetried()
    {
        Stores stores;
        {
            auto client = newClient(stores);
            signUp(*client, QStringLiteral("max@example.com"), true);
        }
        const QString key = QtAuthClient::storageKeyFor(m_server.url());
        Json tokens = Json::parse(stores.secrets.values.value(key).toStdString());
        // Only the access token in the secure storage is exchanged, for one the server takes as
        // expired. The expiry kept in the preferences is unchanged, so the client sees no reason
        // to refresh before it makes the call.
        tokens["access_token"] = m_server.accessToken(str(tokens["user_id"]), -60).toStdString();
        stores.secrets.values.insert(key, QString::fromStdString(tokens.dump()));
        auto client = newClient(stores);
        await(client->initialize());
        QSignalSpy changes(&client->auth(), &AuthClient::stateChanged);
        const Json rows = await(client->from(TableRequest::from(QStringLiteral("profiles")).select(QStringLiteral("user_id"))));
        QCOMPARE(rows.size(), 1u);
        // The spy was made after initialize(), so the initial session is not counted. One event
        // means the refused call led to exactly one refresh, after which the retry brought the
        // row.
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0][0].value<AuthStateChange>().event, AuthChangeEvent::tokenRefreshed);
    }

    void functionRefusalsCarryStatusAndBody_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("invalid request") << "send-workspace-invitation" << 400 << "invalid_request";
        QTest::newRow("unknown function") << "send-everything" << 404 << "NOT_FOUND";
    }
    void functionRefusalsCarryStatusAndBody()
    {
        QFETCH(QString, function);
        QFETCH(int, status);
        QFETCH(QString, code);
        auto &client = signedInClient();
        const auto error = failureOf<EdgeFunctionError>([&] { await(client.invokeFunction(function, Json::object())); });
        QVERIFY(error);
        QCOMPARE(error->status(), status);
        QCOMPARE(str(Json::parse(error->detailsJson().toStdString(), nullptr, false)["code"]), code);
    }

    // --- servers that misbehave ---

    void misbehavingServers_data()
    {
        QTest::addColumn<StubServer::Mode>("mode");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("error");
        // A server that is silent or drops the connection must give a NetworkError, and an answer
        // that arrives whole but is not JSON a FormatError, whichever kind of call was made.
        QTest::newRow("silent, table") << StubServer::Mode::silent << "table" << "NetworkError";
        QTest::newRow("silent, refresh") << StubServer::Mode::silent << "refresh" << "NetworkError";
        QTest::newRow("dropped, rpc") << StubServer::Mode::dropMidAnswer << "rpc" << "NetworkError";
        QTest::newRow("dropped, refresh") << StubServer::Mode::dropMidAnswer << "refresh" << "NetworkError";
        QTest::newRow("invalid JSON, table") << StubServer::Mode::invalidJson << "table" << "FormatError";
        QTest::newRow("invalid JSON, rpc") << StubServer::Mode::invalidJson << "rpc" << "FormatError";
        QTest::newRow("invalid JSON, refresh") << StubServer::Mode::invalidJson << "refresh" << "FormatError";
        QTest::newRow("invalid JSON, function") << StubServer::Mode::invalidJson << "function" << "FormatError";
    }
    void misbehavingServers()
    {
        QFETCH(StubServer::Mode, mode);
        QFETCH(QString, call);
        QFETCH(QString, error);
        Stores stores;
        // Works on a copy of the signed-in user's stores, so that whatever this client writes
        // leaves the shared client alone.
        stores.copyFrom(signedInStores());
        StubServer stub(m_server.dataDirectory(), mode);
        // The short timeout of 1.5 s is what ends the calls to the silent stub; with the default
        // each of those rows would take 30 s.
        auto client = newClient(stores, stub.url(), 1500);
        await(client->initialize());
        const auto session = client->auth().currentSession();
        QVERIFY(session);
        QString thrown;
        try {
            if (call == u"table")
                await(client->from(TableRequest::from(QStringLiteral("profiles")).select()));
            else if (call == u"rpc")
                await(client->rpc(QStringLiteral("client_series"), Json{{"n", 2}}));
            else if (call == u"function")
                await(client->invokeFunction(QStringLiteral("send-workspace-invitation"), Json::object()));
            else
                await(client->auth().refreshSession());
        } catch (const Error &caught) {
            // Compares the name of the type actually thrown, as the rows expect different ones. If
            // nothing is thrown the text stays empty and the comparison fails.
            thrown = caught.typeName();
        }
        QCOMPARE(thrown, error);
        // One request means that neither a network failure nor an unreadable answer made the
        // client repeat the call.
        QCOMPARE(stub.requests, 1);
        // This matters most for the refresh rows: the token was not refused, so the session has to
        // stay as it was.
        QCOMPARE(client->auth().currentSession(), session);
    }

    void destroyingTheClientMidCallEndsTheCall()
    {
        Stores stores;
        stores.copyFrom(signedInStores());
        StubServer stub(m_server.dataDirectory(), StubServer::Mode::silent);
        auto client = newClient(stores, stub.url());
        await(client->initialize());
        auto table = start(client->from(TableRequest::from(QStringLiteral("profiles")).select()));
        auto refresh = start(client->auth().refreshSession());
        auto waiting = start(client->auth().refreshSession());
        // Three calls but two requests, because the second refresh waits for the first one's
        // answer. Once both have reached the silent stub, all three calls are pending when the
        // client is destroyed.
        QTRY_COMPARE_WITH_TIMEOUT(stub.requests, 2, 20000);
        client.reset();
        // The outcomes belong to the test and outlive the client. Each call has to end with an
        // error, also the refresh that had no request of its own; otherwise finish() would wait in
        // vain.
        QVERIFY(failureOf<NetworkError>([&] { finish(table); }));
        QVERIFY(failureOf<NetworkError>([&] { finish(refresh); }));
        QVERIFY(failureOf<NetworkError>([&] { finish(waiting); }));
    }

    void onlyHttpsAddressesAreAccepted()
    {
        Stores stores;
        // The refusal comes while the client is being built, so no connection to the address is
        // attempted.
        QVERIFY(failureOf<ArgumentError>([&] { newClient(stores, QUrl(QStringLiteral("http://127.0.0.1:1"))); }));
    }

    void listValuesAreQuotedWhereTheSyntaxNeedsIt_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("listed");
        QTest::newRow("plain") << "abc" << "abc";
        QTest::newRow("comma") << "a,b" << "\"a,b\"";
        // The value say "x\y" has a backslash put before both quotes and before its own backslash,
        // and is then wrapped in quotes as a whole.
        QTest::newRow("quote and backslash") << "say \"x\\y\"" << "\"say \\\"x\\\\y\\\"\"";
        // An empty value is written as a pair of quotes, since nothing at all between two commas
        // would not show that a value is meant.
        QTest::newRow("empty") << "" << "\"\"";
    }
    void listValuesAreQuotedWhereTheSyntaxNeedsIt()
    {
        QFETCH(QString, value);
        QFETCH(QString, listed);
        QCOMPARE(postgrestListValue(value), listed);
    }

    // --- readers ---

    void authErrorsInEveryShape_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("with the API version") << QByteArray(R"({"code":"invalid_credentials","message":"Invalid login credentials"})")
                                              << "invalid_credentials" << "Invalid login credentials";
        // Here "code" is a number that repeats the status, so it must be passed over and the text
        // in "error_code" used.
        QTest::newRow("without it") << QByteArray(R"({"code":422,"error_code":"weak_password","msg":"Password is too short"})")
                                    << "weak_password" << "Password is too short";
        // "error" is not taken as the code, as the empty expectation shows; only the description
        // is used, as the message.
        QTest::newRow("OAuth style") << QByteArray(R"({"error":"invalid_grant","error_description":"Refresh token not found"})")
                                     << "" << "Refresh token not found";
        QTest::newRow("not JSON") << QByteArray("<html>Bad gateway</html>") << "" << "The auth service answered with status 418.";
    }
    void authErrorsInEveryShape()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        QFETCH(QString, message);
        // No body contains 418, so the comparison shows that the status comes from the HTTP answer
        // and not from the "code" field of 422 in one of the rows.
        const AuthError error = readAuthError(418, body);
        QCOMPARE(error.statusCode(), 418);
        // An empty expectation stands for an error without a code.
        QCOMPARE(error.code().value_or(QString()), code);
        QCOMPARE(error.message(), message);
    }

    void databaseErrorWithoutJsonUsesTheStatusText()
    {
        const DatabaseError error = readDatabaseError(502, "Bad Gateway", "<html>upstream down</html>");
        QCOMPARE(error.message(), QStringLiteral("Bad Gateway"));
        QVERIFY(!error.code());
    }

    void wrongSessionShapesAreFormatErrors_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("a list") << QByteArray("[]");
        QTest::newRow("no refresh token") << QByteArray(R"({"access_token":"a","expires_in":3600,"user":{"id":"u"}})");
        QTest::newRow("user without id") << QByteArray(R"({"access_token":"a","refresh_token":"r","expires_in":3600,"user":{"email":"x"}})");
        // 1e300 is a valid JSON number but far beyond what a time can hold. It has to be refused
        // before it is converted, as converting a floating-point value that does not fit into an
        // integer is undefined in C++.
        QTest::newRow("expiry out of range") << QByteArray(R"({"access_token":"a","refresh_token":"r","expires_at":1e300,"user":{"id":"u"}})");
        QTest::newRow("token not a text") << QByteArray(R"({"access_token":7,"refresh_token":"r","expires_in":3600,"user":{"id":"u"}})");
    }
    void wrongSessionShapesAreFormatErrors()
    {
        QFETCH(QByteArray, body);
        // Parsed outside failureOf(): the text itself is valid JSON, so the FormatError can come
        // only from reading the session's shape.
        const Json value = Json::parse(body.toStdString());
        QVERIFY(failureOf<FormatError>([&] { readAuthSession(value, Timestamp::now()); }));
    }

private:
    // Starts the server anew in the wanted mode and returns false, with a warning, if that fails.
    // m_autoconfirm is updated only after a successful start, since signedInClient() relies on it.
    bool restartServer(bool autoconfirm)
    {
        m_server.stopServer();
        // A reuse interval of 0 makes a used refresh token invalid at once, which the tests about
        // reuse depend on. The high rate limit keeps the many sign-ins of one run from being
        // refused.
        QStringList arguments{QStringLiteral("--refresh-token-reuse-interval"), QStringLiteral("0"),
                              QStringLiteral("--password-hashing"), QStringLiteral("minimal"),
                              QStringLiteral("--sign-in-rate-limit"), QStringLiteral("1000")};
        if (autoconfirm)
            arguments << QStringLiteral("--autoconfirm");
        const QString failure = m_server.start(arguments);
        if (!failure.isEmpty()) {
            qWarning("%s", qPrintable(failure));
            return false;
        }
        m_autoconfirm = autoconfirm;
        // The shared client belongs to the previous run of the server. It is dropped here, before
        // signedInClient() replaces the stores that it refers to.
        m_signedIn.reset();
        // The functions are created once per process. The database keeps them when the server is
        // restarted, and CREATE FUNCTION without OR REPLACE would fail the second time.
        static bool functionsMade = false;
        if (!functionsMade) {
            functionsMade = true;
            for (const char *statement :
                 {"CREATE FUNCTION public.client_square(n int) RETURNS int LANGUAGE sql STABLE AS $$ SELECT n * n $$",
                  "CREATE FUNCTION public.client_series(n int) RETURNS SETOF int LANGUAGE sql STABLE AS $$ SELECT generate_series(1, n) $$",
                  "CREATE FUNCTION public.client_nothing() RETURNS void LANGUAGE sql AS $$ SELECT $$",
                  "CREATE FUNCTION public.client_refuse() RETURNS void LANGUAGE plpgsql AS $$ BEGIN "
                  "RAISE EXCEPTION 'Not allowed' USING DETAIL = 'Only owners may', HINT = 'Ask an owner'; END $$",
                  "GRANT EXECUTE ON FUNCTION public.client_square(int), public.client_series(int), public.client_nothing(), "
                  "public.client_refuse() TO authenticated, anon"})
                m_server.database().query(QString::fromLatin1(statement));
        }
        return true;
    }

    // Builds a client for the local server, or for a stub when an address is given. The stores are
    // passed on by reference, the links by pointer, so the caller has to keep them as long as the
    // client.
    std::unique_ptr<QtBackendClient> newClient(Stores &stores, std::optional<QUrl> url = std::nullopt, int timeoutMs = 30000)
    {
        BackendClientOptions options;
        options.url = url.value_or(m_server.url());
        options.publishableKey = m_server.publishableKey();
        options.appScheme = QStringLiteral("marvola");
        options.extraCaCertificates = m_server.tls().caCertificates();
        options.transferTimeoutMs = timeoutMs;
        return std::make_unique<QtBackendClient>(options, stores.preferences, stores.secrets, &stores.links);
    }

    // Registers the address when fresh is true and otherwise signs in to an existing account. It
    // needs a server with automatic confirmation, as a sign-up that waits for a mail brings no
    // session and ends in the exception.
    AuthSession signUp(QtBackendClient &client, const QString &email, bool fresh)
    {
        const AuthAnswer answer = fresh ? await(client.auth().signUp(email, password, Json::object(), callback))
                                        : await(client.auth().signInWithPassword(email, password));
        if (!answer.session)
            throw std::runtime_error("no session");
        return *answer.session;
    }

    // One signed-in user with a personal workspace, shared by the data tests.
    QtBackendClient &signedInClient()
    {
        // The link tests leave the server asking for confirmation, in which case signUp() would
        // get no session. The restart also resets m_signedIn, so a new user is made below.
        if (!m_autoconfirm && !restartServer(true))
            throw std::runtime_error("the server did not start");
        if (!m_signedIn) {
            m_signedInStores = std::make_unique<Stores>();
            m_signedIn = newClient(*m_signedInStores);
            // The counter goes up with every new user, giving nia1, nia2 and so on. Accounts from
            // before a restart may still be in the database, so an address must not be used twice.
            const QString email = QStringLiteral("nia%1@example.com").arg(++m_users);
            const AuthSession session = signUp(*m_signedIn, email, true);
            m_userId = session.user.id;
            // The server has made the personal workspace along with the account; singleRow() turns
            // its absence into an exception. Its id is what the table tests insert their rows
            // under.
            const Json workspace = await(m_signedIn->from(TableRequest::from(QStringLiteral("organizations"))
                                                              .select(QStringLiteral("id"))
                                                              .eq(QStringLiteral("personal_owner_id"), m_userId)
                                                              .singleRow()));
            m_workspace = str(workspace["id"]);
        }
        return *m_signedIn;
    }
    // Calls signedInClient() first so that the stores exist and hold a session. The reference is
    // valid until a later call makes a new user, so the tests copy the values.
    const Stores &signedInStores()
    {
        signedInClient();
        return *m_signedInStores;
    }

    // Opens the newest mail's link as a browser would and returns where it leads.
    QUrl openMailLink(const QString &email)
    {
        const QDir folder(QDir(m_server.dataDirectory()).filePath(QStringLiteral("mail")));
        // The list is sorted by name and read from the end, so this relies on later mails having
        // names that sort later.
        const QStringList files = folder.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
        for (auto it = files.crbegin(); it != files.crend(); ++it) {
            QFile file(folder.filePath(*it));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            // The angle brackets make the whole address match, so that another address which
            // merely ends in the same text is not taken for it.
            if (!text.contains(QStringLiteral("<") + email + QStringLiteral(">")))
                continue;
            const auto found = QRegularExpression(QStringLiteral("https:\\/\\/\\S+\\/auth\\/v1\\/verify\\?\\S+")).match(text);
            if (!found.hasMatch())
                continue;
            const QUrl url(found.captured(0));
            // The redirect is not followed, because it leads to the marvola scheme, which no HTTP
            // client can open. Its target is read from the location header and given to the client
            // as a link.
            const HttpAnswer opened = m_server.call({"GET", url.path() + u'?' + url.query(QUrl::FullyEncoded), {}, std::nullopt, false});
            return QUrl(QString::fromUtf8(opened.headers.value("location")));
        }
        // An empty address if no mail fits; the check or the wait for an event in the calling test
        // then fails.
        return {};
    }

    // A confirmed account made straight through the API, if it is not there yet.
    void ensureUser(const QString &email)
    {
        const HttpAnswer answer = m_server.call({"POST", QStringLiteral("/auth/v1/signup"),
                                                 QByteArray::fromStdString(Json{{"email", email.toStdString()}, {"password", password.toStdString()}}.dump())});
        // 200 means the account was made now, 422 that it was there already, as happens from the
        // second data row on.
        QVERIFY2(answer.status == 200 || answer.status == 422, answer.body.constData());
    }

    LocalServer m_server;
    bool m_autoconfirm = false;
    // Declared before m_signedIn, so it is destroyed after the client that uses it.
    std::unique_ptr<Stores> m_signedInStores;
    std::unique_ptr<QtBackendClient> m_signedIn;
    // This and m_workspace are filled by signedInClient(), so a test has to call that before it
    // reads them.
    QString m_userId;
    QString m_workspace;
    int m_users = 0;
};

QTEST_MAIN(TestBackendClient)
#include "tst_backend_client.moc"
