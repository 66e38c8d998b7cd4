/*
 * Draws a song's card from the model's roles and works out where the card and its actions area lie
 * within a row. Both areas are computed from the row's rectangle alone, and the list view uses the
 * same two functions to decide what a click hit, so drawing and clicking stay in step. A change to
 * the geometry here moves the click targets with it.
 */
#include "app/features/library/song_card_delegate.h"

#include "app/features/common/card_painting.h"
#include "app/features/library/song_list_model.h"

#include <QPainter>
#include <QPainterPath>

namespace marvola {

namespace {

constexpr int padding = 12;
constexpr int tileSize = 40;
constexpr int actionsWidth = 44;

} // namespace

// A row 1000 wide gives a card of 820 starting at 90; a row 400 wide gives 384 starting at 8. Half
// the spacing goes above and half below, so neighbouring cards are 8 pixels apart.
QRect SongCardDelegate::cardArea(const QRect &itemRect)
{
    const int width = qMin(itemRect.width() - 2 * spacing, maximumCardWidth);
    return QRect(itemRect.left() + (itemRect.width() - width) / 2, itemRect.top() + spacing / 2, width,
                 itemRect.height() - spacing);
}

QRect SongCardDelegate::actionsArea(const QRect &itemRect)
{
    const QRect card = cardArea(itemRect);
    return QRect(card.right() - actionsWidth, card.top(), actionsWidth, card.height());
}

// The same height for each row, which the page's uniform item sizes depend on.
QSize SongCardDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return QSize(320, cardHeight + spacing);
}

void SongCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const bool openable = index.data(SongListModel::OpenableRole).toBool();
    const QPalette &palette = option.palette;
    // The view goes on painting with this painter, so the font, pen and brush set below are undone
    // by restore() at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect card = cardArea(option.rect);
    const auto [background, text, subtle, accent] = paintCard(painter, option, card, !openable);

    // The music-note tile.
    const QRect tile(card.left() + padding, card.top() + (card.height() - tileSize) / 2, tileSize, tileSize);
    painter->setPen(Qt::NoPen);
    painter->setBrush(openable ? mixedColor(background, accent, 0.15) : mixedColor(background, palette.color(QPalette::Mid), 0.3));
    painter->drawRoundedRect(tile, 8, 8);
    QFont tileFont = option.font;
    tileFont.setPixelSize(22);
    painter->setFont(tileFont);
    painter->setPen(openable ? accent : subtle);
    painter->drawText(tile, Qt::AlignCenter, QStringLiteral("\u266A"));

    // Title and subtitle, one line each.
    const QRect actions = actionsArea(option.rect);
    // QRect::right() is the last column inside the rectangle, hence the + 1.
    const int textLeft = tile.right() + 1 + padding;
    // Never negative: on a very narrow card the texts get no width instead of an inverted
    // rectangle.
    const int textWidth = qMax(0, actions.left() - textLeft - 4);
    QFont titleFont = option.font;
    titleFont.setBold(true);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics subtitleMetrics(option.font);
    // Both lines and the 2 pixel gap are centred as one block.
    const int textHeight = titleMetrics.height() + 2 + subtitleMetrics.height();
    const int top = card.top() + (card.height() - textHeight) / 2;
    painter->setFont(titleFont);
    painter->setPen(text);
    painter->drawText(QRect(textLeft, top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth));
    painter->setFont(option.font);
    painter->setPen(subtle);
    painter->drawText(QRect(textLeft, top + titleMetrics.height() + 2, textWidth, subtitleMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      subtitleMetrics.elidedText(index.data(SongListModel::SubtitleRole).toString(), Qt::ElideRight,
                                                 textWidth));

    // The actions area, usable on every card (Restore in the trash).
    QFont actionsFont = option.font;
    actionsFont.setPixelSize(20);
    actionsFont.setBold(true);
    painter->setFont(actionsFont);
    painter->setPen(palette.color(QPalette::Text));
    painter->drawText(actions, Qt::AlignCenter, QStringLiteral("\u22EE"));
    painter->restore();
}

} // namespace marvola
