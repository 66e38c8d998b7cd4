/*
 * Builds the main window and connects its screens to the shared services. The constructor
 * registers the routes and fills a base set of borrowed pointers and callbacks; it then shows
 * either an account gate, which asks for one navigator per workspace, or a single local navigator.
 * Each workspace works on its own copy of that base set, with song and mark repositories swapped
 * for the account's queued ones where sync exists. Files and links from outside enter through one
 * method that sorts them by form. Work that outlasts a call runs in coroutines holding their own
 * copies, since the window may close meanwhile.
 */
#include "app/features/print/print_dialog.h"
#include "app/features/setlists/setlist_songbook.h"
#include "app/main/main_app.h"

#include "app/core/errors/user_facing_error.h"
#include "app/data/local/local_setlist_repository.h"
#include "app/data/local/local_song_repository.h"
#include "app/data/local/song_import.h"
#include "app/data/remote/auth_repository.h"
#include "app/data/remote/organization_repository.h"
#include "app/data/remote/qt_backend_client.h"
#include "app/core/diagnostics/crash_diagnostics.h"
#include "app/data/music_director/setlist_publication_coordinator.h"
#include "app/data/sync/queued_local_song_repository.h"
#include "app/data/annotations/annotation_sync_session_registry.h"
#include "app/data/annotations/device_annotation_repository.h"
#include "app/data/annotations/queued_annotation_repository.h"
#include "app/data/sync/song_sync_session_registry.h"
#include "app/features/account/account_gate.h"
#include "app/features/account/invitation_links.h"
#include "app/features/common/snack_bar.h"
#include "app/features/editor/editor_routes.h"
#include "app/features/library/library_routes.h"
#include "app/features/reader/reader_routes.h"
#include "app/features/reader/song_file_window.h"
#include "app/core/platform/deep_link_source.h"
#include "app/features/setlists/setlists_routes.h"
#include "app/features/splash/splash_routes.h"
#include "app/main/app_services.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPalette>

namespace marvola {

namespace {

// Some platforms (and the headless one) bind nothing to the standard Quit key.
QList<QKeySequence> quitShortcuts()
{
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Quit);
    const QKeySequence ctrlQ(Qt::CTRL | Qt::Key_Q);
    // Appended only when absent, so a platform that already binds Ctrl+Q lists it once.
    if (!keys.contains(ctrlQ))
        keys.append(ctrlQ);
    return keys;
}

bool isQuitKey(const QKeyEvent &event)
{
    // The key combination carries the modifiers too, so Ctrl+Shift+Q does not match Ctrl+Q.
    const QKeySequence pressed(event.keyCombination());
    return quitShortcuts().contains(pressed);
}

} // namespace


void applyMarvolaTheme()
{
    // Starts from the current palette, so roles not set below keep the style's own colours.
    QPalette palette = QApplication::palette();
    // Active and inactive windows only: disabled controls keep their greyed
    // colours, or a disabled button would look like one that works.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        // Colours are written 0xAARRGGBB: 0xFFF4F1EA is opaque with red F4, green F1 and blue EA.
        palette.setColor(group, QPalette::Window, QColor(0xFFF4F1EA));
        palette.setColor(group, QPalette::WindowText, QColor(0xFF17202A));
        palette.setColor(group, QPalette::Base, QColor(0xFFFFFFFF));
        palette.setColor(group, QPalette::Text, QColor(0xFF17202A));
        palette.setColor(group, QPalette::Button, QColor(0xFFFFFFFF));
        palette.setColor(group, QPalette::ButtonText, QColor(0xFF17202A));
        palette.setColor(group, QPalette::Highlight, QColor(0xFF1E5B65));
        palette.setColor(group, QPalette::HighlightedText, QColor(0xFFFFFFFF));
    }
    // Disabled fields and buttons take the page colour instead of white, so they sink into the
    // window.
    palette.setColor(QPalette::Disabled, QPalette::Window, QColor(0xFFF4F1EA));
    palette.setColor(QPalette::Disabled, QPalette::Base, QColor(0xFFF4F1EA));
    palette.setColor(QPalette::Disabled, QPalette::Button, QColor(0xFFF4F1EA));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(0xFF9AA0A6));
    QApplication::setPalette(palette);
}

// The order matters: the routes and the base m_workspace are complete before a navigator is asked
// for a screen. buildWorkspace copies m_workspace, so a field set after that copy would not reach
// the workspace already built.
MainApp::MainApp(AppServices &services, QWidget *parent)
    : QMainWindow(parent)
    , m_services(services)
{
    setWindowTitle(QStringLiteral("Marvola"));
    resize(1280, 720);
    registerSplashRoutes(m_routes);
    registerLibraryRoutes(m_routes);
    registerReaderRoutes(m_routes);
    registerEditorRoutes(m_routes);
    registerSetlistRoutes(m_routes);

    // These are borrowed pointers; ownership stays with AppServices. A service that was not
    // created, such as the remote music director store without a backend, arrives here as null.
    m_workspace.songs = services.songs.get();
    m_workspace.setlists = services.setlists.get();
    m_workspace.preferences = services.preferences.get();
    m_workspace.filePicker = services.filePicker.get();
    m_workspace.animationPlayer = services.animationPlayer.get();
    m_workspace.synchronizeSetlist = [this](const QString &setlistId) { synchronizeSetlist(setlistId); };
    m_workspace.musicDirectorStore = services.musicDirectorStore.get();
    m_workspace.musicDirectorRemote = services.musicDirectorRemote.get();
    {
        // The print callbacks capture the service pointers by value rather than the window, so
        // they depend on the services' lifetime alone.
        LocalSongRepository *songs = services.songs.get();
        LocalSetlistRepository *setlists = services.setlists.get();
        MusicDirectorLocalStore *overrides = services.musicDirectorStore.get();
        FilePicker *picker = services.filePicker.get();
        m_workspace.printSongs = [songs, picker](QWidget *over, const QStringList &ids, int transpose) {
            Songbook book = songbookForSongs(*songs, ids);
            // Every song in the book gets the same shift: with transpose 2 and three songs, each
            // entry is set to 2, replacing what it held.
            for (SongbookEntry &entry : book.entries)
                entry.transposeSemitones = transpose;
            openPrintDialog(over, std::move(book), picker);
        };
        m_workspace.printSetlist = [setlists, overrides, picker](QWidget *over, const QString &setlistId) {
            openPrintDialog(over, songbookForSetlist(*setlists, overrides, setlistId), picker);
        };
    }
    // Without a publication coordinator the callback stays unset.
    if (SetlistPublicationCoordinator *publications = services.publications.get()) {
        LocalSetlistRepository *setlists = services.setlists.get();
        m_workspace.refusedPublications = [publications, setlists](const QString &organizationId) {
            QStringList lines;
            for (const ParkedChange &parked : publications->parkedPublications(organizationId)) {
                // A member's device parks every publication by design; that is no news.
                if (parked.reason == SetlistPublicationCoordinator::roleCannotPublish)
                    continue;
                // A parked change can name a setlist the repository no longer returns; its id then
                // stands in for the name, so the refusal is still listed.
                const auto setlist = setlists->getById(parked.localId);
                const QString name = setlist ? setlist->setlist.name() : parked.localId;
                // The two-argument form of arg fills both places in one pass, so a setlist called
                // "Set %2" keeps its name instead of having the reason inserted into it.
                lines.append(QStringLiteral("\u201C%1\u201D: %2").arg(name, parked.reason));
            }
            return lines;
        };
    }

    // Both repositories are needed for the gate. This branch also dereferences connectivity, which
    // must therefore exist before the window is built; invitations may be null.
    if (services.auth && services.organizations) {
        m_gate = new AccountGate(
            *services.auth, *services.organizations,
            [this](const OrganizationMembership &membership, std::function<void()> openAccount) {
                return buildWorkspace(membership, std::move(openAccount));
            },
            membershipsChanged(), *services.connectivity, services.invitations.get());
        m_gate->setObjectName(QStringLiteral("account"));
        m_gate->setSettingsServices({services.feedback.get(), services.urlOpener.get(), services.shareSheet.get(), {}});
        setCentralWidget(m_gate);
        // The signal belongs to the Qt client; with another client, or none, the cast gives null
        // and nothing is connected.
        if (auto *client = qobject_cast<QtBackendClient *>(services.backend.get())) {
            // Said once: without a keychain the sign-in cannot be kept safely on disk.
            connect(client, &QtBackendClient::sessionNotPersisted, this, [this] {
                showSnackBar(centralWidget(), tr("This computer has no secure storage for your sign-in: "
                                                 "you will be asked to sign in again next time."),
                             8000);
            });
        }
    } else {
        // Without accounts the library is the one local workspace, with no role.
        WorkspaceContext context{localBootstrapOrganization, std::nullopt, std::nullopt, std::nullopt};
        // Marks made here stay on this device; nobody else could see them.
        m_workspace.annotations = services.deviceAnnotations.get();
        m_workspace.annotationOwnerId = DeviceAnnotationRepository::localOwnerId();
        // The builder reads m_navigator when a route is built, not when the lambda is made. The
        // first push must therefore come after the assignment, or the builder would dereference
        // null.
        m_navigator = new Navigator(context, [this](const WorkspaceRoute &route) {
            return m_routes.build(route, RouteEnvironment{*m_navigator, m_workspace});
        });
        setCentralWidget(m_navigator);
        m_navigator->push(QStringLiteral("/library"));
    }

    // Ctrl+Q closes the window from any screen, as closing it by its frame does.
    auto *quit = new QAction(tr("Quit"), this);
    quit->setShortcuts(quitShortcuts());
    // Application-wide, so the shortcut also works while a song file window has the focus.
    quit->setShortcutContext(Qt::ApplicationShortcut);
    // Queued, so the window closes from the event loop and not in the middle of handling the
    // shortcut.
    connect(quit, &QAction::triggered, this, &QWidget::close, Qt::QueuedConnection);
    addAction(quit);
    // Installed on the application, the filter sees the events of every widget, including dialogs,
    // which a filter on this window would miss.
    qApp->installEventFilter(this);
}

bool MainApp::eventFilter(QObject *watched, QEvent *event)
{
    // This runs for every event in the program, so the cheap type test comes first.
    if (event->type() != QEvent::KeyPress)
        return QMainWindow::eventFilter(watched, event);
    // The key is taken over only for a modal dialog opened from this window. isAncestorOf does not
    // look past a window boundary, and a dialog is a window itself, so its parent widget is asked
    // about instead. A dialog without a parent fails the test and receives the key as usual.
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || modal == this || !isAncestorOf(modal->parentWidget() ? modal->parentWidget() : modal)
        || !isQuitKey(*static_cast<QKeyEvent *>(event)))
        return QMainWindow::eventFilter(watched, event);
    // Dismissing the dialog counts as cancelling it; then the window closes as usual.
    modal->close();
    // Queued so that the dialog's own event loop can end before the window under it closes.
    // Returning true keeps the key from the dialog.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    return true;
}

// The builders use m_routes and m_workspace. Left to the base class, the central widget would be
// deleted after these members were already destroyed; taking it out first reverses that.
MainApp::~MainApp()
{
    // The screens go first, while everything they may still call exists.
    delete takeCentralWidget();
}

Navigator *MainApp::navigator() const
{
    // With a gate, m_navigator stays null and the navigator is looked up by name each time.
    if (!m_gate)
        return m_navigator;
    const QString id = m_gate->selectedOrganizationId().value_or(QString());
    // The name must match the one buildWorkspace sets: workspace "w1" is found as "navigator-w1".
    // The search covers nested children and gives null when there is no match.
    return m_gate->findChild<Navigator *>(QStringLiteral("navigator-") + id);
}

QWidget *MainApp::buildWorkspace(const OrganizationMembership &membership, std::function<void()> openAccount)
{
    // The account may be absent; the context then has no account id, and the workspace keeps the
    // shared local repositories.
    const auto account = m_services.auth->currentAccount();
    WorkspaceContext context{membership.organizationId, membership.role,
                             account ? std::optional(account->id) : std::nullopt, std::nullopt};
    // The navigator's builder owns this workspace's services, so they live
    // exactly as long as its screens.
    auto workspace = std::make_shared<WorkspaceServices>(m_workspace);
    // From here on only this workspace's copy changes, so one account's queue never leaks into
    // m_workspace, the base for the next workspace.
    workspace->openAccount = std::move(openAccount);
    m_services.workspaceRoles.insert(membership.organizationId, membership.role);
    if (account && m_services.songSync) {
        // Edits go through the account's queue, so they reach the team.
        SongSyncCoordinator &sync = m_services.songSync->forAccount(account->id);
        context.syncAccountId = account->id;
        workspace->songs = &sync.repository();
        workspace->songSync = &sync;
        // The lambda refers to the coordinator itself, not to a copy, so the registry must keep it
        // alive as long as this workspace's screens.
        workspace->synchronizeSongs = [&sync] { return sync.synchronize(); };
    }
    // Independent of song sync: either, both or neither may be replaced.
    if (account && m_services.annotationSync) {
        AnnotationSyncCoordinator &annotations = m_services.annotationSync->forAccount(account->id);
        workspace->annotations = &annotations.repository();
        workspace->annotationOwnerId = account->id;
        workspace->annotationSync = &annotations;
        workspace->synchronizeAnnotations = [&annotations] { return annotations.synchronize(); };
    }
    // The builder needs the navigator that is still being constructed, so it gets a shared slot
    // filled afterwards. Copies of the lambda share the slot; a QPointer captured by value would
    // stay null. Once the navigator is destroyed the slot reads null again and the builder returns
    // no screen.
    auto self = std::make_shared<QPointer<Navigator>>();
    auto *navigator = new Navigator(context, [this, workspace, self](const WorkspaceRoute &route) -> QWidget * {
        if (!*self)
            return nullptr;
        return m_routes.build(route, RouteEnvironment{**self, *workspace});
    });
    *self = navigator;
    navigator->setObjectName(QStringLiteral("navigator-") + membership.organizationId);
    // Must follow the filling of the slot, or the library screen would be built as null.
    navigator->push(QStringLiteral("/library"));
    return navigator;
}

AccountGate::MembershipsChanged MainApp::membershipsChanged()
{
    // Without song sync the callback is empty, and marks are not updated through it either.
    SongSyncSessionRegistry *registry = m_services.songSync.get();
    if (!registry)
        return {};
    AnnotationSyncSessionRegistry *annotations = m_services.annotationSync.get();
    // The services outlive every window, so they may be used after this one is gone.
    AppServices *services = &m_services;
    // A weak pointer does not prolong the services' life; it expires as soon as their destruction
    // begins, because lifetime is their last declared member.
    std::weak_ptr<const bool> lifetime = m_services.lifetime;
    return [registry, annotations, services, lifetime](const AuthenticatedAccount &account,
                                                       const QList<OrganizationMembership> &memberships) {
        QStringList organizationIds;
        // Cleared before refilling, so lost workspaces drop out: roles for A and B followed by
        // memberships in B and C leave B and C.
        services->workspaceRoles.clear();
        for (const OrganizationMembership &membership : memberships) {
            organizationIds.append(membership.organizationId);
            services->workspaceRoles.insert(membership.organizationId, membership.role);
        }
        // The gate holding this callback may go while the update waits, so
        // the update keeps its own copies.
        return updateMemberships(registry, annotations, lifetime, account.id, organizationIds);
    };
}

// Static, with strings and list taken by value: they live in the coroutine's frame across the
// waits, and the window is not needed. An exception from the song update goes to the awaiting
// caller and skips the marks.
QCoro::Task<void> MainApp::updateMemberships(SongSyncSessionRegistry *songs, AnnotationSyncSessionRegistry *annotations,
                                             std::weak_ptr<const bool> lifetime, QString accountId,
                                             QStringList organizationIds)
{
    co_await songs->updateMemberships(accountId, organizationIds);
    // Marks follow the songs they are on, so their pull comes second.
    if (annotations && !lifetime.expired())
        co_await annotations->updateMemberships(accountId, organizationIds);
}

void MainApp::openFromOutside(const QStringList &arguments)
{
    bool fileOpened = false;
    for (const QString &argument : arguments) {
        // File managers hand files over as file: addresses.
        const QUrl url(argument);
        QString path;
        if (url.isLocalFile())
            path = url.toLocalFile();
        else if (!argument.startsWith(u'-') && !argument.contains(QStringLiteral("://"))
                 && QFileInfo(argument).isFile())
            path = argument;
        if (!path.isEmpty()) {
            // The call stands left of the "or" on purpose: the other way round, files after the
            // first opened one would be skipped.
            fileOpened = openSongFile(path) || fileOpened;
        } else if (!argument.startsWith(u'-') && !argument.contains(QStringLiteral("://"))) {
            showSnackBar(centralWidget(), tr("\u201C%1\u201D was not found.").arg(QFileInfo(argument).fileName()));
        } else if (auto *links = qobject_cast<CommandLineDeepLinkSource *>(m_services.deepLinks.get())) {
            links->deliver(argument); // anything that is not one of our links is ignored there
        }
    }
    if (fileOpened)
        return; // the file's window is in front; a message shows here
    // Restored only when minimized, so a maximized window keeps its size.
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

bool MainApp::openSongFile(const QString &path)
{
    QString error;
    const auto text = SongFileWindow::readSongFile(path, &error);
    if (!text) {
        showSnackBar(centralWidget(), error);
        return false;
    }
    SongFileWindowInputs inputs;
    // Made absolute, so the path still holds if the working directory changes.
    inputs.path = QFileInfo(path).absoluteFilePath();
    inputs.preferences = m_services.preferences.get();
    // The callback may run after this window has gone; the guarded pointer then reads null and
    // nothing happens.
    const QPointer<MainApp> self(this);
    inputs.addToLibrary = [self](const QString &songText) {
        if (self)
            self->addSongToLibrary(songText);
    };
    auto *window = new SongFileWindow(std::move(inputs), *text, this);
    window->show();
    window->raise();
    window->activateWindow();
    return true;
}

void MainApp::addSongToLibrary(const QString &text)
{
    // The request comes from a file window in front, while the editor and the messages below
    // appear in this one, so it is brought forward first.
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    Navigator *shown = navigator();
    if (!shown) {
        showSnackBar(centralWidget(), tr("Open a workspace first, then add the song to it."));
        return;
    }
    // The song text travels as the route's argument; a false result means the route was not
    // opened.
    if (!shown->push(QStringLiteral("/editor"), text))
        showSnackBar(centralWidget(), tr("Your role in this workspace cannot add songs."));
}

void MainApp::synchronizeSetlist(const QString &setlistId)
{
    SetlistPublicationCoordinator *publications = m_services.publications.get();
    if (!publications)
        return;
    // Nobody waits for it; the coordinator outlives every window.
    runDetached([](SetlistPublicationCoordinator *coordinator, QString id) -> QCoro::Task<void> {
        // A detached task has no caller to receive an exception, so it is caught and recorded
        // here. The coordinator and id are parameters rather than captures, because a coroutine's
        // parameters live in its frame while the lambda object is gone after this statement.
        try {
            co_await coordinator->queueAndSynchronize(id);
        } catch (const std::exception &error) {
            recordHandledError(error, QStringLiteral("setlist-early-sync"));
        }
    }(publications, setlistId));
}

} // namespace marvola
