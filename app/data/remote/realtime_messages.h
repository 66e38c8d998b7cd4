#pragma once

// Phoenix channel frames as the realtime service speaks them in protocol
// version 1.0.0 (JSON objects). Every reader is total: anything that is not
// what the protocol promises reads as "nothing" and is ignored by the caller.

#include "app/data/remote/backend_client.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace marvola::realtime {

struct PhoenixFrame {
    QString topic;
    QString event;
    Json payload = Json::object();
    std::optional<QString> ref;     // null for server pushes
    std::optional<QString> joinRef; // the channel's join, on client pushes
};

// A string or an integer ref reads as text; anything else as none.
std::optional<PhoenixFrame> parsePhoenixFrame(const QByteArray &text);
QByteArray serialisePhoenixFrame(const PhoenixFrame &frame);

// One postgres_changes subscription as a join asks for it.
struct ChangeBinding {
    QString event; // "*", "INSERT", "UPDATE" or "DELETE"
    QString schema;
    QString table;
    QString filter; // empty: every row

    friend bool operator==(const ChangeBinding &, const ChangeBinding &) = default;
};

// The payload of phx_join for these bindings; the token is left out when empty.
Json joinPayload(const QList<ChangeBinding> &bindings, const QString &accessToken);

// A phx_reply's status ("ok", "error", ...) and its response object.
struct Reply {
    QString status;
    Json response = Json::object();
};
std::optional<Reply> readReply(const Json &payload);

// The subscription ids of an ok join reply, in request order; none when the
// answer does not hold one integer id per binding.
std::optional<QList<qint64>> readSubscriptionIds(const Json &response, qsizetype bindingCount);

// The error text of a failed join reply or of a system message.
QString readReason(const Json &payload);

// A postgres_changes push: the subscription ids it is for and the change.
struct ChangeMessage {
    QList<qint64> ids;
    PostgresChange change;
};
std::optional<ChangeMessage> readChangeMessage(const Json &payload);

// A system push: the extension's status and message.
struct SystemMessage {
    bool ok = false;
    QString extension;
    QString message;
};
std::optional<SystemMessage> readSystemMessage(const Json &payload);

} // namespace marvola::realtime
