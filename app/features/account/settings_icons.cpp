/*
 * Draws the settings icons in code instead of loading image files. Each shape is laid out on a 24
 * by 24 grid with y pointing down, and settingsIconPixmap scales that grid to the wanted size
 * before one switch paints the shape. The icon and label builders both go through that function,
 * so a shape is defined in a single place. The colour is baked into the pixels, so a new colour
 * needs a new pixmap.
 */
#include "app/features/account/settings_icons.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace marvola {

namespace {

// The width is in grid units and shrinks or grows with the icon: 2.0 on a 16 pixel icon gives a
// line of about 1.33 pixels.
QPen roundPen(const QColor &color, qreal width = 2.0)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Scales around the grid centre, then shifts by dx, so a point x lands at 12 + dx + (x - 12) *
// scale. The pen and brush are set before save() and therefore stay in force after the call.
void paintPerson(QPainter &p, const QColor &color, qreal dx = 0, qreal scale = 1.0)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.save();
    p.translate(12 + dx, 12);
    p.scale(scale, scale);
    p.translate(-12, -12);
    p.drawEllipse(QPointF(12, 8), 4, 4);
    QPainterPath body;
    body.moveTo(4, 20);
    body.cubicTo(4, 14, 20, 14, 20, 20);
    body.closeSubpath();
    p.drawPath(body);
    p.restore();
}

void paintGroup(QPainter &p, const QColor &color)
{
    QColor behind = color;
    // This replaces the alpha of the given colour rather than multiplying it.
    behind.setAlphaF(0.55);
    paintPerson(p, behind, 5, 0.8);
    paintPerson(p, color, -3, 0.9);
}

void paint(QPainter &p, SettingsIcon icon, const QColor &color)
{
    // There is no default branch: a value without a case paints nothing and leaves the pixmap
    // transparent. Each case sets its own pen and brush, so none depends on what was drawn before.
    switch (icon) {
    case SettingsIcon::person: paintPerson(p, color); break;
    case SettingsIcon::group: paintGroup(p, color); break;
    case SettingsIcon::checked: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 12), 10, 10);
        // The tick is white whatever colour was asked for, so a white icon would hide it.
        p.setPen(roundPen(Qt::white, 2.4));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF{QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 8.5)});
        break;
    }
    case SettingsIcon::unchecked:
        p.setPen(roundPen(color, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(12, 12), 9, 9);
        break;
    case SettingsIcon::send: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        QPainterPath plane;
        plane.moveTo(3, 20);
        plane.lineTo(22, 12);
        plane.lineTo(3, 4);
        plane.lineTo(3, 10.5);
        // These three points cut a narrow notch into the left edge, which gives the plane its
        // fold.
        plane.lineTo(15, 12);
        plane.lineTo(3, 13.5);
        plane.closeSubpath();
        p.drawPath(plane);
        break;
    }
    case SettingsIcon::error: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        QPainterPath mark;
        mark.addEllipse(QPointF(12, 12), 10, 10);
        QPainterPath cut;
        cut.addRoundedRect(QRectF(10.8, 6, 2.4, 8), 1.2, 1.2);
        cut.addEllipse(QPointF(12, 17), 1.4, 1.4);
        // The bar and dot are holes, so the background shows through them, unlike the white tick
        // of the checked icon.
        p.drawPath(mark.subtracted(cut));
        break;
    }
    case SettingsIcon::edit: {
        p.setPen(roundPen(color, 2));
        p.setBrush(Qt::NoBrush);
        QPainterPath pencil;
        pencil.moveTo(4, 20);
        pencil.lineTo(5, 15.5);
        pencil.lineTo(15.5, 5);
        pencil.lineTo(19, 8.5);
        pencil.lineTo(8.5, 19);
        pencil.closeSubpath();
        p.drawPath(pencil);
        p.drawLine(QPointF(13, 7.5), QPointF(16.5, 11));
        break;
    }
    case SettingsIcon::refresh: {
        p.setPen(roundPen(color, 2));
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // The arc runs from 60 to 340 degrees, leaving a gap on the right; the arrowhead below
        // sits on its start, near (16, 5).
        p.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 280 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPolygon(QPolygonF{QPointF(13, 2), QPointF(19, 5.5), QPointF(13.5, 9.5)});
        break;
    }
    case SettingsIcon::bug: {
        p.setPen(roundPen(color, 1.8));
        p.setBrush(color);
        p.drawEllipse(QRectF(7.5, 8, 9, 12));
        p.drawEllipse(QPointF(12, 6.5), 2.5, 2.5);
        p.setBrush(Qt::NoBrush);
        for (qreal y : {11.0, 14.5, 18.0}) {
            p.drawLine(QPointF(7.5, y), QPointF(4, y - 1.5));
            p.drawLine(QPointF(16.5, y), QPointF(20, y - 1.5));
        }
        break;
    }
    case SettingsIcon::diagnostics: {
        p.setPen(roundPen(color, 2));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF{QPointF(2, 13), QPointF(7, 13), QPointF(10, 5), QPointF(14, 19), QPointF(17, 11),
                                 QPointF(22, 11)});
        break;
    }
    case SettingsIcon::logout: {
        p.setPen(roundPen(color, 2));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF{QPointF(11, 4), QPointF(4, 4), QPointF(4, 20), QPointF(11, 20)});
        p.drawLine(QPointF(9, 12), QPointF(20, 12));
        p.drawPolyline(QPolygonF{QPointF(16, 8), QPointF(20, 12), QPointF(16, 16)});
        break;
    }
    case SettingsIcon::web: {
        p.setPen(roundPen(color, 1.8));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawEllipse(QRectF(8, 3, 8, 18));
        p.drawLine(QPointF(3, 12), QPointF(21, 12));
        break;
    }
    case SettingsIcon::progress: {
        // A still spinner: three quarters of a ring.
        p.setPen(roundPen(color, 2.6));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(4, 4, 16, 16), 90 * 16, 270 * 16);
        break;
    }
    case SettingsIcon::deleteForever: {
        p.setPen(roundPen(color, 2));
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(4, 6), QPointF(20, 6));
        p.drawLine(QPointF(9.5, 3.5), QPointF(14.5, 3.5));
        p.drawPolyline(QPolygonF{QPointF(6, 6), QPointF(7, 21), QPointF(17, 21), QPointF(18, 6)});
        p.drawLine(QPointF(10, 10), QPointF(14, 16));
        p.drawLine(QPointF(14, 10), QPointF(10, 16));
        break;
    }
    }
}

} // namespace

QPixmap settingsIconPixmap(SettingsIcon icon, int size, const QColor &color, qreal devicePixelRatio)
{
    // The pixmap holds physical pixels: size 16 at ratio 2 allocates 32 by 32. The ratio must be
    // set before the painter opens, so that painting works in logical units and the scale below
    // needs only size / 24.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap has undefined content, so it must be cleared before painting.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 24.0, size / 24.0);
    paint(painter, icon, color);
    return pixmap;
}

QIcon settingsIcon(SettingsIcon icon, const QColor &color)
{
    // Holds each size at ratios 1 and 2, so common sizes need no enlarging on high density
    // screens.
    QIcon result;
    for (int size : {16, 20, 24, 32}) {
        result.addPixmap(settingsIconPixmap(icon, size, color, 1.0));
        result.addPixmap(settingsIconPixmap(icon, size, color, 2.0));
    }
    return result;
}

// The label has no parent; the caller must give it one or delete it.
QLabel *settingsIconLabel(SettingsIcon icon, int size, const QColor &color)
{
    auto *label = new QLabel;
    label->setPixmap(settingsIconPixmap(icon, size, color));
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace marvola
