#include "app/main/bundled_song.h"

#include "app/data/local/local_song_repository.h"
#include "app/data/local/song_import.h"
#include "app/features/reader/song_layout.h"
#include "core/chordpro/chordpro_parser.h"

namespace marvola {

void ensureBundledSongDownloaded(SqliteLocalSongRepository &songs, const SongSource &source)
{
    const std::optional<LocalSongRecord> existing = songs.getByLocalId(localBootstrapSongId, true);
    if (existing && existing->downloadState() == LocalDownloadState::downloaded && existing->currentRevision())
        return;

    const QString text = source.load();
    const ChordProDocument document = ChordProParser().parse(text);
    const ChordProMetadata &metadata = document.metadata();
    const Timestamp now = Timestamp::now();
    const QString title = nonBlank(metadata.title()).value_or(QStringLiteral("Untitled song"));
    const QString artist = nonBlank(metadata.artist()).value_or(QStringLiteral("Unknown artist"));
    const QString createdBy = QStringLiteral("system-bootstrap");

    SongRevision revision({
        .id = localBootstrapRevisionId,
        .songId = localBootstrapSongId,
        .revisionNumber = 1,
        .title = title,
        .artist = artist,
        .chordProContent = text,
        .originalKey = nonBlank(metadata.key()),
        .preferredAccidentals = AccidentalPreference::automatic,
        .bpm = metadata.tempoBpm(),
        .timeSignature = nonBlank(metadata.timeSignature()),
        .createdBy = createdBy,
        .createdAt = now,
    });
    songs.save(LocalSongRecord({
        .song = Song({.id = localBootstrapSongId, .organizationId = localBootstrapOrganization, .title = title,
                      .artist = artist, .currentRevisionId = localBootstrapRevisionId, .status = SongStatus::active,
                      .createdBy = createdBy, .createdAt = now}),
        .currentRevision = std::move(revision),
        .serverSongId = QStringLiteral("fixture-song-sections-adjacent"),
        .serverRevisionId = QStringLiteral("fixture-song-sections-adjacent-r1"),
        .downloadState = LocalDownloadState::downloaded,
        .parserVersion = 1,
        .syncState = LocalSyncState::clean,
        .serverUpdatedAt = now,
        .localUpdatedAt = now,
        .downloadedAt = now,
        .lastSyncedAt = now,
    }));
}

} // namespace marvola
