/*
 * Wraps the SQLite song repository so that each write also leaves operations in the sync queue.
 * Reads pass straight through. Writes share one shape: inside a single transaction the inner
 * repository changes its tables and the matching operations are enqueued, and after that the
 * notify callback runs. A write whose transaction throws never notifies.
 */
#include "app/data/sync/queued_local_song_repository.h"

#include "app/data/local/songbook_database.h"
#include "app/data/sync/song_sync_payloads.h"
#include "core/base/errors.h"

namespace marvola {

QueuedLocalSongRepository::QueuedLocalSongRepository(SqliteLocalSongRepository &inner, SyncOperationQueue &queue,
                                                     QString accountId, std::function<QString()> nextMutationId,
                                                     std::function<void()> notify)
    : m_inner(inner)
    , m_queue(queue)
    , m_accountId(std::move(accountId))
    , m_nextMutationId(std::move(nextMutationId))
    , m_notify(std::move(notify))
{
}

std::optional<LocalSongRecord> QueuedLocalSongRepository::getByLocalId(const QString &localId)
{
    // False leaves trashed songs out; trash() passes true because it must still find the song it
    // has just trashed.
    return m_inner.getByLocalId(localId, false);
}

QList<LocalSongRecord> QueuedLocalSongRepository::listByOrganization(const QString &organizationId,
                                                                     bool includeTrashed)
{
    return m_inner.listByOrganization(organizationId, includeTrashed);
}

QList<LocalSongSummary> QueuedLocalSongRepository::listSummariesByOrganization(const QString &organizationId,
                                                                              bool includeTrashed)
{
    return m_inner.listSummariesByOrganization(organizationId, includeTrashed);
}

QList<SongRevision> QueuedLocalSongRepository::listRevisions(const QString &songLocalId)
{
    return m_inner.listRevisions(songLocalId);
}

SyncOperation QueuedLocalSongRepository::songOperation(const LocalSongRecord &record, SyncMutationKind kind,
                                                       QString payload, Timestamp createdAt)
{
    // The record's server time travels along as the base, telling which server state the change
    // was made on.
    return SyncOperation{
        .mutationId = m_nextMutationId(),
        .accountId = m_accountId,
        .entityType = songEntityType,
        .entityLocalId = record.song().id(),
        .mutationKind = kind,
        .conflictPolicy = SyncConflictPolicy::preserveBoth,
        .payloadJson = std::move(payload),
        .createdAt = createdAt,
        .baseServerUpdatedAt = record.serverUpdatedAt(),
    };
}

void QueuedLocalSongRepository::publish(const LocalSongRecord &record)
{
    // The change and its operations commit together: a change that is stored
    // but never queued would never reach the server.
    m_inner.database().transaction([&] {
        m_inner.publish(record);
        // The server id decides the kind: without one the song is queued as a create, with one as
        // an update.
        const SyncOperation song =
            songOperation(record, record.serverSongId() ? SyncMutationKind::update : SyncMutationKind::create,
                          songPayloadJson(record), record.localUpdatedAt());
        // The song goes in first because the revision below names its mutation id as parent.
        m_queue.enqueue(song);
        // A record without a current revision queues the song alone.
        if (const auto &revision = record.currentRevision()) {
            m_queue.enqueue(SyncOperation{
                .mutationId = m_nextMutationId(),
                .accountId = m_accountId,
                .entityType = songRevisionEntityType,
                .entityLocalId = revision->id(),
                .mutationKind = record.serverRevisionId() ? SyncMutationKind::update : SyncMutationKind::create,
                .conflictPolicy = SyncConflictPolicy::preserveBoth,
                .payloadJson = songRevisionPayloadJson(record),
                .createdAt = record.localUpdatedAt(),
                .parentMutationId = song.mutationId,
            });
        }
    });
    // Only after the transaction, so a sync started by this call finds the operations already
    // stored.
    m_notify();
}

void QueuedLocalSongRepository::trash(const QString &localId, Timestamp at)
{
    m_inner.database().transaction([&] {
        m_inner.trash(localId, at);
        // Read again after trashing, so the deletion payload and the base time come from the row
        // as it is now stored.
        const std::optional<LocalSongRecord> record = m_inner.getByLocalId(localId, true);
        if (!record)
            throw StateError(QStringLiteral("Trashed song %1 was not found locally.").arg(localId));
        m_queue.enqueue(songOperation(*record, SyncMutationKind::remove, songDeletionPayloadJson(*record), at));
    });
    m_notify();
}

void QueuedLocalSongRepository::restore(const QString &localId, Timestamp at)
{
    m_inner.database().transaction([&] {
        m_inner.restore(localId, at);
        // Here trashed songs stay excluded: a song that is still in the trash after restoring
        // counts as not found and fails the transaction.
        const std::optional<LocalSongRecord> record = m_inner.getByLocalId(localId, false);
        if (!record)
            throw StateError(QStringLiteral("Restored song %1 was not found locally.").arg(localId));
        // For the server a restore is an ordinary update with the song payload; no revision is
        // queued, since none changed.
        m_queue.enqueue(songOperation(*record, SyncMutationKind::update, songPayloadJson(*record), at));
    });
    m_notify();
}

} // namespace marvola
