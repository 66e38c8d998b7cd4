/*
 * Builds and owns the application's long-lived services in stages. openLocal makes what works
 * without a backend: the platform helpers, the database and the repositories on top of it.
 * restorePendingInvitation adds secure storage, deep links and the invitation coordinator;
 * connectBackend then adds the client and the repositories and synchronizers that use it. Later
 * services are built from references or pointers to earlier ones, so the stages and the order
 * inside them matter.
 */
#include "app/main/app_services.h"

#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/core/platform/animation_player.h"
#include "app/core/platform/clock.h"
#include "app/core/platform/file_picker.h"
#include "app/core/platform/preferences_store.h"
#include "app/core/platform/share_sheet.h"
#include "app/core/platform/url_opener.h"
#include "app/data/annotations/annotation_sync_remote.h"
#include "app/data/annotations/annotation_sync_session_registry.h"
#include "app/data/annotations/device_annotation_repository.h"
#include "app/data/annotations/sqlite_annotation_repository.h"
#include "app/data/local/local_setlist_repository.h"
#include "app/data/local/local_song_repository.h"
#include "app/data/local/songbook_database.h"
#include "app/main/bundled_song.h"
#include "app/core/platform/connectivity_service.h"
#include "app/core/platform/deep_link_source.h"
#include "app/core/platform/secure_storage.h"
#include "app/data/remote/cached_organization_repository.h"
#include "app/data/remote/feedback_repository.h"
#include "app/data/remote/qt_backend_client.h"
#include "app/data/remote/supabase_auth_repository.h"
#include "app/data/remote/supabase_organization_repository.h"
#include "app/data/music_director/music_director_local_store.h"
#include "app/data/music_director/setlist_publication_coordinator.h"
#include "app/data/music_director/supabase_music_director_repository.h"
#include "app/data/sync/setlist_sync.h"
#include "app/features/account/invitation_links.h"
#include "app/data/sync/song_sync_remote.h"
#include "app/data/sync/song_sync_session_registry.h"
#include "app/main/supabase_config.h"
#include "app/main/sync_triggers.h"

#include <chrono>

namespace marvola {

AppServices::AppServices() = default;

// The comparison leaves the diagnostics alone when they have been given another store in the
// meantime. Members are destroyed after this body, so the store is still alive while it is
// detached.
AppServices::~AppServices()
{
    // Diagnostics outlive us; they must not keep writing into our store.
    if (BetaDiagnostics::instance().store() == preferences.get())
        BetaDiagnostics::instance().attach(nullptr);
}

// If openLibrary throws, the half-built object is destroyed here, and the caller gets no services
// rather than incomplete ones.
std::unique_ptr<AppServices> AppServices::openLocal(const ApplicationSupportDirectory &directory,
                                                    std::unique_ptr<PreferencesStore> &&preferences)
{
    auto services = std::make_unique<AppServices>();
    services->openLibrary(directory, std::move(preferences));
    return services;
}

// The store comes as an rvalue reference and is moved from only in the last statement. If opening
// the database or another step throws, the caller still owns it.
void AppServices::openLibrary(const ApplicationSupportDirectory &directory,
                              std::unique_ptr<PreferencesStore> &&preferences)
{
    clock = std::make_unique<SystemClock>();
    animationPlayer = std::make_unique<RlottieAnimationPlayer>();
    urlOpener = std::make_unique<DesktopUrlOpener>();
    shareSheet = std::make_unique<DesktopShareSheet>(*urlOpener);
    filePicker = std::make_unique<DialogFilePicker>();
    // The repositories below dereference the database, so it must be open before them; likewise
    // the device annotation store comes before the repository that wraps it.
    database = SongbookDatabase::openDefault(directory);
    songs = std::make_unique<SqliteLocalSongRepository>(*database);
    setlists = std::make_unique<SqliteLocalSetlistRepository>(*database);
    musicDirectorStore = std::make_unique<MusicDirectorLocalStore>(*database);
    deviceAnnotationStore = std::make_unique<SqliteAnnotationRepository>(*database);
    deviceAnnotations = std::make_unique<DeviceAnnotationRepository>(*deviceAnnotationStore);
    ensureBundledSongDownloaded(*songs, AssetSongSource(bundledSongAssetPath));
    connectivity = std::make_unique<QtConnectivityService>();
    this->preferences = std::move(preferences);
}

void AppServices::createPlatformLinks(const SupabaseConfig &config, const QStringList &arguments)
{
    // Both members are created only when empty. Objects put there beforehand are kept, and a
    // repeated call does not replace ones that other services already refer to.
    if (!secureStorage)
        secureStorage = std::make_unique<KeychainSecureStorage>();
    if (!deepLinks)
        deepLinks = std::make_unique<CommandLineDeepLinkSource>(
            arguments, QStringList{config.appScheme, QStringLiteral("https")});
}

QCoro::Task<void> AppServices::restorePendingInvitation(const SupabaseConfig &config, QStringList arguments)
{
    // The coordinator also marks this stage as done. It is stored before the await below, so a
    // second call returns without building anything again.
    if (invitations)
        co_return;
    createPlatformLinks(config, arguments);
    invitationLinks = std::make_unique<AppLinksInvitationLinkSource>(*deepLinks);
    pendingInvitationStore = std::make_unique<SecurePendingInvitationStore>(*secureStorage);
    invitations = std::make_unique<InvitationLinkCoordinator>(*invitationLinks, *pendingInvitationStore,
                                                              config.appScheme);
    InvitationLinkCoordinator *coordinator = invitations.get();
    co_await coordinator->initialize();
}

// The task reads `config` again after it has been suspended, so the caller must keep it alive
// until the task ends; the arguments are copied. openLibrary must have run before, since the
// preferences, database and repositories are dereferenced here.
QCoro::Task<void> AppServices::connectBackend(const SupabaseConfig &config, QStringList arguments)
{
    // Comes first, so an exception from it leaves nothing built.
    config.validate();
    // Also creates the secure storage and the deep links that the client needs below. An app that
    // has restored the invitation earlier skips this.
    if (!invitations)
        co_await restorePendingInvitation(config, arguments);

    BackendClientOptions options;
    options.url = QUrl(config.url);
    options.publishableKey = config.publishableKey;
    options.appScheme = config.appScheme;
    options.extraCaCertificates = config.extraCaCertificates();
    auto client = std::make_unique<QtBackendClient>(options, *preferences, *secureStorage, deepLinks.get());
    // The client is stored in `backend` only after this succeeds; if it throws, the local pointer
    // destroys the client and `backend` is unchanged.
    co_await client->initialize();
    // Moving the unique_ptr does not move the client itself, so this reference stays valid for
    // everything built below.
    QtBackendClient &backendClient = *client;
    backend = std::move(client);

    using namespace std::chrono_literals;
    auth = std::make_unique<SupabaseAuthRepository>(backendClient, config.appScheme, 12s);
    // Both ask anew at every call, so one repository serves whoever signs in.
    const auto currentUserId = [&backendClient]() -> std::optional<QString> {
        const auto user = backendClient.auth().currentUser();
        return user ? std::optional(user->id) : std::nullopt;
    };
    remoteOrganizations = std::make_unique<SupabaseOrganizationRepository>(backendClient, currentUserId);
    // Wraps the remote repository, which must therefore exist first, and uses the same user
    // lookup.
    organizations = std::make_unique<CachedOrganizationRepository>(*remoteOrganizations, currentUserId,
                                                                   OrganizationMembershipCache(*preferences));
    feedback = std::make_unique<SupabaseFeedbackRepository>(backendClient);

    musicDirectorRemote = std::make_unique<SupabaseMusicDirectorRepository>(backendClient, *musicDirectorStore);
    publications = std::make_unique<SetlistPublicationCoordinator>(
        *setlists, *musicDirectorStore, *musicDirectorRemote,
        [this](const QString &organizationId) -> std::optional<OrganizationRole> {
            // Looked up at each call, so a role recorded after connecting is seen. An organization
            // that is not in the map gives no role, which is different from giving a default one.
            const auto role = workspaceRoles.constFind(organizationId);
            return role == workspaceRoles.constEnd() ? std::nullopt : std::optional(*role);
        });
    // A plain pointer for the callback below, which lets song synchronization also publish an
    // organization's setlists. The coordinator must stay alive as long as the registry can call
    // it.
    SetlistPublicationCoordinator *publisher = publications.get();
    songSyncRemote = std::make_unique<SupabaseSongSyncRepository>(backendClient);
    // The setlist store and remote are created before the registry because its services
    // dereference both.
    setlistSyncStore = std::make_unique<SetlistSyncLocalStore>(*database);
    setlistSyncRemote = std::make_unique<SupabaseSetlistSyncRepository>(backendClient);
    songSync = std::make_unique<SongSyncSessionRegistry>(SongSyncCoordinator::Services{
        *database, *songs, *songSyncRemote, *setlistSyncStore, *setlistSyncRemote,
        [publisher](const QString &organizationId) { return publisher->synchronizeOrganization(organizationId); }});
    annotationSyncRemote = std::make_unique<SupabaseAnnotationSyncRepository>(backendClient, *database);
    annotationSync = std::make_unique<AnnotationSyncSessionRegistry>(*database, *annotationSyncRemote);
    // Built last, since it takes both synchronization registries, the sign-in repository and the
    // connectivity service.
    syncTriggers = std::make_unique<SyncTriggers>(*songSync, annotationSync.get(), *auth, *connectivity);
}

} // namespace marvola
