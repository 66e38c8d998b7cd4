// The organization repository and its membership cache against a real
// marvola-server and PostgreSQL, through the Qt backend client: workspaces,
// members, invitation links, e-mail invitations, the database's refusals as
// the screens show them, and the cached list once the server is gone.

#include "app/core/errors/backend_errors.h"
#include "app/core/platform/deep_link_source.h"
#include "app/core/platform/preferences_store.h"
#include "app/core/platform/secure_storage.h"
#include "app/data/remote/cached_organization_repository.h"
#include "app/data/remote/qt_backend_client.h"
#include "app/data/remote/supabase_organization_repository.h"
#include "backend/support/local_server.h"

#include <QDir>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

using namespace marvola;
using namespace marvola::testing;

namespace {

// Both accounts sign up with this same password, so signUp needs only the e-mail address to tell
// them apart.
const QString password = QStringLiteral("correct horse");

// Drives a task to its end on the test's event loop.
template <typename T>
struct Outcome {
    // Turns true last, whichever way the task ended, because settle waits on this flag alone.
    bool done = false;
    // Stays empty when the task threw or has not finished, so valueOf can test it to tell success
    // from failure.
    std::optional<T> value;
    QString error; // the error's type name and message
};

// Both parameters are taken by value so that they live in the coroutine frame. If settle gives up
// after its time limit, a late answer still writes into an outcome that this frame keeps alive,
// not into a dead stack variable.
template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        outcome->value = co_await task;
    } catch (const Error &error) {
        // Keeps the type name in front of the message, giving texts such as "UserFacingException:
        // This workspace no longer exists.", which the tests compare in full or cut at the first
        // colon.
        outcome->error = QString(error.typeName()) + QStringLiteral(": ") + error.message();
    } catch (const std::exception &error) {
        // Exceptions outside the backend's own error type get a prefix of their own, so they
        // cannot match an expected refusal by accident.
        outcome->error = QStringLiteral("unexpected: ") + QString::fromUtf8(error.what());
    }
    outcome->done = true;
}

// An empty result type for tasks that return nothing. Outcome holds a std::optional of its type,
// and std::optional<void> is not allowed.
struct Done {};

// Awaits the void task and then yields a Done. An exception from the task passes through the
// co_await unchanged and is recorded by drive.
QCoro::Task<Done> asValue(QCoro::Task<void> task)
{
    co_await task;
    co_return Done{};
}

// Starts the task and runs the event loop until drive reports the end, which makes an asynchronous
// call look synchronous to the tests. A call that outlasts the limit comes back as an error text
// instead of hanging the run.
template <typename T>
Outcome<T> settle(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<Outcome<T>>();
    // The returned task is dropped on purpose: QCoro tasks start at once and run on without an
    // owner, and the shared outcome carries the result.
    drive(std::move(task), outcome);
    // qWaitFor keeps processing events while it polls the flag, which the client's network replies
    // need in order to arrive. The limit is 60000 ms, one minute.
    if (!QTest::qWaitFor([&] { return outcome->done; }, 60000))
        outcome->error = QStringLiteral("the call did not finish");
    // Returns a copy, so a task finishing after the time limit cannot change what the caller sees.
    return *outcome;
}

// Chosen over the template for void tasks, so errorOf works for calls with and without a result.
// It has to be declared before errorOf, whose unqualified call would not find it otherwise.
Outcome<Done> settle(QCoro::Task<void> task)
{
    return settle(asValue(std::move(task)));
}

// The value, failing the test with the error otherwise.
template <typename T>
T valueOf(QCoro::Task<T> task)
{
    // Throws instead of using QVERIFY, because that macro returns without a value and so only fits
    // functions returning void. This also lets signUp and nested expressions use the result
    // directly.
    Outcome<T> outcome = settle(std::move(task));
    if (!outcome.value) {
        qWarning("%s", qPrintable(outcome.error));
        throw std::runtime_error(outcome.error.toStdString());
    }
    return *outcome.value;
}

// "ok" or the error.
template <typename T>
QString errorOf(QCoro::Task<T> task)
{
    // Discards the value of a successful call. The fixed "ok" lets a test state success and
    // refusal with the same kind of QCOMPARE.
    const auto outcome = settle(std::move(task));
    return outcome.error.isEmpty() ? QStringLiteral("ok") : outcome.error;
}

// One signed-in account with its own client, stores and repositories.
struct Account {
    // The three stores come before the client, which is built from references to them, and the
    // repositories follow the objects they are built on. Members are destroyed in reverse order,
    // so keep this sequence when adding fields.
    InMemoryPreferencesStore preferences;
    InMemorySecureStorage secrets;
    InMemoryDeepLinkSource links;
    std::unique_ptr<QtBackendClient> client;
    std::unique_ptr<SupabaseOrganizationRepository> repository;
    std::unique_ptr<CachedOrganizationRepository> cached;
    // Taken from the sign-up session. Member updates and the cache key are addressed with it.
    QString userId;
    // Empty until newAccountHasItsPersonalWorkspace fills it in; later tests compare against it.
    QString personalWorkspace;
};

} // namespace

// The tests form one scenario and depend on their order of declaration, which is the order Qt Test
// runs them in. They share one server: the first test records the personal workspaces, the second
// creates the band, the link test brings the guest into it, and the last one stops the server. A
// test moved, or run alone, would lack the state the earlier ones leave behind.
class TestOrganizationRepositoryServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void newAccountHasItsPersonalWorkspace();
    void workspacesAreCreatedListedAndRenamed();
    void personalWorkspaceStays();
    void invitationLinkJoinsAWorkspace();
    void ownersRulesAreTheDatabases();
    void revokedAndRegeneratedLinks();
    void emailInvitationIsSentOnce();
    void cachedWorkspacesOpenOffline();

private:
    // Kept out of the private slots, since Qt Test would otherwise treat it as a candidate test
    // function.
    std::unique_ptr<Account> signUp(const QString &email);
    QStringList mails() const;

    // Declared before the accounts so that it is destroyed after them and their clients.
    LocalServer m_server;
    std::unique_ptr<Account> m_owner;
    std::unique_ptr<Account> m_guest;
    // Id of the "Sunday band" workspace, set by workspacesAreCreatedListedAndRenamed and used by
    // the tests after it.
    QString m_band;
    QString m_linkToken;
};

// Builds the whole stack for one account: client, plain repository, then the caching repository
// around it. The Account is on the heap from the start, so the references and pointers handed to
// these objects stay valid when ownership passes to the caller.
std::unique_ptr<Account> TestOrganizationRepositoryServer::signUp(const QString &email)
{
    auto account = std::make_unique<Account>();
    BackendClientOptions options;
    options.url = m_server.url();
    options.publishableKey = m_server.publishableKey();
    options.appScheme = QStringLiteral("marvola");
    // Adds the local server's own certificate authority to those the client accepts for its
    // connection.
    options.extraCaCertificates = m_server.tls().caCertificates();
    account->client = std::make_unique<QtBackendClient>(options, account->preferences, account->secrets,
                                                        &account->links);
    // A session is expected straight from sign-up because the server is started with
    // --autoconfirm. Without one there is no user id to go on with, hence the throw below.
    const AuthAnswer answer =
        valueOf(account->client->auth().signUp(email, password, Json{{"display_name", "Player"}},
                                               QStringLiteral("marvola://auth-callback")));
    if (!answer.session)
        throw std::runtime_error("sign-up gave no session");
    account->userId = answer.session->user.id;
    AuthClient *auth = &account->client->auth();
    // Asks the auth client at the moment of each call rather than keeping the id from sign-up, and
    // yields nullopt when nobody is signed in. The captured pointer is valid as long as the
    // account's client exists.
    auto currentUser = [auth]() -> std::optional<QString> {
        const auto user = auth->currentUser();
        return user ? std::optional(user->id) : std::nullopt;
    };
    account->repository = std::make_unique<SupabaseOrganizationRepository>(*account->client, currentUser);
    // Wraps the plain repository and keeps its cache in the account's own preferences, which is
    // why the offline test can look for the cache key there.
    account->cached = std::make_unique<CachedOrganizationRepository>(
        *account->repository, currentUser, OrganizationMembershipCache(account->preferences));
    return account;
}

// Full paths of the mail files the server has written to its data directory, sorted by name. The
// list is empty if the folder does not exist, so a missing mail shows up as a wrong count.
QStringList TestOrganizationRepositoryServer::mails() const
{
    const QDir folder(QDir(m_server.dataDirectory()).filePath(QStringLiteral("mail")));
    QStringList files;
    for (const QString &name : folder.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name))
        files << folder.filePath(name);
    return files;
}

void TestOrganizationRepositoryServer::initTestCase()
{
    // start returns an empty string on success and the reason otherwise. The site URL given here
    // is the beginning of the invitation link that emailInvitationIsSentOnce looks for in the
    // mail.
    const QString failure = m_server.start({QStringLiteral("--autoconfirm"), QStringLiteral("--password-hashing"),
                                            QStringLiteral("minimal"), QStringLiteral("--sign-in-rate-limit"),
                                            QStringLiteral("1000"), QStringLiteral("--site-url"),
                                            QStringLiteral("https://songs.example.test/")});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    m_owner = signUp(QStringLiteral("olga@band.test"));
    m_guest = signUp(QStringLiteral("ivan@band.test"));
}

void TestOrganizationRepositoryServer::newAccountHasItsPersonalWorkspace()
{
    const auto memberships = valueOf(m_owner->repository->listMemberships());
    QCOMPARE(memberships.size(), 1);
    QCOMPARE(memberships[0].kind, OrganizationKind::personal);
    QCOMPARE(memberships[0].role, OrganizationRole::owner);
    QVERIFY(!memberships[0].organizationName.isEmpty());
    // The account owns this workspace and still may not invite: the personal kind rules it out,
    // not the role.
    QVERIFY(!memberships[0].canInviteMembers());
    m_owner->personalWorkspace = memberships[0].organizationId;
    // value(0) gives a default-constructed membership for an empty list instead of reading out of
    // range, so a missing workspace is caught by the check on the next line.
    m_guest->personalWorkspace = valueOf(m_guest->repository->listMemberships()).value(0).organizationId;
    QVERIFY(!m_guest->personalWorkspace.isEmpty());
}

void TestOrganizationRepositoryServer::workspacesAreCreatedListedAndRenamed()
{
    // The surrounding spaces are deliberate: the name is expected back as "Sunday band" in the
    // listing below.
    m_band = valueOf(m_owner->repository->createOrganization(QStringLiteral("  Sunday band ")));
    const QString choir = valueOf(m_owner->repository->createOrganization(QStringLiteral("alto choir")));
    QVERIFY(!m_band.isEmpty());

    auto memberships = valueOf(m_owner->repository->listMemberships());
    QCOMPARE(memberships.size(), 3);
    // The personal workspace comes first and the shared ones follow by name, ignoring case. In
    // plain character order "Sunday band" would precede "alto choir", since capital S sorts before
    // small a.
    QCOMPARE(memberships[0].organizationId, m_owner->personalWorkspace);
    QCOMPARE(memberships[1].organizationName, QStringLiteral("alto choir"));
    QCOMPARE(memberships[2].organizationName, QStringLiteral("Sunday band"));
    QCOMPARE(memberships[2].organizationId, m_band);
    QCOMPARE(memberships[2].kind, OrganizationKind::shared);
    QVERIFY(memberships[2].canInviteMembers());

    // A name of 120 characters must be accepted and returned uncut. Starting with b, it still
    // sorts before "Sunday band", so the renamed workspace stays at index 1.
    const QString longest(120, u'b');
    QCOMPARE(errorOf(m_owner->repository->renameOrganization(choir, longest)), QStringLiteral("ok"));
    memberships = valueOf(m_owner->repository->listMemberships());
    QCOMPARE(memberships[1].organizationName, longest);

    // Someone else's workspace is hidden by row security: nothing to rename.
    QCOMPARE(errorOf(m_guest->repository->renameOrganization(choir, QStringLiteral("Mine now"))),
             QStringLiteral("UserFacingException: Only workspace owners can rename this workspace."));
    QCOMPARE(errorOf(m_owner->repository->deleteOrganization(choir)), QStringLiteral("ok"));
    QCOMPARE(valueOf(m_owner->repository->listMemberships()).size(), 2);
    // Deleting the same workspace again must report that it is gone, not succeed silently.
    QCOMPARE(errorOf(m_owner->repository->deleteOrganization(choir)),
             QStringLiteral("UserFacingException: This workspace no longer exists."));
}

void TestOrganizationRepositoryServer::personalWorkspaceStays()
{
    QCOMPARE(errorOf(m_owner->repository->deleteOrganization(m_owner->personalWorkspace)),
             QStringLiteral("UserFacingException: Your personal workspace cannot be deleted."));
    QCOMPARE(errorOf(m_owner->repository->leaveOrganization(m_owner->personalWorkspace)),
             QStringLiteral("UserFacingException: Your personal workspace cannot be left."));
    // Olga is the band's only owner at this point. The refusal also matters to the following
    // tests, which need her to remain the owner.
    QCOMPARE(errorOf(m_owner->repository->leaveOrganization(m_band)),
             QStringLiteral("UserFacingException: Transfer ownership before leaving this workspace."));
}

void TestOrganizationRepositoryServer::invitationLinkJoinsAWorkspace()
{
    // The link allows three uses and grants the editor role; the remaining-use figures below are
    // counted from that three.
    const WorkspaceInvitationLink link =
        valueOf(m_owner->repository->createWorkspaceInvitationLink(3, m_band, OrganizationRole::editor));
    QCOMPARE(link.rawToken.size(), 43);
    QCOMPARE(link.grantedRole, OrganizationRole::editor);
    QCOMPARE(link.allowedUses, 3);
    QVERIFY(link.expiresAt > Timestamp::now());
    m_linkToken = link.rawToken;
    QCOMPARE(workspaceInvitationUri(link.rawToken).path(), QStringLiteral("/invite/") + link.rawToken);

    // The space put before the token checks that whitespace from pasting is tolerated.
    const InvitationPreview preview = valueOf(m_guest->repository->previewWorkspaceInvitation(u' ' + link.rawToken));
    QCOMPARE(preview.availability, InvitationAvailability::available);
    QCOMPARE(preview.workspaceName, std::optional<QString>(QStringLiteral("Sunday band")));
    QCOMPARE(preview.offeredRole, std::optional(OrganizationRole::editor));
    QCOMPARE(preview.invitationKind, std::optional(InvitationKind::workspaceLink));
    // Looking at an invitation does not use it up: all three uses are still left after the
    // preview.
    QCOMPARE(preview.remainingUses, std::optional(3));

    const InvitationAcceptanceResult joined = valueOf(m_guest->repository->acceptWorkspaceInvitation(link.rawToken));
    QCOMPARE(joined.outcome, InvitationAcceptanceOutcome::joined);
    QCOMPARE(joined.workspaceId, std::optional(m_band));
    // Accepting twice is answered with an outcome, not an error, and costs no second use, as the
    // use count at the end of this test confirms.
    const InvitationAcceptanceResult again = valueOf(m_guest->repository->acceptWorkspaceInvitation(link.rawToken));
    QCOMPARE(again.outcome, InvitationAcceptanceOutcome::alreadyMember);

    const auto memberships = valueOf(m_guest->repository->listMemberships());
    QCOMPARE(memberships.size(), 2);
    QCOMPARE(memberships[1].organizationId, m_band);
    QCOMPARE(memberships[1].role, OrganizationRole::editor);
    QVERIFY(!memberships[1].canInviteMembers());

    const auto members = valueOf(m_owner->repository->listOrganizationMembers(m_band));
    QCOMPARE(members.size(), 2);
    // The owner is listed ahead of the guest. The next test relies on this too when it reads the
    // guest from index 1.
    QCOMPARE(members[0].userId, m_owner->userId);
    QCOMPARE(members[0].role, OrganizationRole::owner);
    QCOMPARE(members[1].userId, m_guest->userId);
    QCOMPARE(members[1].email, std::optional<QString>(QStringLiteral("ivan@band.test")));
    QCOMPARE(members[1].status, OrganizationMemberStatus::active);
    QVERIFY(members[1].joinedAt <= Timestamp::now());

    const auto invitations = valueOf(m_owner->repository->listWorkspaceInvitations(m_band));
    QCOMPARE(invitations.size(), 1);
    QCOMPARE(invitations[0].invitationId, link.invitationId);
    QCOMPARE(invitations[0].invitationKind, InvitationKind::workspaceLink);
    // One join and one repeated acceptance leave a use count of 1, so 3 - 1 = 2 uses remain.
    QCOMPARE(invitations[0].useCount, 1);
    QCOMPARE(invitations[0].remainingUses, 2);
    QCOMPARE(invitations[0].status, ManagedInvitationStatus::active);
}

void TestOrganizationRepositoryServer::ownersRulesAreTheDatabases()
{
    // The guest is an active editor of the band here, so these four refusals come from the missing
    // owner role and not from the workspace being hidden.
    QCOMPARE(errorOf(m_guest->repository->listOrganizationMembers(m_band)),
             QStringLiteral("UserFacingException: Only workspace owners can manage members."));
    QCOMPARE(errorOf(m_guest->repository->deleteOrganization(m_band)),
             QStringLiteral("UserFacingException: Only workspace owners can delete this workspace."));
    QCOMPARE(errorOf(m_guest->repository->listWorkspaceInvitations(m_band)),
             QStringLiteral("UserFacingException: Only workspace owners can manage invitations."));
    QCOMPARE(errorOf(m_guest->repository->createWorkspaceInvitationLink(5, m_band, OrganizationRole::member)),
             QStringLiteral("UserFacingException: Only workspace owners can manage invitations."));
    // Olga tries to demote herself while no other active owner exists, which would leave the band
    // without one.
    QCOMPARE(errorOf(m_owner->repository->updateOrganizationMember(m_band, OrganizationRole::member,
                                                                    OrganizationMemberStatus::active,
                                                                    m_owner->userId)),
             QStringLiteral("UserFacingException: Assign another active owner before changing this owner."));

    // Role and status travel in one call, and the listing afterwards must show both changes.
    QCOMPARE(errorOf(m_owner->repository->updateOrganizationMember(m_band, OrganizationRole::musicDirector,
                                                                    OrganizationMemberStatus::suspended,
                                                                    m_guest->userId)),
             QStringLiteral("ok"));
    const auto members = valueOf(m_owner->repository->listOrganizationMembers(m_band));
    QCOMPARE(members[1].role, OrganizationRole::musicDirector);
    QCOMPARE(members[1].status, OrganizationMemberStatus::suspended);
    // A suspended member no longer sees the workspace.
    QCOMPARE(valueOf(m_guest->repository->listMemberships()).size(), 1);
    // Besides checking that access returns, this restores the guest to an active editor. The later
    // tests need that: the cache test expects two memberships for this account.
    QCOMPARE(errorOf(m_owner->repository->updateOrganizationMember(m_band, OrganizationRole::editor,
                                                                    OrganizationMemberStatus::active,
                                                                    m_guest->userId)),
             QStringLiteral("ok"));
    QCOMPARE(valueOf(m_guest->repository->listMemberships()).size(), 2);
}

void TestOrganizationRepositoryServer::revokedAndRegeneratedLinks()
{
    const WorkspaceInvitationLink link =
        valueOf(m_owner->repository->createWorkspaceInvitationLink(1, m_band, OrganizationRole::member));
    // Regenerating takes the id of the invitation, not its token, and returns a fresh token with
    // the role carried over.
    const WorkspaceInvitationLink renewed = valueOf(m_owner->repository->regenerateWorkspaceInvitation(link.invitationId));
    QCOMPARE(renewed.rawToken.size(), 43);
    QVERIFY(renewed.rawToken != link.rawToken);
    QCOMPARE(renewed.grantedRole, OrganizationRole::member);
    QCOMPARE(valueOf(m_guest->repository->previewWorkspaceInvitation(renewed.rawToken)).availability,
             InvitationAvailability::available);

    // Revokes by the id that came with the renewed link. The preview then reports the revoked
    // state as a value, while regenerating the same invitation is an error.
    QVERIFY(valueOf(m_owner->repository->revokeWorkspaceInvitation(renewed.invitationId)));
    QCOMPARE(valueOf(m_guest->repository->previewWorkspaceInvitation(renewed.rawToken)).availability,
             InvitationAvailability::revoked);
    QCOMPARE(errorOf(m_owner->repository->regenerateWorkspaceInvitation(renewed.invitationId)),
             QStringLiteral("UserFacingException: The invitation details are invalid."));
    QCOMPARE(errorOf(m_owner->repository->revokeWorkspaceInvitation(QStringLiteral(
                 "00000000-0000-4000-8000-000000000000"))),
             QStringLiteral("UserFacingException: This invitation no longer exists."));
    // A well-formed token nobody issued.
    QCOMPARE(valueOf(m_guest->repository->previewWorkspaceInvitation(QString(43, u'Q'))).availability,
             InvitationAvailability::invalid);
}

void TestOrganizationRepositoryServer::emailInvitationIsSentOnce()
{
    // Kept in a variable because the retry below must send the identical key to count as the same
    // attempt.
    const QString key = createInvitationIdempotencyKey();
    // Capitals and outer spaces in the address are deliberate; the mail must be addressed to the
    // trimmed, lower-case form.
    const EmailInvitationResult sent = valueOf(m_owner->repository->sendEmailInvitation(
        QStringLiteral(" Nora@Band.TEST "), key, m_band, OrganizationRole::musicDirector));
    QCOMPARE(sent.outcome, EmailInvitationOutcome::sent);
    QVERIFY(sent.expiresAt && *sent.expiresAt > Timestamp::now());
    // The count covers the whole run, so it also shows that the sign-ups and the invitation links
    // before this test produced no mail. It makes front() below the right file, too.
    QCOMPARE(mails().size(), 1);
    QFile mail(mails().front());
    QVERIFY(mail.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(mail.readAll());
    QVERIFY2(text.contains(QStringLiteral("<nora@band.test>")), qPrintable(text));
    // The mailed link must start with the site URL passed at server start and end in a token of
    // the same length as the link tokens.
    QVERIFY(QRegularExpression(QStringLiteral("https://songs\\.example\\.test/invite/[A-Za-z0-9_-]{43}"))
                .match(text)
                .hasMatch());

    // The same attempt again sends nothing more.
    const EmailInvitationResult retried = valueOf(m_owner->repository->sendEmailInvitation(
        QStringLiteral("nora@band.test"), key, m_band, OrganizationRole::musicDirector));
    // The retry reports sent like the first call, so the unchanged mail count is what proves that
    // nothing went out twice.
    QCOMPARE(retried.outcome, EmailInvitationOutcome::sent);
    QCOMPARE(mails().size(), 1);

    const auto invitations = valueOf(m_owner->repository->listWorkspaceInvitations(m_band));
    bool listed = false;
    // Searches by address instead of by position, because the workspace also has link invitations
    // from the earlier tests.
    for (const ManagedInvitation &invitation : invitations)
        listed = listed || invitation.inviteeEmail == std::optional<QString>(QStringLiteral("nora@band.test"));
    QVERIFY(listed);

    // A member who is not the owner is refused as an outcome, not an error.
    const EmailInvitationResult refused = valueOf(m_guest->repository->sendEmailInvitation(
        QStringLiteral("omar@band.test"), createInvitationIdempotencyKey(), m_band, OrganizationRole::member));
    QCOMPARE(refused.outcome, EmailInvitationOutcome::notAuthorized);
    QCOMPARE(mails().size(), 1);
}

void TestOrganizationRepositoryServer::cachedWorkspacesOpenOffline()
{
    // Fetches the guest's list from the server and stores it under a key derived from the user id;
    // the preferences are then checked directly for that key.
    const auto fresh = valueOf(m_guest->cached->refreshMemberships());
    QCOMPARE(fresh.size(), 2);
    const QString key = CachedOrganizationRepository::cacheKey(m_guest->userId);
    QVERIFY(m_guest->preferences.values.contains(key));

    // Leaving drops the workspace from the cache as well.
    QCOMPARE(errorOf(m_guest->cached->leaveOrganization(m_band)), QStringLiteral("ok"));
    const auto cachedAfterLeave = valueOf(m_guest->cached->readCachedMemberships());
    // Reading the cache yields an optional, so a cache that was never written is distinct from an
    // empty list. It has to be checked before the size is read.
    QVERIFY(cachedAfterLeave);
    QCOMPARE(cachedAfterLeave->size(), 1);
    QCOMPARE(cachedAfterLeave->front().organizationId, m_guest->personalWorkspace);

    // Has to run while the server is still up: this call fills the owner's cache and gives the
    // list that the offline answer is compared with.
    const auto ownerList = valueOf(m_owner->cached->listMemberships());
    QCOMPARE(ownerList.size(), 2);

    // Nothing after this point can reach the server, so this test has to stay the last one.
    m_server.stopServer();
    // Only the type name before the first colon is compared, because the rest of a network error's
    // message is not fixed by the test. The plain repository fails here, which shows that the next
    // answer comes from the cache.
    QCOMPARE(errorOf(m_owner->repository->listMemberships()).section(u':', 0, 0), QStringLiteral("NetworkError"));
    const auto offline = valueOf(m_owner->cached->listMemberships());
    QCOMPARE(offline, ownerList);
    // Every other call fails with the client's error.
    QCOMPARE(errorOf(m_owner->cached->createOrganization(QStringLiteral("Offline"))).section(u':', 0, 0),
             QStringLiteral("NetworkError"));
}

// Creates a QCoreApplication without any GUI, which is enough for the event loop that settle runs.
// The moc file is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TestOrganizationRepositoryServer)
#include "tst_organization_repository_server.moc"
