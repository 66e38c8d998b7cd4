#pragma once

#include "app/features/navigation/workspace_routes.h"

#include <QPointer>
#include <QStackedWidget>

#include <functional>

namespace marvola {

// A stack of screens reached by named routes with typed arguments. A route
// that is unknown, has the wrong argument or is not allowed for the role
// opens nothing.
class Navigator : public QStackedWidget {
    Q_OBJECT

public:
    using ScreenBuilder = std::function<QWidget *(const WorkspaceRoute &)>;

    Navigator(WorkspaceContext context, ScreenBuilder builder, QWidget *parent = nullptr);

    const WorkspaceContext &context() const noexcept { return m_context; }
    // False when the route gives no screen.
    bool push(const QString &name, const std::any &argument = {});
    bool replace(const QString &name, const std::any &argument = {});
    // Closes the top screen; the first one stays.
    void pop();
    int depth() const { return count(); }

private:
    QWidget *build(const QString &name, const std::any &argument);

    WorkspaceContext m_context;
    ScreenBuilder m_builder;
    // Per pushed screen: what had the keyboard on the screen below it.
    QList<QPointer<QWidget>> m_returnFocus;
};

} // namespace marvola
