#pragma once

// What the signed-in part of the application shows: progress while it works,
// the sign-in screen when nobody is signed in, a pending invitation, the
// workspace chooser when the account has none, a failure screen when the
// workspaces cannot be loaded, and otherwise the selected workspace's screens.
// It follows the account's changes, revalidates the session when the
// application comes back to the foreground, and opens the cached workspaces
// at once so that a signed-in user can work offline.

#include "app/data/remote/auth_repository.h"
#include "app/data/remote/organization_repository.h"
#include "app/features/account/pending_invitation_seam.h"
#include "app/features/account/account_settings_page.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QStackedWidget;

namespace marvola {

class ConnectivityService;
class FeedbackRepository;
class TaskCompletion;
class ShareSheet;
class UrlOpener;

// What the account settings page needs beyond the gate's own services; each may be absent.
struct AccountSettingsServices {
    FeedbackRepository *feedback = nullptr;
    UrlOpener *urlOpener = nullptr;
    // For the invitations page's Share buttons; none hides them.
    ShareSheet *shareSheet = nullptr;
    // Shows the workspace invitations page; true when the user asked for an
    // invitation code instead. Unset: the gate pushes its own.
    std::function<QCoro::Task<bool>(OrganizationMembership)> showInvitations;
};

class AccountGate : public QWidget {
    Q_OBJECT

public:
    // The screens of one workspace; `openAccount` opens the account screen.
    using WorkspaceBuilder =
        std::function<QWidget *(const OrganizationMembership &membership, std::function<void()> openAccount)>;
    // Told the account's workspaces after every change; not waited for.
    using MembershipsChanged = std::function<QCoro::Task<void>(const AuthenticatedAccount &account,
                                                               const QList<OrganizationMembership> &memberships)>;

    // The services must outlive the gate; `membershipsChanged` and `invitations` may be empty.
    AccountGate(AuthRepository &auth, CachingOrganizationRepository &organizations, WorkspaceBuilder workspaceBuilder,
                MembershipsChanged membershipsChanged, ConnectivityService &connectivity,
                PendingInvitationSeam *invitations, QWidget *parent = nullptr);
    ~AccountGate() override;

    // Replaces the built-in account screen: called instead of it by openAccount().
    // The opener pushes its page with pushScreen() and ends with finishAccountScreen().
    void setAccountScreenOpener(std::function<void()> opener);
    // Feedback, the browser and the invitations page for the account settings page.
    void setSettingsServices(AccountSettingsServices services);
    // Pushes the workspace invitations page and answers when it closes: true
    // when the user asked for an invitation code; false as well when the
    // page went away unanswered.
    static QCoro::Task<bool> showInvitationsPage(QPointer<AccountGate> gate, OrganizationMembership membership);

    // What the gate shows (read-only views of its state).
    const std::optional<AuthenticatedAccount> &account() const noexcept { return m_account; }
    const QList<OrganizationMembership> &memberships() const noexcept { return m_memberships; }
    const std::optional<QString> &selectedOrganizationId() const noexcept { return m_selectedOrganizationId; }
    const std::optional<QString> &errorMessage() const noexcept { return m_errorMessage; }
    bool isLoading() const noexcept { return m_isLoading; }
    bool membershipsLoaded() const noexcept { return m_membershipsLoaded; }
    // The screen under any pushed page: "account-loading", "workspace-<id>", ...
    QWidget *currentScreen() const noexcept { return m_screen; }
    // The page on top, pushed or not.
    QWidget *topScreen() const;

    // The workspace screens' account button.
    void openAccount();
    // Ends the account screen: reloads the memberships (preferring the action's
    // workspace) and shows the action's message.
    void finishAccountScreen(std::optional<AccountAction> action);
    // A page over whatever is shown, until popScreen().
    void pushScreen(QWidget *page);
    void popScreen(QWidget *page);

    // Loads the memberships from the backend (falling back to the cache).
    QCoro::Task<void> loadMemberships(std::optional<QString> preferOrganizationId = std::nullopt);
    // Signs out and forgets a pending invitation.
    QCoro::Task<void> signOutAndClearInvitation();
    // The application came back to the foreground.
    void applicationResumed();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void start();
    QCoro::Task<void> bootstrap();
    QCoro::Task<bool> setAccount(std::optional<AuthenticatedAccount> account, bool preferCache);
    void applyMemberships(const QList<OrganizationMembership> &list, std::optional<QString> preferOrganizationId);
    QCoro::Task<void> refreshMemberships(AuthenticatedAccount account);
    QCoro::Task<void> refreshAccess(bool refreshMemberships = true);
    QCoro::Task<void> driveAccessRefresh(std::shared_ptr<TaskCompletion> run, AuthenticatedAccount account,
                                         bool refreshMemberships);
    QCoro::Task<void> runAccessRefresh(AuthenticatedAccount account, bool refreshMemberships);
    void scheduleAccessRefresh(bool refreshMemberships = true);
    void handleAccountChange(const std::optional<AuthenticatedAccount> &account);
    QCoro::Task<void> applyAccountChange(std::optional<AuthenticatedAccount> account);
    void handleAccountChangesFailed(const QString &message);
    void openPasswordRecovery();
    void openBuiltInAccountScreen();
    QCoro::Task<void> reloadAfterAccountScreen(std::optional<AccountAction> action);
    QCoro::Task<bool> resolveInvitationWorkspace(QString organizationId);
    AccountSettingsInputs settingsInputs(bool isWorkspaceChooser);
    void signedIn(const AuthenticatedAccount &account);
    bool isShown(const AuthenticatedAccount &account) const;

    // Builds the screen the state calls for, unless it shows already.
    // `rebuildPending`: the invitation changed, so its page is built anew.
    void render(bool rebuildPending = false);
    QWidget *buildScreen(const QString &kind);

    AuthRepository &m_auth;
    CachingOrganizationRepository &m_organizations;
    WorkspaceBuilder m_workspaceBuilder;
    MembershipsChanged m_membershipsChanged;
    ConnectivityService &m_connectivity;
    QPointer<PendingInvitationSeam> m_invitations;
    std::function<void()> m_accountScreenOpener;
    AccountSettingsServices m_settingsServices;

    std::optional<AuthenticatedAccount> m_account;
    QList<OrganizationMembership> m_memberships;
    std::optional<QString> m_selectedOrganizationId;
    std::optional<QString> m_errorMessage;
    bool m_isLoading = true;
    bool m_membershipsLoaded = false;
    bool m_isBootstrapping = true;
    std::optional<std::optional<AuthenticatedAccount>> m_pendingAccountChange;
    quint64 m_loadGeneration = 0;
    std::shared_ptr<TaskCompletion> m_accessRefresh;
    bool m_started = false;

    QStackedWidget *m_layers;
    QWidget *m_screen = nullptr;
    QString m_screenKey;
    QPointer<QWidget> m_passwordUpdate;
    QPointer<QWidget> m_accountScreen;
};

} // namespace marvola
