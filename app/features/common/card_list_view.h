#pragma once

#include <QListView>
#include <QPersistentModelIndex>

#include <functional>

namespace marvola {

// A list of cards worked by keyboard and mouse alike: Enter or Return opens
// the current card; the Menu key, Shift+F10 and a right click open its
// actions. A click (press and release on the same card) goes to cardClicked.
class CardListView : public QListView {
public:
    std::function<void(const QModelIndex &)> open;
    std::function<void(const QModelIndex &, const QPoint &globalPosition)> showActions;

protected:
    // A view's own keys, tried first; true when handled.
    virtual bool handleKey(QKeyEvent *) { return false; }
    // `position` is in the viewport.
    virtual void cardClicked(const QModelIndex &index, const QPoint &position) = 0;
    // Where a card's actions button is, for a menu opened from the keyboard.
    virtual QRect actionsArea(const QRect &itemRect) const = 0;
    QPoint actionsPosition(const QModelIndex &index) const;

    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QPersistentModelIndex m_pressed;
};

} // namespace marvola
