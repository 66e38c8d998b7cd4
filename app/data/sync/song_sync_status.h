#pragma once

#include <QLatin1String>

namespace marvola {

// Where an account's song sync stands, as the library's badge shows it.
enum class SongSyncStatus { offline, syncing, synced, retrying, conflict };

// The status's name, as diagnostics record it ("offline", "syncing", ...).
QLatin1String name(SongSyncStatus status) noexcept;

} // namespace marvola
