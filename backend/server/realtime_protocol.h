#pragma once

// The Phoenix channel frames the platform's realtime clients speak: objects
// for protocol 1.0.0, arrays for 2.0.0, and the filters of a
// `postgres_changes` subscription.

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace marvola::server::realtime {

enum class Vsn { v1, v2 };

// "1.0.0" (also when absent, as Phoenix assumes) or "2.0.0"; anything else none.
std::optional<Vsn> vsnFromName(const QString &name);

struct Frame {
    nlohmann::json joinRef; // string or null
    nlohmann::json ref;     // string or null
    std::string topic;
    std::string event;
    nlohmann::json payload = nlohmann::json::object();
};

// None for anything that is not a well-formed frame of that protocol.
std::optional<Frame> parseFrame(const QByteArray &text, Vsn vsn);
QByteArray serialiseFrame(const Frame &frame, Vsn vsn);

// The `phx_reply` to a client's frame.
Frame replyTo(const Frame &request, bool ok, nlohmann::json response = nlohmann::json::object());

// `column=op.value`, op one of eq neq lt lte gt gte in; for `in` the value is
// `(a,b,…)` and `values` holds each item.
struct ChangeFilter {
    QString column;
    QString op;
    QStringList values;
};
std::optional<ChangeFilter> parseFilter(const QString &text);

} // namespace marvola::server::realtime
