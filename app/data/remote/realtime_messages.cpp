/*
 * Turns realtime JSON text into the structs of marvola::realtime and back, without keeping any
 * state. Incoming text goes through parsePhoenixFrame, whose payload is what the read functions
 * take; a reply passes through readReply first, and its response then goes to readSubscriptionIds.
 * Lookups go through member() and textMember(), which turn a missing key, a wrong type or a
 * non-object into an empty result, so the readers test values instead of catching exceptions.
 */
#include "app/data/remote/realtime_messages.h"

namespace marvola::realtime {
namespace {

// The pointer looks into the given object, so it is valid only while that object lives unchanged.
const Json *member(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<QString> textMember(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}

// The integer 7 and the string "7" both give the text "7", so a ref matches whichever way it was
// written; null, 1.5 or an absent key give none.
std::optional<QString> refText(const Json *value)
{
    if (!value)
        return std::nullopt;
    if (value->is_string())
        return QString::fromStdString(value->get<std::string>());
    if (value->is_number_integer())
        return QString::number(value->get<qint64>());
    return std::nullopt;
}

Json refJson(const std::optional<QString> &ref)
{
    return ref ? Json(ref->toStdString()) : Json(nullptr);
}

} // namespace

std::optional<PhoenixFrame> parsePhoenixFrame(const QByteArray &text)
{
    // With exceptions switched off, malformed text gives a discarded value, which is not an object
    // and so fails the next check.
    const Json json = Json::parse(text.begin(), text.end(), nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    const auto topic = textMember(json, "topic");
    const auto event = textMember(json, "event");
    if (!topic || !event)
        return std::nullopt;
    PhoenixFrame frame;
    frame.topic = *topic;
    frame.event = *event;
    // A null or non-object payload leaves the empty object that PhoenixFrame starts with.
    if (const Json *payload = member(json, "payload"); payload && payload->is_object())
        frame.payload = *payload;
    frame.ref = refText(member(json, "ref"));
    frame.joinRef = refText(member(json, "join_ref"));
    return frame;
}

QByteArray serialisePhoenixFrame(const PhoenixFrame &frame)
{
    const Json json{{"topic", frame.topic.toStdString()},
                    {"event", frame.event.toStdString()},
                    {"payload", frame.payload},
                    {"ref", refJson(frame.ref)},
                    {"join_ref", refJson(frame.joinRef)}};
    // The replace handler writes U+FFFD for bytes that are not valid UTF-8, where the default one
    // would throw.
    return QByteArray::fromStdString(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Json joinPayload(const QList<ChangeBinding> &bindings, const QString &accessToken)
{
    // Keeps the order of the bindings, because readSubscriptionIds matches ids to them by
    // position.
    Json changes = Json::array();
    for (const ChangeBinding &binding : bindings) {
        Json change{{"event", binding.event.toStdString()},
                    {"schema", binding.schema.toStdString()},
                    {"table", binding.table.toStdString()}};
        if (!binding.filter.isEmpty())
            change["filter"] = binding.filter.toStdString();
        changes.push_back(std::move(change));
    }
    Json payload{{"config",
                  {{"broadcast", {{"self", false}, {"ack", false}}},
                   {"presence", {{"key", ""}}},
                   {"postgres_changes", std::move(changes)},
                   {"private", false}}}};
    if (!accessToken.isEmpty())
        payload["access_token"] = accessToken.toStdString();
    return payload;
}

std::optional<Reply> readReply(const Json &payload)
{
    const auto status = textMember(payload, "status");
    if (!status)
        return std::nullopt;
    Reply reply;
    reply.status = *status;
    if (const Json *response = member(payload, "response"); response && response->is_object())
        reply.response = *response;
    return reply;
}

std::optional<QList<qint64>> readSubscriptionIds(const Json &response, qsizetype bindingCount)
{
    const Json *changes = member(response, "postgres_changes");
    if (!changes) {
        // A join without bindings may get no list back; that is success with zero ids, not a
        // failure.
        if (bindingCount == 0)
            return QList<qint64>{};
        return std::nullopt;
    }
    if (!changes->is_array() || qsizetype(changes->size()) != bindingCount)
        return std::nullopt;
    // One bad entry rejects the whole list, since leaving it out would shift later ids to the
    // wrong bindings. For two bindings, [{"id":11},{"id":12}] gives 11 and 12, while
    // [{"id":11},{}] gives nothing.
    QList<qint64> ids;
    for (const Json &change : *changes) {
        const Json *id = member(change, "id");
        if (!id || !id->is_number_integer())
            return std::nullopt;
        ids.append(id->get<qint64>());
    }
    return ids;
}

QString readReason(const Json &payload)
{
    // The nested reason wins over the top-level texts:
    // {"response":{"reason":"denied"},"message":"x"} gives "denied". Without any of the three the
    // result is empty.
    if (const Json *response = member(payload, "response")) {
        if (const auto reason = textMember(*response, "reason"))
            return *reason;
    }
    if (const auto message = textMember(payload, "message"))
        return *message;
    if (const auto reason = textMember(payload, "reason"))
        return *reason;
    return {};
}

std::optional<ChangeMessage> readChangeMessage(const Json &payload)
{
    const Json *ids = member(payload, "ids");
    const Json *data = member(payload, "data");
    if (!ids || !ids->is_array() || !data || !data->is_object())
        return std::nullopt;
    ChangeMessage message;
    // Position has no meaning in this list, so entries that are not integers are skipped:
    // [5,"x",7] gives 5 and 7. The list may end up empty and the message is still returned.
    for (const Json &id : *ids) {
        if (id.is_number_integer())
            message.ids.append(id.get<qint64>());
    }
    const auto type = textMember(*data, "type");
    if (!type || (*type != u"INSERT" && *type != u"UPDATE" && *type != u"DELETE"))
        return std::nullopt;
    PostgresChange &change = message.change;
    change.type = *type;
    change.schema = textMember(*data, "schema").value_or(QString());
    change.table = textMember(*data, "table").value_or(QString());
    // An unreadable timestamp does not discard the change; the field keeps its default.
    if (const auto stamp = textMember(*data, "commit_timestamp")) {
        if (const auto parsed = Timestamp::tryParseIso8601(*stamp))
            change.commitTimestamp = *parsed;
    }
    if (const Json *record = member(*data, "record"); record && record->is_object())
        change.record = *record;
    if (const Json *old = member(*data, "old_record"); old && old->is_object())
        change.oldRecord = *old;
    return message;
}

std::optional<SystemMessage> readSystemMessage(const Json &payload)
{
    const auto status = textMember(payload, "status");
    if (!status)
        return std::nullopt;
    SystemMessage message;
    message.ok = *status == u"ok";
    message.extension = textMember(payload, "extension").value_or(QString());
    message.message = textMember(payload, "message").value_or(QString());
    return message;
}

} // namespace marvola::realtime
