/*
 * Describes one song as held on this device: its content, how much of it is stored and how far it
 * is synchronised. Callers fill a plain Fields value and hand it to the constructor, which
 * validates it; afterwards it is reachable only through const accessors.
 */
#pragma once

#include "core/domain/song.h"

#include <optional>

namespace marvola {

// The state downloaded demands both a revision and downloadedAt; metadataOnly demands neither, but
// may still carry a revision.
enum class LocalDownloadState { metadataOnly, downloaded };
enum class LocalSyncState { clean, pendingUpload, pendingDelete, conflict };

QLatin1String toName(LocalDownloadState state) noexcept;
QLatin1String toName(LocalSyncState state) noexcept;
std::optional<LocalDownloadState> localDownloadStateFromName(QStringView name) noexcept;
std::optional<LocalSyncState> localSyncStateFromName(QStringView name) noexcept;

// A song with its current revision and where it stands with the server.
class LocalSongRecord {
public:
    // Nothing is checked while this is being filled; the rules between fields apply when a
    // LocalSongRecord is built from it.
    struct Fields {
        Song song;
        std::optional<SongRevision> currentRevision;
        std::optional<QString> serverSongId;
        std::optional<QString> serverRevisionId;
        // With this default, currentRevision and downloadedAt must be set as well, or the
        // constructor throws.
        LocalDownloadState downloadState = LocalDownloadState::downloaded;
        int parserVersion = 1;
        LocalSyncState syncState = LocalSyncState::pendingUpload;
        std::optional<Timestamp> serverUpdatedAt;
        Timestamp localUpdatedAt;
        std::optional<Timestamp> downloadedAt;
        std::optional<Timestamp> lastSyncedAt;
        std::optional<QString> lastSyncError;
    };

    // Throws RangeError for a parserVersion below 1 and ArgumentError for fields that contradict
    // each other or are blank.
    explicit LocalSongRecord(Fields fields);

    const Song &song() const noexcept { return m_fields.song; }
    const std::optional<SongRevision> &currentRevision() const noexcept { return m_fields.currentRevision; }
    const std::optional<QString> &serverSongId() const noexcept { return m_fields.serverSongId; }
    const std::optional<QString> &serverRevisionId() const noexcept { return m_fields.serverRevisionId; }
    LocalDownloadState downloadState() const noexcept { return m_fields.downloadState; }
    int parserVersion() const noexcept { return m_fields.parserVersion; }
    LocalSyncState syncState() const noexcept { return m_fields.syncState; }
    const std::optional<Timestamp> &serverUpdatedAt() const noexcept { return m_fields.serverUpdatedAt; }
    Timestamp localUpdatedAt() const noexcept { return m_fields.localUpdatedAt; }
    const std::optional<Timestamp> &downloadedAt() const noexcept { return m_fields.downloadedAt; }
    const std::optional<Timestamp> &lastSyncedAt() const noexcept { return m_fields.lastSyncedAt; }
    const std::optional<QString> &lastSyncError() const noexcept { return m_fields.lastSyncError; }
    // To change a field, copy this, edit the copy and construct a new record, so that the checks
    // run again.
    const Fields &fields() const noexcept { return m_fields; }

    friend bool operator==(const LocalSongRecord &a, const LocalSongRecord &b);

private:
    Fields m_fields;
};

size_t qHash(const LocalSongRecord &record, size_t seed = 0) noexcept;

} // namespace marvola
