/*
 * Computes a card's colours from the option's palette and state, draws its rounded background and
 * border, and returns the colours so that the caller's text matches.
 */
#include "app/features/common/card_painting.h"

#include <QPainter>
#include <QStyleOptionViewItem>

namespace marvola {

// Mixes each channel linearly and drops alpha: black towards white by 0.4 gives a grey of 0.4.
QColor mixedColor(const QColor &a, const QColor &b, qreal share)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * share, a.greenF() + (b.greenF() - a.greenF()) * share,
                            a.blueF() + (b.blueF() - a.blueF()) * share);
}

CardColors paintCard(QPainter *painter, const QStyleOptionViewItem &option, const QRect &card, bool dimmed)
{
    const QPalette &palette = option.palette;
    CardColors colors;
    colors.text = palette.color(dimmed ? QPalette::Disabled : QPalette::Active, QPalette::Text);
    colors.subtle = mixedColor(palette.color(QPalette::Text), palette.color(QPalette::Base), dimmed ? 0.6 : 0.4);
    colors.accent = palette.color(QPalette::Highlight);
    const bool current = option.state & QStyle::State_Selected;
    const bool focused = current && (option.state & QStyle::State_HasFocus);

    QColor background = palette.color(QPalette::Base);
    // Dimming rules out the hover tint, but the tint for the current card goes on top of either. A
    // hovered current card is 1 - 0.95 * 0.92, about 12.6 %, accent.
    if (dimmed)
        background = mixedColor(background, palette.color(QPalette::Window), 0.7);
    else if (option.state & QStyle::State_MouseOver)
        background = mixedColor(background, colors.accent, 0.05);
    if (current)
        background = mixedColor(background, colors.accent, 0.08);
    colors.background = background;

    painter->setPen(QPen(focused ? colors.accent : mixedColor(palette.color(QPalette::Mid), background, 0.3),
                         focused ? 2 : 1));
    painter->setBrush(background);
    // The half pixel inset centres a 1 pixel line on the pixels and keeps it inside the card: 100
    // by 40 becomes 99 by 39. Pen and brush stay set on the painter.
    painter->drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    return colors;
}

} // namespace marvola
