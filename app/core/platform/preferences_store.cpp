#include "app/core/platform/preferences_store.h"

#include "core/base/errors.h"

#include <QSettings>

namespace marvola {

namespace {

// Keys such as "reader.preferences.v1.x" must stay flat: QSettings would read
// "/" as a group separator, so it is escaped.
QString settingsKey(const QString &key)
{
    QString escaped = key;
    escaped.replace(u'%', QStringLiteral("%25")).replace(u'/', QStringLiteral("%2F")).replace(u'\\', QStringLiteral("%5C"));
    return escaped;
}

} // namespace

SettingsPreferencesStore::SettingsPreferencesStore()
    : m_open([] {
        return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Marvola"),
                                           QStringLiteral("Marvola"));
    })
    , m_settings(m_open())
{
}

SettingsPreferencesStore::SettingsPreferencesStore(const QString &iniPath)
    : m_open([iniPath] { return std::make_unique<QSettings>(iniPath, QSettings::IniFormat); })
    , m_settings(m_open())
{
}

SettingsPreferencesStore::~SettingsPreferencesStore() = default;

QSettings &SettingsPreferencesStore::settings()
{
    // QSettings keeps the first error it meets for the object's whole life, so
    // after a failure only a fresh object tells whether the file works again.
    if (m_settings->status() != QSettings::NoError) {
        m_settings.reset();
        m_settings = m_open();
    }
    return *m_settings;
}

std::optional<QString> SettingsPreferencesStore::getString(const QString &key)
{
    QSettings &store = settings();
    const QVariant value = store.value(settingsKey(key));
    // A format error only drops the lines that could not be parsed.
    if (store.status() == QSettings::AccessError)
        throw StateError(QStringLiteral("The preferences file cannot be read."));
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

void SettingsPreferencesStore::setString(const QString &key, const QString &value)
{
    settings().setValue(settingsKey(key), value);
    sync(key, value);
}

void SettingsPreferencesStore::remove(const QString &key)
{
    settings().remove(settingsKey(key));
    sync(key, std::nullopt);
}

void SettingsPreferencesStore::sync(const QString &key, const std::optional<QString> &expected)
{
    m_settings->sync();
    if (m_settings->status() == QSettings::NoError)
        return;
    if (m_settings->status() == QSettings::FormatError) {
        // The file held lines that could not be parsed; Qt writes it all the
        // same. Believe the write only when the value reads back.
        QSettings &store = settings();
        const QVariant stored = store.value(settingsKey(key));
        if (store.status() == QSettings::NoError
            && (expected ? stored.isValid() && stored.toString() == *expected : !stored.isValid()))
            return;
    }
    throw StateError(QStringLiteral("The preferences file cannot be written."));
}

std::optional<QString> InMemoryPreferencesStore::getString(const QString &key)
{
    if (failing)
        throw StateError(QStringLiteral("The preferences store is unavailable."));
    const auto it = values.constFind(key);
    if (it == values.cend())
        return std::nullopt;
    return *it;
}

void InMemoryPreferencesStore::setString(const QString &key, const QString &value)
{
    if (failing)
        throw StateError(QStringLiteral("The preferences store is unavailable."));
    values.insert(key, value);
}

void InMemoryPreferencesStore::remove(const QString &key)
{
    if (failing)
        throw StateError(QStringLiteral("The preferences store is unavailable."));
    values.remove(key);
}

} // namespace marvola
