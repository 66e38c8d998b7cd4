/*
 * Maps each sync status to a fixed lowercase name.
 */
#include "app/data/annotations/annotation_sync_status.h"

namespace marvola {

QLatin1String name(AnnotationSyncStatus status) noexcept
{
    switch (status) {
    case AnnotationSyncStatus::offline: return QLatin1String("offline");
    case AnnotationSyncStatus::syncing: return QLatin1String("syncing");
    case AnnotationSyncStatus::synced: return QLatin1String("synced");
    case AnnotationSyncStatus::retrying: return QLatin1String("retrying");
    }
    // Reached only by a value outside the enumerators, which then reads as offline.
    return QLatin1String("offline");
}

} // namespace marvola
