#pragma once

// One way for every screen to run a user action: busy flag on, old error
// cleared, run, and on failure the error recorded under an operation name and
// its plain-English message shown. Nothing thrown by the work leaves here, and
// an answer that arrives after the screen is gone is dropped.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace marvola {

struct ScreenActionHooks {
    // Called with true before the work and false after it (not when the screen is gone).
    std::function<void(bool busy)> setBusy;
    // Called before the work so that an earlier error disappears.
    std::function<void()> clearError;
    // Shows the user-facing message; by default a snack bar over the screen.
    std::function<void(const QString &message)> showError;
};

// Runs `work` now. True when it completed, false when it failed (recorded and shown).
bool runScreenAction(QWidget *screen, const QString &operation, const std::function<void()> &work,
                     const ScreenActionHooks &hooks = {});

// Starts `work` and returns at its first suspension; the hooks run only while
// the screen still exists.
void runScreenTask(QWidget *screen, const QString &operation, std::function<QCoro::Task<void>()> work,
                   ScreenActionHooks hooks = {});

} // namespace marvola
