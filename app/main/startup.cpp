// The start-up sequence: diagnostics and their crash hooks, the backend
// settings, a waiting invitation link, the local library (created or
// migrated), the sample song, and the main window.

#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/core/diagnostics/crash_diagnostics.h"
#include "app/core/platform/application_support_directory.h"
#include "app/core/platform/preferences_store.h"
#include "app/core/platform/single_instance.h"
#include "app/main/app_services.h"
#include "app/main/main_app.h"
#include "app/main/marvola_application.h"
#include "app/main/startup.h"
#include "app/main/supabase_config.h"
#include "core/base/errors.h"

#include <QCoro/QCoroTask>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

namespace marvola {

int runMarvola(int argc, char *argv[])
{
    MarvolaApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Marvola"));
    QApplication::setOrganizationName(QStringLiteral("Marvola"));
    // Lets the desktop match the window to its menu entry (icon, links).
    QGuiApplication::setDesktopFileName(QStringLiteral("marvola"));

    // A second start hands its link or file to the running program and ends,
    // before it touches the library the running one has open.
    const StandardApplicationSupportDirectory directory;
    const QStringList arguments = QApplication::arguments().mid(1);
    SingleInstance instance(directory.path());
    if (instance.handOver(arguments))
        return 0;
    instance.listen(); // without it this program runs on alone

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
        services->openLibrary(directory, std::move(preferences));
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
        QObject::connect(&instance, &SingleInstance::argumentsReceived, &window, &MainApp::openFromOutside);
        // Files given at start open once the window is up; the link source
        // took the start's link already.
        QStringList files;
        for (const QString &argument : arguments) {
            const QUrl url(argument);
            if (url.isLocalFile() || !argument.contains(QStringLiteral("://")))
                files.append(argument);
        }
        if (!files.isEmpty())
            QTimer::singleShot(0, &window, [&window, files] { window.openFromOutside(files); });
        exitCode = app.exec();
    }
    // Every window is gone; only now may what the screens borrowed go.
    services.reset();
    return exitCode;
}

} // namespace marvola
