/*
 * Registers the start-up splash with its animation data and the step that follows it. The builder
 * reads the asset when the route is built and gives the page a callback, which replaces the splash
 * with the library.
 */
#include "app/features/splash/splash_routes.h"

#include "app/features/navigation/navigator.h"
#include "app/features/navigation/route_registry.h"
#include "app/features/navigation/workspace_services.h"
#include "app/features/splash/startup_splash_page.h"

#include <QFile>
#include <QPointer>
#include <QTimer>

namespace marvola {

void registerSplashRoutes(RouteRegistry &registry)
{
    registry.add<routes::Splash>([](const routes::Splash &, const RouteEnvironment &environment) -> QWidget * {
        QFile asset(StartupSplashPage::animationAsset);
        // A file that cannot be opened becomes empty data instead of an error here; the page
        // handles a failed load itself.
        const QByteArray data = asset.open(QIODevice::ReadOnly) ? asset.readAll() : QByteArray();
        const QPointer<Navigator> navigator(&environment.navigator);
        return new StartupSplashPage(*environment.services.animationPlayer, data, [navigator] {
            // After the current event: the splash is still running its own code.
            QTimer::singleShot(0, navigator, [navigator] {
                // The navigator may be gone by the time the queued call runs.
                if (navigator)
                    navigator->replace(QStringLiteral("/library"));
            });
        });
    });
}

} // namespace marvola
