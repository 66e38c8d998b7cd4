#pragma once

// The song library's texts that depend on data: counts, search, the trash
// confirmation.

#include "app/data/local/local_setlist_repository.h"
#include "app/data/local/local_song_repository.h"

namespace marvola {

// "1 song on this device", "3 songs on this device".
QString songCountText(qsizetype count);

// The search text trimmed and in lower case; a song matches when its title or
// artist in lower case contains it.
QString searchQuery(const QString &fieldText);

// Downloaded, with its current revision on this device.
bool isReadable(const LocalSongSummary &song);
bool isReadable(const LocalSongRecord &record);
// Readable and not in the trash: a tap opens it.
bool isOpenable(const LocalSongSummary &song);
// The artist, with " · Not downloaded" when the song cannot be read here.
QString songCardSubtitle(const LocalSongSummary &song);

struct TrashConfirmation {
    QString title;
    QString text; // lines separated by "\n"
};
TrashConfirmation trashConfirmation(const QString &songTitle, const QList<SetlistSongUsage> &usage);

} // namespace marvola
