/*
 * Builds the song library page for its route and fills its inputs from the workspace services and
 * the navigator. The page gets callbacks instead of the navigator itself, so opening a song, the
 * editor or the setlists goes through lambdas that push a path, with the record as argument where
 * there is one.
 */
#include "app/features/library/library_routes.h"

#include "app/features/library/song_library_page.h"
#include "app/features/navigation/navigator.h"
#include "app/features/navigation/route_registry.h"
#include "app/features/navigation/workspace_services.h"

#include <QPointer>

namespace marvola {

void registerLibraryRoutes(RouteRegistry &registry)
{
    registry.add<routes::Library>([](const routes::Library &route, const RouteEnvironment &environment) -> QWidget * {
        // Held weakly because the callbacks below are stored in the page's inputs and run later;
        // each one tests the pointer before it pushes.
        const QPointer<Navigator> navigator(&environment.navigator);
        const WorkspaceServices &services = environment.services;
        SongLibraryInputs inputs;
        inputs.songs = services.songs;
        inputs.setlists = services.setlists;
        inputs.organizationId = navigator->context().organizationId;
        inputs.onOpenSong = [navigator](const LocalSongRecord &record) {
            if (navigator)
                navigator->push(QStringLiteral("/reader"), record);
        };
        // A missing record is passed on as an empty std::any. If the push fails, closed is not
        // called, since no editor was opened whose destruction could trigger it.
        inputs.onEditSong = [navigator](const std::optional<LocalSongRecord> &record, std::function<void()> closed) {
            if (!navigator || !navigator->push(QStringLiteral("/editor"), record ? std::any(*record) : std::any()))
                return;
            // The library reloads when the editor closes, published or not; it
            // checks itself that it still exists.
            QObject::connect(navigator->currentWidget(), &QObject::destroyed, [closed] { closed(); });
        };
        inputs.onOpenSetlists = [navigator] {
            if (navigator)
                navigator->push(QStringLiteral("/setlists"));
        };
        inputs.onOpenAccount = services.openAccount;
        // Without a print service onPrint stays unset.
        if (const auto print = services.printSongs)
            inputs.onPrint = [print](QWidget *over, const QStringList &ids) { print(over, ids, 0); };
        inputs.canEdit = route.canEditSongs;
        inputs.synchronizeSetlist = services.synchronizeSetlist;
        inputs.syncCoordinator = services.songSync;
        if (services.refusedPublications) {
            // Copied into the lambda together with the service function, so a later call does not
            // reach back into the route environment.
            const QString organizationId = inputs.organizationId;
            inputs.refusedPublications = [lines = services.refusedPublications, organizationId] {
                return lines(organizationId);
            };
        }
        return new SongLibraryPage(std::move(inputs));
    });
}

} // namespace marvola
