/*
 * Keeps track of whether the network is up and starts sync cycles from two signals: a repeating
 * timer and a change from offline to online. Both end in synchronizeNow(), which looks up the
 * account afresh, so a sign-in or sign-out takes effect at the next trigger.
 */
#include "app/main/sync_triggers.h"

#include "app/core/errors/user_facing_error.h"
#include "app/core/platform/connectivity_service.h"
#include "app/data/annotations/annotation_sync_session_registry.h"
#include "app/data/remote/auth_repository.h"
#include "app/data/sync/song_sync_session_registry.h"

namespace marvola {

namespace {

bool isOnline(const QStringList &kinds)
{
    // An empty list and {"none"} are offline; {"none", "wifi"} counts as online.
    return !kinds.isEmpty() && !(kinds.size() == 1 && kinds.first() == QLatin1String("none"));
}

// The coordinator keeps a cycle's failures in its status; what still escapes
// is recorded here, since nobody waits for this cycle.
template <typename Coordinator>
QCoro::Task<void> runCycle(Coordinator &coordinator, QString operation)
{
    try {
        co_await coordinator.synchronize();
    } catch (const std::exception &error) {
        recordHandledError(error, operation);
    }
}

} // namespace

SyncTriggers::SyncTriggers(SongSyncSessionRegistry &registry, AnnotationSyncSessionRegistry *annotations,
                           AuthRepository &auth, ConnectivityService &connectivity, std::chrono::milliseconds interval,
                           QObject *parent)
    : QObject(parent)
    , m_registry(registry)
    , m_annotations(annotations)
    , m_auth(auth)
{
    try {
        m_online = isOnline(connectivity.connectionKinds());
    } catch (const std::exception &) {
        m_online = true; // a platform that cannot tell is taken as online
    }
    connect(&connectivity, &ConnectivityService::connectionKindsChanged, this, &SyncTriggers::connectionChanged);
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_online)
            synchronizeNow();
    });
    // Construction starts no cycle; the first timed one comes after a full interval.
    m_timer.start();
}

void SyncTriggers::synchronizeNow()
{
    const auto account = m_auth.currentAccount();
    if (!account)
        return;
    // The returned task is dropped, yet the coroutine runs on. It owns its copy of the operation
    // name but only refers to the coordinator, which must therefore outlive the cycle.
    runCycle(m_registry.forAccount(account->id), QStringLiteral("song-sync"));
    if (m_annotations)
        runCycle(m_annotations->forAccount(account->id), QStringLiteral("annotation-sync"));
}

void SyncTriggers::connectionChanged(const QStringList &kinds)
{
    const bool online = isOnline(kinds);
    // Compared before m_online is overwritten, so a switch between two online kinds starts no
    // cycle.
    const bool reconnected = online && !m_online;
    m_online = online;
    if (reconnected)
        synchronizeNow();
}

} // namespace marvola
