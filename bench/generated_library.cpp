/*
 * Fills songbook databases with generated songs for the benchmarks to read. Songs reach a database
 * in two ways: published from ChordPro text under the local bootstrap organization, or saved as
 * hand-built records with predictable ids that a setlist then refers to. The shared library file
 * is made the first way, on the first request for its path, and later calls only return that path.
 * Callers open the file themselves.
 */
#include "bench/generated_library.h"

#include "app/data/local/local_setlist_repository.h"
#include "app/data/local/local_song_repository.h"
#include "app/data/local/song_import.h"
#include "app/data/local/songbook_database.h"
#include "bench/song_generator.h"

#include <QTemporaryDir>

namespace marvola::bench {

void importSongs(SongbookDatabase &database, int count, unsigned seed)
{
    SqliteLocalSongRepository songs(database);
    LocalIdGenerator ids;
    for (int i = 0; i < count; ++i) {
        // Lengths cycle from 40 to 99 lines: song 0 has 40, song 59 has 99 and song 60 has 40
        // again. The seed moves on with each song.
        auto record = songRecordFromChordPro(generateSong(40 + i % 60, seed + unsigned(i)), "bench.cho",
                                             localBootstrapOrganization, ids);
        // std::get throws if the conversion gave no record, so a failed song ends the run instead
        // of leaving a smaller library.
        songs.publish(std::get<LocalSongRecord>(record));
    }
}

void saveGeneratedSetlist(SqliteLocalSongRepository &songs, SqliteLocalSetlistRepository &setlists, int count,
                          const QString &itemNotes, const QString &setlistNotes)
{
    const Timestamp now = Timestamp::parseIso8601(QStringLiteral("2026-12-01T10:00:00Z"));
    QList<SetlistItem> items;
    for (int i = 0; i < count; ++i) {
        const QString songId = QStringLiteral("song-%1").arg(i);
        const SongRevision revision({.id = songId + "-r1", .songId = songId, .revisionNumber = 1,
                                     .title = QStringLiteral("Song %1").arg(i), .artist = "Artist",
                                     .chordProContent = generateSong(60, unsigned(i + 1)), .originalKey = "G",
                                     .createdBy = "local-profile", .createdAt = now});
        // Songs are saved first, so the ids the setlist items name, such as "song-0" and
        // "song-0-r1", are already stored when the setlist is.
        songs.save(LocalSongRecord({
            .song = Song({.id = songId, .organizationId = "org", .title = revision.title(), .artist = "Artist",
                          .currentRevisionId = revision.id(), .createdBy = "local-profile", .createdAt = now}),
            .currentRevision = revision,
            .downloadState = LocalDownloadState::downloaded,
            .syncState = LocalSyncState::pendingUpload,
            .localUpdatedAt = now,
            .downloadedAt = now,
        }));
        // Positions count from 0 in list order. Empty notes are stored as absent, not as an empty
        // string.
        items << SetlistItem({.id = QStringLiteral("item-%1").arg(i), .setlistId = "setlist", .songId = songId,
                              .songRevisionId = revision.id(), .position = i,
                              .arrangementLabel = QStringLiteral("Full band, verse %1").arg(i),
                              .notes = itemNotes.isEmpty() ? std::optional<QString>() : itemNotes});
    }
    setlists.save(Setlist({.id = "setlist", .organizationId = "org", .name = "Gig",
                           .notes = setlistNotes.isEmpty() ? std::optional<QString>() : setlistNotes,
                           .createdBy = "local-profile", .createdAt = now, .items = items}));
}

const QString &generatedLibraryPath()
{
    // Declared before the path, because the lambda below uses it. The directory and the library in
    // it are removed when the program exits.
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath("library.sqlite3");
        // The opened database is a temporary that ends with this statement, so it is gone before a
        // caller gets the path.
        importSongs(*SongbookDatabase::openFile(file), librarySize, 1);
        return file;
    }();
    return path;
}

} // namespace marvola::bench
