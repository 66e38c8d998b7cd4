/*
 * Turns a note, a highlight or a drawn stroke into an annotation record and picks such records out
 * again for display. The builders for each kind shape a small JSON anchor and payload and hand
 * them to buildAnnotation(), which fills in the fields common to all kinds. Nothing here stores
 * anything or keeps state; saving the returned record is up to the caller. The "text" key written
 * for a note is the one noteText() looks up, so the two must change together.
 */
#include "app/features/reader/reader_annotations.h"

namespace marvola {

PerformanceAnnotation buildAnnotation(const ReaderAnnotationScope &scope, AnnotationVisibility visibility,
                                      AnnotationKind kind, AnnotationAnchorType anchorType,
                                      nlohmann::ordered_json anchorData, nlohmann::ordered_json payload,
                                      std::optional<QString> layoutFingerprint)
{
    // One reading of the clock serves both times, so a new record has createdAt equal to
    // updatedAt.
    const Timestamp now = Timestamp::now();
    PerformanceAnnotationFields fields;
    fields.id = newAnnotationId();
    fields.organizationId = scope.organizationId;
    fields.songRevisionLocalId = scope.songRevisionLocalId;
    fields.songRevisionServerId = scope.songRevisionServerId;
    fields.setlistItemLocalId = scope.setlistItemLocalId;
    fields.setlistItemServerId = scope.setlistItemServerId;
    fields.ownerUserId = scope.ownerUserId;
    // Taken as given: scope.canShare is not looked at here, so the caller has to settle beforehand
    // whether sharing is allowed.
    fields.visibility = visibility;
    fields.kind = kind;
    fields.anchorType = anchorType;
    fields.anchorData = std::move(anchorData);
    fields.payload = std::move(payload);
    fields.layoutFingerprint = std::move(layoutFingerprint);
    fields.createdAt = now;
    fields.updatedAt = now;
    fields.syncState = AnnotationSyncState::pendingUpload;
    return PerformanceAnnotation(std::move(fields));
}

PerformanceAnnotation buildNote(const ReaderAnnotationScope &scope, AnnotationVisibility visibility,
                                const QString &lineId, const QString &text)
{
    nlohmann::ordered_json anchor = {{"node_id", lineId.toStdString()}};
    nlohmann::ordered_json payload = {{"text", text.toStdString()}};
    return buildAnnotation(scope, visibility, AnnotationKind::text, AnnotationAnchorType::semantic, std::move(anchor),
                           std::move(payload));
}

PerformanceAnnotation buildHighlight(const ReaderAnnotationScope &scope, AnnotationVisibility visibility,
                                     const QString &lineId)
{
    nlohmann::ordered_json anchor = {{"node_id", lineId.toStdString()}};
    nlohmann::ordered_json payload = {{"color", highlightColorName}};
    return buildAnnotation(scope, visibility, AnnotationKind::highlight, AnnotationAnchorType::semantic,
                           std::move(anchor), std::move(payload));
}

PerformanceAnnotation buildInk(const ReaderAnnotationScope &scope, AnnotationVisibility visibility,
                               double semanticPosition, const QList<QPointF> &points, const QString &layoutFingerprint)
{
    // Starts as an array so that a stroke without points is stored as [] and not as null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const QPointF &point : points)
        list.push_back({{"x", point.x()}, {"y", point.y()}});
    nlohmann::ordered_json anchor = {{"semantic_position", semanticPosition}};
    nlohmann::ordered_json stroke = {{"points", std::move(list)}};
    // The strokes are a list even for a single one: points (0.1, 0.2) and (0.3, 0.4) become
    // {"strokes":[{"points":[{"x":0.1,"y":0.2},{"x":0.3,"y":0.4}]}]}.
    nlohmann::ordered_json payload = {{"strokes", nlohmann::ordered_json::array({std::move(stroke)})}};
    return buildAnnotation(scope, visibility, AnnotationKind::ink, AnnotationAnchorType::page, std::move(anchor),
                           std::move(payload), layoutFingerprint);
}

QList<PerformanceAnnotation> annotationsOfLine(const QList<PerformanceAnnotation> &annotations, const QString &lineId)
{
    QList<PerformanceAnnotation> result;
    for (const PerformanceAnnotation &annotation : annotations) {
        // Ink is anchored to the page, so it drops out here before its node id is compared.
        if (annotation.anchorType() == AnnotationAnchorType::semantic && annotation.nodeId() == lineId)
            result.append(annotation);
    }
    return result;
}

QString noteText(const PerformanceAnnotation &annotation)
{
    if (annotation.kind() != AnnotationKind::text)
        return {};
    const auto found = annotation.payload().find("text");
    // get<std::string>() throws on a value that is not a string, so such a payload is read as an
    // empty text instead.
    if (found == annotation.payload().end() || !found->is_string())
        return {};
    return QString::fromStdString(found->get<std::string>());
}

} // namespace marvola
