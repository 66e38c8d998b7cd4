#pragma once

// The reader's side of annotations: which tool a tap uses, whose annotations
// the reader shows and creates, and the records a note, a highlight or an ink
// stroke becomes.

#include "app/data/annotations/annotation_repository.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointF>
#include <QString>

#include <functional>
#include <optional>

namespace marvola {

class AnnotationSyncCoordinator;

enum class ReaderAnnotationTool { read, note, highlight, ink, eraser };

// Lines react to taps only with these tools.
constexpr bool isLineTool(ReaderAnnotationTool tool) noexcept
{
    return tool == ReaderAnnotationTool::note || tool == ReaderAnnotationTool::highlight
        || tool == ReaderAnnotationTool::eraser;
}

struct ReaderAnnotationScope {
    QString organizationId;
    QString songRevisionLocalId;
    std::optional<QString> songRevisionServerId;
    std::optional<QString> setlistItemLocalId;
    std::optional<QString> setlistItemServerId;
    QString ownerUserId;
    bool canShare = false;

    friend bool operator==(const ReaderAnnotationScope &, const ReaderAnnotationScope &) = default;
};

// What a caller hands the reader so that it offers annotations: the store,
// an optional synchronisation run (kept abstract so the reader does not
// depend on the sync layer) and the scope.
struct ReaderAnnotationInputs {
    AnnotationRepository *repository = nullptr;
    std::function<QCoro::Task<void>()> synchronize;
    // Whose finished cycles may have brought other devices' marks; none without sync.
    AnnotationSyncCoordinator *coordinator = nullptr;
    std::optional<ReaderAnnotationScope> scope;
};

// What a library or setlist screen knows for annotations: the store and its
// synchronisation, the workspace, the signed-in account (none: annotations
// are not offered) and whether the account may share.
struct ReaderAnnotationAccess {
    AnnotationRepository *repository = nullptr;
    std::function<QCoro::Task<void>()> synchronize;
    QString organizationId;
    std::optional<QString> accountId;
    bool canShare = false;
    AnnotationSyncCoordinator *coordinator = nullptr;
};

// The highlight colour stored in every highlight's payload.
inline constexpr const char *highlightColorName = "#FFE082";

// A new record of the scope: a fresh id, the given visibility, created and
// updated now, waiting to upload.
PerformanceAnnotation buildAnnotation(const ReaderAnnotationScope &scope, AnnotationVisibility visibility,
                                      AnnotationKind kind, AnnotationAnchorType anchorType,
                                      nlohmann::ordered_json anchorData, nlohmann::ordered_json payload,
                                      std::optional<QString> layoutFingerprint = std::nullopt);
PerformanceAnnotation buildNote(const ReaderAnnotationScope &scope, AnnotationVisibility visibility,
                                const QString &lineId, const QString &text);
PerformanceAnnotation buildHighlight(const ReaderAnnotationScope &scope, AnnotationVisibility visibility,
                                     const QString &lineId);
// One stroke; points are fractions of the ink layer's width and height.
PerformanceAnnotation buildInk(const ReaderAnnotationScope &scope, AnnotationVisibility visibility,
                               double semanticPosition, const QList<QPointF> &points, const QString &layoutFingerprint);

// The annotations anchored to a line ("node_id" equal to its id).
QList<PerformanceAnnotation> annotationsOfLine(const QList<PerformanceAnnotation> &annotations, const QString &lineId);

// A note's text, empty for other kinds.
QString noteText(const PerformanceAnnotation &annotation);

} // namespace marvola
