#pragma once

// The music director's local tables: the last known server override of each
// setlist item, at most one unsent change per item, the server ids of
// setlists and items, and the queue of setlist publications. All synchronous
// on the one shared connection.
//
// A change the server refused for good (no permission, invalid data) is
// "parked": its row stays, with its reason, and is skipped until the same
// item or setlist is changed again. The schema has no column for that, so
// the reason is stored in last_error behind a fixed marker.

#include "app/data/local/local_setlist_repository.h"
#include "app/data/music_director/shared_performance_override.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace marvola {

class RandomSource;
class SongbookDatabase;

// One unsent change with its bookkeeping.
struct PendingOverrideUpdate {
    SharedPerformanceOverride change; // stateVersion: the base version
    Timestamp createdAt;
    std::optional<QString> lastError;
    bool parked = false;
    QString payloadJson;

    friend bool operator==(const PendingOverrideUpdate &, const PendingOverrideUpdate &) = default;
};

struct PendingSetlistPublication {
    QString setlistLocalId;
    Timestamp queuedAt;

    friend bool operator==(const PendingSetlistPublication &, const PendingSetlistPublication &) = default;
};

// What an item needs to be published: its song's and revision's server ids.
struct PublishedItemIds {
    QString itemLocalId;
    std::optional<QString> itemServerId;
    std::optional<QString> songServerId;
    std::optional<QString> revisionServerId;
};

class MusicDirectorLocalStore {
public:
    // `random` gives new server ids; the system's generator when none.
    explicit MusicDirectorLocalStore(SongbookDatabase &database, RandomSource *random = nullptr);
    ~MusicDirectorLocalStore();

    SongbookDatabase &database() noexcept { return m_database; }

    // Stored overrides of the setlist's items, ordered by updated_at.
    QList<SharedPerformanceOverride> listOverrides(const QString &setlistLocalId);
    // Unsent changes (parked ones too), ordered by created_at; each with its
    // base version as stateVersion and its creation time as updatedAt.
    QList<SharedPerformanceOverride> pendingUpdates(const QString &setlistLocalId);
    QList<PendingOverrideUpdate> pendingUpdateRows(const QString &setlistLocalId);
    QList<ParkedChange> parkedUpdates(const QString &setlistLocalId);
    // Replaces the item's unsent change: base version = change.stateVersion, no error.
    void queueUpdate(const SharedPerformanceOverride &change);
    void failUpdate(const QString &itemLocalId, const QString &error);
    void parkUpdate(const QString &itemLocalId, const QString &reason);
    // After the server answered `sent` with `stored`: stores it and removes
    // the sent row. When a newer change of the item replaced that row
    // meanwhile, it is kept, and if the sent change was `applied` it is based
    // on the stored version instead, so that it is not refused as stale.
    // True when the sent row was removed.
    bool completeUpdate(const PendingOverrideUpdate &sent, const SharedPerformanceOverride &stored, bool applied);
    // Stores the override unless a newer version is stored already.
    void reconcile(const SharedPerformanceOverride &value);

    // Gives the setlist and its items server ids where they have none.
    LocalSetlistRecord ensureServerIds(const LocalSetlistRecord &record);
    // Per item in order: the server ids of the item, its song and its revision.
    QList<PublishedItemIds> publishedItemIds(const LocalSetlistRecord &record);

    // The publication queue.
    void queueSetlistPublication(const QString &setlistLocalId);
    // The organization's queued setlists that are not parked, ordered by
    // queued_at, then setlist id.
    QStringList pendingSetlistPublications(const QString &organizationId);
    QList<PendingSetlistPublication> pendingSetlistPublicationEntries(const QString &organizationId);
    bool hasPendingSetlistPublication(const QString &setlistLocalId);
    void failSetlistPublication(const QString &setlistLocalId, const QString &error);
    void parkSetlistPublication(const QString &setlistLocalId, const QString &reason);
    QList<ParkedChange> parkedSetlistPublications(const QString &organizationId);
    // Removes the row if it was not queued again since `queuedAt`; a change
    // made while it was being published stays queued.
    void completeSetlistPublication(const QString &setlistLocalId, std::optional<Timestamp> queuedAt = std::nullopt);

    static const QString parkedMarker;

private:
    SongbookDatabase &m_database;
    RandomSource *m_random;
};

} // namespace marvola
