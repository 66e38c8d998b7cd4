#pragma once

// What the account gate needs from the pending-invitation flow: whether an
// invitation token waits, a notice when that changes, a way to forget it, and
// the page that handles it.

#include "app/data/remote/auth_repository.h"
#include "app/data/remote/organization_repository.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <optional>

class QWidget;

namespace marvola {

class ConnectivityService;

struct PendingInvitationPageInputs {
    QString token;
    std::optional<AuthenticatedAccount> account;
    AuthRepository *auth = nullptr;
    CachingOrganizationRepository *organizations = nullptr;
    ConnectivityService *connectivity = nullptr; // for the sign-in form the page shows
    // The gate's sign-in callback: shows the account and loads its workspaces.
    std::function<void(const AuthenticatedAccount &account)> onAccountChanged;
    // Loads the memberships preferring the workspace; true when it is now selected.
    std::function<QCoro::Task<bool>(QString organizationId)> onResolvedWorkspace;
    std::function<QCoro::Task<void>()> onClearInvitation;
    std::function<QCoro::Task<void>()> onSignOut;
};

class PendingInvitationSeam : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual std::optional<QString> pendingToken() const = 0;
    // Forgets the pending token (memory and storage); `changed` follows when one was pending.
    virtual QCoro::Task<void> clear() = 0;
    // The page for the pending token; the gate owns it.
    virtual QWidget *buildPendingPage(const PendingInvitationPageInputs &inputs) = 0;

signals:
    void changed();
};

} // namespace marvola
