/*
 * Keeps secrets in the system keychain, with a map in memory as the fallback. Keychain operations
 * build a job and await finished(), then look at the job's error where the outcome matters. A
 * failed write lands in m_memoryOnly, which read() consults first and which also decides
 * isPersistent().
 */
#include "app/core/platform/secure_storage.h"

#include "core/base/errors.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

namespace marvola {

namespace {

// Runs one keychain job to its end; the job deletes itself afterwards.
QCoro::Task<QKeychain::Job *> finished(QKeychain::Job *job)
{
    // Must be set before the start, or the job would schedule its own deletion on finishing.
    job->setAutoDelete(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    // Deletion waits for the event loop, so callers can still read the job's error and text,
    // provided they do so before suspending again.
    job->deleteLater();
    co_return job;
}

} // namespace

KeychainSecureStorage::KeychainSecureStorage(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainSecureStorage::read(QString key)
{
    // An entry here means the latest finished write failed, so it takes precedence over an older
    // value the keychain may hold.
    if (m_memoryOnly.contains(key))
        co_return m_memoryOnly.value(key);
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    co_await finished(job);
    if (job->error() == QKeychain::NoError)
        co_return job->textData();
    // Missing entry, or no keychain at all: nothing stored that we can read.
    co_return std::nullopt;
}

QCoro::Task<void> KeychainSecureStorage::write(QString key, QString value)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    co_await finished(job);
    // Success drops the fallback copy, which would otherwise keep hiding the stored value from
    // read().
    if (job->error() == QKeychain::NoError)
        m_memoryOnly.remove(key);
    else
        m_memoryOnly.insert(key, value);
}

QCoro::Task<void> KeychainSecureStorage::remove(QString key)
{
    // Cleared before the wait, so a read during the deletion no longer finds the memory copy.
    m_memoryOnly.remove(key);
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    co_await finished(job);
}

QCoro::Task<std::optional<QString>> InMemorySecureStorage::read(QString key)
{
    // Thrown inside a coroutine, the error reaches the caller when it awaits the task.
    if (failing)
        throw StateError(QStringLiteral("Secure storage is unavailable."));
    if (!values.contains(key))
        co_return std::nullopt;
    co_return values.value(key);
}

QCoro::Task<void> InMemorySecureStorage::write(QString key, QString value)
{
    if (failing)
        throw StateError(QStringLiteral("Secure storage is unavailable."));
    values.insert(key, value);
    co_return;
}

QCoro::Task<void> InMemorySecureStorage::remove(QString key)
{
    if (failing)
        throw StateError(QStringLiteral("Secure storage is unavailable."));
    values.remove(key);
    co_return;
}

} // namespace marvola
