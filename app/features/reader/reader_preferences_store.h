#pragma once

#include "app/features/reader/reader_preferences.h"

#include <QObject>
#include <QTimer>

namespace marvola {

class PreferencesStore;

// Reader preferences, one JSON text per reading context under
// "reader.preferences.v1." + the trimmed context identifier.
class ReaderPreferencesStore {
public:
    explicit ReaderPreferencesStore(PreferencesStore &store) : m_store(store) {}

    // Throws ArgumentError on `accountId` for a blank identifier. A store that
    // cannot be read gives the default preferences (recorded as a diagnostic).
    ReaderPreferences load(const QString &accountId);
    // Store failures pass on.
    void save(const QString &accountId, const ReaderPreferences &preferences);

    static QString keyFor(const QString &accountId);

private:
    PreferencesStore &m_store;
};

// Saves 250 ms after the last change, and at once when the reader is left:
// a scroll writes at most once per pause, and the last position always.
class DelayedReaderPreferencesSaver : public QObject {
    Q_OBJECT

public:
    static constexpr int delayMs = 250;

    DelayedReaderPreferencesSaver(ReaderPreferencesStore &store, QString accountId, QObject *parent = nullptr);
    ~DelayedReaderPreferencesSaver() override;

    void changed(const ReaderPreferences &preferences);
    // Cancels a pending save and writes the current preferences now.
    void flush();
    bool pending() const { return m_timer.isActive(); }

private:
    void write();

    ReaderPreferencesStore &m_store;
    QString m_accountId;
    ReaderPreferences m_current;
    bool m_dirty = false;
    QTimer m_timer;
};

} // namespace marvola
