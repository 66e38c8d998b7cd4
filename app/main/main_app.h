#pragma once

// The application root: the window that shows the local library's navigator,
// or, with accounts, the account gate and one navigator per chosen workspace.
// Routes are built by the features' registrations.

#include "app/features/navigation/navigator.h"
#include "app/features/navigation/route_registry.h"
#include "app/features/account/account_gate.h"
#include "app/features/navigation/workspace_services.h"

#include <QMainWindow>

namespace marvola {

class AccountGate;
class AnnotationSyncSessionRegistry;
class AppServices;
class SongSyncSessionRegistry;
struct OrganizationMembership;

class MainApp : public QMainWindow {
    Q_OBJECT

public:
    // `services` must outlive the window.
    explicit MainApp(AppServices &services, QWidget *parent = nullptr);
    ~MainApp() override;

    // The shown workspace's navigator; none while the account gate shows
    // something else.
    Navigator *navigator() const;
    // None without accounts.
    AccountGate *accountGate() const noexcept { return m_gate; }

    // Arguments of the program's command line or of a later start: song files
    // open in a reader window of their own, links go to the deep-link source,
    // and the window comes to the front.
    void openFromOutside(const QStringList &arguments);

    // Publishes a setlist early. Without a publication coordinator (no
    // backend) there is nothing to do; failures are recorded, never shown.
    void synchronizeSetlist(const QString &setlistId);

protected:
    // Ctrl+Q also quits while one of this window's dialogs is open (a modal
    // dialog would otherwise swallow the shortcut).
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Tells song sync which workspaces the account can reach; none without it.
    AccountGate::MembershipsChanged membershipsChanged();
    static QCoro::Task<void> updateMemberships(SongSyncSessionRegistry *songs,
                                               AnnotationSyncSessionRegistry *annotations,
                                               std::weak_ptr<const bool> lifetime, QString accountId,
                                               QStringList organizationIds);
    // False, with a message, when the file cannot be read as a song.
    bool openSongFile(const QString &path);
    void addSongToLibrary(const QString &text);

    // One navigator per workspace, with its own history, keyed "navigator-<id>".
    QWidget *buildWorkspace(const OrganizationMembership &membership, std::function<void()> openAccount);

    AppServices &m_services;
    RouteRegistry m_routes;
    WorkspaceServices m_workspace;
    Navigator *m_navigator = nullptr;
    AccountGate *m_gate = nullptr;
};

// The light theme: page 0xFFF4F1EA, text 0xFF17202A, accents from 0xFF1E5B65.
void applyMarvolaTheme();

} // namespace marvola
