/*
 * Declares a widget whose display follows three pieces of state: m_link chooses between form and
 * link card, m_busy blocks input during a request, and m_error is the message on the visible card.
 * The private slots change this state and call render(). The requests are static coroutines that
 * reach the form through a QPointer, so they can finish after it is deleted.
 */
#pragma once

// Creates a workspace-wide invitation link with a usage limit, and then shows
// it once with ways to copy, share, regenerate or revoke it.

#include "app/data/remote/organization_repository.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace marvola {

class ButtonProgress;
class InvitationRoleField;
class ShareSheet;

class WorkspaceLinkForm : public QWidget {
    Q_OBJECT

public:
    WorkspaceLinkForm(OrganizationMembership membership, CachingOrganizationRepository &repository,
                      ShareSheet *shareSheet, QWidget *parent = nullptr);

    bool isBusy() const noexcept { return m_busy; }
    // Empty until a creation succeeds, and again after revoke() or createAnother().
    const std::optional<WorkspaceInvitationLink> &link() const noexcept { return m_link; }
    const QString &errorMessage() const noexcept { return m_error; }
    // The chips' limits, in order.
    static QList<int> chipLimits() { return {5, 10, 25, 50}; }

    void create();

signals:
    // A link was created, regenerated or revoked.
    void invitationsChanged();

private:
    // These three resume after a wait and must check self before touching the form.
    static QCoro::Task<void> createLink(QPointer<WorkspaceLinkForm> self, CachingOrganizationRepository *repository,
                                        int maxUses, QString organizationId, OrganizationRole role);
    static QCoro::Task<void> regenerateLink(QPointer<WorkspaceLinkForm> self,
                                            CachingOrganizationRepository *repository, QString invitationId);
    static QCoro::Task<void> revokeLink(QPointer<WorkspaceLinkForm> self, CachingOrganizationRepository *repository,
                                        QString invitationId);
    void regenerate();
    void revoke();
    void createAnother();
    void limitEdited();
    void setBusy(bool busy);
    void setError(const QString &message);
    QString url() const;
    void render();

    OrganizationMembership m_membership;
    CachingOrganizationRepository &m_repository;
    // May be null; sharing is then not offered.
    ShareSheet *m_shareSheet;
    std::optional<WorkspaceInvitationLink> m_link;
    QString m_error;
    // Allows one request at a time: the actions return early while it is set.
    bool m_busy = false;
    // Set while busy if the form had the focus when the request began.
    bool m_focusReturns = false;

    QWidget *m_formCard;
    QWidget *m_linkCard;
    InvitationRoleField *m_role;
    // Keyed by limit, so render() can compare each key with the typed number.
    QMap<int, QPushButton *> m_chips;
    QLineEdit *m_limit;
    QLabel *m_formError;
    QPushButton *m_create;
    ButtonProgress *m_createProgress;
    QLabel *m_summary;
    QLabel *m_url;
    QLabel *m_cardError;
    QList<QPushButton *> m_cardButtons;
    QPushButton *m_share;
};

} // namespace marvola
