/*
 * Loads a data directory's JWT secret and publishable key, or makes them on first use. Each value
 * has its own file and is handled independently: a present file is read and checked, a missing one
 * is generated with libsodium and written owner-only. A file that exists but cannot be read or
 * fails its check ends in an exception rather than a new value.
 */
#include "backend/server/server_secrets.h"

#include "core/base/errors.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <sodium.h>

namespace marvola::server {

namespace {

const QString jwtSecretFile = QStringLiteral("jwt-secret");
const QString publishableKeyFile = QStringLiteral("publishable-key");

void requireSodium()
{
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0)
        throw StateError(QStringLiteral("The random source (libsodium) could not start."));
}

QString randomPublishableKey()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
    QString key = QStringLiteral("sb_publishable_");
    // sizeof counts the terminating NUL, so the bound is 63 and the index runs from 0 to 62;
    // randombytes_uniform avoids the bias of a plain modulo.
    for (int i = 0; i < 31; ++i)
        key += QLatin1Char(alphabet[randombytes_uniform(sizeof(alphabet) - 1)]);
    return key;
}

std::optional<QByteArray> readIfPresent(const QString &path)
{
    QFile file(path);
    // Only a missing file gives nullopt. If one that will not open did too, loadOrCreate would
    // generate a replacement for it.
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw StateError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    return file.readAll();
}

} // namespace

bool isPublishableKey(const QString &key)
{
    static const QRegularExpression form(QStringLiteral("^sb_publishable_[A-Za-z0-9_]{31}$"));
    return form.match(key).hasMatch();
}

void writePrivateFile(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file and renames it in commit, so a failure before that
    // leaves the old content in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw StateError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    // Owner-only before the content goes in.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(bytes);
    if (!file.commit())
        throw StateError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

ServerSecrets ServerSecrets::loadOrCreate(const QString &dataDirectory)
{
    requireSodium();
    if (!QDir().mkpath(dataDirectory))
        throw StateError(QStringLiteral("Cannot create the data directory %1").arg(dataDirectory));
    const QDir dir(dataDirectory);
    ServerSecrets secrets;

    if (const auto stored = readIfPresent(dir.filePath(jwtSecretFile))) {
        secrets.jwtSecret = QByteArray::fromBase64(stored->trimmed());
        // 32 bytes are 44 characters of base64; a truncated file decodes to fewer and is refused,
        // while a longer secret is accepted.
        if (secrets.jwtSecret.size() < 32)
            throw FormatError(QStringLiteral("%1 does not hold a secret of 32 bytes or more.").arg(dir.filePath(jwtSecretFile)));
    } else {
        secrets.jwtSecret.resize(32);
        randombytes_buf(secrets.jwtSecret.data(), size_t(secrets.jwtSecret.size()));
        writePrivateFile(dir.filePath(jwtSecretFile), secrets.jwtSecret.toBase64() + '\n');
    }

    if (const auto stored = readIfPresent(dir.filePath(publishableKeyFile))) {
        secrets.publishableKey = QString::fromUtf8(stored->trimmed());
        if (!isPublishableKey(secrets.publishableKey))
            throw FormatError(QStringLiteral("%1 does not hold a publishable key.").arg(dir.filePath(publishableKeyFile)));
    } else {
        secrets.publishableKey = randomPublishableKey();
        writePrivateFile(dir.filePath(publishableKeyFile), secrets.publishableKey.toUtf8() + '\n');
    }
    return secrets;
}

} // namespace marvola::server
