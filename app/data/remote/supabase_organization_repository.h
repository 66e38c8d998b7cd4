#pragma once

// Workspaces through the backend: the organization_members table, the
// workspace and invitation database functions and the e-mail invitation
// function. Answers of the wrong shape fail the whole call with a FormatError;
// database error codes the screens can explain become UserFacingException.

#include "app/data/remote/backend_client.h"
#include "app/data/remote/organization_repository.h"

#include <functional>
#include <optional>

namespace marvola {

class SupabaseOrganizationRepository final : public OrganizationRepository {
public:
    // The signed-in account's user id, asked anew for every call.
    using AccountIdProvider = std::function<std::optional<QString>()>;

    SupabaseOrganizationRepository(BackendClient &client, AccountIdProvider currentAccountId);

    QCoro::Task<QList<OrganizationMembership>> listMemberships() override;
    QCoro::Task<QList<OrganizationMember>> listOrganizationMembers(QString organizationId) override;
    QCoro::Task<QString> createOrganization(QString name) override;
    QCoro::Task<void> renameOrganization(QString organizationId, QString name) override;
    QCoro::Task<void> deleteOrganization(QString organizationId) override;
    QCoro::Task<void> leaveOrganization(QString organizationId) override;
    QCoro::Task<QString> inviteMember(QString email, QString organizationId, OrganizationRole role) override;
    QCoro::Task<QString> acceptInvitation(QString code) override;
    QCoro::Task<void> updateOrganizationMember(QString organizationId, OrganizationRole role,
                                               OrganizationMemberStatus status, QString userId) override;
    QCoro::Task<void> removeOrganizationMember(QString organizationId, QString userId) override;
    QCoro::Task<WorkspaceInvitationLink> createWorkspaceInvitationLink(int maxUses, QString organizationId,
                                                                       OrganizationRole role) override;
    QCoro::Task<WorkspaceInvitationLink> regenerateWorkspaceInvitation(QString invitationId) override;
    QCoro::Task<bool> revokeWorkspaceInvitation(QString invitationId) override;
    QCoro::Task<QList<ManagedInvitation>> listWorkspaceInvitations(QString organizationId) override;
    QCoro::Task<InvitationPreview> previewWorkspaceInvitation(QString token) override;
    QCoro::Task<InvitationAcceptanceResult> acceptWorkspaceInvitation(QString token) override;
    QCoro::Task<EmailInvitationResult> sendEmailInvitation(QString email, QString idempotencyKey,
                                                           QString organizationId, OrganizationRole role) override;

private:
    // An invitation-management call (create, regenerate, revoke, list): every
    // database error becomes a message for the owner.
    QCoro::Task<Json> managementRpc(QString name, Json parameters);

    BackendClient &m_client;
    AccountIdProvider m_currentAccountId;
};

} // namespace marvola
