#pragma once

#include "app/data/sync/song_sync_coordinator.h"

#include <map>

namespace marvola {

// One song sync coordinator per signed-in account, kept for the life of the
// process. Mutation ids are the account id, the current UTC time in
// microseconds and a counter of the registry raised before each use.
class SongSyncSessionRegistry {
public:
    explicit SongSyncSessionRegistry(SongSyncCoordinator::Services services);
    ~SongSyncSessionRegistry();

    // Created on first use.
    SongSyncCoordinator &forAccount(const QString &accountId);
    // The account's organizations changed (or were loaded).
    QCoro::Task<void> updateMemberships(QString accountId, QStringList organizationIds);

private:
    SongSyncCoordinator::Services m_services;
    // Shared with the generators, which may be called by a cycle that outlives the registry.
    std::shared_ptr<qint64> m_counter = std::make_shared<qint64>(0);
    std::map<QString, std::unique_ptr<SongSyncCoordinator>> m_coordinators;
};

} // namespace marvola
