/*
 * Draws the account screens' pictures with QPainter and returns them as a pixmap, an icon or a
 * label. The pixmap function does the drawing: it prepares a transparent surface, scales the
 * painter from the 24-unit box to the wanted size and picks the paint function for the picture.
 * The icon and label builders call it with their own sizes and pixel ratios.
 */
#include "app/features/account/account_icons.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace marvola {

namespace {

// Every icon is drawn in a 24 x 24 box.
QPainterPath cloudPath()
{
    // A flat base with a small bump on the left and a large one on the right.
    QPainterPath cloud;
    // Qt puts 270 degrees at the bottom of an ellipse, and a negative sweep runs clockwise. The
    // first ellipse is centred on (6.5, 14.5) with radius 4.5, so its arc begins at (6.5, 19) and
    // climbs the left side to (6.5, 10). The last arc ends at (18, 19), so closing the path draws
    // the flat base.
    cloud.moveTo(6.5, 19);
    cloud.arcTo(QRectF(2, 10, 9, 9), 270, -180);
    cloud.arcTo(QRectF(6, 4, 11, 11), 160, -150);
    cloud.arcTo(QRectF(14, 10, 8, 9), 100, -190);
    cloud.closeSubpath();
    return cloud;
}

void paintMusicLibrary(QPainter &painter, const QColor &color)
{
    // A stack of two sheets, the front one carrying a note.
    QPen pen(color, 2);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath back;
    back.moveTo(3, 7);
    back.lineTo(3, 19);
    back.quadTo(3, 21, 5, 21);
    back.lineTo(17, 21);
    painter.drawPath(back);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    QPainterPath front;
    front.addRoundedRect(QRectF(6, 2, 16, 16), 2.5, 2.5);
    QPainterPath note;
    note.addEllipse(QRectF(9.5, 11, 5, 4.4));
    note.addRect(QRectF(13, 5, 1.6, 8.5));
    note.addRect(QRectF(13, 5, 5, 2));
    // Head, stem and flag overlap, and the default odd-even rule would leave holes there, so they
    // are merged before being cut out of the sheet.
    painter.drawPath(front.subtracted(note.simplified()));
}

void paintCloudOff(QPainter &painter, const QColor &color)
{
    QPen pen(color, 2);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(cloudPath());
    // The slash cuts a gap into the cloud so that both read at small sizes.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    // The eraser is 4.5 wide and the slash 2, which leaves a gap of 1.25 on each side. It clears
    // the target itself, so the picture needs a surface of its own.
    painter.setPen(QPen(Qt::transparent, 4.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(3.5, 3.5), QPointF(20.5, 20.5));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setPen(pen);
    painter.drawLine(QPointF(3.5, 3.5), QPointF(20.5, 20.5));
}

void paintEye(QPainter &painter, const QColor &color, bool crossed)
{
    QPen pen(color, 1.8);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath outline;
    outline.moveTo(2, 12);
    outline.quadTo(12, 2, 22, 12);
    outline.quadTo(12, 22, 2, 12);
    painter.drawPath(outline);
    painter.setBrush(color);
    painter.drawEllipse(QPointF(12, 12), 3, 3);
    if (crossed)
        painter.drawLine(QPointF(4, 4), QPointF(20, 20));
}

} // namespace

QPixmap accountIconPixmap(AccountIcon icon, int size, const QColor &color, qreal devicePixelRatio)
{
    // Size 24 at ratio 2 gives 48 x 48 device pixels. A new pixmap's content is undefined, so it
    // must be filled before painting.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 24.0, size / 24.0);
    switch (icon) {
    case AccountIcon::musicLibrary: paintMusicLibrary(painter, color); break;
    case AccountIcon::cloudOff: paintCloudOff(painter, color); break;
    case AccountIcon::eye: paintEye(painter, color, false); break;
    case AccountIcon::eyeOff: paintEye(painter, color, true); break;
    }
    return pixmap;
}

QIcon accountIcon(AccountIcon icon, const QColor &color)
{
    QIcon result;
    for (int size : {16, 20, 24, 32})
        result.addPixmap(accountIconPixmap(icon, size, color));
    for (int size : {16, 20, 24, 32})
        result.addPixmap(accountIconPixmap(icon, size, color, 2.0));
    return result;
}

QLabel *accountIconLabel(AccountIcon icon, int size, const QColor &color)
{
    auto *label = new QLabel;
    label->setPixmap(accountIconPixmap(icon, size, color, 2.0));
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace marvola
