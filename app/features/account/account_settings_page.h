#pragma once

// The signed-in user's account: their workspaces (pick, create, join, invite,
// manage members, rename, leave, delete), sign-out, the diagnostics report,
// feedback and account deletion. The account gate shows it in two forms: as
// its own content when the account has no workspace ("Choose your
// workspace"), and pushed over a workspace as the account screen, which
// closes with an AccountAction telling the gate what to show next.

#include "app/data/remote/auth_repository.h"
#include "app/data/remote/organization_repository.h"
#include "app/features/account/settings_icons.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace marvola {

class FeedbackRepository;
class UrlOpener;

// What the account screen answers when it closes on a choice: the workspace to
// show next and a confirmation to display.
struct AccountAction {
    QString organizationId;
    std::optional<QString> message;

    friend bool operator==(const AccountAction &, const AccountAction &) = default;
};

struct AccountSettingsInputs {
    AuthenticatedAccount account;
    QList<OrganizationMembership> memberships;
    std::optional<QString> selectedOrganizationId;
    AuthRepository *auth = nullptr;
    CachingOrganizationRepository *organizations = nullptr;
    // True for the gate's own "Choose your workspace" content.
    bool isWorkspaceChooser = false;
    // Chooser form: opens a workspace (the gate reloads, preferring it).
    std::function<QCoro::Task<void>(QString organizationId)> onOpenWorkspace;
    // Account form: the page is done; none when the user went back, signed out or deleted the account.
    std::function<void(std::optional<AccountAction>)> onClose;
    // Forgets a pending invitation after sign-out or account deletion; may be empty.
    std::function<QCoro::Task<void>()> clearInvitation;
    // Without it there is no feedback entry.
    FeedbackRepository *feedback = nullptr;
    // Opens the privacy page in the browser; without it that fails like a browser that would not open.
    UrlOpener *urlOpener = nullptr;
    // Shows the workspace invitations page; true when the user asked for an
    // invitation code instead. Empty: straight to the invitation code dialog.
    std::function<QCoro::Task<bool>(OrganizationMembership)> showInvitations;
    // Pages over this one (members, feedback): shown by `pushPage`, taken away by `popPage`.
    std::function<void(QWidget *page)> pushPage;
    std::function<void(QWidget *page)> popPage;
};

class AccountSettingsPage : public QWidget {
    Q_OBJECT

public:
    static inline const QString runOperation = QStringLiteral("account-action");

    explicit AccountSettingsPage(AccountSettingsInputs inputs, QWidget *parent = nullptr);

    bool isBusy() const noexcept { return m_busy; }
    const std::optional<QString> &errorMessage() const noexcept { return m_errorMessage; }
    // The membership whose id is the selected one, if any.
    std::optional<OrganizationMembership> selected() const;
    // https://<web site>/privacy
    static QUrl privacyPageUrl();

    // Runs an account action: busy flag on, error cleared; a failure is
    // recorded and its message shown in the error line; busy flag off.
    void run(std::function<QCoro::Task<void>()> action);
    // Chooser form: opens the workspace; account form: closes with the action.
    QCoro::Task<void> complete(QString organizationId, std::optional<QString> message = std::nullopt);
    // The invitation code by e-mail: the dialog, then the code.
    void showInvitationCodeDialog(const OrganizationMembership &membership);

private:
    void build();
    QWidget *workspaceRow(const OrganizationMembership &membership);
    QPushButton *actionButton(const QString &text, const QString &objectName, bool emphasised = false,
                              bool destructive = false);
    QWidget *entryRow(SettingsIcon icon, const QString &title, const QString &subtitle, const QString &objectName,
                      bool destructive = false);
    void setBusy(bool busy);
    void setError(const std::optional<QString> &message);

    void createWorkspace();
    void joinWithCode();
    void inviteMember();
    void manageMembers();
    void renameWorkspace();
    void leaveWorkspace();
    void deleteWorkspace();
    void openFeedback();
    void openDiagnostics();
    void signOut();
    void openPrivacyPage();
    void deleteAccount();
    void textDialog(const QString &title, const QString &fieldLabel, const QString &actionLabel,
                    const QString &identifierPrefix, std::function<void(QString)> onText);
    void closeWithoutAnswer();

    AccountSettingsInputs m_inputs;
    bool m_busy = false;
    std::optional<QString> m_errorMessage;
    QLabel *m_error = nullptr;
    // Disabled while an action runs (not "Beta diagnostics").
    QList<QWidget *> m_actionControls;
};

} // namespace marvola
