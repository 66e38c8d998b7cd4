/*
 * Stands in for the organization repository while invitations are sent, linked, regenerated,
 * revoked and listed. A call first stores its arguments, then passes its Step from
 * account_fakes.h, and only then builds its answer, so a test can inspect a request that is still
 * held. Listing and revoking share the invitations list, which makes a revocation visible in the
 * next listing; creating a link or sending an e-mail does not add to that list. Operations outside
 * this group throw at once.
 */
#pragma once

// A scriptable organization repository for the invitations page: every
// invitation call is recorded, counted by its step (which may fail or hold
// the call until released) and answered from the scripted values.

#include "account_fakes.h"

namespace fakes {

using namespace marvola;

// Takes ISO 8601 text in Latin-1, which keeps the fixed times in the fakes short.
inline Timestamp at(const char *iso)
{
    return Timestamp::parseIso8601(QString::fromLatin1(iso));
}

// The last number is derived: maxUses 25 with useCount 3 gives 22. It is not clamped, so useCount
// should not exceed maxUses. Each entry gets the same fixed time, which keeps tests independent of
// the clock.
inline ManagedInvitation managed(const QString &id, InvitationKind kind, std::optional<QString> email,
                                 ManagedInvitationStatus status = ManagedInvitationStatus::active,
                                 OrganizationRole role = OrganizationRole::member, int maxUses = 1, int useCount = 0)
{
    return {id,     kind,   std::move(email), role, maxUses, useCount, maxUses - useCount,
            status, at("2026-03-06T12:00:00Z")};
}

class FakeInvitationRepository final : public CachingOrganizationRepository {
public:
    // One sendEmailInvitation() call. The key is kept so that a test can compare the idempotency
    // keys of two attempts.
    struct EmailCall {
        QString email;
        QString key;
        QString organizationId;
        OrganizationRole role;
    };
    struct LinkCall {
        int maxUses;
        QString organizationId;
        OrganizationRole role;
    };

    // One step for each kind of call, so a test can hold a revocation while listing goes on.
    Step sendStep, createStep, regenerateStep, revokeStep, listStep;
    QList<EmailCall> emailCalls;
    QList<LinkCall> linkCalls;
    QStringList regenerated;
    QStringList revoked;
    // Organization ids in the order asked. The answer does not depend on them: the same
    // invitations are returned for each id.
    QStringList listedFor;

    EmailInvitationResult emailAnswer{EmailInvitationOutcome::sent, at("2026-03-06T12:00:00Z")};
    QList<ManagedInvitation> invitations;
    // What a revocation reports. It is independent of the list, where a matching entry is marked
    // revoked even if this is false.
    bool revokeAnswer = true;
    // Makes the tokens differ; shared by created and regenerated links.
    int tokensIssued = 0;

    ~FakeInvitationRepository() override
    {
        // A release the test made may still be on its way: let it land first,
        // so that no call is resumed twice.
        QCoreApplication::sendPostedEvents();
        for (Step *step : {&sendStep, &createStep, &regenerateStep, &revokeStep, &listStep}) {
            // Cleared before the release, so that further calls made by resumed code pass straight
            // through instead of waiting on a step about to be destroyed.
            step->hold = false;
            step->release();
        }
        // Runs the resumptions now, while the members declared above are still alive.
        QCoreApplication::sendPostedEvents();
    }

    // A 43-character token, different for every link handed out.
    QString nextToken()
    {
        ++tokensIssued;
        // The padding makes up for the length of the number: "tok1_" has 5 characters and gets 38
        // letters, "tok12_" has 6 and gets 37, 43 in both cases.
        const QString stem = QStringLiteral("tok%1_").arg(tokensIssued);
        return stem + QString(43 - stem.size(), u'A');
    }

    QCoro::Task<EmailInvitationResult> sendEmailInvitation(QString email, QString idempotencyKey,
                                                           QString organizationId, OrganizationRole role) override
    {
        // Stored before the step, so a failed attempt and its retry both appear, each with its own
        // key.
        emailCalls.append({email, idempotencyKey, organizationId, role});
        co_await sendStep.enter();
        const EmailInvitationResult answer = emailAnswer;
        co_return answer;
    }
    QCoro::Task<WorkspaceInvitationLink> createWorkspaceInvitationLink(int maxUses, QString organizationId,
                                                                       OrganizationRole role) override
    {
        linkCalls.append({maxUses, organizationId, role});
        co_await createStep.enter();
        // The id number is the count of recorded calls, failed ones included: after one failure
        // the next link is "link-2", while its token is the first one issued.
        const WorkspaceInvitationLink answer{QStringLiteral("link-%1").arg(linkCalls.size()), nextToken(),
                                             at("2026-03-06T12:00:00Z"), role, maxUses};
        co_return answer;
    }
    QCoro::Task<WorkspaceInvitationLink> regenerateWorkspaceInvitation(QString invitationId) override
    {
        regenerated << invitationId;
        co_await regenerateStep.enter();
        // The id stays and the token is new. Role and use limit are fixed here, not looked up in
        // invitations.
        const WorkspaceInvitationLink answer{invitationId, nextToken(), at("2026-03-06T12:00:00Z"),
                                             OrganizationRole::editor, 25};
        co_return answer;
    }
    QCoro::Task<bool> revokeWorkspaceInvitation(QString invitationId) override
    {
        revoked << invitationId;
        co_await revokeStep.enter();
        // As the backend does: the invitation stays listed, revoked.
        for (ManagedInvitation &invitation : invitations) {
            // Runs after the step, so a failed revocation leaves the list as it was. An unknown id
            // changes nothing and still gets revokeAnswer.
            if (invitation.invitationId == invitationId)
                invitation.status = ManagedInvitationStatus::revoked;
        }
        co_return revokeAnswer;
    }
    QCoro::Task<QList<ManagedInvitation>> listWorkspaceInvitations(QString organizationId) override
    {
        listedFor << organizationId;
        co_await listStep.enter();
        const QList<ManagedInvitation> answer = invitations;
        co_return answer;
    }

    // Not used by the invitations page.
    QCoro::Task<QList<OrganizationMembership>> listMemberships() override { unused(); }
    QCoro::Task<QList<OrganizationMembership>> refreshMemberships() override { unused(); }
    QCoro::Task<std::optional<QList<OrganizationMembership>>> readCachedMemberships() override { unused(); }
    QCoro::Task<QList<OrganizationMember>> listOrganizationMembers(QString) override { unused(); }
    QCoro::Task<QString> createOrganization(QString) override { unused(); }
    QCoro::Task<void> renameOrganization(QString, QString) override { unused(); }
    QCoro::Task<void> deleteOrganization(QString) override { unused(); }
    QCoro::Task<void> leaveOrganization(QString) override { unused(); }
    QCoro::Task<QString> inviteMember(QString, QString, OrganizationRole) override { unused(); }
    QCoro::Task<QString> acceptInvitation(QString) override { unused(); }
    QCoro::Task<void> updateOrganizationMember(QString, OrganizationRole, OrganizationMemberStatus, QString) override
    {
        unused();
    }
    QCoro::Task<void> removeOrganizationMember(QString, QString) override { unused(); }
    QCoro::Task<InvitationPreview> previewWorkspaceInvitation(QString) override { unused(); }
    QCoro::Task<InvitationAcceptanceResult> acceptWorkspaceInvitation(QString) override { unused(); }

private:
    // Turns an unexpected call into an exception at the point of the call, instead of a made-up
    // answer.
    [[noreturn]] static void unused() { throw StateError(QStringLiteral("Not expected in these tests.")); }
};

} // namespace fakes
