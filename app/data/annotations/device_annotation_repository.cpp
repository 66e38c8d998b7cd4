/*
 * Wraps another annotation repository for use under a single owner. Listing and changing are
 * limited to that owner's annotations, and what is saved gets its sync fields reset before it
 * reaches the inner repository. The inner repository is held by reference and must outlive this
 * one.
 */
#include "app/data/annotations/device_annotation_repository.h"

#include "core/base/errors.h"

namespace marvola {

DeviceAnnotationRepository::DeviceAnnotationRepository(AnnotationRepository &inner, QString ownerUserId)
    : m_inner(inner)
    , m_ownerUserId(std::move(ownerUserId))
{
}

QList<PerformanceAnnotation> DeviceAnnotationRepository::listForRevision(
    const QString &songRevisionLocalId, const std::optional<QString> &setlistItemLocalId)
{
    QList<PerformanceAnnotation> own;
    for (const PerformanceAnnotation &annotation : m_inner.listForRevision(songRevisionLocalId, setlistItemLocalId)) {
        // The inner list may hold several owners' marks; the order of those kept is unchanged.
        if (annotation.ownerUserId() == m_ownerUserId)
            own.append(annotation);
    }
    return own;
}

std::optional<PerformanceAnnotation> DeviceAnnotationRepository::getById(const QString &id)
{
    return m_inner.getById(id);
}

void DeviceAnnotationRepository::save(const PerformanceAnnotation &annotation)
{
    if (annotation.ownerUserId() != m_ownerUserId)
        throw StateError(QStringLiteral("Annotations can only be saved by their owner."));
    // An annotation cannot be altered, so its fields are copied, changed and validated again as a
    // new one. A pendingUpload mark, the default state, is therefore stored as clean with no
    // error.
    PerformanceAnnotationFields fields = annotation.fields();
    fields.syncState = AnnotationSyncState::clean;
    fields.lastSyncError.reset();
    m_inner.save(PerformanceAnnotation(std::move(fields)));
}

void DeviceAnnotationRepository::softDelete(const QString &id, Timestamp at)
{
    // The caller gives only an id, so the owner has to come from the stored row. An unknown id and
    // a foreign one fail alike.
    const std::optional<PerformanceAnnotation> stored = m_inner.getById(id);
    if (!stored || stored->ownerUserId() != m_ownerUserId)
        throw StateError(QStringLiteral("Annotations can only be deleted by their owner."));
    m_inner.softDelete(id, at);
}

} // namespace marvola
