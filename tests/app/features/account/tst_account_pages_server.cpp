// The feedback repository and the members page against a real marvola-server
// and PostgreSQL: feedback rows land with their submitter and report (none
// when signed out); the owner lists the members of a workspace, makes a
// member an editor, suspends them and removes them, each change checked in
// the database.

#include "app/core/platform/deep_link_source.h"
#include "app/core/platform/preferences_store.h"
#include "app/core/platform/secure_storage.h"
#include "app/data/remote/feedback_repository.h"
#include "app/data/remote/qt_backend_client.h"
#include "app/data/remote/supabase_organization_repository.h"
#include "app/features/account/organization_members_page.h"
#include "backend/support/local_server.h"
#include "../../data/remote/run_task.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace marvola;
using namespace marvola::testing;

namespace {

// Both accounts of the run sign up with this password. No test signs in a second time, so it is
// needed only inside signUp().
const QString password = QStringLiteral("correct horse");

// One user with stores of their own, so that two clients in the same process keep separate
// sessions. The client is handed the three stores, and both repositories are handed the client.
// Members are destroyed in reverse order, so the repositories go first, then the client, then the
// stores; keep the declarations in this order. Accounts from signUp() live behind a unique_ptr, so
// the addresses passed on stay the same when ownership moves.
struct Account {
    InMemoryPreferencesStore preferences;
    InMemorySecureStorage secrets;
    InMemoryDeepLinkSource links;
    std::unique_ptr<QtBackendClient> client;
    std::unique_ptr<SupabaseOrganizationRepository> organizations;
    std::unique_ptr<SupabaseFeedbackRepository> feedback;
    QString userId;
};

// Runs what is already queued; it doesn't wait for the network. Handling one event can post
// another, or call deleteLater(), hence several turns.
void settle()
{
    for (int turn = 0; turn < 4; ++turn) {
        QCoreApplication::processEvents();
        // processEvents() leaves deferred deletions alone when no event loop is running, so they
        // are sent here by name. Without this, objects released with deleteLater() would still be
        // found as children.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Runs a task to its end and turns the outcome into one string, so a single QCOMPARE covers
// success and failure: "ok", or the type name and message, as in "UserFacingException: Your
// feedback is too long or contains an invalid value.". Exceptions that are not an Error pass
// through to the caller.
QString errorOf(QCoro::Task<void> task)
{
    try {
        runTask(std::move(task));
        return QStringLiteral("ok");
    } catch (const Error &error) {
        return QString(error.typeName()) + QStringLiteral(": ") + error.message();
    }
}

} // namespace

// The tests share one server, one database and two accounts, and they run in the order of the
// slots. The feedback tests count rows across each other: one after the first, two after the
// second, still two after the third. Moving a slot, or adding one that submits feedback, changes
// those numbers.
class TestAccountPagesServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void feedbackRowLandsWithItsSubmitter();
    void signedOutFeedbackHasNoSubmitter();
    void rejectedFeedbackKeepsNothing();
    void ownerManagesAMemberOnThePage();

private:
    std::unique_ptr<Account> signUp(const QString &email, const QString &displayName);
    nlohmann::json feedbackRows();
    nlohmann::json memberRow(const QString &organizationId, const QString &userId);

    // Declared before the accounts, so it is destroyed after them and their clients never outlive
    // the server object.
    LocalServer m_server;
    std::unique_ptr<Account> m_owner;
    std::unique_ptr<Account> m_guest;
};

// Builds the client, signs up over it, and only then creates the repositories, so a returned
// account has a session and a user id. It throws when the session is missing, because QVERIFY
// returns without a value and can't be used in a function that has a result.
std::unique_ptr<Account> TestAccountPagesServer::signUp(const QString &email, const QString &displayName)
{
    auto account = std::make_unique<Account>();
    BackendClientOptions options;
    options.url = m_server.url();
    options.publishableKey = m_server.publishableKey();
    options.appScheme = QStringLiteral("marvola");
    options.extraCaCertificates = m_server.tls().caCertificates();
    account->client = std::make_unique<QtBackendClient>(options, account->preferences, account->secrets,
                                                        &account->links);
    // The display name sent along here is what the members page shows later, for example "Ivan
    // Petrov".
    const AuthAnswer answer = runTask(account->client->auth().signUp(
        email, password, Json{{"display_name", displayName.toStdString()}}, QStringLiteral("marvola://auth-callback")));
    if (!answer.session)
        throw std::runtime_error("sign-up gave no session");
    account->userId = answer.session->user.id;
    AuthClient *auth = &account->client->auth();
    // The repository gets a function instead of a fixed id, so the user is looked up at each call
    // and is nullopt once nobody is signed in. The captured pointer belongs to the client, which
    // is destroyed after this repository.
    account->organizations = std::make_unique<SupabaseOrganizationRepository>(
        *account->client, [auth]() -> std::optional<QString> {
            const auto user = auth->currentUser();
            return user ? std::optional(user->id) : std::nullopt;
        });
    account->feedback = std::make_unique<SupabaseFeedbackRepository>(*account->client);
    return account;
}

// Reads the table directly, past the client under test. Sorting by creation time, then id, makes
// rows[0] the first submission and rows[1] the second.
nlohmann::json TestAccountPagesServer::feedbackRows()
{
    return m_server.database().query(QStringLiteral(
        "SELECT submitted_by::text AS submitted_by, feedback_type, message, contact_email, diagnostics_report "
        "FROM public.beta_feedback_submissions ORDER BY created_at, id"));
}

// Answers with a JSON array that is empty when the user has no row in the workspace; the removal
// check relies on that. The ids arrive as text and are cast to uuid inside the query.
nlohmann::json TestAccountPagesServer::memberRow(const QString &organizationId, const QString &userId)
{
    return m_server.database().query(
        QStringLiteral("SELECT role::text AS role, status::text AS status FROM public.organization_members "
                       "WHERE organization_id = $1::uuid AND user_id = $2::uuid"),
        {organizationId, userId});
}

void TestAccountPagesServer::initTestCase()
{
    // A named font and size replace the platform default, which differs between machines.
    QApplication::setFont(QFont(QStringLiteral("Noto Sans"), 10));
    // start() answers with an error text that is empty on success. The check must come before the
    // sign-ups, which need a running server; if it fails, Qt Test runs none of the test functions.
    const QString failure = m_server.start({QStringLiteral("--autoconfirm"), QStringLiteral("--password-hashing"),
                                            QStringLiteral("minimal"), QStringLiteral("--sign-in-rate-limit"),
                                            QStringLiteral("1000")});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    m_owner = signUp(QStringLiteral("olga@band.test"), QStringLiteral("Olga Ivanova"));
    m_guest = signUp(QStringLiteral("ivan@band.test"), QStringLiteral("Ivan Petrov"));
}

void TestAccountPagesServer::cleanupTestCase()
{
    // The clients go while the server object still exists, and settle() then carries out the
    // deletions they may have deferred.
    m_guest.reset();
    m_owner.reset();
    settle();
}

void TestAccountPagesServer::feedbackRowLandsWithItsSubmitter()
{
    const QString report = QStringLiteral("Marvola beta diagnostics\nEvents: 1\n2026-03-07T10:00:00Z | sync | songs | failed");
    QCOMPARE(errorOf(m_owner->feedback->submit(QStringLiteral("  olga@band.test "), report,
                                               QStringLiteral("  The reader froze on page 2.  "),
                                               BetaFeedbackType::bug)),
             QStringLiteral("ok"));
    const nlohmann::json rows = feedbackRows();
    QCOMPARE(rows.size(), std::size_t(1));
    // submit() takes no user id, so the submitter in the row can only stem from the signed-in
    // session.
    QCOMPARE(QString::fromStdString(rows[0]["submitted_by"].get<std::string>()), m_owner->userId);
    QCOMPARE(rows[0]["feedback_type"].get<std::string>(), std::string("bug"));
    QCOMPARE(rows[0]["message"].get<std::string>(), std::string("The reader froze on page 2."));
    QCOMPARE(rows[0]["contact_email"].get<std::string>(), std::string("olga@band.test"));
    QCOMPARE(QString::fromStdString(rows[0]["diagnostics_report"].get<std::string>()), report);
}

void TestAccountPagesServer::signedOutFeedbackHasNoSubmitter()
{
    // This account skips signUp(), so its client starts on empty stores and has no session.
    Account anonymous;
    BackendClientOptions options;
    options.url = m_server.url();
    options.publishableKey = m_server.publishableKey();
    options.appScheme = QStringLiteral("marvola");
    options.extraCaCertificates = m_server.tls().caCertificates();
    anonymous.client = std::make_unique<QtBackendClient>(options, anonymous.preferences, anonymous.secrets,
                                                         &anonymous.links);
    QVERIFY(!anonymous.client->auth().currentSession());
    SupabaseFeedbackRepository feedback(*anonymous.client);
    // A contact address of three blanks must end up as null in the row, not as an empty string.
    QCOMPARE(errorOf(feedback.submit(QStringLiteral("   "), QStringLiteral("Events: 0"),
                                     QStringLiteral("Please add a metronome"), BetaFeedbackType::feature)),
             QStringLiteral("ok"));
    const nlohmann::json rows = feedbackRows();
    QCOMPARE(rows.size(), std::size_t(2));
    QVERIFY(rows[1]["submitted_by"].is_null());
    QVERIFY(rows[1]["contact_email"].is_null());
    QCOMPARE(rows[1]["feedback_type"].get<std::string>(), std::string("feature"));
    QCOMPARE(rows[1]["diagnostics_report"].get<std::string>(), std::string("Events: 0"));
    anonymous.client.reset();
    settle();
}

void TestAccountPagesServer::rejectedFeedbackKeepsNothing()
{
    // The database refuses a message over 5,000 characters: the user reads why.
    QCOMPARE(errorOf(m_guest->feedback->submit(QString(), QString(), QString(5001, u'x'), BetaFeedbackType::general)),
             QStringLiteral("UserFacingException: Your feedback is too long or contains an invalid value."));
    // These are the rows of the two tests before this one, so the refused message of 5001
    // characters added none.
    QCOMPARE(feedbackRows().size(), std::size_t(2));
}

// One long sequence in which each step starts from the result of the last: the guest joins,
// becomes editor, is suspended and is removed, then the owner tries to step down. Each step acts
// through the widgets, waits for the page, and compares with the database.
void TestAccountPagesServer::ownerManagesAMemberOnThePage()
{
    // The second member joins through an invitation link.
    const QString band = runTask(m_owner->organizations->createOrganization(QStringLiteral("Sunday Band")));
    const WorkspaceInvitationLink link =
        runTask(m_owner->organizations->createWorkspaceInvitationLink(1, band, OrganizationRole::member));
    const InvitationAcceptanceResult joined =
        runTask(m_guest->organizations->acceptWorkspaceInvitation(link.rawToken));
    QCOMPARE(joined.outcome, InvitationAcceptanceOutcome::joined);

    // Put together by hand to match the workspace created above; the page is given the user's own
    // role instead of looking it up.
    const OrganizationMembership membership{band, QStringLiteral("Sunday Band"), OrganizationRole::owner,
                                            OrganizationKind::shared};
    OrganizationMembersPage page(m_owner->userId, membership, *m_owner->organizations);
    // Must still be at zero at the end: none of the changes, nor the refused one, may close the
    // page.
    QSignalSpy finished(&page, &OrganizationMembersPage::finished);
    page.resize(760, 560);
    page.show();
    // The page loads its members asynchronously. Loading can also end in an error, which is why
    // the message is checked before the counts.
    QTRY_VERIFY_WITH_TIMEOUT(!page.isLoading(), 20000);
    QVERIFY2(!page.errorMessage(), qPrintable(page.errorMessage().value_or(QString())));
    QCOMPARE(page.members().size(), 2);
    QCOMPARE(page.findChild<QLabel *>("members-count")->text(), QStringLiteral("2 members"));
    QWidget *ownerRow = page.findChild<QWidget *>("organization-member-" + m_owner->userId);
    QWidget *guestRow = page.findChild<QWidget *>("organization-member-" + m_guest->userId);
    QVERIFY(ownerRow && guestRow);
    QCOMPARE(ownerRow->findChild<QLabel *>("member-name")->text(), QStringLiteral("Olga Ivanova (you)"));
    QCOMPARE(guestRow->findChild<QLabel *>("member-name")->text(), QStringLiteral("Ivan Petrov"));
    QCOMPARE(guestRow->findChild<QLabel *>("member-role-label")->text(), QStringLiteral("Member"));

    // Looks the button up anew on each call, as the rows may have been rebuilt since the last
    // change. Only a visible dialog counts, because a closed one can remain a child of the page
    // until it is deleted. A null result is caught by the QVERIFY after each call.
    const auto editGuest = [&page, this]() -> EditOrganizationMemberDialog * {
        auto *button = page.findChild<QToolButton *>("member-edit-" + m_guest->userId);
        if (!button)
            return nullptr;
        button->click();
        for (auto *dialog : page.findChildren<EditOrganizationMemberDialog *>()) {
            if (dialog->isVisible())
                return dialog;
        }
        return nullptr;
    };

    // Editor.
    EditOrganizationMemberDialog *dialog = editGuest();
    QVERIFY(dialog);
    dialog->findChild<RoleComboBox *>("member-role")->setRole(OrganizationRole::editor);
    dialog->findChild<QPushButton *>("member-save")->click();
    // No busy user means that the change has ended, well or badly, so the error line is checked
    // next.
    QTRY_VERIFY_WITH_TIMEOUT(!page.busyUserId(), 20000);
    QVERIFY2(!page.errorMessage(), qPrintable(page.errorMessage().value_or(QString())));
    nlohmann::json row = memberRow(band, m_guest->userId);
    QCOMPARE(row[0]["role"].get<std::string>(), std::string("editor"));
    QCOMPARE(row[0]["status"].get<std::string>(), std::string("active"));
    settle();
    // Fetched again after settle(), since the earlier pointer may belong to a row that has been
    // replaced.
    guestRow = page.findChild<QWidget *>("organization-member-" + m_guest->userId);
    QCOMPARE(guestRow->findChild<QLabel *>("member-role-label")->text(), QStringLiteral("Editor"));

    // Suspended.
    dialog = editGuest();
    QVERIFY(dialog);
    // Index 1 is the suspended status, as the database check below confirms. The role isn't
    // touched and must remain the editor set before.
    dialog->findChild<QComboBox *>("member-status")->setCurrentIndex(1);
    dialog->findChild<QPushButton *>("member-save")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!page.busyUserId(), 20000);
    QVERIFY2(!page.errorMessage(), qPrintable(page.errorMessage().value_or(QString())));
    row = memberRow(band, m_guest->userId);
    QCOMPARE(row[0]["role"].get<std::string>(), std::string("editor"));
    QCOMPARE(row[0]["status"].get<std::string>(), std::string("suspended"));
    // The suspended member no longer sees the workspace.
    const auto guestWorkspaces = runTask(m_guest->organizations->listMemberships());
    QVERIFY(std::none_of(guestWorkspaces.cbegin(), guestWorkspaces.cend(),
                         [&band](const OrganizationMembership &m) { return m.organizationId == band; }));

    // Removed.
    dialog = editGuest();
    QVERIFY(dialog);
    // Removing takes two steps: this button only opens a confirmation, which is searched for until
    // it is visible.
    dialog->findChild<QPushButton *>("member-remove")->click();
    QDialog *confirm = nullptr;
    QTRY_VERIFY((confirm = [&page]() -> QDialog * {
        for (auto *found : page.findChildren<QDialog *>("member-remove-dialog")) {
            if (found->isVisible())
                return found;
        }
        return nullptr;
    }()));
    confirm->findChild<QPushButton *>("member-remove-confirm")->click();
    QTRY_COMPARE_WITH_TIMEOUT(page.members().size(), qsizetype(1), 20000);
    QVERIFY2(!page.errorMessage(), qPrintable(page.errorMessage().value_or(QString())));
    QVERIFY(memberRow(band, m_guest->userId).empty());
    // Lets a row released with deleteLater() disappear before the search for it.
    settle();
    QVERIFY(!page.findChild<QWidget *>("organization-member-" + m_guest->userId));
    QCOMPARE(page.findChild<QLabel *>("members-count")->text(), QStringLiteral("1 member"));

    // The last owner cannot demote themselves: the page stays open with the database's refusal.
    auto *ownEdit = page.findChild<QToolButton *>("member-edit-" + m_owner->userId);
    ownEdit->click();
    dialog = nullptr;
    // Same search as in editGuest, which is tied to the guest's button.
    for (auto *found : page.findChildren<EditOrganizationMemberDialog *>()) {
        if (found->isVisible())
            dialog = found;
    }
    QVERIFY(dialog);
    // The dialog for one's own membership offers no removal.
    QVERIFY(!dialog->findChild<QPushButton *>("member-remove"));
    dialog->findChild<RoleComboBox *>("member-role")->setRole(OrganizationRole::editor);
    dialog->findChild<QPushButton *>("member-save")->click();
    // Here the error is the expected end, so the wait is for its text. The line was empty after
    // the removal, so the message must come from this attempt.
    QTRY_VERIFY_WITH_TIMEOUT(page.errorMessage().has_value(), 20000);
    QCOMPARE(*page.errorMessage(), QStringLiteral("Assign another active owner before changing this owner."));
    QCOMPARE(finished.count(), 0);
    QCOMPARE(memberRow(band, m_owner->userId)[0]["role"].get<std::string>(), std::string("owner"));
}

QTEST_MAIN(TestAccountPagesServer)
#include "tst_account_pages_server.moc"
