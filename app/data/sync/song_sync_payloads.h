#pragma once

// The JSON texts that describe a song or revision after a change. Compact,
// with keys in a fixed order: the backend and the conflict screen read them.

#include "app/data/local/local_song_record.h"

namespace marvola {

QString songPayloadJson(const LocalSongRecord &record);
QString songDeletionPayloadJson(const LocalSongRecord &record);
// The record must have a current revision.
QString songRevisionPayloadJson(const LocalSongRecord &record);

} // namespace marvola
