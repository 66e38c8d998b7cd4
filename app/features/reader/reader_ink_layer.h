#pragma once

// Free-hand ink over the song: shows the strokes saved for the current
// layout and reading position, records a new stroke from mouse, pen or one
// finger, and lets the eraser take a stroke near the pointer. Strokes are
// stored in fractions of the layer's size, so one drawn on another layout or
// at another scroll position is placed by the rules below.

#include "app/data/annotations/performance_annotation.h"
#include "core/chordpro/chordpro_document.h"

#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

class QMouseEvent;
class QPainter;
class QTabletEvent;
class QTouchEvent;
class QWheelEvent;

namespace marvola {

// Identifies the layout a stroke was drawn on: "reader-v1-" and the 32-bit
// FNV-1a hash (over UTF-16 code units) of the parser version, the source,
// the mode name, the zoom with three decimals and the rounded size, joined
// by NUL characters (the size as "<width>x<height>").
QString annotationLayoutFingerprint(const ChordProDocument &document, QStringView modeName, double zoom, double width,
                                    double height);

// A position in the layer as fractions of its size, each clamped into 0..1.
QPointF normalized(QPointF position, QSizeF size);

// The strokes of an ink payload, each a list of normalised points. Records
// made here hold one stroke each; ink payloads are validated when built.
QList<QList<QPointF>> pointsFromPayload(const nlohmann::ordered_json &payload);

// Distance from a point to the segment a-b (to a when the segment is empty).
double distanceToSegment(QPointF point, QPointF a, QPointF b);

// A stroke as it is shown now: which annotation, its points and the
// vertical shift (in fractions of the layer height) added to every y.
struct ShownInkStroke {
    qsizetype annotationIndex = -1;
    qsizetype strokeIndex = 0; // within the annotation's payload
    QList<QPointF> points;
    double shift = 0;
};

// The vertical shift of an ink annotation at this layout and reading
// position, or none when it is not shown: strokes of a setlist item only on
// the layout they were drawn on; in pages mode (no scroll factor) only
// within 0.035 of the position they were drawn at; in scroll mode moved by
// (drawn position - position) x scroll factor.
std::optional<double> inkStrokeShift(const PerformanceAnnotation &annotation, const QString &fingerprint,
                                     double position, std::optional<double> scrollFactor);

// The strokes of the shown ink annotations, in list order.
QList<ShownInkStroke> shownInkStrokes(const QList<PerformanceAnnotation> &annotations, const QString &fingerprint,
                                      double position, std::optional<double> scrollFactor);

inline constexpr double inkHitDistance = 18.0;

// The annotation index of the topmost shown stroke within 18 pixels of the
// position, searched from the last stroke to the first; one-point strokes
// are never hit.
std::optional<qsizetype> inkAnnotationAt(const QList<ShownInkStroke> &strokes, QPointF position, QSizeF size);

// The smoothed path through pixel points: quadratic pieces through the
// midpoints of consecutive points. Empty for fewer than two points.
QPainterPath inkStrokePath(const QList<QPointF> &pixelPoints);

// Draws a path as ink: red, 3 pixels, round caps and joins.
void paintInkPath(QPainter &painter, const QPainterPath &path);

class ReaderInkLayer : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        // The palette is open with the ink or eraser tool.
        bool active = false;
        QList<PerformanceAnnotation> annotations;
        // Untransposed, so a stroke keeps its layout across transpositions.
        ChordProDocument document = ChordProDocument(QString(), SourceRange(), {},
                                                     ChordProDocument::currentParserVersion, {}, {}, {});
        QString modeName;
        double zoom = 1.0;
        double readingPosition = 0;
        // Largest scroll offset over the visible height; none in pages mode.
        std::optional<double> scrollFactor;
        bool eraser = false;
        std::function<void(QPointF offset)> scroll;
        std::function<void(const QList<QPointF> &points, const QString &fingerprint)> saveStroke;
        std::function<void(const PerformanceAnnotation &annotation)> erase;
    };

    explicit ReaderInkLayer(QWidget *parent = nullptr);

    void setInputs(Inputs inputs);
    const Inputs &inputs() const noexcept { return m_inputs; }

    // The fingerprint of the current layout and layer size.
    QString fingerprint() const;
    const QList<ShownInkStroke> &shownStrokes() const noexcept { return m_shown; }
    // The stroke being drawn, normalised; empty when none.
    const QList<QPointF> &currentStroke() const noexcept { return m_current; }

    // Paints the shown strokes and the one being drawn, clipped to a rectangle.
    void paintInk(QPainter &painter, const QRect &clip);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    enum class Gesture { none, drawing, scrolling, erasing, forwarding };

    void applyInputAttributes();
    void recomputeShown();
    struct CachedPath;
    // The outlines of an annotation's strokes at the current size, made when first needed.
    QList<CachedPath> &pathsOf(qsizetype annotationIndex);
    void renderSprite(CachedPath &cached, double ratio);
    bool handleMouse(QMouseEvent *event);
    bool handleTablet(QTabletEvent *event);
    bool handleTouch(QTouchEvent *event);
    void handleWheel(QWheelEvent *event);
    void beginStroke(QPointF position);
    void extendStroke(QPointF position);
    void endStroke();
    void cancelStroke();
    void requestScroll(QPointF offset);
    bool eraseAt(QPointF position);
    void forwardMouse(QMouseEvent *event);
    QWidget *widgetBelow(QPointF position);
    QRectF currentTailRect() const;

    Inputs m_inputs;
    QString m_fingerprint;
    // The strokes of each annotation (parallel to the inputs' annotations).
    QList<QList<QList<QPointF>>> m_points;
    QList<ShownInkStroke> m_shown;
    struct CachedPath {
        QPainterPath path;
        QRectF bounds;
        QImage sprite; // the outline filled, made at the first paint
        QPointF spriteOrigin;
    };
    // Finished strokes' outlines in pixels (unshifted) for the current size,
    // parallel to m_points; none until first painted after a change of size.
    QList<std::optional<QList<CachedPath>>> m_paths;
    double m_spriteRatio = 1.0;
    QList<QPointF> m_current;
    Gesture m_gesture = Gesture::none;
    QPointF m_lastFocal;
    qsizetype m_lastPointCount = 0;
    QPointer<QWidget> m_forwardTarget;
};

} // namespace marvola
