#pragma once

// Small line icons of the annotation layer, painted rather than taken from a
// font, so they look the same on every machine and follow the theme colour.

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace marvola {

enum class AnnotationGlyph { read, note, highlight, ink, eraser, lock, group };

void paintAnnotationGlyph(QPainter &painter, const QRectF &rect, AnnotationGlyph glyph, const QColor &color);
QIcon annotationIcon(AnnotationGlyph glyph, const QColor &color, int size = 18);

} // namespace marvola
