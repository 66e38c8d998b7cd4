#include "app/main/marvola_application.h"

#include "app/core/diagnostics/crash_diagnostics.h"
#include "app/core/errors/user_facing_error.h"
#include "app/features/common/snack_bar.h"
#include "core/base/errors.h"

#include <QWidget>

#include <cstdio>

namespace marvola {

MarvolaApplication::MarvolaApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool MarvolaApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        reportEscapedException(error, receiver);
    } catch (...) {
        reportEscapedException(Error(QStringLiteral("Unknown failure")), receiver);
    }
    return false;
}

void MarvolaApplication::reportEscapedException(const std::exception &error, QObject *receiver)
{
    try {
        recordFrameworkException(error);
        // Shown over the window the user was working in; no dialog, so nothing
        // here can start a nested event loop.
        QWidget *anchor = activeWindow();
        if (!anchor) {
            if (auto *widget = qobject_cast<QWidget *>(receiver))
                anchor = widget->window();
        }
        if (anchor)
            showSnackBar(anchor, userFacingErrorMessage(error));
        else
            std::fprintf(stderr, "Marvola: %s\n", qPrintable(userFacingErrorMessage(error)));
    } catch (...) {
        // Reporting must never fail the event loop itself.
    }
}

} // namespace marvola
