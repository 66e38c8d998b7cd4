// The auth API over HTTPS against a real PostgreSQL: sign-up into auth.users
// (profile and personal workspace included), confirmation mails in the mail
// folder, password, refresh and PKCE grants, reuse detection, logout, the
// user, recovery, rate limits and the platform's error bodies.

#include "backend/support/local_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QtTest>

using namespace marvola;
using namespace marvola::server;
using namespace marvola::testing;
using Json = nlohmann::json;

namespace {

// Given to every server by restart as --site-url. The redirect test relies on it: a page on this
// host is an allowed target, while a host that merely starts with the same text is not.
const QString siteUrl = QStringLiteral("https://songs.example.com");
const QString password = QStringLiteral("correct horse");

// Anything that is not a string, null included, becomes an empty QString. A field of the wrong
// type then fails a comparison with a readable message instead of throwing out of the test.
QString str(const Json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Filled by latestMail. All three parts are empty when no mail was found, and link or code alone
// is empty when the text holds none.
struct Mail {
    QString text;
    QString link; // the verify link, as a path with its query
    QString code;
};

// The fragment is fetched still encoded and decoded only after it has been split into pairs.
// Otherwise an encoded ampersand in a value would cut it in two: "a%26b" has to come out as "a&b".
QMap<QString, QString> fragmentOf(const QByteArray &location)
{
    QMap<QString, QString> values;
    const QUrlQuery query(QUrl(QString::fromUtf8(location)).fragment(QUrl::FullyEncoded));
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
        values.insert(key, value);
    return values;
}

} // namespace

// Qt Test runs the slots in the order they are declared, and this class depends on it. All of them
// share one LocalServer and its database; initTestCase starts it with confirmation off,
// confirmationOnRestart turns confirmation on for the slots after it, and the two rate limit tests
// restart it with limits of their own. A new test belongs in the stretch whose settings it needs
// and should use an address no other test signs up.
class TestServerAuth : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The timebox is 86400 seconds, one day; expiredSessionsAndBannedUsersAreRefused moves a
        // session 25 hours back to get past it.
        QVERIFY(restart({QStringLiteral("--autoconfirm"), QStringLiteral("--session-timebox"), QStringLiteral("86400")}));
    }

    // --- with e-mail confirmation off ---

    void signUpGivesAWorkingSessionAndAProfile()
    {
        const HttpAnswer answer = signUp(QStringLiteral("cleo@example.com"), password, Json{{"display_name", "Cleo"}});
        QCOMPARE(answer.status, 200);
        const Json &session = answer.json;
        QCOMPARE(str(session["token_type"]), QStringLiteral("bearer"));
        QCOMPARE(session["expires_in"].get<int>(), 3600);
        QVERIFY(!str(session["refresh_token"]).isEmpty());
        const QString userId = str(session["user"]["id"]);
        QCOMPARE(str(session["user"]["email"]), QStringLiteral("cleo@example.com"));
        QCOMPARE(str(session["user"]["user_metadata"]["display_name"]), QStringLiteral("Cleo"));
        // One identity marks a real account. The made-up answer to a repeated sign-up, tested
        // further down with confirmation on, has none.
        QCOMPARE(session["user"]["identities"].size(), 1u);
        QVERIFY(session["user"].contains("email_confirmed_at"));

        // Checked with the codec the harness shares with the server, so the signature is verified
        // before any claim is looked at.
        const Json claims = m_server.tokens().verify(str(session["access_token"]), Timestamp::now());
        QCOMPARE(str(claims["iss"]), m_server.url().toString() + QStringLiteral("/auth/v1"));
        QCOMPARE(str(claims["sub"]), userId);
        QCOMPARE(str(claims["aud"]), QStringLiteral("authenticated"));
        QCOMPARE(str(claims["role"]), QStringLiteral("authenticated"));
        QCOMPARE(str(claims["email"]), QStringLiteral("cleo@example.com"));
        QCOMPARE(str(claims["aal"]), QStringLiteral("aal1"));
        QCOMPARE(str(claims["amr"][0]["method"]), QStringLiteral("password"));
        // The body and the token state the expiry separately and clients may use either, so the
        // two have to agree to the second.
        QCOMPARE(claims["exp"].get<qint64>(), session["expires_at"].get<qint64>());
        QCOMPARE(claims["exp"].get<qint64>() - claims["iat"].get<qint64>(), 3600);
        QVERIFY(!str(claims["session_id"]).isEmpty());
        // Compared as JSON, so the string "false" or a null would not pass.
        QCOMPARE(claims["is_anonymous"], Json(false));
        QVERIFY(claims.contains("phone") && claims.contains("app_metadata") && claims.contains("user_metadata"));

        // The migrations' trigger made the profile and the personal workspace.
        const Json profile = m_server.database().query(
            QStringLiteral("select p.display_name, (select count(*) from public.organizations o "
                           "where o.personal_owner_id = p.user_id) as personal, u.encrypted_password "
                           "from public.profiles p join auth.users u on u.id = p.user_id where p.user_id = $1::uuid"),
            {userId});
        QCOMPARE(profile.size(), 1u);
        QCOMPARE(str(profile[0]["display_name"]), QStringLiteral("Cleo"));
        QCOMPARE(profile[0]["personal"].get<int>(), 1);
        // The prefix of an encoded Argon2id hash; a password kept as plain text would not start
        // with it.
        QVERIFY(str(profile[0]["encrypted_password"]).startsWith(QStringLiteral("$argon2id$")));

        // The token just issued is used on the REST side, so the two halves of the server have to
        // agree on it. The name holds a typographic apostrophe and so is sent as more than plain
        // ASCII.
        HttpCall rpc{"POST", QStringLiteral("/rest/v1/rpc/create_organization"), "{\"organization_name\":\"Cleo\u2019s Band\"}",
                     str(session["access_token"])};
        const HttpAnswer created = m_server.call(rpc);
        QCOMPARE(created.status, 200);
        QVERIFY(created.json.is_string());
    }

    void repeatSignUpIsRefusedWhenConfirmationIsOff()
    {
        QCOMPARE(signUp(QStringLiteral("dora@example.com"), password).status, 200);
        // Differs from the first address in upper and lower case only, so the refusal also shows
        // that addresses are compared without regard to case.
        const HttpAnswer again = signUp(QStringLiteral("Dora@Example.com"), QStringLiteral("another one"));
        QCOMPARE(again.status, 422);
        QCOMPARE(str(again.json["error_code"]), QStringLiteral("user_already_exists"));
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        // Names the bearer token that refusals() builds for the row. Besides the four listed,
        // "stranger" stands for a properly signed token whose user does not exist.
        QTest::addColumn<QString>("credentials"); // none, live, expired, forged
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        const QByteArray wrongPassword = R"({"email":"erin@example.com","password":"not the password"})";
        QTest::newRow("wrong password") << QByteArray("POST") << "/auth/v1/token?grant_type=password" << wrongPassword << "none" << 400 << "invalid_credentials";
        // The same status and code as for a wrong password, so the answer does not tell whether an
        // address is registered.
        QTest::newRow("unknown address") << QByteArray("POST") << "/auth/v1/token?grant_type=password"
                                         << QByteArray(R"({"email":"nobody@example.com","password":"whatever1"})") << "none" << 400
                                         << "invalid_credentials";
        QTest::newRow("weak password") << QByteArray("POST") << "/auth/v1/signup" << QByteArray(R"({"email":"weak@example.com","password":"12345"})")
                                       << "none" << 422 << "weak_password";
        QTest::newRow("bad address") << QByteArray("POST") << "/auth/v1/signup" << QByteArray(R"({"email":"not an address","password":"123456"})")
                                     << "none" << 400 << "validation_failed";
        QTest::newRow("malformed JSON") << QByteArray("POST") << "/auth/v1/signup" << QByteArray(R"({"email":)") << "none" << 400 << "bad_json";
        // Well-formed JSON with a number where a string belongs. It gets the same code as JSON
        // that cannot be parsed.
        QTest::newRow("password not a string") << QByteArray("POST") << "/auth/v1/token?grant_type=password"
                                               << QByteArray(R"({"email":"erin@example.com","password":123456})") << "none" << 400 << "bad_json";
        QTest::newRow("unknown refresh token") << QByteArray("POST") << "/auth/v1/token?grant_type=refresh_token"
                                               << QByteArray(R"({"refresh_token":"no-such-token"})") << "none" << 400 << "refresh_token_not_found";
        QTest::newRow("unknown auth code") << QByteArray("POST") << "/auth/v1/token?grant_type=pkce"
                                           << QByteArray(R"({"auth_code":"nope","code_verifier":"nope"})") << "none" << 404 << "flow_state_not_found";
        // A code that was never issued is answered like one that ran out, so the answer gives no
        // hint which of the two it was.
        QTest::newRow("wrong code") << QByteArray("POST") << "/auth/v1/verify"
                                    << QByteArray(R"({"type":"signup","email":"erin@example.com","token":"000000"})") << "none" << 403 << "otp_expired";
        // Without a token the status is 401; the rows below that bring a token which does not hold
        // expect 403.
        QTest::newRow("user without bearer") << QByteArray("GET") << "/auth/v1/user" << QByteArray() << "none" << 401 << "no_authorization";
        QTest::newRow("logout without bearer") << QByteArray("POST") << "/auth/v1/logout" << QByteArray() << "none" << 401 << "no_authorization";
        QTest::newRow("expired token") << QByteArray("GET") << "/auth/v1/user" << QByteArray() << "expired" << 403 << "bad_jwt";
        QTest::newRow("forged token") << QByteArray("GET") << "/auth/v1/user" << QByteArray() << "forged" << 403 << "bad_jwt";
        // Signature and expiry are both in order here, so the refusal has to come from looking the
        // user up.
        QTest::newRow("deleted user") << QByteArray("GET") << "/auth/v1/user" << QByteArray() << "stranger" << 403 << "user_not_found";
        QTest::newRow("unknown logout scope") << QByteArray("POST") << "/auth/v1/logout?scope=everyone" << QByteArray() << "live" << 400
                                              << "validation_failed";
        // Has to be exactly the password that refusals() signs erin up with, typographic
        // apostrophe included; with any other text the row would change the password instead of
        // being refused.
        QTest::newRow("same password") << QByteArray("PUT") << "/auth/v1/user" << QByteArray("{\"password\":\"erin\u2019s password\"}") << "live"
                                       << 422 << "same_password";
        // Takes the address registered by signUpGivesAWorkingSessionAndAProfile, so this row needs
        // that test to have run before.
        QTest::newRow("address taken") << QByteArray("PUT") << "/auth/v1/user" << QByteArray(R"({"email":"cleo@example.com"})") << "live"
                                       << 422 << "email_exists";
        QTest::newRow("weak new password") << QByteArray("PUT") << "/auth/v1/user" << QByteArray(R"({"password":"abc"})") << "live" << 422
                                           << "weak_password";
        // In the raw string the server receives the six characters of the JSON escape, not a zero
        // byte. The value becomes a NUL only when the JSON is decoded, and PostgreSQL cannot store
        // one in text or jsonb.
        QTest::newRow("NUL in metadata") << QByteArray("PUT") << "/auth/v1/user" << QByteArray(R"({"data":{"x":"a\u0000b"}})") << "live" << 400
                                         << "validation_failed";
        // The body is valid JSON of a little over 1.1 million bytes, so its size alone is the
        // reason for the 413.
        QTest::newRow("body too large") << QByteArray("POST") << "/auth/v1/signup"
                                        << QByteArray("{\"email\":\"") + QByteArray(1100000, 'a') + "\"}" << "none" << 413
                                        << "validation_failed";
    }
    void refusals()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, credentials);
        QFETCH(int, status);
        QFETCH(QString, code);
        const QString erin = QStringLiteral("erin@example.com");
        // This slot runs once per row, but erin can be signed up only once, so the token is kept
        // in the object. It is stored after the status check, so a failed sign-up leaves it empty
        // and the next row tries again.
        if (m_erinToken.isEmpty()) {
            const HttpAnswer session = signUp(erin, QString::fromUtf8("erin\u2019s password"));
            QCOMPARE(session.status, 200);
            m_erinToken = str(session.json["access_token"]);
        }
        HttpCall call{method, path, body};
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // A well-formed uuid that belongs to no user, with an expiry an hour ahead. The forged and
        // the stranger token carry the same claims and differ only in the key that signs them.
        const Json claims{{"sub", "6c8a2a9e-7f55-4a8e-9d8e-2b1b9cf0e001"}, {"role", "authenticated"}, {"aud", "authenticated"},
                          {"exp", now + 3600}};
        // A row marked "none" matches no branch and is sent without an Authorization header. The
        // expired token is signed with the server's key and ran out an hour ago, so only its age
        // is wrong.
        if (credentials == u"live")
            call.bearer = m_erinToken;
        else if (credentials == u"expired")
            call.bearer = m_server.accessToken(QStringLiteral("6c8a2a9e-7f55-4a8e-9d8e-2b1b9cf0e001"), -3600);
        else if (credentials == u"forged")
            call.bearer = JwtCodec(QByteArray(32, 'x')).sign(claims);
        else if (credentials == u"stranger")
            call.bearer = m_server.tokens().sign(claims);
        const HttpAnswer answer = m_server.call(call);
        QCOMPARE(answer.status, status);
        QCOMPARE(str(answer.json["error_code"]), code);
        // In this body shape "code" is the HTTP status as a number and "error_code" is the name;
        // errorBodiesFollowTheApiVersionHeader shows the shape in which "code" is the name.
        QCOMPARE(answer.json["code"], Json(status));
        QVERIFY(!str(answer.json["msg"]).isEmpty());
        if (code == u"weak_password")
            QCOMPARE(answer.json["weak_password"]["reasons"], Json::array({"length"}));
    }

    void errorBodiesFollowTheApiVersionHeader()
    {
        HttpCall wrong{"POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                       R"({"email":"nobody@example.com","password":"whatever1"})"};
        const HttpAnswer plain = m_server.call(wrong);
        // The whole object is compared, so an additional field would fail the test as well as a
        // missing one.
        QCOMPARE(plain.json, (Json{{"code", 400}, {"error_code", "invalid_credentials"}, {"msg", "Invalid login credentials"}}));
        QCOMPARE(plain.headers.value("x-sb-error-code"), QByteArray("invalid_credentials"));

        // The same request is sent again with just this header added, so every difference in the
        // answer is due to it: "code" turns from a number into the name, "msg" becomes "message"
        // and "error_code" disappears.
        wrong.headers.insert("X-Supabase-Api-Version", "2024-01-01");
        const HttpAnswer versioned = m_server.call(wrong);
        QCOMPARE(versioned.status, 400);
        QCOMPARE(versioned.json, (Json{{"code", "invalid_credentials"}, {"message", "Invalid login credentials"}}));
        QCOMPARE(versioned.headers.value("x-supabase-api-version"), QByteArray("2024-01-01"));

        HttpCall weak{"POST", QStringLiteral("/auth/v1/signup"), R"({"email":"frank@example.com","password":"1"})"};
        weak.headers.insert("X-Supabase-Api-Version", "2024-01-01");
        const HttpAnswer weakAnswer = m_server.call(weak);
        QCOMPARE(weakAnswer.status, 422);
        QCOMPARE(str(weakAnswer.json["code"]), QStringLiteral("weak_password"));
        QCOMPARE(weakAnswer.json["weak_password"]["reasons"], Json::array({"length"}));

        // A third shape: a grant with its parameter missing is answered in the OAuth style, with
        // "error" and "error_description".
        const HttpAnswer oauth = m_server.call({"POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"), "{}"});
        QCOMPARE(oauth.status, 400);
        QCOMPARE(oauth.json, (Json{{"error", "invalid_request"}, {"error_description", "refresh_token required"}}));

        HttpCall keyless{"POST", QStringLiteral("/auth/v1/token?grant_type=password"), R"({"email":"a@b.c","password":"123456"})"};
        // Leaves out the apikey header. The refusal then has the plain "message" shape and status
        // 401, not the auth API's answer to a wrong password.
        keyless.withKey = false;
        const HttpAnswer noKey = m_server.call(keyless);
        QCOMPARE(noKey.status, 401);
        QCOMPARE(str(noKey.json["message"]), QStringLiteral("No API key found in request"));
    }

    void refreshRotatesAndAReusedTokenKillsTheFamily()
    {
        QCOMPARE(signUp(QStringLiteral("gus@example.com"), password).status, 200);
        const HttpAnswer first = signIn(QStringLiteral("gus@example.com"), password);
        QCOMPARE(first.status, 200);
        // The first query looks for the token as the client holds it and must find nothing; the
        // second looks for its SHA-256 in hexadecimal and must find exactly one row. The pair
        // shows that the token is stored, but only as its hash.
        const QString r1 = str(first.json["refresh_token"]);
        // Only a hash is stored.
        QCOMPARE(m_server.database().query(QStringLiteral("select 1 from auth.refresh_tokens where token_hash = $1"), {r1}).size(), 0u);
        QCOMPARE(m_server.database()
                     .query(QStringLiteral("select 1 from auth.refresh_tokens where token_hash = $1"),
                            {QString::fromLatin1(QCryptographicHash::hash(r1.toUtf8(), QCryptographicHash::Sha256).toHex())})
                     .size(),
                 1u);

        // Builds a chain in one session: r1 is spent for r2, and r2 for r3. At the end r3 is the
        // only token not yet used.
        const HttpAnswer second = refresh(r1);
        QCOMPARE(second.status, 200);
        const QString r2 = str(second.json["refresh_token"]);
        QVERIFY(r2 != r1);
        QCOMPARE(str(second.json["user"]["email"]), QStringLiteral("gus@example.com"));
        const HttpAnswer third = refresh(r2);
        QCOMPARE(third.status, 200);
        const QString r3 = str(third.json["refresh_token"]);
        QCOMPARE(getUser(str(third.json["access_token"])).status, 200);

        // This server allows no reuse interval: r1 again is a replay.
        const HttpAnswer replay = refresh(r1);
        // The replay itself is reported as a reused token. It also ends the whole session, which
        // the calls after it observe as session_not_found.
        QCOMPARE(replay.status, 400);
        QCOMPARE(str(replay.json["error_code"]), QStringLiteral("refresh_token_already_used"));
        // r3 has never been used and would be accepted if only the replayed token had been
        // refused.
        const HttpAnswer afterwards = refresh(r3);
        QCOMPARE(afterwards.status, 400);
        QCOMPARE(str(afterwards.json["error_code"]), QStringLiteral("session_not_found"));
        // The access token has neither expired nor changed, so this refusal shows that the server
        // looks up the session and does not rely on the signature alone.
        const HttpAnswer user = getUser(str(third.json["access_token"]));
        QCOMPARE(user.status, 403);
        QCOMPARE(str(user.json["error_code"]), QStringLiteral("session_not_found"));
        // Another session of the same user lives on.
        QCOMPARE(refresh(str(signIn(QStringLiteral("gus@example.com"), password).json["refresh_token"])).status, 200);
    }

    void logoutScopes()
    {
        QCOMPARE(signUp(QStringLiteral("hana@example.com"), password).status, 200);
        // Three sessions of one user, besides the one the sign-up opened, so that each scope can
        // be checked both for what it ends and for what it leaves alone.
        const Json a = signIn(QStringLiteral("hana@example.com"), password).json;
        const Json b = signIn(QStringLiteral("hana@example.com"), password).json;
        const Json c = signIn(QStringLiteral("hana@example.com"), password).json;

        // Scope local ends the caller's session a; b must still be able to read its user.
        QCOMPARE(logout(str(a["access_token"]), QStringLiteral("local")).status, 204);
        QCOMPARE(str(refresh(str(a["refresh_token"])).json["error_code"]), QStringLiteral("session_not_found"));
        QCOMPARE(getUser(str(b["access_token"])).status, 200);

        // Scope others is the reverse: called from b it ends c and keeps b.
        QCOMPARE(logout(str(b["access_token"]), QStringLiteral("others")).status, 204);
        QCOMPARE(str(refresh(str(c["refresh_token"])).json["error_code"]), QStringLiteral("session_not_found"));
        // This spends b's refresh token, and with no reuse interval here the old one would count
        // as a replay. The steps below therefore use the tokens from stillB.
        const HttpAnswer stillB = refresh(str(b["refresh_token"]));
        QCOMPARE(stillB.status, 200);

        // An empty scope leaves the parameter out, so the server's default applies. It has to
        // cover the calling session, which is what the next two calls check.
        QCOMPARE(logout(str(stillB.json["access_token"]), QString()).status, 204);
        const HttpAnswer refused = refresh(str(stillB.json["refresh_token"]));
        QCOMPARE(refused.status, 400);
        QCOMPARE(str(refused.json["error_code"]), QStringLiteral("session_not_found"));
        const HttpAnswer user = getUser(str(stillB.json["access_token"]));
        QCOMPARE(user.status, 403);
        QCOMPARE(str(user.json["error_code"]), QStringLiteral("session_not_found"));
    }

    void updatingTheUserMergesDataAndChangesThePassword()
    {
        const HttpAnswer session = signUp(QStringLiteral("ivan@example.com"), password, Json{{"display_name", "Ivan"}, {"theme", "dark"}});
        QCOMPARE(session.status, 200);
        const QString token = str(session.json["access_token"]);
        // Covers the three cases of a merge: a null removes the key, an existing key takes the new
        // value and an unknown key is added. From display_name and theme, display_name and
        // instrument remain.
        const HttpAnswer merged = updateUser(token, Json{{"data", {{"theme", nullptr}, {"display_name", "Ivan T."}, {"instrument", "bass"}}}});
        QCOMPARE(merged.status, 200);
        QCOMPARE(merged.json["user_metadata"], (Json{{"display_name", "Ivan T."}, {"instrument", "bass"}}));
        QCOMPARE(getUser(token).json["user_metadata"], merged.json["user_metadata"]);
        // Changing the metadata has to reach the profile row too, not just the user record.
        const Json profile = m_server.database().query(QStringLiteral("select display_name from public.profiles where user_id = $1::uuid"),
                                                       {str(merged.json["id"])});
        QCOMPARE(str(profile[0]["display_name"]), QStringLiteral("Ivan T."));

        QCOMPARE(updateUser(token, Json{{"password", "a new password"}}).status, 200);
        QCOMPARE(str(signIn(QStringLiteral("ivan@example.com"), password).json["error_code"]), QStringLiteral("invalid_credentials"));
        QCOMPARE(signIn(QStringLiteral("ivan@example.com"), QStringLiteral("a new password")).status, 200);
        // The session that changed it goes on.
        QCOMPARE(getUser(token).status, 200);

        // With confirmation off the address changes at once. In aNewAddressWaitsForItsMail the
        // same request leaves "email" alone and answers a "new_email".
        const HttpAnswer moved = updateUser(token, Json{{"email", "ivan.t@example.com"}});
        QCOMPARE(moved.status, 200);
        QCOMPARE(str(moved.json["email"]), QStringLiteral("ivan.t@example.com"));
    }

    void hostileValuesAreStoredAsData()
    {
        // The apostrophe and the plus sign are legal in an address. Together with the password and
        // the display name, this puts quotes into each text value that a sign-up stores or hashes.
        const QString email = QStringLiteral("o'brien+x@example.com");
        const QString hostile = QStringLiteral("'); drop table auth.users; --");
        const QString name = QStringLiteral("Robert'); DROP TABLE songs;--");
        const HttpAnswer answer = signUp(email, hostile, Json{{"display_name", name.toStdString()}});
        QCOMPARE(answer.status, 200);
        QCOMPARE(signIn(email, hostile).status, 200);
        // Read back from the tables and compared as whole strings, so a value that was escaped
        // twice or cut short would fail too.
        const Json rows = m_server.database().query(
            QStringLiteral("select u.email, p.display_name from auth.users u join public.profiles p on p.user_id = u.id "
                           "where u.id = $1::uuid"),
            {str(answer.json["user"]["id"])});
        QCOMPARE(str(rows[0]["email"]), email);
        QCOMPARE(str(rows[0]["display_name"]), name);
        QCOMPARE(m_server.database().query(QStringLiteral("select to_regclass('public.songs') is not null as songs")), (Json::array({{{"songs", true}}})));
    }

    void expiredSessionsAndBannedUsersAreRefused()
    {
        const QString email = QStringLiteral("quinn@example.com");
        QCOMPARE(signUp(email, password).status, 200);
        // Finds the session's id in the access token, so the updates below age exactly one session
        // and leave the user's others as they are.
        const auto sessionOf = [this](const Json &session) {
            return str(m_server.tokens().verify(str(session["access_token"]), Timestamp::now())["session_id"]);
        };
        // Past the server's timebox of a day.
        const Json old = signIn(email, password).json;
        // 25 hours is one hour past the timebox given in initTestCase. The test changes the row
        // instead of waiting, and the refresh token itself stays unused.
        m_server.database().query(QStringLiteral("update auth.sessions set created_at = now() - interval '25 hours' where id = $1::uuid"),
                                  {sessionOf(old)});
        const HttpAnswer timedOut = refresh(str(old["refresh_token"]));
        QCOMPARE(timedOut.status, 400);
        QCOMPARE(str(timedOut.json["error_code"]), QStringLiteral("session_expired"));
        // Past the end the operator set.
        const Json capped = signIn(email, password).json;
        // not_after is a limit on this single session. The session is new and well within the
        // timebox, so only this column can cause the refusal.
        m_server.database().query(QStringLiteral("update auth.sessions set not_after = now() - interval '1 second' where id = $1::uuid"),
                                  {sessionOf(capped)});
        QCOMPARE(str(refresh(str(capped["refresh_token"])).json["error_code"]), QStringLiteral("session_expired"));

        // Opened before the ban, because no new session can be had during it. It shows that a ban
        // also reaches sessions that already exist.
        const Json live = signIn(email, password).json;
        m_server.database().query(QStringLiteral("update auth.users set banned_until = now() + interval '1 hour' where email = $1"), {email});
        const HttpAnswer signInBanned = signIn(email, password);
        // A banned user gets 400 where a session is being asked for and 403 where an existing
        // access token is presented, with the same error code.
        QCOMPARE(signInBanned.status, 400);
        QCOMPARE(str(signInBanned.json["error_code"]), QStringLiteral("user_banned"));
        QCOMPARE(str(refresh(str(live["refresh_token"])).json["error_code"]), QStringLiteral("user_banned"));
        const HttpAnswer user = getUser(str(live["access_token"]));
        QCOMPARE(user.status, 403);
        QCOMPARE(str(user.json["error_code"]), QStringLiteral("user_banned"));
        // The ban is over as soon as its end lies in the past. That the same refresh token now
        // works shows that the refused attempt did not spend it and that the ban did not end the
        // session.
        m_server.database().query(QStringLiteral("update auth.users set banned_until = now() - interval '1 second' where email = $1"), {email});
        QCOMPARE(refresh(str(live["refresh_token"])).status, 200);
    }

    // --- with e-mail confirmation on ---

    void confirmationOnRestart()
    {
        // From here on accounts start unconfirmed and a refresh token may be reused for ten
        // seconds. The cluster is the one from before, so accounts of the earlier tests still
        // exist and the tests below use new addresses.
        QVERIFY(restart({}));
    }

    void signUpWaitsForTheConfirmationLink()
    {
        const QString email = QStringLiteral("jade@example.com");
        const HttpAnswer answer = signUp(email, password);
        QCOMPARE(answer.status, 200);
        // The body is the user itself and not a session: there is no token in it, and the address
        // stands at the top level.
        QVERIFY(!answer.json.contains("access_token"));
        QCOMPARE(str(answer.json["email"]), email);
        QVERIFY(!answer.json.contains("email_confirmed_at"));
        QCOMPARE(answer.json["identities"].size(), 1u);

        const HttpAnswer early = signIn(email, password);
        // The password is right, so the answer names the missing confirmation and not invalid
        // credentials.
        QCOMPARE(early.status, 400);
        QCOMPARE(str(early.json["error_code"]), QStringLiteral("email_not_confirmed"));

        const Mail mail = latestMail(email);
        for (const char *header : {"Date: ", "From: ", "Message-ID: <", "MIME-Version: 1.0", "Subject: Confirm your signup"})
            QVERIFY2(mail.text.contains(QLatin1String(header)), header);
        // The line ends on both sides are part of the check: the header has to be a line of its
        // own, ended as the mail format demands.
        QVERIFY(mail.text.contains(QStringLiteral("\r\nTo: <jade@example.com>\r\n")));
        QVERIFY(mail.text.contains(QStringLiteral("Content-Type: text/plain; charset=utf-8")));
        QCOMPARE(mail.code.size(), 6);

        // Opened without an API key and without a bearer token, as a browser does from a mail
        // program. The link has to carry everything the server needs.
        const HttpAnswer opened = m_server.call({"GET", mail.link, {}, std::nullopt, false});
        QCOMPARE(opened.status, 303);
        const QByteArray location = opened.headers.value("location");
        // The session travels behind the hash sign, in the part of the address that a browser does
        // not send on to a server.
        QVERIFY2(location.startsWith("marvola://auth-callback#"), location.constData());
        const auto fragment = fragmentOf(location);
        QCOMPARE(fragment.value(QStringLiteral("type")), QStringLiteral("signup"));
        QCOMPARE(fragment.value(QStringLiteral("token_type")), QStringLiteral("bearer"));
        QVERIFY(fragment.value(QStringLiteral("expires_at")).toLongLong() > QDateTime::currentSecsSinceEpoch());
        QVERIFY(!fragment.value(QStringLiteral("refresh_token")).isEmpty());
        const HttpAnswer user = getUser(fragment.value(QStringLiteral("access_token")));
        QCOMPARE(user.status, 200);
        QVERIFY(user.json.contains("email_confirmed_at"));
        QCOMPARE(signIn(email, password).status, 200);

        // A link works once.
        const HttpAnswer again = m_server.call({"GET", mail.link, {}, std::nullopt, false});
        // A used link is also answered with a redirect, so the status alone does not tell success
        // from failure; the error stands in the fragment.
        QCOMPARE(again.status, 303);
        const auto error = fragmentOf(again.headers.value("location"));
        QCOMPARE(error.value(QStringLiteral("error")), QStringLiteral("access_denied"));
        QCOMPARE(error.value(QStringLiteral("error_code")), QStringLiteral("otp_expired"));
        QVERIFY(!error.value(QStringLiteral("error_description")).isEmpty());

        // Signing up again tells nothing: a made-up user without identities.
        const HttpAnswer repeat = signUp(email, QStringLiteral("something else"));
        QCOMPARE(repeat.status, 200);
        QCOMPARE(repeat.json["identities"], Json::array());
        // The id has to differ from the real one, since returning the real id would show that the
        // account exists. The empty identities are the only mark of the made-up user.
        QVERIFY(str(repeat.json["id"]) != str(user.json["id"]));
        QVERIFY(!repeat.json.contains("access_token"));
    }

    void signingUpAgainBeforeConfirmingReplacesTheMail()
    {
        const QString email = QStringLiteral("rosa@example.com");
        const HttpAnswer first = signUp(email, password);
        QCOMPARE(first.status, 200);
        const Mail firstMail = latestMail(email);
        const HttpAnswer second = signUp(email, QStringLiteral("some other password"));
        QCOMPARE(second.status, 200);
        // The same id shows that the second sign-up found the waiting account and did not create
        // another.
        QCOMPARE(str(second.json["id"]), str(first.json["id"]));
        QCOMPARE(second.json["identities"].size(), 1u);
        const Mail secondMail = latestMail(email);
        QVERIFY(secondMail.link != firstMail.link);

        // The second mail replaces the first, so the older link fails although it was never
        // opened.
        const HttpAnswer stale = m_server.call({"GET", firstMail.link, {}, std::nullopt, false});
        QCOMPARE(fragmentOf(stale.headers.value("location")).value(QStringLiteral("error_code")), QStringLiteral("otp_expired"));
        // This status would be the same for a refused link; that the address is now confirmed is
        // shown by the sign-in that follows.
        QCOMPARE(m_server.call({"GET", secondMail.link, {}, std::nullopt, false}).status, 303);
        // Nobody proved the address with the second password: the first stays.
        QCOMPARE(signIn(email, password).status, 200);
        QCOMPARE(str(signIn(email, QStringLiteral("some other password")).json["error_code"]), QStringLiteral("invalid_credentials"));
    }

    void aNewAddressWaitsForItsMail()
    {
        const QString email = QStringLiteral("sami@example.com");
        const QString moved = QStringLiteral("sami.new@example.com");
        QCOMPARE(signUp(email, password).status, 200);
        // Confirms with the six digits instead of the link, which answers with a session in the
        // body and needs no redirect.
        const HttpAnswer session = verify(QStringLiteral("signup"), email, latestMail(email).code);
        QCOMPARE(session.status, 200);
        const QString token = str(session.json["access_token"]);

        const HttpAnswer asked = updateUser(token, Json{{"email", moved.toStdString()}});
        QCOMPARE(asked.status, 200);
        // Until the mail is answered the account keeps its old address, and the wanted one is
        // listed apart as new_email.
        QCOMPARE(str(asked.json["email"]), email);
        QCOMPARE(str(asked.json["new_email"]), moved);
        // Looked up under the new address: the mail has to go where the ownership is still to be
        // proved.
        const Mail mail = latestMail(moved);
        QVERIFY(mail.text.contains(QStringLiteral("Subject: Confirm email change")));

        const HttpAnswer opened = m_server.call({"GET", mail.link, {}, std::nullopt, false});
        QCOMPARE(opened.status, 303);
        QCOMPARE(fragmentOf(opened.headers.value("location")).value(QStringLiteral("type")), QStringLiteral("email_change"));
        // The session from before the change goes on, and it reads the new address from the stored
        // user.
        const HttpAnswer user = getUser(token);
        QCOMPARE(str(user.json["email"]), moved);
        QVERIFY(!user.json.contains("new_email"));
        QCOMPARE(signIn(moved, password).status, 200);
    }

    void linksRedirectOnlyToTheSiteOrTheApplication_data()
    {
        QTest::addColumn<QString>("redirect");
        // The start of the Location up to and including the hash sign, behind which the tokens
        // follow. Including it rules out a target that only begins like the expected one.
        QTest::addColumn<QString>("expected");
        // The query that the application put on its own address has to survive, with the fragment
        // placed after it.
        QTest::newRow("application") << "marvola://auth-callback?from=mail" << "marvola://auth-callback?from=mail#";
        QTest::newRow("site page") << "https://songs.example.com/welcome" << "https://songs.example.com/welcome#";
        QTest::newRow("other site") << "https://evil.example/steal" << "marvola://auth-callback#";
        // Begins with the whole text of the site address, so a plain comparison of prefixes would
        // let it through; the host has to be compared as a whole.
        QTest::newRow("look-alike host") << "https://songs.example.com.evil.example/" << "marvola://auth-callback#";
        QTest::newRow("other scheme") << "javascript:alert(1)" << "marvola://auth-callback#";
        // Everything before the @ is a user name, so the host of this address is evil.example
        // although it reads like the site.
        QTest::newRow("user info") << "https://songs.example.com@evil.example/" << "marvola://auth-callback#";
    }
    void linksRedirectOnlyToTheSiteOrTheApplication()
    {
        QFETCH(QString, redirect);
        QFETCH(QString, expected);
        const QString email = QStringLiteral("kim.%1@example.com").arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        QCOMPARE(signUp(email, password).status, 200);
        QUrl link(latestMail(email).link);
        QUrlQuery query(link);
        // Adding an item appends it, so without the removal the link would carry both the old and
        // the new target.
        query.removeAllQueryItems(QStringLiteral("redirect_to"));
        // Encoded as a whole, so that a question mark or an ampersand in the target stays part of
        // its value and does not split the link's query.
        query.addQueryItem(QStringLiteral("redirect_to"), QString::fromLatin1(QUrl::toPercentEncoding(redirect)));
        link.setQuery(query);
        const HttpAnswer opened = m_server.call({"GET", link.toString(QUrl::FullyEncoded), {}, std::nullopt, false});
        QCOMPARE(opened.status, 303);
        const QString location = QString::fromUtf8(opened.headers.value("location"));
        QVERIFY2(location.startsWith(expected), qPrintable(location));
        // A target that is not allowed does not make the confirmation fail: the session is still
        // delivered, but to the application's default address.
        QVERIFY(location.contains(QStringLiteral("access_token=")));
    }

    void pkceCodeExchange()
    {
        const QString email = QStringLiteral("lena@example.com");
        const QString verifier = QStringLiteral("a3f1c9e0b7d2486aa9c4e1f0d3b5a7c9e2f4a6b8c0d1e3f5a7b9c1d3e5f7a9b1");
        // The S256 challenge of PKCE: the SHA-256 of the verifier in URL-safe base64 without
        // padding. The server is given only this at sign-up and can check the verifier against it
        // later.
        const QString challenge = QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                                                          .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        HttpCall call{"POST", QStringLiteral("/auth/v1/signup"),
                      QByteArray::fromStdString(Json{{"email", email.toStdString()},
                                                     {"password", password.toStdString()},
                                                     {"code_challenge", challenge.toStdString()},
                                                     {"code_challenge_method", "s256"}}
                                                    .dump())};
        QCOMPARE(m_server.call(call).status, 200);
        const HttpAnswer opened = m_server.call({"GET", latestMail(email).link, {}, std::nullopt, false});
        QCOMPARE(opened.status, 303);
        const QUrl location(QString::fromUtf8(opened.headers.value("location")));
        QCOMPARE(location.scheme(), QStringLiteral("marvola"));
        // With a challenge the redirect carries a code in its query and nothing in the fragment,
        // so no token appears in the address.
        QVERIFY(location.fragment().isEmpty());
        const QString code = QUrlQuery(location).queryItemValue(QStringLiteral("code"));
        QVERIFY(!code.isEmpty());

        // Tried first on purpose: a wrong verifier must not use up the code, which the next
        // exchange still needs.
        const HttpAnswer wrong = exchange(code, QStringLiteral("not the verifier"));
        QCOMPARE(wrong.status, 400);
        QCOMPARE(str(wrong.json["error_code"]), QStringLiteral("bad_code_verifier"));
        const HttpAnswer session = exchange(code, verifier);
        QCOMPARE(session.status, 200);
        QCOMPARE(str(session.json["user"]["email"]), email);
        QCOMPARE(getUser(str(session.json["access_token"])).status, 200);
        // The successful exchange consumed the code, so it is now answered like one that never
        // existed.
        const HttpAnswer twice = exchange(code, verifier);
        QCOMPARE(twice.status, 404);
        QCOMPARE(str(twice.json["error_code"]), QStringLiteral("flow_state_not_found"));

        // A code older than five minutes is refused.
        HttpCall recover{"POST", QStringLiteral("/auth/v1/recover"),
                         QByteArray::fromStdString(Json{{"email", email.toStdString()},
                                                        {"code_challenge", challenge.toStdString()},
                                                        {"code_challenge_method", "s256"}}
                                                       .dump())};
        QCOMPARE(m_server.call(recover).status, 200);
        const HttpAnswer recovery = m_server.call({"GET", latestMail(email).link, {}, std::nullopt, false});
        // A second code, from a recovery this time, because the first is used up. The same
        // verifier fits, as the same challenge was sent.
        const QString lateCode = QUrlQuery(QUrl(QString::fromUtf8(recovery.headers.value("location")))).queryItemValue(QStringLiteral("code"));
        QVERIFY(!lateCode.isEmpty());
        // 301 seconds is one more than the five minutes allowed. The update has no condition and
        // ages every pending flow, which here has to include the one just made.
        m_server.database().query(QStringLiteral("update auth.flow_state set auth_code_issued_at = now() - interval '301 seconds'"));
        const HttpAnswer expired = exchange(lateCode, verifier);
        // An old code is told apart from an unknown one: 422 here, 404 above.
        QCOMPARE(expired.status, 422);
        QCOMPARE(str(expired.json["error_code"]), QStringLiteral("flow_state_expired"));
    }

    void recoveryByCodeThenNewPassword()
    {
        const QString email = QStringLiteral("milo@example.com");
        QCOMPARE(signUp(email, password).status, 200);
        const HttpAnswer confirmed = verify(QStringLiteral("signup"), email, latestMail(email).code);
        QCOMPARE(confirmed.status, 200);
        // Kept until the end, to show that a password set after a recovery ends the sessions that
        // existed before it.
        const QString oldSession = str(confirmed.json["refresh_token"]);

        // An unknown address gets the same status and the same empty object as a known one. Only
        // the number of mails in the folder shows that nothing was sent.
        const int mailsBefore = mailCount();
        const HttpAnswer unknown = post(QStringLiteral("/auth/v1/recover"), Json{{"email", "nobody.here@example.com"}});
        QCOMPARE(unknown.status, 200);
        QCOMPARE(unknown.json, Json::object());
        QCOMPARE(mailCount(), mailsBefore);

        const HttpAnswer asked = post(QStringLiteral("/auth/v1/recover"), Json{{"email", email.toStdString()}});
        QCOMPARE(asked.status, 200);
        QCOMPARE(asked.json, Json::object());
        const Mail mail = latestMail(email);
        QVERIFY(mail.text.contains(QStringLiteral("Subject: Reset your password")));
        // Picks a code that is certain to be wrong: "000000", unless the mail happens to hold just
        // that, and then "000001".
        const QString wrongCode = mail.code == u"000000" ? QStringLiteral("000001") : QStringLiteral("000000");
        QCOMPARE(verify(QStringLiteral("recovery"), email, wrongCode).status, 403);
        // Succeeds right after a wrong attempt, so one mistyped code does not void the one in the
        // mail.
        const HttpAnswer session = verify(QStringLiteral("recovery"), email, mail.code);
        QCOMPARE(session.status, 200);
        // The token records that the user came in by a one-time code and not by password.
        QCOMPARE(str(m_server.tokens().verify(str(session.json["access_token"]), Timestamp::now())["amr"][0]["method"]), QStringLiteral("otp"));
        // The code works once.
        QCOMPARE(str(verify(QStringLiteral("recovery"), email, mail.code).json["error_code"]), QStringLiteral("otp_expired"));

        // The recovery opens an ordinary session; the new password is then set through the same
        // user update as any other change.
        QCOMPARE(updateUser(str(session.json["access_token"]), Json{{"password", "recovered at last"}}).status, 200);
        QCOMPARE(signIn(email, QStringLiteral("recovered at last")).status, 200);
        QCOMPARE(str(signIn(email, password).json["error_code"]), QStringLiteral("invalid_credentials"));
        // Whoever held the old password's sessions is out.
        QCOMPARE(str(refresh(oldSession).json["error_code"]), QStringLiteral("session_not_found"));
    }

    void aTokenReusedWithinTheIntervalStillAnswers()
    {
        const QString email = QStringLiteral("nora@example.com");
        QCOMPARE(signUp(email, password).status, 200);
        // The code from a sign-up mail is also accepted under the type "email"; the other tests
        // name it "signup".
        const HttpAnswer confirmed = verify(QStringLiteral("email"), email, latestMail(email).code);
        QCOMPARE(confirmed.status, 200);
        const QString r1 = str(confirmed.json["refresh_token"]);
        const HttpAnswer first = refresh(r1);
        QCOMPARE(first.status, 200);
        // A client that lost the answer retries at once (the default interval is 10 s).
        const HttpAnswer retry = refresh(r1);
        QCOMPARE(retry.status, 200);
        // The retry gets a token of its own and not a copy of the first answer. The first answer's
        // token works as well, so it does not matter which of the two reached the client.
        QVERIFY(str(retry.json["refresh_token"]) != str(first.json["refresh_token"]));
        QCOMPARE(refresh(str(first.json["refresh_token"])).status, 200);
    }

    // --- rate limits ---

    void signInIsLimitedPerAddressAndPerClient()
    {
        QVERIFY(restart({QStringLiteral("--autoconfirm"), QStringLiteral("--sign-in-rate-limit"), QStringLiteral("3"),
                         QStringLiteral("--email-rate-limit"), QStringLiteral("2"), QStringLiteral("--trusted-proxy"),
                         QStringLiteral("127.0.0.1")}));
        QCOMPARE(signUp(QStringLiteral("olga@example.com"), password).status, 200);
        const auto attempt = [this](const QString &email, const QString &pass, const QByteArray &client) {
            HttpCall call{"POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                          QByteArray::fromStdString(Json{{"email", email.toStdString()}, {"password", pass.toStdString()}}.dump())};
            call.headers.insert("X-Forwarded-For", client);
            return m_server.call(call);
        };
        // Three wrong guesses use up two limits at once: that of the address and that of the
        // client 203.0.113.1.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(attempt(QStringLiteral("olga@example.com"), QStringLiteral("guess %1").arg(i), "203.0.113.1").status, 400);
        // The password is right this time and is refused all the same, so guessing on brings
        // nothing once the limit is reached.
        const HttpAnswer limited = attempt(QStringLiteral("olga@example.com"), password, "203.0.113.1");
        QCOMPARE(limited.status, 429);
        QCOMPARE(str(limited.json["error_code"]), QStringLiteral("over_request_rate_limit"));
        // The address is limited from anywhere; the client for any address.
        QCOMPARE(attempt(QStringLiteral("olga@example.com"), password, "203.0.113.2").status, 429);
        QCOMPARE(attempt(QStringLiteral("other@example.com"), password, "203.0.113.1").status, 429);
        // Control case: neither this client nor this address has reached three attempts, so the
        // answer is the ordinary refusal of wrong credentials.
        QCOMPARE(attempt(QStringLiteral("other@example.com"), password, "203.0.113.3").status, 400);

        // Recovery mails: two per hour per address.
        const auto recover = [this](const QString &email, const QByteArray &client) {
            HttpCall call{"POST", QStringLiteral("/auth/v1/recover"), QByteArray::fromStdString(Json{{"email", email.toStdString()}}.dump())};
            call.headers.insert("X-Forwarded-For", client);
            return m_server.call(call);
        };
        // Every request comes from another client, so the third can only be stopped by the limit
        // on the address.
        QCOMPARE(recover(QStringLiteral("olga@example.com"), "198.51.100.1").status, 200);
        QCOMPARE(recover(QStringLiteral("olga@example.com"), "198.51.100.2").status, 200);
        const HttpAnswer mails = recover(QStringLiteral("olga@example.com"), "198.51.100.3");
        QCOMPARE(mails.status, 429);
        QCOMPARE(str(mails.json["error_code"]), QStringLiteral("over_email_send_rate_limit"));
    }

    void forwardedAddressesCountOnlyFromATrustedProxy()
    {
        QVERIFY(restart({QStringLiteral("--autoconfirm"), QStringLiteral("--sign-in-rate-limit"), QStringLiteral("2")}));
        int status = 0;
        for (int i = 0; i < 3; ++i) {
            HttpCall call{"POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                          QByteArray::fromStdString(Json{{"email", QStringLiteral("p%1@example.com").arg(i).toStdString()}, {"password", "123456"}}.dump())};
            call.headers.insert("X-Forwarded-For", QByteArray("192.0.2.") + QByteArray::number(i + 1));
            // Only the last status is kept, because the first two attempts are within the limit.
            status = m_server.call(call).status;
        }
        QCOMPARE(status, 429);
    }

private:
    // Replaces the running server by one with other options while the database and its accounts
    // stay. It is also used for the first start, when there is nothing to stop yet.
    bool restart(const QStringList &arguments)
    {
        m_server.stopServer();
        // Limits high but for the tests that set their own (given last, they win).
        // With confirmation off, no reuse interval, so that a replay shows at once.
        const QString reuse = arguments.contains(QStringLiteral("--autoconfirm")) ? QStringLiteral("0") : QStringLiteral("10");
        const QStringList common{QStringLiteral("--password-hashing"), QStringLiteral("minimal"),
                                 QStringLiteral("--refresh-token-reuse-interval"), reuse, QStringLiteral("--site-url"), siteUrl,
                                 QStringLiteral("--sign-in-rate-limit"), QStringLiteral("1000"),
                                 QStringLiteral("--email-rate-limit"), QStringLiteral("1000")};
        // The order matters: for "--sign-in-rate-limit 3" the server reads 1000 first and 3 after
        // it, and the later value holds. The other way round no test could lower a limit.
        const QString failure = m_server.start(common + arguments);
        // The reason is printed here, because the caller's QVERIFY only shows that the result was
        // false.
        if (!failure.isEmpty())
            qWarning("%s", qPrintable(failure));
        return failure.isEmpty();
    }

    HttpAnswer post(const QString &path, const Json &body, std::optional<QString> bearer = std::nullopt)
    {
        // The fields are filled by position, as method, path, body and bearer. The API key keeps
        // its default and is sent.
        return m_server.call({"POST", path, QByteArray::fromStdString(body.dump()), bearer});
    }
    HttpAnswer signUp(const QString &email, const QString &pass, const Json &data = Json::object())
    {
        // The metadata is always part of the request, as an empty object when the caller gives
        // none.
        return post(QStringLiteral("/auth/v1/signup"), Json{{"email", email.toStdString()}, {"password", pass.toStdString()}, {"data", data}});
    }
    HttpAnswer signIn(const QString &email, const QString &pass)
    {
        return post(QStringLiteral("/auth/v1/token?grant_type=password"), Json{{"email", email.toStdString()}, {"password", pass.toStdString()}});
    }
    HttpAnswer refresh(const QString &token)
    {
        return post(QStringLiteral("/auth/v1/token?grant_type=refresh_token"), Json{{"refresh_token", token.toStdString()}});
    }
    HttpAnswer exchange(const QString &code, const QString &verifier)
    {
        return post(QStringLiteral("/auth/v1/token?grant_type=pkce"),
                    Json{{"auth_code", code.toStdString()}, {"code_verifier", verifier.toStdString()}});
    }
    HttpAnswer verify(const QString &type, const QString &email, const QString &code)
    {
        return post(QStringLiteral("/auth/v1/verify"),
                    Json{{"type", type.toStdString()}, {"email", email.toStdString()}, {"token", code.toStdString()}});
    }
    HttpAnswer logout(const QString &token, const QString &scope)
    {
        // An empty scope drops the whole parameter instead of sending it without a value, so the
        // server falls back to its default.
        return m_server.call({"POST", QStringLiteral("/auth/v1/logout") + (scope.isEmpty() ? QString() : QStringLiteral("?scope=") + scope),
                              {}, token});
    }
    HttpAnswer getUser(const QString &token) { return m_server.call({"GET", QStringLiteral("/auth/v1/user"), {}, token}); }
    HttpAnswer updateUser(const QString &token, const Json &body)
    {
        return m_server.call({"PUT", QStringLiteral("/auth/v1/user"), QByteArray::fromStdString(body.dump()), token});
    }

    QStringList mailFiles() const
    {
        // Sorted by name, which latestMail takes as the order of arrival. The pattern leaves out
        // files that do not end in .eml.
        return QDir(QDir(m_server.dataDirectory()).filePath(QStringLiteral("mail"))).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    }
    int mailCount() const { return int(mailFiles().size()); }

    // The newest mail to `email`; empty when there is none.
    Mail latestMail(const QString &email) const
    {
        const QDir folder(QDir(m_server.dataDirectory()).filePath(QStringLiteral("mail")));
        const QStringList files = mailFiles();
        // Goes from the last name to the first and returns at the first mail to the address, so
        // older mails to the same person are never looked at.
        for (auto it = files.crbegin(); it != files.crend(); ++it) {
            QFile file(folder.filePath(*it));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            // The angle brackets and line ends make this match the recipient's header line only.
            // An address that merely contains the wanted one, or a mention in the body, does not
            // count.
            if (!text.contains(QStringLiteral("\r\nTo: <") + email + QStringLiteral(">\r\n")))
                continue;
            Mail mail;
            mail.text = text;
            const auto link = QRegularExpression(QStringLiteral("https:\\/\\/\\S+\\/auth\\/v1\\/verify\\?\\S+")).match(text);
            if (link.hasMatch()) {
                const QUrl url(link.captured(0));
                // Scheme and host are dropped, because the harness sends a path to its own server.
                // The query stays encoded, so that an encoded redirect target inside it is passed
                // on unharmed.
                mail.link = url.path() + u'?' + url.query(QUrl::FullyEncoded);
            }
            // Without a match the captured text is empty, and so is the code.
            mail.code = QRegularExpression(QStringLiteral("code: (\\d{6})")).match(text).captured(1);
            return mail;
        }
        return {};
    }

    // One server for the whole class; its destructor stops it and the cluster after the last test.
    LocalServer m_server;
    // Erin's access token, empty until the first row of refusals() has signed her up.
    QString m_erinToken;
};

QTEST_GUILESS_MAIN(TestServerAuth)
#include "tst_server_auth.moc"
