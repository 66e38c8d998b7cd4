#pragma once

// Secrets such as a pending invitation token. The operating system's keychain
// when it answers; never a plain-text file.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <optional>

namespace marvola {

class SecureStorage {
public:
    virtual ~SecureStorage() = default;
    // Nothing when absent. Throws when the store cannot be read.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
    // False while a secret written by this process lives in memory only (it
    // will be gone after a restart).
    virtual bool isPersistent() const { return true; }
};

// The platform keychain (Credential Manager on Windows, Secret Service on
// Linux). When the keychain is unavailable the secret is kept in this
// process's memory only, so the user is asked again after a restart.
class KeychainSecureStorage final : public SecureStorage {
public:
    explicit KeychainSecureStorage(QString service = QStringLiteral("Marvola"));
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;
    bool isPersistent() const override { return m_memoryOnly.isEmpty(); }

private:
    QString m_service;
    QHash<QString, QString> m_memoryOnly;
};

// For tests; `failing` makes every call throw; `persistent` false stands for
// a keychain that keeps secrets in memory only.
class InMemorySecureStorage final : public SecureStorage {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;
    bool isPersistent() const override { return persistent; }

    bool failing = false;
    bool persistent = true;
    QHash<QString, QString> values;
};

} // namespace marvola
