/*
 * Reports how the device is connected as a list of kinds, either read from Qt's network
 * information or set by hand. The Qt version sends a fresh list when reachability or medium
 * changes; the in-memory one sends what setKinds is given. Without a Qt backend, no change is
 * reported and connectionKinds throws.
 */
#include "app/core/platform/connectivity_service.h"

#include "core/base/errors.h"

#include <QNetworkInformation>

namespace marvola {

namespace {

QStringList kindsOf(const QNetworkInformation &info)
{
    // Disconnected wins over the medium; an unknown reachability is not taken as offline and goes
    // on to the medium.
    if (info.reachability() == QNetworkInformation::Reachability::Disconnected)
        return {QStringLiteral("none")};
    switch (info.transportMedium()) {
    case QNetworkInformation::TransportMedium::WiFi: return {QStringLiteral("wifi")};
    case QNetworkInformation::TransportMedium::Ethernet: return {QStringLiteral("ethernet")};
    case QNetworkInformation::TransportMedium::Cellular: return {QStringLiteral("mobile")};
    case QNetworkInformation::TransportMedium::Bluetooth: return {QStringLiteral("bluetooth")};
    case QNetworkInformation::TransportMedium::Unknown: break;
    }
    return {QStringLiteral("other")};
}

} // namespace

QtConnectivityService::QtConnectivityService(QObject *parent)
    : ConnectivityService(parent)
{
    m_available = QNetworkInformation::loadDefaultBackend() && QNetworkInformation::instance();
    if (!m_available)
        return;
    QNetworkInformation *info = QNetworkInformation::instance();
    // Both signals reread the whole state, so a change of reachability and medium together may
    // send the same list twice.
    const auto report = [this, info] { emit connectionKindsChanged(kindsOf(*info)); };
    connect(info, &QNetworkInformation::reachabilityChanged, this, report);
    connect(info, &QNetworkInformation::transportMediumChanged, this, report);
}

QStringList QtConnectivityService::connectionKinds()
{
    if (!m_available)
        throw UnsupportedError(QStringLiteral("No network information backend is available."));
    return kindsOf(*QNetworkInformation::instance());
}

QStringList InMemoryConnectivityService::connectionKinds()
{
    if (failing)
        throw StateError(QStringLiteral("Connectivity is unavailable."));
    return m_kinds;
}

void InMemoryConnectivityService::setKinds(const QStringList &kinds)
{
    // Stored before the signal, so a directly connected slot that calls connectionKinds gets the
    // new list.
    m_kinds = kinds;
    emit connectionKindsChanged(kinds);
}

} // namespace marvola
