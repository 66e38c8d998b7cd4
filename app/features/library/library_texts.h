#pragma once

// The song library's texts that depend on data: counts, search, the trash
// confirmation.

#include "app/data/local/local_setlist_repository.h"
#include "app/data/local/local_song_record.h"

namespace marvola {

// "1 song on this device", "3 songs on this device".
QString songCountText(qsizetype count);

// The search text trimmed and in lower case.
QString searchQuery(const QString &fieldText);
// Empty query, or the title or artist (lower case) contains it.
bool matchesSearch(const LocalSongRecord &record, const QString &query);

// The artist, with " · Not downloaded" when the song cannot be read here.
QString songCardSubtitle(const LocalSongRecord &record);
bool isReadable(const LocalSongRecord &record);

struct TrashConfirmation {
    QString title;
    QString text; // lines separated by "\n"
};
TrashConfirmation trashConfirmation(const QString &songTitle, const QList<SetlistSongUsage> &usage);

} // namespace marvola
