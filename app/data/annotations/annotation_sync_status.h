#pragma once

#include <QLatin1String>

namespace marvola {

// Where an account's annotation sync stands.
enum class AnnotationSyncStatus { offline, syncing, synced, retrying };

// The status's name, as diagnostics record it ("offline", "syncing", ...).
QLatin1String name(AnnotationSyncStatus status) noexcept;

} // namespace marvola
