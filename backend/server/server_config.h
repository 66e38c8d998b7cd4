#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>

namespace marvola::server {

// How the server runs: from a configuration file ("key = value" lines, INI
// style) and command-line flags, which take precedence, and the environment
// variables the scripts use.
struct ServerConfig {
    QString dataDirectory;
    QString database; // libpq connection string; empty: no API routes, only health
    QHostAddress listenAddress = QHostAddress::LocalHost; // loopback unless asked
    quint16 port = 54321;                                 // 0: any free port
    QString tlsCertificate;                               // both empty: the server's own
    QString tlsKey;
    QString siteUrl = QStringLiteral("http://localhost:3000");
    QString appScheme = QStringLiteral("marvola");
    bool autoconfirm = false;
    // Auth: sign-in and code attempts per 5 minutes, and mails per hour, each
    // per e-mail address and per client address.
    int signInRateLimit = 30;
    int emailRateLimit = 10;
    int refreshTokenReuseSeconds = 10; // a rotated token still answers this long
    int sessionTimeboxSeconds = 0;     // 0: sessions last until signed out
    int sessionInactivitySeconds = 0;  // 0: however long between refreshes
    bool minimalPasswordHashing = false; // libsodium's minimum limits, for tests only
    QList<QHostAddress> trustedProxies; // whose X-Forwarded-For names the client
    // The most rows one table read answers, as the platform's "max rows" caps
    // them (a smaller requested limit still applies); 0: no cap.
    int maxRows = 1000;

    // Throws an ArgumentError naming the option for a value that makes no sense.
    static ServerConfig fromArguments(const QStringList &arguments);
};

} // namespace marvola::server
