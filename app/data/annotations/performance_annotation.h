#pragma once

// A note, highlight or ink drawing a user attached to one song revision
// (optionally within one setlist item), private or shared with the workspace.

#include "core/base/timestamp.h"

#include <QLatin1String>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace marvola {

enum class AnnotationVisibility { privateToOwner, shared };
enum class AnnotationKind { text, highlight, ink };
enum class AnnotationAnchorType { semantic, page };
enum class AnnotationSyncState { clean, pendingUpload, pendingDelete };

// Stored and sent by these names ("private", "shared", "text", "pendingUpload" ...).
QLatin1String toName(AnnotationVisibility visibility) noexcept;
QLatin1String toName(AnnotationKind kind) noexcept;
QLatin1String toName(AnnotationAnchorType type) noexcept;
QLatin1String toName(AnnotationSyncState state) noexcept;
std::optional<AnnotationVisibility> annotationVisibilityFromName(QStringView name) noexcept;
std::optional<AnnotationKind> annotationKindFromName(QStringView name) noexcept;
std::optional<AnnotationAnchorType> annotationAnchorTypeFromName(QStringView name) noexcept;
std::optional<AnnotationSyncState> annotationSyncStateFromName(QStringView name) noexcept;

// The record's content before validation. Anchor data and payload are JSON
// objects whose keys keep the order they came in.
struct PerformanceAnnotationFields {
    QString id;
    QString organizationId;
    QString songRevisionLocalId;
    std::optional<QString> songRevisionServerId;
    std::optional<QString> setlistItemLocalId;
    std::optional<QString> setlistItemServerId;
    QString ownerUserId;
    AnnotationVisibility visibility = AnnotationVisibility::privateToOwner;
    AnnotationKind kind = AnnotationKind::text;
    AnnotationAnchorType anchorType = AnnotationAnchorType::semantic;
    nlohmann::ordered_json anchorData = nlohmann::ordered_json::object();
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    std::optional<QString> layoutFingerprint;
    Timestamp createdAt;
    Timestamp updatedAt;
    std::optional<Timestamp> deletedAt;
    AnnotationSyncState syncState = AnnotationSyncState::pendingUpload;
    std::optional<QString> lastSyncError;

    friend bool operator==(const PerformanceAnnotationFields &, const PerformanceAnnotationFields &) = default;
};

// Immutable and always valid: construction checks the fields and throws
// ArgumentError (naming the field or key) on the first violation.
class PerformanceAnnotation {
public:
    explicit PerformanceAnnotation(PerformanceAnnotationFields fields);

    const PerformanceAnnotationFields &fields() const noexcept { return m_fields; }
    const QString &id() const noexcept { return m_fields.id; }
    const QString &organizationId() const noexcept { return m_fields.organizationId; }
    const QString &songRevisionLocalId() const noexcept { return m_fields.songRevisionLocalId; }
    const std::optional<QString> &songRevisionServerId() const noexcept { return m_fields.songRevisionServerId; }
    const std::optional<QString> &setlistItemLocalId() const noexcept { return m_fields.setlistItemLocalId; }
    const std::optional<QString> &setlistItemServerId() const noexcept { return m_fields.setlistItemServerId; }
    const QString &ownerUserId() const noexcept { return m_fields.ownerUserId; }
    AnnotationVisibility visibility() const noexcept { return m_fields.visibility; }
    AnnotationKind kind() const noexcept { return m_fields.kind; }
    AnnotationAnchorType anchorType() const noexcept { return m_fields.anchorType; }
    const nlohmann::ordered_json &anchorData() const noexcept { return m_fields.anchorData; }
    const nlohmann::ordered_json &payload() const noexcept { return m_fields.payload; }
    const std::optional<QString> &layoutFingerprint() const noexcept { return m_fields.layoutFingerprint; }
    Timestamp createdAt() const noexcept { return m_fields.createdAt; }
    Timestamp updatedAt() const noexcept { return m_fields.updatedAt; }
    const std::optional<Timestamp> &deletedAt() const noexcept { return m_fields.deletedAt; }
    AnnotationSyncState syncState() const noexcept { return m_fields.syncState; }
    const std::optional<QString> &lastSyncError() const noexcept { return m_fields.lastSyncError; }

    // The anchor's "node_id" for a semantic anchor (the line it is on).
    std::optional<QString> nodeId() const;

    friend bool operator==(const PerformanceAnnotation &, const PerformanceAnnotation &) = default;

private:
    PerformanceAnnotationFields m_fields;
};

// A random version-4 UUID from the system's secure generator, lower case,
// 8-4-4-4-12. Also the server id of setlists and setlist items.
QString newAnnotationId();

} // namespace marvola
