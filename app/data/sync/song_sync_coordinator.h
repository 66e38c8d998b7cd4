#pragma once

// One account's song sync: cycles that push the queue and then pull and merge
// each organization's songs and setlists, the observable status, the open
// conflicts and their resolution. The screens edit songs through its queued
// repository, whose every change starts a cycle.

#include "app/data/sync/song_sync_status.h"
#include "app/data/sync/sync_operation.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace marvola {

class QueuedLocalSongRepository;
class SetlistSyncLocalStore;
class SetlistSyncRemoteRepository;
class SongbookDatabase;
class SongSyncRemoteRepository;
class SqliteLocalSongRepository;

class SongSyncCoordinator : public QObject {
    Q_OBJECT

public:
    // Pushes an organization's pending setlist publications.
    using PublicationCallback = std::function<QCoro::Task<void>(const QString &organizationId)>;

    struct Services {
        SongbookDatabase &database;
        SqliteLocalSongRepository &songs;
        SongSyncRemoteRepository &remote;
        SetlistSyncLocalStore &setlistStore;
        SetlistSyncRemoteRepository &setlistRemote;
        PublicationCallback publication; // may be empty
    };

    // The services must outlive every cycle; a cycle still running when the
    // coordinator goes away finishes on state of its own.
    SongSyncCoordinator(QString accountId, Services services, std::function<QString()> nextMutationId,
                        QObject *parent = nullptr);
    ~SongSyncCoordinator() override;

    // Runs one cycle; a call while one runs waits for that cycle and starts none.
    // Failures of the cycle are kept in lastError(), not thrown.
    QCoro::Task<void> synchronize();
    // Keeps the ids (in order, without repeats), deletes the songs of every
    // other organization, then synchronizes.
    QCoro::Task<void> setOrganizations(QStringList organizationIds);
    // The server's version becomes current; the device's stays in the history.
    QCoro::Task<void> chooseRemote(const SyncConflict &conflict);
    // The device's version is sent again: a song as it is, a revision as a new,
    // higher one.
    QCoro::Task<void> chooseLocal(const SyncConflict &conflict);

    const QString &accountId() const noexcept;
    SongSyncStatus status() const noexcept;
    const QList<SyncConflict> &conflicts() const noexcept;
    // The text of the last cycle's failure, if it failed.
    const std::optional<QString> &lastError() const noexcept;
    const QStringList &organizationIds() const noexcept;
    QueuedLocalSongRepository &repository() noexcept;
    // Operations the server refused for good, each with its reason.
    QList<SyncOperation> blockedOperations();

    struct Core;

signals:
    // The status, the conflicts or the last error changed.
    void changed();

private:
    std::shared_ptr<Core> m_core;
};

} // namespace marvola
