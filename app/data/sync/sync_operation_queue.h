#pragma once

#include "app/data/sync/sync_operation.h"

#include <QList>
#include <QSet>

namespace marvola {

class SongbookDatabase;

// The account's pending changes, in the order they were made. Database work is
// synchronous on the main thread.
class SyncOperationQueue {
public:
    virtual ~SyncOperationQueue() = default;

    // An operation whose mutation id exists already is ignored.
    virtual void enqueue(const SyncOperation &operation) = 0;
    // Every state, in the order the operations were queued; a stored row that
    // cannot be read is skipped (and recorded).
    virtual QList<SyncOperation> list(const QString &accountId) = 0;
    // Operations the server refused for good (blocked without a conflict), each with its reason in lastError.
    virtual QList<SyncOperation> listBlocked(const QString &accountId) = 0;
    // The first queued operation, in queue order, whose parent (if any) is
    // applied; an empty set takes every type. A queued row that cannot be read
    // is parked as blocked so that it does not stop the queue.
    virtual std::optional<SyncOperation> nextReady(const QString &accountId, const QSet<QString> &entityTypes) = 0;
    virtual void markApplying(const QString &mutationId) = 0;
    virtual void markApplied(const QString &mutationId) = 0;
    // Back to queued, one more attempt, the error's text kept.
    virtual void markRetry(const QString &mutationId, const QString &error) = 0;
    // Parks an operation the server refused for good: blocked, with the reason
    // and without a conflict; its children stay held back.
    virtual void markBlocked(const QString &mutationId, const QString &reason) = 0;
    // Keeps the server's snapshot and blocks the operation, in one transaction.
    virtual void preserveConflict(Timestamp detectedAt, const SyncOperation &operation,
                                  const QString &remotePayloadJson) = 0;
    // Drops the conflict and counts the operation as applied, in one transaction.
    virtual void resolveConflict(const QString &mutationId) = 0;
    virtual QList<SyncConflict> listConflicts(const QString &accountId) = 0;
    // Operations left applying by a process that ended go back to queued.
    virtual void recoverInterrupted(const QString &accountId) = 0;
};

class SqliteSyncOperationQueue final : public SyncOperationQueue {
public:
    explicit SqliteSyncOperationQueue(SongbookDatabase &database) : m_database(database) {}

    void enqueue(const SyncOperation &operation) override;
    QList<SyncOperation> list(const QString &accountId) override;
    QList<SyncOperation> listBlocked(const QString &accountId) override;
    std::optional<SyncOperation> nextReady(const QString &accountId, const QSet<QString> &entityTypes) override;
    void markApplying(const QString &mutationId) override;
    void markApplied(const QString &mutationId) override;
    void markRetry(const QString &mutationId, const QString &error) override;
    void markBlocked(const QString &mutationId, const QString &reason) override;
    void preserveConflict(Timestamp detectedAt, const SyncOperation &operation,
                          const QString &remotePayloadJson) override;
    void resolveConflict(const QString &mutationId) override;
    QList<SyncConflict> listConflicts(const QString &accountId) override;
    void recoverInterrupted(const QString &accountId) override;

    static inline const QString interruptedError = QStringLiteral("Interrupted before reconciliation");
    static inline const QString unreadableError = QStringLiteral("The stored operation cannot be read.");

private:
    SongbookDatabase &m_database;
};

} // namespace marvola
