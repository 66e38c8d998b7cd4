#pragma once

// Writes what the server says about songs into the local tables: the
// acknowledgements of pushed changes, the merges of pulled snapshots, and the
// removal of songs that vanished or became unreachable. Synchronous database
// work on the main thread.

#include "app/data/sync/sync_operation.h"

#include <nlohmann/json.hpp>

#include <QList>
#include <QStringList>

#include <optional>

namespace marvola {

class SongbookDatabase;
class SqliteLocalSongRepository;

class SongSyncLocalStore {
public:
    SongSyncLocalStore(SongbookDatabase &database, SqliteLocalSongRepository &songs);

    // The sync engine's callback: acknowledges a song, or merges the snapshot
    // of a revision over whatever the device holds.
    void reconcile(const SyncOperation &operation, const std::optional<QString> &snapshotJson);
    // Merges the organization's snapshots (a song with local changes is left
    // alone) and deletes the clean, synced songs the server no longer lists.
    void pullOrganization(const QString &organizationId, const QList<nlohmann::json> &snapshots, Timestamp now);
    // Takes the server's version of a song as it is (the user chose it).
    void acceptRemote(const QString &snapshotJson);
    void markPending(const QString &songLocalId);
    void markConflict(const QString &songLocalId);
    // The song's server id as this device knows it now.
    std::optional<QString> serverSongId(const QString &songLocalId);
    // Deletes the songs of every organization not listed, with the account's
    // operations and conflicts that refer to them.
    void cleanInaccessibleOrganizations(const QString &accountId, const QStringList &reachableOrganizationIds);

private:
    void acknowledgeSong(const SyncOperation &operation, const nlohmann::json &snapshot, Timestamp now);
    void acknowledgeRevision(const SyncOperation &operation, const nlohmann::json &snapshot, Timestamp now);
    // Later queued changes of the song were made on the version this device
    // knew; the server has moved on through this device's own change, so they
    // now build on `updatedAt`. With `onlyBase`, only those built on it.
    void rebaseLaterSongOperations(const SyncOperation &acknowledged, const QString &songLocalId,
                                   Timestamp updatedAt, const std::optional<QVariant> &onlyBase);
    void merge(const nlohmann::json &snapshot, bool force, Timestamp now);
    void makeRoom(const QString &songLocalId, int revisionNumber, const QString &revisionLocalId);
    void setSyncState(const QString &songLocalId, const QString &state);

    SongbookDatabase &m_database;
    SqliteLocalSongRepository &m_songs;
};

} // namespace marvola
