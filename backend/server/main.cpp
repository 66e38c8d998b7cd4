// marvola-server: on first start in its data directory it makes its JWT
// secret, its publishable key and, without an operator's certificate, a local
// certificate authority; then it serves HTTPS until SIGTERM or SIGINT.

#include "backend/server/api_routes.h"
#include "backend/server/function_routes.h"
#include "backend/server/auth_routes.h"
#include "backend/server/local_tls.h"
#include "backend/server/realtime_hub.h"
#include "backend/server/server_config.h"
#include "backend/server/server_secrets.h"
#include "backend/server/tls_listener.h"
#include "core/base/errors.h"

#include <QCoreApplication>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslKey>

#include <csignal>
#include <memory>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace marvola;
using namespace marvola::server;

namespace {

// At file scope because a signal handler receives nothing but the signal number. The handler
// writes to end 1 and the event loop reads from end 0.
int signalPipe[2] = {-1, -1};

void onStopSignal(int)
{
    // Only async-signal-safe calls are allowed here, which write is and Qt's are not. The byte's
    // value does not matter; its arrival wakes the event loop.
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so that everything shuts down in order.
void quitOnStopSignals()
{
    // The sockets must exist before the handlers are installed, or an early signal would write to
    // descriptor -1.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        throw StateError(QStringLiteral("Cannot watch for stop signals."));
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char byte = 0;
        // The byte has to be taken out, or the notifier would keep firing for the same signal.
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal are restarted where possible instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw StateError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    return file.readAll();
}

// How long a realtime socket may stay silent; MARVOLA_SERVER_REALTIME_TIMEOUT in seconds.
std::chrono::milliseconds realtimeIdleTimeout()
{
    // An unset variable reads as an empty string, which fails to convert and so gives the default,
    // as do text, zero and negative numbers. Fractions work: "2.5" becomes 2500 milliseconds.
    bool ok = false;
    const double seconds = qEnvironmentVariable("MARVOLA_SERVER_REALTIME_TIMEOUT").toDouble(&ok);
    if (!ok || seconds <= 0)
        return realtime::RealtimeHub::defaultIdleTimeout;
    return std::chrono::milliseconds(qint64(seconds * 1000));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("marvola-server"));
    try {
        const ServerConfig config = ServerConfig::fromArguments(QCoreApplication::arguments());
        const ServerSecrets secrets = ServerSecrets::loadOrCreate(config.dataDirectory);
        // With the operator's certificate the authority stays empty, and the
        // MARVOLA_SERVER_CA_CERT line printed below has no value.
        TlsFiles tls{config.tlsCertificate, config.tlsKey, QString()};
        if (tls.certificate.isEmpty())
            tls = ensureLocalCertificate(config.dataDirectory);
        const QSslCertificate certificate(readFile(tls.certificate), QSsl::Pem);
        const QSslKey key(readFile(tls.privateKey), QSsl::Ec, QSsl::Pem);
        // QSslKey must be told the algorithm and is null when it does not fit, so the file is
        // tried as an EC key first and then as RSA.
        const QSslKey rsaKey = key.isNull() ? QSslKey(readFile(tls.privateKey), QSsl::Rsa, QSsl::Pem) : QSslKey();
        if (certificate.isNull() || (key.isNull() && rsaKey.isNull()))
            throw StateError(QStringLiteral("Cannot read the TLS certificate or its key."));

        const JwtCodec tokens(secrets.jwtSecret);
        // Locals are destroyed in reverse order, so the hub goes first, then the HTTP server, then
        // the feed and the route objects, and the database connection after all that refer to it.
        // Moving a declaration changes the shutdown order.
        std::unique_ptr<PgConnection> database;
        std::unique_ptr<ApiRoutes> api;
        std::unique_ptr<FunctionRoutes> functions;
        std::unique_ptr<AuthRoutes> auth;
        std::unique_ptr<realtime::RealtimeFeed> realtimeFeed;
        QHttpServer http;
        std::unique_ptr<realtime::RealtimeHub> realtimeHub; // after http: its sockets go first
        // Without a database only the two health routes below are served.
        if (!config.database.isEmpty()) {
            database = std::make_unique<PgConnection>(config.database);
            api = std::make_unique<ApiRoutes>(*database, tokens, secrets.publishableKey, config.maxRows);
            api->install(http);
            functions = std::make_unique<FunctionRoutes>(*database, tokens, secrets.publishableKey, config.dataDirectory,
                                                         InvitationLinks{config.siteUrl, config.appScheme});
            functions->install(http);
            auth = std::make_unique<AuthRoutes>(*database, tokens, secrets.publishableKey, config);
            auth->install(http);
            // The feed gets the connection string, not the shared connection that the route
            // objects use.
            realtimeFeed = std::make_unique<realtime::RealtimeFeed>(config.database);
            realtimeHub = std::make_unique<realtime::RealtimeHub>(*realtimeFeed, tokens, secrets.publishableKey,
                                                                  realtimeIdleTimeout());
            realtimeHub->install(http);
            realtimeFeed->start();
        }
        http.route(QStringLiteral("/health"), [] { return QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}}; });
        http.route(QStringLiteral("/auth/v1/health"), [] {
            return QJsonObject{{QStringLiteral("name"), QStringLiteral("marvola-server")},
                               {QStringLiteral("description"), QStringLiteral("Marvola's team server")}};
        });
        QSslConfiguration tlsConfiguration = QSslConfiguration::defaultConfiguration();
        tlsConfiguration.setLocalCertificate(certificate);
        tlsConfiguration.setPrivateKey(key.isNull() ? rsaKey : key);
        auto *listener = new TlsListener(&http);
        listener->setSslConfiguration(tlsConfiguration);
        // The port is read back from the listener because a configured port 0 lets the system
        // choose one; from here on 0 stands for a failed listen.
        const quint16 port = listener->listen(config.listenAddress, config.port) ? listener->serverPort() : 0;
        // QHttpServer expects a listener that is already listening, so this has to follow listen.
        if (port != 0)
            http.bind(listener);
        if (port == 0)
            throw StateError(QStringLiteral("Cannot listen on %1 port %2.")
                                 .arg(config.listenAddress.toString())
                                 .arg(config.port));
        // Comes before the address is printed, so a program that waits for those lines may stop
        // the server at once. A signal that arrives before exec is not lost: its byte waits in the
        // socket until the loop runs.
        quitOnStopSignals();

        // An IPv6 address needs brackets in a URL, or its colons would run into the port: ::1
        // becomes [::1].
        const QString host = config.listenAddress.protocol() == QAbstractSocket::IPv6Protocol
            ? QStringLiteral("[%1]").arg(config.listenAddress.toString())
            : config.listenAddress.toString();
        // Can only be set now, because the real port is known only after listening.
        if (auth)
            auth->setBaseUrl(QStringLiteral("https://%1:%2").arg(host).arg(port));
        std::printf("MARVOLA_SERVER_URL=https://%s:%u\n", qPrintable(host), unsigned(port));
        std::printf("MARVOLA_SERVER_PUBLISHABLE_KEY=%s\n", qPrintable(secrets.publishableKey));
        std::printf("MARVOLA_SERVER_CA_CERT=%s\n", qPrintable(tls.authority));
        // Output to a pipe is buffered in blocks, so without the flush a parent process could wait
        // for these lines until the server exits.
        std::fflush(stdout);
        return app.exec();
    } catch (const ArgumentError &error) {
        // The error's name is printed as an option, so one named "port" reads "marvola-server:
        // --port" and then its message. Startup failures of either kind exit with status 2.
        std::fprintf(stderr, "marvola-server: --%s %s\n", qPrintable(error.name()), qPrintable(error.message()));
        return 2;
    } catch (const Error &error) {
        std::fprintf(stderr, "marvola-server: %s\n", qPrintable(error.message()));
        return 2;
    }
}
