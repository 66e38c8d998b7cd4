/*
 * Builds small, predictable song and setlist records and opens a fresh database for storage tests.
 * The builders share one organization and one clock, at(), so records made separately fit together
 * and compare equal from run to run. A song brings its own first revision, and setlist items refer
 * to songs and revisions by plain id, so a test must save the songs itself if it needs those ids
 * to resolve.
 */
#pragma once

// Records and files for the local storage tests: real SQLite files in a
// temporary folder.

#include "app/data/local/local_setlist_repository.h"
#include "app/data/local/local_song_repository.h"
#include "app/data/local/songbook_database.h"

#include <QTemporaryDir>

namespace fixtures {

using namespace marvola;

inline const QString organization = QStringLiteral("org-1");

// Pads the second to two digits, so at(5) is 10:00:05.000001Z. Keep the argument within 0 to 59,
// since it goes straight into the seconds place.
inline Timestamp at(int second)
{
    return Timestamp::parseIso8601(QStringLiteral("2026-12-01T10:00:%1.000001Z").arg(second, 2, 10, QLatin1Char('0')));
}

// The number also sets the creation second, so revision 2 is dated one second after revision 1.
inline SongRevision revision(const QString &songId, const QString &id, int number,
                             const QString &content = QStringLiteral("[G]la"),
                             std::optional<QString> key = QStringLiteral("G"))
{
    return SongRevision({.id = id, .songId = songId, .revisionNumber = number, .title = "Title", .artist = "Artist",
                         .chordProContent = content, .originalKey = key, .tags = {"a", "b"}, .createdBy = "local-profile",
                         .createdAt = at(number)});
}

inline LocalSongRecord song(const QString &id, const QString &title = QStringLiteral("Title"),
                            const QString &artist = QStringLiteral("Artist"),
                            std::optional<SongRevision> current = std::nullopt,
                            SongStatus status = SongStatus::active)
{
    // song("s1") gets revision "s1-r1", an id that tests rely on when they build items.
    if (!current)
        current = revision(id, id + "-r1", 1);
    return LocalSongRecord({
        .song = Song({.id = id, .organizationId = organization, .title = title, .artist = artist,
                      .currentRevisionId = current->id(), .status = status, .createdBy = "local-profile",
                      .createdAt = at(0), .trashedAt = status == SongStatus::trashed ? std::optional(at(1)) : std::nullopt}),
        .currentRevision = current,
        .downloadState = LocalDownloadState::downloaded,
        .syncState = LocalSyncState::pendingUpload,
        .localUpdatedAt = at(0),
        .downloadedAt = at(0),
    });
}

inline SetlistItem item(const QString &setlistId, const QString &id, int position, const QString &songId,
                        const QString &revisionId)
{
    return SetlistItem({.id = id, .setlistId = setlistId, .songId = songId, .songRevisionId = revisionId,
                        .position = position});
}

inline Setlist setlist(const QString &id, const QString &name, QList<SetlistItem> items = {},
                       SetlistStatus status = SetlistStatus::draft)
{
    return Setlist({.id = id, .organizationId = organization, .name = name, .status = status,
                    .createdBy = "local-profile", .createdAt = at(0), .items = std::move(items)});
}

// A migrated database in its own temporary folder.
struct TempDatabase {
    // Must stay declared before the database: the folder has to exist when the file is opened, and
    // reverse destruction closes the database before the folder is deleted.
    QTemporaryDir dir;
    std::unique_ptr<SongbookDatabase> database = SongbookDatabase::openFile(dir.filePath("marvola.sqlite3"));
};

} // namespace fixtures
