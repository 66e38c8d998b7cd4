#include "app/data/local/song_import.h"

#include "core/base/white_space.h"
#include "core/chordpro/chordpro_parser.h"
#include "core/music_theory/chord_key_detector.h"

namespace marvola {

namespace {

QString textOr(const std::optional<QString> &value, const QString &fallback)
{
    return value && !isBlank(*value) ? *value : fallback;
}

} // namespace

std::variant<LocalSongRecord, SongImportSkipped> songRecordFromChordPro(const QString &text, const QString &fileName,
                                                                        const QString &organizationId,
                                                                        LocalIdGenerator &ids)
{
    static const ChordProParser parser;
    static const ChordKeyDetector detector;

    if (isBlank(text))
        return SongImportSkipped{QStringLiteral("the file is empty")};
    const ChordProDocument document = parser.parse(text);
    const std::optional<ResolvedSongKey> key = detector.resolve(document, std::nullopt);
    if (!key)
        return SongImportSkipped{QStringLiteral("its key can be neither read nor detected")};

    const Timestamp now = ids.nextInstant();
    const QString songId = LocalIdGenerator::idFor(QStringLiteral("song-"), now);
    const QString revisionId = LocalIdGenerator::idFor(QStringLiteral("revision-"), now);
    const ChordProMetadata &metadata = document.metadata();
    const QString title = textOr(metadata.title(), QStringLiteral("Untitled song"));
    const QString artist = textOr(metadata.artist(), QStringLiteral("Unknown artist"));

    SongRevision revision({
        .id = revisionId,
        .songId = songId,
        .revisionNumber = 1,
        .title = title,
        .artist = artist,
        .chordProContent = text,
        .originalKey = key->key.storageName(),
        .detectedKey = key->detection ? std::optional(key->detection->best.key.storageName()) : std::nullopt,
        .keyDetectionConfidence = key->detection ? std::optional(key->detection->confidence) : std::nullopt,
        .bpm = metadata.tempoBpm(),
        .timeSignature = metadata.timeSignature(),
        .changeSummary = QStringLiteral("Imported from ") + fileName,
        .createdBy = localProfile,
        .createdAt = now,
    });
    return LocalSongRecord({
        .song = Song({.id = songId, .organizationId = organizationId, .title = title, .artist = artist,
                      .currentRevisionId = revisionId, .status = SongStatus::active, .createdBy = localProfile,
                      .createdAt = now}),
        .currentRevision = std::move(revision),
        .downloadState = LocalDownloadState::downloaded,
        .parserVersion = 1,
        .syncState = LocalSyncState::pendingUpload,
        .localUpdatedAt = now,
        .downloadedAt = now,
    });
}

} // namespace marvola
