#pragma once

#include <QStringList>

namespace marvola::schema {

// The statements of one migration step (1..9) that need no inspection of the
// file; steps 8 and 9 add conditional work in SongbookDatabase.
QStringList migrationStatements(int step);

// The trigger that keeps draft setlists on the newest revision of each song.
extern const char *const draftSetlistsFollowSongRevisionTrigger;

} // namespace marvola::schema
