/*
 * Creates each account's song sync coordinator at its first request, gives it a mutation id
 * generator, and returns the same object afterwards.
 */
#include "app/data/sync/song_sync_session_registry.h"

#include "core/base/timestamp.h"

namespace marvola {

SongSyncSessionRegistry::SongSyncSessionRegistry(SongSyncCoordinator::Services services)
    : m_services(std::move(services))
{
}

SongSyncSessionRegistry::~SongSyncSessionRegistry() = default;

SongSyncCoordinator &SongSyncSessionRegistry::forAccount(const QString &accountId)
{
    auto found = m_coordinators.find(accountId);
    if (found == m_coordinators.end()) {
        // The counter keeps ids made within the same microsecond apart, such as a-1000-1 and
        // a-1000-2.
        auto generator = [accountId, counter = m_counter] {
            ++*counter;
            return accountId + u'-' + QString::number(Timestamp::now().microsecondsSinceEpoch()) + u'-'
                + QString::number(*counter);
        };
        // Map nodes and the objects behind unique_ptr do not move, so references handed out
        // earlier survive later insertions.
        found = m_coordinators
                    .emplace(accountId, std::make_unique<SongSyncCoordinator>(accountId, m_services, generator))
                    .first;
    }
    return *found->second;
}

QCoro::Task<void> SongSyncSessionRegistry::updateMemberships(QString accountId, QStringList organizationIds)
{
    co_await forAccount(accountId).setOrganizations(std::move(organizationIds));
}

} // namespace marvola
