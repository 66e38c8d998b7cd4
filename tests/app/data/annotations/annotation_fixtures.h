/*
 * Builds plain field structs, not finished annotations, so a caller can still set a field before
 * it constructs a PerformanceAnnotation. The text builder fills in the common fields; the
 * highlight and ink builders start from its result and replace what differs for their kind. Times
 * come from one helper, which keeps stored values and payload texts predictable.
 */
#pragma once

// Valid annotations of each kind for the annotation tests; a test changes one
// field to make a case.

#include "app/data/annotations/performance_annotation.h"

namespace fixtures {

using namespace marvola;

// Pads the second to two digits, so 6 becomes 09:00:06.000250Z; a usable second lies between 0 and
// 59. The 250 microseconds would be lost by a store that keeps milliseconds.
inline Timestamp annotationTime(int second)
{
    return Timestamp::parseIso8601(QStringLiteral("2026-12-02T09:00:%1.000250Z").arg(second, 2, 10, QLatin1Char('0')));
}

inline PerformanceAnnotationFields textAnnotation(const QString &id, const QString &revisionLocalId,
                                                  const QString &owner = QStringLiteral("user-a"))
{
    PerformanceAnnotationFields f;
    f.id = id;
    f.organizationId = QStringLiteral("org-1");
    f.songRevisionLocalId = revisionLocalId;
    f.ownerUserId = owner;
    f.visibility = AnnotationVisibility::privateToOwner;
    f.kind = AnnotationKind::text;
    f.anchorType = AnnotationAnchorType::semantic;
    f.anchorData = nlohmann::ordered_json{{"node_id", "line-1"}};
    f.payload = nlohmann::ordered_json{{"text", "breathe"}};
    f.createdAt = annotationTime(1);
    f.updatedAt = annotationTime(2);
    return f;
}

inline PerformanceAnnotationFields highlightAnnotation(const QString &id, const QString &revisionLocalId,
                                                       const QString &owner = QStringLiteral("user-a"))
{
    PerformanceAnnotationFields f = textAnnotation(id, revisionLocalId, owner);
    f.kind = AnnotationKind::highlight;
    f.payload = nlohmann::ordered_json{{"color", "#ffcc00"}};
    return f;
}

// Replaces the anchor data whole, so no node_id from the text builder is left beside the page
// position.
inline PerformanceAnnotationFields inkAnnotation(const QString &id, const QString &revisionLocalId,
                                                 const QString &owner = QStringLiteral("user-a"))
{
    PerformanceAnnotationFields f = textAnnotation(id, revisionLocalId, owner);
    f.kind = AnnotationKind::ink;
    f.anchorType = AnnotationAnchorType::page;
    f.anchorData = nlohmann::ordered_json{{"semantic_position", 0.5}};
    f.payload = nlohmann::ordered_json::parse(R"({"strokes":[{"points":[{"x":0,"y":1}]}]})");
    f.layoutFingerprint = QStringLiteral("layout-1");
    return f;
}

} // namespace fixtures
