// The start-up sequence: diagnostics and their crash hooks, the backend
// settings, a waiting invitation link, the local library (created or
// migrated), the sample song, and the main window.

#include "app/main/startup.h"

#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/core/diagnostics/crash_diagnostics.h"
#include "app/core/platform/application_support_directory.h"
#include "app/core/platform/preferences_store.h"
#include "app/core/platform/single_instance.h"
#include "app/main/app_services.h"
#include "app/main/main_app.h"
#include "app/main/marvola_application.h"
#include "app/main/marvola_session.h"
#include "app/main/supabase_config.h"
#include "core/base/errors.h"

#include <QCoro/QCoroTask>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

namespace marvola {

// Declared in the order they come to life; they go in reverse: the window,
// then what the screens borrowed, then the application object.
struct MarvolaSession::Parts {
    Parts(int &argc, char **argv) : app(argc, argv) {}

    MarvolaApplication app;
    std::unique_ptr<SingleInstance> instance;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<MainApp> window;
    QStringList commandLine;
    QStringList arguments;
};

MarvolaSession::MarvolaSession(int &argc, char **argv, const QStringList &commandLine)
    : parts_(std::make_unique<Parts>(argc, argv))
{
    parts_->commandLine = commandLine.isEmpty() ? QApplication::arguments() : commandLine;
}

MarvolaSession::~MarvolaSession()
{
    // Every window is gone before what the screens borrowed goes.
    parts_->window.reset();
    parts_->services.reset();
}

MarvolaSession::Start MarvolaSession::start()
{
    QApplication::setApplicationName(QStringLiteral("Marvola"));
    QApplication::setOrganizationName(QStringLiteral("Marvola"));
    // Lets the desktop match the window to its menu entry (icon, links).
    QGuiApplication::setDesktopFileName(QStringLiteral("marvola"));

    // A second start hands its link or file to the running program and ends,
    // before it touches the library the running one has open.
    const StandardApplicationSupportDirectory directory;
    parts_->arguments = parts_->commandLine.mid(1);
    parts_->instance = std::make_unique<SingleInstance>(directory.path());
    if (parts_->instance->handOver(parts_->arguments))
        return Start::HandedOver;
    parts_->instance->listen(); // without it this program runs on alone

    auto preferences = std::make_unique<SettingsPreferencesStore>();
    BetaDiagnostics::instance().attach(preferences.get());
    BetaDiagnostics::instance().initialize();
    installBetaCrashDiagnostics();

    try {
        // A broken backend configuration stops here, before anything is opened.
        const SupabaseConfig backend = SupabaseConfig::fromBuild();
        parts_->services = std::make_unique<AppServices>();
        if (backend.isConfigured()) {
            backend.validate();
            // A waiting invitation link is restored, and links are listened
            // to, before the library opens. Only the gate shows invitations,
            // so without a backend links are ignored.
            QCoro::waitFor(parts_->services->restorePendingInvitation(backend, parts_->commandLine));
        }
        parts_->services->openLibrary(directory, std::move(preferences));
        // No window exists yet, so waiting here cannot outlive a screen; the
        // session comes from this machine's stores, not from the network.
        if (backend.isConfigured())
            QCoro::waitFor(parts_->services->connectBackend(backend, parts_->commandLine));
    } catch (const std::exception &error) {
        BetaDiagnostics::instance().recordFailure(QStringLiteral("crash"), error, QStringLiteral("platform-dispatcher"));
        BetaDiagnostics::instance().attach(nullptr);
        parts_->services.reset();
        const auto *ours = dynamic_cast<const Error *>(&error);
        QMessageBox::critical(nullptr, QStringLiteral("Marvola"),
                              QObject::tr("Marvola could not start.\n\n%1")
                                  .arg(ours ? ours->message() : QString::fromUtf8(error.what())));
        return Start::Failed;
    }

    applyMarvolaTheme();
    parts_->window = std::make_unique<MainApp>(*parts_->services);
    QObject::connect(parts_->instance.get(), &SingleInstance::argumentsReceived, parts_->window.get(),
                     &MainApp::openFromOutside);
    return Start::Running;
}

QWidget *MarvolaSession::mainWindow() const
{
    return parts_->window.get();
}

void MarvolaSession::openStartFiles()
{
    if (!parts_->window)
        return;
    // The link source took the start's link already.
    QStringList files;
    for (const QString &argument : std::as_const(parts_->arguments)) {
        const QUrl url(argument);
        if (url.isLocalFile() || !argument.contains(QStringLiteral("://")))
            files.append(argument);
    }
    if (files.isEmpty())
        return;
    MainApp *window = parts_->window.get();
    QTimer::singleShot(0, window, [window, files] { window->openFromOutside(files); });
}

int runMarvola(int argc, char *argv[])
{
    MarvolaSession session(argc, argv);
    switch (session.start()) {
    case MarvolaSession::Start::HandedOver:
        return 0;
    case MarvolaSession::Start::Failed:
        return 1;
    case MarvolaSession::Start::Running:
        break;
    }
    session.mainWindow()->show();
    session.openStartFiles();
    return QApplication::exec();
}

} // namespace marvola
