/*
 * Takes the backend settings from preprocessor definitions, where one given by the build wins over
 * the fallback here. fromBuild() checks nothing itself, so validate() has to run before the
 * address and key are used.
 */
#include "app/main/supabase_config.h"

#include "core/base/errors.h"

#include <QUrl>

#ifndef MARVOLA_SUPABASE_URL
#define MARVOLA_SUPABASE_URL ""
#endif
#ifndef MARVOLA_SUPABASE_CA_CERT
#define MARVOLA_SUPABASE_CA_CERT ""
#endif
#ifndef MARVOLA_APP_SCHEME
#define MARVOLA_APP_SCHEME "marvola"
#endif
#ifndef MARVOLA_SUPABASE_PUBLISHABLE_KEY
#define MARVOLA_SUPABASE_PUBLISHABLE_KEY ""
#endif

namespace marvola {

SupabaseConfig SupabaseConfig::fromBuild()
{
    // Filled by position in the header's field order; all four are strings, so a swap would still
    // compile.
    return {QStringLiteral(MARVOLA_SUPABASE_URL), QStringLiteral(MARVOLA_SUPABASE_PUBLISHABLE_KEY),
            QStringLiteral(MARVOLA_SUPABASE_CA_CERT), QStringLiteral(MARVOLA_APP_SCHEME)};
}

void SupabaseConfig::validate() const
{
    if (url.isEmpty() || publishableKey.isEmpty())
        throw FormatError(QStringLiteral("SUPABASE_URL and SUPABASE_PUBLISHABLE_KEY must both be provided."));
    const QUrl parsed(url, QUrl::TolerantMode);
    // A parse can succeed without a scheme or host, so both are checked. QUrl lower-cases the
    // scheme, so "HTTPS" passes too.
    if (!parsed.isValid() || parsed.scheme() != u"https" || parsed.host().isEmpty())
        throw FormatError(QStringLiteral("SUPABASE_URL must be a valid HTTPS URL."));
    if (!publishableKey.startsWith(publishableKeyPrefix)) {
        throw FormatError(QStringLiteral("SUPABASE_PUBLISHABLE_KEY must be a Supabase publishable key (%1\u2026). "
                                         "Never use a secret or service-role key in the app.")
                              .arg(publishableKeyPrefix));
    }
}

QList<QSslCertificate> SupabaseConfig::extraCaCertificates() const
{
    if (caCertificatePath.isEmpty())
        return {};
    const auto certificates = QSslCertificate::fromPath(caCertificatePath, QSsl::Pem);
    // An empty list means either a missing file or one without a certificate.
    if (certificates.isEmpty())
        throw FormatError(QStringLiteral("SUPABASE_CA_CERT does not name a readable PEM certificate: %1")
                              .arg(caCertificatePath));
    return certificates;
}

} // namespace marvola
