#pragma once

// The shared performance settings of one opened setlist: the stored
// overrides, the director's unsent changes over them, the server's current
// ones and its live feed. One per performance view; everything on the main
// thread, and nothing visible changes after dispose().

#include "app/data/music_director/music_director_local_store.h"
#include "app/data/music_director/music_director_remote_repository.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <functional>

namespace marvola {

class SerialWork;

class MusicDirectorController : public QObject {
    Q_OBJECT

public:
    MusicDirectorController(QString accountId, bool isMusicDirector, MusicDirectorLocalStore &store,
                            LocalSetlistRecord record, MusicDirectorRemoteRepository *remote,
                            QObject *parent = nullptr);
    ~MusicDirectorController() override;

    // Loads the stored state, then (with a backend) publishes the director's
    // setlist, follows the live feed, fetches the current overrides and sends
    // the director's unsent changes. Failures end in `retrying`, not thrown.
    QCoro::Task<void> initialize();
    QCoro::Task<void> retry() { return initialize(); }
    // Shows the change at once, stores it as unsent and sends it after the
    // changes before it. Throws StateError for anyone but the director.
    QCoro::Task<void> update(QString itemLocalId, std::optional<QString> performanceKey, std::optional<int> sharedCapo,
                             std::optional<QString> sharedNote);

    std::optional<SharedPerformanceOverride> overrideFor(const QString &itemLocalId) const;
    MusicDirectorSyncStatus status() const noexcept { return m_status; }
    const LocalSetlistRecord &record() const noexcept { return m_record; }
    bool isMusicDirector() const noexcept { return m_isMusicDirector; }
    // The director's changes the server refused for good, with the reason.
    QList<ParkedChange> parkedUpdates() const;
    void dispose();
    bool isDisposed() const noexcept { return m_disposed; }

signals:
    void changed();

private:
    QCoro::Task<void> flushPending();
    void accept(const SharedPerformanceOverride &value);
    void onLiveChange(const SharedPerformanceOverride &value);
    void setStatus(MusicDirectorSyncStatus status);
    // Ends the live feed; the task may be awaited or left to finish.
    QCoro::Task<void> endSubscription();
    void notify();

    QString m_accountId;
    bool m_isMusicDirector;
    MusicDirectorLocalStore &m_store;
    LocalSetlistRecord m_record;
    MusicDirectorRemoteRepository *m_remote;
    QHash<QString, SharedPerformanceOverride> m_overrides; // by item local id
    QSet<QString> m_unsent;                                  // items with an unsent local change shown
    MusicDirectorSyncStatus m_status = MusicDirectorSyncStatus::offline;
    MusicDirectorRemoteRepository::Unsubscribe m_unsubscribe;
    bool m_holdLive = false;
    QList<SharedPerformanceOverride> m_held;
    SerialWork *m_flushes;
    bool m_lastFlushFailed = false;
    bool m_initializing = false;
    bool m_disposed = false;
};

} // namespace marvola
