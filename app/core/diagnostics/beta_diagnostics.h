#pragma once

// A short, privacy-safe log of what happened (sync states, handled failures,
// crashes): only categories, operation names, states, error type names and
// codes, never content or identifiers. Kept in the preferences store so that a
// tester can read it and attach it to feedback.

#include "core/base/timestamp.h"

#include <QList>
#include <QString>

#include <exception>
#include <optional>

namespace marvola {

class PreferencesStore;

struct BetaDiagnosticEvent {
    Timestamp timestamp;
    QString category;
    QString operation;
    QString state;
    std::optional<QString> errorType;
    std::optional<QString> code;

    friend bool operator==(const BetaDiagnosticEvent &, const BetaDiagnosticEvent &) = default;
};

class BetaDiagnostics {
public:
    static constexpr int maxEvents = 80;
    static inline const QString storageKey = QStringLiteral("beta-diagnostics-v1");

    // The one instance of the process.
    static BetaDiagnostics &instance();

    // Where events are kept; without a store they live in memory only.
    void attach(PreferencesStore *store);
    PreferencesStore *store() const noexcept { return m_store; }

    // Loads the stored events; a missing or unreadable entry changes nothing.
    void initialize();
    // Appends an event and writes the whole list; a failing write is ignored.
    void record(const QString &category, const QString &operation, const QString &state,
                const std::optional<QString> &errorType = std::nullopt,
                const std::optional<QString> &code = std::nullopt);
    void recordFailure(const QString &category, const std::exception &error, const QString &operation,
                       const std::optional<QString> &code = std::nullopt);
    QString exportReport() const;
    void clear();

    const QList<BetaDiagnosticEvent> &events() const noexcept { return m_events; }

    // Letters, digits and "_.:-" kept, all else "_", at most 64 characters.
    static QString sanitizeToken(const QString &value);
    static QString errorTypeName(const std::exception &error);

private:
    void write();

    PreferencesStore *m_store = nullptr;
    QList<BetaDiagnosticEvent> m_events;
};

} // namespace marvola
