#include "app/main/app_services.h"

#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/core/platform/animation_player.h"
#include "app/core/platform/clock.h"
#include "app/core/platform/file_picker.h"
#include "app/core/platform/preferences_store.h"
#include "app/core/platform/url_opener.h"
#include "app/data/local/local_setlist_repository.h"
#include "app/data/local/local_song_repository.h"
#include "app/data/local/songbook_database.h"
#include "app/main/bundled_song.h"

namespace marvola {

AppServices::AppServices() = default;

AppServices::~AppServices()
{
    // Diagnostics outlive us; they must not keep writing into our store.
    if (BetaDiagnostics::instance().store() == preferences.get())
        BetaDiagnostics::instance().attach(nullptr);
}

std::unique_ptr<AppServices> AppServices::openLocal(const ApplicationSupportDirectory &directory,
                                                    std::unique_ptr<PreferencesStore> &&preferences)
{
    auto services = std::make_unique<AppServices>();
    services->clock = std::make_unique<SystemClock>();
    services->animationPlayer = std::make_unique<RlottieAnimationPlayer>();
    services->urlOpener = std::make_unique<DesktopUrlOpener>();
    services->filePicker = std::make_unique<DialogFilePicker>();
    services->database = SongbookDatabase::openDefault(directory);
    services->songs = std::make_unique<SqliteLocalSongRepository>(*services->database);
    services->setlists = std::make_unique<SqliteLocalSetlistRepository>(*services->database);
    ensureBundledSongDownloaded(*services->songs, AssetSongSource(bundledSongAssetPath));
    services->preferences = std::move(preferences);
    return services;
}

} // namespace marvola
