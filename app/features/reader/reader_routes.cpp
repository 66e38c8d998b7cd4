#include "app/features/reader/reader_routes.h"

#include "app/features/navigation/navigator.h"
#include "app/features/navigation/route_registry.h"
#include "app/features/navigation/workspace_services.h"
#include "app/features/reader/song_reader_page.h"


namespace marvola {

void registerReaderRoutes(RouteRegistry &registry)
{
    registry.add<routes::Reader>([](const routes::Reader &route, const RouteEnvironment &environment) -> QWidget * {
        auto *page = new RepositorySongReaderPage(route.record, *environment.services.songs,
                                                  *environment.services.preferences);
        // pop() hides the page and deletes it later, so a second Esc cannot pop twice.
        QObject::connect(page, &RepositorySongReaderPage::leaveRequested, &environment.navigator, &Navigator::pop);
        return page;
    });
}

} // namespace marvola
