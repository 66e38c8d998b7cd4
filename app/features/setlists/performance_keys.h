#pragma once

// The small rules of the performance view that need no screen: whose reader
// preferences an item uses, how far the reader starts transposed, and which
// key a neighbouring item will be played in.

#include "app/features/reader/reader_preferences.h"
#include "core/domain/song.h"

#include <QString>

#include <optional>

namespace marvola {

// Each item of each setlist keeps its own reader preferences, apart from the song's own.
QString setlistItemReaderAccountId(const QString &setlistId, const QString &itemLocalId);

// Semitones from the original key's tonic to the performance key's, within
// -6..+6 (+6 and -6 stay as they are); 0 when either key is absent or unreadable.
int transposeToKey(const std::optional<QString> &originalKey, const std::optional<QString> &performanceKey);

// The key a neighbour will sound in: the performance key, else the revision's
// original, else its detected key, moved by the item's stored transposition
// and spelled with its stored accidentals. An unreadable key is given as written.
std::optional<QString> performedKeyName(const SongRevision &revision, const std::optional<QString> &performanceKey,
                                        const std::optional<ReaderPreferences> &stored);

} // namespace marvola
