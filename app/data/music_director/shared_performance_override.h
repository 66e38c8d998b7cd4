#pragma once

// The music director's shared settings of one setlist item, as the server
// last stored them (or as a director's unsent change, whose stateVersion is
// the version it was based on).

#include "core/base/timestamp.h"

#include <QLatin1String>
#include <QString>

#include <optional>

namespace marvola {

struct SharedPerformanceOverride {
    QString setlistItemLocalId;
    QString setlistItemServerId;
    std::optional<QString> performanceKey; // none: the song's own key
    std::optional<int> sharedCapo;         // 0 ... 12
    std::optional<QString> sharedNote;
    qint64 stateVersion = 0;
    QString updatedBy;
    Timestamp updatedAt;

    friend bool operator==(const SharedPerformanceOverride &, const SharedPerformanceOverride &) = default;
};

enum class MusicDirectorSyncStatus { offline, syncing, synced, retrying };

inline QLatin1String toName(MusicDirectorSyncStatus status) noexcept
{
    switch (status) {
    case MusicDirectorSyncStatus::offline: return QLatin1String("offline");
    case MusicDirectorSyncStatus::syncing: return QLatin1String("syncing");
    case MusicDirectorSyncStatus::synced: return QLatin1String("synced");
    case MusicDirectorSyncStatus::retrying: return QLatin1String("retrying");
    }
    return QLatin1String("offline");
}

// A change or publication the server refused for good: kept with its reason
// and not sent again until it is changed once more.
struct ParkedChange {
    QString localId; // the setlist item (override) or the setlist (publication)
    QString reason;

    friend bool operator==(const ParkedChange &, const ParkedChange &) = default;
};

} // namespace marvola
