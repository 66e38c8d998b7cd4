/*
 * Turns server rows into local annotations and removes those of organizations out of reach.
 * Answers to pushed changes enter through reconcile(), which fails loudly, and pulled rows through
 * pullOrganization(), which skips what it cannot use; both hand the row to merge(). merge()
 * translates server ids to local ones, with a lookup table that is emptied around each batch, and
 * replaces the stored row as a whole. Cleanup works the other way, from the local table, and takes
 * the account's queued operations and conflicts along.
 */
#include "app/data/annotations/annotation_sync_local_store.h"

#include "app/core/errors/user_facing_error.h"
#include "app/data/annotations/sqlite_annotation_repository.h"
#include "app/data/local/songbook_database.h"
#include "app/data/sync/sync_snapshot_fields.h"
#include "core/base/errors.h"

#include <QSet>

namespace marvola {

namespace {

const SnapshotFields fields(QStringLiteral("Annotation sync"));

// Reads the text under `key` and maps it to an enum value. It relies on invalid() throwing,
// because the value is dereferenced right after the check.
template <typename Enum>
Enum requiredName(const nlohmann::json &row, const char *key, std::optional<Enum> (*fromName)(QStringView))
{
    const std::optional<Enum> value = fromName(fields.requiredText(row, key));
    if (!value)
        fields.invalid(key);
    return *value;
}

nlohmann::ordered_json requiredObject(const nlohmann::json &row, const char *key)
{
    const auto found = row.find(key);
    if (found == row.end() || !found->is_object())
        fields.invalid(key);
    // The keys arrive sorted by name, since a plain nlohmann::json object does not remember the
    // order in which they were parsed.
    return nlohmann::ordered_json(*found);
}

// Runs `statement` (ending in "IN (") over `ids` in slices that stay within
// SQLite's parameter limit; `first` is bound before each slice, `close` ends it.
void executeForIds(SongbookDatabase &database, const QString &statement, const QVariantList &first,
                   const QStringList &ids, const QString &close = QStringLiteral(")"))
{
    constexpr qsizetype slice = 500;
    // For example, 1,200 ids run as three statements with 500, 500 and 200 marks; with two leading
    // parameters a full slice binds 502 values. An empty list runs nothing, so an "IN ()" is never
    // built.
    for (qsizetype start = 0; start < ids.size(); start += slice) {
        const QStringList part = ids.mid(start, slice);
        QVariantList parameters = first;
        QStringList marks;
        for (const QString &id : part) {
            parameters.append(id);
            marks << QStringLiteral("?");
        }
        database.execute(statement + marks.join(QStringLiteral(", ")) + close, parameters);
    }
}

} // namespace

AnnotationSyncLocalStore::AnnotationSyncLocalStore(SongbookDatabase &database, SqliteAnnotationRepository &annotations)
    : m_database(database)
    , m_annotations(annotations)
{
}

// A missing snapshot, or one that does not parse to an object, throws. A merge that returns false
// is no error here: the local row then simply stays as it was.
void AnnotationSyncLocalStore::reconcile(const SyncOperation &, const std::optional<QString> &snapshotJson)
{
    const std::optional<nlohmann::json> snapshot = snapshotJson ? parseJsonObject(*snapshotJson) : std::nullopt;
    if (!snapshot)
        throw FormatError(QStringLiteral("Annotation sync response must be an object."));
    // Ids remembered from earlier work may no longer match the table, so the lookup starts afresh.
    m_revisionLocalIds.clear();
    merge(*snapshot);
}

// Only hits are remembered. A revision that is not found is queried again for the next row that
// names it, so one that has arrived in the meantime is seen.
std::optional<QString> AnnotationSyncLocalStore::revisionLocalId(const QString &revisionServerId)
{
    const auto known = m_revisionLocalIds.constFind(revisionServerId);
    if (known != m_revisionLocalIds.constEnd())
        return *known;
    const SqlRows found = m_database.select(
        QStringLiteral("SELECT local_id FROM song_revisions WHERE server_id = ? LIMIT 1"), {revisionServerId});
    if (found.isEmpty())
        return std::nullopt;
    const QString localId = found.front().value(u"local_id").toString();
    m_revisionLocalIds.insert(revisionServerId, localId);
    return localId;
}

// All fields are read and checked before the single save at the end, so a row that throws or is
// skipped leaves the stored annotation untouched. The kind is tested first, which makes an unknown
// kind a quiet skip whatever else the row contains.
bool AnnotationSyncLocalStore::merge(const nlohmann::json &row)
{
    if (!row.is_object())
        throw FormatError(QStringLiteral("Annotation sync response must be an object."));
    const auto kindValue = row.find("kind");
    if (kindValue == row.end() || !kindValue->is_string())
        return false;
    const std::optional<AnnotationKind> kind = annotationKindFromName(QString::fromStdString(kindValue->get<std::string>()));
    if (!kind)
        return false;

    const QString revisionServerId = fields.requiredText(row, "song_revision_id");
    const QString id = fields.requiredText(row, "id");
    // This lookup also finds deleted annotations, so their setlist link is still known when the
    // server sends them again.
    const std::optional<PerformanceAnnotation> stored = m_annotations.getById(id);
    const std::optional<QString> itemServerId = fields.optionalText(row, "setlist_item_id");
    // Annotations of setlist items join only rows this device already links to an item.
    if (itemServerId && !(stored && stored->setlistItemLocalId()))
        return false;

    // The answer to a pushed change carries this local id, added by the remote repository's
    // apply(); without it the revision is looked up by its server id.
    std::optional<QString> revisionId = fields.optionalText(row, "song_revision_local_id");
    if (!revisionId)
        revisionId = revisionLocalId(revisionServerId);
    if (!revisionId)
        return false; // the revision is not on this device yet

    // The save replaces the whole row, so without this fallback a row lacking the local id would
    // cut the annotation's link to its setlist item.
    std::optional<QString> itemLocalId = fields.optionalText(row, "setlist_item_local_id");
    if (!itemLocalId && stored)
        itemLocalId = stored->setlistItemLocalId();

    PerformanceAnnotationFields merged;
    merged.id = id;
    merged.organizationId = fields.requiredText(row, "organization_id");
    merged.songRevisionLocalId = *revisionId;
    merged.songRevisionServerId = revisionServerId;
    merged.setlistItemLocalId = itemLocalId;
    merged.setlistItemServerId = itemServerId;
    merged.ownerUserId = fields.requiredText(row, "owner_user_id");
    merged.visibility = requiredName(row, "visibility", &annotationVisibilityFromName);
    merged.kind = *kind;
    merged.anchorType = requiredName(row, "anchor_type", &annotationAnchorTypeFromName);
    merged.anchorData = requiredObject(row, "anchor_data");
    merged.payload = requiredObject(row, "payload");
    merged.layoutFingerprint = fields.optionalText(row, "layout_fingerprint");
    merged.createdAt = fields.requiredTime(row, "created_at");
    merged.updatedAt = fields.requiredTime(row, "updated_at");
    merged.deletedAt = fields.optionalTime(row, "deleted_at");
    merged.syncState = AnnotationSyncState::clean;
    // Saved through the plain SQLite repository and not the queued one, so taking in a server row
    // does not queue a change and start another cycle.
    m_annotations.save(PerformanceAnnotation(std::move(merged)));
    return true;
}

// Failures are caught per row inside the transaction, so one bad row does not cost the others. Of
// five rows, one with an unknown kind and one that fails validation, three are merged, 3 is
// returned and one report is made. If several rows fail, the report names the type of the last.
// Other exceptions, such as one from the database, are not caught here and end the pull.
int AnnotationSyncLocalStore::pullOrganization(const QList<nlohmann::json> &rows)
{
    m_revisionLocalIds.clear();
    int merged = 0;
    std::optional<QString> skippedType;
    // One transaction: thousands of rows would otherwise each wait for the disk.
    m_database.transaction([&] {
        for (const nlohmann::json &row : rows) {
            try {
                if (merge(row))
                    ++merged;
            } catch (const ArgumentError &error) {
                skippedType = QString(error.typeName());
            } catch (const FormatError &error) {
                skippedType = QString(error.typeName());
            } catch (const nlohmann::json::exception &) {
                skippedType = QStringLiteral("TypeError");
            }
        }
    });
    m_revisionLocalIds.clear();
    if (skippedType) {
        // One report per pull, naming only the kind of failure.
        recordHandledError(FormatError(QStringLiteral("Skipped unusable annotation rows (%1).").arg(*skippedType)),
                           QStringLiteral("annotation-sync-pull"));
    }
    return merged;
}

// Looks at the annotations of the whole table, deleted ones included, and judges them by
// organization alone. The account limits which queued operations and conflicts go, not which
// annotations. An empty list makes every annotation unreachable.
void AnnotationSyncLocalStore::cleanInaccessibleOrganizations(const QString &accountId,
                                                              const QStringList &reachableOrganizationIds)
{
    const QSet<QString> reachable(reachableOrganizationIds.cbegin(), reachableOrganizationIds.cend());
    const SqlRows found = m_database.select(QStringLiteral("SELECT local_id, organization_id FROM annotations"));
    QStringList unreachable;
    for (qsizetype i = 0; i < found.size(); ++i) {
        if (!reachable.contains(found.at(i).value(u"organization_id").toString()))
            unreachable << found.at(i).value(u"local_id").toString();
    }
    if (unreachable.isEmpty())
        return;
    m_database.transaction([&] {
        const QVariantList account{accountId, annotationEntityType};
        // Conflicts go first because they are found through the operations: once those rows were
        // deleted, the inner SELECT would match nothing and the conflicts would stay behind. The
        // closing text ends both the IN list and the subquery around it.
        executeForIds(m_database,
                      QStringLiteral("DELETE FROM sync_conflicts WHERE mutation_id IN (SELECT mutation_id FROM "
                                     "sync_operations WHERE account_id = ? AND entity_type = ? AND entity_local_id IN ("),
                      account, unreachable, QStringLiteral("))"));
        executeForIds(m_database,
                      QStringLiteral("DELETE FROM sync_operations WHERE account_id = ? AND entity_type = ? AND "
                                     "entity_local_id IN ("),
                      account, unreachable);
        // Runs in the same transaction as the deletions above, so annotations and their queued
        // operations disappear together.
        executeForIds(m_database, QStringLiteral("DELETE FROM annotations WHERE local_id IN ("), {}, unreachable);
    });
}

} // namespace marvola
