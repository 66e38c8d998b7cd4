/*
 * Fetches an organization's setlists through a database function and folds them into the local
 * tables. The store merges one snapshot after another inside a single transaction: the setlist row
 * first, then its items, then the removal of items the server no longer has. Each item first gets
 * its song revision onto the device, and drafts are finally moved to their songs' current
 * revisions. Songs must have been pulled before, because an item whose song is not stored locally
 * fails the whole pull.
 */
#include "app/data/sync/setlist_sync.h"

#include "app/data/local/row_values.h"
#include "app/data/local/songbook_database.h"
#include "app/data/remote/backend_client.h"
#include "app/data/sync/song_sync_remote.h"
#include "app/data/sync/sync_snapshot_fields.h"
#include "core/base/errors.h"
#include "core/domain/setlist.h"

namespace marvola {

namespace {

using Json = nlohmann::json;

const SnapshotFields setlistFields{QStringLiteral("Setlist sync")};

// Items are moved this far up while the setlist's items are rewritten, so
// that positions stay unique in between.
constexpr int positionOffset = 1000000;

// An empty result means the row is not on the device yet; callers then fall back to the server id
// or reject the item.
std::optional<QString> firstLocalId(const SqlRows &found)
{
    if (found.isEmpty())
        return std::nullopt;
    return rows::requiredText(found.front(), u"local_id");
}

QVariant optionalTimeText(const std::optional<Timestamp> &time)
{
    return rows::time(time);
}

} // namespace

QCoro::Task<QList<Json>> SupabaseSetlistSyncRepository::pullOrganization(QString organizationId)
{
    Json parameters = Json::object();
    parameters["target_organization_id"] = organizationId.toStdString();
    const Json answer = co_await m_client.rpc(QStringLiteral("pull_organization_setlists"), std::move(parameters));
    co_return objectListAnswer(answer, QStringLiteral("pull_organization_setlists"));
}

void SetlistSyncLocalStore::pullOrganization(const QString &organizationId, const QList<Json> &snapshots,
                                             Timestamp now)
{
    // One time for the whole pull, so all setlists verified by it carry the same mark.
    const QString pulledAt = now.toIso8601();
    m_database.transaction([&] {
        for (const Json &snapshot : snapshots)
            mergeSetlist(organizationId, snapshot, pulledAt);
    });
}

void SetlistSyncLocalStore::mergeSetlist(const QString &organizationId, const Json &snapshot, const QString &now)
{
    using namespace rows;
    // The setlist's own fields are read before the first write, so a malformed one stops the merge
    // before this setlist's rows are touched.
    const QString serverId = setlistFields.requiredText(snapshot, "id");
    const QString name = setlistFields.requiredText(snapshot, "name");
    const QString status = setlistFields.requiredText(snapshot, "status");
    const QString createdBy = setlistFields.requiredText(snapshot, "created_by");
    const Timestamp createdAt = setlistFields.requiredTime(snapshot, "created_at");
    // Parsed to reject unknown names and to recognise drafts below; the row itself stores the text
    // as received.
    const std::optional<SetlistStatus> setlistStatus = setlistStatusFromName(status);
    if (!setlistStatus)
        setlistFields.invalid("status");
    const std::optional<Timestamp> eventDate = setlistFields.optionalTime(snapshot, "event_date");
    const std::optional<QString> notes = setlistFields.optionalText(snapshot, "notes");

    // A setlist known by its server id keeps its local id; a new one takes the server id as local
    // id. For example, a setlist created here as "a1" and published as "s9" stays "a1", while an
    // unseen "s9" is stored as "s9".
    const QString setlistId =
        firstLocalId(m_database.select(QStringLiteral("SELECT local_id FROM setlists WHERE server_id = ?"), {serverId}))
            .value_or(serverId);
    // An existing row keeps its created_by and created_at. The offline mark is cleared because the
    // items are about to change; it is set again at the end of the merge.
    m_database.execute(
        QStringLiteral("INSERT INTO setlists (local_id, server_id, organization_id, name, event_date, notes, status, "
                       "created_by, created_at, offline_verified_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, NULL) "
                       "ON CONFLICT(local_id) DO UPDATE SET server_id = excluded.server_id, "
                       "organization_id = excluded.organization_id, name = excluded.name, "
                       "event_date = excluded.event_date, notes = excluded.notes, status = excluded.status, "
                       "offline_verified_at = NULL"),
        {setlistId, serverId, organizationId, name, optionalTimeText(eventDate), text(notes), status, createdBy,
         time(createdAt)});
    // Swapping two items shows the need: those at 1 and 2 move to 1000001 and 1000002, then are
    // written to 2 and 1 without meeting. Each shifted row is either rewritten with its snapshot
    // position or deleted below, so none keeps the offset.
    m_database.execute(QStringLiteral("UPDATE setlist_items SET position = position + ? "
                                      "WHERE setlist_local_id = ? AND server_id IS NOT NULL"),
                       {positionOffset, setlistId});

    QVariantList merged;
    // A snapshot without an items array counts as having no items, so the removal below then
    // clears every item that has a server id.
    const auto items = snapshot.find("items");
    if (items != snapshot.end() && items->is_array()) {
        for (const Json &item : *items) {
            if (!item.is_object())
                continue;
            const QString songReference = setlistFields.requiredText(item, "song_id");
            // The reference may match either column, since a song can be stored under its server
            // id or under a local id of its own.
            const std::optional<QString> songId = firstLocalId(m_database.select(
                QStringLiteral("SELECT local_id FROM songs WHERE server_id = ? OR local_id = ? LIMIT 1"),
                {songReference, songReference}));
            if (!songId)
                throw FormatError(QStringLiteral("Setlist item references unavailable song %1.").arg(songReference));
            // Must come before the item is written, because the item row stores the local id of
            // this revision.
            const QString revisionId = ensureRevision(item, *songId);
            const QString itemServerId = setlistFields.requiredText(item, "id");
            // Same rule as for the setlist: a known item keeps its local id, a new one uses the
            // server id.
            const QString itemId = firstLocalId(m_database.select(QStringLiteral("SELECT local_id FROM setlist_items "
                                                                                 "WHERE server_id = ?"),
                                                                  {itemServerId}))
                                       .value_or(itemServerId);
            // The update also sets the setlist, so an item the server has moved from another
            // setlist changes owner instead of being stored twice.
            m_database.execute(
                QStringLiteral("INSERT INTO setlist_items (local_id, server_id, setlist_local_id, song_local_id, "
                               "song_revision_local_id, position, arrangement_label, planned_duration_seconds, notes) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(local_id) DO UPDATE SET "
                               "server_id = excluded.server_id, setlist_local_id = excluded.setlist_local_id, "
                               "song_local_id = excluded.song_local_id, "
                               "song_revision_local_id = excluded.song_revision_local_id, position = excluded.position, "
                               "arrangement_label = excluded.arrangement_label, "
                               "planned_duration_seconds = excluded.planned_duration_seconds, notes = excluded.notes"),
                {itemId, itemServerId, setlistId, *songId, revisionId, setlistFields.requiredInteger(item, "position"),
                 text(setlistFields.optionalText(item, "arrangement_label")),
                 integer(setlistFields.optionalInteger(item, "planned_duration_seconds")),
                 text(setlistFields.optionalText(item, "notes"))});
            // Server ids are collected, not local ones, because the removal below compares
            // server_id.
            merged << itemServerId;
        }
    }

    // Items without a server id are local additions not yet published: they stay.
    QString removal = QStringLiteral("DELETE FROM setlist_items WHERE setlist_local_id = ? AND server_id IS NOT NULL");
    // The setlist id fills the first placeholder and the merged ids follow in the order of theirs.
    QVariantList parameters{setlistId};
    // Three merged items give NOT IN (?,?,?). With none, the condition is left out and all items
    // known to the server go.
    if (!merged.isEmpty()) {
        removal += QStringLiteral(" AND server_id NOT IN (%1)").arg(QStringList(merged.size(), QStringLiteral("?")).join(u','));
        parameters += merged;
    }
    m_database.execute(removal, parameters);

    // Only drafts follow their songs; other setlists keep the revisions the server named. This has
    // to run before the offline mark is set, because advancing a draft clears that mark.
    if (*setlistStatus == SetlistStatus::draft)
        advanceDraft(setlistId);

    // Every pulled item's revision is on the device now.
    m_database.execute(QStringLiteral("UPDATE setlists SET offline_verified_at = ? WHERE local_id = ? "
                                      "AND EXISTS (SELECT 1 FROM setlist_items WHERE setlist_local_id = ?)"),
                       {now, setlistId, setlistId});
}

// Looks for the revision by server or local id first and uses the item's embedded object only when
// it is absent. The caller's transaction covers the insert, so a later failure in the same pull
// takes the revision away again.
QString SetlistSyncLocalStore::ensureRevision(const Json &item, const QString &songLocalId)
{
    using namespace rows;
    const QString revisionReference = setlistFields.requiredText(item, "song_revision_id");
    const SqlRows stored = m_database.select(QStringLiteral("SELECT local_id, song_local_id FROM song_revisions "
                                                            "WHERE server_id = ? OR local_id = ? LIMIT 1"),
                                             {revisionReference, revisionReference});
    if (!stored.isEmpty()) {
        // Without this check an item could show one song's title with another song's content.
        if (requiredText(stored.front(), u"song_local_id") != songLocalId)
            throw FormatError(QStringLiteral("Setlist revision %1 belongs to another song.").arg(revisionReference));
        return requiredText(stored.front(), u"local_id");
    }

    const auto object = item.find("revision");
    if (object == item.end() || !object->is_object())
        setlistFields.missing("revision");
    // The embedded object must name the same revision and song as the item around it. The song is
    // compared with the item's own song_id, not with the local id, because both values come from
    // the server.
    const auto revisionId = object->find("id");
    const auto revisionSong = object->find("song_id");
    const QString itemSong = setlistFields.requiredText(item, "song_id");
    if (revisionId == object->end() || !revisionId->is_string() || jsonString(*revisionId) != revisionReference
        || revisionSong == object->end() || !revisionSong->is_string() || jsonString(*revisionSong) != itemSong)
        throw FormatError(QStringLiteral("Setlist revision snapshot does not match its item."));

    const int number = setlistFields.requiredInteger(*object, "revision_number");
    // The number must be free within the song before the insert, so whoever holds it now decides
    // what happens.
    const SqlRows holder = m_database.select(QStringLiteral("SELECT local_id, server_id FROM song_revisions "
                                                            "WHERE song_local_id = ? AND revision_number = ?"),
                                             {songLocalId, number});
    if (!holder.isEmpty()) {
        // Only a revision unknown to the server may give way. With local revisions 3 and 4, where
        // 4 was never sent, a pulled revision 4 turns the local one into 5 and then takes number
        // 4. If the holder has a server id, the two claims cannot both hold and the pull fails.
        if (!holder.front().isNull(u"server_id"))
            throw FormatError(QStringLiteral("Setlist revision number %1 conflicts with local data.").arg(number));
        // A local revision that never reached the server moves above the highest number.
        m_database.execute(QStringLiteral("UPDATE song_revisions SET revision_number = (SELECT MAX(revision_number) + 1 "
                                          "FROM song_revisions WHERE song_local_id = ?) WHERE local_id = ?"),
                           {songLocalId, requiredText(holder.front(), u"local_id")});
    }

    const SongRevision r =
        revisionFromObject(*object, revisionReference, songLocalId, setlistFields, RevisionObjectRules::strict);
    // The revision's id fills both local_id and server_id, so later pulls find it by either. The
    // song's current revision is left as it is; this row only makes the setlist item usable.
    m_database.execute(
        QStringLiteral("INSERT INTO song_revisions (local_id, server_id, song_local_id, revision_number, title, artist, "
                       "chordpro_content, original_key, detected_key, key_detection_confidence, preferred_accidentals, "
                       "bpm, time_signature, duration_seconds, spotify_track_uri, spotify_url, tags_json, "
                       "change_summary, created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                       "?, ?, ?, ?)"),
        {r.id(), r.id(), songLocalId, r.revisionNumber(), r.title(), r.artist(), r.chordProContent(),
         text(r.originalKey()), text(r.detectedKey()), real(r.keyDetectionConfidence()),
         QString(toName(r.preferredAccidentals())), integer(r.bpm()), text(r.timeSignature()),
         integer(r.durationSeconds()), text(r.spotifyTrackUri()), text(r.spotifyUrl()), tagsJson(r.tags()),
         text(r.changeSummary()), r.createdBy(), time(r.createdAt())});
    return r.id();
}

// Points a draft's items at the current revisions of their songs, local additions included, and
// queues the setlist for publication. There is one pending row per setlist, so queuing it again
// only renews the time and clears the last error.
void SetlistSyncLocalStore::advanceDraft(const QString &setlistLocalId)
{
    // IS NOT treats NULL as a value, so an item without a revision also counts as behind, where <>
    // would pass over it.
    const SqlRows behind = m_database.select(
        QStringLiteral("SELECT 1 AS behind FROM setlist_items i JOIN songs s ON s.local_id = i.song_local_id "
                       "WHERE i.setlist_local_id = ? AND s.current_revision_local_id IS NOT NULL "
                       "AND s.current_revision_local_id IS NOT i.song_revision_local_id LIMIT 1"),
        {setlistLocalId});
    // Without this return every pull of an unchanged draft would queue another publication.
    if (behind.isEmpty())
        return;
    // Items that are already current are written with the same value. The EXISTS condition spares
    // items whose song has no current revision, which would otherwise be set to NULL.
    m_database.execute(
        QStringLiteral("UPDATE setlist_items SET song_revision_local_id = (SELECT s.current_revision_local_id "
                       "FROM songs s WHERE s.local_id = setlist_items.song_local_id) WHERE setlist_local_id = ? "
                       "AND EXISTS (SELECT 1 FROM songs s WHERE s.local_id = setlist_items.song_local_id "
                       "AND s.current_revision_local_id IS NOT NULL)"),
        {setlistLocalId});
    // The items now differ from what was verified; mergeSetlist sets the mark again right after
    // this call.
    m_database.execute(QStringLiteral("UPDATE setlists SET offline_verified_at = NULL WHERE local_id = ?"),
                       {setlistLocalId});
    // The server's copy is behind this device's songs: publish it again.
    m_database.execute(QStringLiteral("INSERT INTO pending_setlist_publications (setlist_local_id, queued_at, last_error) "
                                      "VALUES (?, ?, NULL) ON CONFLICT(setlist_local_id) DO UPDATE SET "
                                      "queued_at = excluded.queued_at, last_error = NULL"),
                       {setlistLocalId, rows::time(Timestamp::now())});
}

} // namespace marvola
