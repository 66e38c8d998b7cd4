#pragma once

// Everything the screens share: the database, repositories, stores and the
// platform's services. Created by the start-up before any window and
// destroyed after the last one, so no screen can outlive what it borrows.

#include "app/core/organization_role.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace marvola {

class AnimationPlayer;
class AnnotationSyncRemoteRepository;
class AnnotationSyncSessionRegistry;
class DeviceAnnotationRepository;
class SqliteAnnotationRepository;
class ApplicationSupportDirectory;
class AuthRepository;
class BackendClient;
class CachingOrganizationRepository;
class ConnectivityService;
class DeepLinkSource;
class FeedbackRepository;
class InvitationLinkCoordinator;
class InvitationLinkSource;
class PendingInvitationStore;
class OrganizationRepository;
class SecureStorage;
class MusicDirectorLocalStore;
class MusicDirectorRemoteRepository;
class SetlistPublicationCoordinator;
class SetlistSyncLocalStore;
class SetlistSyncRemoteRepository;
class SongSyncRemoteRepository;
class SongSyncSessionRegistry;
class SyncTriggers;
struct SupabaseConfig;
class Clock;
class FilePicker;
class PreferencesStore;
class SongbookDatabase;
class SqliteLocalSetlistRepository;
class SqliteLocalSongRepository;
class ShareSheet;
class UrlOpener;

class AppServices {
public:
    // Opens (creating or migrating) the library in `directory` and stores
    // the sample song if it is missing. The platform services are the real
    // ones; tests replace them before building a window. `preferences` is
    // taken only on success, so a failure can still be recorded in it.
    static std::unique_ptr<AppServices> openLocal(const ApplicationSupportDirectory &directory,
                                                  std::unique_ptr<PreferencesStore> &&preferences);
    // The same into services that exist already (a pending invitation may
    // have been restored before the library opens).
    void openLibrary(const ApplicationSupportDirectory &directory, std::unique_ptr<PreferencesStore> &&preferences);

    AppServices();
    AppServices(const AppServices &) = delete;
    AppServices &operator=(const AppServices &) = delete;
    ~AppServices();

    // Declared in dependency order: members are destroyed bottom-up, so the
    // repositories go before the database they use.
    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<Clock> clock;
    std::unique_ptr<AnimationPlayer> animationPlayer;
    std::unique_ptr<UrlOpener> urlOpener;
    std::unique_ptr<ShareSheet> shareSheet; // shares through the URL opener
    std::unique_ptr<FilePicker> filePicker;
    std::unique_ptr<SongbookDatabase> database;
    std::unique_ptr<SqliteLocalSongRepository> songs;
    std::unique_ptr<SqliteLocalSetlistRepository> setlists;
    // Shared performance settings kept for offline use, and the queue of
    // setlists waiting to be published.
    std::unique_ptr<MusicDirectorLocalStore> musicDirectorStore;
    // Marks made in the local library, kept on this device.
    std::unique_ptr<SqliteAnnotationRepository> deviceAnnotationStore;
    std::unique_ptr<DeviceAnnotationRepository> deviceAnnotations;
    std::unique_ptr<ConnectivityService> connectivity;

    // Accounts: present only when the build carries a backend configuration.
    // After the local library, so they go first; the repositories before the
    // client they call.
    std::unique_ptr<SecureStorage> secureStorage;
    std::unique_ptr<DeepLinkSource> deepLinks;
    // The invitation link that waits for the account gate, kept in secure storage.
    std::unique_ptr<InvitationLinkSource> invitationLinks;
    std::unique_ptr<PendingInvitationStore> pendingInvitationStore;
    std::unique_ptr<InvitationLinkCoordinator> invitations;
    std::unique_ptr<BackendClient> backend;
    std::unique_ptr<AuthRepository> auth;
    std::unique_ptr<OrganizationRepository> remoteOrganizations;
    std::unique_ptr<CachingOrganizationRepository> organizations;
    // Testers' feedback; without a backend there is none.
    std::unique_ptr<FeedbackRepository> feedback;
    // The signed-in account's role in each workspace, as last loaded; decides
    // whether this device may publish a workspace's setlists at all.
    QHash<QString, OrganizationRole> workspaceRoles;
    std::unique_ptr<MusicDirectorRemoteRepository> musicDirectorRemote;
    std::unique_ptr<SetlistPublicationCoordinator> publications;
    // Team sync: one coordinator per signed-in account, created on demand.
    std::unique_ptr<SongSyncRemoteRepository> songSyncRemote;
    std::unique_ptr<SetlistSyncLocalStore> setlistSyncStore;
    std::unique_ptr<SetlistSyncRemoteRepository> setlistSyncRemote;
    std::unique_ptr<SongSyncSessionRegistry> songSync;
    std::unique_ptr<AnnotationSyncRemoteRepository> annotationSyncRemote;
    std::unique_ptr<AnnotationSyncSessionRegistry> annotationSync;
    std::unique_ptr<SyncTriggers> syncTriggers;

    // Expires first when the services go: work that resumes after a wait
    // checks it before touching any of them.
    std::shared_ptr<const bool> lifetime = std::make_shared<const bool>(true);

    // Creates the backend client for `config` (validated) and restores the
    // stored session from this machine, without a remote call; then the
    // account and workspace repositories over it. `arguments` may carry a
    // link back into the program.
    // Restores a pending invitation first, unless that was done already.
    QCoro::Task<void> connectBackend(const SupabaseConfig &config, QStringList arguments);

    // Creates the invitation link coordinator over the platform's links and
    // secure storage (both created here unless given, and shared with the
    // backend client), restores a waiting invitation and starts listening for
    // links. Runs once; only with a backend configuration.
    QCoro::Task<void> restorePendingInvitation(const SupabaseConfig &config, QStringList arguments);

private:
    void createPlatformLinks(const SupabaseConfig &config, const QStringList &arguments);
};

} // namespace marvola
