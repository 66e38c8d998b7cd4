/*
 * Keeps reader preferences as text in the general preferences store, and delays the writes while
 * settings are still changing. changed() remembers the newest value and restarts a single-shot
 * timer; the timer or flush() then leads to write(), which saves through ReaderPreferencesStore.
 * Failures while reading or in a delayed write are recorded and go no further.
 */
#include "app/features/reader/reader_preferences_store.h"

#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/core/errors/user_facing_error.h"
#include "app/core/platform/preferences_store.h"
#include "core/base/errors.h"
#include "core/base/white_space.h"

namespace marvola {

QString ReaderPreferencesStore::keyFor(const QString &accountId)
{
    // Trimming comes before the blank test and the key, so " abc " and "abc" share one entry and a
    // text of spaces is refused.
    const QString trimmed = trimmedText(accountId);
    if (trimmed.isEmpty())
        throw ArgumentError(QStringLiteral("accountId"), QStringLiteral("must not be blank"));
    return QStringLiteral("reader.preferences.v1.") + trimmed;
}

ReaderPreferences ReaderPreferencesStore::load(const QString &accountId)
{
    // Stands outside the try block so that the ArgumentError for a blank identifier reaches the
    // caller instead of turning into default settings.
    const QString key = keyFor(accountId);
    try {
        return ReaderPreferences::decode(m_store.getString(key));
    } catch (const std::exception &error) {
        // Reading settings are never worth failing to open a song for.
        recordHandledError(error, QStringLiteral("reader-preferences-load"));
        return ReaderPreferences();
    }
}

void ReaderPreferencesStore::save(const QString &accountId, const ReaderPreferences &preferences)
{
    m_store.setString(keyFor(accountId), preferences.encode());
}

DelayedReaderPreferencesSaver::DelayedReaderPreferencesSaver(ReaderPreferencesStore &store, QString accountId,
                                                             QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_accountId(std::move(accountId))
{
    m_timer.setSingleShot(true);
    // Changes at 0, 100 and 200 ms lead to one write at about 450 ms, holding the last value.
    m_timer.setInterval(delayMs);
    connect(&m_timer, &QTimer::timeout, this, &DelayedReaderPreferencesSaver::write);
}

DelayedReaderPreferencesSaver::~DelayedReaderPreferencesSaver()
{
    // Writes what is still waiting, so the store passed to the constructor must outlive this
    // object.
    flush();
}

void DelayedReaderPreferencesSaver::changed(const ReaderPreferences &preferences)
{
    m_current = preferences;
    m_dirty = true;
    m_timer.start(); // restarts a pending save
}

void DelayedReaderPreferencesSaver::flush()
{
    m_timer.stop();
    // Without the flag, leaving the reader with no change made would write default preferences
    // over the stored ones, as m_current starts out as the defaults.
    if (m_dirty)
        write();
}

void DelayedReaderPreferencesSaver::write()
{
    m_dirty = false;
    try {
        m_store.save(m_accountId, m_current);
    } catch (const std::exception &error) {
        // A failed background save is not shown; the next change tries again.
        recordHandledError(error, QStringLiteral("reader-preferences-save"));
    } catch (...) {
        // Runs from a timer: nothing may leave it.
        BetaDiagnostics::instance().record(QStringLiteral("handled-error"), QStringLiteral("reader-preferences-save"),
                                           QStringLiteral("failed"));
    }
}

} // namespace marvola
