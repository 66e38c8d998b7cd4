#pragma once

#include "app/data/local/local_song_repository.h"
#include "app/data/sync/sync_operation_queue.h"

#include <functional>

namespace marvola {

// The local song repository of a signed-in account: every change is stored
// locally and queued for the backend in one transaction (the queue must work
// on the inner repository's database), then the sync is nudged.
class QueuedLocalSongRepository final : public LocalSongRepository {
public:
    QueuedLocalSongRepository(SqliteLocalSongRepository &inner, SyncOperationQueue &queue, QString accountId,
                              std::function<QString()> nextMutationId, std::function<void()> notify);

    std::optional<LocalSongRecord> getByLocalId(const QString &localId) override;
    QList<LocalSongRecord> listByOrganization(const QString &organizationId, bool includeTrashed = false) override;
    QList<LocalSongSummary> listSummariesByOrganization(const QString &organizationId,
                                                        bool includeTrashed = false) override;
    QList<SongRevision> listRevisions(const QString &songLocalId) override;
    // Queues the song, then its revision as the song's child.
    void publish(const LocalSongRecord &record) override;
    void trash(const QString &localId, Timestamp at) override;
    void restore(const QString &localId, Timestamp at) override;

private:
    SyncOperation songOperation(const LocalSongRecord &record, SyncMutationKind kind, QString payload,
                                Timestamp createdAt);

    SqliteLocalSongRepository &m_inner;
    SyncOperationQueue &m_queue;
    QString m_accountId;
    std::function<QString()> m_nextMutationId;
    std::function<void()> m_notify;
};

} // namespace marvola
