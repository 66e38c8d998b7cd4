/*
 * Applies what the server reports to the song, revision and queue tables. Answers to pushed
 * operations enter through reconcile, which updates the song's server fields or merges a whole
 * snapshot, then moves the base time of later queued operations forward. Pulled snapshots enter
 * through pullOrganization, which merges them one by one and then removes songs missing from the
 * list. Both paths meet in merge, where the song's sync_state decides: without force, a song in a
 * state other than clean is left untouched.
 */
#include "app/data/sync/song_sync_local_store.h"

#include "app/data/local/local_song_repository.h"
#include "app/data/local/row_values.h"
#include "app/data/local/songbook_database.h"
#include "app/data/sync/sync_snapshot_fields.h"
#include "core/base/errors.h"

#include <QSet>

namespace marvola {

namespace {

// A clean song that already holds this very server state: the server moves
// "updated_at" with every change of the song or its current revision, so a
// repeated pull of an unchanged workspace writes nothing.
bool alreadyCurrent(const SqlRows::Row &stored, const QString &serverId, const nlohmann::json &snapshot)
{
    // A row found by its local id alone may hold no server id yet; it has to go through the full
    // merge, which stores one.
    if (stored.value(u"server_id").toString() != serverId)
        return false;
    const auto updatedAt = snapshot.find("updated_at");
    const QString storedUpdatedAt = stored.value(u"server_updated_at").toString();
    if (updatedAt == snapshot.end() || !updatedAt->is_string() || storedUpdatedAt.isEmpty())
        return false;
    // With no revision object the id stays empty, which equals the empty text read from a NULL
    // column, so a song without a revision on either side still counts as current.
    const auto revision = snapshot.find("revision");
    QString revisionId;
    if (revision != snapshot.end() && revision->is_object()) {
        const auto id = revision->find("id");
        if (id == revision->end() || !id->is_string())
            return false;
        revisionId = QString::fromStdString(id->get<std::string>());
    }
    if (stored.value(u"current_revision_server_id").toString() != revisionId)
        return false;
    // An acknowledgement records the server's time without its content (a
    // trash sent after the revision, say): the content must match too.
    for (const char *key : {"title", "artist", "status"}) {
        const auto value = snapshot.find(key);
        if (value == snapshot.end() || !value->is_string()
            || stored.value(QString::fromLatin1(key)).toString() != QString::fromStdString(value->get<std::string>()))
            return false;
    }
    try {
        // Compares parsed times instead of texts, so the stored spelling need not match the
        // server's.
        return Timestamp::parseIso8601(QString::fromStdString(updatedAt->get<std::string>()))
            == Timestamp::parseIso8601(storedUpdatedAt);
    } catch (const std::exception &) {
        return false; // the full merge reports what is wrong with it
    }
}

using Json = nlohmann::json;

const SnapshotFields songFields{QStringLiteral("Song sync")};

// A missing text and a text that yields no JSON object end alike, in a FormatError, so callers can
// read fields from the result without checking its kind.
Json requireObject(const std::optional<QString> &text)
{
    std::optional<Json> object = text ? parseJsonObject(*text) : std::nullopt;
    if (!object)
        throw FormatError(QStringLiteral("Song sync response must be an object."));
    return std::move(*object);
}

std::optional<QString> firstText(const SqlRows &found, QStringView column)
{
    if (found.isEmpty())
        return std::nullopt;
    return rows::optionalText(found.front(), column);
}

} // namespace

SongSyncLocalStore::SongSyncLocalStore(SongbookDatabase &database, SqliteLocalSongRepository &songs)
    : m_database(database)
    , m_songs(songs)
{
}

void SongSyncLocalStore::reconcile(const SyncOperation &operation, const std::optional<QString> &snapshotJson)
{
    // Parsed before the transaction opens, so a malformed answer throws with nothing written.
    const Json snapshot = requireObject(snapshotJson);
    // The song's new server time and the shifted base times of the queue must be stored together:
    // queued changes left on the old base would no longer match the version the song row records.
    m_database.transaction([&] {
        if (operation.entityType == songEntityType)
            acknowledgeSong(operation, snapshot, Timestamp::now());
        else
            acknowledgeRevision(operation, snapshot, Timestamp::now());
    });
}

// Merges the acknowledged revision, then decides whether later queued song changes may build on
// the new server time. Example: the song was known at T1 and the answer says T2; a queued rename
// based on T1 moves to T2 if title, artist and status in the answer equal what the parent song
// operation sent. Otherwise it keeps T1.
void SongSyncLocalStore::acknowledgeRevision(const SyncOperation &operation, const Json &snapshot, Timestamp now)
{
    std::optional<QString> songLocalId;
    if (const std::optional<Json> payload = parseJsonObject(operation.payloadJson)) {
        const auto song = payload->find("song_local_id");
        if (song != payload->end() && song->is_string())
            songLocalId = jsonString(*song);
    }
    // Has to be read before the merge, which overwrites server_updated_at with the snapshot's
    // time. It stays empty for an unknown song or one without a server time, and then nothing is
    // rebased.
    std::optional<QVariant> knownBase;
    if (songLocalId) {
        const SqlRows found = m_database.select(QStringLiteral("SELECT server_updated_at FROM songs WHERE local_id = ?"),
                                                {*songLocalId});
        if (!found.isEmpty() && !found.front().isNull(u"server_updated_at"))
            knownBase = found.front().value(u"server_updated_at");
    }
    // Forced, because a song whose revision was still to be pushed is in pendingUpload, and an
    // unforced merge would return before storing the revision's server id.
    merge(snapshot, true, now);
    if (!songLocalId || !knownBase || !operation.parentMutationId)
        return;

    // Adding a revision moves the song's update time. Later song changes made
    // on the version this device knew may follow it only when nobody else
    // changed the song meanwhile: its fields must still be those this device's
    // own song change (the revision's parent) sent.
    const SqlRows parent = m_database.select(QStringLiteral("SELECT payload_json FROM sync_operations "
                                                            "WHERE mutation_id = ? AND entity_type = 'song'"),
                                             {*operation.parentMutationId});
    // Also reached when the parent is not a song operation: there are then no sent fields to
    // compare with, so the queue keeps its bases.
    if (parent.isEmpty())
        return;
    const std::optional<Json> sent = parseJsonObject(rows::requiredText(parent.front(), u"payload_json"));
    if (!sent)
        return;
    // A field missing on either side counts as a difference, so the rebase happens only when all
    // three are present and equal.
    for (const char *field : {"title", "artist", "status"}) {
        const auto mine = sent->find(field);
        const auto theirs = snapshot.find(field);
        if (mine == sent->end() || theirs == snapshot.end() || *mine != *theirs)
            return;
    }
    rebaseLaterSongOperations(operation, *songLocalId, songFields.requiredTime(snapshot, "updated_at"), knownBase);
}

void SongSyncLocalStore::rebaseLaterSongOperations(const SyncOperation &acknowledged, const QString &songLocalId,
                                                   Timestamp updatedAt, const std::optional<QVariant> &onlyBase)
{
    // The rowid stands for queue order, so only operations inserted after the acknowledged one
    // move, and only those still queued. If the acknowledged row is gone, the subquery gives NULL,
    // the comparison is never true and no row changes.
    QString sql = QStringLiteral("UPDATE sync_operations SET base_server_updated_at = ? WHERE account_id = ? "
                                 "AND entity_type = 'song' AND entity_local_id = ? AND state = 'queued' "
                                 "AND rowid > (SELECT rowid FROM sync_operations WHERE mutation_id = ?)");
    QVariantList parameters{rows::time(updatedAt), acknowledged.accountId, songLocalId, acknowledged.mutationId};
    // The extra condition is the last placeholder, so its value must be appended last. It is the
    // column value as it was read, compared in its stored form without conversion through
    // Timestamp.
    if (onlyBase) {
        sql += QStringLiteral(" AND base_server_updated_at = ?");
        parameters << *onlyBase;
    }
    m_database.execute(sql, parameters);
}

void SongSyncLocalStore::acknowledgeSong(const SyncOperation &operation, const Json &snapshot, Timestamp now)
{
    using namespace rows;
    const auto serverId = snapshot.find("server_id");
    // Handled before "id" and "updated_at" are read, since both are required below and this kind
    // of answer is accepted without them. The update also demands a NULL server_id, so a song that
    // has one is not marked clean here.
    if (operation.mutationKind == SyncMutationKind::remove && (serverId == snapshot.end() || serverId->is_null())) {
        // A song that never reached the server was trashed: nothing to tell it.
        m_database.execute(QStringLiteral("UPDATE songs SET sync_state = 'clean', last_sync_error = NULL, "
                                          "last_synced_at = ? WHERE local_id = ? AND server_id IS NULL"),
                           {time(now), operation.entityLocalId});
        return;
    }
    const QString id = songFields.requiredText(snapshot, "id");
    const Timestamp updatedAt = songFields.requiredTime(snapshot, "updated_at");
    const SqlRows found = m_database.select(QStringLiteral("SELECT current_revision_local_id, current_revision_server_id "
                                                           "FROM songs WHERE local_id = ?"),
                                            {operation.entityLocalId});
    // The song was removed locally in the meantime: there is no row to update, and its queue is
    // left as it is.
    if (found.isEmpty())
        return;
    // Its revision operation is still to come.
    const bool revisionPending = !found.front().isNull(u"current_revision_local_id")
        && found.front().isNull(u"current_revision_server_id");
    // A song whose current revision has a local id but no server id goes to pendingUpload instead
    // of clean. That keeps pulls from replacing it until the revision is acknowledged, when the
    // forced merge sets it clean.
    m_database.execute(QStringLiteral("UPDATE songs SET server_id = ?, server_updated_at = ?, last_synced_at = ?, "
                                      "last_sync_error = NULL, sync_state = ? WHERE local_id = ?"),
                       {id, time(updatedAt), time(now),
                        revisionPending ? QStringLiteral("pendingUpload") : QStringLiteral("clean"),
                        operation.entityLocalId});
    // Two changes queued offline are one user's sequence, not a conflict.
    rebaseLaterSongOperations(operation, operation.entityLocalId, updatedAt, std::nullopt);
}

// Finds the local song, settles which revision it should point to, and saves the whole record as
// clean. With force, both early returns are skipped, so local changes in the song row are replaced
// by the snapshot.
void SongSyncLocalStore::merge(const Json &snapshot, bool force, Timestamp now)
{
    const QString serverId = songFields.requiredText(snapshot, "id");
    const std::optional<QString> snapshotLocalId = songFields.optionalText(snapshot, "local_id");

    const QString columns = QStringLiteral("SELECT local_id, sync_state, server_id, server_updated_at, "
                                           "current_revision_server_id, title, artist, status FROM songs ");
    // The server id is tried first because the local id may differ between devices; the snapshot's
    // local_id then finds a song that exists here but has not recorded its server id.
    SqlRows found = m_database.select(columns + QStringLiteral("WHERE server_id = ?"), {serverId});
    if (found.isEmpty() && snapshotLocalId)
        found = m_database.select(columns + QStringLiteral("WHERE local_id = ?"), {*snapshotLocalId});
    // A local change wins until it has been pushed.
    if (!force && !found.isEmpty() && rows::requiredText(found.front(), u"sync_state") != QLatin1String("clean"))
        return;
    if (!force && !found.isEmpty() && alreadyCurrent(found.front(), serverId, snapshot))
        return;
    // A song new to this device takes the server id as its local id, even if the snapshot carries
    // a different local_id.
    const QString songLocalId = found.isEmpty() ? serverId : rows::requiredText(found.front(), u"local_id");

    std::optional<SongRevision> revision;
    std::optional<QString> serverRevisionId;
    const auto revisionObject = snapshot.find("revision");
    if (revisionObject != snapshot.end() && revisionObject->is_object()) {
        serverRevisionId = songFields.requiredText(*revisionObject, "id");
        // The local id is chosen in this order: the one already stored for this server id, the
        // snapshot's local_id, the server id itself. Reusing the stored id keeps a repeated merge
        // from adding the same revision twice.
        QString revisionLocalId = firstText(m_database.select(QStringLiteral("SELECT local_id FROM song_revisions "
                                                                             "WHERE server_id = ?"),
                                                              {*serverRevisionId}),
                                            u"local_id")
                                      .value_or(songFields.optionalText(*revisionObject, "local_id")
                                                    .value_or(*serverRevisionId));
        // Built even if the revision is already stored: its number and id are needed to make room,
        // and it is the fallback when the lookup finds nothing.
        const SongRevision built = revisionFromObject(*revisionObject, revisionLocalId, songLocalId, songFields,
                                                      RevisionObjectRules::lenient);
        // Pulls make room too: a revision number held by a local revision that
        // was set aside in a conflict must not stop every later pull of the song.
        makeRoom(songLocalId, built.revisionNumber(), built.id());
        // Revisions are immutable: a stored one is kept as it is.
        revision = m_songs.getRevision(songLocalId, revisionLocalId).value_or(built);
    }

    const QString status = songFields.requiredText(snapshot, "status");
    const std::optional<SongStatus> songStatus = songStatusFromName(status);
    // This call must not return, as the status is dereferenced below.
    if (!songStatus)
        songFields.invalid("status");
    const Timestamp updatedAt = songFields.requiredTime(snapshot, "updated_at");
    std::optional<Timestamp> trashedAt;
    // A trashed song always gets a trash time, falling back to the update time. For the other
    // statuses a trashed_at in the snapshot is ignored.
    if (*songStatus == SongStatus::trashed)
        trashedAt = songFields.optionalTime(snapshot, "trashed_at").value_or(updatedAt);

    const Song song({
        .id = songLocalId,
        .organizationId = songFields.requiredText(snapshot, "organization_id"),
        .title = songFields.requiredText(snapshot, "title"),
        .artist = songFields.requiredText(snapshot, "artist"),
        .currentRevisionId = revision ? std::optional(revision->id()) : std::nullopt,
        .status = *songStatus,
        .createdBy = songFields.requiredText(snapshot, "created_by"),
        .createdAt = songFields.requiredTime(snapshot, "created_at"),
        .trashedAt = trashedAt,
    });
    // The local update time is set to the server's, not to now, as the row now holds the server's
    // content. Without a revision the song is saved as metadataOnly with no download time.
    m_songs.save(LocalSongRecord({
        .song = song,
        .currentRevision = revision,
        .serverSongId = serverId,
        .serverRevisionId = serverRevisionId,
        .downloadState = revision ? LocalDownloadState::downloaded : LocalDownloadState::metadataOnly,
        .parserVersion = 1,
        .syncState = LocalSyncState::clean,
        .serverUpdatedAt = updatedAt,
        .localUpdatedAt = updatedAt,
        .downloadedAt = revision ? std::optional(now) : std::nullopt,
        .lastSyncedAt = now,
    }));
}

// Frees a revision number for an incoming revision. Example: the song has revisions 1, 2 and 3,
// number 2 was never pushed, and the server sends another revision 2; the local one becomes 3 + 1
// = 4.
void SongSyncLocalStore::makeRoom(const QString &songLocalId, int revisionNumber, const QString &revisionLocalId)
{
    const SqlRows found = m_database.select(QStringLiteral("SELECT local_id, server_id FROM song_revisions "
                                                           "WHERE song_local_id = ? AND revision_number = ?"),
                                            {songLocalId, revisionNumber});
    if (found.isEmpty())
        return;
    const QString holder = rows::requiredText(found.front(), u"local_id");
    // Nothing moves if the holder is the incoming revision itself or already has a server id: only
    // numbers the server has not seen may change.
    if (holder == revisionLocalId || !found.front().isNull(u"server_id"))
        return;
    // A local revision that never reached the server moves above the highest number.
    m_database.execute(QStringLiteral("UPDATE song_revisions SET revision_number = (SELECT MAX(revision_number) + 1 "
                                      "FROM song_revisions WHERE song_local_id = ?) WHERE local_id = ?"),
                       {songLocalId, holder});
}

void SongSyncLocalStore::pullOrganization(const QString &organizationId, const QList<Json> &snapshots, Timestamp now)
{
    // The ids are collected before the first merge, so a snapshot without an id throws before
    // anything is written. The snapshots must be the organization's complete list: an empty one
    // deletes all its clean, synced songs.
    QSet<QString> listed;
    for (const Json &snapshot : snapshots)
        listed.insert(songFields.requiredText(snapshot, "id"));
    for (const Json &snapshot : snapshots)
        merge(snapshot, false, now);

    // Songs with local changes and songs never pushed stay.
    const SqlRows synced = m_database.select(QStringLiteral("SELECT local_id, server_id FROM songs WHERE "
                                                            "organization_id = ? AND server_id IS NOT NULL "
                                                            "AND sync_state = 'clean'"),
                                             {organizationId});
    for (qsizetype i = 0; i < synced.size(); ++i) {
        const SqlRows::Row row = synced.at(i);
        if (!listed.contains(rows::requiredText(row, u"server_id")))
            m_database.execute(QStringLiteral("DELETE FROM songs WHERE local_id = ?"),
                               {rows::requiredText(row, u"local_id")});
    }
}

void SongSyncLocalStore::acceptRemote(const QString &snapshotJson)
{
    // Forced, because a song marked as conflict would otherwise be skipped; the merge also returns
    // it to clean.
    merge(requireObject(snapshotJson), true, Timestamp::now());
}

void SongSyncLocalStore::setSyncState(const QString &songLocalId, const QString &state)
{
    // An unknown id matches no row and changes nothing.
    m_database.execute(QStringLiteral("UPDATE songs SET sync_state = ? WHERE local_id = ?"), {state, songLocalId});
}

std::optional<QString> SongSyncLocalStore::serverSongId(const QString &songLocalId)
{
    return firstText(m_database.select(QStringLiteral("SELECT server_id FROM songs WHERE local_id = ?"), {songLocalId}),
                     u"server_id");
}

void SongSyncLocalStore::markPending(const QString &songLocalId)
{
    // Like conflict, this state shields the song from unforced merges and from the deletion at the
    // end of a pull.
    setSyncState(songLocalId, QStringLiteral("pendingUpload"));
}

void SongSyncLocalStore::markConflict(const QString &songLocalId)
{
    setSyncState(songLocalId, QStringLiteral("conflict"));
}

void SongSyncLocalStore::cleanInaccessibleOrganizations(const QString &accountId,
                                                        const QStringList &reachableOrganizationIds)
{
    const QSet<QString> reachable(reachableOrganizationIds.cbegin(), reachableOrganizationIds.cend());
    // Songs are read across all accounts, while only the given account's operations are removed
    // below. An empty list of reachable organizations makes every song unreachable.
    const SqlRows songs = m_database.select(QStringLiteral("SELECT local_id, organization_id FROM songs"));
    QSet<QString> unreachable;
    for (qsizetype i = 0; i < songs.size(); ++i) {
        const SqlRows::Row row = songs.at(i);
        if (!reachable.contains(rows::requiredText(row, u"organization_id")))
            unreachable.insert(rows::requiredText(row, u"local_id"));
    }
    if (unreachable.isEmpty())
        return;

    // Songs, operations and conflicts go in one transaction, so a failure halfway does not leave
    // queued operations for songs already deleted.
    m_database.transaction([&] {
        const SqlRows operations = m_database.select(
            QStringLiteral("SELECT mutation_id, entity_local_id, payload_json FROM sync_operations WHERE account_id = ?"),
            {accountId});
        QVariantList doomed;
        QStringList placeholders;
        for (qsizetype i = 0; i < operations.size(); ++i) {
            const SqlRows::Row row = operations.at(i);
            // An operation can refer to a song in two ways: directly as its entity, or through
            // song_local_id in the payload, as a revision operation does. A payload that is no
            // JSON object counts as no reference.
            bool refers = unreachable.contains(rows::requiredText(row, u"entity_local_id"));
            if (!refers) {
                const std::optional<Json> payload = parseJsonObject(rows::requiredText(row, u"payload_json"));
                if (payload) {
                    const auto song = payload->find("song_local_id");
                    refers = song != payload->end() && song->is_string() && unreachable.contains(jsonString(*song));
                }
            }
            if (refers) {
                doomed << rows::requiredText(row, u"mutation_id");
                // One placeholder per id keeps the ids bound as values: three ids give "?, ?, ?",
                // and the same list serves both deletions.
                placeholders << QStringLiteral("?");
            }
        }
        if (!doomed.isEmpty()) {
            const QString list = placeholders.join(QStringLiteral(", "));
            m_database.execute(QStringLiteral("DELETE FROM sync_conflicts WHERE mutation_id IN (%1)").arg(list), doomed);
            m_database.execute(QStringLiteral("DELETE FROM sync_operations WHERE mutation_id IN (%1)").arg(list), doomed);
        }
        // Runs even when no operation was found, since a fully synced song can be unreachable too.
        for (const QString &song : unreachable)
            m_database.execute(QStringLiteral("DELETE FROM songs WHERE local_id = ?"), {song});
    });
}

} // namespace marvola
