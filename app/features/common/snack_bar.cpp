/*
 * Shows a short message over the window that contains a screen. showSnackBar() removes the earlier
 * bar, creates a new one as a child of the window and starts a timer that deletes it. The bar
 * watches the window's resize events to stay in place.
 */
#include "app/features/common/snack_bar.h"

#include <QEvent>
#include <QLabel>
#include <QTimer>

namespace marvola {

namespace {

// Also the key by which showSnackBar() finds earlier bars.
const QString snackBarName = QStringLiteral("snack-bar");

// Keeps the message at the bottom centre of its host as the host resizes.
class SnackBar : public QLabel {
public:
    SnackBar(const QString &text, QWidget *host) : QLabel(text, host)
    {
        setObjectName(snackBarName);
        setWordWrap(true);
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setStyleSheet(QStringLiteral("background: #323232; color: white; border-radius: 6px; padding: 10px 16px;"));
        host->installEventFilter(this);
        place();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parent() && event->type() == QEvent::Resize)
            place();
        return false;
    }

private:
    void place()
    {
        const QWidget *host = parentWidget();
        // A host 1000 wide gives 560, one 400 wide gives 368, and one 100 wide gives the minimum
        // of 120. The width is set before adjustSize() because the height of wrapped text depends
        // on it, and move() needs both.
        const int width = qMin(560, host->width() - 32);
        setFixedWidth(qMax(120, width));
        adjustSize();
        move((host->width() - this->width()) / 2, host->height() - height() - 24);
        raise();
    }
};

} // namespace

void showSnackBar(QWidget *screen, const QString &text, int durationMs)
{
    if (!screen)
        return;
    QWidget *host = screen->window();
    for (QLabel *old : host->findChildren<QLabel *>(snackBarName, Qt::FindDirectChildrenOnly))
        old->deleteLater();
    auto *bar = new SnackBar(text, host);
    bar->show();
    // With the bar as context, the timer does nothing if a newer message has already removed it.
    QTimer::singleShot(durationMs, bar, &QObject::deleteLater);
}

} // namespace marvola
