/*
 * Wraps a user action in its hooks and turns exceptions into a recorded error and a message. Both
 * entry points call begin() first; runScreenAction then runs the work directly, while
 * runScreenTask hands it to the coroutine runGuarded. A QPointer tells afterwards whether the
 * screen survived the work.
 */
#include "app/features/common/screen_action.h"

#include "app/core/diagnostics/crash_diagnostics.h"
#include "app/core/errors/user_facing_error.h"
#include "app/features/common/snack_bar.h"
#include "core/base/errors.h"

namespace marvola {

namespace {

void reportFailure(QWidget *screen, const QString &operation, const std::exception &error,
                   const ScreenActionHooks &hooks)
{
    // Recorded first, so the record exists even if showing the message throws.
    recordHandledError(error, operation);
    const QString message = userFacingErrorMessage(error);
    if (hooks.showError)
        hooks.showError(message);
    else if (screen)
        showSnackBar(screen, message);
}

void begin(const ScreenActionHooks &hooks)
{
    if (hooks.clearError)
        hooks.clearError();
    if (hooks.setBusy)
        hooks.setBusy(true);
}

// The parameters are taken by value because the coroutine outlives the call that started it; work
// in particular must stay alive while its task is suspended.
QCoro::Task<void> runGuarded(QPointer<QWidget> screen, QString operation,
                             std::function<QCoro::Task<void>()> work, ScreenActionHooks hooks)
{
    std::exception_ptr failure;
    try {
        co_await work();
    } catch (...) {
        // Only stored here, so that the check for a closed screen comes before any hook, on
        // success and failure alike.
        failure = std::current_exception();
    }
    if (!screen)
        co_return; // the screen closed while the work ran
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            reportFailure(screen, operation, error, hooks);
        } catch (...) {
            reportFailure(screen, operation, Error(QStringLiteral("Unknown failure")), hooks);
        }
    }
    // Comes after the error is shown and runs for both outcomes.
    if (hooks.setBusy)
        hooks.setBusy(false);
}

} // namespace

bool runScreenAction(QWidget *screen, const QString &operation, const std::function<void()> &work,
                     const ScreenActionHooks &hooks)
{
    const QPointer<QWidget> guard(screen);
    bool completed = false;
    try {
        begin(hooks);
        work();
        completed = true;
    } catch (const std::exception &error) {
        // The work may delete the screen. A null screen from the start is different: the hooks
        // still apply then.
        if (guard || !screen)
            reportFailure(guard, operation, error, hooks);
        else
            recordHandledError(error, operation);
    } catch (...) {
        recordHandledError(Error(QStringLiteral("Unknown failure")), operation);
    }
    if (hooks.setBusy && (guard || !screen)) {
        try {
            hooks.setBusy(false);
        } catch (const std::exception &error) {
            recordHandledError(error, operation);
        }
    }
    return completed;
}

void runScreenTask(QWidget *screen, const QString &operation, std::function<QCoro::Task<void>()> work,
                   ScreenActionHooks hooks)
{
    try {
        // Runs before the coroutine starts, so a throwing hook means the work is never begun.
        begin(hooks);
    } catch (const std::exception &error) {
        reportFailure(screen, operation, error, hooks);
        return;
    }
    runDetached(runGuarded(QPointer<QWidget>(screen), operation, std::move(work), std::move(hooks)));
}

} // namespace marvola
