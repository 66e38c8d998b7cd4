#pragma once

// Reading the JSON objects the backend answers with. Every malformed field
// fails with a FormatError whose message names the field, prefixed by the kind
// of sync ("Song sync field title is missing.").

#include "core/base/timestamp.h"
#include "core/domain/song.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>

namespace marvola {

class SnapshotFields {
public:
    // `kind` as in the messages: "Song sync" or "Setlist sync".
    explicit SnapshotFields(QString kind) : m_kind(std::move(kind)) {}

    // A non-empty string.
    QString requiredText(const nlohmann::json &object, const char *key) const;
    // Absent, null or blank count as none; any other type fails.
    std::optional<QString> optionalText(const nlohmann::json &object, const char *key) const;
    int requiredInteger(const nlohmann::json &object, const char *key) const;
    std::optional<int> optionalInteger(const nlohmann::json &object, const char *key) const;
    std::optional<double> optionalNumber(const nlohmann::json &object, const char *key) const;
    Timestamp requiredTime(const nlohmann::json &object, const char *key) const;
    std::optional<Timestamp> optionalTime(const nlohmann::json &object, const char *key) const;

    [[noreturn]] void missing(const char *key) const;
    [[noreturn]] void invalid(const char *key) const;

private:
    QString m_kind;
};

// How strictly a revision object's time signature and tags are read: song
// snapshots ignore a half time signature; setlist pulls refuse it.
enum class RevisionObjectRules { lenient, strict };

// The revision of a snapshot, under the given local ids.
SongRevision revisionFromObject(const nlohmann::json &object, const QString &localId, const QString &songLocalId,
                                const SnapshotFields &fields, RevisionObjectRules rules);

// The JSON text as an object, or nothing when it is not one.
std::optional<nlohmann::json> parseJsonObject(const QString &text);
QString jsonText(const nlohmann::json &value);
QString jsonString(const nlohmann::json &value);

} // namespace marvola
