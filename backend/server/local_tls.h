#pragma once

#include <QString>

namespace marvola::server {

// The certificate the server presents, and the authority a client must trust.
struct TlsFiles {
    QString certificate;   // PEM, the server's certificate
    QString privateKey;    // PEM, its key
    QString authority;     // PEM, the CA certificate to trust; empty for a certificate given by the operator
};

// Without a certificate of the operator's, the server makes its own local
// certificate authority and a certificate for 127.0.0.1 and localhost, once,
// in the data directory (keys readable by their owner only).
TlsFiles ensureLocalCertificate(const QString &dataDirectory);

} // namespace marvola::server
