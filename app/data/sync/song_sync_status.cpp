/*
 * Maps each sync status to a fixed lowercase name.
 */
#include "app/data/sync/song_sync_status.h"

namespace marvola {

QLatin1String name(SongSyncStatus status) noexcept
{
    switch (status) {
    case SongSyncStatus::offline:
        return QLatin1String("offline");
    case SongSyncStatus::syncing:
        return QLatin1String("syncing");
    case SongSyncStatus::synced:
        return QLatin1String("synced");
    case SongSyncStatus::retrying:
        return QLatin1String("retrying");
    case SongSyncStatus::conflict:
        return QLatin1String("conflict");
    }
    // Reached only by a value that is no enumerator; without a default label the compiler can warn
    // about a missing case.
    return QLatin1String("offline");
}

} // namespace marvola
