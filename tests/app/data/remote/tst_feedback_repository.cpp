// The feedback repository over a scripted backend: what it refuses before any
// call, the row it writes, and which database refusals become the user's
// sentence.

#include "app/core/errors/backend_errors.h"
#include "app/data/remote/feedback_repository.h"
#include "app/data/remote/in_memory_auth_client.h"
#include "app/data/remote/scripted_backend_client.h"
#include "run_task.h"

#include <QtTest>

using namespace marvola;
using namespace marvola::testing;

namespace {

// "ok" or the failure's type and message.
QString outcomeOf(QCoro::Task<void> task)
{
    // Running the task inside the try matters, because the failure comes out of the wait, not out
    // of the call that created the task. Catching by const reference keeps the real error class,
    // so typeName tells a UserFacingException from a DatabaseError. Anything not derived from
    // Error leaves this function and fails the test.
    try {
        runTask(std::move(task));
        return QStringLiteral("ok");
    } catch (const Error &error) {
        return QString(error.typeName()) + QStringLiteral(": ") + error.message();
    }
}

} // namespace

class TestFeedbackRepository : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void typesHaveTheirStoredTextsAndLabels();
    void inputIsCheckedBeforeAnyCall_data();
    void inputIsCheckedBeforeAnyCall();
    void writesOneRowWithTheSubmitter();
    void signedOutRowHasNoSubmitter();
    void databaseRefusalsAreMapped_data();
    void databaseRefusalsAreMapped();

private:
    // Declared in the order they are built, since the client refers to the auth client and the
    // repository to the client. m_rows collects the bodies accepted by the scripted table in init,
    // in call order.
    std::unique_ptr<InMemoryAuthClient> m_auth;
    std::unique_ptr<ScriptedBackendClient> m_client;
    std::unique_ptr<SupabaseFeedbackRepository> m_repository;
    QList<Json> m_rows;
};

void TestFeedbackRepository::init()
{
    m_auth = std::make_unique<InMemoryAuthClient>();
    m_client = std::make_unique<ScriptedBackendClient>(*m_auth);
    m_repository = std::make_unique<SupabaseFeedbackRepository>(*m_client);
    m_rows.clear();
    // Stands in for the table and records what is inserted. The repository has to insert without
    // asking for rows back. Any other request becomes a DatabaseError without a code, which submit
    // lets through, so the test sees a failure where it expects ok.
    m_client->onTable(SupabaseFeedbackRepository::table, [this](const TableRequest &request) {
        if (request.method != TableRequest::Method::insert || request.returnRows)
            throw DatabaseError(QStringLiteral("unexpected request"));
        m_rows << request.body;
        return Json();
    });
}

// Reverse order of init: the repository goes before the client it uses, and the client before the
// auth client.
void TestFeedbackRepository::cleanup()
{
    m_repository.reset();
    m_client.reset();
    m_auth.reset();
}

void TestFeedbackRepository::typesHaveTheirStoredTextsAndLabels()
{
    // The order is checked as well as the content; the two text lists below follow it position by
    // position.
    QCOMPARE(allFeedbackTypes(), (QList{BetaFeedbackType::bug, BetaFeedbackType::feature, BetaFeedbackType::general}));
    QStringList stored;
    QStringList labels;
    for (BetaFeedbackType type : allFeedbackTypes()) {
        stored << databaseValue(type);
        labels << feedbackTypeLabel(type);
    }
    QCOMPARE(stored, (QStringList{"bug", "feature", "general"}));
    QCOMPARE(labels, (QStringList{"Bug report", "Feature suggestion", "General feedback"}));
}

void TestFeedbackRepository::inputIsCheckedBeforeAnyCall_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("contact");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("storedContact"); // "null" for none
    const QString noMessage = QStringLiteral("UserFacingException: Tell us what you would like to share.");
    const QString badContact = QStringLiteral("UserFacingException: Enter a valid contact email address.");
    // 315 letters and the five characters of @b.io make 320, the longest contact accepted. The 321
    // row puts one more letter in front, so nothing but the length differs.
    const QString at320 = QString(315, u'a') + QStringLiteral("@b.io");
    QTest::newRow("empty message") << "" << "" << noMessage << "";
    // Blanks, line breaks, tabs and U+FEFF count as nothing. The contact in this row is valid, so
    // the refusal can come from the message alone.
    QTest::newRow("blank message") << " \n\t\uFEFF" << "ana@example.com" << noMessage << "";
    // A contact of blanks is the same as no contact: it is stored as null and does not fail the
    // address check.
    QTest::newRow("blank contact is none") << "Hi" << "   " << "ok" << "null";
    QTest::newRow("empty contact is none") << "Hi" << "" << "ok" << "null";
    QTest::newRow("contact without @") << "Hi" << "name" << badContact << "";
    QTest::newRow("contact of 320 characters") << "Hi" << at320 << "ok" << at320;
    QTest::newRow("contact of 321 characters") << "Hi" << (u'a' + at320) << badContact << "";
    QTest::newRow("contact trimmed") << "Hi" << "  ana@example.com " << "ok" << "ana@example.com";
}

void TestFeedbackRepository::inputIsCheckedBeforeAnyCall()
{
    QFETCH(QString, message);
    QFETCH(QString, contact);
    QFETCH(QString, outcome);
    QFETCH(QString, storedContact);
    // submit is given the contact first and the message third; swapping two of these texts would
    // still compile.
    QCOMPARE(outcomeOf(m_repository->submit(contact, QStringLiteral("report"), message, BetaFeedbackType::bug)),
             outcome);
    // A refused input must not reach the backend, so the recorded calls are checked as well as the
    // sentence. Accepted rows go on to compare the stored contact.
    if (outcome != "ok") {
        QVERIFY(m_client->calls().isEmpty());
        return;
    }
    QCOMPARE(m_rows.size(), 1);
    const Json &stored = m_rows[0]["contact_email"];
    if (storedContact == "null")
        QVERIFY(stored.is_null());
    else
        QCOMPARE(QString::fromStdString(stored.get<std::string>()), storedContact);
}

void TestFeedbackRepository::writesOneRowWithTheSubmitter()
{
    const AuthUser user = m_auth->addUser(QStringLiteral("ana@example.com"), QStringLiteral("correct horse"));
    m_auth->setSession(m_auth->makeSession(user));
    // The message is sent trimmed, the empty contact as null, and the report unchanged with its
    // line break. The submitter is the id of the session's user, not something passed to submit.
    QCOMPARE(outcomeOf(m_repository->submit(QString(), QStringLiteral("Marvola beta diagnostics\nEvents: 0"),
                                            QStringLiteral("  The reader froze.  "), BetaFeedbackType::feature)),
             QStringLiteral("ok"));
    QCOMPARE(m_client->calls().size(), 1);
    QCOMPARE(m_client->calls()[0].name, QStringLiteral("beta_feedback_submissions"));
    const Json expected{{"submitted_by", user.id.toStdString()},
                        {"feedback_type", "feature"},
                        {"message", "The reader froze."},
                        {"contact_email", nullptr},
                        {"diagnostics_report", "Marvola beta diagnostics\nEvents: 0"}};
    // value(0) gives a null Json if no row was written, so a missing insert shows up as a failed
    // comparison instead of an access past the end.
    QCOMPARE(QString::fromStdString(m_rows.value(0).dump()), QString::fromStdString(expected.dump()));
}

void TestFeedbackRepository::signedOutRowHasNoSubmitter()
{
    // No session is set here. Feedback is still accepted, and the submitter is sent as an explicit
    // null, which at would miss if the member were left out.
    QCOMPARE(outcomeOf(m_repository->submit(QStringLiteral("a@b.c"), QString(), QStringLiteral("Hi"),
                                            BetaFeedbackType::general)),
             QStringLiteral("ok"));
    QVERIFY(m_rows.value(0).at("submitted_by").is_null());
    QCOMPARE(m_rows.value(0).at("feedback_type").get<std::string>(), std::string("general"));
}

void TestFeedbackRepository::databaseRefusalsAreMapped_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("outcome");
    const QString tooLong = QStringLiteral("UserFacingException: Your feedback is too long or contains an invalid value.");
    // The two codes of PostgreSQL for an invalid parameter and for a text too long share one
    // sentence. Other codes, a missing code and network failures below keep their own type and
    // message.
    QTest::newRow("22023") << "22023" << tooLong;
    QTest::newRow("22001") << "22001" << tooLong;
    QTest::newRow("42501 passes") << "42501" << "DatabaseError: refused";
    QTest::newRow("no code passes") << "" << "DatabaseError: refused";
    QTest::newRow("network passes") << "network" << "NetworkError: Host unreachable";
}

void TestFeedbackRepository::databaseRefusalsAreMapped()
{
    QFETCH(QString, code);
    QFETCH(QString, outcome);
    // Replaces the table handler of init for this row. The code is captured by value, and an empty
    // one stands for an error that carries no code.
    m_client->onTable(SupabaseFeedbackRepository::table, [code](const TableRequest &) -> Json {
        if (code == "network")
            throw NetworkError(QStringLiteral("Host unreachable"));
        throw DatabaseError(QStringLiteral("refused"), code.isEmpty() ? std::nullopt : std::optional(code));
    });
    QCOMPARE(outcomeOf(m_repository->submit(QString(), QString(), QStringLiteral("Hi"), BetaFeedbackType::bug)),
             outcome);
}

QTEST_GUILESS_MAIN(TestFeedbackRepository)
#include "tst_feedback_repository.moc"
