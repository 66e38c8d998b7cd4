#pragma once

// Paints one song of the library as a card: a music-note tile, the title
// (bold, one line, elided), the subtitle and the "⋮" actions area. Every text
// is drawn as plain text, so a title like "<b>x</b>" shows its tags.

#include <QStyledItemDelegate>

namespace marvola {

class SongCardDelegate : public QStyledItemDelegate {
public:
    static constexpr int maximumCardWidth = 820;
    static constexpr int cardHeight = 64;
    static constexpr int spacing = 8; // between cards

    using QStyledItemDelegate::QStyledItemDelegate;

    // The card inside a row's rectangle: centred, at most 820 pixels wide.
    static QRect cardArea(const QRect &itemRect);
    // The "⋮" area at the card's right end; a click there opens the actions.
    static QRect actionsArea(const QRect &itemRect);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace marvola
