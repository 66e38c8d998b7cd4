#pragma once

// Leaving a reader screen without the app bar: Esc, Alt+Left or the Back key
// (page-turn pedals and remote controls send these) and the mouse's Back
// button, over one screen area.

#include <QObject>
#include <QPointer>

class QKeyEvent;
class QToolButton;
class QWidget;

namespace marvola {

class LeaveGestures : public QObject {
    Q_OBJECT

public:
    enum class Keys { watched, ignored };
    // Watches events over `area` (its children included) and lives as its child.
    // With Keys::ignored only the mouse's Back button counts; the area then
    // answers keys itself (see isLeaveKey).
    explicit LeaveGestures(QWidget *area, Keys keys = Keys::watched);

    // Esc, Alt+Left or Back, pressed (not repeated) outside a text field.
    static bool isLeaveKey(const QKeyEvent *event);
    // True while the keyboard focus is in a field the user types into.
    static bool typingInTextField();

signals:
    void leaveRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_area;
    Keys m_keys;
};

// The app bar's back arrow ("reader-back"), in the colours of the bar it sits on.
QToolButton *makeReaderBackButton();

} // namespace marvola
