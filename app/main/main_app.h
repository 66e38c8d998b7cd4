#pragma once

// The application root of the local library: the window that shows the
// workspace's navigator, its routes built by the features' registrations.

#include "app/features/navigation/navigator.h"
#include "app/features/navigation/route_registry.h"
#include "app/features/navigation/workspace_services.h"

#include <QMainWindow>

namespace marvola {

class AppServices;

class MainApp : public QMainWindow {
    Q_OBJECT

public:
    // `services` must outlive the window.
    explicit MainApp(AppServices &services, QWidget *parent = nullptr);
    ~MainApp() override;

    Navigator *navigator() const noexcept { return m_navigator; }

    // Publishes a setlist early. Without a publication coordinator (no
    // backend) there is nothing to do; failures are recorded, never shown.
    void synchronizeSetlist(const QString &setlistId);

private:
    AppServices &m_services;
    RouteRegistry m_routes;
    WorkspaceServices m_workspace;
    Navigator *m_navigator;
};

// The light theme: page 0xFFF4F1EA, text 0xFF17202A, accents from 0xFF1E5B65.
void applyMarvolaTheme();

} // namespace marvola
