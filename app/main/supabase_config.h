#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

namespace marvola {

// The backend project of the build: its HTTPS address and its publishable
// client key (public by design; a secret or service-role key must never ship).
struct SupabaseConfig {
    QString url;
    QString publishableKey;
    // A self-hosted server's own certificate authority (PEM), trusted in
    // addition to the system's; empty for a hosted project.
    QString caCertificatePath;
    // The program's own URL scheme: sign-up and recovery links come back as
    // "<scheme>://auth-callback".
    QString appScheme = QStringLiteral("marvola");

    static inline const QString publishableKeyPrefix = QStringLiteral("sb_publishable_");

    // The values the build was configured with (empty when it has none).
    static SupabaseConfig fromBuild();

    // A build with either value counts as configured, so that a half-made
    // configuration stops at start-up instead of silently running local.
    bool isConfigured() const { return !url.isEmpty() || !publishableKey.isEmpty(); }
    // Throws FormatError with the message for the first problem.
    void validate() const;
    // The extra certificate authority; throws FormatError when the file
    // cannot be read or holds no certificate.
    QList<QSslCertificate> extraCaCertificates() const;
};

} // namespace marvola
