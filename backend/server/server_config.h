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

    // Throws an ArgumentError naming the option for a value that makes no sense.
    static ServerConfig fromArguments(const QStringList &arguments);
};

} // namespace marvola::server
