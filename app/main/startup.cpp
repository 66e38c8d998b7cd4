// The start-up sequence: diagnostics and their crash hooks, the backend
// settings, the local library (created or migrated), the sample song, and the
// main window.

#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/core/diagnostics/crash_diagnostics.h"
#include "app/core/platform/application_support_directory.h"
#include "app/core/platform/preferences_store.h"
#include "app/data/local/local_setlist_repository.h"
#include "app/data/local/local_song_repository.h"
#include "app/data/local/songbook_database.h"
#include "app/main/bundled_song.h"
#include "app/main/main_app.h"
#include "app/main/supabase_config.h"
#include "app/main/startup.h"
#include "core/base/errors.h"

#include <QApplication>
#include <QMessageBox>

namespace marvola {

int runMarvola(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Marvola"));
    QApplication::setOrganizationName(QStringLiteral("Marvola"));

    auto preferences = std::make_unique<SettingsPreferencesStore>();
    BetaDiagnostics::instance().attach(preferences.get());
    BetaDiagnostics::instance().initialize();
    installBetaCrashDiagnostics();

    try {
        // The backend client comes with accounts; a broken configuration still stops here.
        const SupabaseConfig backend = SupabaseConfig::fromBuild();
        if (backend.isConfigured())
            backend.validate();

        LocalLibrary library;
        library.database = SongbookDatabase::openDefault(StandardApplicationSupportDirectory());
        library.songs = std::make_unique<SqliteLocalSongRepository>(*library.database);
        library.setlists = std::make_unique<SqliteLocalSetlistRepository>(*library.database);
        ensureBundledSongDownloaded(*library.songs, AssetSongSource(bundledSongAssetPath));
        library.preferences = std::move(preferences);

        applyMarvolaTheme();
        MainApp window(std::move(library));
        window.show();
        return app.exec();
    } catch (const std::exception &error) {
        BetaDiagnostics::instance().recordFailure(QStringLiteral("crash"), error, QStringLiteral("platform-dispatcher"));
        const auto *ours = dynamic_cast<const Error *>(&error);
        QMessageBox::critical(nullptr, QStringLiteral("Marvola"),
                              QObject::tr("Marvola could not start.\n\n%1")
                                  .arg(ours ? ours->message() : QString::fromUtf8(error.what())));
        return 1;
    }
}

} // namespace marvola
