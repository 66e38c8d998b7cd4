/*
 * Gives the account settings, members and feedback code repositories that write down what was
 * asked of them. Workspace operations append one text line to a shared list, so a test can compare
 * the kind, arguments and order of calls in one go. Each then passes its own Step and returns a
 * scripted value; none of them edits the scripted lists, so a test that needs the effect of a
 * rename or removal must change backend or members itself. Feedback is kept as whole records
 * instead of lines.
 */
#pragma once

// Scriptable stand-ins for the account settings and members pages: every
// workspace operation the pages call is recorded as a line and may fail or
// wait (see fakes::Step).

#include "account_fakes.h"
#include "app/data/remote/feedback_repository.h"

namespace fakes {

// Unlike FakeOrganizationRepository it simulates no server: createOrganization() returns an id but
// adds no membership to backend.
class ScriptedOrganizationRepository final : public CachingOrganizationRepository {
public:
    // Returned for both listing and refreshing.
    QList<OrganizationMembership> backend;
    QList<OrganizationMember> members;
    // "create:<name>", "rename:<org>:<name>", "update:<org>:<user>:<role>:<status>", ...
    QStringList calls;
    // Each recorded operation has its own step, so holding a rename does not stop a member
    // listing. A step added here belongs in steps() as well.
    Step createStep, acceptStep, renameStep, deleteStep, leaveStep, inviteStep, listMembersStep, updateStep,
        removeStep;
    QString nextOrganizationId = QStringLiteral("org-new");
    QString joinedOrganizationId = QStringLiteral("org-joined");
    QString invitationCode = QStringLiteral("code-1234");

    ~ScriptedOrganizationRepository() override
    {
        // Calls still held are resumed before the members go, since they read their answer only
        // after the wait.
        for (Step *step : steps())
            step->release();
        QCoreApplication::sendPostedEvents();
    }

    // Neither recorded nor passed through a step, so it cannot be made to wait or fail, and
    // membership loads do not clutter the recorded lines.
    QCoro::Task<QList<OrganizationMembership>> listMemberships() override
    {
        const QList<OrganizationMembership> answer = backend;
        co_return answer;
    }
    QCoro::Task<QList<OrganizationMembership>> refreshMemberships() override
    {
        const QList<OrganizationMembership> answer = backend;
        co_return answer;
    }
    QCoro::Task<std::optional<QList<OrganizationMembership>>> readCachedMemberships() override
    {
        // Reports that nothing was ever cached, whatever backend holds.
        co_return std::nullopt;
    }
    QCoro::Task<QList<OrganizationMember>> listOrganizationMembers(QString organizationId) override
    {
        // Written before the step, so the line is there while the call is held and also when it
        // fails.
        calls << QStringLiteral("list-members:") + organizationId;
        co_await listMembersStep.enter();
        // Read after the wait, so members may be changed while the call is held. The id is only
        // recorded; it does not filter the answer.
        const QList<OrganizationMember> answer = members;
        co_return answer;
    }
    QCoro::Task<QString> createOrganization(QString name) override
    {
        calls << QStringLiteral("create:") + name;
        co_await createStep.enter();
        const QString answer = nextOrganizationId;
        co_return answer;
    }
    QCoro::Task<void> renameOrganization(QString organizationId, QString name) override
    {
        calls << QStringLiteral("rename:") + organizationId + u':' + name;
        co_await renameStep.enter();
    }
    QCoro::Task<void> deleteOrganization(QString organizationId) override
    {
        calls << QStringLiteral("delete:") + organizationId;
        co_await deleteStep.enter();
    }
    QCoro::Task<void> leaveOrganization(QString organizationId) override
    {
        calls << QStringLiteral("leave:") + organizationId;
        co_await leaveStep.enter();
    }
    QCoro::Task<QString> inviteMember(QString email, QString organizationId, OrganizationRole role) override
    {
        // The line puts the organization before the address, although the parameters come the
        // other way round. databaseValue() supplies the role's text.
        calls << QStringLiteral("invite:") + organizationId + u':' + email + u':' + databaseValue(role);
        co_await inviteStep.enter();
        const QString answer = invitationCode;
        co_return answer;
    }
    QCoro::Task<QString> acceptInvitation(QString code) override
    {
        calls << QStringLiteral("accept:") + code;
        co_await acceptStep.enter();
        const QString answer = joinedOrganizationId;
        co_return answer;
    }
    QCoro::Task<void> updateOrganizationMember(QString organizationId, OrganizationRole role,
                                               OrganizationMemberStatus status, QString userId) override
    {
        // The user comes second in the line but last in the parameters: org1 and u2 give a line
        // that starts with "update:org1:u2:" and ends with the role and the status.
        calls << QStringLiteral("update:") + organizationId + u':' + userId + u':' + databaseValue(role) + u':'
                     + databaseValue(status);
        co_await updateStep.enter();
    }
    QCoro::Task<void> removeOrganizationMember(QString organizationId, QString userId) override
    {
        calls << QStringLiteral("remove:") + organizationId + u':' + userId;
        co_await removeStep.enter();
    }

    // Not used by these pages.
    QCoro::Task<WorkspaceInvitationLink> createWorkspaceInvitationLink(int, QString, OrganizationRole) override
    {
        unused();
    }
    QCoro::Task<WorkspaceInvitationLink> regenerateWorkspaceInvitation(QString) override { unused(); }
    QCoro::Task<bool> revokeWorkspaceInvitation(QString) override { unused(); }
    QCoro::Task<QList<ManagedInvitation>> listWorkspaceInvitations(QString) override { unused(); }
    QCoro::Task<InvitationPreview> previewWorkspaceInvitation(QString) override { unused(); }
    QCoro::Task<InvitationAcceptanceResult> acceptWorkspaceInvitation(QString) override { unused(); }
    QCoro::Task<EmailInvitationResult> sendEmailInvitation(QString, QString, QString, OrganizationRole) override
    {
        unused();
    }

private:
    QList<Step *> steps()
    {
        // The destructor relies on this list being complete; a call waiting in a step left out of
        // it would not be resumed.
        return {&createStep, &acceptStep, &renameStep, &deleteStep, &leaveStep, &inviteStep, &listMembersStep,
                &updateStep, &removeStep};
    }
    // Called from bodies that are not coroutines, so the exception leaves at the call and not at
    // the await.
    [[noreturn]] static void unused() { throw StateError(QStringLiteral("Not expected in these tests.")); }
};

// One submission, in the order of the arguments to submit(), so the record can be filled from a
// braced list.
struct SubmittedFeedback {
    QString contact;
    QString report;
    QString message;
    BetaFeedbackType type;
};

// Has a single operation and so a single step.
class FakeFeedbackRepository final : public FeedbackRepository {
public:
    QList<SubmittedFeedback> submitted;
    Step step;

    ~FakeFeedbackRepository() override
    {
        // Lets a held submission end before the step it waits on is destroyed.
        step.release();
        QCoreApplication::sendPostedEvents();
    }

    QCoro::Task<void> submit(QString contactEmail, QString diagnosticsReport, QString message,
                             BetaFeedbackType type) override
    {
        // Kept before the step: a submission that fails is recorded too, and a second try shows up
        // as a second entry.
        submitted.append({contactEmail, diagnosticsReport, message, type});
        co_await step.enter();
    }
};

inline OrganizationMember member(const QString &userId, const QString &name,
                                 OrganizationRole role = OrganizationRole::member,
                                 OrganizationMemberStatus status = OrganizationMemberStatus::active,
                                 std::optional<QString> email = std::nullopt)
{
    // The fixed time keeps member lists the same from run to run. Without an email argument the
    // member has none, which is the case pages must cope with by default.
    return {userId, name, email, role, status, Timestamp::parseIso8601(QStringLiteral("2026-03-07T10:00:00Z"))};
}

} // namespace fakes
