#pragma once

// Workspaces and memberships of the signed-in account.

#include "app/data/remote/organization_records.h"

#include <QCoro/QCoroTask>

namespace marvola {

class OrganizationRepository {
public:
    virtual ~OrganizationRepository() = default;

    virtual QCoro::Task<QList<OrganizationMembership>> listMemberships() = 0;
    virtual QCoro::Task<QList<OrganizationMember>> listOrganizationMembers(QString organizationId) = 0;
    virtual QCoro::Task<QString> createOrganization(QString name) = 0;
    virtual QCoro::Task<void> renameOrganization(QString organizationId, QString name) = 0;
    virtual QCoro::Task<void> deleteOrganization(QString organizationId) = 0;
    virtual QCoro::Task<void> leaveOrganization(QString organizationId) = 0;
    virtual QCoro::Task<QString> inviteMember(QString email, QString organizationId, OrganizationRole role) = 0;
    virtual QCoro::Task<QString> acceptInvitation(QString code) = 0;
    virtual QCoro::Task<void> updateOrganizationMember(QString organizationId, OrganizationRole role,
                                                       OrganizationMemberStatus status, QString userId) = 0;
    virtual QCoro::Task<void> removeOrganizationMember(QString organizationId, QString userId) = 0;
    virtual QCoro::Task<WorkspaceInvitationLink> createWorkspaceInvitationLink(int maxUses, QString organizationId,
                                                                               OrganizationRole role) = 0;
    virtual QCoro::Task<WorkspaceInvitationLink> regenerateWorkspaceInvitation(QString invitationId) = 0;
    virtual QCoro::Task<bool> revokeWorkspaceInvitation(QString invitationId) = 0;
    virtual QCoro::Task<QList<ManagedInvitation>> listWorkspaceInvitations(QString organizationId) = 0;
    virtual QCoro::Task<InvitationPreview> previewWorkspaceInvitation(QString token) = 0;
    virtual QCoro::Task<InvitationAcceptanceResult> acceptWorkspaceInvitation(QString token) = 0;
    virtual QCoro::Task<EmailInvitationResult> sendEmailInvitation(QString email, QString idempotencyKey,
                                                                   QString organizationId, OrganizationRole role) = 0;
};

// The memberships cache's face, which the account gate uses on top of the
// repository: the backend list (saving the cache) and the cached list alone.
class CachingOrganizationRepository : public OrganizationRepository {
public:
    // Backend only; saves the cache when the account is known.
    virtual QCoro::Task<QList<OrganizationMembership>> refreshMemberships() = 0;
    // The current account's cached list; none when nothing usable is cached.
    virtual QCoro::Task<std::optional<QList<OrganizationMembership>>> readCachedMemberships() = 0;
};

} // namespace marvola
