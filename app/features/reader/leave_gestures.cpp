/*
 * Listens to the whole application's mouse and key presses and turns those that mean "go back"
 * within one screen area into a signal. The filter narrows an event by type, then by place, and
 * only then asks the key test, which in turn asks whether the user is typing. The key test and the
 * typing test are static and keep no state, so an area that answers its own keys can apply the
 * same rule.
 */
#include "app/features/reader/leave_gestures.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QToolButton>

namespace marvola {

LeaveGestures::LeaveGestures(QWidget *area, Keys keys)
    : QObject(area)
    , m_area(area)
    , m_keys(keys)
{
    // Application-wide, because the events go to whichever child is under
    // the pointer or has the focus.
    qApp->installEventFilter(this);
}

bool LeaveGestures::typingInTextField()
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus)
        return false;
    if (const auto *line = qobject_cast<QLineEdit *>(focus))
        return !line->isReadOnly();
    if (const auto *text = qobject_cast<QTextEdit *>(focus))
        return !text->isReadOnly();
    if (const auto *plain = qobject_cast<QPlainTextEdit *>(focus))
        return !plain->isReadOnly();
    return qobject_cast<QAbstractSpinBox *>(focus) != nullptr;
}

bool LeaveGestures::isLeaveKey(const QKeyEvent *event)
{
    if (event->type() != QEvent::KeyPress || event->isAutoRepeat() || typingInTextField())
        return false;
    // Other modifiers are masked out, so an arrow key reported with the keypad flag still matches
    // Alt+Left, while Ctrl+Alt+Left does not.
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Back:
        return modifiers == Qt::NoModifier;
    case Qt::Key_Left:
        return modifiers == Qt::AltModifier;
    default:
        return false;
    }
}

bool LeaveGestures::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::KeyPress)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    // isAncestorOf holds only within one window, so a dialog opened over the area keeps its own
    // Esc. Window objects, which see the same press before the widgets do, fail the cast and are
    // passed over.
    if (!widget || !m_area || !m_area->isVisible() || (widget != m_area && !m_area->isAncestorOf(widget)))
        return false;
    const bool leave = type == QEvent::MouseButtonPress
        ? static_cast<QMouseEvent *>(event)->button() == Qt::BackButton
        : m_keys == Keys::watched && isLeaveKey(static_cast<QKeyEvent *>(event));
    if (!leave)
        return false;
    emit leaveRequested(); // the receiver may close the screen: touch nothing after this
    return true;
}

QToolButton *makeReaderBackButton()
{
    auto *back = new QToolButton;
    back->setObjectName(QStringLiteral("reader-back"));
    back->setText(QStringLiteral("\u2190"));
    back->setToolTip(QObject::tr("Back"));
    back->setAccessibleName(QObject::tr("Back"));
    back->setAutoRaise(true);
    back->setFocusPolicy(Qt::NoFocus);
    QFont font = back->font();
    font.setPixelSize(22);
    back->setFont(font);
    back->setMinimumSize(40, 40);
    return back;
}

} // namespace marvola
