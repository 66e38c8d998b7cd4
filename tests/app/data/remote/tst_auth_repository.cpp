// The account repository over a scripted auth session: session validation's
// verdicts, the account events, trimming, sign-up confirmation, time limits
// and the refusal to delete the only owner's account.

#include "app/core/errors/backend_errors.h"
#include "app/core/errors/user_facing_error.h"
#include "app/data/remote/in_memory_auth_client.h"
#include "app/data/remote/supabase_auth_repository.h"

#include <QCoro/QCoroTask>
#include "app/data/remote/run_task.h"
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

using namespace marvola;
using namespace std::chrono_literals;

// Exercises SupabaseAuthRepository over an in-memory auth client, so no test needs a server. Each
// test builds its own Fixture, so no session, armed failure or recorded call carries over to the
// next. A test arms the client first, then drives the repository's task to its end through run or
// failureOf, and last compares the answer, the session left behind and the calls recorded. Arming
// has to come before the call, because it sets what the next call will do. The metatype
// declarations let both enums travel through QVariant, which test data columns are built on.
Q_DECLARE_METATYPE(marvola::SessionValidationStatus)
Q_DECLARE_METATYPE(marvola::AuthChangeEvent)

namespace {

// The backend client's other calls, as far as the repository uses them.
class ScriptedBackend final : public BackendClient {
public:
    // Held by value and handed out by reference through auth(), so what a test arms or reads here
    // is the same client the repository talks to.
    InMemoryAuthClient authClient;
    std::function<void()> rpcFailure; // throws, when set
    // This list and rpcParameters grow together, one entry per rpc call, so equal indexes belong
    // to the same call.
    QStringList rpcCalls;
    QList<Json> rpcParameters;

    AuthClient &auth() override { return authClient; }
    QCoro::Task<Json> from(TableRequest) override
    {
        // A repository that touched a table would end its test with this error. The co_return
        // below is never reached, but it makes the function a coroutine, so the error is kept in
        // the task and surfaces when that is awaited, not at the call itself.
        throw UnsupportedError(QStringLiteral("no tables here"));
        co_return Json();
    }
    QCoro::Task<Json> rpc(QString name, Json parameters) override
    {
        // Recorded before the failure hook runs, so a failing call is still counted and a test can
        // check its name and parameters.
        rpcCalls.append(name);
        rpcParameters.append(parameters);
        // An empty std::function tests false; calling one would throw std::bad_function_call in
        // place of a scripted error.
        if (rpcFailure)
            rpcFailure();
        co_return Json();
    }
    QCoro::Task<Json> invokeFunction(QString, Json) override
    {
        // Same pattern as from(): the error travels inside the task.
        throw UnsupportedError(QStringLiteral("no functions here"));
        co_return Json();
    }
    // No channel is ever created here, so removeChannel has nothing to release and finishes at
    // once.
    RealtimeChannel *channel(const QString &) override { return nullptr; }
    QCoro::Task<void> removeChannel(RealtimeChannel *) override { co_return; }
};

template <typename T>
T run(QCoro::Task<T> task)
{
    // A task can only be moved, not copied. An error inside it is rethrown from this call, which
    // is what lets failureOf and deleteAccount use a plain try block.
    return marvola::testing::runTask(std::move(task));
}

// Runs the task and answers the error it ended with (none: it succeeded).
template <typename E, typename T>
std::optional<E> failureOf(QCoro::Task<T> task)
{
    // Only E and types derived from it are caught. An error of another type leaves this function
    // and fails the test, so a wrong error type can't pass for the expected one.
    try {
        // The task's value is dropped; callers of failureOf look only at the error.
        run(std::move(task));
    } catch (const E &error) {
        // Copies the error into the optional as an E, so a more derived type loses its extra parts
        // here.
        return error;
    }
    return std::nullopt;
}

const QString email = QStringLiteral("ann@band.test");
// The blanks at both ends belong to the password. Trimming it anywhere on the way would make
// sign-in fail, and password.trimmed() serves as a wrong password below.
const QString password = QStringLiteral(" secret ");

struct Fixture {
    // The default limit is far longer than an in-memory answer should take. Tests that wait for
    // the limit to run out pass 50ms to stay quick.
    explicit Fixture(std::chrono::milliseconds timeout = 2000ms)
        : repository(backend, QStringLiteral("marvola"), timeout)
    {
        // Registers the account without signing it in: a new fixture has no current account until
        // signInLocally or signIn is called.
        user = backend.authClient.addUser(email, password);
    }
    // Installs a session directly rather than through signIn, so no sign-in shows up in the
    // recorded calls that revalidation compares. A negative lifetime gives a session that has
    // already expired.
    void signInLocally(std::chrono::seconds lifetime = std::chrono::hours(1))
    {
        backend.authClient.setSession(backend.authClient.makeSession(user, lifetime));
    }
    // The value the repository is expected to report for the fixture's own user.
    AuthenticatedAccount account() const { return {user.id, user.email}; }

    // Must stay above repository. Members are built in this order and destroyed in reverse, so the
    // backend exists when the repository is constructed from it and is still there when the
    // repository goes away.
    ScriptedBackend backend;
    SupabaseAuthRepository repository;
    AuthUser user;
};

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data is called before the
// test it is named after and supplies its rows.
class TestAuthRepository : public QObject {
    Q_OBJECT

private slots:
    void noSessionIsInvalidWithoutARemoteCall()
    {
        Fixture fixture;
        QCOMPARE(fixture.repository.currentAccount(), std::nullopt);
        const auto result = run(fixture.repository.revalidateSession());
        QCOMPARE(result.status, SessionValidationStatus::invalid);
        QCOMPARE(result.account, std::nullopt);
        // The verdict has to come from the missing local session alone, so even one request would
        // fail this.
        QCOMPARE(fixture.backend.authClient.remoteCalls(), 0);
    }

    void revalidation_data()
    {
        // Selects what revalidation() arms on the client. Empty arms nothing, and a value without
        // a branch of its own is used as the error code of an AuthError.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("expired");
        QTest::addColumn<SessionValidationStatus>("status");
        QTest::addColumn<QString>("account"); // "local", "other" or "none"
        QTest::addColumn<bool>("sessionKept");
        // Every call expected on the client, in order. For an expired session with
        // refresh_token_not_found, the refresh is the first call and fails, getUser is skipped and
        // the session is dropped: refreshSession, signOut.
        QTest::addColumn<QStringList>("calls");

        const QStringList get{QStringLiteral("getUser")};
        const QStringList refreshGet{QStringLiteral("refreshSession"), QStringLiteral("getUser")};
        const QStringList refreshOut{QStringLiteral("refreshSession"), QStringLiteral("signOut")};
        const QStringList getOut{QStringLiteral("getUser"), QStringLiteral("signOut")};
        const QStringList refresh{QStringLiteral("refreshSession")};
        using S = SessionValidationStatus;
        QTest::newRow("fresh session, service agrees") << "" << false << S::valid << "local" << true << get;
        QTest::newRow("expired session refreshed first") << "" << true << S::valid << "local" << true << refreshGet;
        // The service's answer wins over the user stored in the local session.
        QTest::newRow("service answers another user") << "other-user" << false << S::valid << "other" << true << get;
        // Invalid, yet the session stays and no signOut follows, unlike the refused tokens further
        // down.
        QTest::newRow("service answers no user") << "no-user" << false << S::invalid << "none" << true << get;
        // The failure hits whichever call comes first: the refresh for an expired session, getUser
        // for a fresh one. Either way nothing is known about the session, so the local account is
        // still reported.
        QTest::newRow("network down on refresh") << "network" << true << S::unavailable << "local" << true << refresh;
        QTest::newRow("network down on get user") << "network" << false << S::unavailable << "local" << true << get;
        QTest::newRow("no answer within the time limit") << "hang" << false << S::unavailable << "local" << true << get;
        // From this row to "session missing" the service has refused the session for good, so the
        // repository must also sign out and leave no local session.
        QTest::newRow("refresh token already used") << "refresh_token_already_used" << true << S::invalid << "none" << false << refreshOut;
        QTest::newRow("refresh token not found") << "refresh_token_not_found" << true << S::invalid << "none" << false << refreshOut;
        QTest::newRow("session not found") << "session_not_found" << false << S::invalid << "none" << false << getOut;
        QTest::newRow("bad jwt") << "bad_jwt" << false << S::invalid << "none" << false << getOut;
        QTest::newRow("user banned") << "user_banned" << false << S::invalid << "none" << false << getOut;
        // The status alone must be enough here, as the error carries no code.
        QTest::newRow("401 without a code") << "401" << false << S::invalid << "none" << false << getOut;
        QTest::newRow("session missing") << "missing" << false << S::invalid << "none" << false << getOut;
        // This error has both a status and a code and still keeps the session, so having a code
        // must not by itself count as a refusal.
        QTest::newRow("429 rate limit") << "429" << true << S::unavailable << "local" << true << refresh;
        QTest::newRow("500 with another code") << "500" << false << S::unavailable << "local" << true << get;
        // With nothing to judge by, the verdict must be the one that keeps the user signed in.
        QTest::newRow("auth error without status or code") << "bare" << false << S::unavailable << "local" << true << get;
    }
    void revalidation()
    {
        QFETCH(QString, failure);
        QFETCH(bool, expired);
        QFETCH(SessionValidationStatus, status);
        QFETCH(QString, account);
        QFETCH(bool, sessionKept);
        QFETCH(QStringList, calls);

        // The "hang" row waits for the whole limit, so it is kept short.
        Fixture fixture(50ms);
        InMemoryAuthClient &auth = fixture.backend.authClient;
        // Minus 60 seconds puts the expiry a minute in the past, which makes the repository
        // refresh before it asks for the user.
        fixture.signInLocally(expired ? std::chrono::seconds(-60) : std::chrono::hours(1));
        const AuthUser other{QStringLiteral("someone-else"), QStringLiteral("bob@band.test"), Json::object()};
        if (failure == u"other-user")
            auth.answerNextGetUserWith(other);
        else if (failure == u"no-user")
            auth.answerNextGetUserWith(std::nullopt);
        else if (failure == u"network")
            auth.failNextCall(NetworkError(QStringLiteral("Connection refused")));
        else if (failure == u"hang")
            auth.holdNextCall();
        else if (failure == u"401")
            auth.failNextCall(AuthError(QStringLiteral("Unauthorized"), 401));
        else if (failure == u"429")
            auth.failNextCall(AuthError(QStringLiteral("Too many requests"), 429, QStringLiteral("over_request_rate_limit")));
        else if (failure == u"500")
            auth.failNextCall(AuthError(QStringLiteral("Internal error"), 500, QStringLiteral("unexpected_failure")));
        else if (failure == u"bare")
            auth.failNextCall(AuthError(QStringLiteral("Something odd")));
        else if (failure == u"missing")
            auth.failNextCall(AuthSessionMissingError());
        else if (!failure.isEmpty())
            auth.failNextCall(AuthError(QStringLiteral("Refused"), failure == u"bad_jwt" || failure == u"session_not_found" ? 403 : 400, failure));

        const auto result = run(fixture.repository.revalidateSession());
        QCOMPARE(result.status, status);
        if (account == u"local")
            QCOMPARE(result.account, fixture.account());
        else if (account == u"other")
            QCOMPARE(result.account, (AuthenticatedAccount{other.id, other.email}));
        else
            QCOMPARE(result.account, std::nullopt);
        // The client's session and the repository's account are checked against the same flag, so
        // the two can't disagree unnoticed.
        QCOMPARE(auth.currentSession().has_value(), sessionKept);
        QCOMPARE(fixture.repository.currentAccount().has_value(), sessionKept);
        QCOMPARE(auth.callNames(), calls);

        // A call abandoned at its time limit may still finish, harmlessly.
        auth.releaseHeldCalls();
        // Lets a released call resume and run to its end, so the check below sees whether its late
        // answer changed the session.
        QCoreApplication::processEvents();
        QCOMPARE(auth.currentSession().has_value(), sessionKept);
    }

    void otherFailuresPassToTheCaller()
    {
        Fixture fixture;
        fixture.signInLocally();
        // A StateError is neither a refusal nor a connection problem, so it must not be turned
        // into a verdict.
        fixture.backend.authClient.failNextCall(StateError(QStringLiteral("broken")));
        const auto error = failureOf<StateError>(fixture.repository.revalidateSession());
        QVERIFY(error);
        QCOMPARE(error->message(), QStringLiteral("broken"));
        // An unexpected error must not cost the user the session.
        QVERIFY(fixture.backend.authClient.currentSession());
    }

    void accountChanges_data()
    {
        QTest::addColumn<AuthChangeEvent>("event");
        QTest::addColumn<bool>("withSession");
        // Whether accountChanged is expected. The recovery column does the same for
        // passwordRecoveryRequested, which comes in addition to accountChanged, not in its place.
        QTest::addColumn<bool>("emitted");
        QTest::addColumn<bool>("recovery");
        // The initial session is never announced as a change, with or without an account.
        QTest::newRow("initial session") << AuthChangeEvent::initialSession << true << false << false;
        QTest::newRow("initial without session") << AuthChangeEvent::initialSession << false << false << false;
        QTest::newRow("signed in") << AuthChangeEvent::signedIn << true << true << false;
        // Announced with an empty account: emitted is true although there is no session.
        QTest::newRow("signed out") << AuthChangeEvent::signedOut << false << true << false;
        QTest::newRow("token refreshed") << AuthChangeEvent::tokenRefreshed << true << true << false;
        QTest::newRow("user updated") << AuthChangeEvent::userUpdated << true << true << false;
        QTest::newRow("password recovery") << AuthChangeEvent::passwordRecovery << true << true << true;
    }
    void accountChanges()
    {
        QFETCH(AuthChangeEvent, event);
        QFETCH(bool, withSession);
        QFETCH(bool, emitted);
        QFETCH(bool, recovery);
        Fixture fixture;
        QSignalSpy changes(&fixture.repository, &AuthRepository::accountChanged);
        QSignalSpy recoveries(&fixture.repository, &AuthRepository::passwordRecoveryRequested);
        // Differs from the fixture's user, who isn't signed in here, so the reported account can
        // only come from the event's session.
        const AuthUser eventUser{QStringLiteral("event-user"), QStringLiteral("eve@band.test"), Json::object()};
        std::optional<AuthSession> session;
        if (withSession)
            session = fixture.backend.authClient.makeSession(eventUser);
        fixture.backend.authClient.emitChange(event, session);
        QCOMPARE(changes.count(), emitted ? 1 : 0);
        QCOMPARE(recoveries.count(), recovery ? 1 : 0);
        // Has to come before changes[0], which doesn't exist when nothing was emitted.
        if (!emitted)
            return;
        // QSignalSpy keeps each argument as a QVariant, so the optional account has to be unpacked
        // by its exact type.
        const auto account = changes[0][0].value<std::optional<AuthenticatedAccount>>();
        if (withSession)
            QCOMPARE(account, (AuthenticatedAccount{eventUser.id, eventUser.email}));
        else
            QCOMPARE(account, std::nullopt);
    }

    void changeWithoutSessionReportsTheCurrentAccount()
    {
        Fixture fixture;
        fixture.signInLocally();
        QSignalSpy changes(&fixture.repository, &AuthRepository::accountChanged);
        // The event brings no session while one is stored locally. The repository must then fall
        // back to the stored account, where the "signed out" row, with nothing stored, gives none.
        fixture.backend.authClient.emitChange(AuthChangeEvent::userUpdated, std::nullopt);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes[0][0].value<std::optional<AuthenticatedAccount>>(), fixture.account());
    }

    void realSignInAndOutAreReported()
    {
        Fixture fixture;
        QSignalSpy changes(&fixture.repository, &AuthRepository::accountChanged);
        // Here the events come from the client's real operations instead of emitChange, so a
        // second report for either step would break the count of two.
        run(fixture.repository.signIn(email, password));
        run(fixture.repository.signOut());
        QCOMPARE(changes.count(), 2);
        QCOMPARE(changes[0][0].value<std::optional<AuthenticatedAccount>>(), fixture.account());
        QCOMPARE(changes[1][0].value<std::optional<AuthenticatedAccount>>(), std::nullopt);
        QCOMPARE(fixture.repository.currentAccount(), std::nullopt);
    }

    void linkFailuresReachTheEventSource()
    {
        Fixture fixture;
        QSignalSpy failures(&fixture.repository, &AuthRepository::accountChangesFailed);
        emit fixture.backend.authClient.linkFailed(QStringLiteral("otp_expired"), QStringLiteral("Email link is invalid or has expired"));
        QCOMPARE(failures.count(), 1);
        // Only the readable description, the signal's second argument, is passed on; the code
        // "otp_expired" is not what arrives.
        QCOMPARE(failures[0][0].toString(), QStringLiteral("Email link is invalid or has expired"));
    }

    void signInTrimsTheAddressOnly()
    {
        Fixture fixture;
        // Blanks, a tab and a newline around the address must all go, while the password must
        // arrive with its own blanks.
        const AuthenticatedAccount account = run(fixture.repository.signIn(QStringLiteral("  ") + email + QStringLiteral("\t\n"), password));
        QCOMPARE(account, fixture.account());
        QCOMPARE(fixture.repository.currentAccount(), fixture.account());
        const auto &request = fixture.backend.authClient.requests().constLast();
        QCOMPARE(request.email, email);
        QCOMPARE(request.password, password);
    }

    void wrongPasswordPassesTheAuthError()
    {
        Fixture fixture;
        // Without its outer blanks this is a different password. The client's code and status have
        // to reach the caller unchanged.
        const auto error = failureOf<AuthError>(fixture.repository.signIn(email, password.trimmed()));
        QVERIFY(error);
        QCOMPARE(error->code(), QStringLiteral("invalid_credentials"));
        QCOMPARE(error->statusCode(), 400);
    }

    void signUp_data()
    {
        QTest::addColumn<bool>("confirmation");
        QTest::newRow("signed in at once") << false;
        QTest::newRow("waits for confirmation") << true;
    }
    void signUp()
    {
        QFETCH(bool, confirmation);
        Fixture fixture;
        InMemoryAuthClient &auth = fixture.backend.authClient;
        // Set before signUp, since it decides whether that call leaves a session behind.
        auth.setRequiresEmailConfirmation(confirmation);
        const RegistrationResult result = run(
            fixture.repository.signUp(QStringLiteral("  Bob Dylan \n"), QStringLiteral(" bob@band.test  "), QStringLiteral(" pw 123 ")));
        // Looked up by the trimmed address, so an account stored with its blanks wouldn't be
        // found.
        const auto created = auth.findUser(QStringLiteral("bob@band.test"));
        QVERIFY(created);
        QCOMPARE(result.account, (AuthenticatedAccount{created->id, QStringLiteral("bob@band.test")}));
        QCOMPARE(result.requiresEmailConfirmation, confirmation);
        // While confirmation is pending the account exists and is returned, but nobody is signed
        // in.
        QCOMPARE(fixture.repository.currentAccount().has_value(), !confirmation);
        const auto &request = auth.requests().constLast();
        QCOMPARE(request.call, QStringLiteral("signUp"));
        QCOMPARE(request.email, QStringLiteral("bob@band.test"));
        QCOMPARE(request.password, QStringLiteral(" pw 123 "));
        // The name loses its outer blanks and newline but keeps the inner one: "  Bob Dylan \n"
        // becomes "Bob Dylan".
        QCOMPARE(request.data, Json({{"display_name", "Bob Dylan"}}));
        QCOMPARE(request.redirectTo, QStringLiteral("marvola://auth-callback"));
    }

    void recoveryTrimsTheAddressAndComesBackToTheProgram()
    {
        Fixture fixture;
        // Nobody is signed in here: recovery has to work without a session.
        run(fixture.repository.sendPasswordRecovery(QStringLiteral(" ") + email + QStringLiteral("  ")));
        const auto &request = fixture.backend.authClient.requests().constLast();
        QCOMPARE(request.call, QStringLiteral("resetPassword"));
        QCOMPARE(request.email, email);
        QCOMPARE(request.redirectTo, QStringLiteral("marvola://auth-callback"));
    }

    void updatePasswordSendsOnlyThePassword()
    {
        Fixture fixture;
        fixture.signInLocally();
        run(fixture.repository.updatePassword(QStringLiteral(" new one ")));
        const auto &request = fixture.backend.authClient.requests().constLast();
        // Comparing the whole object also rules out any other field being sent along.
        QCOMPARE(request.data, Json({{"password", " new one "}}));
        // Reads the password back from the client, which shows that the blanks survived storing as
        // well as sending.
        QCOMPARE(fixture.backend.authClient.passwordOf(email), QStringLiteral(" new one "));
    }

    void answersWithoutAnAccount_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("message");
        QTest::newRow("sign-in") << "signIn" << "Sign-in did not return an account.";
        QTest::newRow("sign-up") << "signUp" << "Sign-up did not return an account.";
        QTest::newRow("password update") << "updatePassword" << "Password update did not return an account.";
    }
    void answersWithoutAnAccount()
    {
        QFETCH(QString, operation);
        QFETCH(QString, message);
        Fixture fixture;
        // A password update works on the signed-in user, so this row alone needs a session first.
        if (operation == u"updatePassword")
            fixture.signInLocally();
        // The call itself succeeds but names no user. The repository must turn that into an error
        // with its own message for each operation.
        fixture.backend.authClient.answerNextWithoutUser();
        std::optional<AuthError> error;
        if (operation == u"signIn")
            error = failureOf<AuthError>(fixture.repository.signIn(email, password));
        else if (operation == u"signUp")
            error = failureOf<AuthError>(fixture.repository.signUp(QStringLiteral("Bob"), QStringLiteral("bob@band.test"), QStringLiteral("pw1234")));
        else
            error = failureOf<AuthError>(fixture.repository.updatePassword(QStringLiteral("pw1234")));
        QVERIFY(error);
        QCOMPARE(error->message(), message);
        // No status and no code, because the service didn't refuse anything; the error is the
        // repository's own.
        QCOMPARE(error->statusCode(), std::nullopt);
        QCOMPARE(error->code(), std::nullopt);
    }

    void callsGiveUpAtTheTimeLimit_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("sign-in") << "signIn";
        QTest::newRow("sign-up") << "signUp";
        QTest::newRow("sign-out") << "signOut";
        QTest::newRow("recovery") << "recovery";
        QTest::newRow("password update") << "updatePassword";
    }
    void callsGiveUpAtTheTimeLimit()
    {
        QFETCH(QString, operation);
        Fixture fixture(50ms);
        // Signing out and updating the password need a session; the other operations simply run
        // with one present.
        fixture.signInLocally();
        // The held call gets no answer until it is released, so only the repository's time limit
        // can end the wait.
        fixture.backend.authClient.holdNextCall();
        std::optional<TimeoutError> error;
        if (operation == u"signIn")
            error = failureOf<TimeoutError>(fixture.repository.signIn(email, password));
        else if (operation == u"signUp")
            error = failureOf<TimeoutError>(fixture.repository.signUp(QStringLiteral("Bob"), QStringLiteral("bob@band.test"), QStringLiteral("pw1234")));
        else if (operation == u"signOut")
            error = failureOf<TimeoutError>(fixture.repository.signOut());
        else if (operation == u"recovery")
            error = failureOf<TimeoutError>(fixture.repository.sendPasswordRecovery(email));
        else
            error = failureOf<TimeoutError>(fixture.repository.updatePassword(QStringLiteral("pw1234")));
        QVERIFY(error);
        // Shows that a timeout is presented to the user as a connection problem.
        QCOMPARE(userFacingErrorMessage(*error), QStringLiteral("Could not connect. Check your internet connection and try again."));
        // The abandoned call ends later without harm.
        fixture.backend.authClient.releaseHeldCalls();
        // Runs while the fixture is still alive, so the released call finishes with its client and
        // repository in place.
        QCoreApplication::processEvents();
    }

    void deleteAccount_data()
    {
        QTest::addColumn<QString>("code");     // empty: the RPC succeeds
        QTest::addColumn<QString>("message");  // of the error the caller sees
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("deleted") << "" << "" << false;
        // Both failing rows throw the same "permission denied" text, so the code alone decides
        // whether the message is replaced by this advice.
        QTest::newRow("only owner of a shared workspace") << "P0001"
            << "Transfer ownership or remove the other members from each workspace where you are the only owner, then try again."
            << true;
        // For a code without special handling the DatabaseError passes through with its message
        // and code intact.
        QTest::newRow("other database error") << "42501" << "permission denied" << true;
    }
    void deleteAccount()
    {
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(bool, signedIn);
        Fixture fixture;
        run(fixture.repository.signIn(email, password));
        // The code is captured by value because the function is stored in the backend and called
        // later.
        if (!code.isEmpty())
            fixture.backend.rpcFailure = [code] { throw DatabaseError(QStringLiteral("permission denied"), code); };
        // Stays empty when the deletion succeeds, which matches the empty message of the "deleted"
        // row.
        QString seen;
        bool userFacing = false;
        try {
            run(fixture.repository.deleteAccount());
        } catch (const UserFacingException &error) {
            seen = error.message();
            userFacing = true;
        } catch (const DatabaseError &error) {
            seen = error.message();
            // A mismatch here returns from the test at once, so the checks below are skipped.
            QCOMPARE(error.code(), code);
        }
        QCOMPARE(seen, message);
        QCOMPARE(userFacing, code == u"P0001");
        // Exactly one call in each row: a failed deletion must not be tried again.
        QCOMPARE(fixture.backend.rpcCalls, QStringList{QStringLiteral("delete_current_account")});
        QCOMPARE(fixture.backend.rpcParameters.constFirst(), Json::object());
        QCOMPARE(fixture.repository.currentAccount().has_value(), signedIn);
        // Sign-out may follow only a successful deletion. After a failure the account still
        // exists, so the user must stay signed in.
        QCOMPARE(fixture.backend.authClient.callNames().contains(QStringLiteral("signOut")), !signedIn);
    }
};

// Creates a QCoreApplication without a GUI, which gives the nested event loops and time limits
// something to run on. The include below is needed because a class with Q_OBJECT is defined in
// this source file.
QTEST_GUILESS_MAIN(TestAuthRepository)
#include "tst_auth_repository.moc"
