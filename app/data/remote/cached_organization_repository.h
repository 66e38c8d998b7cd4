#pragma once

// The signed-in account's memberships kept in the preferences store, so that
// the account gate can open the user's workspaces while offline. One entry per
// account, replaced after every successful fetch and never deleted.

#include "app/data/remote/organization_repository.h"

#include <functional>
#include <optional>

namespace marvola {

class PreferencesStore;

// A text store: read a text by key, write a text under a key.
class OrganizationMembershipCache {
public:
    explicit OrganizationMembershipCache(PreferencesStore &store);

    // Nothing when the key is absent. Throws when the store cannot be read.
    std::optional<QString> read(const QString &key) const;
    // Throws when the store cannot be written.
    void write(const QString &key, const QString &text);

private:
    PreferencesStore *m_store;
};

class CachedOrganizationRepository final : public CachingOrganizationRepository {
public:
    using AccountIdProvider = std::function<std::optional<QString>()>;

    CachedOrganizationRepository(OrganizationRepository &backend, AccountIdProvider currentAccountId,
                                 OrganizationMembershipCache cache);

    // "account-memberships-v1-<account id>"
    static QString cacheKey(const QString &accountId);

    // The backend list; when it fails and the account is known, the cached one.
    QCoro::Task<QList<OrganizationMembership>> listMemberships() override;
    // Leaves, then drops the workspace from the cached list.
    QCoro::Task<void> leaveOrganization(QString organizationId) override;
    QCoro::Task<QList<OrganizationMembership>> refreshMemberships() override;
    // Throws when the entry is not valid JSON or holds a malformed membership.
    QCoro::Task<std::optional<QList<OrganizationMembership>>> readCachedMemberships() override;

    QCoro::Task<QList<OrganizationMember>> listOrganizationMembers(QString organizationId) override;
    QCoro::Task<QString> createOrganization(QString name) override;
    QCoro::Task<void> renameOrganization(QString organizationId, QString name) override;
    QCoro::Task<void> deleteOrganization(QString organizationId) override;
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
    std::optional<QString> currentAccountId() const;
    std::optional<QList<OrganizationMembership>> load(const QString &accountId) const;
    void save(const QString &accountId, const QList<OrganizationMembership> &memberships);

    OrganizationRepository &m_backend;
    AccountIdProvider m_currentAccountId;
    OrganizationMembershipCache m_cache;
};

} // namespace marvola
