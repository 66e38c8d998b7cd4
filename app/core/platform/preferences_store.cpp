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
    : m_settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Marvola"),
                                             QStringLiteral("Marvola")))
{
}

SettingsPreferencesStore::SettingsPreferencesStore(const QString &iniPath)
    : m_settings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat))
{
}

SettingsPreferencesStore::~SettingsPreferencesStore() = default;

std::optional<QString> SettingsPreferencesStore::getString(const QString &key)
{
    if (m_settings->status() == QSettings::FormatError)
        throw FormatError(QStringLiteral("The preferences file cannot be read."));
    const QVariant value = m_settings->value(settingsKey(key));
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

void SettingsPreferencesStore::setString(const QString &key, const QString &value)
{
    m_settings->setValue(settingsKey(key), value);
    sync();
}

void SettingsPreferencesStore::remove(const QString &key)
{
    m_settings->remove(settingsKey(key));
    sync();
}

void SettingsPreferencesStore::sync()
{
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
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
