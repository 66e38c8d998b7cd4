// The workspace invitations page against a real marvola-server and
// PostgreSQL: the owner sends an e-mail invitation (read back from the
// server's mail folder), creates a link, sees both in Manage and revokes the
// e-mail one; another user joins through the link.

#include "app/core/platform/deep_link_source.h"
#include "app/core/platform/preferences_store.h"
#include "app/core/platform/secure_storage.h"
#include "app/core/platform/share_sheet.h"
#include "app/data/remote/cached_organization_repository.h"
#include "app/data/remote/qt_backend_client.h"
#include "app/data/remote/supabase_organization_repository.h"
#include "app/features/account/email_invitation_form.h"
#include "app/features/account/invitation_widgets.h"
#include "app/features/account/managed_invitations_view.h"
#include "app/features/account/workspace_invitations_page.h"
#include "app/features/account/workspace_link_form.h"
#include "backend/support/local_server.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace marvola;
using namespace marvola::testing;

namespace {

// Upper bound in milliseconds for waits that depend on a server round trip. The waiting macros
// poll, so a quick answer ends the wait early.
constexpr int serverWait = 30000;

// Where drive() leaves the result of a call for valueOf() to pick up. Once done is true, either
// value is set or the call threw and error holds its text.
template <typename T>
struct Outcome {
    bool done = false;
    std::optional<T> value;
    QString error;
};

// Turns a coroutine's end into a flag that ordinary code can wait for. The shared pointer is taken
// by value so that the coroutine keeps its own reference: if valueOf() has already given up, a
// late answer still writes to live memory.
template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        outcome->value = co_await task;
    } catch (const std::exception &error) {
        // The Task returned by drive() is dropped, so an exception left inside it would go unseen.
        // Its text is kept for valueOf() to throw again.
        outcome->error = QString::fromUtf8(error.what());
    }
    // Set last and on both paths, because valueOf() reads value and error as soon as it sees this
    // flag.
    outcome->done = true;
}

// The value of a repository call, or a test failure with its error.
template <typename T>
T valueOf(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<Outcome<T>>();
    // A QCoro task starts at once and runs on after its Task object is destroyed, so the return
    // value can be dropped here.
    drive(std::move(task), outcome);
    // Runs the event loop while waiting. A plain blocking wait would also stop the events the call
    // needs to finish.
    if (!QTest::qWaitFor([&] { return outcome->done; }, 60000))
        throw std::runtime_error("the call did not finish");
    // Finished without a value means the call threw, even if its message was empty.
    if (!outcome->value)
        throw std::runtime_error(outcome->error.toStdString());
    return *outcome->value;
}

// Lets queued work and deleteLater() calls take effect. Deferred deletes are sent explicitly
// because processEvents() can leave them queued, and the loop takes several turns because handling
// one event may post another.
void settle()
{
    for (int turn = 0; turn < 4; ++turn) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Everything one signed-in user needs. Members are destroyed in reverse order, so cached goes
// before the repository it wraps, then the client, and last the stores the client was given. Keep
// this order when adding members.
struct Account {
    InMemoryPreferencesStore preferences;
    InMemorySecureStorage secrets;
    InMemoryDeepLinkSource links;
    std::unique_ptr<QtBackendClient> client;
    std::unique_ptr<SupabaseOrganizationRepository> repository;
    std::unique_ptr<CachedOrganizationRepository> cached;
};

// Gives an empty string for a null widget or a missing label, so that a comparison fails with a
// readable message instead of crashing. The search goes through all descendants.
QString labelText(QWidget *within, const QString &name)
{
    auto *label = within ? within->findChild<QLabel *>(name) : nullptr;
    return label ? label->text() : QString();
}

} // namespace

class TestWorkspaceInvitationsServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void ownerInvitesByMailAndLinkAndAGuestJoins();

private:
    std::unique_ptr<Account> signUp(const QString &email);
    QStringList mails() const;

    // Started once in initTestCase(). The accounts are locals of the test method, so they are gone
    // before the server is.
    LocalServer m_server;
};

// Builds the layers from the bottom up: client, sign-up, repository, cache. It throws on failure,
// as valueOf() does, so a returned account has a session.
std::unique_ptr<Account> TestWorkspaceInvitationsServer::signUp(const QString &email)
{
    // Lives on the heap so that its address stays the same when the pointer is returned. The
    // client and the cache are handed members of this object.
    auto account = std::make_unique<Account>();
    BackendClientOptions options;
    options.url = m_server.url();
    options.publishableKey = m_server.publishableKey();
    options.appScheme = QStringLiteral("marvola");
    options.extraCaCertificates = m_server.tls().caCertificates();
    account->client = std::make_unique<QtBackendClient>(options, account->preferences, account->secrets,
                                                        &account->links);
    const AuthAnswer answer = valueOf(account->client->auth().signUp(
        email, QStringLiteral("correct horse"), Json{{"display_name", "Player"}}, QStringLiteral("marvola://auth-callback")));
    // The server is started with --autoconfirm, so sign-up is expected to give a session without a
    // confirmation step.
    if (!answer.session)
        throw std::runtime_error("sign-up gave no session");
    // The lambda below holds this plain pointer. It stays valid as long as the account keeps its
    // client, and the user is looked up on each call, so a later change of user is seen.
    AuthClient *auth = &account->client->auth();
    auto currentUser = [auth]() -> std::optional<QString> {
        const auto user = auth->currentUser();
        return user ? std::optional(user->id) : std::nullopt;
    };
    account->repository = std::make_unique<SupabaseOrganizationRepository>(*account->client, currentUser);
    account->cached = std::make_unique<CachedOrganizationRepository>(*account->repository, currentUser,
                                                                     OrganizationMembershipCache(account->preferences));
    return account;
}

// Full paths of the stored mails, sorted by file name. A folder that does not exist gives an empty
// list, so this can be called before the first mail is sent.
QStringList TestWorkspaceInvitationsServer::mails() const
{
    const QDir folder(QDir(m_server.dataDirectory()).filePath(QStringLiteral("mail")));
    QStringList files;
    for (const QString &name : folder.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name))
        files << folder.filePath(name);
    return files;
}

void TestWorkspaceInvitationsServer::initTestCase()
{
    QApplication::setFont(QFont(QStringLiteral("Noto Sans"), 10));
    // start() returns an error text, and an empty one means success. The site URL given here is
    // the base that the invitation link in the mail must have.
    const QString failure = m_server.start({QStringLiteral("--autoconfirm"), QStringLiteral("--password-hashing"),
                                            QStringLiteral("minimal"), QStringLiteral("--site-url"),
                                            QStringLiteral("https://songs.example.test/")});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestWorkspaceInvitationsServer::cleanupTestCase()
{
    settle();
}

// The steps build on each other: the tokens read here are used later by the guest, and the exact
// counts of mails, refreshes and cards hold only in this order. The guest calls its plain
// repository, so its answers do not pass through the cached one.
void TestWorkspaceInvitationsServer::ownerInvitesByMailAndLinkAndAGuestJoins()
{
    std::unique_ptr<Account> owner = signUp(QStringLiteral("olga@band.test"));
    std::unique_ptr<Account> guest = signUp(QStringLiteral("ivan@band.test"));
    const QString bandId = valueOf(owner->cached->createOrganization(QStringLiteral("Harbour Band")));
    // Creating the band returns only its id, while the page needs the membership. If the id is not
    // listed, band stays empty and the name check fails.
    OrganizationMembership band;
    for (const OrganizationMembership &membership : valueOf(owner->cached->listMemberships())) {
        if (membership.organizationId == bandId)
            band = membership;
    }
    QCOMPARE(band.organizationName, QStringLiteral("Harbour Band"));
    QVERIFY(band.canInviteMembers());

    // share and finished are declared before the window, so they outlive the page that points to
    // one and the connection that writes to the other.
    InMemoryShareSheet share;
    QList<bool> finished;
    auto window = std::make_unique<QWidget>();
    window->resize(900, 760);
    auto *layout = new QVBoxLayout(window.get());
    auto *page = new WorkspaceInvitationsPage(band, *owner->cached, &share, window.get());
    layout->addWidget(page);
    connect(page, &WorkspaceInvitationsPage::finished, window.get(), [&finished](bool legacy) { finished << legacy; });
    window->show();
    // The manage tab's first list: nothing yet.
    QTRY_VERIFY_WITH_TIMEOUT(page->managedView()->invitations().has_value(), serverWait);
    // The wait above tells "no list has arrived" (no value) from "an empty list has arrived", so
    // this cannot pass before the first answer.
    QVERIFY(page->managedView()->invitations()->isEmpty());
    QVERIFY(page->managedView()->errorMessage().isEmpty());

    // E-mail: the mail goes to the sink with a single-use link.
    QCOMPARE(mails().size(), 0);
    page->findChild<QLineEdit *>("invite-email-address")->setText(QStringLiteral(" Nora@Band.test "));
    page->findChild<QComboBox *>("invite-email-role")->setCurrentIndex(1);
    page->findChild<QPushButton *>("invite-email-submit")->click();
    QTRY_VERIFY_WITH_TIMEOUT(page->findChild<QWidget *>("invite-email-success")->isVisible(), serverWait);
    QCOMPARE(labelText(page, "invite-email-sent-line"), QStringLiteral("Nora@Band.test will join as Editor."));
    QVERIFY(labelText(page, "invite-email-sent-expiry").startsWith(QStringLiteral("Expires ")));
    const std::optional<Timestamp> expiresAt = page->emailForm()->result()->expiresAt;
    QVERIFY(expiresAt);
    // Seven days are 604800 seconds. With 604790 seconds left the difference is 10, well within
    // the ten minutes allowed for slow runs.
    const qint64 secondsLeft = (expiresAt->microsecondsSinceEpoch() - Timestamp::now().microsecondsSinceEpoch()) / 1000000;
    QVERIFY2(qAbs(secondsLeft - 7 * 24 * 3600) < 600, qPrintable(QString::number(secondsLeft)));
    QCOMPARE(labelText(page, "invite-email-sent-expiry"),
             QStringLiteral("Expires ") + formatInvitationDate(*expiresAt) + u'.');
    // Checked without waiting, so the mail must already be in the folder when the page shows
    // success.
    QCOMPARE(mails().size(), 1);
    QFile mail(mails().front());
    QVERIFY(mail.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(mail.readAll());
    QVERIFY2(text.contains(QStringLiteral("To: <nora@band.test>")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Harbour Band")), qPrintable(text));
    const QRegularExpressionMatch link =
        QRegularExpression(QStringLiteral("https://songs\\.example\\.test/invite/([A-Za-z0-9_-]{43})")).match(text);
    QVERIFY2(link.hasMatch(), qPrintable(text));
    // Only the token part of the link is kept. The same token is previewed now and again after the
    // invitation is revoked.
    const QString mailToken = link.captured(1);
    // The guest can preview an invitation addressed to someone else, and doing so must not use it
    // up: its card still says Active further down.
    QCOMPARE(valueOf(guest->repository->previewWorkspaceInvitation(mailToken)).availability,
             InvitationAvailability::available);

    // Link: three joins as a member.
    page->tabs()->setCurrentIndex(1);
    auto *limit = page->findChild<QLineEdit *>("invite-link-custom-limit");
    // This limit is the base of the later counts: 0 of 3 now, then 1 of 3 with 2 remaining once
    // the guest has joined.
    limit->setText(QStringLiteral("3"));
    page->findChild<QPushButton *>("invite-link-create")->click();
    QTRY_VERIFY_WITH_TIMEOUT(page->linkForm()->link().has_value(), serverWait);
    const QString url = labelText(page, "invite-link-url");
    const QString linkToken = page->linkForm()->link()->rawToken;
    QCOMPARE(url, workspaceInvitationUri(linkToken).toString());
    QVERIFY(labelText(page, "invite-link-summary").startsWith(QStringLiteral("Member \u2022 0 of 3 uses \u2022 Expires ")));
    // An exact count, so a missing reload and an extra one both fail here.
    QCOMPARE(page->refreshCount(), 2);

    // Manage: both, newest first or not, as the server lists them.
    page->tabs()->setCurrentIndex(2);
    QTRY_VERIFY_WITH_TIMEOUT(page->managedView()->invitations() && page->managedView()->invitations()->size() == 2,
                             serverWait);
    // Lets any replaced cards waiting for deletion go, so that the searches by object name below
    // do not find an old one.
    settle();
    QString emailId;
    QString linkId;
    // Sorts the ids by kind instead of relying on the order of the list. Two entries of the same
    // kind would leave one id empty, and no card would be found for it.
    for (const ManagedInvitation &invitation : *page->managedView()->invitations()) {
        (invitation.invitationKind == InvitationKind::email ? emailId : linkId) = invitation.invitationId;
    }
    QCOMPARE(linkId, page->linkForm()->link()->invitationId);
    // Looks the card up afresh on each call. A reload may replace the cards, so do not keep the
    // pointer across one.
    auto card = [&](const QString &id) {
        return page->managedView()->findChild<ManagedInvitationCard *>(QStringLiteral("managed-invitation-") + id);
    };
    QVERIFY(card(emailId) && card(linkId));
    QCOMPARE(labelText(card(emailId), "managed-invitation-title"), QStringLiteral("nora@band.test"));
    QCOMPARE(labelText(card(emailId), "managed-invitation-status"), QStringLiteral("Active"));
    QVERIFY(labelText(card(emailId), "managed-invitation-details").startsWith(QStringLiteral("Editor \u2022 Expires ")));
    QCOMPARE(labelText(card(linkId), "managed-invitation-title"), QStringLiteral("Workspace-wide link"));
    QCOMPARE(labelText(card(linkId), "managed-invitation-uses"), QStringLiteral("0 of 3 uses \u2022 3 remaining"));

    // Revoke the e-mail invitation from its card.
    card(emailId)->findChild<QPushButton *>("managed-invitation-revoke")->click();
    QDialog *confirm = nullptr;
    // The extra parentheses hold an assignment. The macro repeats it until the dialog exists,
    // which leaves confirm pointing to it.
    QTRY_VERIFY((confirm = window->findChild<QDialog *>("invitation-confirm-dialog")));
    confirm->findChild<QPushButton *>("invitation-confirm-action")->click();
    // The card is tested first because it may be absent for a moment while the list is rebuilt.
    QTRY_VERIFY_WITH_TIMEOUT(card(emailId) && labelText(card(emailId), "managed-invitation-status") == "Revoked",
                             serverWait);
    // The new status can show before the view has stopped being busy, so the check for buttons
    // waits for both.
    QTRY_VERIFY(!page->managedView()->busyInvitationId());
    settle();
    // A revoked invitation offers no action at all, so its card must not contain a single button.
    QVERIFY(!card(emailId)->findChild<QPushButton *>());
    QVERIFY(page->managedView()->errorMessage().isEmpty());
    QCOMPARE(valueOf(guest->repository->previewWorkspaceInvitation(mailToken)).availability,
             InvitationAvailability::revoked);

    // The guest joins through the link and becomes a member.
    const InvitationAcceptanceResult joined = valueOf(guest->repository->acceptWorkspaceInvitation(linkToken));
    QCOMPARE(joined.outcome, InvitationAcceptanceOutcome::joined);
    QCOMPARE(joined.workspaceId, std::optional(bandId));
    bool member = false;
    // Both the workspace and the role must match, because the guest could belong to other
    // workspaces too.
    for (const OrganizationMembership &membership : valueOf(guest->repository->listMemberships()))
        member = member || (membership.organizationId == bandId && membership.role == OrganizationRole::member);
    QVERIFY(member);

    // Refreshing shows the join on the link's card.
    page->managedView()->findChild<QPushButton *>("managed-invitations-refresh")->click();
    QTRY_VERIFY_WITH_TIMEOUT(card(linkId) && labelText(card(linkId), "managed-invitation-uses")
                                                 == QStringLiteral("1 of 3 uses \u2022 2 remaining"),
                             serverWait);

    // Revoking the link from its own tab ends it for everyone else.
    page->tabs()->setCurrentIndex(1);
    page->findChild<QPushButton *>("invite-link-revoke")->click();
    // confirm is assigned anew. The settle() after the first revocation matters here, since a
    // leftover dialog of the same name could be found instead.
    QTRY_VERIFY((confirm = window->findChild<QDialog *>("invitation-confirm-dialog")));
    confirm->findChild<QPushButton *>("invitation-confirm-action")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!page->linkForm()->link().has_value(), serverWait);
    QTRY_VERIFY(!page->linkForm()->isBusy());
    QVERIFY(page->linkForm()->errorMessage().isEmpty());
    QCOMPARE(valueOf(guest->repository->previewWorkspaceInvitation(linkToken)).availability,
             InvitationAvailability::revoked);
    // Refresh is not clicked this time: the Manage list has to follow a revocation made in the
    // link tab by itself.
    QTRY_VERIFY_WITH_TIMEOUT(card(linkId) && labelText(card(linkId), "managed-invitation-status") == "Revoked",
                             serverWait);
    // Nothing in the whole run may emit finished or open the share sheet.
    QVERIFY(finished.isEmpty());
    QCOMPARE(share.sharedTexts.size(), 0);

    // Destroys the page while the accounts and the share sheet still exist, then lets pending
    // deletions run before those go too.
    window.reset();
    settle();
}

QTEST_MAIN(TestWorkspaceInvitationsServer)
#include "tst_workspace_invitations_server.moc"
