#pragma once

// Starts song and annotation sync cycles on the occasions no screen asks
// for: when the network comes back and, so that other devices' changes
// arrive, every minute while somebody is signed in.

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>

namespace marvola {

class AnnotationSyncSessionRegistry;
class AuthRepository;
class ConnectivityService;
class SongSyncSessionRegistry;

class SyncTriggers : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::minutes defaultInterval{1};

    // Everything given must outlive this object.
    // `annotations` may be none.
    SyncTriggers(SongSyncSessionRegistry &registry, AnnotationSyncSessionRegistry *annotations, AuthRepository &auth,
                 ConnectivityService &connectivity,
                 std::chrono::milliseconds interval = defaultInterval, QObject *parent = nullptr);

    // One cycle for the signed-in account, not waited for; nothing without one.
    void synchronizeNow();

private:
    void connectionChanged(const QStringList &kinds);

    SongSyncSessionRegistry &m_registry;
    AnnotationSyncSessionRegistry *m_annotations;
    AuthRepository &m_auth;
    QTimer m_timer;
    bool m_online = true;
};

} // namespace marvola
