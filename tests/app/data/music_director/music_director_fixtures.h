#pragma once

// Local rows for the music director's tests: songs and revisions that are
// already on the server (with their server ids), and setlists of them.

#include "app/data/local/local_setlist_repository.h"
#include "app/data/local/songbook_database.h"

namespace music_director_fixtures {

using namespace marvola;

// A song with one revision, both known to the server under the given ids.
inline void insertSyncedSong(SongbookDatabase &database, const QString &organizationId, const QString &localId,
                             const std::optional<QString> &serverId, const std::optional<QString> &revisionServerId,
                             const QString &key = QStringLiteral("G"))
{
    const QString revisionId = localId + QStringLiteral("-r1");
    const QVariant songServer = serverId ? QVariant(*serverId) : QVariant();
    const QVariant revisionServer = revisionServerId ? QVariant(*revisionServerId) : QVariant();
    database.execute(
        QStringLiteral("INSERT INTO songs (local_id, server_id, organization_id, title, artist, current_revision_local_id, "
                       "current_revision_server_id, status, created_by, created_at, download_state, parser_version, "
                       "sync_state, local_updated_at) VALUES (?, ?, ?, ?, 'Artist', ?, ?, 'active', 'someone', "
                       "'2026-12-01T10:00:00.000Z', 'downloaded', 1, 'clean', '2026-12-01T10:00:00.000Z')"),
        {localId, songServer, organizationId, QStringLiteral("Title ") + localId, revisionId, revisionServer});
    database.execute(
        QStringLiteral("INSERT INTO song_revisions (local_id, server_id, song_local_id, revision_number, title, artist, "
                       "chordpro_content, original_key, preferred_accidentals, tags_json, created_by, created_at) "
                       "VALUES (?, ?, ?, 1, ?, 'Artist', '[G]la', ?, 'auto', '[]', 'someone', "
                       "'2026-12-01T10:00:00.000Z')"),
        {revisionId, revisionServer, localId, QStringLiteral("Title ") + localId, key});
}

// A setlist of the songs (local ids) in order; item ids are setlist id + "-" + song id.
inline Setlist setlistOf(const QString &id, const QString &organizationId, const QString &name,
                         const QStringList &songIds, const QString &itemPrefix = {})
{
    QList<SetlistItem> items;
    for (const QString &song : songIds) {
        items.append(SetlistItem({.id = (itemPrefix.isEmpty() ? id : itemPrefix) + u'-' + song,
                                  .setlistId = id,
                                  .songId = song,
                                  .songRevisionId = song + QStringLiteral("-r1"),
                                  .position = int(items.size())}));
    }
    return Setlist({.id = id, .organizationId = organizationId, .name = name, .status = SetlistStatus::draft,
                    .createdBy = QStringLiteral("someone"),
                    .createdAt = Timestamp::parseIso8601(QStringLiteral("2026-12-01T10:00:00Z")),
                    .items = items});
}

} // namespace music_director_fixtures
