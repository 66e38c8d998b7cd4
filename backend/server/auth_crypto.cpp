/*
 * Makes and checks the auth service's secrets. Tokens are long random strings, so one SHA-256 is
 * enough to store them, while passwords go through argon2id, which is slow by design. The
 * functions that draw random numbers or run argon2 first call ensureSodium; tokenHash and
 * verifiesChallenge do without it. No state is kept here beyond libsodium's own.
 */
#include "backend/server/auth_crypto.h"

#include "core/base/errors.h"

#include <QCryptographicHash>

#include <sodium.h>

namespace marvola::server::auth {

namespace {

void ensureSodium()
{
    // Returns 1 when libsodium is already initialised, so only a negative result is a failure and
    // repeated calls are harmless.
    if (sodium_init() < 0)
        throw StateError(QStringLiteral("Cannot initialise libsodium."));
}

} // namespace

QString randomToken()
{
    ensureSodium();
    QByteArray bytes(32, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(bytes.size()));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString randomCode()
{
    ensureSodium();
    // Uniform over 0 to 999999 and padded with zeros: 42 becomes "000042".
    return QStringLiteral("%1").arg(randombytes_uniform(1000000), 6, 10, QLatin1Char('0'));
}

QString tokenHash(const QString &token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString hashPassword(const QByteArray &password, bool minimal)
{
    ensureSodium();
    char hash[crypto_pwhash_STRBYTES];
    const unsigned long long opsLimit = minimal ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
    const size_t memLimit = minimal ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
    // The resulting string holds the salt and both limits, so verifyPassword needs only the
    // string, and hashes made with different limits can coexist.
    if (crypto_pwhash_str_alg(hash, password.constData(), size_t(password.size()), opsLimit, memLimit,
                              crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        throw StateError(QStringLiteral("Cannot hash the password."));
    return QString::fromLatin1(hash);
}

bool verifyPassword(const QString &hash, const QByteArray &password)
{
    ensureSodium();
    const QByteArray stored = hash.toLatin1();
    // The length must stay below STRBYTES, which counts the terminating zero.
    if (stored.isEmpty() || stored.size() >= crypto_pwhash_STRBYTES || !stored.startsWith("$argon2"))
        return false;
    return crypto_pwhash_str_verify(stored.constData(), password.constData(), size_t(password.size())) == 0;
}

bool verifiesChallenge(const QString &challenge, const QString &method, const QString &verifier)
{
    if (verifier.isEmpty())
        return false;
    QByteArray expected;
    if (method == u"s256") {
        expected = QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                       .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    } else if (method == u"plain") {
        expected = verifier.toUtf8();
    } else {
        return false;
    }
    const QByteArray given = challenge.toUtf8();
    // sodium_memcmp takes one length for both sides, so the sizes are compared first; its time
    // does not depend on where the bytes differ.
    return expected.size() == given.size() && sodium_memcmp(expected.constData(), given.constData(), size_t(given.size())) == 0;
}

} // namespace marvola::server::auth
