/*
 * Turns the JSON text of a channel frame into a Frame and back, and takes a subscription's filter
 * text apart. parseFrame reduces both wire layouts to the same fields, so code behind it need not
 * care which protocol a socket speaks; replyTo builds an answer in that neutral form and
 * serialiseFrame lays it out again. Malformed input comes back as an empty optional, and no state
 * is kept between calls.
 */
#include "backend/server/realtime_protocol.h"

#include <QRegularExpression>

namespace marvola::server::realtime {

namespace {

// Runs after refOf, so whole numbers are strings by then; 1.5, a boolean or an object fails here.
bool isRef(const nlohmann::json &value)
{
    return value.is_null() || value.is_string();
}

// Refs are strings; some clients send numbers, which Phoenix echoes back as given.
nlohmann::json refOf(const nlohmann::json &value)
{
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    return value;
}

} // namespace

std::optional<Vsn> vsnFromName(const QString &name)
{
    if (name.isEmpty() || name == u"1.0.0")
        return Vsn::v1;
    if (name == u"2.0.0")
        return Vsn::v2;
    return std::nullopt;
}

std::optional<Frame> parseFrame(const QByteArray &text, Vsn vsn)
{
    // With exceptions turned off, broken JSON yields a discarded value instead of a throw.
    const nlohmann::json json = nlohmann::json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (json.is_discarded())
        return std::nullopt;
    Frame frame;
    nlohmann::json topic;
    nlohmann::json event;
    if (vsn == Vsn::v2) {
        if (!json.is_array() || json.size() != 5)
            return std::nullopt;
        frame.joinRef = refOf(json[0]);
        frame.ref = refOf(json[1]);
        topic = json[2];
        event = json[3];
        frame.payload = json[4];
    } else {
        // value() throws on anything but an object, so the type is settled first.
        if (!json.is_object())
            return std::nullopt;
        frame.joinRef = refOf(json.value("join_ref", nlohmann::json()));
        frame.ref = refOf(json.value("ref", nlohmann::json()));
        topic = json.value("topic", nlohmann::json());
        event = json.value("event", nlohmann::json());
        frame.payload = json.value("payload", nlohmann::json::object());
    }
    // get<std::string>() throws on other types, so both must be known strings first. A missing
    // topic or event is null here and is refused too.
    if (!topic.is_string() || !event.is_string() || !isRef(frame.joinRef) || !isRef(frame.ref))
        return std::nullopt;
    frame.topic = topic.get<std::string>();
    frame.event = event.get<std::string>();
    // The default above covers only an absent payload; an explicit null becomes an empty object
    // here, under either protocol.
    if (frame.payload.is_null())
        frame.payload = nlohmann::json::object();
    return frame;
}

QByteArray serialiseFrame(const Frame &frame, Vsn vsn)
{
    nlohmann::json json;
    if (vsn == Vsn::v2) {
        json = nlohmann::json::array({frame.joinRef, frame.ref, frame.topic, frame.event, frame.payload});
    } else {
        // Phoenix's 1.0.0 serializer leaves the join ref out.
        json = nlohmann::json{{"topic", frame.topic}, {"event", frame.event}, {"payload", frame.payload}, {"ref", frame.ref}};
    }
    // Invalid UTF-8 in a string is replaced by U+FFFD; the default handler would throw.
    return QByteArray::fromStdString(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Frame replyTo(const Frame &request, bool ok, nlohmann::json response)
{
    Frame reply;
    reply.joinRef = request.joinRef;
    reply.ref = request.ref;
    reply.topic = request.topic;
    reply.event = "phx_reply";
    reply.payload = nlohmann::json{{"status", ok ? "ok" : "error"}, {"response", std::move(response)}};
    return reply;
}

std::optional<ChangeFilter> parseFilter(const QString &text)
{
    // The column ends at the first '='. The dot after the operator settles lt against lte: for
    // `id=lte.5`, lt fails at the 'e' and lte matches. The value may itself hold '=', dots and
    // line breaks.
    static const QRegularExpression pattern(QStringLiteral("^([^=]+)=(eq|neq|lt|lte|gt|gte|in)\\.(.*)$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    ChangeFilter filter;
    filter.column = match.captured(1);
    filter.op = match.captured(2);
    const QString value = match.captured(3);
    if (filter.op != u"in") {
        filter.values = {value};
        return filter;
    }
    // Fewer than three characters means `()`, a list without items.
    if (!value.startsWith(u'(') || !value.endsWith(u')') || value.size() < 3)
        return std::nullopt;
    for (QString item : value.mid(1, value.size() - 2).split(u',')) {
        item = item.trimmed();
        // `("a", b)` gives a and b: blanks go first, then one pair of surrounding quotes.
        if (item.size() >= 2 && item.startsWith(u'"') && item.endsWith(u'"'))
            item = item.mid(1, item.size() - 2);
        filter.values.append(item);
    }
    return filter;
}

} // namespace marvola::server::realtime
