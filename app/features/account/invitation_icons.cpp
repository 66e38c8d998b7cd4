/*
 * Paints icons from vector shapes in any colour and size. The paint functions for single icons
 * share a grid of 24 by 24 units; invitationIconPixmap() prepares a transparent pixmap, scales the
 * painter to that grid and picks the function, and the icon and label helpers build on it.
 * ButtonProgress works with progressIcon() instead: a timer turns an arc through eight positions
 * in place of the button's own icon, which is saved at the start and put back at the end.
 */
#include "app/features/account/invitation_icons.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace marvola {

namespace {

// Widths are in grid units and scale with the icon: 2.0 becomes 4 pixels when 24 units are drawn
// on 48.
QPen outlinePen(const QColor &color, qreal width = 2.0)
{
    QPen pen(color, width);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

void paintEnvelope(QPainter &painter, const QColor &color)
{
    painter.setPen(outlinePen(color));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(3, 5.5, 18, 13), 2, 2);
    QPainterPath flap;
    flap.moveTo(3.5, 7);
    flap.lineTo(12, 13);
    flap.lineTo(20.5, 7);
    painter.drawPath(flap);
}

// Moves and turns the painter without restoring it, which works because each pixmap gets its own
// painter and a single icon.
void paintLink(QPainter &painter, const QColor &color)
{
    // Two rounded links at 45 degrees, overlapping in the middle.
    painter.setPen(outlinePen(color, 2.2));
    painter.setBrush(Qt::NoBrush);
    painter.translate(12, 12);
    painter.rotate(-45);
    // In the turned system the links span -10 to 1 and -1 to 10, so they share 2 units. A radius
    // of 3.5, half the height, makes the ends full half circles.
    painter.drawRoundedRect(QRectF(-10, -3.5, 11, 7), 3.5, 3.5);
    painter.drawRoundedRect(QRectF(-1, -3.5, 11, 7), 3.5, 3.5);
}

void paintGroup(QPainter &painter, const QColor &color)
{
    // Two people, the one in front larger, with a small gear for management.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QPointF(9, 8), 3.5, 3.5);
    QPainterPath body;
    body.moveTo(2, 20);
    body.cubicTo(2, 14, 16, 14, 16, 20);
    body.closeSubpath();
    painter.drawPath(body);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(outlinePen(color, 1.8));
    // Angles are in sixteenths of a degree, counterclockwise from three o'clock. The arc starts at
    // the top and runs 250 degrees clockwise, which leaves the gap on the left, beside the head in
    // front.
    painter.drawArc(QRectF(13.5, 4.5, 6, 6), 90 * 16, -250 * 16);
    painter.drawEllipse(QPointF(19, 17), 2.2, 2.2);
    for (int spoke = 0; spoke < 6; ++spoke) {
        // Saving and restoring keeps the turns from adding up. Each tooth starts again from the
        // gear's centre and reaches from 3.2 to 4.2 units, outside the ring of radius 2.2.
        painter.save();
        painter.translate(19, 17);
        painter.rotate(spoke * 60);
        painter.drawLine(QPointF(0, 3.2), QPointF(0, 4.2));
        painter.restore();
    }
}

// The short hand ends 3.5 right of and 2 below the centre, so the clock shows four o'clock.
void paintClock(QPainter &painter, const QColor &color)
{
    painter.setPen(outlinePen(color));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(12, 12), 9, 9);
    painter.drawLine(QPointF(12, 12), QPointF(12, 7));
    painter.drawLine(QPointF(12, 12), QPointF(15.5, 14));
}

void paintSend(QPainter &painter, const QColor &color)
{
    // A paper plane pointing right.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    QPainterPath plane;
    plane.moveTo(3, 20);
    plane.lineTo(21, 12);
    plane.lineTo(3, 4);
    // These three points cut a narrow wedge into the left edge, which reads as the fold of the
    // paper.
    plane.lineTo(3, 10.5);
    plane.lineTo(15, 12);
    plane.lineTo(3, 13.5);
    plane.closeSubpath();
    painter.drawPath(plane);
}

void paintCopy(QPainter &painter, const QColor &color)
{
    painter.setPen(outlinePen(color, 1.8));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(8.5, 7.5, 11, 13), 2, 2);
    // Only the top and left edges of the sheet behind are drawn; the rest would be covered by the
    // one in front.
    QPainterPath back;
    back.moveTo(15.5, 4);
    back.lineTo(6.5, 4);
    back.quadTo(4.5, 4, 4.5, 6);
    back.lineTo(4.5, 17);
    painter.drawPath(back);
}

void paintShare(QPainter &painter, const QColor &color)
{
    painter.setPen(outlinePen(color, 1.8));
    painter.drawLine(QPointF(7, 12), QPointF(17, 6));
    painter.drawLine(QPointF(7, 12), QPointF(17, 18));
    // The dots come after the lines and cover their ends. Without switching the pen off, its
    // outline would make them larger.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (const QPointF &centre : {QPointF(6, 12), QPointF(18, 5.5), QPointF(18, 18.5)})
        painter.drawEllipse(centre, 3, 3);
}

void paintRefresh(QPainter &painter, const QColor &color)
{
    painter.setPen(outlinePen(color));
    painter.setBrush(Qt::NoBrush);
    // Starts at 60 degrees and runs 280 counterclockwise to 340, leaving a gap of 80 degrees on
    // the right. The arrow head below sits on the starting end.
    painter.drawArc(QRectF(4.5, 4.5, 15, 15), 60 * 16, 280 * 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    QPainterPath head;
    head.moveTo(13, 2.5);
    head.lineTo(19.5, 5.5);
    head.lineTo(14, 10);
    head.closeSubpath();
    painter.drawPath(head);
}

void paintBlock(QPainter &painter, const QColor &color)
{
    painter.setPen(outlinePen(color));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(12, 12), 8.5, 8.5);
    // The ends lie about 8.49 units from the centre, so the stroke just meets the ring of radius
    // 8.5.
    painter.drawLine(QPointF(6, 6), QPointF(18, 18));
}

void paintMore(QPainter &painter, const QColor &color)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (qreal y : {5.0, 12.0, 19.0})
        painter.drawEllipse(QPointF(12, y), 2, 2);
}

void paintBack(QPainter &painter, const QColor &color)
{
    painter.setPen(outlinePen(color, 2.2));
    painter.drawLine(QPointF(4.5, 12), QPointF(20, 12));
    QPainterPath head;
    head.moveTo(11, 5);
    head.lineTo(4, 12);
    head.lineTo(11, 19);
    painter.drawPath(head);
}

} // namespace

// Here size is in logical pixels. A size of 16 at a ratio of 2 gives a pixmap of 32 by 32 device
// pixels, while the painter still sees 16 units, scaled by 16 / 24 to the grid.
QPixmap invitationIconPixmap(InvitationIcon icon, int size, const QColor &color, qreal devicePixelRatio)
{
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    // The ratio must be set before the painter starts on the pixmap, and the fill is needed
    // because a new pixmap has undefined contents.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 24.0, size / 24.0);
    switch (icon) {
    case InvitationIcon::envelope: paintEnvelope(painter, color); break;
    case InvitationIcon::link: paintLink(painter, color); break;
    case InvitationIcon::group: paintGroup(painter, color); break;
    case InvitationIcon::clock: paintClock(painter, color); break;
    case InvitationIcon::send: paintSend(painter, color); break;
    case InvitationIcon::copy: paintCopy(painter, color); break;
    case InvitationIcon::share: paintShare(painter, color); break;
    case InvitationIcon::refresh: paintRefresh(painter, color); break;
    case InvitationIcon::block: paintBlock(painter, color); break;
    case InvitationIcon::more: paintMore(painter, color); break;
    case InvitationIcon::back: paintBack(painter, color); break;
    }
    return pixmap;
}

// Holds four sizes in two densities, so Qt can choose a close match instead of enlarging a small
// one.
QIcon invitationIcon(InvitationIcon icon, const QColor &color)
{
    QIcon result;
    for (qreal ratio : {1.0, 2.0}) {
        for (int size : {16, 20, 24, 32})
            result.addPixmap(invitationIconPixmap(icon, size, color, ratio));
    }
    return result;
}

// The pixmap is always drawn at double density; a size of 40 holds 80 by 80 pixels in a label
// fixed at 40 by 40.
QLabel *invitationIconLabel(InvitationIcon icon, int size, const QColor &color)
{
    auto *label = new QLabel;
    label->setPixmap(invitationIconPixmap(icon, size, color, 2.0));
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QIcon progressIcon(const QColor &color, int step)
{
    QIcon result;
    for (qreal ratio : {1.0, 2.0}) {
        for (int size : {16, 20}) {
            QPixmap pixmap(QSize(size, size) * ratio);
            pixmap.setDevicePixelRatio(ratio);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.scale(size / 24.0, size / 24.0);
            painter.setPen(outlinePen(color, 2.6));
            // Each step moves the start 45 degrees clockwise: step 0 begins at 90, step 1 at 45,
            // and step 8 equals step 0. The arc covers 270 degrees, so the open quarter appears to
            // turn.
            painter.drawArc(QRectF(4, 4, 16, 16), (90 - 45 * (step % 8)) * 16, 270 * 16);
            // Painting ends before the pixmap is handed to the icon, as copies of a pixmap share
            // its data.
            painter.end();
            // The same pixmap in every mode: a busy button is disabled, and
            // the greyed-out form of a thin arc would all but disappear.
            for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active})
                result.addPixmap(pixmap, mode);
        }
    }
    return result;
}

// Becomes a child of the button and is deleted with it, so callers need not free it.
ButtonProgress::ButtonProgress(QAbstractButton *button, QColor color)
    : QObject(button)
    , m_button(button)
    , m_color(color)
    , m_timer(new QTimer(this))
{
    // Eight steps of 90 ms make one turn in 720 ms.
    m_timer->setInterval(90);
    connect(m_timer, &QTimer::timeout, this, &ButtonProgress::advance);
    button->setProperty("showsProgress", false);
}

// Callers may repeat the same value freely, as a form does on each redraw. Without the early
// return, a second true would save the progress arc as the button's own icon.
void ButtonProgress::setRunning(bool running)
{
    if (running == m_running || !m_button)
        return;
    m_running = running;
    m_button->setProperty("showsProgress", running);
    if (running) {
        // An icon set on the button while the progress runs is lost: the next step overwrites it,
        // and stopping restores the one saved here.
        m_icon = m_button->icon();
        m_step = 0;
        m_button->setIcon(progressIcon(m_color, m_step));
        m_timer->start();
    } else {
        m_timer->stop();
        m_button->setIcon(m_icon);
    }
}

void ButtonProgress::advance()
{
    if (!m_button)
        return;
    m_step = (m_step + 1) % 8;
    m_button->setIcon(progressIcon(m_color, m_step));
}

} // namespace marvola
