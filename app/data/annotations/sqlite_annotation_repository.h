#pragma once

#include "app/data/annotations/annotation_repository.h"

namespace marvola {

class SongbookDatabase;

// The annotations table of the local database. A stored row is read through
// the record's validation, so a damaged row fails the read.
class SqliteAnnotationRepository final : public AnnotationRepository {
public:
    explicit SqliteAnnotationRepository(SongbookDatabase &database) : m_database(database) {}

    SongbookDatabase &database() const noexcept { return m_database; }

    QList<PerformanceAnnotation> listForRevision(const QString &songRevisionLocalId,
                                                 const std::optional<QString> &setlistItemLocalId) override;
    std::optional<PerformanceAnnotation> getById(const QString &id) override;
    // On a conflict the stored row keeps what the annotation is attached to,
    // its owner and creation time, and its server ids unless new ones are given.
    void save(const PerformanceAnnotation &annotation) override;
    void softDelete(const QString &id, Timestamp at) override;

private:
    SongbookDatabase &m_database;
};

} // namespace marvola
