#pragma once

// The account's workspaces, with creating one and signing out. As the gate's
// own content when the account has no workspace ("Choose your workspace");
// pushed over a workspace as the account screen, with a way back.

#include "app/data/remote/auth_repository.h"
#include "app/data/remote/organization_repository.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace marvola {

// What the account screen answers when it closes on a choice: the workspace to
// show next and a confirmation to display.
struct AccountAction {
    QString organizationId;
    std::optional<QString> message;

    friend bool operator==(const AccountAction &, const AccountAction &) = default;
};

struct WorkspaceChooserInputs {
    AuthenticatedAccount account;
    QList<OrganizationMembership> memberships;
    std::optional<QString> selectedOrganizationId;
    AuthRepository *auth = nullptr;
    CachingOrganizationRepository *organizations = nullptr;
    // True for the gate's own "Choose your workspace" content.
    bool isWorkspaceChooser = true;
    // Chooser form: opens a workspace (reloads the memberships preferring it).
    std::function<QCoro::Task<void>(QString organizationId)> onOpenWorkspace;
    // Account form: the screen is done; none when the user went back or signed out.
    std::function<void(std::optional<AccountAction>)> onClose;
    // Forgets a pending invitation after sign-out; may be empty.
    std::function<QCoro::Task<void>()> clearInvitation;
};

class WorkspaceChooserPage : public QWidget {
    Q_OBJECT

public:
    explicit WorkspaceChooserPage(WorkspaceChooserInputs inputs, QWidget *parent = nullptr);

    bool isBusy() const noexcept { return m_busy; }

private:
    void setBusy(bool busy);
    void setError(const QString &message);
    void createWorkspace();
    void signOut();
    QCoro::Task<void> complete(QString organizationId, std::optional<QString> message = std::nullopt);

    WorkspaceChooserInputs m_inputs;
    bool m_busy = false;
    QLineEdit *m_name;
    QPushButton *m_create;
    QPushButton *m_signOut;
    QList<QPushButton *> m_workspaceButtons;
    QLabel *m_error;
};

} // namespace marvola
