#include "app/features/setlists/setlists_routes.h"

#include "app/features/navigation/navigator.h"
#include "app/features/navigation/route_registry.h"
#include "app/features/navigation/workspace_services.h"
#include "app/features/setlists/setlist_library_page.h"

#include <QPointer>

namespace marvola {

void registerSetlistRoutes(RouteRegistry &registry)
{
    registry.add<routes::Setlists>([](const routes::Setlists &route, const RouteEnvironment &environment) -> QWidget * {
        const QPointer<Navigator> navigator(&environment.navigator);
        const WorkspaceServices &services = environment.services;
        SetlistLibraryInputs inputs;
        inputs.setlists = services.setlists;
        inputs.organizationId = navigator->context().organizationId;
        const QString openRoute = setlistOpenRoute(navigator->context().role);
        inputs.onOpenSetlist = [navigator, openRoute](const QString &setlistId) {
            if (navigator)
                navigator->push(openRoute, setlistId);
        };
        if (route.canTriggerPublication)
            inputs.synchronizeSetlist = services.synchronizeSetlist;
        inputs.synchronize = services.synchronizeSongs;
        inputs.canManage = route.canEditSetlists;
        auto *page = new SetlistLibraryPage(std::move(inputs));
        QObject::connect(page, &SetlistLibraryPage::leaveRequested, &environment.navigator, &Navigator::pop);
        return page;
    });
}

} // namespace marvola
