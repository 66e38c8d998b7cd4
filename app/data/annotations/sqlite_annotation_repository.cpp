/*
 * Stores annotations in a SQLite table and rebuilds them from its rows. Writing flattens a record
 * into text columns, with enumerations as names and anchor data and payload as compact JSON.
 * Reading reverses this and ends in the record's constructor, so its rules apply to stored data
 * too. Deleting only marks the row: lists leave it out, but a lookup by id still returns it.
 */
#include "app/data/annotations/sqlite_annotation_repository.h"

#include "app/data/local/row_values.h"
#include "app/data/local/songbook_database.h"

namespace marvola {

namespace {

// Shared by both reads, which append their own conditions. Columns are read by name, so their
// order in the table does not matter.
const QString selectAll = QStringLiteral("SELECT * FROM annotations");

// Parsing runs with exceptions off and yields a discarded value on bad text, which lets the error
// name the column. Valid JSON that is not an object, such as [1], passes here and is refused by
// the record's constructor.
nlohmann::ordered_json storedObject(const SqlRows::Row &row, QStringView column)
{
    const QString text = rows::requiredText(row, column);
    nlohmann::ordered_json value = nlohmann::ordered_json::parse(text.toStdString(), nullptr, false);
    if (value.is_discarded())
        throw FormatError(QStringLiteral("The stored column %1 is not JSON.").arg(column));
    return value;
}

// Key order survives the round trip, as the ordered JSON type writes keys as it holds them.
QString compact(const nlohmann::ordered_json &value)
{
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

PerformanceAnnotation annotationFromRow(const SqlRows::Row &row)
{
    PerformanceAnnotationFields fields;
    fields.id = rows::requiredText(row, u"local_id");
    fields.organizationId = rows::requiredText(row, u"organization_id");
    fields.songRevisionLocalId = rows::requiredText(row, u"song_revision_local_id");
    fields.songRevisionServerId = rows::optionalText(row, u"song_revision_server_id");
    fields.setlistItemLocalId = rows::optionalText(row, u"setlist_item_local_id");
    fields.setlistItemServerId = rows::optionalText(row, u"setlist_item_server_id");
    fields.ownerUserId = rows::requiredText(row, u"owner_user_id");
    fields.visibility = rows::requiredEnum(row, u"visibility", &annotationVisibilityFromName);
    fields.kind = rows::requiredEnum(row, u"kind", &annotationKindFromName);
    fields.anchorType = rows::requiredEnum(row, u"anchor_type", &annotationAnchorTypeFromName);
    fields.anchorData = storedObject(row, u"anchor_data_json");
    fields.payload = storedObject(row, u"payload_json");
    fields.layoutFingerprint = rows::optionalText(row, u"layout_fingerprint");
    fields.createdAt = rows::requiredTime(row, u"created_at");
    fields.updatedAt = rows::requiredTime(row, u"updated_at");
    fields.deletedAt = rows::optionalTime(row, u"deleted_at");
    fields.syncState = rows::requiredEnum(row, u"sync_state", &annotationSyncStateFromName);
    fields.lastSyncError = rows::optionalText(row, u"last_sync_error");
    // Construction validates the combination of columns, for example that an ink row has a page
    // anchor. One row that breaks a rule makes the whole list read throw, not just that entry.
    return PerformanceAnnotation(std::move(fields));
}

} // namespace

QList<PerformanceAnnotation> SqliteAnnotationRepository::listForRevision(const QString &songRevisionLocalId,
                                                                         const std::optional<QString> &setlistItemLocalId)
{
    // Given item "s1", the list holds the revision's marks for "s1" and those tied to no item.
    // Comparing with a bound NULL is never true in SQL, so without an item only the latter remain.
    // The parentheses are needed because AND binds tighter than OR. Marks updated at the same time
    // are ordered by local_id, which keeps the result stable.
    const SqlRows found = m_database.select(
        selectAll
            + QStringLiteral(" WHERE song_revision_local_id = ? AND (setlist_item_local_id IS NULL OR "
                             "setlist_item_local_id = ?) AND deleted_at IS NULL ORDER BY updated_at, local_id"),
        {songRevisionLocalId, rows::text(setlistItemLocalId)});
    QList<PerformanceAnnotation> annotations;
    annotations.reserve(found.size());
    for (qsizetype i = 0; i < found.size(); ++i)
        annotations.append(annotationFromRow(found.at(i)));
    return annotations;
}

std::optional<PerformanceAnnotation> SqliteAnnotationRepository::getById(const QString &id)
{
    // There is no filter on deleted_at, unlike in the list. The queued repository depends on this
    // to read a row back after deleting it.
    const SqlRows found = m_database.select(selectAll + QStringLiteral(" WHERE local_id = ? LIMIT 1"), {id});
    if (found.isEmpty())
        return std::nullopt;
    return annotationFromRow(found.front());
}

void SqliteAnnotationRepository::save(const PerformanceAnnotation &annotation)
{
    const PerformanceAnnotationFields &f = annotation.fields();
    // The 18 columns, placeholders and bound values must stay in the same order. In the update
    // part, "excluded" is the row that was to be inserted. With "srv-1" stored, COALESCE keeps it
    // when the new server id is NULL and replaces it when the new one is "srv-2". By contrast,
    // deleted_at is copied as it is, so saving a record without a deletion time brings a deleted
    // row back. A new column belongs in the update list too, unless it must keep its first value.
    m_database.execute(
        QStringLiteral(
            "INSERT INTO annotations (local_id, organization_id, song_revision_local_id, song_revision_server_id, "
            "setlist_item_local_id, setlist_item_server_id, owner_user_id, visibility, kind, anchor_type, "
            "anchor_data_json, payload_json, layout_fingerprint, created_at, updated_at, deleted_at, sync_state, "
            "last_sync_error) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(local_id) DO UPDATE SET "
            "song_revision_server_id = COALESCE(excluded.song_revision_server_id, annotations.song_revision_server_id), "
            "setlist_item_server_id = COALESCE(excluded.setlist_item_server_id, annotations.setlist_item_server_id), "
            "visibility = excluded.visibility, kind = excluded.kind, anchor_type = excluded.anchor_type, "
            "anchor_data_json = excluded.anchor_data_json, payload_json = excluded.payload_json, "
            "layout_fingerprint = excluded.layout_fingerprint, updated_at = excluded.updated_at, "
            "deleted_at = excluded.deleted_at, sync_state = excluded.sync_state, "
            "last_sync_error = excluded.last_sync_error"),
        {f.id, f.organizationId, f.songRevisionLocalId, rows::text(f.songRevisionServerId),
         rows::text(f.setlistItemLocalId), rows::text(f.setlistItemServerId), f.ownerUserId,
         QString(toName(f.visibility)), QString(toName(f.kind)), QString(toName(f.anchorType)),
         compact(f.anchorData), compact(f.payload), rows::text(f.layoutFingerprint), rows::time(f.createdAt),
         rows::time(f.updatedAt), rows::time(f.deletedAt), QString(toName(f.syncState)),
         rows::text(f.lastSyncError)});
}

// The given time fills both columns and must not precede the row's created_at, because the next
// read validates that order. An id that matches no row changes nothing and is no SQL error, so
// callers who need to know must look the row up.
void SqliteAnnotationRepository::softDelete(const QString &id, Timestamp at)
{
    // The state is spelled out in the SQL and has to equal the name toName gives for
    // pendingDelete, or the row could not be read back.
    m_database.execute(QStringLiteral("UPDATE annotations SET deleted_at = ?, updated_at = ?, "
                                      "sync_state = 'pendingDelete', last_sync_error = NULL WHERE local_id = ?"),
                       {rows::time(at), rows::time(at), id});
}

} // namespace marvola
