// The edge function route over HTTPS against a real PostgreSQL: the gateway's
// refusals, and "send-workspace-invitation" reserving with the caller's
// rights, writing one mail per invitation and answering the statuses the
// devices map.

#include "backend/support/local_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

using namespace marvola;
using namespace marvola::server;
using namespace marvola::testing;
using Json = nlohmann::json;

// Starts one server for the whole class and sends it real HTTPS calls, then compares the answers
// with the database rows and the .eml files in the server's mail folder. The slots run in the
// order they are declared and share that folder: gatewayRefusals expects it empty,
// ownerInvitesByMail puts the first mail there, and sameKeySendsOnce repeats that request's key
// and must still find one. refusals reuses the same key for another address, and
// failedDeliveryIsRetried counts on a total of two. Moving or adding a slot that sends mail
// changes these counts.
class TestServerFunction : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString failure = m_server.start({QStringLiteral("--site-url"), QStringLiteral("https://songs.example.test/")});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        m_owner = m_server.createUser(QStringLiteral("olive@band.test"));
        m_member = m_server.createUser(QStringLiteral("milo@band.test"));
        // The owner creates the workspace through the API with their own token, so their rights
        // over it come from the same route a device would use.
        HttpCall create;
        create.method = "POST";
        create.path = QStringLiteral("/rest/v1/rpc/create_organization");
        create.body = R"({"organization_name": "Sunday Band"})";
        create.bearer = m_server.accessToken(m_owner);
        const HttpAnswer created = m_server.call(create);
        QCOMPARE(created.status, 200);
        // The function's result arrives as a bare JSON string, not as an object or a row, and is
        // the id that invitation() later puts in each request.
        m_workspace = QString::fromStdString(created.json.get<std::string>());
        // The second user joins by a direct insert instead of an invitation. No mail is written,
        // which gatewayRefusals needs, and refusals gets someone who belongs to the workspace but
        // holds only the plain member role.
        m_server.database().query(
            QStringLiteral("INSERT INTO public.organization_members (organization_id, user_id, role, status) "
                           "VALUES ($1, $2, 'member', 'active')"),
            {m_workspace, m_member});
    }

    void gatewayRefusals_data()
    {
        QTest::addColumn<QString>("path");
        // The word picks a branch in gatewayRefusals. "owner" has no branch there and leaves the
        // valid call from invitationCall as it is.
        QTest::addColumn<QString>("credentials"); // owner, none, forged, expired, basic, noKey
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("missing authorization") << "send-workspace-invitation" << "none" << 401
                                               << QByteArray(R"({"code":401,"message":"Missing authorization header"})");
        QTest::newRow("forged token") << "send-workspace-invitation" << "forged" << 401
                                      << QByteArray(R"({"code":401,"message":"Invalid JWT"})");
        QTest::newRow("expired token") << "send-workspace-invitation" << "expired" << 401
                                       << QByteArray(R"({"code":401,"message":"Invalid JWT"})");
        QTest::newRow("not a bearer") << "send-workspace-invitation" << "basic" << 401
                                      << QByteArray(R"({"code":401,"message":"Invalid JWT"})");
        // The credentials are good here, so the 404 is about the name alone.
        QTest::newRow("unknown function") << "send-everything" << "owner" << 404
                                          << QByteArray(R"({"code":"NOT_FOUND","message":"Requested function was not found"})");
        // The bearer token stays valid in this row and only the key is left out. The expected body
        // has a message but no "code", unlike the other refusals.
        QTest::newRow("no api key") << "send-workspace-invitation" << "noKey" << 401
                                    << QByteArray(R"({"message":"No API key found in request"})");
    }
    // Starts from an invitation the owner could really send and spoils one thing in it, so each
    // refusal has a single cause.
    void gatewayRefusals()
    {
        QFETCH(QString, path);
        QFETCH(QString, credentials);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        HttpCall call = invitationCall(Json{{"organizationId", m_workspace.toStdString()}, {"email", "gate@band.test"},
                                            {"role", "member"}, {"idempotencyKey", "gateway-key-1"}});
        call.path = QStringLiteral("/functions/v1/") + path;
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // The claims are those of a valid session, with an hour left to run. The forged row signs
        // them with a key of 32 'x' bytes, so the signature is what must be refused, not the
        // content.
        const Json claims{{"sub", m_owner.toStdString()}, {"role", "authenticated"}, {"exp", now + 3600}};
        if (credentials == "none")
            call.bearer.reset();
        else if (credentials == "forged")
            call.bearer = JwtCodec(QByteArray(32, 'x')).sign(claims);
        else if (credentials == "expired")
            call.bearer = m_server.accessToken(m_owner, -3600);
        else if (credentials == "basic") {
            // The owner's token set by invitationCall is dropped first, so that the Basic header
            // is the only authorization the call is given.
            call.bearer.reset();
            call.headers.insert("Authorization", "Basic b2xpdmU6c2VjcmV0");
        } else if (credentials == "noKey")
            call.withKey = false;
        const HttpAnswer answer = m_server.call(call);
        QCOMPARE(answer.status, status);
        // Both sides are compared as parsed JSON, so member order and spacing in the answer do not
        // matter.
        QCOMPARE(answer.json, Json::parse(body.toStdString()));
        QCOMPARE(mails().size(), 0);
    }

    // Follows one invitation from the answer to the mail file, then uses the link found in the
    // mail to look the invitation up again. Its mail and its key, "first-request-key", are needed
    // by later slots.
    void ownerInvitesByMail()
    {
        const HttpAnswer answer = m_server.call(invitationCall(invitation("Ivy@Example.test ", "editor", "first-request-key")));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.json.value("status", std::string()), std::string("sent"));
        QVERIFY(answer.json["invitationId"].is_string());
        // The fallback is the opposite of the expected value, so an answer without "idempotent"
        // fails instead of passing by default.
        QCOMPARE(answer.json.value("idempotent", true), false);
        const QDateTime expires = QDateTime::fromString(QString::fromStdString(answer.json["expiresAt"].get<std::string>()), Qt::ISODateWithMs);
        QVERIFY(expires.isValid());
        QVERIFY(expires > QDateTime::currentDateTimeUtc().addDays(6));

        const QStringList files = mails();
        QCOMPARE(files.size(), 1);
        const QString mail = readMail(files.first());
        // It holds a secret link: readable by the operator only.
        QCOMPARE(QFileInfo(files.first()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        // The line breaks on both sides pin a complete header line, so the address cannot carry a
        // display name or extra text. It also means To is not the first header.
        QVERIFY2(mail.contains(QStringLiteral("\r\nTo: <ivy@example.test>\r\n")), qPrintable(mail));
        QVERIFY(mail.contains(QStringLiteral("Subject: ")));
        QVERIFY(mail.contains(QStringLiteral("Sunday Band")));
        QVERIFY(mail.contains(QStringLiteral(" as editor.")));
        // The token must be exactly 43 URL-safe characters and end its line. A longer token, or a
        // full stop after the link, would not match. The captured text is reused for the app link
        // and the preview.
        const QRegularExpressionMatch link =
            QRegularExpression(QStringLiteral("https://songs\\.example\\.test/invite/([A-Za-z0-9_-]{43})\\r\\n")).match(mail);
        QVERIFY2(link.hasMatch(), qPrintable(mail));
        QVERIFY(mail.contains(QStringLiteral("marvola://invite/") + link.captured(1)));

        // The link in the mail is the invitation's, and it is recorded as delivered.
        HttpCall preview;
        // No bearer is given: the token from the link has to be enough to see the invitation.
        preview.method = "POST";
        preview.path = QStringLiteral("/rest/v1/rpc/preview_workspace_invitation");
        preview.body = QByteArray::fromStdString(Json{{"invitation_token", link.captured(1).toStdString()}}.dump());
        const HttpAnswer previewed = m_server.call(preview);
        QCOMPARE(previewed.status, 200);
        QCOMPARE(previewed.json.at(0).value("availability", std::string()), std::string("available"));
        QCOMPARE(previewed.json.at(0).value("workspace_name", std::string()), std::string("Sunday Band"));
        const Json delivered = m_server.database().query(
            QStringLiteral("SELECT email_delivered_at IS NOT NULL AS delivered FROM public.workspace_invitations WHERE id = $1"),
            {QString::fromStdString(answer.json["invitationId"].get<std::string>())});
        QCOMPARE(delivered.at(0)["delivered"], Json(true));
    }

    // Asks again with the key ownerInvitesByMail used, this time with the address already in lower
    // case and without the space. It must count as the same request: the answer is "sent" again,
    // marked idempotent, and the folder still holds one mail.
    void sameKeySendsOnce()
    {
        const HttpAnswer answer = m_server.call(invitationCall(invitation("ivy@example.test", "editor", "first-request-key")));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.json.value("status", std::string()), std::string("sent"));
        QCOMPARE(answer.json.value("idempotent", false), true);
        QVERIFY(answer.json["expiresAt"].is_string());
        QCOMPARE(mails().size(), 1);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("caller"); // owner, member, signedOut
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // Builds a well-formed request for this workspace, so a row differs only in what it
        // passes. The rows below that need broken JSON or missing members write their bytes by
        // hand.
        const auto body = [this](const char *email, const char *role, const char *key) {
            return QByteArray::fromStdString(invitation(email, role, key).dump());
        };
        QTest::newRow("member") << "member" << QByteArray("POST") << body("a@example.test", "member", "member-key-1") << 403
                                << "not_authorized";
        // The publishable key is sent as the bearer, so there is an authorization header but no
        // user behind it. The code is the function's text "not_authorized", not the numeric 401
        // that the gateway puts in its own refusals.
        QTest::newRow("signed out") << "signedOut" << QByteArray("POST") << body("a@example.test", "member", "anon-key-1") << 401
                                    << "not_authorized";
        QTest::newRow("ownership") << "owner" << QByteArray("POST") << body("a@example.test", "owner", "owner-key-1") << 400
                                   << "invalid_request";
        QTest::newRow("bad address") << "owner" << QByteArray("POST") << body("not-an-address", "member", "address-key-1")
                                     << 400 << "invalid_request";
        QTest::newRow("short key") << "owner" << QByteArray("POST") << body("a@example.test", "member", "short") << 400
                                   << "invalid_request";
        QTest::newRow("key of another request") << "owner" << QByteArray("POST")
                                                << body("other@example.test", "editor", "first-request-key") << 400
                                                << "invalid_request";
        QTest::newRow("malformed JSON") << "owner" << QByteArray("POST") << QByteArray(R"({"organizationId":)") << 400
                                        << "invalid_request";
        QTest::newRow("not an object") << "owner" << QByteArray("POST") << QByteArray("[1, 2]") << 400 << "invalid_request";
        QTest::newRow("missing member") << "owner" << QByteArray("POST") << QByteArray(R"({"email":"a@example.test"})") << 400
                                        << "invalid_request";
        QTest::newRow("not a workspace id") << "owner" << QByteArray("POST")
                                            << QByteArray(R"({"organizationId":"x","email":"a@example.test","role":"member","idempotencyKey":"xid-key-1"})")
                                            << 400 << "invalid_request";
        QTest::newRow("GET") << "owner" << QByteArray("GET") << QByteArray() << 405 << "method_not_allowed";
        // Leading spaces are legal in JSON, so these 70002 bytes would parse as an empty object.
        // The size is what must be refused, with 413 and not 400.
        QTest::newRow("too large") << "owner" << QByteArray("POST") << QByteArray(70000, ' ') + "{}" << 413
                                   << "payload_too_large";
    }
    void refusals()
    {
        QFETCH(QString, caller);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        // Earlier slots have left mail in the folder, so the check is that the count does not
        // move, not that it is zero.
        const qsizetype before = mails().size();
        HttpCall call = invitationCall(Json::object());
        call.method = method;
        // The body is replaced as raw bytes because some rows are not JSON at all and could not
        // pass through invitationCall's argument.
        call.body = body;
        if (caller == "member")
            call.bearer = m_server.accessToken(m_member);
        else if (caller == "signedOut")
            call.bearer = m_server.publishableKey();
        const HttpAnswer answer = m_server.call(call);
        QCOMPARE(answer.status, status);
        QCOMPARE(QString::fromStdString(answer.json.value("code", std::string())), code);
        QVERIFY(answer.json["message"].is_string());
        QCOMPARE(mails().size(), before);
    }

    // A mail that cannot be written is reported, recorded as failed, and the
    // same request sends it later with a new link.
    void failedDeliveryIsRetried()
    {
        const QString folder = QDir(m_server.dataDirectory()).filePath(QStringLiteral("mail"));
        const QString aside = folder + QStringLiteral("-aside");
        QVERIFY(QDir().rename(folder, aside));
        {
            // An ordinary file now stands where the mail folder was, so no mail can be created
            // under that path. The inner scope closes the file before the request is sent.
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        const Json request = invitation("rae@example.test", "music_director", "retry-request-key");
        const HttpAnswer failed = m_server.call(invitationCall(request));
        // The folder is put back before the answer is checked. A failing QCOMPARE leaves the slot
        // at once, and the folder would otherwise stay aside for the slots that follow.
        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().rename(aside, folder));
        QCOMPARE(failed.status, 502);
        QCOMPARE(failed.json.value("code", std::string()), std::string("email_delivery_failed"));
        const Json outbox = m_server.database().query(
            QStringLiteral("SELECT state, last_error IS NOT NULL AS has_error FROM public.invitation_email_outbox "
                           "WHERE recipient_email = 'rae@example.test'"));
        QCOMPARE(outbox.at(0)["state"], Json("failed"));
        QCOMPARE(outbox.at(0)["has_error"], Json(true));

        // The same key does not replay the failure: since nothing was delivered, the request is
        // carried out again and now answers "sent".
        const HttpAnswer retried = m_server.call(invitationCall(request));
        QCOMPARE(retried.status, 200);
        QCOMPARE(retried.json.value("status", std::string()), std::string("sent"));
        // One mail is ivy's from the earlier slot, the other is this retry. The failed attempt
        // must have left none behind.
        QCOMPARE(mails().size(), 2);
        bool found = false;
        for (const QString &file : mails())
            found = found || readMail(file).contains(QStringLiteral("To: <rae@example.test>\r\n"));
        QVERIFY(found);
    }

    // A database function may choose its HTTP status without raising; what it
    // did is committed (here: a failed invitation code look-up is counted).
    void rpcAnswersTheStatusAFunctionChose()
    {
        // Counts the look-ups recorded against the member's own bucket. It is called before and
        // after the request, so only the difference matters.
        const auto failures = [this] {
            return m_server.database()
                .query(QStringLiteral("SELECT count(*)::int AS n FROM public.rate_limit_events WHERE bucket = $1"),
                       {QStringLiteral("lookup:account:") + m_member})
                .at(0)["n"]
                .get<int>();
        };
        const int before = failures();
        HttpCall call;
        call.method = "POST";
        call.path = QStringLiteral("/rest/v1/rpc/accept_organization_invitation");
        // The token has the length and alphabet that the mailed links have, but belongs to no
        // invitation.
        call.body = QByteArray::fromStdString(Json{{"invitation_token", std::string(43, 'Q')}}.dump());
        call.bearer = m_server.accessToken(m_member);
        const HttpAnswer answer = m_server.call(call);
        QCOMPARE(answer.status, 400);
        QCOMPARE(answer.json.value("code", std::string()), std::string("P0001"));
        QVERIFY(answer.json["message"].is_string());
        // An error raised in the function would have rolled the counting row back with the rest of
        // its transaction. The count going up by one shows that the 400 was answered and the work
        // still committed.
        QCOMPARE(failures(), before + 1);
    }

private:
    Json invitation(const char *email, const char *role, const char *key) const
    {
        return Json{{"organizationId", m_workspace.toStdString()}, {"email", email}, {"role", role}, {"idempotencyKey", key}};
    }

    // Gives a complete call that the owner is allowed to make. Tests change only the part they are
    // about, and a token is requested for each call, so none grows old during the run.
    HttpCall invitationCall(const Json &body) const
    {
        HttpCall call;
        call.method = "POST";
        call.path = QStringLiteral("/functions/v1/send-workspace-invitation");
        call.body = QByteArray::fromStdString(body.dump());
        call.bearer = m_server.accessToken(m_owner);
        return call;
    }

    // Reads the folder afresh on each call and takes only *.eml files, sorted by name. A folder
    // that does not exist gives an empty list, not an error.
    QStringList mails() const
    {
        const QDir folder(QDir(m_server.dataDirectory()).filePath(QStringLiteral("mail")));
        QStringList files;
        for (const QString &name : folder.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name))
            files << folder.filePath(name);
        return files;
    }

    // Opened without text translation, so the \r\n line ends that the header checks look for are
    // kept. A file that cannot be opened reads as empty, which makes those checks fail.
    static QString readMail(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll());
    }

    LocalServer m_server;
    QString m_owner;
    QString m_member;
    QString m_workspace;
};

// The main function makes a QCoreApplication, so no display is needed. The .moc file has to be
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestServerFunction)
#include "tst_server_function.moc"
