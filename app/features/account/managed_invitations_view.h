#pragma once

// The workspace's invitations as its owner manages them: e-mail invitations
// and links with their status, uses and expiry, and for the active ones ways
// to regenerate (links) and revoke.

#include "app/data/remote/organization_repository.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace marvola {

class ButtonProgress;
class ShareSheet;

class ManagedInvitationCard : public QFrame {
    Q_OBJECT

public:
    explicit ManagedInvitationCard(const ManagedInvitation &invitation, QWidget *parent = nullptr);

    const QString &invitationId() const noexcept { return m_invitationId; }
    // The card whose action runs: its buttons are disabled and Revoke spins.
    void setBusy(bool busy);

    // The title: the invitee's address, "Email invitation" or "Workspace-wide link".
    static QString titleOf(const ManagedInvitation &invitation);

signals:
    void regenerateRequested(const QString &invitationId);
    void revokeRequested(const QString &invitationId);

private:
    QString m_invitationId;
    QPushButton *m_regenerate = nullptr;
    QPushButton *m_revoke = nullptr;
    ButtonProgress *m_revokeProgress = nullptr;
};

class ManagedInvitationsView : public QWidget {
    Q_OBJECT

public:
    // Starts loading the list at once.
    ManagedInvitationsView(OrganizationMembership membership, CachingOrganizationRepository &repository,
                           ShareSheet *shareSheet, QWidget *parent = nullptr);

    const std::optional<QList<ManagedInvitation>> &invitations() const noexcept { return m_invitations; }
    const QString &errorMessage() const noexcept { return m_error; }
    const std::optional<QString> &busyInvitationId() const noexcept { return m_busyInvitationId; }

    // Asks for the list again; the one on screen stays until the answer.
    void load();

private:
    static QCoro::Task<void> fetch(QPointer<ManagedInvitationsView> self, CachingOrganizationRepository *repository,
                                   QString organizationId, int generation);
    // Reloads after a change; a failure shows as the view's error.
    static QCoro::Task<void> reload(QPointer<ManagedInvitationsView> self, CachingOrganizationRepository *repository,
                                    QString organizationId);
    static QCoro::Task<void> regenerateOne(QPointer<ManagedInvitationsView> self,
                                           CachingOrganizationRepository *repository, QString organizationId,
                                           QString invitationId);
    static QCoro::Task<void> revokeOne(QPointer<ManagedInvitationsView> self, CachingOrganizationRepository *repository,
                                       QString organizationId, QString invitationId);
    void regenerate(const QString &invitationId);
    void revoke(const QString &invitationId);
    void runOnCard(const QString &operation, const QString &invitationId, std::function<QCoro::Task<void>()> work);
    void applyList(const QList<ManagedInvitation> &invitations);
    void setError(const QString &message);
    void setBusyInvitation(std::optional<QString> invitationId);
    void render();
    void rebuildCards();

    OrganizationMembership m_membership;
    CachingOrganizationRepository &m_repository;
    ShareSheet *m_shareSheet;
    std::optional<QList<ManagedInvitation>> m_invitations;
    QString m_error;
    std::optional<QString> m_busyInvitationId;
    // Only the newest load's answer is kept.
    int m_generation = 0;

    QStackedWidget *m_pages;
    QLabel *m_errorLabel;
    QPushButton *m_retry;
    QWidget *m_empty;
    QWidget *m_cards = nullptr;
    QVBoxLayout *m_cardsLayout;
    QList<ManagedInvitationCard *> m_cardWidgets;
};

} // namespace marvola
