/*
 * Replaces sign-in, organization storage and the invitation flow with in-memory objects whose
 * public fields a test sets and reads directly. In both repositories the scripted calls go through
 * a Step of their own, which counts them and can hold or fail them. Arguments are recorded before
 * that Step, while state changes and answers come after it, so a failed call leaves its arguments
 * behind but changes nothing else. A test usually sets hold, starts the action, polls waiting,
 * changes the script and then releases. The repository destructors let held calls run out while
 * the fields they use still exist.
 */
#pragma once

// Scriptable stand-ins for the account services: each call is counted, may
// fail with the error the test sets, or may wait until the test releases it
// (then it answers what is scripted at that moment).

#include "app/core/errors/backend_errors.h"
#include "app/data/remote/auth_repository.h"
#include "app/data/remote/organization_repository.h"
#include "app/features/account/pending_invitation_seam.h"

#include <QCoro/QCoroSignal>
#include <QCoreApplication>
#include <QLabel>
#include <QObject>

#include <functional>

namespace fakes {

using namespace marvola;

// Gate placed inside a faked call. With hold set, two calls give calls 2 and waiting 2; one
// release() brings waiting back to 0 and leaves calls at 2. A third call would wait again, because
// release() does not clear hold.
class Step : public QObject {
    Q_OBJECT

public:
    // Counted on entry, so calls that are still held or that end in the scripted failure are
    // included.
    int calls = 0;
    // Calls suspended right now. Tests poll it to learn that a call has arrived before they change
    // the script, and again to learn that it has resumed.
    int waiting = 0;
    // Read only when a call enters. Clearing it lets later calls through but does not wake those
    // already waiting; they need release().
    bool hold = false;
    // Throws the scripted failure; empty: the call succeeds.
    std::function<void()> fail;

    // The failure is checked after the wait, so a test may set or remove it while the call is
    // held. The exception passes through the awaiting coroutine, which therefore skips its state
    // changes and its answer.
    QCoro::Task<void> enter()
    {
        ++calls;
        if (hold) {
            ++waiting;
            // The signal is not remembered: a release() with nobody waiting has no effect on a
            // call that enters later.
            co_await qCoro(this, &Step::released);
            --waiting;
        }
        if (fail)
            fail();
    }
    // Lets every waiting call go on (at the next turn of the event loop).
    void release() { emit released(); }
    // The failure stays in force for each later call until fail is replaced or emptied with `fail
    // = {}`.
    void failWith(std::function<void()> raise) { fail = std::move(raise); }

signals:
    void released();
};

// Builds the function without throwing; the exception is raised when Step::enter() runs it.
inline std::function<void()> networkDown()
{
    return [] { throw NetworkError(QStringLiteral("Host unreachable")); };
}

inline AuthenticatedAccount account(const QString &id)
{
    return {id, id + QStringLiteral("@example.com")};
}

inline OrganizationMembership membership(const QString &id, const QString &name,
                                         OrganizationKind kind = OrganizationKind::shared,
                                         OrganizationRole role = OrganizationRole::owner)
{
    // The aggregate takes the role before the kind, the reverse of this function's parameter
    // order.
    return {id, name, role, kind};
}

class FakeAuthRepository final : public AuthRepository {
    Q_OBJECT

public:
    // The session as the repository sees it. Tests set it before start-up to begin signed in;
    // successful sign-in, sign-up and sign-out calls update it.
    std::optional<AuthenticatedAccount> current;
    Step signInStep, signUpStep, signOutStep, recoveryStep, updateStep, deleteStep, revalidateStep;
    AuthenticatedAccount signInAnswer = account(QStringLiteral("u1"));
    RegistrationResult signUpAnswer{account(QStringLiteral("u1")), false};
    // None: valid for the current account, invalid without one.
    std::optional<SessionValidationResult> validation;
    // Recorded before the step runs, so attempts that fail or are still held appear here too.
    QStringList signIns; // "email|password"
    QStringList signUps; // "name|email|password"
    QStringList recoveries;
    QStringList updatedPasswords;
    // A sign-in or sign-out reaches listeners as an account change, as the real one does.
    bool announceChanges = true;

    // The body of a destructor runs before the members are destroyed, so resumed calls can still
    // use the steps, answers and signals of this class.
    ~FakeAuthRepository() override
    {
        for (Step *step : steps())
            step->release();
        QCoreApplication::sendPostedEvents(); // the waiting calls resume while their steps exist
    }

    std::optional<AuthenticatedAccount> currentAccount() const override { return current; }

    QCoro::Task<AuthenticatedAccount> signIn(QString email, QString password) override
    {
        signIns << email + u'|' + password;
        co_await signInStep.enter();
        const AuthenticatedAccount answer = signInAnswer;
        // Set before the signal goes out, so a listener that asks for currentAccount() already
        // gets the new account.
        current = answer;
        if (announceChanges)
            emit accountChanged(answer);
        co_return answer;
    }
    QCoro::Task<RegistrationResult> signUp(QString displayName, QString email, QString password) override
    {
        signUps << displayName + u'|' + email + u'|' + password;
        co_await signUpStep.enter();
        const RegistrationResult answer = signUpAnswer;
        // A registration that still needs confirmation signs nobody in: with true, current stays
        // as it was and no signal is sent; the default false makes u1 current.
        if (!answer.requiresEmailConfirmation) {
            current = answer.account;
            if (announceChanges)
                emit accountChanged(answer.account);
        }
        co_return answer;
    }
    QCoro::Task<void> signOut() override
    {
        co_await signOutStep.enter();
        current.reset();
        if (announceChanges)
            emit accountChanged(std::nullopt);
    }
    QCoro::Task<void> sendPasswordRecovery(QString email) override
    {
        recoveries << email;
        co_await recoveryStep.enter();
    }
    QCoro::Task<void> updatePassword(QString newPassword) override
    {
        updatedPasswords << newPassword;
        co_await updateStep.enter();
    }
    // Success leaves current alone and announces nothing.
    QCoro::Task<void> deleteAccount() override { co_await deleteStep.enter(); }
    QCoro::Task<SessionValidationResult> revalidateSession() override
    {
        co_await revalidateStep.enter();
        // A scripted result wins over current, which lets a test answer with another account or
        // with "unavailable". It is copied first, so the script serves the next call as well.
        if (validation) {
            const SessionValidationResult answer = *validation;
            co_return answer;
        }
        if (current)
            co_return SessionValidationResult{SessionValidationStatus::valid, current};
        co_return SessionValidationResult{SessionValidationStatus::invalid, std::nullopt};
    }

private:
    QList<Step *> steps()
    {
        // A new Step has to be added here, or the destructor will not release the calls waiting in
        // it.
        return {&signInStep, &signUpStep, &signOutStep, &recoveryStep, &updateStep, &deleteStep, &revalidateStep};
    }
};

class FakeOrganizationRepository final : public CachingOrganizationRepository {
public:
    // What the server would hold. Only refreshMemberships() copies it to cache; listMemberships()
    // reads it without touching the cache.
    QList<OrganizationMembership> backend;
    // Unset means nothing was ever cached, which is different from a cached empty list.
    std::optional<QList<OrganizationMembership>> cache;
    Step listStep, refreshStep, cacheStep, createStep;
    QStringList created;
    // Not advanced by a creation; a test that creates several workspaces with distinct ids has to
    // change it in between.
    QString nextOrganizationId = QStringLiteral("org-new");
    // Invitation links: the answers, and the tokens asked about.
    Step previewStep, acceptStep;
    InvitationPreview previewAnswer{InvitationAvailability::available, QStringLiteral("Sunday band"),
                                    OrganizationRole::editor, InvitationKind::workspaceLink, 3};
    InvitationAcceptanceResult acceptAnswer{InvitationAcceptanceOutcome::joined, QStringLiteral("org-band")};
    // Joining adds this membership to the backend list.
    std::optional<OrganizationMembership> joinedMembership;
    QStringList previewed, accepted;

    ~FakeOrganizationRepository() override
    {
        for (Step *step : {&listStep, &refreshStep, &cacheStep, &createStep, &previewStep, &acceptStep})
            step->release();
        QCoreApplication::sendPostedEvents();
    }

    QCoro::Task<QList<OrganizationMembership>> listMemberships() override
    {
        co_await listStep.enter();
        // A copy: QCoro 0.8 moves from an lvalue given to co_return.
        const QList<OrganizationMembership> answer = backend;
        co_return answer;
    }
    QCoro::Task<QList<OrganizationMembership>> refreshMemberships() override
    {
        co_await refreshStep.enter();
        // Reached only when the step succeeds, so a failed refresh keeps the earlier cache.
        cache = backend;
        const QList<OrganizationMembership> answer = backend;
        co_return answer;
    }
    QCoro::Task<std::optional<QList<OrganizationMembership>>> readCachedMemberships() override
    {
        co_await cacheStep.enter();
        const std::optional<QList<OrganizationMembership>> answer = cache;
        co_return answer;
    }
    QCoro::Task<QString> createOrganization(QString name) override
    {
        created << name;
        co_await createStep.enter();
        // The new workspace goes to the end of the list, with the caller as owner. After an
        // existing org0 the list reads org0, org-new.
        backend << membership(nextOrganizationId, name);
        const QString answer = nextOrganizationId;
        co_return answer;
    }

    QCoro::Task<InvitationPreview> previewWorkspaceInvitation(QString token) override
    {
        previewed << token;
        co_await previewStep.enter();
        const InvitationPreview answer = previewAnswer;
        co_return answer;
    }
    QCoro::Task<InvitationAcceptanceResult> acceptWorkspaceInvitation(QString token) override
    {
        accepted << token;
        co_await acceptStep.enter();
        // Accepting twice adds the membership once. The answer is scripted apart from it, so a
        // test must set both if the joined workspace is to be found.
        if (joinedMembership && !backend.contains(*joinedMembership))
            backend << *joinedMembership;
        const InvitationAcceptanceResult answer = acceptAnswer;
        co_return answer;
    }

    // Not used by the account gate.
    QCoro::Task<QList<OrganizationMember>> listOrganizationMembers(QString) override { unused(); }
    QCoro::Task<void> renameOrganization(QString, QString) override { unused(); }
    QCoro::Task<void> deleteOrganization(QString) override { unused(); }
    QCoro::Task<void> leaveOrganization(QString) override { unused(); }
    QCoro::Task<QString> inviteMember(QString, QString, OrganizationRole) override { unused(); }
    QCoro::Task<QString> acceptInvitation(QString) override { unused(); }
    QCoro::Task<void> updateOrganizationMember(QString, OrganizationRole, OrganizationMemberStatus,
                                               QString) override
    {
        unused();
    }
    QCoro::Task<void> removeOrganizationMember(QString, QString) override { unused(); }
    QCoro::Task<WorkspaceInvitationLink> createWorkspaceInvitationLink(int, QString, OrganizationRole) override
    {
        unused();
    }
    QCoro::Task<WorkspaceInvitationLink> regenerateWorkspaceInvitation(QString) override { unused(); }
    QCoro::Task<bool> revokeWorkspaceInvitation(QString) override { unused(); }
    QCoro::Task<QList<ManagedInvitation>> listWorkspaceInvitations(QString) override { unused(); }
    QCoro::Task<EmailInvitationResult> sendEmailInvitation(QString, QString, QString, OrganizationRole) override
    {
        unused();
    }

private:
    // The bodies that call this contain no co_await or co_return, so they are plain functions and
    // throw at the call itself, not when the task is awaited. [[noreturn]] lets them do without a
    // return value.
    [[noreturn]] static void unused() { throw StateError(QStringLiteral("Not expected in these tests.")); }
};

// An invitation flow whose page is a label naming the token and the account.
class FakeInvitationSeam final : public PendingInvitationSeam {
    Q_OBJECT

public:
    std::optional<QString> token;
    int pagesBuilt = 0;
    int clears = 0;
    PendingInvitationPageInputs lastInputs;

    std::optional<QString> pendingToken() const override { return token; }
    QCoro::Task<void> clear() override
    {
        // Counts requests, including those made with no token set; the signal is sent only when a
        // token was really removed.
        ++clears;
        if (token) {
            token.reset();
            emit changed();
        }
        co_return;
    }
    QWidget *buildPendingPage(const PendingInvitationPageInputs &inputs) override
    {
        ++pagesBuilt;
        lastInputs = inputs;
        // The text shows which inputs the page was built from: "tok/-" without an account,
        // "tok/u1" with one. The label has no parent, so the caller takes it over.
        auto *page = new QLabel(inputs.token + u'/' + (inputs.account ? inputs.account->id : QStringLiteral("-")));
        page->setObjectName(QStringLiteral("fake-invitation-page"));
        return page;
    }
    void capture(const QString &value)
    {
        // Stored before the signal, so listeners read the new token. The signal is sent even if
        // the value is unchanged.
        token = value;
        emit changed();
    }
};

} // namespace fakes
