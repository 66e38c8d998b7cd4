/*
 * Stores songs and their revisions in two SQLite tables and turns the rows back into domain
 * objects. Full reads go through selectRecordsSql() and recordFromRow(), which join a song to its
 * current revision, while the summary list has a narrower query of its own. Writes go through
 * writeSongRow() and insertRevisionRow(), which save() and publish() call inside one transaction
 * after checking that a stored revision would not change its content. Trashing and restoring
 * update the song row in place, set the matching sync state and leave the revisions alone.
 */
#include "app/data/local/local_song_repository.h"

#include "app/core/errors/user_facing_error.h"
#include "app/data/local/row_values.h"
#include "app/data/local/songbook_database.h"
#include "core/base/white_space.h"
#include "core/domain/domain_checks.h"

namespace marvola {

namespace {

// selectRecordsSql() gives each of these names an s_ alias, and recordFromRow() looks the values
// up by that alias, so a name removed or changed here must change there too. The exception is
// current_revision_local_id, which recordFromRow() does not read: it takes the id from the joined
// revision row instead.
const char *const songColumns[] = {"local_id",          "server_id",     "organization_id",
                                   "title",             "artist",        "current_revision_local_id",
                                   "current_revision_server_id", "status", "created_by",
                                   "created_at",        "trashed_at",    "download_state",
                                   "parser_version",    "sync_state",    "server_updated_at",
                                   "local_updated_at",  "downloaded_at", "last_synced_at",
                                   "last_sync_error"};

// The filter is spliced into the statement as SQL text, so values belong in ? placeholders and are
// bound by the caller. It may refer to the songs table as s and to the joined revision as r, and
// it may end in ORDER BY or LIMIT because it is the last part of the statement.
QString selectRecordsSql(const QString &filter)
{
    QStringList columns;
    // Both tables have columns such as title, artist and created_by, so each side gets its own
    // prefix: title becomes "s.title AS s_title" here, and the revision columns get r_.
    for (const char *column : songColumns)
        columns << QStringLiteral("s.%1 AS s_%1").arg(QLatin1String(column));
    // The left join keeps a song whose current revision is not stored; its r_ columns are then all
    // NULL. The three texts go into one arg() call, which replaces the markers in a single pass,
    // so a percent sign inside the filter is not taken for another marker.
    return QStringLiteral("SELECT %1, %2 FROM songs s LEFT JOIN song_revisions r ON r.local_id = s.current_revision_local_id WHERE %3")
        .arg(columns.join(QStringLiteral(", ")), rows::revisionColumns(QStringLiteral("r"), QStringLiteral("r_")), filter);
}

// Expects a row with the aliases of selectRecordsSql(). A required value that cannot be read makes
// the whole row fail, and readRecords() leaves it to rows::readableRows() to deal with that.
LocalSongRecord recordFromRow(const SqlRows::Row &row)
{
    using namespace rows;
    const QString songId = requiredText(row, u"s_local_id");
    std::optional<SongRevision> revision;
    // NULL here means that the left join found no revision. Testing it first keeps
    // revisionFromRow() from asking for required columns that are not there.
    if (!row.isNull(u"r_local_id"))
        revision = revisionFromRow(row, u"r_", songId);
    const Song song({
        .id = songId,
        .organizationId = requiredText(row, u"s_organization_id"),
        .title = requiredText(row, u"s_title"),
        .artist = requiredText(row, u"s_artist"),
        // A revision that is not on the device cannot be current here; sync fetches it by its server id.
        .currentRevisionId = revision ? std::optional(revision->id()) : std::nullopt,
        .status = requiredEnum<SongStatus>(row, u"s_status", songStatusFromName),
        .createdBy = requiredText(row, u"s_created_by"),
        .createdAt = requiredTime(row, u"s_created_at"),
        .trashedAt = optionalTime(row, u"s_trashed_at"),
    });
    // A NULL version becomes 0 in the record, and writeSongRow() stores the record's number, so
    // saving such a song again turns the NULL into 0.
    const std::optional<int> parserVersion = optionalInteger(row, u"s_parser_version");
    return LocalSongRecord({
        .song = song,
        .currentRevision = revision,
        .serverSongId = optionalText(row, u"s_server_id"),
        .serverRevisionId = optionalText(row, u"s_current_revision_server_id"),
        .downloadState = requiredEnum<LocalDownloadState>(row, u"s_download_state", localDownloadStateFromName),
        .parserVersion = parserVersion.value_or(0),
        .syncState = requiredEnum<LocalSyncState>(row, u"s_sync_state", localSyncStateFromName),
        .serverUpdatedAt = optionalTime(row, u"s_server_updated_at"),
        .localUpdatedAt = requiredTime(row, u"s_local_updated_at"),
        .downloadedAt = optionalTime(row, u"s_downloaded_at"),
        .lastSyncedAt = optionalTime(row, u"s_last_synced_at"),
        .lastSyncError = optionalText(row, u"s_last_sync_error"),
    });
}

} // namespace

// Without a current revision on the device, the revision id and number are absent and the tag list
// is empty. Title and artist come from the song, not from the revision, so they are present either
// way.
LocalSongSummary LocalSongSummary::of(const LocalSongRecord &record)
{
    return {
        .id = record.song().id(),
        .title = record.song().title(),
        .artist = record.song().artist(),
        .status = record.song().status(),
        .downloadState = record.downloadState(),
        .syncState = record.syncState(),
        .currentRevisionId = record.currentRevision() ? std::optional(record.currentRevision()->id()) : std::nullopt,
        .revisionNumber =
            record.currentRevision() ? std::optional(record.currentRevision()->revisionNumber()) : std::nullopt,
        .tags = record.currentRevision() ? record.currentRevision()->tags() : QStringList(),
    };
}

// Builds complete records and then drops most of their content, which works for any repository
// that implements listByOrganization(). The SQLite repository replaces it with a query for just
// the summary columns.
QList<LocalSongSummary> LocalSongRepository::listSummariesByOrganization(const QString &organizationId,
                                                                         bool includeTrashed)
{
    QList<LocalSongSummary> summaries;
    for (const LocalSongRecord &record : listByOrganization(organizationId, includeTrashed))
        summaries.append(LocalSongSummary::of(record));
    return summaries;
}

// Runs the joined query and converts the rows, with the operation name going along for the
// handling of unreadable ones.
QList<LocalSongRecord> SqliteLocalSongRepository::readRecords(const QString &filter, const QVariantList &parameters,
                                                              bool includeTrashed, const QString &operation)
{
    // The status test is appended at the very end of the filter. A filter that already ends in
    // ORDER BY or LIMIT would become invalid SQL, so getByLocalId() and listByOrganization() put
    // the test in the right place themselves and pass true here.
    const QString where = includeTrashed ? filter : filter + QStringLiteral(" AND s.status = 'active'");
    const SqlRows found = m_database.select(selectRecordsSql(where), parameters);
    return rows::readableRows(found, operation, recordFromRow);
}

// With includeTrashed false, a trashed song gives the same empty result as an unknown id. A caller
// that must tell the two apart has to pass true.
std::optional<LocalSongRecord> SqliteLocalSongRepository::getByLocalId(const QString &localId, bool includeTrashed)
{
    domain::requireNotBlank(localId, "localId");
    // The status test has to stand before LIMIT, so both forms are written out and readRecords()
    // is told not to add its own.
    const QString filter = includeTrashed ? QStringLiteral("s.local_id = ? LIMIT 1")
                                          : QStringLiteral("s.local_id = ? AND s.status = 'active' LIMIT 1");
    // A row that cannot be read counts as absent.
    QList<LocalSongRecord> records = readRecords(filter, {localId}, true, QStringLiteral("local-song-get"));
    if (records.isEmpty())
        return std::nullopt;
    return records.front();
}

QList<LocalSongRecord> SqliteLocalSongRepository::listByOrganization(const QString &organizationId,
                                                                     bool includeTrashed)
{
    domain::requireNotBlank(organizationId, "organizationId");
    // NOCASE makes "amen" sort before "Zion"; a plain byte comparison would put all capitals
    // first. SQLite folds just the ASCII letters this way, so accented capitals and small letters
    // still sort apart. Songs with the same title are ordered by artist.
    const QString order = QStringLiteral(" ORDER BY s.title COLLATE NOCASE, s.artist COLLATE NOCASE");
    const QString filter = includeTrashed ? QStringLiteral("s.organization_id = ?") + order
                                          : QStringLiteral("s.organization_id = ? AND s.status = 'active'") + order;
    return readRecords(filter, {organizationId}, true, QStringLiteral("local-song-list"));
}

// Gives the same kind of list as the base method, but without building full records. Since it
// reads fewer columns, a song with damage in another column, such as created_at, can still be
// listed here while getByLocalId() counts it as absent.
QList<LocalSongSummary> SqliteLocalSongRepository::listSummariesByOrganization(const QString &organizationId,
                                                                               bool includeTrashed)
{
    using namespace rows;
    domain::requireNotBlank(organizationId, "organizationId");
    // The revision join only tells whether the current revision is stored here.
    const SqlRows found = m_database.select(
        QStringLiteral("SELECT s.local_id, s.title, s.artist, s.status, s.download_state, s.sync_state, "
                       "r.local_id AS revision_local_id, r.revision_number, r.tags_json FROM songs s "
                       "LEFT JOIN song_revisions r ON r.local_id = s.current_revision_local_id "
                       "WHERE s.organization_id = ?%1 ORDER BY s.title COLLATE NOCASE, s.artist COLLATE NOCASE")
            .arg(includeTrashed ? QString() : QStringLiteral(" AND s.status = 'active'")),
        {organizationId});
    QList<LocalSongSummary> summaries;
    summaries.reserve(found.size());
    // Rows are converted one at a time, so that a failure can be tied to a single song. The
    // summary is complete before append() runs, which means a failed row adds nothing to the list.
    for (qsizetype i = 0; i < found.size(); ++i) {
        const SqlRows::Row row = found.at(i);
        try {
            summaries.append({
                .id = requiredText(row, u"local_id"),
                .title = requiredText(row, u"title"),
                .artist = requiredText(row, u"artist"),
                .status = requiredEnum<SongStatus>(row, u"status", songStatusFromName),
                .downloadState = requiredEnum<LocalDownloadState>(row, u"download_state", localDownloadStateFromName),
                .syncState = requiredEnum<LocalSyncState>(row, u"sync_state", localSyncStateFromName),
                .currentRevisionId = optionalText(row, u"revision_local_id"),
                .revisionNumber = optionalInteger(row, u"revision_number"),
                .tags = row.isNull(u"tags_json") ? QStringList() : tagsFromJson(requiredText(row, u"tags_json")),
            });
        } catch (const FormatError &error) {
            // One damaged row must not hide the rest of the library.
            recordHandledError(error, QStringLiteral("local-song-list"));
        }
    }
    return summaries;
}

// Returns the newest revision first. One table is read, so the columns need no prefix and the
// empty one is used both in the query and in the conversion. An unreadable row is left to
// readableRows(), whereas getRevision() lets its error through.
QList<SongRevision> SqliteLocalSongRepository::listRevisions(const QString &songLocalId)
{
    domain::requireNotBlank(songLocalId, "songLocalId");
    const SqlRows found = m_database.select(
        QStringLiteral("SELECT %1 FROM song_revisions r WHERE r.song_local_id = ? ORDER BY r.revision_number DESC")
            .arg(rows::revisionColumns(QStringLiteral("r"), QString())),
        {songLocalId});
    return rows::readableRows(found, QStringLiteral("local-revision-list"), [&](const SqlRows::Row &row) {
        return rows::revisionFromRow(row, u"", songLocalId);
    });
}

// Both ids must match, so a revision that belongs to another song gives an empty result. A row
// that exists but cannot be read throws instead of counting as absent, and save() relies on that
// difference to decide between refusing and overwriting.
std::optional<SongRevision> SqliteLocalSongRepository::getRevision(const QString &songLocalId,
                                                                   const QString &revisionLocalId)
{
    domain::requireNotBlank(songLocalId, "songLocalId");
    domain::requireNotBlank(revisionLocalId, "revisionLocalId");
    const SqlRows found = m_database.select(
        QStringLiteral("SELECT %1 FROM song_revisions r WHERE r.song_local_id = ? AND r.local_id = ? LIMIT 1")
            .arg(rows::revisionColumns(QStringLiteral("r"), QString())),
        {songLocalId, revisionLocalId});
    if (found.isEmpty())
        return std::nullopt;
    return rows::revisionFromRow(found.front(), u"", songLocalId);
}

// Inserts the song, or replaces all its columns but local_id when the id is already there. The
// record must therefore be complete: an optional value missing from it also clears what was
// stored. The upsert changes the row in place, while a REPLACE would delete it and insert a new
// one. The bound values are matched by position, so their order has to follow the column list
// exactly.
void SqliteLocalSongRepository::writeSongRow(const LocalSongRecord &record)
{
    using namespace rows;
    const Song &song = record.song();
    m_database.execute(
        QStringLiteral(
            "INSERT INTO songs (local_id, server_id, organization_id, title, artist, current_revision_local_id, "
            "current_revision_server_id, status, created_by, created_at, trashed_at, download_state, parser_version, "
            "sync_state, server_updated_at, local_updated_at, downloaded_at, last_synced_at, last_sync_error) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(local_id) DO UPDATE SET server_id = excluded.server_id, "
            "organization_id = excluded.organization_id, title = excluded.title, artist = excluded.artist, "
            "current_revision_local_id = excluded.current_revision_local_id, "
            "current_revision_server_id = excluded.current_revision_server_id, status = excluded.status, "
            "created_by = excluded.created_by, created_at = excluded.created_at, trashed_at = excluded.trashed_at, "
            "download_state = excluded.download_state, parser_version = excluded.parser_version, "
            "sync_state = excluded.sync_state, server_updated_at = excluded.server_updated_at, "
            "local_updated_at = excluded.local_updated_at, downloaded_at = excluded.downloaded_at, "
            "last_synced_at = excluded.last_synced_at, last_sync_error = excluded.last_sync_error"),
        {song.id(), text(record.serverSongId()), song.organizationId(), song.title(), song.artist(),
         text(song.currentRevisionId()), text(record.serverRevisionId()), QString(toName(song.status())),
         song.createdBy(), time(song.createdAt()), time(song.trashedAt()), QString(toName(record.downloadState())),
         record.parserVersion(), QString(toName(record.syncState())), time(record.serverUpdatedAt()),
         time(record.localUpdatedAt()), time(record.downloadedAt()), time(record.lastSyncedAt()),
         text(record.lastSyncError())});
}

// The record must have a current revision, because it is dereferenced without a test; both callers
// check that first. The server id is taken from the record and the owning song from its song id,
// as the insert does not get them from the revision itself.
void SqliteLocalSongRepository::insertRevisionRow(const LocalSongRecord &record, RevisionConflict onConflict)
{
    using namespace rows;
    const SongRevision &r = *record.currentRevision();
    const QString insert = QStringLiteral(
        "INSERT INTO song_revisions (local_id, server_id, song_local_id, revision_number, title, artist, "
        "chordpro_content, original_key, detected_key, key_detection_confidence, preferred_accidentals, bpm, "
        "time_signature, duration_seconds, spotify_track_uri, spotify_url, tags_json, change_summary, created_by, "
        "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // With RevisionConflict::none the statement stays a plain INSERT, so a local_id that is
    // already stored makes it fail. publish() uses this form because its revision must be new.
    QString sql = insert;
    // Nothing but the server id can change in this form, so published content stays as it is. If
    // "a" is stored and the record has no server id, COALESCE keeps "a"; if the record brings "b",
    // then "b" is stored.
    if (onConflict == RevisionConflict::keepServerId) {
        sql += QStringLiteral(
            " ON CONFLICT(local_id) DO UPDATE SET server_id = COALESCE(excluded.server_id, song_revisions.server_id)");
    } else if (onConflict == RevisionConflict::overwrite) {
        // An update in place, not a delete: annotations on the revision stay.
        sql += QStringLiteral(
            " ON CONFLICT(local_id) DO UPDATE SET server_id = excluded.server_id, song_local_id = excluded.song_local_id, "
            "revision_number = excluded.revision_number, title = excluded.title, artist = excluded.artist, "
            "chordpro_content = excluded.chordpro_content, original_key = excluded.original_key, "
            "detected_key = excluded.detected_key, key_detection_confidence = excluded.key_detection_confidence, "
            "preferred_accidentals = excluded.preferred_accidentals, bpm = excluded.bpm, "
            "time_signature = excluded.time_signature, duration_seconds = excluded.duration_seconds, "
            "spotify_track_uri = excluded.spotify_track_uri, spotify_url = excluded.spotify_url, "
            "tags_json = excluded.tags_json, change_summary = excluded.change_summary, "
            "created_by = excluded.created_by, created_at = excluded.created_at");
    }
    m_database.execute(sql,
                       {r.id(), text(record.serverRevisionId()), record.song().id(), r.revisionNumber(), r.title(),
                        r.artist(), r.chordProContent(), text(r.originalKey()), text(r.detectedKey()),
                        real(r.keyDetectionConfidence()), QString(toName(r.preferredAccidentals())), integer(r.bpm()),
                        text(r.timeSignature()), integer(r.durationSeconds()), text(r.spotifyTrackUri()),
                        text(r.spotifyUrl()), tagsJson(r.tags()), text(r.changeSummary()), r.createdBy(),
                        time(r.createdAt())});
}

// Stores a song together with its current revision when it has one. Saving the same revision again
// is allowed and can add its server id, but different content under a stored id is refused. The
// unreadable argument decides what happens when the stored copy cannot be read for that
// comparison.
void SqliteLocalSongRepository::save(const LocalSongRecord &record, UnreadableRevision unreadable)
{
    // The song row is written before the revision is checked, so a refusal further down relies on
    // the transaction to undo that write.
    m_database.transaction([&] {
        writeSongRow(record);
        // This leaves the lambda, not the transaction call: a song without a revision on the
        // device is complete once its own row is written.
        if (!record.currentRevision())
            return;
        const SongRevision &revision = *record.currentRevision();
        std::optional<SongRevision> stored;
        // A database failure must not be mistaken for a damaged row, or the overwrite below could
        // run because of it. That is why SqlError is caught first and passed on, before the
        // handler for the other errors.
        try {
            stored = getRevision(record.song().id(), revision.id());
        } catch (const SqlError &) {
            throw;
        } catch (const Error &) {
            // The stored row exists but cannot be read back.
            if (unreadable == UnreadableRevision::refuse)
                throw;
            // The stored content cannot be compared, so the record's copy replaces it.
            // getRevision() looked for both ids, so the row that failed to read belongs to this
            // very song.
            insertRevisionRow(record, RevisionConflict::overwrite);
            return;
        }
        if (!stored) {
            // The id may belong to another song's revision; the insert below then fails.
            const SqlRows elsewhere = m_database.select(
                QStringLiteral("SELECT 1 AS found FROM song_revisions WHERE local_id = ?"), {revision.id()});
            // This test is what refuses the other song's revision. The upsert below would find the
            // id already stored and put this record's server id on that row.
            if (!elsewhere.isEmpty())
                throw StateError(QStringLiteral("Published revision %1 is immutable.").arg(revision.id()));
        } else if (!(*stored == revision)) {
            throw StateError(QStringLiteral("Published revision %1 is immutable.").arg(revision.id()));
        }
        // Reached either with a new revision, which is inserted, or with an identical stored one,
        // where the conflict clause fills in the server id.
        insertRevisionRow(record, RevisionConflict::keepServerId);
    });
}

// Adds a new revision and updates the song row in one step. Unlike save(), it does not accept a
// revision that is already stored, and the revision must carry the next number in its song. The
// checks on the record alone come first, so bad input is refused before a transaction is opened.
void SqliteLocalSongRepository::publish(const LocalSongRecord &record)
{
    if (!record.currentRevision())
        throw ArgumentError(QStringLiteral("record"), QStringLiteral("A publication must include a revision."));
    const SongRevision &revision = *record.currentRevision();
    // A key made up of white space counts as missing.
    if (!revision.originalKey() || isBlank(*revision.originalKey()))
        throw ArgumentError(QStringLiteral("record"), QStringLiteral("A publication must include an original key."));
    if (record.song().status() != SongStatus::active)
        throw StateError(QStringLiteral("A trashed song cannot be published."));

    // The checks against stored data run in the same transaction as the writes, so the number that
    // was checked still holds when the row is inserted.
    m_database.transaction([&] {
        const SqlRows status =
            m_database.select(QStringLiteral("SELECT status FROM songs WHERE local_id = ?"), {record.song().id()});
        // The record can say active while the stored song has been trashed since, so the stored
        // status is tested as well. An empty result is a song that is not stored yet, and it
        // passes.
        if (!status.isEmpty() && status.front().value(u"status").toString() == u"trashed")
            throw StateError(QStringLiteral("Restore the song before publishing a revision."));
        // MAX over no rows is NULL, which COALESCE turns into 0. An aggregate without GROUP BY
        // returns one row even then, so front() has a row to read.
        const int highest = m_database
                                .select(QStringLiteral("SELECT COALESCE(MAX(revision_number), 0) AS highest "
                                                       "FROM song_revisions WHERE song_local_id = ?"),
                                        {record.song().id()})
                                .front()
                                .value(u"highest")
                                .toInt();
        // Numbers run without gaps from 1. A song with no revisions accepts just number 1; with 3
        // as the highest, 4 passes while 3 and 5 are refused.
        if (revision.revisionNumber() != highest + 1) {
            throw StateError(QStringLiteral("Revision %1 is not the next revision; expected %2.")
                                 .arg(revision.revisionNumber())
                                 .arg(highest + 1));
        }
        // The number check covers this song alone, while local_id is unique in the whole table.
        // Looking for the id first gives the caller a clear StateError in place of a failed
        // insert.
        const SqlRows existing =
            m_database.select(QStringLiteral("SELECT 1 AS found FROM song_revisions WHERE local_id = ?"), {revision.id()});
        if (!existing.isEmpty())
            throw StateError(QStringLiteral("Published revision %1 is immutable.").arg(revision.id()));
        writeSongRow(record);
        insertRevisionRow(record, RevisionConflict::none);
    });
}

// An UPDATE that matches no row succeeds silently in SQL. trash() and restore() call this first,
// so that an unknown id is reported as an error.
void SqliteLocalSongRepository::requireSongExists(const QString &localId)
{
    domain::requireNotBlank(localId, "localId");
    const SqlRows found = m_database.select(QStringLiteral("SELECT 1 AS found FROM songs WHERE local_id = ?"), {localId});
    if (found.isEmpty())
        throw StateError(QStringLiteral("No local song exists with id %1.").arg(localId));
}

// Marks the song and queues its deletion for sync; no row is deleted here. Clearing
// last_sync_error drops the message of an earlier attempt, which does not apply to the new pending
// state.
void SqliteLocalSongRepository::trash(const QString &localId, Timestamp at)
{
    requireSongExists(localId);
    m_database.execute(QStringLiteral("UPDATE songs SET status = 'trashed', trashed_at = ?, local_updated_at = ?, "
                                      "sync_state = 'pendingDelete', last_sync_error = NULL WHERE local_id = ?"),
                       {rows::time(at), rows::time(at), localId});
}

// Undoes trash(): trashed_at is cleared again and pendingUpload replaces pendingDelete, so a
// deletion still waiting for sync is no longer marked as pending.
void SqliteLocalSongRepository::restore(const QString &localId, Timestamp at)
{
    requireSongExists(localId);
    m_database.execute(QStringLiteral("UPDATE songs SET status = 'active', trashed_at = NULL, local_updated_at = ?, "
                                      "sync_state = 'pendingUpload', last_sync_error = NULL WHERE local_id = ?"),
                       {rows::time(at), localId});
}

} // namespace marvola
