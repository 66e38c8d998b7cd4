#pragma once

// The backend side of the music director: publishing a whole setlist, the
// items' shared overrides (read, live feed, versioned update).

#include "app/data/local/local_setlist_repository.h"
#include "app/data/music_director/shared_performance_override.h"

#include <QCoro/QCoroTask>
#include <QMap>

#include <functional>
#include <optional>

namespace marvola {

struct OverrideUpdateResult {
    SharedPerformanceOverride override; // as the server stores it now
    bool applied = true;                // false: the change was based on an older version
};

class MusicDirectorRemoteRepository {
public:
    virtual ~MusicDirectorRemoteRepository() = default;

    // Writes the setlist row and exactly its items.
    virtual QCoro::Task<void> publishSetlist(LocalSetlistRecord record) = 0;
    // The server's update time of the setlist, or none when it does not have it.
    virtual QCoro::Task<std::optional<Timestamp>> fetchSetlistUpdatedAt(QString setlistServerId) = 0;
    // `itemServerIds`: item local id -> server id.
    virtual QCoro::Task<QList<SharedPerformanceOverride>> fetchOverrides(QMap<QString, QString> itemServerIds) = 0;
    // Live changes of the items' overrides, from when the feed is joined
    // (which the task waits for); the result ends the subscription (its task
    // may be left to run, or awaited before subscribing again).
    using Unsubscribe = std::function<QCoro::Task<void>()>;
    virtual QCoro::Task<Unsubscribe> subscribe(QMap<QString, QString> itemServerIds,
                                                         std::function<void(const SharedPerformanceOverride &)> onChange) = 0;
    virtual QCoro::Task<OverrideUpdateResult> updateOverride(SharedPerformanceOverride pending) = 0;
};

// Whether the server refused a change for good: sending it again cannot
// succeed (no permission, data it will never accept).
bool isRefusedForGood(const std::exception &error);

} // namespace marvola
