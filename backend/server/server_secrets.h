#pragma once

#include <QString>

namespace marvola::server {

// What signs and identifies this server, made on its first start in a data
// directory and read back afterwards. Nothing of it is built in.
struct ServerSecrets {
    QByteArray jwtSecret;  // 32 random bytes
    QString publishableKey; // "sb_publishable_" + 31 letters, digits or underscores

    // Reads the secrets of `dataDirectory`, creating any that are missing
    // (files readable by their owner only). Throws on an unreadable or
    // malformed file rather than replacing it: tokens signed with it would die.
    static ServerSecrets loadOrCreate(const QString &dataDirectory);
};

// The platform's form of a publishable key.
bool isPublishableKey(const QString &key);

// Writes `bytes` to `path` so that only the owner can read it, replacing the
// file in one step.
void writePrivateFile(const QString &path, const QByteArray &bytes);

} // namespace marvola::server
