#pragma once

#include "core/domain/setlist.h"
#include "core/domain/song.h"

#include <QMap>
#include <QStringList>

#include <optional>

namespace marvola {

class SongbookDatabase;

// A setlist with what the device needs to play it offline.
struct LocalSetlistRecord {
    Setlist setlist;
    std::optional<Timestamp> offlineVerifiedAt;
    QStringList missingRevisionIds; // in item order
    std::optional<QString> serverId;
    QMap<QString, QString> itemServerIds; // item local id -> server id, only items that have one

    // At least one item, every revision present, and verified.
    bool isOfflineReady() const noexcept
    {
        return !setlist.items().isEmpty() && missingRevisionIds.isEmpty() && offlineVerifiedAt.has_value();
    }

    friend bool operator==(const LocalSetlistRecord &, const LocalSetlistRecord &) = default;
};

// One setlist that uses a song.
struct SetlistSongUsage {
    QString localId;
    QString name;
    int itemCount = 0;

    friend bool operator==(const SetlistSongUsage &, const SetlistSongUsage &) = default;
};

// Reads skip a stored setlist or revision that cannot be read (recorded as a
// diagnostic), so one damaged row does not hide the others.
class LocalSetlistRepository {
public:
    virtual ~LocalSetlistRepository() = default;

    // Ordered by name ignoring ASCII case, then creation time.
    virtual QList<LocalSetlistRecord> listByOrganization(const QString &organizationId, bool includeArchived) = 0;
    virtual std::optional<LocalSetlistRecord> getById(const QString &setlistId) = 0;
    // Writes the setlist and exactly its items; clears the offline verification.
    virtual void save(const Setlist &setlist) = 0;
    virtual void remove(const QString &setlistId) = 0;
    virtual void reorderItems(const QString &setlistId, const QStringList &itemIds) = 0;
    virtual QList<SetlistSongUsage> listSongUsage(const QString &organizationId, const QString &songId) = 0;
    // Removes the song's items, renumbers the rest; returns the setlists that changed.
    virtual QStringList removeSongFromSetlists(const QString &organizationId, const QString &songId) = 0;
    virtual std::optional<SongRevision> getItemRevision(const SetlistItem &item) = 0;
    virtual std::optional<SongRevision> getLatestRevision(const SetlistItem &item) = 0;
    virtual LocalSetlistRecord verifyAndMarkDownloaded(const QString &setlistId) = 0;
};

class SqliteLocalSetlistRepository final : public LocalSetlistRepository {
public:
    explicit SqliteLocalSetlistRepository(SongbookDatabase &database) : m_database(database) {}

    QList<LocalSetlistRecord> listByOrganization(const QString &organizationId, bool includeArchived) override;
    std::optional<LocalSetlistRecord> getById(const QString &setlistId) override;
    void save(const Setlist &setlist) override;
    void remove(const QString &setlistId) override;
    void reorderItems(const QString &setlistId, const QStringList &itemIds) override;
    QList<SetlistSongUsage> listSongUsage(const QString &organizationId, const QString &songId) override;
    QStringList removeSongFromSetlists(const QString &organizationId, const QString &songId) override;
    std::optional<SongRevision> getItemRevision(const SetlistItem &item) override;
    std::optional<SongRevision> getLatestRevision(const SetlistItem &item) override;
    LocalSetlistRecord verifyAndMarkDownloaded(const QString &setlistId) override;

private:
    std::optional<LocalSetlistRecord> read(const QString &setlistId);
    // read(), with a setlist that cannot be read counted as absent and recorded.
    std::optional<LocalSetlistRecord> readable(const QString &setlistId, const QString &operation);
    void renumberItems(const QString &setlistId);

    SongbookDatabase &m_database;
};

} // namespace marvola
