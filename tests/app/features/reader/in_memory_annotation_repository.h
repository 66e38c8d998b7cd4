/*
 * Keeps the annotations in a public list that a test fills and inspects directly, while the code
 * under test goes through the overridden interface. Listing filters and sorts a copy; saving and
 * soft deletion change the list in place, so rows keep the order in which they were added. live()
 * returns the rows without a deletion time, whoever owns them. While failNext is set, listing,
 * saving and deleting throw before touching the rows; nothing here clears the flag, and getById
 * ignores it.
 */
#pragma once

// An annotation store in memory for screen tests, with the stored
// repository's rules: a revision's live annotations of no setlist item or of
// the given one, only those shared or owned by the store's user, in order of
// their last update, then id.

#include "app/data/annotations/annotation_repository.h"
#include "core/base/errors.h"

#include <algorithm>

namespace marvola::testing {

// The text is used only for the text kind; other kinds get the colour payload. updatedMicros
// becomes both the creation and the update time, so tests give 1, 2, 3 to fix the listing order.
// No setlist item is set, so such a row is in scope for every item.
inline PerformanceAnnotation annotationOf(const QString &id, const QString &owner, AnnotationKind kind,
                                          AnnotationVisibility visibility, const QString &lineId,
                                          const QString &text = QString(), qint64 updatedMicros = 1'000'000,
                                          AnnotationSyncState state = AnnotationSyncState::clean,
                                          const QString &revision = QStringLiteral("revision-1"))
{
    PerformanceAnnotationFields fields;
    fields.id = id;
    fields.organizationId = QStringLiteral("org-1");
    fields.songRevisionLocalId = revision;
    fields.ownerUserId = owner;
    fields.visibility = visibility;
    fields.kind = kind;
    fields.anchorType = AnnotationAnchorType::semantic;
    fields.anchorData = {{"node_id", lineId.toStdString()}};
    if (kind == AnnotationKind::text)
        fields.payload = {{"text", text.toStdString()}};
    else
        fields.payload = {{"color", "#FFE082"}};
    fields.createdAt = Timestamp::fromMicrosecondsSinceEpoch(updatedMicros);
    fields.updatedAt = fields.createdAt;
    fields.syncState = state;
    return PerformanceAnnotation(fields);
}

class InMemoryAnnotationRepository : public AnnotationRepository {
public:
    explicit InMemoryAnnotationRepository(QString userId) : m_userId(std::move(userId)) {}

    QList<PerformanceAnnotation> listForRevision(const QString &revision,
                                                 const std::optional<QString> &setlistItem) override
    {
        // Counted before the failure check, so a listing that throws is counted too.
        ++lists;
        lastRevision = revision;
        lastItem = setlistItem;
        if (failNext)
            throw StateError(QStringLiteral("The annotation store is unavailable."));
        QList<PerformanceAnnotation> result;
        for (const PerformanceAnnotation &a : std::as_const(rows)) {
            // A row without a setlist item appears in every listing of its revision. One with an
            // item needs the same item in the query: against an empty query the optionals compare
            // unequal and the row is left out.
            const bool inScope = a.songRevisionLocalId() == revision
                && (!a.setlistItemLocalId() || a.setlistItemLocalId() == setlistItem);
            const bool visible = a.visibility() == AnnotationVisibility::shared || a.ownerUserId() == m_userId;
            if (inScope && visible && !a.deletedAt())
                result.append(a);
        }
        std::stable_sort(result.begin(), result.end(), [](const auto &a, const auto &b) {
            return a.updatedAt() != b.updatedAt() ? a.updatedAt() < b.updatedAt() : a.id() < b.id();
        });
        return result;
    }

    std::optional<PerformanceAnnotation> getById(const QString &id) override
    {
        // Finds deleted rows as well, and does not check the owner.
        for (const PerformanceAnnotation &a : std::as_const(rows)) {
            if (a.id() == id)
                return a;
        }
        return std::nullopt;
    }

    void save(const PerformanceAnnotation &annotation) override
    {
        if (failNext)
            throw StateError(QStringLiteral("The annotation store is unavailable."));
        // A known id is overwritten where it stands; only a new id lengthens the list.
        for (PerformanceAnnotation &a : rows) {
            if (a.id() == annotation.id()) {
                a = annotation;
                return;
            }
        }
        rows.append(annotation);
    }

    void softDelete(const QString &id, Timestamp at) override
    {
        if (failNext)
            throw StateError(QStringLiteral("The annotation store is unavailable."));
        // The row stays as a tombstone waiting to sync, so rows keeps its size and only live()
        // shrinks. An unknown id changes nothing.
        for (PerformanceAnnotation &a : rows) {
            if (a.id() == id) {
                PerformanceAnnotationFields fields = a.fields();
                fields.deletedAt = at;
                fields.updatedAt = at;
                fields.syncState = AnnotationSyncState::pendingDelete;
                a = PerformanceAnnotation(fields);
            }
        }
    }

    QList<PerformanceAnnotation> live() const
    {
        QList<PerformanceAnnotation> result;
        for (const PerformanceAnnotation &a : rows) {
            if (!a.deletedAt())
                result.append(a);
        }
        return result;
    }

    QList<PerformanceAnnotation> rows;
    int lists = 0;
    QString lastRevision; // of the last listing
    std::optional<QString> lastItem;
    bool failNext = false;

private:
    QString m_userId;
};

} // namespace marvola::testing
