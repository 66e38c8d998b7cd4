#pragma once

#include <QObject>
#include <QStringList>

namespace marvola {

// The platform's view of the network: the kinds of connection the device has
// right now ("wifi", "ethernet", "mobile", "bluetooth", "other" or "none").
class ConnectivityService : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Throws when the platform cannot answer.
    virtual QStringList connectionKinds() = 0;

signals:
    void connectionKindsChanged(const QStringList &kinds);
    // The service stopped reporting changes.
    void failed();
};

// QNetworkInformation. Without a backend (common on headless machines) every
// question fails, which the status source reads as online.
class QtConnectivityService final : public ConnectivityService {
    Q_OBJECT

public:
    explicit QtConnectivityService(QObject *parent = nullptr);
    QStringList connectionKinds() override;

private:
    bool m_available = false;
};

// Answers what the test sets; `failing` makes the question throw.
class InMemoryConnectivityService final : public ConnectivityService {
    Q_OBJECT

public:
    using ConnectivityService::ConnectivityService;
    QStringList connectionKinds() override;
    void setKinds(const QStringList &kinds);

    bool failing = false;

private:
    QStringList m_kinds{QStringLiteral("wifi")};
};

} // namespace marvola
