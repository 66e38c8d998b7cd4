#pragma once

// How the lists of cards (songs, setlist items) look: one rounded card per
// row, tinted on hover and when current, outlined in the accent colour while
// the list has the keyboard. A dimmed card stands for something that cannot
// be opened here.

#include <QColor>

class QPainter;
class QRect;
class QStyleOptionViewItem;

namespace marvola {

// `a` moved by `share` (0..1) towards `b`.
QColor mixedColor(const QColor &a, const QColor &b, qreal share);

struct CardColors {
    QColor background;
    QColor text;
    QColor subtle; // secondary lines
    QColor accent;
};

// Paints the card's background and border and gives the colours for its content.
CardColors paintCard(QPainter *painter, const QStyleOptionViewItem &option, const QRect &card, bool dimmed);

} // namespace marvola
