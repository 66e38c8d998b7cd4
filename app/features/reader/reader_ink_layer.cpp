/*
 * Shows ink strokes over a song and turns pointer input into new strokes, erasures, scroll
 * requests or mouse events passed to the widget below. Inputs enter through setInputs, which
 * parses payloads into m_points, and recomputeShown picks the visible strokes with their shifts
 * into m_shown for painting and hit testing. Pixel outlines and sprites are built lazily while
 * painting and dropped when the size changes. Input enters through event, whose handlers share
 * m_gesture and m_current. Results leave through the callbacks in the inputs, which may call
 * setInputs again, so state is settled and values are copied before each call.
 */
#include "app/features/reader/reader_ink_layer.h"

#include "app/features/common/screen_action.h"

#include <QApplication>
#include <QHash>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPathStroker>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace marvola {

namespace {

// Fully opaque, so overlapping strokes do not darken each other.
constexpr QRgb inkColor = 0xFFD32F2F;
constexpr double inkWidth = 3.0;
// Half the pen and the antialiased fringe around a piece of a stroke.
constexpr double inkMargin = inkWidth / 2 + 2;
constexpr double pagesVisibilityRange = 0.035;
// Measured in logical pixels before the device pixel ratio is applied, so at ratio 2 a sprite can
// hold four times as many device pixels.
constexpr qint64 maxSpriteArea = 512 * 512;
// Positions are fractions; 0.435 - 0.4 must count as the full range.
constexpr double positionTolerance = 1e-9;

QPointF midpoint(QPointF a, QPointF b)
{
    return (a + b) / 2;
}

QRectF boundsOf(std::initializer_list<QPointF> points)
{
    // Reads the first point unconditionally, so the list must not be empty.
    double left = points.begin()->x(), right = left, top = points.begin()->y(), bottom = top;
    for (const QPointF &p : points) {
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// Adds the piece of a smoothed stroke around point i: a line from the first
// point to the first midpoint, a quadratic through each inner point between
// its neighbouring midpoints, a line from the last midpoint to the last point.
void addPiece(QPainterPath &path, const QList<QPointF> &p, qsizetype i)
{
    // Needs at least two points, because piece 0 already reads p[1]. Each piece opens with its own
    // moveTo and starts where the piece before it ends, so a caller can leave pieces out without a
    // stray line joining the rest.
    const qsizetype last = p.size() - 1;
    if (i == 0) {
        path.moveTo(p[0]);
        path.lineTo(midpoint(p[0], p[1]));
    } else if (i == last) {
        path.moveTo(midpoint(p[last - 1], p[last]));
        path.lineTo(p[last]);
    } else {
        path.moveTo(midpoint(p[i - 1], p[i]));
        path.quadTo(p[i], midpoint(p[i], p[i + 1]));
    }
}

// The control-point hull of piece i, which contains the piece.
QRectF pieceBounds(const QList<QPointF> &p, qsizetype i)
{
    // The midpoints where a piece starts and ends lie between the listed points, so those points
    // alone bound it. With (0,0), (10,20), (20,0) the inner piece runs from (5,10) to (15,10),
    // inside the box 0..20 by 0..20. The pen width is not included.
    const qsizetype last = p.size() - 1;
    if (i == 0)
        return boundsOf({p[0], p[1]});
    if (i == last)
        return boundsOf({p[last - 1], p[last]});
    return boundsOf({p[i - 1], p[i], p[i + 1]});
}

// The shift is a fraction of the height, added before scaling: y 0.5 with shift 0.1 on a layer 800
// high gives 480. Results are not clamped, so a shifted stroke may lie outside the layer.
QList<QPointF> toPixels(const QList<QPointF> &points, QSizeF size, double shift = 0)
{
    QList<QPointF> pixels;
    pixels.reserve(points.size());
    for (const QPointF &p : points)
        pixels.append(QPointF(p.x() * size.width(), (p.y() + shift) * size.height()));
    return pixels;
}

QPen inkPen()
{
    QPen pen(QColor::fromRgba(inkColor), inkWidth);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// The running hash carries over from one call to the next, so the order of calls matters. The
// multiplication wraps modulo 2^32, as unsigned arithmetic does.
void mixInto(quint32 &hash, QStringView text)
{
    for (const QChar unit : text) {
        hash ^= unit.unicode();
        hash *= 16777619u;
    }
}

} // namespace

QString annotationLayoutFingerprint(const ChordProDocument &document, QStringView modeName, double zoom, double width,
                                    double height)
{
    // The separator keeps neighbouring fields apart: without it "ab" then "c" would hash the same
    // as "a" then "bc".
    const QChar nul(u'\0');
    quint32 hash = 2166136261u;
    mixInto(hash, document.parserVersion());
    mixInto(hash, QStringView(&nul, 1));
    mixInto(hash, document.source());
    mixInto(hash, QStringView(&nul, 1));
    mixInto(hash, modeName);
    mixInto(hash, QStringView(&nul, 1));
    // Fixed decimals make tiny zoom differences vanish: 1.0 and 1.0004 both hash as "1.000".
    // Changing this format, or the order of the fields, would stop saved setlist strokes from
    // matching their layout.
    mixInto(hash, QString::number(zoom, 'f', 3));
    mixInto(hash, QStringView(&nul, 1));
    // A layer of 799.6 by 600.2 contributes "800x600".
    mixInto(hash, QStringLiteral("%1x%2").arg(std::llround(width)).arg(std::llround(height)));
    return QStringLiteral("reader-v1-") + QString::number(hash, 16);
}

QPointF normalized(QPointF position, QSizeF size)
{
    // A side of zero length gives 0 instead of a division by zero. The clamp pins a drag that
    // leaves the layer to its edge: x 500 on a width of 400 becomes 1.
    const double x = size.width() > 0 ? position.x() / size.width() : 0;
    const double y = size.height() > 0 ? position.y() / size.height() : 0;
    return QPointF(std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0));
}

QList<QList<QPointF>> pointsFromPayload(const nlohmann::ordered_json &payload)
{
    QList<QList<QPointF>> strokes;
    const auto found = payload.find("strokes");
    if (found == payload.end() || !found->is_array())
        return strokes;
    // Every array element yields an entry, an empty one if it is malformed, so an index in the
    // result equals the index in the payload.
    for (const auto &stroke : *found) {
        QList<QPointF> points;
        if (stroke.is_object()) {
            const auto list = stroke.find("points");
            if (list != stroke.end() && list->is_array()) {
                points.reserve(qsizetype(list->size()));
                for (const auto &point : *list) {
                    // A malformed point is skipped, which joins its neighbours directly.
                    // Coordinates are taken as stored, without clamping.
                    if (!point.is_object())
                        continue;
                    const auto x = point.find("x");
                    const auto y = point.find("y");
                    if (x != point.end() && y != point.end() && x->is_number() && y->is_number())
                        points.append(QPointF(x->get<double>(), y->get<double>()));
                }
            }
        }
        strokes.append(std::move(points));
    }
    return strokes;
}

double distanceToSegment(QPointF point, QPointF a, QPointF b)
{
    // Projects the point onto the line and clamps the foot to the segment. For a (0,0) and b
    // (10,0), the point (5,3) gives t 0.5 and distance 3, while (14,3) gives t clamped to 1 and
    // distance 5.
    const QPointF ab = b - a;
    const double lengthSquared = QPointF::dotProduct(ab, ab);
    // Coinciding ends would make the projection below divide by zero.
    if (lengthSquared == 0)
        return std::hypot(point.x() - a.x(), point.y() - a.y());
    const double t = std::clamp(QPointF::dotProduct(point - a, ab) / lengthSquared, 0.0, 1.0);
    const QPointF nearest = a + t * ab;
    return std::hypot(point.x() - nearest.x(), point.y() - nearest.y());
}

std::optional<double> inkStrokeShift(const PerformanceAnnotation &annotation, const QString &fingerprint,
                                     double position, std::optional<double> scrollFactor)
{
    if (annotation.kind() != AnnotationKind::ink)
        return std::nullopt;
    // An annotation without a setlist item skips the layout check and can appear on any layout.
    if (annotation.setlistItemLocalId() && annotation.layoutFingerprint() != fingerprint)
        return std::nullopt;
    const auto anchor = annotation.anchorData().find("semantic_position");
    // A missing or non-numeric anchor counts as drawn at the start of the song.
    const double drawnAt = anchor != annotation.anchorData().end() && anchor->is_number() ? anchor->get<double>() : 0.0;
    // The range is exclusive: at position 0.4 a stroke drawn at 0.43 shows unshifted, one drawn at
    // 0.435 does not.
    if (!scrollFactor)
        return std::abs(drawnAt - position) < pagesVisibilityRange - positionTolerance ? std::optional<double>(0.0) : std::nullopt;
    // Drawn at 0.5, read at 0.4 with factor 3, a stroke sits 0.3 of the height lower; reading past
    // its anchor makes the shift negative and moves it up. No range applies here, so strokes far
    // out of view stay in the list and painting skips them.
    return (drawnAt - position) * *scrollFactor;
}

// Follows the same selection as recomputeShown but parses each shown payload on every call, where
// the layer reuses its parsed points. The two loops need to stay in step.
QList<ShownInkStroke> shownInkStrokes(const QList<PerformanceAnnotation> &annotations, const QString &fingerprint,
                                      double position, std::optional<double> scrollFactor)
{
    QList<ShownInkStroke> shown;
    for (qsizetype i = 0; i < annotations.size(); ++i) {
        const auto shift = inkStrokeShift(annotations[i], fingerprint, position, scrollFactor);
        if (!shift)
            continue;
        const QList<QList<QPointF>> strokes = pointsFromPayload(annotations[i].payload());
        for (qsizetype s = 0; s < strokes.size(); ++s)
            shown.append({i, s, strokes[s], *shift});
    }
    return shown;
}

std::optional<qsizetype> inkAnnotationAt(const QList<ShownInkStroke> &strokes, QPointF position, QSizeF size)
{
    // Later strokes are painted over earlier ones, so the reverse search finds the one on top.
    for (auto stroke = strokes.crbegin(); stroke != strokes.crend(); ++stroke) {
        const QList<QPointF> pixels = toPixels(stroke->points, size, stroke->shift);
        for (qsizetype i = 1; i < pixels.size(); ++i) {
            // Tests the straight segments between recorded points, not the smoothed curve. The
            // result names the whole annotation, even if it holds several strokes.
            if (distanceToSegment(position, pixels[i - 1], pixels[i]) <= inkHitDistance)
                return stroke->annotationIndex;
        }
    }
    return std::nullopt;
}

QPainterPath inkStrokePath(const QList<QPointF> &pixelPoints)
{
    QPainterPath path;
    if (pixelPoints.size() < 2)
        return path;
    // For (0,0), (10,20), (20,0) this goes straight to (5,10), curves to (15,10) with (10,20) as
    // control point, then straight to (20,0). Two points give a plain straight line.
    path.moveTo(pixelPoints[0]);
    path.lineTo(midpoint(pixelPoints[0], pixelPoints[1]));
    for (qsizetype i = 1; i + 1 < pixelPoints.size(); ++i)
        path.quadTo(pixelPoints[i], midpoint(pixelPoints[i], pixelPoints[i + 1]));
    path.lineTo(pixelPoints.last());
    return path;
}

void paintInkPath(QPainter &painter, const QPainterPath &path)
{
    // The hint, pen and brush stay set on the painter afterwards; a caller that needs its old
    // state must save it.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(inkPen());
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

ReaderInkLayer::ReaderInkLayer(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("reader-ink-layer"));
    setFocusPolicy(Qt::NoFocus);
    // Without a background of its own, the layer leaves the song visible between the strokes.
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    applyInputAttributes();
}

void ReaderInkLayer::setInputs(Inputs inputs)
{
    // Compared before the move below overwrites the old inputs.
    const bool annotationsChanged = inputs.annotations != m_inputs.annotations;
    const bool wasActive = m_inputs.active;
    const QList<PerformanceAnnotation> previousAnnotations = m_inputs.annotations;
    m_inputs = std::move(inputs);
    if (annotationsChanged) {
        // Strokes that stay keep their outlines and pixels: saving or erasing
        // one stroke does not redo all the others.
        QHash<QString, qsizetype> previous;
        for (qsizetype j = 0; j < previousAnnotations.size(); ++j)
            previous.insert(previousAnnotations[j].id(), j);
        QList<QList<QList<QPointF>>> points;
        QList<std::optional<QList<CachedPath>>> paths;
        points.reserve(m_inputs.annotations.size());
        paths.reserve(m_inputs.annotations.size());
        for (const PerformanceAnnotation &annotation : m_inputs.annotations) {
            const qsizetype j = previous.value(annotation.id(), -1);
            // An entry is reused only if both id and payload match; an edited payload under the
            // same id is parsed again.
            if (j >= 0 && previousAnnotations[j].payload() == annotation.payload()) {
                points.append(m_points[j]);
                paths.append(std::move(m_paths[j]));
            } else {
                // Other kinds get an empty entry so that m_points keeps one entry per annotation
                // and shares its indexes.
                points.append(annotation.kind() == AnnotationKind::ink ? pointsFromPayload(annotation.payload())
                                                                      : QList<QList<QPointF>>());
                paths.append(std::nullopt);
            }
        }
        // Both lists must be replaced before recomputeShown runs, since it indexes m_points by the
        // new annotation positions.
        m_points = std::move(points);
        m_paths = std::move(paths);
    }
    // A forwarding gesture survives deactivation: event still routes its moves and release to
    // handleMouse, so the widget that received the press also receives its end.
    if (wasActive && !m_inputs.active && m_gesture != Gesture::forwarding)
        cancelStroke();
    applyInputAttributes();
    const QList<ShownInkStroke> before = m_shown;
    recomputeShown();
    // A scroll of a song without ink in view repaints nothing here.
    const auto same = [](const ShownInkStroke &a, const ShownInkStroke &b) {
        // Points need no comparison, because they change only with the annotations, which force a
        // repaint on their own.
        return a.annotationIndex == b.annotationIndex && a.strokeIndex == b.strokeIndex && a.shift == b.shift;
    };
    if (annotationsChanged || !std::equal(before.begin(), before.end(), m_shown.begin(), m_shown.end(), same))
        update();
}

void ReaderInkLayer::applyInputAttributes()
{
    // Inactive, every pointer goes to the song below; the eraser takes touches
    // as mouse presses so that a tap away from ink can be passed on.
    setAttribute(Qt::WA_TransparentForMouseEvents, !m_inputs.active);
    setAttribute(Qt::WA_AcceptTouchEvents, m_inputs.active && !m_inputs.eraser);
    if (m_inputs.active)
        setCursor(Qt::CrossCursor);
    else
        unsetCursor();
}

QString ReaderInkLayer::fingerprint() const
{
    return m_fingerprint;
}

void ReaderInkLayer::recomputeShown()
{
    // Must come first: inkStrokeShift below compares setlist strokes against this value, which
    // depends on the current layer size.
    m_fingerprint = annotationLayoutFingerprint(m_inputs.document, m_inputs.modeName, m_inputs.zoom, width(), height());
    m_shown.clear();
    for (qsizetype i = 0; i < m_inputs.annotations.size(); ++i) {
        const auto shift = inkStrokeShift(m_inputs.annotations[i], m_fingerprint, m_inputs.readingPosition,
                                          m_inputs.scrollFactor);
        if (!shift)
            continue;
        for (qsizetype s = 0; s < m_points[i].size(); ++s)
            m_shown.append({i, s, m_points[i][s], *shift});
    }
}

QList<ReaderInkLayer::CachedPath> &ReaderInkLayer::pathsOf(qsizetype annotationIndex)
{
    // The returned reference points into m_paths, so it must not be kept across setInputs, which
    // replaces that list, or a resize, which clears its entries.
    std::optional<QList<CachedPath>> &cached = m_paths[annotationIndex];
    if (!cached) {
        cached.emplace();
        for (const QList<QPointF> &stroke : m_points[annotationIndex]) {
            // Stroked once per layout: each frame only copies (or fills) the outline.
            QPainterPathStroker stroker(inkPen());
            // The shift is left out, so scrolling does not invalidate the outline. A stroke of
            // fewer than two points still gets an entry, with an empty path, to keep stroke
            // indexes aligned.
            QPainterPath path = stroker.createStroke(inkStrokePath(toPixels(stroke, size())));
            // The box of the control points encloses the whole outline and is cheaper to get than
            // exact bounds.
            const QRectF bounds = path.controlPointRect();
            cached->append({std::move(path), bounds, QImage(), QPointF()});
        }
    }
    return *cached;
}

void ReaderInkLayer::renderSprite(CachedPath &cached, double ratio)
{
    // Filling many outlines costs far more than copying their pixels, so a
    // stroke is rasterised once per layout; a very large one stays a path.
    const QRect rect = cached.bounds.toAlignedRect().adjusted(-1, -1, 1, 1);
    // A box of 600 by 400 gets a sprite (240000), one of 600 by 500 does not (300000). The wide
    // type keeps the product from overflowing for huge boxes.
    if (qint64(rect.width()) * rect.height() > maxSpriteArea)
        return;
    QImage sprite(rect.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    // Set before the painter opens, so drawing stays in logical coordinates: a box of 200 by 100
    // at ratio 2 fills a 400 by 200 image.
    sprite.setDevicePixelRatio(ratio);
    sprite.fill(Qt::transparent);
    QPainter painter(&sprite);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moves the box's corner to the image's origin; spriteOrigin records that corner so painting
    // can put the pixels back in place.
    painter.translate(-rect.topLeft());
    painter.fillPath(cached.path, QColor::fromRgba(inkColor));
    // The painter must let go of the image before it is moved into the cache.
    painter.end();
    cached.sprite = std::move(sprite);
    cached.spriteOrigin = rect.topLeft();
}

void ReaderInkLayer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Outlines and sprites are in pixels of the old size. Only the entries are cleared, not the
    // list, which must stay parallel to m_points; the fractional points remain valid.
    for (auto &cached : m_paths)
        cached.reset();
    // The size is part of the fingerprint, so strokes tied to a layout can appear or vanish here.
    recomputeShown();
}

void ReaderInkLayer::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    paintInk(painter, event->rect());
}

void ReaderInkLayer::paintInk(QPainter &painter, const QRect &clip)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(clip).adjusted(-inkMargin, -inkMargin, inkMargin, inkMargin);
    // Cached outlines already include the pen's width, so they are filled without a pen; stroking
    // them too would thicken the ink.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(inkColor));
    const double ratio = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    // Sprites hold device pixels and are only right for one ratio, for example after a move to
    // another screen. The outlines are in logical pixels and are kept.
    if (ratio != m_spriteRatio) {
        for (auto &paths : m_paths) {
            if (paths) {
                for (CachedPath &cached : *paths)
                    cached.sprite = QImage();
            }
        }
        m_spriteRatio = ratio;
    }
    for (const ShownInkStroke &stroke : m_shown) {
        CachedPath &cached = pathsOf(stroke.annotationIndex)[stroke.strokeIndex];
        if (cached.path.isEmpty())
            continue;
        // Shift 0.25 on a height of 800 moves the stroke 200 pixels down. Because only this offset
        // changes while scrolling, the sprites can be reused.
        const double dy = stroke.shift * height();
        if (!cached.bounds.translated(0, dy).intersects(area))
            continue;
        // Comes after the visibility test, so strokes out of view are not rasterised. An oversized
        // stroke still has no sprite afterwards and takes the path branch below.
        if (cached.sprite.isNull())
            renderSprite(cached, ratio);
        if (!cached.sprite.isNull()) {
            painter.drawImage(cached.spriteOrigin + QPointF(0, dy), cached.sprite);
        } else {
            painter.translate(0, dy);
            painter.drawPath(cached.path);
            // Undoes the translation, or it would add up over the following strokes.
            painter.translate(0, -dy);
        }
    }
    if (m_current.size() < 2)
        return;
    // The stroke in progress changes with each point, so it is drawn with the pen directly instead
    // of through a cached outline.
    painter.setPen(inkPen());
    painter.setBrush(Qt::NoBrush);
    // Only the pieces of the stroke being drawn that reach the clip, so a
    // long stroke costs no more per new point than a short one.
    const QList<QPointF> pixels = toPixels(m_current, size());
    QPainterPath visible;
    for (qsizetype i = 0; i < pixels.size(); ++i) {
        if (pieceBounds(pixels, i).intersects(area))
            addPiece(visible, pixels, i);
    }
    painter.drawPath(visible);
}

QRectF ReaderInkLayer::currentTailRect() const
{
    // Adding a point changes the pieces around the last three points.
    const qsizetype n = m_current.size();
    if (n < 2)
        return {};
    // With ten points this covers points 7 to 9: adding point 9 turns the line that ended at 8
    // into a curve and appends a new last line. The margin allows for the pen and its soft edge.
    const QList<QPointF> tail = toPixels(m_current.mid(std::max<qsizetype>(0, n - 3)), size());
    double left = tail[0].x(), right = left, top = tail[0].y(), bottom = top;
    for (const QPointF &p : tail) {
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom)).adjusted(-inkMargin, -inkMargin, inkMargin, inkMargin);
}

void ReaderInkLayer::beginStroke(QPointF position)
{
    m_gesture = Gesture::drawing;
    // A single point paints nothing, so no repaint is requested until the stroke is extended.
    m_current = {normalized(position, size())};
}

void ReaderInkLayer::extendStroke(QPointF position)
{
    // The handlers pass on moves without checking the gesture; this test is what makes them
    // harmless while erasing or scrolling.
    if (m_gesture != Gesture::drawing)
        return;
    m_current.append(normalized(position, size()));
    update(currentTailRect().toAlignedRect());
}

void ReaderInkLayer::endStroke()
{
    // The stroke and gesture are cleared before the callback runs, so a setInputs call made from
    // it meets a layer that is no longer drawing.
    const QList<QPointF> points = std::exchange(m_current, {});
    const bool drawing = m_gesture == Gesture::drawing;
    m_gesture = Gesture::none;
    if (!drawing)
        return;
    update();
    // A click or tap without movement has one point and is dropped.
    if (points.size() < 2 || !m_inputs.saveStroke)
        return;
    // Saving may set new inputs on this layer; it is called last.
    const auto save = m_inputs.saveStroke;
    // Copied because new inputs set during the save can replace m_fingerprint, and the stroke
    // belongs to the layout it was drawn on.
    const QString fingerprint = m_fingerprint;
    runScreenAction(this, QStringLiteral("reader-ink-save"), [&] { save(points, fingerprint); });
}

void ReaderInkLayer::cancelStroke()
{
    if (!m_current.isEmpty())
        update();
    m_current.clear();
    // Goes to scrolling rather than none, so the rest of the same press cannot extend or restart a
    // stroke. Callers that want a fresh start set none themselves.
    if (m_gesture == Gesture::drawing)
        m_gesture = Gesture::scrolling;
}

void ReaderInkLayer::requestScroll(QPointF offset)
{
    if (!m_inputs.scroll || offset.isNull())
        return;
    // Copied because the callback may lead to setInputs, which would replace the function while it
    // runs.
    const auto scroll = m_inputs.scroll;
    runScreenAction(this, QStringLiteral("reader-ink-scroll"), [&] { scroll(offset); });
}

bool ReaderInkLayer::eraseAt(QPointF position)
{
    const auto hit = inkAnnotationAt(m_shown, position, size());
    if (!hit)
        return false;
    if (m_inputs.erase) {
        const auto erase = m_inputs.erase;
        // The index is valid because m_shown is rebuilt whenever the annotations change. The copy
        // outlives a change of the list made by the callback.
        const PerformanceAnnotation annotation = m_inputs.annotations[*hit];
        runScreenAction(this, QStringLiteral("reader-ink-erase"), [&] { erase(annotation); });
    }
    // A hit counts even without an erase callback, so the press is not passed on to the song.
    return true;
}

QWidget *ReaderInkLayer::widgetBelow(QPointF position)
{
    QWidget *parent = parentWidget();
    if (!parent)
        return nullptr;
    // The layer steps aside for a moment so that the search finds what it covers.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    QWidget *below = parent->childAt(mapToParent(position).toPoint());
    setAttribute(Qt::WA_TransparentForMouseEvents, !m_inputs.active);
    return below ? below : parent;
}

void ReaderInkLayer::forwardMouse(QMouseEvent *event)
{
    // The guarded pointer turns null if the target is destroyed during the gesture; the remaining
    // events are then dropped.
    if (!m_forwardTarget)
        return;
    const QPointF global = event->globalPosition();
    // The local position is mapped afresh for the target, while the global position, buttons,
    // modifiers and device stay as received.
    QMouseEvent copy(event->type(), m_forwardTarget->mapFromGlobal(global), event->scenePosition(), global,
                     event->button(), event->buttons(), event->modifiers(), event->pointingDevice());
    QCoreApplication::sendEvent(m_forwardTarget, &copy);
}

bool ReaderInkLayer::handleMouse(QMouseEvent *event)
{
    const QPointF position = event->position();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (m_inputs.eraser) {
            // Once a press is being forwarded, presses of further buttons go to the same target
            // without trying to erase, so that widget sees one unbroken sequence.
            if (m_gesture == Gesture::forwarding || !eraseAt(position)) {
                if (m_gesture != Gesture::forwarding)
                    m_forwardTarget = widgetBelow(position);
                m_gesture = Gesture::forwarding;
                forwardMouse(event);
            } else {
                // Erasing happens on the press only; dragging on reaches extendStroke, which
                // ignores it.
                m_gesture = Gesture::erasing;
            }
            return true;
        }
        if (event->button() == Qt::LeftButton && m_gesture == Gesture::none)
            beginStroke(position);
        return true;
    case QEvent::MouseMove:
        if (m_gesture == Gesture::forwarding)
            forwardMouse(event);
        else if (event->buttons() & Qt::LeftButton)
            extendStroke(position);
        return true;
    case QEvent::MouseButtonRelease:
        if (m_gesture == Gesture::forwarding) {
            forwardMouse(event);
            // With several buttons down, the target is kept until the last one is up.
            if (event->buttons() == Qt::NoButton) {
                m_gesture = Gesture::none;
                m_forwardTarget = nullptr;
            }
        } else if (event->buttons() == Qt::NoButton) {
            // A stroke likewise ends only when no button remains pressed.
            if (m_gesture == Gesture::drawing)
                endStroke();
            else
                m_gesture = Gesture::none;
        }
        return true;
    default:
        return false;
    }
}

bool ReaderInkLayer::handleTablet(QTabletEvent *event)
{
    // With the eraser the pen works as a mouse, so a press away from ink is passed on.
    if (m_inputs.eraser) {
        // Qt turns a tablet event that is left unaccepted into a mouse event, which then arrives
        // in handleMouse.
        event->ignore();
        return true;
    }
    switch (event->type()) {
    case QEvent::TabletPress:
        if (m_gesture == Gesture::none)
            beginStroke(event->position());
        break;
    case QEvent::TabletMove:
        // Either a pressed button or pressure counts as contact, so a hovering pen adds no points.
        if (event->buttons() != Qt::NoButton || event->pressure() > 0)
            extendStroke(event->position());
        break;
    case QEvent::TabletRelease:
        if (m_gesture == Gesture::drawing)
            endStroke();
        else
            m_gesture = Gesture::none;
        break;
    default:
        return false;
    }
    event->accept();
    return true;
}

bool ReaderInkLayer::handleTouch(QTouchEvent *event)
{
    const auto &points = event->points();
    QPointF focal;
    qsizetype down = 0;
    for (const QEventPoint &point : points) {
        // A lifted finger is still listed in the event that reports it; counting it would distort
        // both the focal point and the finger count.
        if (point.state() == QEventPoint::Released)
            continue;
        focal += point.position();
        ++down;
    }
    // When every finger has lifted there is nothing to average and the division would be by zero.
    if (down > 0)
        focal /= double(down);
    switch (event->type()) {
    case QEvent::TouchBegin:
        if (down == 1) {
            beginStroke(focal);
        } else {
            m_gesture = Gesture::scrolling; // two fingers from the start draw nothing
        }
        m_lastFocal = focal;
        m_lastPointCount = down;
        break;
    case QEvent::TouchUpdate:
        if (down == 1) {
            // After a two-finger scroll the gesture is still scrolling, so the finger that stays
            // down draws nothing.
            extendStroke(focal);
        } else if (down > 1) {
            if (m_gesture != Gesture::scrolling) {
                // A second finger discards the stroke begun by the first instead of saving it.
                cancelStroke();
                m_gesture = Gesture::scrolling;
            }
            // A finger added or lifted moves the focal point without any scrolling.
            if (down == m_lastPointCount)
                requestScroll(m_lastFocal - focal);
            // Updated even when no scroll was sent, so the next move is measured from the new set
            // of fingers. If the focal point goes from (120,230) to (120,210), the request is
            // (0,20).
            m_lastFocal = focal;
        }
        m_lastPointCount = down;
        break;
    case QEvent::TouchEnd:
        if (m_gesture == Gesture::drawing)
            endStroke();
        else
            m_gesture = Gesture::none;
        break;
    case QEvent::TouchCancel:
        cancelStroke();
        // cancelStroke may leave the gesture at scrolling; the touch sequence is over, so it is
        // reset for the next press.
        m_gesture = Gesture::none;
        break;
    default:
        return false;
    }
    event->accept();
    return true;
}

void ReaderInkLayer::handleWheel(QWheelEvent *event)
{
    // A trackpad pan (a phased scroll) ends the stroke being drawn without saving it.
    if (event->phase() != Qt::NoScrollPhase && m_gesture == Gesture::drawing) {
        cancelStroke();
        m_gesture = Gesture::none;
    }
    QPointF delta;
    // Exact pixel distances are preferred where the device supplies them; otherwise angles are
    // converted. One notch of 120 with 3 lines per notch gives 120 / 120 * 3 * 20 = 60 pixels.
    if (!event->pixelDelta().isNull()) {
        delta = event->pixelDelta();
    } else {
        // As far as a scroll area moves for one notch.
        delta = QPointF(event->angleDelta()) / 120.0 * QApplication::wheelScrollLines() * 20.0;
    }
    event->accept();
    // Turning the wheel up gives a positive delta, so the sign flips to match the touch
    // convention, where a positive offset moves further into the song.
    requestScroll(-delta);
}

bool ReaderInkLayer::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        // Forwarding is let through while inactive so that a press already handed on still gets
        // its release.
        if (m_inputs.active || m_gesture == Gesture::forwarding)
            return handleMouse(static_cast<QMouseEvent *>(event));
        break;
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
        if (m_inputs.active)
            return handleTablet(static_cast<QTabletEvent *>(event));
        break;
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        // With the eraser, touches go to the base class instead, and handling continues with the
        // mouse events Qt makes from them.
        if (m_inputs.active && !m_inputs.eraser)
            return handleTouch(static_cast<QTouchEvent *>(event));
        break;
    case QEvent::Wheel:
        if (m_inputs.active) {
            handleWheel(static_cast<QWheelEvent *>(event));
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

} // namespace marvola
