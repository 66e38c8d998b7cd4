#pragma once

// The auth service's secrets: random tokens, their stored hashes, password
// hashes (argon2id through libsodium) and the PKCE check.

#include <QByteArray>
#include <QString>

namespace marvola::server::auth {

// 32 random bytes as unpadded base64url (43 characters).
QString randomToken();
// Six random decimal digits.
QString randomCode();
// What is stored instead of a token: its SHA-256, hex.
QString tokenHash(const QString &token);

// A libsodium password hash string (argon2id). `minimal` uses libsodium's
// lowest limits, which only tests may want.
QString hashPassword(const QByteArray &password, bool minimal);
// False also for an empty or foreign hash.
bool verifyPassword(const QString &hash, const QByteArray &password);

// Whether `verifier` answers `challenge` under `method` ("s256" or "plain").
bool verifiesChallenge(const QString &challenge, const QString &method, const QString &verifier);

} // namespace marvola::server::auth
