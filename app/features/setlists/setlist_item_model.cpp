/*
 * Keeps a setlist's items as rows of a flat list and paints each row as a card. setItems()
 * replaces the whole content, and data() then answers from that copy through the roles. The
 * delegate reads just those roles, never the items themselves, so whatever a card shows has to
 * pass through data(). The static area functions are the single source of the card's geometry:
 * paint() draws into the rectangles they return, and code that tests a mouse position can ask for
 * the same ones. Dragging hands out an item's id; no row is moved here.
 */
#include "app/features/setlists/setlist_item_model.h"

#include "app/features/common/card_painting.h"
#include "app/features/setlists/setlist_texts.h"

#include <QMimeData>
#include <QPainter>

namespace marvola {

namespace {

// Pixels, like the other sizes below. The badge, the text and the update offer share this inset.
constexpr int padding = 12;
constexpr int badgeSize = 32;
constexpr int menuWidth = 36;
constexpr int handleWidth = 32;
// A card shows one line of notes; measuring a novel on every paint is wasted.
constexpr int longestShownPart = 300;

// Cutting comes first, so the replacements run over at most 300 characters however long the stored
// text is. Each break character becomes one space, which means that "a\r\nb" ends up with two
// spaces between the letters. The Unicode line and paragraph separators need their own
// replacements because they would also break a line when drawn.
QString oneLine(QString text)
{
    if (text.size() > longestShownPart)
        text.truncate(longestShownPart);
    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text.replace(QChar(QChar::LineSeparator), QLatin1Char(' ')).replace(QChar(QChar::ParagraphSeparator), QLatin1Char(' '));
}

// One source for both uses: updateArea() measures this text and paint() draws it, so a translated
// text still fits its frame.
QString updateText()
{
    return QObject::tr("Preview newer revision");
}

} // namespace

// Compares ids, not revision numbers: any latest revision other than the item's own counts as
// newer. If either of the two is absent the answer is false, so a missing item never offers an
// update.
bool SetlistItemData::hasNewerRevision() const
{
    return revision && latestRevision && revision->id() != latestRevision->id();
}

// Artist and revision number form one part, which is left out when the revision is missing; the
// line may then start with the label or be empty altogether. With artist "Ann", revision 3, label
// "Acoustic" and no duration or notes it reads "Ann · revision 3 · Acoustic".
QString setlistItemSubtitle(const SetlistItemData &data)
{
    QStringList parts;
    if (data.revision)
        parts << oneLine(data.revision->artist()) + QObject::tr(" \u00B7 revision ")
                + QString::number(data.revision->revisionNumber());
    // A label of nothing but spaces is skipped, as it would leave two separators with a gap
    // between them. The notes below are treated the same way.
    if (const auto &label = data.item.arrangementLabel(); label && !label->trimmed().isEmpty())
        parts << oneLine(*label);
    // Tests whether a duration is present, not its size, so a planned duration of zero is still
    // shown.
    if (const auto seconds = data.item.plannedDurationSeconds())
        parts << formatDuration(*seconds);
    if (const auto &notes = data.item.notes(); notes && !notes->trimmed().isEmpty())
        parts << oneLine(*notes);
    return parts.join(QStringLiteral(" \u00B7 "));
}

const QString SetlistItemModel::itemMimeType = QStringLiteral("application/x-marvola-setlist-item");

SetlistItemModel::SetlistItemModel(QObject *parent) : QAbstractListModel(parent) {}

// A full reset rather than single row changes: views drop their selection, current index and
// persistent indexes, so a caller that wants to keep an item selected has to look it up again by
// its id. Both members change inside the reset because the offline flag also alters the height of
// the rows.
void SetlistItemModel::setItems(QList<SetlistItemData> items, bool offlineReady)
{
    beginResetModel();
    m_items = std::move(items);
    m_offlineReady = offlineReady;
    endResetModel();
}

// Linear search by id, giving -1 when the item is not in the list. Callers must check for that
// before they build an index from the result.
int SetlistItemModel::rowOf(const QString &itemId) const
{
    for (int row = 0; row < m_items.size(); ++row) {
        if (m_items.at(row).item.id() == itemId)
            return row;
    }
    return -1;
}

int SetlistItemModel::rowCount(const QModelIndex &parent) const
{
    // A list has no children, so any valid parent has zero rows.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant SetlistItemModel::data(const QModelIndex &index, int role) const
{
    // A stale index past the end yields an empty value instead of reading outside the list.
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const SetlistItemData &data = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return data.revision ? oneLine(data.revision->title()) : tr("Missing local content");
    case Qt::AccessibleTextRole:
        // The title and subtitle go in through one arg() call with two arguments. They are then
        // filled in together, and a title that happens to contain "%3" is not mistaken for a
        // placeholder.
        return QStringLiteral("%1. %2, %3")
            .arg(index.row() + 1)
            .arg(data.revision ? oneLine(data.revision->title()) : tr("Missing local content"),
                 setlistItemSubtitle(data));
    case ItemIdRole:
        return data.item.id();
    case KeyRole:
        return QStringLiteral("setlist-item-") + data.item.id();
    case UpdateKeyRole:
        // Without an offer the role is an invalid QVariant rather than an empty key, so no row can
        // be found by it.
        return data.hasNewerRevision() ? QVariant(QStringLiteral("setlist-update-") + data.item.id()) : QVariant();
    case NumberRole:
        return index.row() + 1;
    case SubtitleRole:
        return setlistItemSubtitle(data);
    case MissingRole:
        return !data.revision.has_value();
    case NewerRevisionRole:
        return data.hasNewerRevision();
    case OfflineReadyRole:
        return m_offlineReady;
    default:
        return {};
    }
}

Qt::ItemFlags SetlistItemModel::flags(const QModelIndex &index) const
{
    // A missing item stays selectable so that it can still be removed or moved.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

Qt::DropActions SetlistItemModel::supportedDragActions() const
{
    return Qt::MoveAction;
}

Qt::DropActions SetlistItemModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

QStringList SetlistItemModel::mimeTypes() const
{
    return {itemMimeType};
}

QMimeData *SetlistItemModel::mimeData(const QModelIndexList &indexes) const
{
    // With nothing valid to drag, returning null keeps the view from starting a drag at all.
    if (indexes.isEmpty() || !indexes.front().isValid())
        return nullptr;
    auto *mime = new QMimeData;
    // Only the first index travels, so a drag carries one item. The id is used instead of the row
    // number because it stays right if the rows change meanwhile.
    mime->setData(itemMimeType, indexes.front().data(ItemIdRole).toString().toUtf8());
    return mime;
}

// Centres the card and caps its width. An item rect 1000 wide starting at 0 leaves 988 after the
// spacing, is cut to 860 and begins at 70; at 400 wide the card gets 388 and begins at 6. Half of
// the spacing lies above the card and half below, so neighbouring cards are 6 apart.
QRect SetlistItemCardDelegate::cardArea(const QRect &itemRect)
{
    const int width = qMin(itemRect.width() - 2 * spacing, maximumCardWidth);
    return QRect(itemRect.left() + (itemRect.width() - width) / 2, itemRect.top() + spacing / 2, width,
                 itemRect.height() - spacing);
}

// The right-hand areas are laid out from the card's right edge inwards: handle, then menu, then
// update offer. For a card from 70 to 929 the handle starts at 929 - 32 = 897.
QRect SetlistItemCardDelegate::handleArea(const QRect &itemRect)
{
    const QRect card = cardArea(itemRect);
    return QRect(card.right() - handleWidth, card.top(), handleWidth, card.height());
}

// Ends where the handle begins; with the handle at 897 it starts at 861.
QRect SetlistItemCardDelegate::menuArea(const QRect &itemRect)
{
    const QRect handle = handleArea(itemRect);
    return QRect(handle.left() - menuWidth, handle.top(), menuWidth, handle.height());
}

QRect SetlistItemCardDelegate::updateArea(const QRect &itemRect, const QFont &font, bool offered)
{
    if (!offered)
        return {};
    const QRect menu = menuArea(itemRect);
    // Depends on the font and the translation, so a caller must pass the font the row is painted
    // with or the rectangle will not match the drawn button. A text 150 wide gives 174, and with
    // the menu at 861 the button starts at 861 - 4 - 174 = 683.
    const int width = QFontMetrics(font).horizontalAdvance(updateText()) + 2 * padding;
    const int height = QFontMetrics(font).height() + 12;
    return QRect(menu.left() - 4 - width, menu.top() + (menu.height() - height) / 2, width, height);
}

// Must leave room for what paint() stacks up. With a line height of 16 the result is 6 + 20 + 32 +
// 6 = 64, or 6 + 20 + 48 + 6 + 4 = 84 with the performance hint. Changing the number of lines or
// their gaps in paint() means changing this sum too.
int SetlistItemCardDelegate::rowHeight(const QFont &font, bool offlineReady)
{
    const int line = QFontMetrics(font).height();
    return spacing + 2 * 10 + line * (offlineReady ? 3 : 2) + 6 + (offlineReady ? 4 : 0);
}

QSize SetlistItemCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    return QSize(320, rowHeight(option.font, index.data(SetlistItemModel::OfflineReadyRole).toBool()));
}

void SetlistItemCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    const bool missing = index.data(SetlistItemModel::MissingRole).toBool();
    const bool offlineReady = index.data(SetlistItemModel::OfflineReadyRole).toBool();
    const bool newer = index.data(SetlistItemModel::NewerRevisionRole).toBool();
    const QPalette &palette = option.palette;
    // The view uses the same painter for the next row, so the font, pen, brush and hints set below
    // must be undone by restore() at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect card = cardArea(option.rect);
    const auto [background, text, subtle, accent] = paintCard(painter, option, card, missing);

    // The number badge.
    const QRect badge(card.left() + padding, card.top() + (card.height() - badgeSize) / 2, badgeSize, badgeSize);
    painter->setPen(Qt::NoPen);
    painter->setBrush(missing ? mixedColor(background, palette.color(QPalette::Mid), 0.3) : mixedColor(background, accent, 0.18));
    painter->drawEllipse(badge);
    QFont badgeFont = option.font;
    badgeFont.setBold(true);
    painter->setFont(badgeFont);
    painter->setPen(missing ? subtle : accent);
    painter->drawText(badge, Qt::AlignCenter, index.data(SetlistItemModel::NumberRole).toString());

    // The right-hand side: update offer, menu, drag handle.
    const QRect update = updateArea(option.rect, option.font, newer);
    const QRect menu = menuArea(option.rect);
    const QRect handle = handleArea(option.rect);
    if (newer) {
        painter->setPen(QPen(accent, 1));
        painter->setBrush(mixedColor(background, accent, 0.08));
        // The half-pixel inset puts the one-pixel outline on pixel centres, so antialiasing does
        // not smear it over two rows.
        painter->drawRoundedRect(QRectF(update).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter->setFont(option.font);
        painter->setPen(accent);
        painter->drawText(update, Qt::AlignCenter, updateText());
    }
    QFont symbolFont = option.font;
    symbolFont.setPixelSize(20);
    symbolFont.setBold(true);
    painter->setFont(symbolFont);
    painter->setPen(palette.color(QPalette::Text));
    painter->drawText(menu, Qt::AlignCenter, QStringLiteral("\u22EE"));
    painter->setPen(subtle);
    painter->drawText(handle, Qt::AlignCenter, QStringLiteral("\u2261"));

    // Title, subtitle and the performance hint, one line each.
    const int textLeft = badge.right() + 1 + padding;
    // The text gives way to the update button when there is one and runs up to the menu otherwise.
    // In a very narrow row the difference can fall below zero, which the qMax on the width
    // catches.
    const int textRight = (newer ? update.left() : menu.left()) - 6;
    const int textWidth = qMax(0, textRight - textLeft);
    QFont titleFont = option.font;
    titleFont.setBold(true);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics metrics(option.font);
    const int lines = offlineReady ? 3 : 2;
    // The block of lines is centred as a whole in the card. With all line heights at 16 and three
    // lines it is 16 + 2 * 18 = 52 high, so a card of 78 leaves 13 above and below.
    const int textHeight = titleMetrics.height() + (lines - 1) * (metrics.height() + 2);
    int top = card.top() + (card.height() - textHeight) / 2;
    painter->setFont(titleFont);
    painter->setPen(text);
    painter->drawText(QRect(textLeft, top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth));
    top += titleMetrics.height() + 2;
    painter->setFont(option.font);
    painter->setPen(subtle);
    painter->drawText(QRect(textLeft, top, textWidth, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(index.data(SetlistItemModel::SubtitleRole).toString(), Qt::ElideRight,
                                         textWidth));
    if (offlineReady) {
        top += metrics.height() + 2;
        painter->setPen(missing ? subtle : accent);
        painter->drawText(QRect(textLeft, top, textWidth, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(QObject::tr("\u25B6 Start performance here"), Qt::ElideRight, textWidth));
    }
    painter->restore();
}

} // namespace marvola
