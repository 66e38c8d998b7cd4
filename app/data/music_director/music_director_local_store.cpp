/*
 * Keeps a setlist's shared performance changes and publication requests in SQL tables until a
 * server has answered them. A change enters through queueUpdate, is read back by
 * pendingUpdateRows, and leaves through completeUpdate, or stays with an error from failUpdate or
 * parkUpdate; setlist publications follow the same path with their own table and methods. The
 * helpers at the top turn rows and JSON payloads into typed values and throw FormatError on
 * malformed content. Completion compares what was read with what is stored now, so a caller must
 * pass back the row or queue time it actually sent. ensureServerIds has to run before
 * publishedItemIds, which takes the item ids from the record and not from the table.
 */
#include "app/data/music_director/music_director_local_store.h"

#include "app/core/platform/random_source.h"
#include "app/data/local/row_values.h"
#include "app/data/local/songbook_database.h"
#include "core/base/errors.h"

#include <nlohmann/json.hpp>

namespace marvola {

// Stored rows carry this text, so changing it would turn rows already parked into ordinary
// failures that are picked up again. Readers strip it by its length, which includes the trailing
// space.
const QString MusicDirectorLocalStore::parkedMarker = QStringLiteral("[parked] ");

namespace {

// The payload's keys in their fixed order.
QString payloadOf(const SharedPerformanceOverride &change)
{
    // The local id and the base version are left out because they have columns of their own. The
    // change's updatedAt is not stored at all; created_at takes its place on reading.
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["setlist_item_server_id"] = change.setlistItemServerId.toStdString();
    // An unset value is written as JSON null, not omitted, so a cleared key stays visible in the
    // payload.
    payload["performance_key"] =
        change.performanceKey ? nlohmann::ordered_json(change.performanceKey->toStdString()) : nlohmann::ordered_json();
    payload["shared_capo"] = change.sharedCapo ? nlohmann::ordered_json(*change.sharedCapo) : nlohmann::ordered_json();
    payload["shared_note"] =
        change.sharedNote ? nlohmann::ordered_json(change.sharedNote->toStdString()) : nlohmann::ordered_json();
    payload["updated_by"] = change.updatedBy.toStdString();
    return QString::fromStdString(payload.dump());
}

// An absent key and an explicit null both give nullopt, while an empty string is returned as a
// value. A number or object under the key throws instead of being converted.
std::optional<QString> jsonText(const nlohmann::json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::nullopt;
    if (!found->is_string())
        throw FormatError(QStringLiteral("Pending override field %1 is invalid.").arg(QLatin1String(key)));
    return QString::fromStdString(found->get<std::string>());
}

// Passes nullopt and 0 to 12 through unchanged; 13 or -1 throws. Both the override column and the
// pending payload go through here, matching the range queueUpdate enforces on writing.
std::optional<int> checkedCapo(std::optional<int> capo)
{
    if (capo && (*capo < 0 || *capo > 12))
        throw FormatError(QStringLiteral("Stored shared capo is out of range."));
    return capo;
}

// Reads versions as 64-bit numbers. Null is refused explicitly, since a missing version must not
// pass for version 0 in the comparisons made by reconcile and completeUpdate.
qint64 requiredInteger(const SqlRows::Row &row, QStringView column)
{
    const QVariant &value = row.value(column);
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    if (value.isNull() || !ok)
        throw FormatError(QStringLiteral("Stored column %1 is not an integer.").arg(column));
    return number;
}

SharedPerformanceOverride overrideFromRow(const SqlRows::Row &row)
{
    return SharedPerformanceOverride{
        .setlistItemLocalId = rows::requiredText(row, u"setlist_item_local_id"),
        .setlistItemServerId = rows::requiredText(row, u"setlist_item_server_id"),
        .performanceKey = rows::optionalText(row, u"performance_key"),
        .sharedCapo = checkedCapo(rows::optionalInteger(row, u"shared_capo")),
        .sharedNote = rows::optionalText(row, u"shared_note"),
        .stateVersion = requiredInteger(row, u"state_version"),
        .updatedBy = rows::requiredText(row, u"updated_by"),
        .updatedAt = rows::requiredTime(row, u"updated_at"),
    };
}

PendingOverrideUpdate pendingFromRow(const SqlRows::Row &row)
{
    const QString payloadText = rows::requiredText(row, u"payload_json");
    // With exceptions switched off, unparsable text yields a discarded value that is not an
    // object, so broken JSON and valid JSON of another shape both end in the FormatError below.
    const nlohmann::json payload = nlohmann::json::parse(payloadText.toStdString(), nullptr, false);
    if (!payload.is_object())
        throw FormatError(QStringLiteral("Pending override payload is not an object."));
    std::optional<int> capo;
    if (const auto found = payload.find("shared_capo"); found != payload.end() && !found->is_null()) {
        // A capo stored as 2.5 or as the text "2" is refused, not rounded or converted.
        if (!found->is_number_integer())
            throw FormatError(QStringLiteral("Pending override field shared_capo is invalid."));
        capo = checkedCapo(found->get<int>());
    }
    const std::optional<QString> serverId = jsonText(payload, "setlist_item_server_id");
    const std::optional<QString> updatedBy = jsonText(payload, "updated_by");
    // Key, capo and note may be missing, but without the item's server id and the editor the
    // change cannot be rebuilt.
    if (!serverId || !updatedBy)
        throw FormatError(QStringLiteral("Pending override payload is incomplete."));
    const Timestamp createdAt = rows::requiredTime(row, u"created_at");
    std::optional<QString> lastError = rows::optionalText(row, u"last_error");
    // The flag exists only as a prefix of last_error. "[parked] no access" becomes parked with the
    // error "no access", while a plain "timeout" stays as it is and is not parked.
    const bool parked = lastError && lastError->startsWith(MusicDirectorLocalStore::parkedMarker);
    if (parked)
        lastError = lastError->mid(MusicDirectorLocalStore::parkedMarker.size());
    // The payload text is kept exactly as read, because completeUpdate matches it against the
    // column; text serialized anew might differ and miss the row.
    return PendingOverrideUpdate{
        .change = SharedPerformanceOverride{
            .setlistItemLocalId = rows::requiredText(row, u"setlist_item_local_id"),
            .setlistItemServerId = *serverId,
            .performanceKey = jsonText(payload, "performance_key"),
            .sharedCapo = capo,
            .sharedNote = jsonText(payload, "shared_note"),
            .stateVersion = requiredInteger(row, u"base_state_version"),
            .updatedBy = *updatedBy,
            .updatedAt = createdAt,
        },
        .createdAt = createdAt,
        .lastError = lastError,
        .parked = parked,
        .payloadJson = payloadText,
    };
}

// Trimming serves only the test: "  " is refused, but an id with surrounding spaces is stored as
// given.
void requireId(const QString &value, const QString &name)
{
    if (value.trimmed().isEmpty())
        throw ArgumentError(name, QStringLiteral("must not be blank"));
}

} // namespace

// Keeps a reference and a plain pointer and deletes neither, so both objects must outlive the
// store.
MusicDirectorLocalStore::MusicDirectorLocalStore(SongbookDatabase &database, RandomSource *random)
    : m_database(database)
    , m_random(random)
{
}

MusicDirectorLocalStore::~MusicDirectorLocalStore() = default;

// The join ties overrides to the setlist's present items; an override whose item row is gone is
// not returned. The id breaks ties between equal times, which keeps the order stable.
QList<SharedPerformanceOverride> MusicDirectorLocalStore::listOverrides(const QString &setlistLocalId)
{
    const SqlRows found = m_database.select(
        QStringLiteral("SELECT o.* FROM shared_performance_overrides o "
                       "JOIN setlist_items i ON i.local_id = o.setlist_item_local_id "
                       "WHERE i.setlist_local_id = ? ORDER BY o.updated_at, o.setlist_item_local_id"),
        {setlistLocalId});
    return rows::readableRows(found, QStringLiteral("music-director-list-overrides"), overrideFromRow);
}

// Queuing an item again gives it a new created_at, so it moves behind changes queued in the
// meantime. Callers that send these rows must skip those with parked set.
QList<PendingOverrideUpdate> MusicDirectorLocalStore::pendingUpdateRows(const QString &setlistLocalId)
{
    const SqlRows found = m_database.select(
        QStringLiteral("SELECT p.* FROM pending_shared_performance_updates p "
                       "JOIN setlist_items i ON i.local_id = p.setlist_item_local_id "
                       "WHERE i.setlist_local_id = ? ORDER BY p.created_at, p.setlist_item_local_id"),
        {setlistLocalId});
    return rows::readableRows(found, QStringLiteral("music-director-pending-updates"), pendingFromRow);
}

QList<SharedPerformanceOverride> MusicDirectorLocalStore::pendingUpdates(const QString &setlistLocalId)
{
    QList<SharedPerformanceOverride> changes;
    for (const PendingOverrideUpdate &row : pendingUpdateRows(setlistLocalId))
        changes.append(row.change);
    return changes;
}

// Filters after decoding, because pendingFromRow is what recognizes the marker and strips it from
// the reason.
QList<ParkedChange> MusicDirectorLocalStore::parkedUpdates(const QString &setlistLocalId)
{
    QList<ParkedChange> parked;
    for (const PendingOverrideUpdate &row : pendingUpdateRows(setlistLocalId)) {
        if (row.parked)
            parked.append({row.change.setlistItemLocalId, row.lastError.value_or(QString())});
    }
    return parked;
}

// All checks come before the write, so a rejected change leaves the item's earlier unsent row
// untouched. The new row has a null last_error, which also lifts a parked state.
void MusicDirectorLocalStore::queueUpdate(const SharedPerformanceOverride &change)
{
    requireId(change.setlistItemLocalId, QStringLiteral("setlistItemLocalId"));
    requireId(change.setlistItemServerId, QStringLiteral("setlistItemServerId"));
    if (change.stateVersion < 0)
        throw RangeError(QStringLiteral("stateVersion"));
    if (change.sharedCapo && (*change.sharedCapo < 0 || *change.sharedCapo > 12))
        throw RangeError(QStringLiteral("sharedCapo"));
    m_database.execute(
        QStringLiteral("INSERT OR REPLACE INTO pending_shared_performance_updates "
                       "(setlist_item_local_id, base_state_version, payload_json, created_at, last_error) "
                       "VALUES (?, ?, ?, ?, NULL)"),
        {change.setlistItemLocalId, change.stateVersion, payloadOf(change), rows::time(Timestamp::now())});
}

// Keeps the change for another attempt and overwrites the previous error. Nothing happens if the
// item has no pending row.
void MusicDirectorLocalStore::failUpdate(const QString &itemLocalId, const QString &error)
{
    m_database.execute(
        QStringLiteral("UPDATE pending_shared_performance_updates SET last_error = ? WHERE setlist_item_local_id = ?"),
        {error, itemLocalId});
}

void MusicDirectorLocalStore::parkUpdate(const QString &itemLocalId, const QString &reason)
{
    failUpdate(itemLocalId, parkedMarker + reason);
}

// Say a change with base 4 is sent and the server stores it as version 5. If its row is still
// there, it is deleted and the result is true. If the director queued another change on base 4
// meanwhile, the delete matches nothing, that row's base becomes 5 and the result is false. The
// transaction keeps the stored answer and the queue in step.
bool MusicDirectorLocalStore::completeUpdate(const PendingOverrideUpdate &sent, const SharedPerformanceOverride &stored,
                                             bool applied)
{
    return m_database.transaction([&] {
        reconcile(stored);
        // The item id alone would also delete a newer change. Payload, creation time and base
        // version together identify the row that was sent, even when two changes share a creation
        // time.
        m_database.execute(QStringLiteral("DELETE FROM pending_shared_performance_updates "
                                          "WHERE setlist_item_local_id = ? AND payload_json = ? AND created_at = ? "
                                          "AND base_state_version = ?"),
                           {sent.change.setlistItemLocalId, sent.payloadJson, rows::time(sent.createdAt),
                            sent.change.stateVersion});
        // Must follow the DELETE directly, so that the count belongs to it and not to a later
        // write.
        if (m_database.changes() > 0)
            return true;
        // The server did not take the sent change, so its answer is no successor of it and the
        // newer row keeps its own base.
        if (!applied)
            return false;
        // A newer change of the same base replaced the sent one: it now
        // follows the version the sent change produced.
        m_database.execute(QStringLiteral("UPDATE pending_shared_performance_updates SET base_state_version = ? "
                                          "WHERE setlist_item_local_id = ? AND base_state_version = ?"),
                           {stored.stateVersion, sent.change.setlistItemLocalId, sent.change.stateVersion});
        return false;
    });
}

// Lets answers arrive late or twice: with version 7 stored, version 6 is dropped, while 7 or 8 is
// written.
void MusicDirectorLocalStore::reconcile(const SharedPerformanceOverride &value)
{
    const SqlRows stored = m_database.select(
        QStringLiteral("SELECT state_version FROM shared_performance_overrides WHERE setlist_item_local_id = ?"),
        {value.setlistItemLocalId});
    if (!stored.isEmpty() && requiredInteger(stored.front(), u"state_version") > value.stateVersion)
        return;
    // Replaces the whole row, so a key, capo or note that is unset in the new value becomes NULL
    // instead of keeping its old content.
    m_database.execute(
        QStringLiteral("INSERT OR REPLACE INTO shared_performance_overrides "
                       "(setlist_item_local_id, setlist_item_server_id, performance_key, shared_capo, shared_note, "
                       "state_version, updated_by, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
        {value.setlistItemLocalId, value.setlistItemServerId, rows::text(value.performanceKey),
         rows::integer(value.sharedCapo), rows::text(value.sharedNote), value.stateVersion, value.updatedBy,
         rows::time(value.updatedAt)});
}

// Fills only missing ids, so repeated calls keep the ids already assigned. The given record is not
// modified; the returned copy takes its server ids from the tables, even where the record held
// others.
LocalSetlistRecord MusicDirectorLocalStore::ensureServerIds(const LocalSetlistRecord &record)
{
    const QString setlistId = record.setlist.id();
    return m_database.transaction([&] {
        // The fallback generator lives on the stack for this call only, and the reference below
        // must not leave the lambda.
        SystemRandomSource system;
        RandomSource &random = m_random ? *m_random : static_cast<RandomSource &>(system);
        // An id is drawn even if the setlist already has one, in which case it is discarded. A
        // supplied generator with a fixed sequence therefore spends its first value here.
        m_database.execute(QStringLiteral("UPDATE setlists SET server_id = ? WHERE local_id = ? AND server_id IS NULL"),
                           {random.uuidV4(), setlistId});
        // Ordering by position makes the assignment of ids to items repeatable with a fixed
        // generator.
        const SqlRows missing = m_database.select(
            QStringLiteral("SELECT local_id FROM setlist_items WHERE setlist_local_id = ? AND server_id IS NULL "
                           "ORDER BY position"),
            {setlistId});
        for (qsizetype i = 0; i < missing.size(); ++i)
            m_database.execute(QStringLiteral("UPDATE setlist_items SET server_id = ? WHERE local_id = ?"),
                               {random.uuidV4(), rows::requiredText(missing.at(i), u"local_id")});

        LocalSetlistRecord updated = record;
        const SqlRows setlist =
            m_database.select(QStringLiteral("SELECT server_id FROM setlists WHERE local_id = ?"), {setlistId});
        updated.serverId = setlist.isEmpty() ? std::nullopt : rows::optionalText(setlist.front(), u"server_id");
        // Emptied first, so that ids of items no longer in the table do not survive in the copy.
        updated.itemServerIds.clear();
        const SqlRows items = m_database.select(
            QStringLiteral("SELECT local_id, server_id FROM setlist_items WHERE setlist_local_id = ? "
                           "AND server_id IS NOT NULL"),
            {setlistId});
        for (qsizetype i = 0; i < items.size(); ++i)
            updated.itemServerIds.insert(rows::requiredText(items.at(i), u"local_id"),
                                         rows::requiredText(items.at(i), u"server_id"));
        return updated;
    });
}

// Returns one entry per item, also when ids are missing; those stay nullopt and it is up to the
// caller to decide whether the setlist can be published.
QList<PublishedItemIds> MusicDirectorLocalStore::publishedItemIds(const LocalSetlistRecord &record)
{
    QList<PublishedItemIds> ids;
    for (const SetlistItem &item : record.setlist.items()) {
        PublishedItemIds entry{item.id(), record.itemServerIds.value(item.id()), {}, {}};
        // An empty id counts as none, so callers need to test only for nullopt.
        if (entry.itemServerId && entry.itemServerId->isEmpty())
            entry.itemServerId.reset();
        const SqlRows song =
            m_database.select(QStringLiteral("SELECT server_id FROM songs WHERE local_id = ?"), {item.songId()});
        if (!song.isEmpty())
            entry.songServerId = rows::optionalText(song.front(), u"server_id");
        // Matching the song as well means a revision that belongs to another song yields no server
        // id.
        const SqlRows revision = m_database.select(
            QStringLiteral("SELECT server_id FROM song_revisions WHERE local_id = ? AND song_local_id = ?"),
            {item.songRevisionId(), item.songId()});
        if (!revision.isEmpty())
            entry.revisionServerId = rows::optionalText(revision.front(), u"server_id");
        ids.append(entry);
    }
    return ids;
}

// A setlist has one row however often it is queued. Queuing again renews queued_at, which protects
// the row from a completion still under way, and clears the error, which lifts a parked state.
void MusicDirectorLocalStore::queueSetlistPublication(const QString &setlistLocalId)
{
    requireId(setlistLocalId, QStringLiteral("setlistLocalId"));
    m_database.execute(QStringLiteral("INSERT INTO pending_setlist_publications (setlist_local_id, queued_at, last_error) "
                                      "VALUES (?, ?, NULL) ON CONFLICT (setlist_local_id) DO UPDATE SET "
                                      "queued_at = excluded.queued_at, last_error = NULL"),
                       {setlistLocalId, rows::time(Timestamp::now())});
}

// The NULL test is needed because substr of NULL compares as NULL and would drop entries that
// never failed. Entries with an ordinary error are still returned, so they can be tried again.
QList<PendingSetlistPublication> MusicDirectorLocalStore::pendingSetlistPublicationEntries(const QString &organizationId)
{
    const SqlRows found = m_database.select(
        QStringLiteral("SELECT p.setlist_local_id, p.queued_at FROM pending_setlist_publications p "
                       "JOIN setlists s ON s.local_id = p.setlist_local_id "
                       "WHERE s.organization_id = ? AND (p.last_error IS NULL OR substr(p.last_error, 1, ?) != ?) "
                       "ORDER BY p.queued_at, p.setlist_local_id"),
        {organizationId, parkedMarker.size(), parkedMarker});
    return rows::readableRows(found, QStringLiteral("setlist-publication-pending"), [](const SqlRows::Row &row) {
        return PendingSetlistPublication{rows::requiredText(row, u"setlist_local_id"),
                                         rows::requiredTime(row, u"queued_at")};
    });
}

// Drops the queue times. A caller that later completes a publication needs the entries instead, to
// tell whether the setlist was queued again.
QStringList MusicDirectorLocalStore::pendingSetlistPublications(const QString &organizationId)
{
    QStringList ids;
    for (const PendingSetlistPublication &entry : pendingSetlistPublicationEntries(organizationId))
        ids.append(entry.setlistLocalId);
    return ids;
}

// Counts parked rows too, so this can be true for a setlist that pendingSetlistPublications leaves
// out.
bool MusicDirectorLocalStore::hasPendingSetlistPublication(const QString &setlistLocalId)
{
    return !m_database
                .select(QStringLiteral("SELECT 1 AS found FROM pending_setlist_publications WHERE setlist_local_id = ?"),
                        {setlistLocalId})
                .isEmpty();
}

// queued_at is left alone, so a failed setlist keeps its place in the queue and a completion with
// the same time still matches.
void MusicDirectorLocalStore::failSetlistPublication(const QString &setlistLocalId, const QString &error)
{
    m_database.execute(QStringLiteral("UPDATE pending_setlist_publications SET last_error = ? WHERE setlist_local_id = ?"),
                       {error, setlistLocalId});
}

void MusicDirectorLocalStore::parkSetlistPublication(const QString &setlistLocalId, const QString &reason)
{
    failSetlistPublication(setlistLocalId, parkedMarker + reason);
}

// No NULL test is needed here: for a row without an error the comparison is NULL, which WHERE
// treats as not matching.
QList<ParkedChange> MusicDirectorLocalStore::parkedSetlistPublications(const QString &organizationId)
{
    const SqlRows found = m_database.select(
        QStringLiteral("SELECT p.setlist_local_id, p.last_error FROM pending_setlist_publications p "
                       "JOIN setlists s ON s.local_id = p.setlist_local_id "
                       "WHERE s.organization_id = ? AND substr(p.last_error, 1, ?) = ? "
                       "ORDER BY p.queued_at, p.setlist_local_id"),
        {organizationId, parkedMarker.size(), parkedMarker});
    return rows::readableRows(found, QStringLiteral("setlist-publication-parked"), [](const SqlRows::Row &row) {
        return ParkedChange{rows::requiredText(row, u"setlist_local_id"),
                            rows::requiredText(row, u"last_error").mid(parkedMarker.size())};
    });
}

// Without a time the row is deleted even if it was queued again. With one, a setlist read at 10:00
// and queued again at 10:05 keeps its row, because the stored time no longer equals 10:00.
void MusicDirectorLocalStore::completeSetlistPublication(const QString &setlistLocalId, std::optional<Timestamp> queuedAt)
{
    if (!queuedAt) {
        m_database.execute(QStringLiteral("DELETE FROM pending_setlist_publications WHERE setlist_local_id = ?"),
                           {setlistLocalId});
        return;
    }
    // Compares for equality in the stored time format, so pass the queuedAt that was read from the
    // entry, not a freshly taken time.
    m_database.execute(
        QStringLiteral("DELETE FROM pending_setlist_publications WHERE setlist_local_id = ? AND queued_at = ?"),
        {setlistLocalId, rows::time(*queuedAt)});
}

} // namespace marvola
