/*
 * Translates between record fields and the column values of the local database. On the way in,
 * absent optionals become typed nulls and times become ISO 8601 text. On the way out, the required
 * readers refuse null, the optional ones turn it into nullopt, and values of the wrong form raise
 * an error instead of being replaced by a default. revisionColumns and revisionFromRow are a pair:
 * one names the columns in a query and the other reads them back under the same prefix.
 */
#include "app/data/local/row_values.h"

#include "app/core/errors/user_facing_error.h"

#include <nlohmann/json.hpp>

namespace marvola::rows {

QVariant text(const std::optional<QString> &value)
{
    // The null still carries the text type, so an absent value is bound as NULL and not as an
    // empty text.
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<QString>());
}

QVariant time(const std::optional<Timestamp> &value)
{
    return value ? QVariant(value->toIso8601()) : QVariant(QMetaType::fromType<QString>());
}

QVariant time(Timestamp value)
{
    return value.toIso8601();
}

QVariant integer(const std::optional<int> &value)
{
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<int>());
}

QVariant real(const std::optional<double> &value)
{
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<double>());
}

QString requiredText(const SqlRows::Row &row, QStringView column)
{
    const QVariant value = row.value(column);
    // Only null is refused; a stored empty text is not null and is returned as an empty string.
    if (value.isNull())
        throw FormatError(QStringLiteral("The stored column %1 is empty.").arg(column));
    return value.toString();
}

std::optional<QString> optionalText(const SqlRows::Row &row, QStringView column)
{
    const QVariant value = row.value(column);
    if (value.isNull())
        return std::nullopt;
    return value.toString();
}

Timestamp requiredTime(const SqlRows::Row &row, QStringView column)
{
    return Timestamp::parseIso8601(requiredText(row, column));
}

// Only null gives nullopt. Text that is present but is no valid time still goes to the parser, as
// in requiredTime.
std::optional<Timestamp> optionalTime(const SqlRows::Row &row, QStringView column)
{
    const std::optional<QString> value = optionalText(row, column);
    if (!value)
        return std::nullopt;
    return Timestamp::parseIso8601(*value);
}

std::optional<int> optionalInteger(const SqlRows::Row &row, QStringView column)
{
    const QVariant value = row.value(column);
    if (value.isNull())
        return std::nullopt;
    // Without this flag a text such as "abc" would be read as 0 and pass for a real number.
    bool ok = false;
    const int number = value.toInt(&ok);
    if (!ok)
        throw FormatError(QStringLiteral("The stored column %1 is not a whole number.").arg(column));
    return number;
}

void recordUnreadableRows(const QString &operation, const std::exception &error)
{
    recordHandledError(error, operation);
}

QString tagsJson(const QStringList &tags)
{
    // Starts as an explicit array because a default json value is null: an empty list must be
    // written as [], since tagsFromJson refuses null.
    nlohmann::json array = nlohmann::json::array();
    for (const QString &tag : tags)
        array.push_back(tag.toStdString());
    return QString::fromStdString(array.dump());
}

QStringList tagsFromJson(const QString &json)
{
    // With exceptions off, malformed text gives a discarded value, which is not an array, so
    // broken JSON and JSON of another kind both end in the FormatError below.
    const nlohmann::json array = nlohmann::json::parse(json.toStdString(), nullptr, false);
    if (!array.is_array())
        throw FormatError(QStringLiteral("The stored tag list is not a JSON array."));
    QStringList tags;
    for (const nlohmann::json &tag : array) {
        // Checked first because get would otherwise throw the JSON library's own exception type in
        // place of FormatError.
        if (!tag.is_string())
            throw FormatError(QStringLiteral("The stored tag list holds a value that is not a text."));
        tags << QString::fromStdString(tag.get<std::string>());
    }
    return tags;
}

// For table "r" and prefix "r_" the list starts "r.local_id AS r_local_id, r.revision_number AS
// r_revision_number". The prefix keeps names such as title and created_at apart from those of
// songs in a join. A column that revisionFromRow reads must be listed here.
QString revisionColumns(const QString &table, const QString &prefix)
{
    static const char *const columns[] = {"local_id", "revision_number", "title", "artist", "chordpro_content",
                                          "original_key", "detected_key", "key_detection_confidence",
                                          "preferred_accidentals", "bpm", "time_signature", "duration_seconds",
                                          "spotify_track_uri", "spotify_url", "tags_json", "change_summary",
                                          "created_by", "created_at"};
    QStringList list;
    for (const char *column : columns)
        list << QStringLiteral("%1.%2 AS %3%2").arg(table, QLatin1String(column), prefix);
    return list.join(QStringLiteral(", "));
}

// The song id comes from the caller because revisionColumns does not select song_local_id. Any bad
// required value throws, so a revision is never returned half filled.
SongRevision revisionFromRow(const SqlRows::Row &row, QStringView prefix, const QString &songId)
{
    // Builds the alias to look up: prefix "r_" and "title" give "r_title". It must match the alias
    // made by revisionColumns.
    auto column = [&](const char *name) { return prefix.toString() + QLatin1String(name); };
    const QVariant confidence = row.value(column("key_detection_confidence"));
    const QVariant number = row.value(column("revision_number"));
    bool numberOk = false;
    const int revisionNumber = number.toInt(&numberOk);
    if (!numberOk)
        throw FormatError(QStringLiteral("The stored revision number is not a whole number."));
    return SongRevision({
        .id = requiredText(row, column("local_id")),
        .songId = songId,
        .revisionNumber = revisionNumber,
        .title = requiredText(row, column("title")),
        .artist = requiredText(row, column("artist")),
        .chordProContent = requiredText(row, column("chordpro_content")),
        .originalKey = optionalText(row, column("original_key")),
        .detectedKey = optionalText(row, column("detected_key")),
        .keyDetectionConfidence = confidence.isNull() ? std::nullopt : std::optional(confidence.toDouble()),
        .preferredAccidentals =
            requiredEnum<AccidentalPreference>(row, column("preferred_accidentals"), accidentalPreferenceFromName),
        .bpm = optionalInteger(row, column("bpm")),
        .timeSignature = optionalText(row, column("time_signature")),
        .durationSeconds = optionalInteger(row, column("duration_seconds")),
        .spotifyTrackUri = optionalText(row, column("spotify_track_uri")),
        .spotifyUrl = optionalText(row, column("spotify_url")),
        .tags = tagsFromJson(requiredText(row, column("tags_json"))),
        .changeSummary = optionalText(row, column("change_summary")),
        .createdBy = requiredText(row, column("created_by")),
        .createdAt = requiredTime(row, column("created_at")),
    });
}

} // namespace marvola::rows
