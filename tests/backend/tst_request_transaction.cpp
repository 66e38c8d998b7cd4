// Each API request in one transaction under the caller's role and claims,
// against a real PostgreSQL with the project's migrations: row security
// decides what a caller sees, values never become SQL, and a failure undoes
// the whole request.

#include "backend/server/postgres.h"
#include "backend/server/rpc_call.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace marvola;
using namespace marvola::server;
using Json = nlohmann::json;

namespace {

// A terminate handler takes no arguments and cannot reach the test object, so the path is kept
// here. Empty means that there is no cluster to stop: before initTestCase has started one, and
// again once cleanupTestCase takes over.
QString clusterDirectory;

// A test that dies must not leave its cluster running.
[[noreturn]] void stopClusterAndAbort()
{
    // Runs the same stop command as cleanupTestCase. The abort after it is required, because a
    // terminate handler may not return.
    if (!clusterDirectory.isEmpty())
        QProcess::execute(QStringLiteral("bash"), {QStringLiteral(MARVOLA_BACKEND_DIR "/local/cluster"), "stop", clusterDirectory});
    std::abort();
}

// The claims a signed-in caller brings. The subject is what auth.uid() later reads, so a test can
// pass something that is not a user id, as hostileValuesStayValues does.
Json claimsFor(const QString &userId)
{
    return Json{{"sub", userId.toStdString()}, {"role", "authenticated"}, {"aud", "authenticated"}};
}

} // namespace

// The tests share one cluster, one superuser connection and the two users made in initTestCase.
// Each RequestTransaction borrows that connection, so its scope has to end before the connection
// is used directly or for another request; this is why many of them sit in a block of their own.
class TestRequestTransaction : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QProcess cluster;
        cluster.start(QStringLiteral("bash"), {QStringLiteral(MARVOLA_BACKEND_DIR "/local/cluster"), "start", m_dir.path()});
        // The script has to finish by itself once the cluster is up; two minutes leave room for
        // creating it and applying the migrations.
        QVERIFY(cluster.waitForFinished(120000));
        QVERIFY2(cluster.exitCode() == 0, cluster.readAllStandardError().constData());
        // Set only after the script succeeded, so cleanupTestCase never tries to stop a cluster
        // that did not start.
        m_started = true;
        // Filled in before the handler is installed, so the handler finds the path from its first
        // possible call.
        clusterDirectory = m_dir.path();
        std::set_terminate(stopClusterAndAbort);
        // A host that is a directory makes libpq connect through the Unix socket in it, so no port
        // is needed. The postgres superuser bypasses row security, which lets the tests check the
        // stored rows independently of what a caller may see.
        m_db = std::make_unique<PgConnection>(QStringLiteral("host=%1 user=postgres dbname=marvola").arg(m_dir.path()));
        // Two people, each with the personal workspace the sign-up trigger makes.
        for (const char *email : {"ana@example.com", "ben@example.com"}) {
            const Json row = m_db->query(QStringLiteral("INSERT INTO auth.users (email) VALUES ($1) RETURNING id"),
                                         {QString::fromLatin1(email)});
            m_users << QString::fromStdString(row[0]["id"].get<std::string>());
        }
    }

    void cleanupTestCase()
    {
        // The connection is closed before its server is stopped, and the path is cleared so that a
        // late terminate does not stop the cluster a second time.
        m_db.reset();
        clusterDirectory.clear();
        if (m_started)
            QProcess::execute(QStringLiteral("bash"), {QStringLiteral(MARVOLA_BACKEND_DIR "/local/cluster"), "stop", m_dir.path()});
    }

    void claimsAndRoleReachTheDatabase()
    {
        RequestTransaction request(*m_db, RequestRole::authenticated, claimsFor(m_users[0]));
        // Three separate effects are read back: the subject through auth.uid(), the role
        // PostgreSQL really runs the statement under, and the role named in the claims.
        const Json row = request.query(QStringLiteral("SELECT auth.uid()::text AS uid, current_user AS who, auth.role() AS role"))[0];
        QCOMPARE(QString::fromStdString(row["uid"].get<std::string>()), m_users[0]);
        QCOMPARE(row["who"], "authenticated");
        QCOMPARE(row["role"], "authenticated");
    }

    void rowSecurityDecidesWhatEachCallerSees()
    {
        const QString organizations = QStringLiteral("SELECT id::text FROM public.organizations");
        QStringList seen;
        for (const QString &user : m_users) {
            // Lives for one pass of the loop, so the first user's role and claims are gone from
            // the shared connection before the second user's request begins.
            RequestTransaction request(*m_db, RequestRole::authenticated, claimsFor(user));
            const Json rows = request.query(organizations);
            QCOMPARE(rows.size(), 1u); // their personal workspace only
            seen << QString::fromStdString(rows[0]["id"].get<std::string>());
        }
        QVERIFY(seen[0] != seen[1]);
        // Signed out, the table is not even readable.
        RequestTransaction anonymous(*m_db, RequestRole::anon, Json::object());
        try {
            anonymous.query(organizations);
            QFAIL("anon read the workspaces");
        } catch (const PgError &error) {
            // 42501 is PostgreSQL's insufficient_privilege. Row security alone would have answered
            // with an empty result, so this shows that the role lacks the right to the table
            // itself.
            QCOMPARE(error.code(), QStringLiteral("42501"));
        }
    }

    void hostileValuesStayValues()
    {
        const QString hostile = QStringLiteral("x'); DROP TABLE public.songs; --");
        {
            // The same text goes in as the subject and as a request header, the two ways a
            // caller's own values reach the session settings. The block ends the failed
            // transaction, as PostgreSQL refuses further statements in it until then.
            RequestTransaction request(*m_db, RequestRole::authenticated, claimsFor(hostile),
                                       Json{{"x-forwarded-for", hostile.toStdString()}});
            // The subject is not a uuid: the cast fails, with the database's code.
            try {
                request.query(QStringLiteral("SELECT auth.uid()"));
                QFAIL("a malformed subject was accepted");
            } catch (const PgError &error) {
                QCOMPARE(error.code(), QStringLiteral("22P02"));
            }
        }
        // to_regclass answers NULL for a missing table instead of raising an error, so the result
        // is a plain true or false.
        const Json rows = m_db->query(QStringLiteral("SELECT to_regclass('public.songs') IS NOT NULL AS present"));
        QCOMPARE(rows[0]["present"], true);
        // A parameter is text, whatever it holds.
        const Json echoed = m_db->query(QStringLiteral("SELECT $1::text AS value"), {hostile});
        QCOMPARE(QString::fromStdString(echoed[0]["value"].get<std::string>()), hostile);
    }

    void aFailureUndoesTheWholeRequest()
    {
        const QString count = QStringLiteral("SELECT count(*) AS n FROM public.beta_feedback_submissions");
        // Counted over the superuser connection, since callers may not read this table, and
        // compared with later counts so that the test does not depend on the table being empty.
        const auto before = m_db->query(count)[0]["n"].get<long long>();
        {
            RequestTransaction request(*m_db, RequestRole::authenticated, claimsFor(m_users[0]));
            request.query(QStringLiteral("INSERT INTO public.beta_feedback_submissions (submitted_by, feedback_type, message) "
                                         "VALUES ($1, 'bug', 'The pedal skips a song')"),
                          {m_users[0]});
            // The insert before it succeeded, so only the division by zero and the missing commit
            // can be the cause when the row is not there afterwards.
            QVERIFY_THROWS_EXCEPTION(PgError, request.query(QStringLiteral("SELECT 1/0")));
        } // not committed: rolled back
        QCOMPARE(m_db->query(count)[0]["n"].get<long long>(), before);
        {
            RequestTransaction request(*m_db, RequestRole::authenticated, claimsFor(m_users[0]));
            request.query(QStringLiteral("INSERT INTO public.beta_feedback_submissions (submitted_by, feedback_type, message) "
                                         "VALUES ($1, 'bug', 'The pedal skips a song')"),
                          {m_users[0]});
            request.commit();
        }
        QCOMPARE(m_db->query(count)[0]["n"].get<long long>(), before + 1);
        // Nobody may read feedback back, not even its author.
        RequestTransaction author(*m_db, RequestRole::authenticated, claimsFor(m_users[0]));
        QVERIFY_THROWS_EXCEPTION(PgError, author.query(QStringLiteral("SELECT * FROM public.beta_feedback_submissions")));
    }

    void errorsCarryThePlatformShape()
    {
        RequestTransaction request(*m_db, RequestRole::anon, Json::object());
        try {
            request.query(QStringLiteral("SELECT * FROM auth.users"));
            QFAIL("anon read the users");
        } catch (const PgError &error) {
            QCOMPARE(error.code(), QStringLiteral("42501"));
            QVERIFY(error.message().contains("permission denied"));
        }
    }

    void rpcByNamedArguments()
    {
        QString created;
        {
            RequestTransaction request(*m_db, RequestRole::authenticated, claimsFor(m_users[0]));
            // A hostile name is just a name.
            const RpcAnswer answer = callRpc(request, QStringLiteral("create_organization"),
                                             Json{{"organization_name", "The Band'); DROP TABLE public.songs; --"}});
            QVERIFY(!answer.noContent);
            QVERIFY(answer.body.is_string()); // a uuid, as the value itself
            created = QString::fromStdString(answer.body.get<std::string>());
            // Without the commit the new organization would be rolled back at the end of the block
            // and the second request would find no members.
            request.commit();
        }
        RequestTransaction request(*m_db, RequestRole::authenticated, claimsFor(m_users[0]));
        const RpcAnswer members = callRpc(request, QStringLiteral("list_organization_members"),
                                          Json{{"target_organization_id", created.toStdString()}});
        QVERIFY(members.body.is_array()); // a table: an array of objects
        QCOMPARE(members.body.size(), 1u);
        QCOMPARE(QString::fromStdString(members.body[0]["user_id"].get<std::string>()), m_users[0]);
        // The caller of create_organization is its single member and holds the owner role.
        QCOMPARE(members.body[0]["member_role"], "owner");
        const Json names = request.query(QStringLiteral("SELECT name FROM public.organizations WHERE id = $1::uuid"), {created});
        QCOMPARE(names[0]["name"], "The Band'); DROP TABLE public.songs; --");
        // A STABLE function answers its JSON, read-only.
        const RpcAnswer pulled = callRpc(request, QStringLiteral("pull_organization_songs"),
                                         Json{{"target_organization_id", created.toStdString()}});
        QVERIFY(pulled.body.is_object() || pulled.body.is_array());
        // Kept as the last statement of this transaction: after an error PostgreSQL accepts
        // nothing more in it.
        QVERIFY_THROWS_EXCEPTION(PgError, request.query(QStringLiteral("INSERT INTO public.beta_feedback_submissions "
                                                                      "(feedback_type, message) VALUES ('bug', 'x')")));
    }

    void rpcRefusals_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("code");
        // PGRST202 is PostgREST's code for a function that cannot be found. Name and argument
        // names are matched together, so a wrong name, a renamed argument, an extra argument and a
        // private function all end in the same answer.
        QTest::newRow("unknown function") << "no_such_function" << "{}" << "PGRST202";
        QTest::newRow("name with SQL") << "create_organization(organization_name => 'x'); --" << "{}" << "PGRST202";
        QTest::newRow("argument names differ") << "create_organization" << R"({"name": "x"})" << "PGRST202";
        QTest::newRow("an extra argument") << "create_organization" << R"({"organization_name": "x", "owner": "me"})"
                                           << "PGRST202";
        QTest::newRow("arguments not an object") << "create_organization" << R"(["x"])" << "PGRST100";
        // Here the function is found and the value is at fault, so the code comes from
        // PostgreSQL's uuid conversion and is passed on unchanged.
        QTest::newRow("not a uuid") << "list_organization_members" << R"({"target_organization_id": "nope"})" << "22P02";
        QTest::newRow("a private function") << "check_feedback_insert" << "{}" << "PGRST202";
    }
    void rpcRefusals()
    {
        QFETCH(QString, function);
        QFETCH(QString, arguments);
        QFETCH(QString, code);
        {
            RequestTransaction request(*m_db, RequestRole::authenticated, claimsFor(m_users[1]));
            try {
                callRpc(request, function, Json::parse(arguments.toStdString()));
                QFAIL("the call was accepted");
            } catch (const PgError &error) {
                QCOMPARE(error.code(), code);
            }
        } // rolled back
        // Asked on the same connection after the rollback, which also shows that a refused call
        // leaves it usable.
        const Json rows = m_db->query(QStringLiteral("SELECT to_regclass('public.songs') IS NOT NULL AS present"));
        QCOMPARE(rows[0]["present"], true);
    }

    void anUnreachableDatabaseSaysSo()
    {
        try {
            // The socket directory does not exist, so connecting fails in the constructor;
            // connect_timeout bounds the wait to two seconds.
            PgConnection nowhere(QStringLiteral("host=/nonexistent-socket-dir user=postgres dbname=marvola connect_timeout=2"));
            QFAIL("connected to nothing");
        } catch (const PgError &error) {
            QCOMPARE(error.code(), QStringLiteral("08006"));
            QVERIFY(error.message().startsWith("The database cannot be reached"));
        }
    }

private:
    // Declared before m_db and therefore destroyed after it, so a connection still open is closed
    // before the directory is removed.
    QTemporaryDir m_dir;
    bool m_started = false;
    std::unique_ptr<PgConnection> m_db;
    QStringList m_users;
};

QTEST_GUILESS_MAIN(TestRequestTransaction)
#include "tst_request_transaction.moc"
