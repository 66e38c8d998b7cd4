/*
 * Exchanges annotations with the backend's table. For a push, apply() decodes the queued payload,
 * replaces local revision and setlist item ids by server ids looked up in the local database,
 * sends the row, and returns the answer with the local ids put back for the local store. A
 * dependency without a server id makes it throw before anything is sent. A pull collects pages
 * until the server has no more rows.
 */
#include "app/data/annotations/annotation_sync_remote.h"

#include "app/data/local/songbook_database.h"
#include "app/data/remote/backend_client.h"
#include "app/data/sync/sync_snapshot_fields.h"
#include "core/base/errors.h"
#include "core/base/white_space.h"

#include <algorithm>

namespace marvola {

namespace {

const QString table = QStringLiteral("annotations");

// Missing, non-text and blank values all count as absent. Text that is present is returned as it
// stands, without trimming.
std::optional<QString> textMember(const nlohmann::json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string() || isBlank(QString::fromStdString(found->get<std::string>())))
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// A missing key becomes an explicit null, so the row built in apply() always names the same
// columns.
nlohmann::json member(const nlohmann::json &object, const char *key)
{
    const auto found = object.find(key);
    return found == object.end() ? nlohmann::json(nullptr) : *found;
}

} // namespace

// The page size is raised to at least 1, since 0 would request a range that ends before it starts.
SupabaseAnnotationSyncRepository::SupabaseAnnotationSyncRepository(BackendClient &client, SongbookDatabase &database,
                                                                   qint64 pageSize)
    : m_client(client)
    , m_database(database)
    , m_pageSize(std::max<qint64>(1, pageSize))
{
}

// An unknown revision and one without a server id give the same answer, nothing, which apply()
// treats as not yet synchronized.
std::optional<QString> SupabaseAnnotationSyncRepository::revisionServerId(const QString &revisionLocalId)
{
    const SqlRows found = m_database.select(
        QStringLiteral("SELECT server_id FROM song_revisions WHERE local_id = ? LIMIT 1"), {revisionLocalId});
    if (found.isEmpty() || found.front().isNull(u"server_id"))
        return std::nullopt;
    return found.front().value(u"server_id").toString();
}

std::optional<QString> SupabaseAnnotationSyncRepository::setlistItemServerId(const QString &itemLocalId)
{
    const SqlRows found = m_database.select(
        QStringLiteral("SELECT server_id FROM setlist_items WHERE local_id = ? LIMIT 1"), {itemLocalId});
    if (found.isEmpty() || found.front().isNull(u"server_id"))
        return std::nullopt;
    return found.front().value(u"server_id").toString();
}

QCoro::Task<SyncApplyResult> SupabaseAnnotationSyncRepository::apply(const SyncOperation &operation)
{
    // Copied before the first suspension: the caller's operation may not outlive it.
    const SyncOperation sent = operation;
    if (sent.entityType != annotationEntityType)
        throw UnsupportedError(QStringLiteral("Unsupported sync entity: ") + sent.entityType);
    const std::optional<nlohmann::json> decoded = parseJsonObject(sent.payloadJson);
    if (!decoded)
        throw FormatError(QStringLiteral("annotation returned an invalid object."));
    const nlohmann::json &payload = *decoded;

    // A server id in the payload wins; the database is asked only when the payload has just the
    // local id.
    std::optional<QString> revisionId = textMember(payload, "song_revision_id");
    if (!revisionId) {
        if (const std::optional<QString> local = textMember(payload, "song_revision_local_id"))
            revisionId = revisionServerId(*local);
    }
    if (!revisionId)
        throw StateError(QStringLiteral("The annotated revision has not synchronized yet."));

    const std::optional<QString> itemLocalId = textMember(payload, "setlist_item_local_id");
    std::optional<QString> itemId = textMember(payload, "setlist_item_id");
    // The item may have been published since the annotation was queued.
    if (itemLocalId && !itemId)
        itemId = setlistItemServerId(*itemLocalId);
    // Sending a null item instead would store the annotation as belonging to no setlist item, so
    // the operation fails until the item has a server id.
    if (itemLocalId && !itemId)
        throw StateError(QStringLiteral("The annotated setlist item has not synchronized yet."));

    nlohmann::json row = nlohmann::json::object();
    row["id"] = member(payload, "id");
    row["organization_id"] = member(payload, "organization_id");
    row["song_revision_id"] = revisionId->toStdString();
    row["setlist_item_id"] = itemId ? nlohmann::json(itemId->toStdString()) : nlohmann::json(nullptr);
    // The owner comes from the account the operation is queued for, not from the payload.
    row["owner_user_id"] = sent.accountId.toStdString();
    row["visibility"] = member(payload, "visibility");
    row["kind"] = member(payload, "kind");
    row["anchor_type"] = member(payload, "anchor_type");
    row["anchor_data"] = member(payload, "anchor_data");
    row["payload"] = member(payload, "payload");
    row["layout_fingerprint"] = member(payload, "layout_fingerprint");
    row["created_at"] = member(payload, "created_at");
    row["updated_at"] = member(payload, "updated_at");
    row["deleted_at"] = member(payload, "deleted_at");

    nlohmann::json answer;
    // A deletion is an update of two timestamps, which leaves the other columns on the server as
    // they are. The full row built above is still needed as the answer when the server returns
    // none.
    if (sent.mutationKind == SyncMutationKind::remove) {
        nlohmann::json changes = nlohmann::json::object();
        changes["deleted_at"] = row["deleted_at"];
        changes["updated_at"] = row["updated_at"];
        const QString id = textMember(payload, "id").value_or(QString());
        // Not a single-row request: a row the server no longer has answers an
        // empty list, which must not hold back the account's queue.
        const nlohmann::json rows =
            co_await m_client.from(TableRequest::from(table).update(std::move(changes)).eq(QStringLiteral("id"), id).select());
        if (!rows.is_array() || rows.size() > 1 || (rows.size() == 1 && !rows.front().is_object()))
            throw FormatError(QStringLiteral("annotations mutation returned an invalid object."));
        // With an empty list the sent row stands in for the server's, including its `deleted_at`,
        // so the local store receives the annotation in the form a server answer would have.
        answer = rows.empty() ? row : rows.front();
    } else {
        answer = co_await m_client.from(TableRequest::from(table).upsert(row).select().singleRow());
    }
    if (!answer.is_object())
        throw FormatError(QStringLiteral("annotations mutation returned an invalid object."));
    // The local store's merge() reads these two ids first, which spares it the revision lookup and
    // keeps the setlist link.
    answer["song_revision_local_id"] = member(payload, "song_revision_local_id");
    answer["setlist_item_local_id"] = member(payload, "setlist_item_local_id");
    // No conflict is ever reported from here: whatever row comes back is handed on as applied.
    co_return SyncApplyResult{.appliedPayloadJson = jsonText(answer), .conflictPayloadJson = std::nullopt};
}

// The id is taken by value because it is used again for each page, after earlier suspensions.
QCoro::Task<QList<nlohmann::json>> SupabaseAnnotationSyncRepository::pullOrganization(QString organizationId)
{
    QList<nlohmann::json> rows;
    // With a page size of 1,000, a server cap of 400 and 900 rows, the pages hold 400, 400 and
    // 100, and the 100 ends the loop. With 800 rows the third page is empty and ends it.
    qint64 largestPage = 0;
    for (;;) {
        // Counted from the rows received, not from the page size, so a capped page leaves no gap:
        // after 400 rows the next range starts at 400.
        const qint64 offset = rows.size();
        TableRequest request = TableRequest::from(table);
        // The id settles the order of rows with equal `updated_at`; without it such rows could
        // change places between two requests and be read twice or missed.
        request.select(QStringLiteral("*"))
            .eq(QStringLiteral("organization_id"), organizationId)
            .order(QStringLiteral("updated_at"), false, false)
            .order(QStringLiteral("id"))
            .range(offset, offset + m_pageSize - 1);
        const nlohmann::json page = co_await m_client.from(std::move(request));
        if (!page.is_array())
            throw FormatError(QStringLiteral("annotations returned an invalid list."));
        const qint64 received = qint64(page.size());
        for (const nlohmann::json &row : page)
            rows.append(row);
        // A page shorter than the request may only be the server's cap; one
        // shorter than an earlier page is the end.
        if (received == 0 || received < largestPage)
            break;
        largestPage = std::max(largestPage, received);
    }
    co_return rows;
}

} // namespace marvola
