#pragma once

// The key-value preferences store: reader preferences, editor drafts,
// diagnostics and the membership cache each keep a text entry here.

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace marvola {

class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;

    // Nothing when the key is absent. Throws when the store cannot be read.
    virtual std::optional<QString> getString(const QString &key) = 0;
    // Throws when the store cannot be written.
    virtual void setString(const QString &key, const QString &value) = 0;
    virtual void remove(const QString &key) = 0;
};

// QSettings in the user's configuration directory ("Marvola/Marvola.ini").
// Lines of the file that cannot be parsed are dropped, and a failed write
// fails only that call: the next one tries again.
class SettingsPreferencesStore final : public PreferencesStore {
public:
    SettingsPreferencesStore();
    // A store over an explicit file, for tools and tests.
    explicit SettingsPreferencesStore(const QString &iniPath);
    ~SettingsPreferencesStore() override;

    std::optional<QString> getString(const QString &key) override;
    void setString(const QString &key, const QString &value) override;
    void remove(const QString &key) override;

private:
    QSettings &settings();
    // Writes pending changes; throws when `key` was not stored as `expected` (none: removed).
    void sync(const QString &key, const std::optional<QString> &expected);

    std::function<std::unique_ptr<QSettings>()> m_open;
    std::unique_ptr<QSettings> m_settings;
};

// Keeps everything in memory; `failing` makes every call throw, to test the
// callers' handling of a broken store.
class InMemoryPreferencesStore final : public PreferencesStore {
public:
    std::optional<QString> getString(const QString &key) override;
    void setString(const QString &key, const QString &value) override;
    void remove(const QString &key) override;

    bool failing = false;
    QHash<QString, QString> values;
};

} // namespace marvola
