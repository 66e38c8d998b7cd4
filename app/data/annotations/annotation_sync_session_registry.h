#pragma once

#include "app/data/annotations/annotation_sync_coordinator.h"

#include <map>
#include <memory>

namespace marvola {

// One annotation sync coordinator per signed-in account, kept for the life of
// the process. Mutation ids are the account id, "-annotation-", the current
// UTC time in microseconds, "-" and a counter of the registry raised before
// each use.
class AnnotationSyncSessionRegistry {
public:
    AnnotationSyncSessionRegistry(SongbookDatabase &database, AnnotationSyncRemoteRepository &remote);
    ~AnnotationSyncSessionRegistry();

    // Created on first use.
    AnnotationSyncCoordinator &forAccount(const QString &accountId);
    // The account's organizations changed (or were loaded).
    QCoro::Task<void> updateMemberships(QString accountId, QStringList organizationIds);

private:
    SongbookDatabase &m_database;
    AnnotationSyncRemoteRepository &m_remote;
    // Shared with the generators, which a cycle outliving the registry may call.
    std::shared_ptr<qint64> m_counter = std::make_shared<qint64>(0);
    std::map<QString, std::unique_ptr<AnnotationSyncCoordinator>> m_coordinators;
};

} // namespace marvola
