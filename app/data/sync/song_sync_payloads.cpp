/*
 * Turns a local song record into compact JSON texts: a whole song, the ids that a deletion needs,
 * or the current revision. Each builder fills an ordered object key by key, so the order of the
 * assignments is the order in the text. Small helpers map Qt strings, times and optional numbers
 * to JSON values, and one shared last step writes the text.
 */
#include "app/data/sync/song_sync_payloads.h"

#include <nlohmann/json.hpp>

namespace marvola {

namespace {

using Json = nlohmann::ordered_json;

Json text(const QString &value)
{
    return value.toStdString();
}

// An absent value becomes null, so its key still appears in the object.
Json text(const std::optional<QString> &value)
{
    return value ? text(*value) : Json(nullptr);
}

Json time(const std::optional<Timestamp> &value)
{
    return value ? text(value->toIso8601()) : Json(nullptr);
}

Json integer(const std::optional<int> &value)
{
    // Zero and absent stay apart: 0 is written as 0, an empty optional as null.
    return value ? Json(*value) : Json(nullptr);
}

QString compact(const Json &json)
{
    // An indent of -1 puts everything on one line, and false leaves non-ASCII characters as they
    // are. With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default
    // handler would throw.
    return QString::fromStdString(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace

QString songPayloadJson(const LocalSongRecord &record)
{
    const Song &song = record.song();
    Json json = Json::object();
    json["local_id"] = text(song.id());
    json["server_id"] = text(record.serverSongId());
    json["organization_id"] = text(song.organizationId());
    json["title"] = text(song.title());
    json["artist"] = text(song.artist());
    json["status"] = text(QString(toName(song.status())));
    json["trashed_at"] = time(song.trashedAt());
    json["created_by"] = text(song.createdBy());
    json["created_at"] = text(song.createdAt().toIso8601());
    json["local_updated_at"] = text(record.localUpdatedAt().toIso8601());
    return compact(json);
}

QString songDeletionPayloadJson(const LocalSongRecord &record)
{
    Json json = Json::object();
    json["local_id"] = text(record.song().id());
    // SongSyncRemoteGateway looks at this key: when it is null, it asks for a server id the device
    // has learned since.
    json["server_id"] = text(record.serverSongId());
    json["organization_id"] = text(record.song().organizationId());
    return compact(json);
}

QString songRevisionPayloadJson(const LocalSongRecord &record)
{
    const SongRevision &r = *record.currentRevision();
    Json json = Json::object();
    json["local_id"] = text(r.id());
    json["server_id"] = text(record.serverRevisionId());
    json["song_local_id"] = text(record.song().id());
    json["revision_number"] = r.revisionNumber();
    json["title"] = text(r.title());
    json["artist"] = text(r.artist());
    json["chordpro_content"] = text(r.chordProContent());
    json["original_key"] = text(r.originalKey());
    json["detected_key"] = text(r.detectedKey());
    json["key_detection_confidence"] = r.keyDetectionConfidence() ? Json(*r.keyDetectionConfidence()) : Json(nullptr);
    json["preferred_accidentals"] = text(QString(toName(r.preferredAccidentals())));
    json["bpm"] = integer(r.bpm());
    json["time_signature"] = text(r.timeSignature());
    json["duration_seconds"] = integer(r.durationSeconds());
    json["spotify_track_uri"] = text(r.spotifyTrackUri());
    json["spotify_url"] = text(r.spotifyUrl());
    // Started as an array so that a revision without tags yields [], since a default Json would
    // stay null.
    Json tags = Json::array();
    for (const QString &tag : r.tags())
        tags.push_back(tag.toStdString());
    json["tags"] = std::move(tags);
    json["change_summary"] = text(r.changeSummary());
    json["created_by"] = text(r.createdBy());
    json["created_at"] = text(r.createdAt().toIso8601());
    return compact(json);
}

} // namespace marvola
