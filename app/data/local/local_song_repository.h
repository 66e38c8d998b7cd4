#pragma once

#include "app/data/local/local_song_record.h"

#include <QList>

namespace marvola {

class SongbookDatabase;

// What a list of songs needs of a song, without its revision text: listing
// full records of a large library would read megabytes of ChordPro.
struct LocalSongSummary {
    QString id;
    QString title;
    QString artist;
    SongStatus status = SongStatus::active;
    LocalDownloadState downloadState = LocalDownloadState::downloaded;
    LocalSyncState syncState = LocalSyncState::clean;
    // Present when the song's current revision is stored on this device.
    std::optional<QString> currentRevisionId;
    // Of the current revision, when it is stored here; pickers search the tags.
    std::optional<int> revisionNumber;
    QStringList tags;

    static LocalSongSummary of(const LocalSongRecord &record);
    bool hasCurrentRevision() const noexcept { return currentRevisionId.has_value(); }
    friend bool operator==(const LocalSongSummary &, const LocalSongSummary &) = default;
};

// Songs with their current revision, as the screens see them. Statements run
// synchronously on the main thread; identifiers must not be blank.
class LocalSongRepository {
public:
    virtual ~LocalSongRepository() = default;

    // An active song, or nothing. Reads skip a stored row that cannot be read
    // (it counts as absent) and record a diagnostic, so one damaged row does
    // not hide the rest of the library.
    virtual std::optional<LocalSongRecord> getByLocalId(const QString &localId) = 0;
    // Ordered by title, then artist, ignoring ASCII case.
    virtual QList<LocalSongRecord> listByOrganization(const QString &organizationId, bool includeTrashed = false) = 0;
    // The same songs in the same order, as summaries. The default reads full records.
    virtual QList<LocalSongSummary> listSummariesByOrganization(const QString &organizationId,
                                                                bool includeTrashed = false);
    // Highest revision number first.
    virtual QList<SongRevision> listRevisions(const QString &songLocalId) = 0;
    // Stores the record's revision as the song's next, current revision.
    virtual void publish(const LocalSongRecord &record) = 0;
    virtual void trash(const QString &localId, Timestamp at) = 0;
    virtual void restore(const QString &localId, Timestamp at) = 0;
};

class SqliteLocalSongRepository final : public LocalSongRepository {
public:
    explicit SqliteLocalSongRepository(SongbookDatabase &database) : m_database(database) {}

    // The database it writes, so that a caller can put its own writes in one
    // transaction with the repository's (its transactions join an enclosing one).
    SongbookDatabase &database() const noexcept { return m_database; }

    std::optional<LocalSongRecord> getByLocalId(const QString &localId) override
    {
        return getByLocalId(localId, false);
    }
    std::optional<LocalSongRecord> getByLocalId(const QString &localId, bool includeTrashed);
    QList<LocalSongRecord> listByOrganization(const QString &organizationId, bool includeTrashed = false) override;
    QList<LocalSongSummary> listSummariesByOrganization(const QString &organizationId,
                                                        bool includeTrashed = false) override;
    QList<SongRevision> listRevisions(const QString &songLocalId) override;
    void publish(const LocalSongRecord &record) override;
    void trash(const QString &localId, Timestamp at) override;
    void restore(const QString &localId, Timestamp at) override;

    // What `save` does with a stored revision row of the same id that cannot be read.
    enum class UnreadableRevision {
        refuse,  // fail: immutability cannot be checked
        replace, // overwrite it (only for content the program itself provides)
    };

    // Writes the song and its current revision as they are (sync and start-up).
    void save(const LocalSongRecord &record, UnreadableRevision unreadable = UnreadableRevision::refuse);
    std::optional<SongRevision> getRevision(const QString &songLocalId, const QString &revisionLocalId);

private:
    QList<LocalSongRecord> readRecords(const QString &filter, const QVariantList &parameters, bool includeTrashed,
                                       const QString &operation);
    void writeSongRow(const LocalSongRecord &record);
    enum class RevisionConflict { none, keepServerId, overwrite };
    void insertRevisionRow(const LocalSongRecord &record, RevisionConflict onConflict);
    void requireSongExists(const QString &localId);

    SongbookDatabase &m_database;
};

} // namespace marvola
