#pragma once

#include "app/data/annotations/performance_annotation.h"

#include <QList>

namespace marvola {

// Where annotations are stored. Statements run synchronously on the main
// thread (like the song repository); failures are thrown.
class AnnotationRepository {
public:
    virtual ~AnnotationRepository() = default;

    // The live annotations of the revision that belong to no setlist item or
    // to the given one, ordered by updated_at, then id.
    virtual QList<PerformanceAnnotation> listForRevision(const QString &songRevisionLocalId,
                                                         const std::optional<QString> &setlistItemLocalId) = 0;
    // Deleted ones included.
    virtual std::optional<PerformanceAnnotation> getById(const QString &id) = 0;
    // Inserts or updates.
    virtual void save(const PerformanceAnnotation &annotation) = 0;
    virtual void softDelete(const QString &id, Timestamp at) = 0;
};

} // namespace marvola
