#pragma once

// What the account gate shows while an invitation link waits: the
// invitation's preview, the sign-in form with the invitation above it when
// nobody is signed in, the confirmation, the outcome, and the joined
// workspace opened through the gate.

#include "app/data/remote/organization_records.h"
#include "app/features/account/pending_invitation_seam.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace marvola {

class InMemoryConnectivityService;
struct ScreenActionHooks;

class PendingWorkspaceInvitationPage : public QWidget {
    Q_OBJECT

public:
    static inline const QString incompleteResponse = QStringLiteral("The invitation response was incomplete.");
    static inline const QString accessSuspended =
        QStringLiteral("This workspace could not be opened. Your access may be suspended.");
    static inline const QString notOpenedYet =
        QStringLiteral("The workspace was joined, but could not be opened yet. Try again.");

    // Starts loading the preview at once.
    explicit PendingWorkspaceInvitationPage(PendingInvitationPageInputs inputs, QWidget *parent = nullptr);
    ~PendingWorkspaceInvitationPage() override;

    // Another token starts over (its preview is loaded anew); another account
    // forgets the outcome, the joined workspace and the error.
    void setInputs(PendingInvitationPageInputs inputs);

    const std::optional<InvitationPreview> &preview() const noexcept { return m_preview; }
    const std::optional<InvitationAcceptanceOutcome> &outcome() const noexcept { return m_outcome; }
    const std::optional<QString> &resolvedWorkspaceId() const noexcept { return m_resolvedWorkspaceId; }
    const std::optional<QString> &errorMessage() const noexcept { return m_errorMessage; }
    bool isLoadingPreview() const noexcept { return m_loadingPreview; }
    bool isBusy() const noexcept { return m_busy; }
    // "invitation-preview-loading", "invitation-message-page", "invitation-auth-page"
    // or "invitation-confirmation-page".
    QWidget *currentScreen() const noexcept { return m_screen; }

private:
    void loadPreview();
    void accept();
    void openResolvedWorkspace();
    void switchAccount();
    void clearInvitation();
    void retryAfterRateLimit();

    // The hooks of one action; they do nothing once the page has started over.
    ScreenActionHooks actionHooks(bool loadsPreview);
    void setError(std::optional<QString> message);
    void resetFor(bool newToken);
    void render();
    void showScreen(QWidget *screen, const QString &kind);

    // The work of the actions, with nothing captured that a closed page takes along.
    static QCoro::Task<void> fetchPreview(QPointer<PendingWorkspaceInvitationPage> page,
                                          CachingOrganizationRepository *organizations, QString token,
                                          quint64 generation);
    static QCoro::Task<void> acceptAndOpen(QPointer<PendingWorkspaceInvitationPage> page,
                                           CachingOrganizationRepository *organizations, QString token,
                                           quint64 generation);
    static QCoro::Task<void> openWorkspace(QPointer<PendingWorkspaceInvitationPage> page, quint64 generation);

    PendingInvitationPageInputs m_inputs;
    std::unique_ptr<InMemoryConnectivityService> m_fallbackConnectivity;
    std::optional<InvitationPreview> m_preview;
    std::optional<InvitationAcceptanceOutcome> m_outcome;
    std::optional<QString> m_resolvedWorkspaceId;
    std::optional<QString> m_errorMessage;
    bool m_loadingPreview = true;
    bool m_busy = false;
    // Bumped whenever the page starts over: answers of older actions are dropped.
    quint64 m_generation = 0;

    QWidget *m_screen = nullptr;
    QString m_screenKind;
};

} // namespace marvola
