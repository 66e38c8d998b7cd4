#pragma once

// The pictures of the invitation screens, drawn in a 24 x 24 box like the
// other account icons so that they look the same on every desktop.

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <QPointer>

class QAbstractButton;
class QLabel;
class QTimer;

namespace marvola {

enum class InvitationIcon { envelope, link, group, clock, send, copy, share, refresh, block, more, back };

QPixmap invitationIconPixmap(InvitationIcon icon, int size, const QColor &color, qreal devicePixelRatio = 1.0);
QIcon invitationIcon(InvitationIcon icon, const QColor &color);
QLabel *invitationIconLabel(InvitationIcon icon, int size, const QColor &color);

// One frame of a small spinning arc; `step` counts eighths of a turn.
QIcon progressIcon(const QColor &color, int step);

// Swaps a button's icon for a spinning arc while an action runs, and puts the
// icon back afterwards. The property "showsProgress" says which one shows.
class ButtonProgress : public QObject {
    Q_OBJECT

public:
    ButtonProgress(QAbstractButton *button, QColor color);
    void setRunning(bool running);
    bool isRunning() const noexcept { return m_running; }

private:
    void advance();

    QPointer<QAbstractButton> m_button;
    QColor m_color;
    QIcon m_icon;
    QTimer *m_timer;
    bool m_running = false;
    int m_step = 0;
};

} // namespace marvola
