#pragma once

#include "app/core/platform/connectivity_service.h"

#include <QObject>
#include <QPointer>

namespace marvola {

// Whether the device has any network connection. A question that fails counts
// as online, so a broken platform service never locks the user out.
class ConnectivityNetworkStatusSource : public QObject {
    Q_OBJECT

public:
    explicit ConnectivityNetworkStatusSource(ConnectivityService &service, QObject *parent = nullptr);

    bool isOffline();
    static bool isOfflineFor(const QStringList &kinds) noexcept;

signals:
    // One value for every change the service reports; stops when the service fails.
    void offlineChanged(bool offline);

private:
    QPointer<ConnectivityService> m_service;
};

} // namespace marvola
