/*
 * Keeps a capped list of sanitized events in memory and mirrors it as one JSON document under a
 * single storage key. attach names the store, initialize replaces the list with what was stored,
 * and record and recordFailure append, trim and write the whole list again. The order matters:
 * with a store attached, a record before initialize overwrites the stored events with the list in
 * memory. exportReport reads memory only, so it works without a store.
 */
#include "app/core/diagnostics/beta_diagnostics.h"

#include "app/core/platform/preferences_store.h"
#include "core/base/errors.h"

#include <nlohmann/json.hpp>

#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace marvola {

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString &text)
{
    return text.toStdString();
}

Json optionalText(const std::optional<QString> &value)
{
    return value ? Json(utf8(*value)) : Json(nullptr);
}

// A value that is not a string is sanitized as its JSON text, so the number 42 becomes "42"; null
// stays absent instead of turning into a token.
std::optional<QString> optionalToken(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    return BetaDiagnostics::sanitizeToken(QString::fromStdString(value.is_string() ? value.get<std::string>()
                                                                                   : value.dump()));
}

QString requiredToken(const Json &object, const char *key)
{
    // A missing or null key becomes "none", so the event is kept even if a field was lost.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return QStringLiteral("none");
    return BetaDiagnostics::sanitizeToken(
        QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump()));
}

} // namespace

BetaDiagnostics &BetaDiagnostics::instance()
{
    static BetaDiagnostics diagnostics;
    return diagnostics;
}

void BetaDiagnostics::attach(PreferencesStore *store)
{
    m_store = store;
}

QString BetaDiagnostics::sanitizeToken(const QString &value)
{
    // Only a null string becomes "none"; an empty one stays empty.
    QString token = value.isNull() ? QStringLiteral("none") : value;
    // Works on UTF-16 units and replaces one for one, so the length is unchanged here: "sync a/b"
    // becomes "sync_a_b", and a character stored as a surrogate pair becomes two underscores.
    for (QChar &c : token) {
        const char16_t u = c.unicode();
        const bool kept = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_'
            || u == u'.' || u == u':' || u == u'-';
        if (!kept)
            c = u'_';
    }
    return token.left(64);
}

QString BetaDiagnostics::errorTypeName(const std::exception &error)
{
    if (const auto *ours = dynamic_cast<const Error *>(&error))
        return QString(ours->typeName());
    int status = 0;
    const char *mangled = typeid(error).name();
    // __cxa_demangle returns a malloc'd buffer, which is why free is the deleter; if demangling
    // fails, the raw mangled name is used.
    std::unique_ptr<char, void (*)(void *)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return QString::fromLatin1(status == 0 && demangled ? demangled.get() : mangled);
}

void BetaDiagnostics::initialize()
{
    if (!m_store)
        return;
    try {
        const std::optional<QString> stored = m_store->getString(storageKey);
        if (!stored)
            return;
        const Json root = Json::parse(stored->toStdString());
        if (!root.is_object() || !root.contains("events") || !root["events"].is_array())
            return;
        // Collected in a local list and moved over at the end, so an exception midway cannot leave
        // m_events half filled.
        QList<BetaDiagnosticEvent> events;
        for (const Json &item : root["events"]) {
            // An entry without a readable timestamp is skipped on its own; the ones around it are
            // still loaded.
            if (!item.is_object() || !item.contains("timestamp") || !item["timestamp"].is_string())
                continue;
            const auto timestamp =
                Timestamp::tryParseIso8601(QString::fromStdString(item["timestamp"].get<std::string>()));
            if (!timestamp)
                continue;
            events.append({*timestamp, requiredToken(item, "category"), requiredToken(item, "operation"),
                           requiredToken(item, "state"),
                           item.contains("error_type") ? optionalToken(item["error_type"]) : std::nullopt,
                           item.contains("code") ? optionalToken(item["code"]) : std::nullopt});
        }
        // Drops from the front, where the earliest entries are: 83 entries with a limit of 80 lose
        // the first 3.
        if (events.size() > maxEvents)
            events = events.sliced(events.size() - maxEvents);
        m_events = std::move(events);
    } catch (...) {
        // An unreadable store or a malformed entry leaves the list as it was.
    }
}

void BetaDiagnostics::record(const QString &category, const QString &operation, const QString &state,
                             const std::optional<QString> &errorType, const std::optional<QString> &code)
{
    m_events.append({Timestamp::now(), sanitizeToken(category), sanitizeToken(operation), sanitizeToken(state),
                     errorType ? std::optional(sanitizeToken(*errorType)) : std::nullopt,
                     code ? std::optional(sanitizeToken(*code)) : std::nullopt});
    // The list was at most maxEvents long before the append, so this removes a single event, the
    // first.
    if (m_events.size() > maxEvents)
        m_events.remove(0, m_events.size() - maxEvents);
    write();
}

void BetaDiagnostics::recordFailure(const QString &category, const std::exception &error, const QString &operation,
                                    const std::optional<QString> &code)
{
    // The error's message is left out and only its type name goes on, so free text from an
    // exception stays out of the log.
    record(category, operation, QStringLiteral("failed"), errorTypeName(error), code);
}

void BetaDiagnostics::write()
{
    // One thread, synchronous store: each write completes before the next
    // record, so writes reach the store in the order of the records.
    if (!m_store)
        return;
    try {
        Json events = Json::array();
        for (const BetaDiagnosticEvent &event : m_events) {
            events.push_back(Json{{"timestamp", utf8(event.timestamp.toIso8601())},
                                  {"category", utf8(event.category)},
                                  {"operation", utf8(event.operation)},
                                  {"state", utf8(event.state)},
                                  {"error_type", optionalText(event.errorType)},
                                  {"code", optionalText(event.code)}});
        }
        const Json root{{"version", 1}, {"events", std::move(events)}};
        m_store->setString(storageKey, QString::fromStdString(root.dump()));
    } catch (...) {
        // Diagnostics never fail their callers.
    }
}

QString BetaDiagnostics::exportReport() const
{
    QStringList lines = {
        QStringLiteral("Marvola beta diagnostics"),
        QStringLiteral("Generated: ") + Timestamp::now().toIso8601(),
        QStringLiteral("Privacy: operation/status metadata only; no content, account, workspace, or device identifiers."),
        QStringLiteral("Events: ") + QString::number(m_events.size()),
    };
    for (const BetaDiagnosticEvent &event : m_events) {
        QString line = event.timestamp.toIso8601() + QStringLiteral(" | ") + event.category + QStringLiteral(" | ")
            + event.operation + QStringLiteral(" | ") + event.state;
        // Absent parts are left out, not shown blank; the "code=" prefix tells a code from an
        // error type when only one of the two is present.
        if (event.errorType)
            line += QStringLiteral(" | ") + *event.errorType;
        if (event.code)
            line += QStringLiteral(" | code=") + *event.code;
        lines << line;
    }
    return lines.join(u'\n');
}

void BetaDiagnostics::clear()
{
    // Memory is emptied before the store is looked at, so a missing store or a failing remove
    // still leaves no events here.
    m_events.clear();
    if (!m_store)
        return;
    try {
        m_store->remove(storageKey);
    } catch (...) {
    }
}

} // namespace marvola
