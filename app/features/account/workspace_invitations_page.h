#pragma once

// Where the owner of a shared workspace invites people: one person by e-mail,
// a workspace-wide link with a usage limit, and the list of invitations to
// review, regenerate or revoke. The page answers `finished` when it closes:
// false for Back or Done, true when the user picked the legacy invitation code.

#include "app/data/remote/organization_repository.h"

#include <QWidget>

class QMenu;
class QTabWidget;
class QToolButton;
class QVBoxLayout;

namespace marvola {

class EmailInvitationForm;
class ManagedInvitationsView;
class ShareSheet;
class WorkspaceLinkForm;

class WorkspaceInvitationsPage : public QWidget {
    Q_OBJECT

public:
    // `shareSheet` may be null: then there is no Share button.
    WorkspaceInvitationsPage(OrganizationMembership membership, CachingOrganizationRepository &repository,
                             ShareSheet *shareSheet, QWidget *parent = nullptr);

    const OrganizationMembership &membership() const noexcept { return m_membership; }
    // Grows after every change made in the e-mail and link tabs; the manage
    // tab is rebuilt (and reloads) each time.
    int refreshCount() const noexcept { return m_refreshCount; }
    QTabWidget *tabs() const { return m_tabs; }
    EmailInvitationForm *emailForm() const { return m_emailForm; }
    WorkspaceLinkForm *linkForm() const { return m_linkForm; }
    ManagedInvitationsView *managedView() const { return m_managedView; }

signals:
    // Once. The receiver removes the page with deleteLater.
    void finished(bool legacyCodeRequested);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refreshManagement();
    void finish(bool legacyCodeRequested);

    OrganizationMembership m_membership;
    CachingOrganizationRepository &m_repository;
    ShareSheet *m_shareSheet;
    int m_refreshCount = 0;
    bool m_closed = false;
    bool m_focused = false;

    QToolButton *m_more;
    QMenu *m_menu;
    QTabWidget *m_tabs;
    EmailInvitationForm *m_emailForm;
    WorkspaceLinkForm *m_linkForm;
    QWidget *m_manageTab;
    QVBoxLayout *m_manageLayout;
    ManagedInvitationsView *m_managedView = nullptr;
};

} // namespace marvola
