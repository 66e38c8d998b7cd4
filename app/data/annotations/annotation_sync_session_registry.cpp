/*
 * Hands out one annotation sync coordinator per account and builds each on the first request.
 * Every coordinator shares the registry's database, remote repository and mutation counter, so the
 * database and the remote must outlive it. Membership updates take the same lookup path, so they
 * too can create a coordinator.
 */
#include "app/data/annotations/annotation_sync_session_registry.h"

#include "core/base/timestamp.h"

namespace marvola {

AnnotationSyncSessionRegistry::AnnotationSyncSessionRegistry(SongbookDatabase &database,
                                                             AnnotationSyncRemoteRepository &remote)
    : m_database(database)
    , m_remote(remote)
{
}

AnnotationSyncSessionRegistry::~AnnotationSyncSessionRegistry() = default;

AnnotationSyncCoordinator &AnnotationSyncSessionRegistry::forAccount(const QString &accountId)
{
    auto found = m_coordinators.find(accountId);
    if (found == m_coordinators.end()) {
        // The account id and the counter pointer are captured by value, so the generator never
        // reaches back into the registry. Since accounts share the counter, ids made within the
        // same microsecond still differ in their last part.
        auto generator = [accountId, counter = m_counter] {
            ++*counter;
            return accountId + QStringLiteral("-annotation-") + QString::number(Timestamp::now().microsecondsSinceEpoch())
                + u'-' + QString::number(*counter);
        };
        found = m_coordinators
                    .emplace(accountId,
                             std::make_unique<AnnotationSyncCoordinator>(accountId, m_database, m_remote, generator))
                    .first;
    }
    // The map owns coordinators through pointers, so this reference stays valid as other accounts
    // are added.
    return *found->second;
}

QCoro::Task<void> AnnotationSyncSessionRegistry::updateMemberships(QString accountId, QStringList organizationIds)
{
    co_await forAccount(accountId).setOrganizations(std::move(organizationIds));
}

} // namespace marvola
