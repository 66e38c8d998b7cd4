// The start-up sequence: diagnostics and their crash hooks, the backend
// settings, a waiting invitation link, the local library (created or
// migrated), the sample song, and the main window.

#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/core/diagnostics/crash_diagnostics.h"
#include "app/core/platform/application_support_directory.h"
#include "app/core/platform/preferences_store.h"
#include "app/main/app_services.h"
#include "app/main/main_app.h"
#include "app/main/marvola_application.h"
#include "app/main/startup.h"
#include "app/main/supabase_config.h"
#include "core/base/errors.h"

#include <QCoro/QCoroTask>
#include <QMessageBox>

namespace marvola {

int runMarvola(int argc, char *argv[])
{
    MarvolaApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Marvola"));
    QApplication::setOrganizationName(QStringLiteral("Marvola"));

    auto preferences = std::make_unique<SettingsPreferencesStore>();
    BetaDiagnostics::instance().attach(preferences.get());
    BetaDiagnostics::instance().initialize();
    installBetaCrashDiagnostics();

    std::unique_ptr<AppServices> services;
    try {
        // A broken backend configuration stops here, before anything is opened.
        const SupabaseConfig backend = SupabaseConfig::fromBuild();
        services = std::make_unique<AppServices>();
        if (backend.isConfigured()) {
            backend.validate();
            // A waiting invitation link is restored, and links are listened
            // to, before the library opens. Only the gate shows invitations,
            // so without a backend links are ignored.
            QCoro::waitFor(services->restorePendingInvitation(backend, QApplication::arguments()));
        }
        services->openLibrary(StandardApplicationSupportDirectory(), std::move(preferences));
        // No window exists yet, so waiting here cannot outlive a screen; the
        // session comes from this machine's stores, not from the network.
        if (backend.isConfigured())
            QCoro::waitFor(services->connectBackend(backend, QApplication::arguments()));
    } catch (const std::exception &error) {
        BetaDiagnostics::instance().recordFailure(QStringLiteral("crash"), error, QStringLiteral("platform-dispatcher"));
        BetaDiagnostics::instance().attach(nullptr);
        const auto *ours = dynamic_cast<const Error *>(&error);
        QMessageBox::critical(nullptr, QStringLiteral("Marvola"),
                              QObject::tr("Marvola could not start.\n\n%1")
                                  .arg(ours ? ours->message() : QString::fromUtf8(error.what())));
        return 1;
    }

    applyMarvolaTheme();
    int exitCode = 0;
    {
        MainApp window(*services);
        window.show();
        exitCode = app.exec();
    }
    // Every window is gone; only now may what the screens borrowed go.
    services.reset();
    return exitCode;
}

} // namespace marvola
