/*
 * Turns key presses, clicks and context menu requests into calls of open, showActions and
 * cardClicked. Keys go to handleKey() first, then to the card keys, then to QListView. m_pressed
 * carries the card from press to release. Both callbacks must be set before the view gets input,
 * since calling an empty std::function throws.
 */
#include "app/features/common/card_list_view.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace marvola {

// An actions area at (300, 10) of 24 by 24 pixels gives (300, 33) in the viewport, as QRect's
// bottom is top + height - 1; that point is then mapped to the screen.
QPoint CardListView::actionsPosition(const QModelIndex &index) const
{
    return viewport()->mapToGlobal(actionsArea(visualRect(index)).bottomLeft());
}

void CardListView::keyPressEvent(QKeyEvent *event)
{
    if (handleKey(event)) {
        event->accept();
        return;
    }
    const QModelIndex current = currentIndex();
    const bool menuKey = event->key() == Qt::Key_Menu
        || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (current.isValid() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        open(current);
        event->accept();
    } else if (current.isValid() && menuKey) {
        showActions(current, actionsPosition(current));
        event->accept();
    } else {
        QListView::keyPressEvent(event);
    }
}

void CardListView::mousePressEvent(QMouseEvent *event)
{
    // Kept as a persistent index, so it follows the card if rows move and turns invalid if the
    // card is removed.
    m_pressed = indexAt(event->position().toPoint());
    QListView::mousePressEvent(event);
}

void CardListView::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint position = event->position().toPoint();
    const QModelIndex index = indexAt(position);
    // Any button sets m_pressed, so the left button is checked here.
    const bool click = event->button() == Qt::LeftButton && index.isValid() && index == m_pressed;
    m_pressed = QModelIndex();
    QListView::mouseReleaseEvent(event);
    if (click)
        cardClicked(index, position);
}

void CardListView::contextMenuEvent(QContextMenuEvent *event)
{
    const bool keyboard = event->reason() == QContextMenuEvent::Keyboard;
    // A request from the keyboard concerns the current card, wherever the pointer is.
    const QModelIndex index = keyboard ? currentIndex() : indexAt(event->pos());
    if (!index.isValid())
        return;
    setCurrentIndex(index);
    showActions(index, keyboard ? actionsPosition(index) : event->globalPos());
    event->accept();
}

} // namespace marvola
