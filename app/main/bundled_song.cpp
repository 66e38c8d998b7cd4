#include "app/main/bundled_song.h"

#include "app/data/local/local_song_repository.h"
#include "app/data/local/song_import.h"
#include "app/features/reader/song_layout.h"
#include "core/chordpro/chordpro_parser.h"

namespace marvola {

namespace {

const QString sampleCreatedBy = QStringLiteral("system-bootstrap");

LocalSongRecord sampleRecord(const SongRevision &revision, Timestamp now)
{
    const bool bundled = revision.id() == localBootstrapRevisionId;
    return LocalSongRecord({
        .song = Song({.id = localBootstrapSongId, .organizationId = localBootstrapOrganization,
                      .title = revision.title(), .artist = revision.artist(), .currentRevisionId = revision.id(),
                      .status = SongStatus::active, .createdBy = sampleCreatedBy, .createdAt = now}),
        .currentRevision = revision,
        .serverSongId = QStringLiteral("fixture-song-sections-adjacent"),
        .serverRevisionId = bundled ? std::optional(QStringLiteral("fixture-song-sections-adjacent-r1")) : std::nullopt,
        .downloadState = LocalDownloadState::downloaded,
        .parserVersion = 1,
        .syncState = bundled ? LocalSyncState::clean : LocalSyncState::pendingUpload,
        .serverUpdatedAt = now,
        .localUpdatedAt = now,
        .downloadedAt = now,
        .lastSyncedAt = now,
    });
}

} // namespace

void ensureBundledSongDownloaded(SqliteLocalSongRepository &songs, const SongSource &source)
{
    // A stored sample that cannot be read counts as absent (the read records
    // it) and is written again, so a damaged row never stops the start.
    const std::optional<LocalSongRecord> existing = songs.getByLocalId(localBootstrapSongId, true);
    if (existing && existing->downloadState() == LocalDownloadState::downloaded && existing->currentRevision())
        return;

    const Timestamp now = Timestamp::now();
    if (!existing) {
        // Revisions that can still be read are kept (stored revisions are
        // immutable): a sample the user edited stays edited.
        const QList<SongRevision> stored = songs.listRevisions(localBootstrapSongId);
        if (!stored.isEmpty()) {
            songs.save(sampleRecord(stored.front(), now));
            return;
        }
    }

    const QString text = source.load();
    const ChordProDocument document = ChordProParser().parse(text);
    const ChordProMetadata &metadata = document.metadata();
    const QString title = nonBlank(metadata.title()).value_or(QStringLiteral("Untitled song"));
    const QString artist = nonBlank(metadata.artist()).value_or(QStringLiteral("Unknown artist"));

    const SongRevision revision({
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
        .createdBy = sampleCreatedBy,
        .createdAt = now,
    });
    // The sample's own first revision is the program's content, not the
    // user's: an unreadable copy of it may be replaced.
    songs.save(sampleRecord(revision, now), SqliteLocalSongRepository::UnreadableRevision::replace);
}

} // namespace marvola
