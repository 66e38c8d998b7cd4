/*
 * Builds the library, editor and performance screens from their routes. Each builder copies what
 * its page needs from the workspace's services and context into an inputs struct, moves that into
 * the page and connects the page's leaveRequested to the navigator's pop. The library and the
 * editor open further screens by pushing routes, from callbacks that run long after the builder
 * has returned; these hold the navigator in a QPointer and check it first.
 */
#include "app/features/setlists/setlists_routes.h"

#include "app/features/navigation/navigator.h"
#include "app/features/navigation/route_registry.h"
#include "app/features/navigation/workspace_services.h"
#include "app/features/setlists/setlist_editor_page.h"
#include "app/features/setlists/setlist_library_page.h"
#include "app/features/setlists/setlist_performance_page.h"

#include <QPointer>

#include <memory>

namespace marvola {

namespace {

// Calls `then` when the screen just pushed onto the navigator goes away.
void whenTopScreenCloses(Navigator *navigator, std::function<void()> then)
{
    // Must run straight after the push, while the new screen is still the current widget. The
    // signal comes from the screen's QObject destructor, so `then` must not use the screen itself.
    if (QWidget *top = navigator->currentWidget())
        QObject::connect(top, &QObject::destroyed, std::move(then));
}

QWidget *buildLibrary(const routes::Setlists &route, const RouteEnvironment &environment)
{
    const QPointer<Navigator> navigator(&environment.navigator);
    const WorkspaceServices &services = environment.services;
    // The callback below needs the page, but the page is constructed from the inputs that contain
    // the callback. This shared holder breaks the circle: it is filled once the page exists, and
    // its QPointer turns null when the page is destroyed.
    auto shown = std::make_shared<QPointer<SetlistLibraryPage>>();
    SetlistLibraryInputs inputs;
    inputs.setlists = services.setlists;
    inputs.organizationId = environment.navigator.context().organizationId;
    // Read once here: the role held when the library is built decides which screen a setlist opens
    // in.
    const QString openRoute = setlistOpenRoute(environment.navigator.context().role);
    inputs.onOpenSetlist = [navigator, openRoute, shown](const QString &setlistId) {
        if (!navigator || !navigator->push(openRoute, setlistId))
            return;
        // Back from the editor or the performance, the cards show what changed.
        whenTopScreenCloses(navigator, [shown, setlistId] {
            // The library may have been destroyed before the screen above it, and then there is
            // nothing to refresh. Reloading comes first so that the focus goes to a card of the
            // new list.
            if (*shown) {
                (*shown)->reload();
                (*shown)->focusSetlist(setlistId);
            }
        });
    };
    // Without this right the callback stays empty, which tells the page that there is nothing to
    // call.
    if (route.canTriggerPublication)
        inputs.synchronizeSetlist = services.synchronizeSetlist;
    inputs.synchronize = services.synchronizeSongs;
    inputs.canManage = route.canEditSetlists;
    auto *page = new SetlistLibraryPage(std::move(inputs));
    *shown = page;
    QObject::connect(page, &SetlistLibraryPage::leaveRequested, &environment.navigator, &Navigator::pop);
    return page;
}

QWidget *buildEditor(const routes::SetlistEditor &route, const RouteEnvironment &environment)
{
    const QPointer<Navigator> navigator(&environment.navigator);
    const WorkspaceServices &services = environment.services;
    SetlistEditorInputs inputs;
    inputs.setlistId = route.setlistId;
    inputs.setlists = services.setlists;
    inputs.songs = services.songs;
    inputs.organizationId = environment.navigator.context().organizationId;
    // The setlist id is copied into the callback because the route is only a reference for the
    // duration of this call. The editor supplies the start index when the user begins to perform.
    inputs.onPerform = [navigator, setlistId = route.setlistId](int startIndex) {
        if (navigator)
            navigator->push(QStringLiteral("/setlists/performance"), SetlistPerformanceRequest{setlistId, startIndex});
    };
    inputs.synchronizeSetlist = services.synchronizeSetlist;
    inputs.printSetlist = services.printSetlist;
    auto *page = new SetlistEditorPage(std::move(inputs));
    QObject::connect(page, &SetlistEditorPage::leaveRequested, &environment.navigator, &Navigator::pop);
    return page;
}

QWidget *buildPerformance(const routes::SetlistPerformance &route, const RouteEnvironment &environment)
{
    const WorkspaceContext &context = environment.navigator.context();
    SetlistPerformanceInputs inputs;
    inputs.setlistId = route.request.setlistId;
    inputs.startIndex = route.request.startIndex;
    inputs.setlists = environment.services.setlists;
    inputs.preferences = environment.services.preferences;
    inputs.organizationId = context.organizationId;
    inputs.accountId = context.accountId;
    inputs.mayShare = route.nonMember;
    inputs.isMusicDirector = route.canPublishSharedSettings;
    // The four annotation inputs are set together or not at all, so the view does not get an owner
    // or a synchronizer without a repository.
    if (environment.services.annotations) {
        inputs.annotations = environment.services.annotations;
        inputs.synchronizeAnnotations = environment.services.synchronizeAnnotations;
        inputs.annotationSync = environment.services.annotationSync;
        inputs.annotationOwnerId = environment.services.annotationOwnerId;
    }
    // With an account the view follows the setlist's shared settings.
    if (context.accountId && environment.services.musicDirectorStore) {
        // The callback captures these locals by value instead of the environment, which is only
        // borrowed during this call. The store and the remote are still plain pointers and must
        // outlive the controller made from them.
        MusicDirectorLocalStore *store = environment.services.musicDirectorStore;
        MusicDirectorRemoteRepository *remote = environment.services.musicDirectorRemote;
        const QString accountId = *context.accountId;
        const bool director = route.canPublishSharedSettings;
        // A factory rather than a finished controller, since the controller needs the setlist
        // record and the view is what loads it. Without an account or a store it stays empty.
        inputs.makeMusicDirectorController = [store, remote, accountId, director](const LocalSetlistRecord &record) {
            return std::make_unique<MusicDirectorController>(accountId, director, *store, record, remote);
        };
    }
    inputs.printSetlist = environment.services.printSetlist;
    auto *page = new SetlistPerformancePage(std::move(inputs));
    QObject::connect(page, &SetlistPerformancePage::leaveRequested, &environment.navigator, &Navigator::pop);
    return page;
}

} // namespace

// The template argument must match the route type that the builder takes, so a new screen needs a
// route type, a builder and a line here.
void registerSetlistRoutes(RouteRegistry &registry)
{
    registry.add<routes::Setlists>(buildLibrary);
    registry.add<routes::SetlistEditor>(buildEditor);
    registry.add<routes::SetlistPerformance>(buildPerformance);
}

} // namespace marvola
