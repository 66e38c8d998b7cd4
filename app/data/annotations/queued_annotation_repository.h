#pragma once

#include "app/data/annotations/annotation_repository.h"
#include "app/data/sync/sync_operation.h"

#include <functional>

namespace marvola {

class SqliteAnnotationRepository;
class SyncOperationQueue;

// What one signed-in account sees and changes: its own annotations and the
// shared ones of others. Every change is stored first, then queued for the
// backend, then announced through the notification callback (which starts a
// sync cycle and is not awaited).
class QueuedAnnotationRepository final : public AnnotationRepository {
public:
    QueuedAnnotationRepository(SqliteAnnotationRepository &inner, SyncOperationQueue &queue, QString accountId,
                               std::function<QString()> nextMutationId, std::function<void()> notify);

    const QString &accountId() const noexcept { return m_accountId; }

    // Hides other users' private annotations.
    QList<PerformanceAnnotation> listForRevision(const QString &songRevisionLocalId,
                                                 const std::optional<QString> &setlistItemLocalId) override;
    std::optional<PerformanceAnnotation> getById(const QString &id) override;
    // StateError "Annotations can only be saved by their owner." for another user's.
    void save(const PerformanceAnnotation &annotation) override;
    // StateError "Annotations can only be deleted by their owner." for another
    // user's or an unknown one.
    void softDelete(const QString &id, Timestamp at) override;

private:
    void enqueue(const PerformanceAnnotation &annotation, SyncMutationKind kind);

    SqliteAnnotationRepository &m_inner;
    SyncOperationQueue &m_queue;
    QString m_accountId;
    std::function<QString()> m_nextMutationId;
    std::function<void()> m_notify;
};

// The operation payload of an annotation: compact JSON, keys in a fixed order.
QString annotationOperationPayload(const PerformanceAnnotation &annotation);

} // namespace marvola
