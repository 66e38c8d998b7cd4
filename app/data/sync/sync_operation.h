#pragma once

// One change waiting to reach the backend, and the answers about it.

#include "core/base/timestamp.h"

#include <QLatin1String>
#include <QString>

#include <optional>

namespace marvola {

enum class SyncOperationState { queued, applying, applied, blocked };
enum class SyncMutationKind { create, update, remove };
enum class SyncConflictPolicy { preserveBoth, lastWriteWins };

// Stored and compared by these names ("delete" for SyncMutationKind::remove).
QLatin1String toName(SyncOperationState state) noexcept;
QLatin1String toName(SyncMutationKind kind) noexcept;
QLatin1String toName(SyncConflictPolicy policy) noexcept;
std::optional<SyncOperationState> syncOperationStateFromName(QStringView name) noexcept;
std::optional<SyncMutationKind> syncMutationKindFromName(QStringView name) noexcept;
std::optional<SyncConflictPolicy> syncConflictPolicyFromName(QStringView name) noexcept;

struct SyncOperation {
    QString mutationId;
    QString accountId;
    QString entityType; // "song", "song_revision" or "annotation"
    QString entityLocalId;
    SyncMutationKind mutationKind = SyncMutationKind::create;
    SyncConflictPolicy conflictPolicy = SyncConflictPolicy::preserveBoth;
    QString payloadJson;
    Timestamp createdAt;
    std::optional<QString> parentMutationId;
    std::optional<Timestamp> baseServerUpdatedAt;
    SyncOperationState state = SyncOperationState::queued;
    int attemptCount = 0;
    std::optional<QString> lastError;

    friend bool operator==(const SyncOperation &, const SyncOperation &) = default;
};

// A change the server refused because its copy moved on; kept for the user.
struct SyncConflict {
    QString mutationId;
    QString entityType;
    QString entityLocalId;
    QString localPayloadJson;
    QString remotePayloadJson;
    Timestamp detectedAt;

    friend bool operator==(const SyncConflict &, const SyncConflict &) = default;
};

// The gateway's answer: the server's snapshot after applying, or its current
// snapshot when the change conflicted.
struct SyncApplyResult {
    std::optional<QString> appliedPayloadJson;
    std::optional<QString> conflictPayloadJson;
};

inline const QString songEntityType = QStringLiteral("song");
inline const QString songRevisionEntityType = QStringLiteral("song_revision");
inline const QString annotationEntityType = QStringLiteral("annotation");

} // namespace marvola
