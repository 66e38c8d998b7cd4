#pragma once

#include <QString>

namespace marvola::server {

// The local server delivers no mail: each message is written as one RFC 5322
// file into "<data directory>/mail", where a band's operator (or a test) can
// read it. Returns the file's path; throws a StateError when it cannot be
// written.
QString writeMail(const QString &dataDirectory, const QString &to, const QString &subject, const QString &body);

// The folder that writeMail writes into.
QString mailDirectory(const QString &dataDirectory);

} // namespace marvola::server
