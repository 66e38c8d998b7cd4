/*
 * Reads typed values out of JSON objects and builds a song revision from them. The SnapshotFields
 * readers find a member through one lookup that treats absent and null alike, then check its type,
 * and report a bad one by throwing through missing or invalid. revisionFromObject relies on that:
 * it reads field after field without checking for errors, and the first malformed one ends the
 * whole read, so no partly filled revision comes out.
 */
#include "app/data/sync/sync_snapshot_fields.h"

#include "core/base/errors.h"
#include "core/base/white_space.h"

#include <limits>

namespace marvola {

namespace {

// The returned pointer refers into the object, so it holds only while that object lives unchanged.
// Null stands for absent, for JSON null and for an object argument that is no object at all.
const nlohmann::json *field(const nlohmann::json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

} // namespace

QString jsonString(const nlohmann::json &value)
{
    // get throws the library's own type error on anything but a string, so callers check is_string
    // first to fail with a FormatError instead.
    return QString::fromStdString(value.get<std::string>());
}

QString jsonText(const nlohmann::json &value)
{
    // The -1 gives compact text on one line, false keeps non-ASCII characters unescaped, and the
    // replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
    // throw.
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<nlohmann::json> parseJsonObject(const QString &text)
{
    // With exceptions switched off, malformed text comes back as a discarded value, which the next
    // check turns into nothing, as it does for valid JSON such as [1] or 5.
    nlohmann::json parsed = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}

void SnapshotFields::missing(const char *key) const
{
    throw FormatError(QStringLiteral("%1 field %2 is missing.").arg(m_kind, QLatin1String(key)));
}

void SnapshotFields::invalid(const char *key) const
{
    throw FormatError(QStringLiteral("%1 field %2 is invalid.").arg(m_kind, QLatin1String(key)));
}

QString SnapshotFields::requiredText(const nlohmann::json &object, const char *key) const
{
    const nlohmann::json *value = field(object, key);
    // A wrong type or an empty string is also reported as missing. A string of spaces passes here,
    // whereas optionalText counts it as none.
    if (!value || !value->is_string() || value->get_ref<const std::string &>().empty())
        missing(key);
    return jsonString(*value);
}

std::optional<QString> SnapshotFields::optionalText(const nlohmann::json &object, const char *key) const
{
    const nlohmann::json *value = field(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        invalid(key);
    QString text = jsonString(*value);
    if (isBlank(text))
        return std::nullopt;
    return text;
}

int SnapshotFields::requiredInteger(const nlohmann::json &object, const char *key) const
{
    const nlohmann::json *value = field(object, key);
    if (!value || !value->is_number_integer())
        missing(key);
    // The value is known to be a present integer, so optionalInteger either returns it or throws
    // for its range, and the optional is not empty here.
    return *optionalInteger(object, key);
}

std::optional<int> SnapshotFields::optionalInteger(const nlohmann::json &object, const char *key) const
{
    const nlohmann::json *value = field(object, key);
    if (!value)
        return std::nullopt;
    // The library keeps 3 and 3.0 apart: a number written with a fraction is refused even when it
    // is whole.
    if (!value->is_number_integer())
        invalid(key);
    const auto number = value->get<std::int64_t>();
    // Compared in 64 bits before narrowing, so 2147483648 is refused instead of turning into a
    // negative int.
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        invalid(key);
    return int(number);
}

std::optional<double> SnapshotFields::optionalNumber(const nlohmann::json &object, const char *key) const
{
    const nlohmann::json *value = field(object, key);
    if (!value)
        return std::nullopt;
    // Integers count too: 1 is read as 1.0.
    if (!value->is_number())
        invalid(key);
    return value->get<double>();
}

Timestamp SnapshotFields::requiredTime(const nlohmann::json &object, const char *key) const
{
    return Timestamp::parseIso8601(requiredText(object, key));
}

std::optional<Timestamp> SnapshotFields::optionalTime(const nlohmann::json &object, const char *key) const
{
    const std::optional<QString> text = optionalText(object, key);
    if (!text)
        return std::nullopt;
    return Timestamp::parseIso8601(*text);
}

SongRevision revisionFromObject(const nlohmann::json &object, const QString &localId, const QString &songLocalId,
                                const SnapshotFields &fields, RevisionObjectRules rules)
{
    const bool strict = rules == RevisionObjectRules::strict;
    const int number = fields.requiredInteger(object, "revision_number");
    const QString title = fields.requiredText(object, "title");
    const QString artist = fields.requiredText(object, "artist");
    const QString content = fields.requiredText(object, "chordpro_content");
    const QString accidentalsName = fields.requiredText(object, "preferred_accidentals");
    const QString createdBy = fields.requiredText(object, "created_by");
    const Timestamp createdAt = fields.requiredTime(object, "created_at");
    const std::optional<AccidentalPreference> accidentals = accidentalPreferenceFromName(accidentalsName);
    // invalid does not return, which is what allows the dereference of accidentals further down.
    if (!accidentals)
        fields.invalid("preferred_accidentals");

    const std::optional<int> numerator = fields.optionalInteger(object, "time_signature_numerator");
    const std::optional<int> denominator = fields.optionalInteger(object, "time_signature_denominator");
    // With a numerator of 4 and no denominator, strict reading throws, while lenient reading goes
    // on and leaves the time signature empty.
    if (strict && numerator.has_value() != denominator.has_value())
        throw FormatError(QStringLiteral("Setlist revision time signature is incomplete."));
    std::optional<QString> timeSignature;
    // 6 and 8 become "6/8".
    if (numerator && denominator)
        timeSignature = QStringLiteral("%1/%2").arg(*numerator).arg(*denominator);

    QStringList tags;
    // Absent or null tags leave the list empty under both rules. The rules differ only in the
    // message of a failure: one tag that is not a string rejects the revision either way.
    if (const auto found = object.find("tags"); found != object.end() && !found->is_null()) {
        if (!found->is_array()) {
            if (strict)
                throw FormatError(QStringLiteral("Setlist revision tags are invalid."));
            fields.invalid("tags");
        }
        for (const nlohmann::json &tag : *found) {
            if (!tag.is_string()) {
                if (strict)
                    throw FormatError(QStringLiteral("Setlist revision tags are invalid."));
                fields.invalid("tags");
            }
            tags << jsonString(tag);
        }
    }

    // The optional fields are read while the initialiser is built, so a bpm of the wrong type
    // still throws before a revision exists.
    return SongRevision({
        .id = localId,
        .songId = songLocalId,
        .revisionNumber = number,
        .title = title,
        .artist = artist,
        .chordProContent = content,
        .originalKey = fields.optionalText(object, "original_key"),
        .detectedKey = fields.optionalText(object, "detected_key"),
        .keyDetectionConfidence = fields.optionalNumber(object, "key_detection_confidence"),
        .preferredAccidentals = *accidentals,
        .bpm = fields.optionalInteger(object, "bpm"),
        .timeSignature = timeSignature,
        .durationSeconds = fields.optionalInteger(object, "duration_seconds"),
        .spotifyTrackUri = fields.optionalText(object, "spotify_track_uri"),
        .spotifyUrl = fields.optionalText(object, "spotify_url"),
        .tags = tags,
        .changeSummary = fields.optionalText(object, "change_summary"),
        .createdBy = createdBy,
        .createdAt = createdAt,
    });
}

} // namespace marvola
