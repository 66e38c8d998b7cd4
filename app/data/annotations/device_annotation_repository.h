#pragma once

#include "app/data/annotations/annotation_repository.h"

namespace marvola {

// Annotations of the local library, where nobody is signed in: one owner,
// marks kept on this device only, never queued, so they are stored as
// already in sync.
class DeviceAnnotationRepository final : public AnnotationRepository {
public:
    // The owner of every mark made in the local library.
    static QString localOwnerId() { return QStringLiteral("local-profile"); }

    explicit DeviceAnnotationRepository(AnnotationRepository &inner, QString ownerUserId = localOwnerId());

    QList<PerformanceAnnotation> listForRevision(const QString &songRevisionLocalId,
                                                 const std::optional<QString> &setlistItemLocalId) override;
    std::optional<PerformanceAnnotation> getById(const QString &id) override;
    void save(const PerformanceAnnotation &annotation) override;
    void softDelete(const QString &id, Timestamp at) override;

private:
    AnnotationRepository &m_inner;
    QString m_ownerUserId;
};

} // namespace marvola
