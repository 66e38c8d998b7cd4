/*
 * Turns the service's lists of connection kinds into one offline flag, both on request and on each
 * reported change; a missing or throwing service reads as online.
 */
#include "app/core/connectivity/connectivity_network_status_source.h"

namespace marvola {

ConnectivityNetworkStatusSource::ConnectivityNetworkStatusSource(ConnectivityService &service, QObject *parent)
    : QObject(parent)
    , m_service(&service)
{
    connect(&service, &ConnectivityService::connectionKindsChanged, this,
            [this](const QStringList &kinds) { emit offlineChanged(isOfflineFor(kinds)); });
    connect(&service, &ConnectivityService::failed, this, [this] {
        if (m_service)
            disconnect(m_service, nullptr, this, nullptr);
    });
}

bool ConnectivityNetworkStatusSource::isOffline()
{
    if (!m_service)
        return false;
    try {
        return isOfflineFor(m_service->connectionKinds());
    } catch (...) {
        return false;
    }
}

bool ConnectivityNetworkStatusSource::isOfflineFor(const QStringList &kinds) noexcept
{
    // True only if no kind differs from "none": {"none"} is offline, {"none", "wifi"} is online,
    // and an empty list is offline because all_of holds for it.
    return std::all_of(kinds.cbegin(), kinds.cend(), [](const QString &kind) { return kind == u"none"; });
}

} // namespace marvola
