#pragma once

// The items of the setlist editor as a list model with a painted card per
// row, so that a setlist of hundreds of items opens without a widget per item.

#include "core/domain/setlist.h"
#include "core/domain/song.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <optional>

namespace marvola {

// One item with what the device knows of its revisions.
struct SetlistItemData {
    SetlistItem item;
    std::optional<SongRevision> revision; // none: not on this device
    std::optional<SongRevision> latestRevision;

    // Both revisions present and different.
    bool hasNewerRevision() const;
};

// The line under an item's title: the parts that exist, joined by " · ".
QString setlistItemSubtitle(const SetlistItemData &data);

class SetlistItemModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        ItemIdRole = Qt::UserRole + 1,
        KeyRole,          // "setlist-item-" + the item's id
        UpdateKeyRole,    // "setlist-update-" + the item's id, when a newer revision exists
        NumberRole,       // index + 1
        SubtitleRole,
        MissingRole,      // the item's revision is not on this device
        NewerRevisionRole,
        OfflineReadyRole, // the setlist is offline ready: the card starts the performance
    };

    // Carries the dragged item's id.
    static const QString itemMimeType;

    explicit SetlistItemModel(QObject *parent = nullptr);

    void setItems(QList<SetlistItemData> items, bool offlineReady);
    const QList<SetlistItemData> &items() const noexcept { return m_items; }
    int rowOf(const QString &itemId) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;

private:
    QList<SetlistItemData> m_items;
    bool m_offlineReady = false;
};

// Paints an item card: number badge, title, subtitle (one line each, elided,
// plain text), "Start performance here" when the setlist is offline ready,
// and on the right "Preview newer revision", the "⋮" menu and a drag handle.
class SetlistItemCardDelegate : public QStyledItemDelegate {
public:
    static constexpr int maximumCardWidth = 860;
    static constexpr int spacing = 6;

    using QStyledItemDelegate::QStyledItemDelegate;

    static QRect cardArea(const QRect &itemRect);
    static QRect menuArea(const QRect &itemRect);
    static QRect handleArea(const QRect &itemRect);
    // Empty when the row offers no newer revision.
    static QRect updateArea(const QRect &itemRect, const QFont &font, bool offered);
    static int rowHeight(const QFont &font, bool offlineReady);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace marvola
