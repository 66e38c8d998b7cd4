/*
 * Draws the small glyphs of the annotation layer as vector shapes and packs them into icons. The
 * paint function maps a 24-unit grid onto the caller's rectangle and draws one glyph there; the
 * icon function calls it on transparent pixmaps at two densities. Nothing is kept between calls,
 * and the painter gets its own state back at the end.
 */
#include "app/features/reader/annotation_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace marvola {

void paintAnnotationGlyph(QPainter &painter, const QRectF &rect, AnnotationGlyph glyph, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 24-unit grid scaled into the rectangle.
    const double side = std::min(rect.width(), rect.height());
    // The grid is centred on the shorter side: a 40 by 20 rectangle at the origin gives side 20,
    // an offset of (10, 0) and a scale of 20/24. Translating comes before scaling so that the
    // offset stays in the caller's units.
    painter.translate(rect.center() - QPointF(side / 2, side / 2));
    painter.scale(side / 24.0, side / 24.0);
    // The width is in grid units and scales with the glyph: 2 units come out 1.5 wide at size 18.
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (glyph) {
    case AnnotationGlyph::read: {
        // An open book.
        QPainterPath book;
        book.moveTo(12, 7);
        book.cubicTo(9, 5, 5, 5, 3, 6);
        book.lineTo(3, 19);
        book.cubicTo(5, 18, 9, 18, 12, 20);
        book.cubicTo(15, 18, 19, 18, 21, 19);
        book.lineTo(21, 6);
        book.cubicTo(19, 5, 15, 5, 12, 7);
        // From the top of the fold down to its foot: this last line is the spine.
        book.lineTo(12, 20);
        painter.drawPath(book);
        break;
    }
    case AnnotationGlyph::note: {
        // A speech box with two lines of text.
        QPainterPath box;
        box.addRoundedRect(QRectF(3, 4, 18, 13), 2.5, 2.5);
        painter.drawPath(box);
        painter.drawLine(QPointF(7, 17), QPointF(6, 21));
        painter.drawLine(QPointF(6, 21), QPointF(11, 17));
        painter.drawLine(QPointF(7, 8.5), QPointF(17, 8.5));
        painter.drawLine(QPointF(7, 12.5), QPointF(14, 12.5));
        break;
    }
    case AnnotationGlyph::highlight: {
        // A marker over a thick stroke.
        painter.drawPolygon(QPolygonF({QPointF(14, 3), QPointF(20, 9), QPointF(11, 18), QPointF(5, 12)}));
        painter.drawLine(QPointF(5, 12), QPointF(4, 16));
        painter.drawLine(QPointF(4, 16), QPointF(8, 17));
        QPen thick(color, 3.0, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(thick);
        painter.drawLine(QPointF(3, 21.5), QPointF(21, 21.5));
        break;
    }
    case AnnotationGlyph::ink: {
        // A pen and a squiggle.
        painter.drawPolygon(QPolygonF({QPointF(16, 3), QPointF(21, 8), QPointF(10, 19), QPointF(5, 19), QPointF(5, 14)}));
        painter.drawLine(QPointF(13.5, 5.5), QPointF(18.5, 10.5));
        QPainterPath squiggle;
        squiggle.moveTo(3, 22);
        squiggle.cubicTo(6, 20, 8, 23, 11, 22);
        painter.drawPath(squiggle);
        break;
    }
    case AnnotationGlyph::eraser: {
        // A tilted eraser on a base line.
        painter.drawPolygon(QPolygonF({QPointF(14, 3), QPointF(21, 10), QPointF(11, 20), QPointF(7, 20), QPointF(3, 16)}));
        painter.drawLine(QPointF(8.5, 8.5), QPointF(15.5, 15.5));
        painter.drawLine(QPointF(11, 21), QPointF(21, 21));
        break;
    }
    case AnnotationGlyph::lock: {
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(5, 11, 14, 10), 2, 2);
        // The body is filled, but the shackle must stay an outline; with the brush left on, its
        // open path would be filled too.
        painter.setBrush(Qt::NoBrush);
        QPainterPath shackle;
        shackle.moveTo(8, 11);
        shackle.lineTo(8, 8);
        // The arc's box has its centre at (12, 8), so 180 degrees is the point (8, 8) the line has
        // just reached. The negative sweep runs clockwise over the top to (16, 8).
        shackle.arcTo(QRectF(8, 3.5, 8, 9), 180, -180);
        shackle.lineTo(16, 11);
        painter.drawPath(shackle);
        break;
    }
    case AnnotationGlyph::group: {
        // Two people.
        painter.setBrush(color);
        painter.drawEllipse(QPointF(9, 8), 3.2, 3.2);
        painter.drawEllipse(QPointF(17, 9), 2.6, 2.6);
        QPainterPath front;
        front.moveTo(3, 20);
        front.cubicTo(3, 14, 15, 14, 15, 20);
        front.closeSubpath();
        painter.drawPath(front);
        QPainterPath back;
        back.moveTo(16, 14.5);
        back.cubicTo(19, 14, 22, 16, 22, 19);
        back.lineTo(17, 19);
        // The path is left open: the brush fills it as if closed, but the pen draws no edge on the
        // side towards the front figure.
        painter.drawPath(back);
        break;
    }
    }
    painter.restore();
}

QIcon annotationIcon(AnnotationGlyph glyph, const QColor &color, int size)
{
    QIcon icon;
    // Sharp on high-density screens too.
    for (const double ratio : {1.0, 2.0}) {
        // Size 18 gives pixmaps of 18 and 36 pixels. With the ratio set before the painter opens,
        // both are painted in the same 18-unit coordinates.
        QPixmap pixmap(QSize(size, size) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintAnnotationGlyph(painter, QRectF(0, 0, size, size), glyph, color);
        // Painting has to end before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace marvola
