/*
 * Gives one account its view of the stored annotations and turns its changes into sync operations.
 * A change passes the owner check, goes to the local table, and is then queued with a full JSON
 * snapshot of the annotation before the callback runs. If the local write throws, nothing is
 * queued. The inner repository and the queue are held by reference and must outlive this object.
 */
#include "app/data/annotations/queued_annotation_repository.h"

#include "app/data/annotations/sqlite_annotation_repository.h"
#include "app/data/sync/sync_operation_queue.h"
#include "core/base/errors.h"

namespace marvola {

namespace {

// An absent value becomes an explicit JSON null, so the key stays in the payload. Both branches
// name the JSON type because the conditional operator needs a common one.
nlohmann::ordered_json textOrNull(const std::optional<QString> &value)
{
    return value ? nlohmann::ordered_json(value->toStdString()) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json timeOrNull(const std::optional<Timestamp> &value)
{
    return value ? nlohmann::ordered_json(value->toIso8601().toStdString()) : nlohmann::ordered_json(nullptr);
}

} // namespace

QString annotationOperationPayload(const PerformanceAnnotation &annotation)
{
    // The ordered JSON type writes keys in the order they are first assigned, so moving these
    // lines changes the payload text. The owner, sync state and last error are not included.
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["id"] = annotation.id().toStdString();
    payload["organization_id"] = annotation.organizationId().toStdString();
    payload["song_revision_local_id"] = annotation.songRevisionLocalId().toStdString();
    payload["song_revision_id"] = textOrNull(annotation.songRevisionServerId());
    payload["setlist_item_local_id"] = textOrNull(annotation.setlistItemLocalId());
    payload["setlist_item_id"] = textOrNull(annotation.setlistItemServerId());
    payload["visibility"] = QString(toName(annotation.visibility())).toStdString();
    payload["kind"] = QString(toName(annotation.kind())).toStdString();
    payload["anchor_type"] = QString(toName(annotation.anchorType())).toStdString();
    // Anchor data and payload are nested as JSON objects, not as strings holding JSON.
    payload["anchor_data"] = annotation.anchorData();
    payload["payload"] = annotation.payload();
    payload["layout_fingerprint"] = textOrNull(annotation.layoutFingerprint());
    payload["created_at"] = annotation.createdAt().toIso8601().toStdString();
    payload["updated_at"] = annotation.updatedAt().toIso8601().toStdString();
    payload["deleted_at"] = timeOrNull(annotation.deletedAt());
    // An indent of -1 gives a single line, and false leaves non-ASCII characters unescaped. With
    // the replace handler, invalid UTF-8 becomes U+FFFD, where the default handler would throw.
    return QString::fromStdString(payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

QueuedAnnotationRepository::QueuedAnnotationRepository(SqliteAnnotationRepository &inner, SyncOperationQueue &queue,
                                                       QString accountId, std::function<QString()> nextMutationId,
                                                       std::function<void()> notify)
    : m_inner(inner)
    , m_queue(queue)
    , m_accountId(std::move(accountId))
    , m_nextMutationId(std::move(nextMutationId))
    , m_notify(std::move(notify))
{
}

QList<PerformanceAnnotation> QueuedAnnotationRepository::listForRevision(const QString &songRevisionLocalId,
                                                                         const std::optional<QString> &setlistItemLocalId)
{
    QList<PerformanceAnnotation> visible = m_inner.listForRevision(songRevisionLocalId, setlistItemLocalId);
    // A mark is dropped only if it is both not shared and someone else's, so the account's own
    // private marks remain.
    visible.removeIf([this](const PerformanceAnnotation &annotation) {
        return annotation.visibility() != AnnotationVisibility::shared && annotation.ownerUserId() != m_accountId;
    });
    return visible;
}

std::optional<PerformanceAnnotation> QueuedAnnotationRepository::getById(const QString &id)
{
    return m_inner.getById(id);
}

void QueuedAnnotationRepository::save(const PerformanceAnnotation &annotation)
{
    if (annotation.ownerUserId() != m_accountId)
        throw StateError(QStringLiteral("Annotations can only be saved by their owner."));
    // This has to be asked before the save, after which the row would always be found.
    // Soft-deleted rows count as existing, so saving over one queues an update, not a create.
    const bool existed = m_inner.getById(annotation.id()).has_value();
    m_inner.save(annotation);
    enqueue(annotation, existed ? SyncMutationKind::update : SyncMutationKind::create);
}

void QueuedAnnotationRepository::softDelete(const QString &id, Timestamp at)
{
    const std::optional<PerformanceAnnotation> found = m_inner.getById(id);
    if (!found || found->ownerUserId() != m_accountId)
        throw StateError(QStringLiteral("Annotations can only be deleted by their owner."));
    m_inner.softDelete(id, at);
    // The row is read again because the copy above predates the deletion: only the new one carries
    // the deleted_at and updated_at that the payload must send.
    const std::optional<PerformanceAnnotation> deleted = m_inner.getById(id);
    if (!deleted)
        throw StateError(QStringLiteral("Annotation %1 was not found locally.").arg(id));
    enqueue(*deleted, SyncMutationKind::remove);
}

void QueuedAnnotationRepository::enqueue(const PerformanceAnnotation &annotation, SyncMutationKind kind)
{
    // Every change gets a mutation id of its own, so the id generator must be callable. The
    // operation's creation time is the annotation's updatedAt; for a removal that is the time of
    // deletion, which the inner repository writes to both columns.
    m_queue.enqueue(SyncOperation{
        .mutationId = m_nextMutationId(),
        .accountId = m_accountId,
        .entityType = annotationEntityType,
        .entityLocalId = annotation.id(),
        .mutationKind = kind,
        .conflictPolicy = SyncConflictPolicy::lastWriteWins,
        .payloadJson = annotationOperationPayload(annotation),
        .createdAt = annotation.updatedAt(),
        .parentMutationId = std::nullopt,
        .baseServerUpdatedAt = std::nullopt,
        .state = SyncOperationState::queued,
        .attemptCount = 0,
        .lastError = std::nullopt,
    });
    // An empty callback is allowed and skipped, since calling one would throw. It runs last so
    // that a sync cycle it starts can already find the operation in the queue.
    if (m_notify)
        m_notify();
}

} // namespace marvola
