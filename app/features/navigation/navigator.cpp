/*
 * Keeps the open screens in a QStackedWidget with the newest last and on top. push and replace
 * both go through build, which resolves the name and argument for this workspace and hands the
 * route to the builder; a null from either step leaves the stack untouched. m_returnFocus gains
 * one entry per push and loses one per pop.
 */
#include "app/features/navigation/navigator.h"

#include <QApplication>

namespace marvola {

Navigator::Navigator(WorkspaceContext context, ScreenBuilder builder, QWidget *parent)
    : QStackedWidget(parent)
    , m_context(std::move(context))
    , m_builder(std::move(builder))
{
    setObjectName(QStringLiteral("navigator-") + m_context.organizationId);
}

QWidget *Navigator::build(const QString &name, const std::any &argument)
{
    const std::optional<WorkspaceRoute> route = resolveWorkspaceRoute(name, argument, m_context);
    if (!route)
        return nullptr;
    QWidget *screen = m_builder(*route);
    if (screen)
        screen->setProperty("routeName", name);
    return screen;
}

bool Navigator::push(const QString &name, const std::any &argument)
{
    QWidget *screen = build(name, argument);
    if (!screen)
        return false;
    QWidget *focused = QApplication::focusWidget();
    // Read before the new screen is shown, because switching pages moves the focus. A null is
    // stored when nothing on this screen had it, which keeps entries and pushes in step.
    m_returnFocus.append(focused && currentWidget() && currentWidget()->isAncestorOf(focused) ? focused : nullptr);
    addWidget(screen);
    setCurrentWidget(screen);
    return true;
}

bool Navigator::replace(const QString &name, const std::any &argument)
{
    QWidget *screen = build(name, argument);
    if (!screen)
        return false;
    QWidget *old = currentWidget();
    addWidget(screen);
    setCurrentWidget(screen);
    // The focus entries stay as they are, since they describe the screen below, which has not
    // changed.
    if (old) {
        removeWidget(old);
        old->deleteLater();
    }
    return true;
}

void Navigator::pop()
{
    if (count() <= 1)
        return;
    QWidget *top = currentWidget();
    removeWidget(top);
    top->deleteLater();
    setCurrentIndex(count() - 1);
    // Back where the user was: the control that had the keyboard before the
    // screen above opened (the song in the list), else the screen itself.
    const QPointer<QWidget> previous = m_returnFocus.isEmpty() ? nullptr : m_returnFocus.takeLast();
    if (previous && previous->isVisible())
        previous->setFocus(Qt::OtherFocusReason);
    else if (QWidget *screen = currentWidget())
        screen->setFocus(Qt::OtherFocusReason);
}

} // namespace marvola
