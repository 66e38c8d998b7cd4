/*
 * Registers how a reader route becomes a page: the factory gathers services and workspace data,
 * builds the page and connects its signals. It runs when a route is opened, so the page gets the
 * services and role of that moment.
 */
#include "app/features/reader/reader_routes.h"

#include "app/features/navigation/navigator.h"
#include "app/features/navigation/route_registry.h"
#include "app/features/navigation/workspace_services.h"
#include "app/core/organization_role.h"
#include "app/features/reader/song_reader_page.h"
#include "app/features/common/screen_action.h"


namespace marvola {

void registerReaderRoutes(RouteRegistry &registry)
{
    registry.add<routes::Reader>([](const routes::Reader &route, const RouteEnvironment &environment) -> QWidget * {
        const WorkspaceServices &services = environment.services;
        const WorkspaceContext &context = environment.navigator.context();
        // Stays at its default when there is no annotation service, and the page is then built
        // without a repository for marks.
        ReaderAnnotationAccess annotations;
        if (services.annotations) {
            annotations.repository = services.annotations;
            annotations.synchronize = services.synchronizeAnnotations;
            annotations.coordinator = services.annotationSync;
            annotations.organizationId = context.organizationId;
            annotations.accountId = services.annotationOwnerId;
            // Sharing needs a team; in the local library every mark is private.
            annotations.canShare = context.role && *context.role != OrganizationRole::member;
        }
        // The song and preferences services are dereferenced without a test, so both must be set
        // before a reader route is opened.
        auto *page = new RepositorySongReaderPage(route.record, *services.songs, *services.preferences,
                                                  std::move(annotations));
        // pop() hides the page and deletes it later, so a second Esc cannot pop twice.
        QObject::connect(page, &RepositorySongReaderPage::leaveRequested, &environment.navigator, &Navigator::pop);
        // `print` is captured by value, as the handler runs long after `environment` has gone out
        // of reach. The page is also the connection's context, so the connection ends with the
        // page. Without a print service the signal stays unconnected.
        if (const auto print = services.printSongs) {
            QObject::connect(page, &RepositorySongReaderPage::printRequested, page,
                             [page, print](const QString &songId, int transpose) {
                                 runScreenAction(page, QStringLiteral("print-song"),
                                                 [&] { print(page, {songId}, transpose); });
                             });
        }
        return page;
    });
}

} // namespace marvola
